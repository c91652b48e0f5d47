// The transfer engine's store and reload of the send list.

#include "platform/foundation/KVLog.h"
#include "transfer/KVFileTransmitManager.h"

using platform::system::Application;

void KVFileTransmitManager::didEnterBackground() { doStoreSendFileInfoArray(); }

void KVFileTransmitManager::didCloseServerConnection() {
    // The display is gone: uploads still waiting for their turn will not be asked for.
    if (env_.nodeManager->connectedNode()) failWaitingUploads([](const KVSendFileInfo&) { return true; });
    doStoreSendFileInfoArray();
}

std::string KVFileTransmitManager::serverID() const {
    std::lock_guard lock(mapsMutex_);
    return serverID_;
}

void KVFileTransmitManager::doStoreSendFileInfoArray() {
    auto node = env_.nodeManager->connectedNode();
    if (!node) return;
    const std::string uid = node->uid();

    // Video uploads and downloads stop, also those still waiting for their turn; camera and picture
    // uploads go on, waiting ones included.
    failWaitingUploads([](const KVSendFileInfo& info) { return !info.isFromCamera(); });
    sendRequestOperationQueue_->cancelAllOperations();
    retrieveRequestOperationQueue_->cancelAllOperations();

    Application::BackgroundTaskIdentifier previous = Application::kInvalidBackgroundTask;
    {
        std::lock_guard lock(mapsMutex_);
        std::swap(previous, backgroundTaskIdentifier_);
    }
    if (previous != Application::kInvalidBackgroundTask) env_.application->endBackgroundTask(previous);
    std::weak_ptr<KVFileTransmitManager> weak = weak_from_this();
    const Application::BackgroundTaskIdentifier task =
        env_.application->beginBackgroundTask("filetransmit.store", [weak] {
            if (auto self = weak.lock()) self->endBackgroundTask();
        });
    {
        std::lock_guard lock(mapsMutex_);
        backgroundTaskIdentifier_ = task;
    }

    sendFileArrayAccessQueue_->barrierAsync([weak, uid, task] {
        auto self = weak.lock();
        if (!self) return;
        // Every unfinished record is stored as failed. In memory it becomes failed too, unless its upload
        // is still running or waits for its turn (a camera or picture upload): that one keeps its live
        // state, so that it goes on and cannot be started a second time meanwhile.
        std::vector<SendFileInfoCDModel> rows;
        for (const auto& info : self->sendFileInfoArray_.records()) {
            if (info->fileState() == KVFileStateFinished) continue;
            if (!self->hasRunningUpload(*info) && !self->sendWindow_.isWaiting(*info, info->currentRequest())) {
                info->failUnlessFinished();
            }
            SendFileInfoCDModel row;
            row.updateModelWithSendFileInfo(*info, uid);
            row.fileState = KVFileStateFailed;
            rows.push_back(std::move(row));
        }
        self->env_.coreDataManager->replaceSendFileInfosInCD(rows, uid);
        // The task was there to let this store finish; the app need not stay up for it any longer.
        bool ours = false;
        {
            std::lock_guard lock(self->mapsMutex_);
            if (self->backgroundTaskIdentifier_ == task) {
                self->backgroundTaskIdentifier_ = Application::kInvalidBackgroundTask;
                ours = true;
            }
        }
        if (ours) self->env_.application->endBackgroundTask(task);
    });
}

void KVFileTransmitManager::endBackgroundTask() {
    Application::BackgroundTaskIdentifier task = Application::kInvalidBackgroundTask;
    {
        std::lock_guard lock(mapsMutex_);
        std::swap(task, backgroundTaskIdentifier_);
    }
    if (task != Application::kInvalidBackgroundTask) env_.application->endBackgroundTask(task);
}

void KVFileTransmitManager::didEstablishServerConnection() {
    auto node = env_.nodeManager->connectedNode();
    if (!node) return;
    const std::string uid = node->uid();
    {
        std::lock_guard lock(mapsMutex_);
        // The same display again: the list in memory, with its finished records, stays.
        if (hasServerID_ && serverID_ == uid) return;
        serverID_ = uid;
        hasServerID_ = true;
    }
    // Uploads that waited for the display before are not for this one.
    failWaitingUploads([](const KVSendFileInfo&) { return true; });
    std::weak_ptr<KVFileTransmitManager> weak = weak_from_this();
    sendFileArrayAccessQueue_->barrierAsync([weak, uid] {
        auto self = weak.lock();
        if (!self) return;
        self->sendFileInfoArray_.clear();
        if (auto stored = self->env_.coreDataManager->readSendFileInfoArrayFromCDWithServerID(uid)) {
            self->sendFileInfoArray_.replace(std::move(*stored));
        }
    });
}
