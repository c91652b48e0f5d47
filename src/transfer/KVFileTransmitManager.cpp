#include "transfer/KVFileTransmitManager.h"

#include <algorithm>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/KVLog.h"
#include "platform/foundation/Uuid.h"
#include "platform/system/Device.h"
#include "transfer/KVTransferErrors.h"
#include "util/KVJson.h"

using platform::foundation::Bundle;

namespace {
constexpr const char* kRequestTimeoutKey = "onTransmitRequestTimeout";
constexpr const char* kUploadDeadlinesKey = "checkUploadRequestDeadlines";
}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Making the engine

KVFileTransmitManager& KVFileTransmitManager::sharedInstance() {
    // Made once and never destroyed: transport queues, timers and data connections may reach it until exit.
    static auto* instance = new std::shared_ptr<KVFileTransmitManager>(create());
    return **instance;
}

std::shared_ptr<KVFileTransmitManager> KVFileTransmitManager::create(KVTransferConfig config, Environment environment) {
    auto engine = std::make_shared<KVFileTransmitManager>(std::move(config), std::move(environment));
    engine->start();
    return engine;
}

KVFileTransmitManager::KVFileTransmitManager(KVTransferConfig config, Environment environment)
    : config_(std::move(config)),
      env_(std::move(environment)),
      sendFileArrayAccessQueue_(platform::foundation::ConcurrentQueue::create("filetransmit")),
      uploadRequestQueue_(platform::foundation::SerialQueue::create("filetransmit.requests")),
      sendWindow_(static_cast<size_t>(std::max(1, config_.uploadWindow)),
                  std::chrono::duration_cast<KVSendWindow::Clock::duration>(config_.requestTimeout / 4),
                  static_cast<size_t>(std::max(1, config_.initialUploadWindow))),
      sendRequestOperationQueue_(
          platform::foundation::OperationQueue::create("filetransmit.videos", config_.videoUploadLimit)),
      retrieveRequestOperationQueue_(
          platform::foundation::OperationQueue::create("filetransmit.downloads", config_.downloadLimit)),
      cameraUploadOperationQueue_(
          platform::foundation::OperationQueue::create("filetransmit.photos", config_.photoUploadLimit)) {
    if (!env_.nodeManager) env_.nodeManager = KVNodeManager::sharedInstance().shared_from_this();
    if (!env_.assetsHelper) env_.assetsHelper = KVAssetsHelper::sharedInstance().shared_from_this();
    if (!env_.coreDataManager) env_.coreDataManager = KVCoreDataManager::sharedInstance().shared_from_this();
    if (!env_.application) env_.application = &platform::system::Application::shared();
    if (!env_.center) env_.center = &platform::foundation::NotificationCenter::defaultCenter();
    if (!env_.runLoop) env_.runLoop = &platform::foundation::RunLoop::main();
    deviceUUID_ = env_.deviceUUID.empty() ? platform::system::vendorIdentifier() : env_.deviceUUID;
}

KVFileTransmitManager::~KVFileTransmitManager() = default;

void KVFileTransmitManager::start() {
    if (auto handler = env_.nodeManager->protocolHandler()) {
        handler->registerActionHandler(KVFileTransferCategory, shared_from_this());
    }
    std::weak_ptr<KVFileTransmitManager> weak = weak_from_this();
    backgroundObserver_ = env_.center->addObserver(platform::system::kApplicationDidEnterBackgroundNotification,
                                                   [weak](const auto&) {
                                                       if (auto self = weak.lock()) self->didEnterBackground();
                                                   });
    closeObserver_ = env_.center->addObserver(KVNodeManagerConnectionDidCloseNotification, [weak](const auto&) {
        if (auto self = weak.lock()) self->didCloseServerConnection();
    });
    establishObserver_ = env_.center->addObserver(KVNodeManagerConnectionDidEstablishNotification, [weak](const auto&) {
        if (auto self = weak.lock()) self->didEstablishServerConnection();
    });
}

std::string KVFileTransmitManager::connectedAddress() const {
    auto node = env_.nodeManager->connectedNode();
    return node ? node->address() : std::string();
}

// ---------------------------------------------------------------------------------------------------------
// Delegate

std::shared_ptr<KVFileTransmitDelegate> KVFileTransmitManager::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

void KVFileTransmitManager::setDelegate(std::weak_ptr<KVFileTransmitDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

void KVFileTransmitManager::notifyRequestFail(const KVTransmitFileInfoPtr& info, const std::optional<std::string>& reason) {
    if (auto target = delegate()) target->onRequestFail(info, reason);
}

void KVFileTransmitManager::notifyTransmitFail(const KVTransmitFileInfoPtr& info, const std::string& reason) {
    if (auto target = delegate()) target->onTransmitFail(info, reason);
}

void KVFileTransmitManager::notifyTransmitSuccess(const KVTransmitFileInfoPtr& info) {
    if (auto target = delegate()) target->onTransmitSuccess(info);
}

// ---------------------------------------------------------------------------------------------------------
// Maps

void KVFileTransmitManager::unregisterSendFileInfo(const std::string& transmitID, const KVSendFileInfo* info) {
    std::lock_guard lock(mapsMutex_);
    eraseIfSame(sendFileInfoDict_, transmitID, info);
}

void KVFileTransmitManager::unregisterOperation(const std::string& transmitID,
                                                const platform::foundation::Operation* operation) {
    std::lock_guard lock(mapsMutex_);
    if (operation) eraseIfSame(transmittingOperationDict_, transmitID, operation);
}

KVSendFileInfoPtr KVFileTransmitManager::sendFileInfoForTransmitID(const std::string& transmitID) const {
    std::lock_guard lock(mapsMutex_);
    auto it = sendFileInfoDict_.find(transmitID);
    return it != sendFileInfoDict_.end() ? it->second : nullptr;
}

bool KVFileTransmitManager::hasRunningUpload(const KVSendFileInfo& info) const {
    if (info.fileState() != KVFileStateTransmitting) return false;
    std::lock_guard lock(mapsMutex_);
    auto it = transmittingOperationDict_.find(info.transmitID());
    return it != transmittingOperationDict_.end() && it->second->transmitFileInfo().get() == &info &&
           !it->second->isCancelled() && !it->second->isFinished();
}

KVFileTransmitManager::MapSizes KVFileTransmitManager::mapSizes() const {
    std::lock_guard lock(mapsMutex_);
    return MapSizes{sendFileInfoDict_.size(), retrieveFileInfoDict_.size(), transmittingOperationDict_.size(),
                    operationInfoDict_.size(), activeFetches_.size()};
}

size_t KVFileTransmitManager::indexOfSendFileInfo(const KVSendFileInfo& info) const {
    return sendFileInfoArray_.indexOf(info);
}

// ---------------------------------------------------------------------------------------------------------
// Send flow

void KVFileTransmitManager::sendFiles(const std::vector<KVLocalFileInfoPtr>& fileInfos, bool isPicture) {
    sendItems(fileInfos, isPicture);
}

KVSendFileInfoPtr KVFileTransmitManager::sendFile(const KVLocalFileInfoPtr& fileInfo) { return sendFile(fileInfo, false); }

KVSendFileInfoPtr KVFileTransmitManager::sendCameraPicture(const KVLocalFileInfoPtr& fileInfo) {
    return sendFile(fileInfo, true);
}

KVSendFileInfoPtr KVFileTransmitManager::sendFile(const KVLocalFileInfoPtr& fileInfo, bool isFromCamera) {
    if (!fileInfo) return nullptr;
    return sendItems({fileInfo}, isFromCamera).front();
}

std::vector<KVSendFileInfoPtr> KVFileTransmitManager::sendItems(const std::vector<KVLocalFileInfoPtr>& fileInfos,
                                                                bool isFromCamera) {
    // Every item's record is found or made in one block of the access queue: a hop (and a wait) per item
    // held the photo grid's thread for a second per thousand pictures. Searching and appending in the
    // same block also keeps two calls for one item from making two records.
    std::vector<KVSendFileInfoPtr> infos(fileInfos.size());
    std::vector<bool> underWay(fileInfos.size(), false);
    sendFileArrayAccessQueue_->barrierSync([&] {
        for (size_t i = 0; i < fileInfos.size(); ++i) {
            const auto& fileInfo = fileInfos[i];
            if (!fileInfo) continue;
            KVSendFileInfoPtr info = sendFileInfoArray_.find(fileInfo->filePath(), fileInfo->fileSize());
            // A record being deleted cannot be sent again: the file gets a record of its own.
            if (info && info->isDeleting()) info = nullptr;
            if (info) {
                const int32_t state = info->fileState();
                underWay[i] = state == KVFileStateTransmitting || state == KVFileStateFinished;
            } else {
                info = std::make_shared<KVSendFileInfo>();
                // The item's thumbnail as it is; one not made yet is made when first shown, not here,
                // where it would read every picture while the caller waits.
                if (auto thumbnail = fileInfo->thumbnailIfMade()) {
                    info->setThumbnail(std::move(thumbnail));
                } else {
                    info->setThumbnailSource([fileInfo] { return fileInfo->thumbnail(); });
                }
                info->setFileName(fileInfo->fileName());
                info->setFilePath(fileInfo->filePath());
                info->setFileSize(fileInfo->fileSize());
                info->setTransmitProgress(0);
                info->setStartPosition(0);
                info->setSelected(false);
                info->setFromCamera(isFromCamera);
                info->setDeviceUUID(deviceUUID_);
                sendFileInfoArray_.append(info);
            }
            infos[i] = std::move(info);
        }
    });
    for (size_t i = 0; i < infos.size(); ++i) {
        const auto& info = infos[i];
        if (!info || underWay[i]) continue;
        info->setSelected(false);
        startSendFileMessage(info, platform::foundation::makeGloballyUniqueString());
    }
    return infos;
}

void KVFileTransmitManager::reSendFile(const KVSendFileInfoPtr& info) {
    if (info) startSendFileMessage(info, info->transmitID());
}

void KVFileTransmitManager::startSendFileMessage(const KVSendFileInfoPtr& info, const std::string& transmitID) {
    if (!info) return;
    // The display is deleting this file and the record leaves the list once it confirms: an upload started
    // now would reach the display after the file and its row are gone.
    if (info->isDeleting()) {
        KVLog("send request refused, file is being deleted: %s", info->fileName().c_str());
        return;
    }
    const nlohmann::json message = {{"act", KVFileTransferCategory}, {"cmd", KVFileCmdSendRequest},
                                    {"filename", info->fileName()},   {"filesize", info->fileSize()},
                                    {"deviceUUID", info->deviceUUID()}, {"transmitID", transmitID}};
    // A request still waiting under another id is replaced: its answer must not start a second upload
    // under an id the record no longer carries (that upload could not be cancelled).
    const std::string previousID = info->transmitID();
    info->setTransmitID(transmitID);
    if (!previousID.empty() && previousID != transmitID) unregisterSendFileInfo(previousID, info.get());
    const uint64_t request = info->beginRequest();
    info->setFileState(KVFileStateRequesting);
    {
        std::lock_guard lock(mapsMutex_);
        sendFileInfoDict_[transmitID] = info;
        recentSendFileInfos_.remember(transmitID, info);
    }
    // The request waits for its turn in the send window; its time-out starts when it goes out.
    std::weak_ptr<KVFileTransmitManager> weak = weak_from_this();
    sendWindow_.enqueue(info, request, [queue = uploadRequestQueue_, weak, info, message, transmitID, request] {
        queue->async([weak, info, message, transmitID, request] {
            if (auto self = weak.lock()) self->sendRequestOnWire(info, message, transmitID, request);
        });
    });
}

void KVFileTransmitManager::sendRequestOnWire(const KVSendFileInfoPtr& info, const nlohmann::json& message,
                                              const std::string& transmitID, uint64_t request) {
    // Cancelled, failed by a store or sent again while it waited: it goes no further.
    if (info->currentRequest() != request || info->fileState() != KVFileStateRequesting) {
        releaseSendSlot(*info, request);
        return;
    }
    // Counted from before the send: the answer may come before the send returns.
    sendWindow_.requestSent(*info, request);
    if (env_.nodeManager->sendJsonActionToConnectedNode(message, KVViaTCP)) {
        const auto deadline = KVSendWindow::Clock::now() +
                              std::chrono::duration_cast<KVSendWindow::Clock::duration>(config_.requestTimeout);
        sendWindow_.requestOut(*info, request, deadline);
        scheduleUploadDeadlineCheck(deadline);
        return;
    }
    releaseSendSlot(*info, request);
    // Sent again meanwhile (a restart keeps the transmit id): the registration is the new request's.
    if (info->currentRequest() != request) return;
    unregisterSendFileInfo(transmitID, info.get());
    info->failUnlessFinished();
    std::weak_ptr<KVFileTransmitManager> weak = weak_from_this();
    env_.runLoop->async([weak, info] {
        if (auto self = weak.lock()) self->notifyRequestFail(info, std::nullopt);
    });
}

void KVFileTransmitManager::releaseSendSlot(const KVSendFileInfo& info) { releaseSendSlot(info, info.currentRequest()); }

void KVFileTransmitManager::releaseSendSlot(const KVSendFileInfo& info, uint64_t request) {
    sendWindow_.release(info, request);
}

void KVFileTransmitManager::failWaitingUploads(const std::function<bool(const KVSendFileInfo&)>& select) {
    std::weak_ptr<KVFileTransmitManager> weak = weak_from_this();
    for (const auto& info : sendWindow_.removeWaiting(select)) {
        unregisterSendFileInfo(info->transmitID(), info.get());
        info->failUnlessFinished();
        // Told like any upload whose request could not go out, so no screen waits for it.
        env_.runLoop->async([weak, info] {
            if (auto self = weak.lock()) self->notifyRequestFail(info, std::nullopt);
        });
    }
}

void KVFileTransmitManager::cancelTransmitRequest(const KVSendFileInfoPtr& info) {
    if (!info) return;
    info->failUnlessFinished();
    unregisterSendFileInfo(info->transmitID(), info.get());
    // Its time-out goes with its slot; a request still waiting for its turn is never sent.
    releaseSendSlot(*info);
}

void KVFileTransmitManager::cancelSpecifiedOperation(const KVSendFileInfoPtr& info) {
    if (!info) return;
    const std::string transmitID = info->transmitID();
    std::shared_ptr<KVSendFileRequest> operation;
    {
        std::lock_guard lock(mapsMutex_);
        eraseIfSame(sendFileInfoDict_, transmitID, info.get());
        if (auto it = transmittingOperationDict_.find(transmitID);
            it != transmittingOperationDict_.end() && it->second->transmitFileInfo() == info) {
            operation = it->second;
            transmittingOperationDict_.erase(it);
        }
    }
    if (operation) operation->cancel();
    info->failUnlessFinished();
    releaseSendSlot(*info);
}

std::vector<KVSendFileInfoPtr> KVFileTransmitManager::getImmutableSendFilaArray() {
    std::vector<KVSendFileInfoPtr> copy;
    sendFileArrayAccessQueue_->sync([&] { copy = sendFileInfoArray_.records(); });
    return copy;
}

void KVFileTransmitManager::clearSendFileArray(std::function<void()> requested) {
    std::weak_ptr<KVFileTransmitManager> weak = weak_from_this();
    sendFileArrayAccessQueue_->async([weak, requested = std::move(requested)] {
        auto self = weak.lock();
        if (!self) return;
        const auto copy = self->sendFileInfoArray_.records();
        for (const auto& info : copy) self->removeRemoteInfoWithTransmitFileInfo(info);
        if (requested) requested();
    });
    sendRequestOperationQueue_->cancelAllOperations();
}

// ---------------------------------------------------------------------------------------------------------
// Request time-outs

void KVFileTransmitManager::armRequestTimeout(const KVTransmitFileInfoPtr& info, uint64_t request) {
    std::weak_ptr<KVFileTransmitManager> weak = weak_from_this();
    env_.runLoop->performAfter(info.get(), kRequestTimeoutKey, config_.requestTimeout, [weak, info, request] {
        if (auto self = weak.lock()) self->onTransmitRequestTimeout(info, request);
    });
}

void KVFileTransmitManager::cancelRequestTimeout(const KVTransmitFileInfoPtr& info) {
    env_.runLoop->cancelPerforms(info.get(), kRequestTimeoutKey);
}

// Upload requests time out by one check on the main run loop, due when the oldest unanswered request is:
// a timer armed and cancelled per request woke the main thread twice for every upload.
void KVFileTransmitManager::scheduleUploadDeadlineCheck(KVSendWindow::Clock::time_point deadline) {
    std::lock_guard lock(deadlineMutex_);
    if (uploadDeadlineCheck_ && *uploadDeadlineCheck_ <= deadline) return;
    if (uploadDeadlineCheck_) env_.runLoop->cancelPerforms(this, kUploadDeadlinesKey);
    uploadDeadlineCheck_ = deadline;
    const auto delay = std::max(KVSendWindow::Clock::duration::zero(), deadline - KVSendWindow::Clock::now());
    std::weak_ptr<KVFileTransmitManager> weak = weak_from_this();
    env_.runLoop->performAfter(this, kUploadDeadlinesKey, std::chrono::duration_cast<platform::foundation::Seconds>(delay),
                               [weak] {
                                   if (auto self = weak.lock()) self->checkUploadDeadlines();
                               });
}

void KVFileTransmitManager::checkUploadDeadlines() {
    {
        std::lock_guard lock(deadlineMutex_);
        uploadDeadlineCheck_.reset();
    }
    for (const auto& [info, request] : sendWindow_.takeOverdue(KVSendWindow::Clock::now())) {
        onTransmitRequestTimeout(info, request);
    }
    if (auto next = sendWindow_.nextDeadline()) scheduleUploadDeadlineCheck(*next);
}

void KVFileTransmitManager::onTransmitRequestTimeout(const KVTransmitFileInfoPtr& info, uint64_t request) {
    // Only the latest request of a record that still waits for its answer times out: an answer that came
    // first, or a newer request, leaves it alone.
    if (info->currentRequest() != request) return;
    const std::string transmitID = info->transmitID();
    if (!info->compareAndSetFileState(KVFileStateRequesting, KVFileStateRequestTimeout)) {
        // Failed or finished otherwise while it waited (a store, the display's word on an earlier id): no
        // answer is wanted, so the registration goes. An upload under way keeps its own for the display's
        // finish result.
        if (info->fileState() != KVFileStateTransmitting) {
            {
                std::lock_guard lock(mapsMutex_);
                eraseIfSame(sendFileInfoDict_, transmitID, info.get());
                eraseIfSame(retrieveFileInfoDict_, transmitID, info.get());
            }
            if (auto upload = std::dynamic_pointer_cast<KVSendFileInfo>(info)) releaseSendSlot(*upload, request);
        }
        return;
    }
    {
        std::lock_guard lock(mapsMutex_);
        eraseIfSame(sendFileInfoDict_, transmitID, info.get());
        eraseIfSame(retrieveFileInfoDict_, transmitID, info.get());
    }
    if (auto upload = std::dynamic_pointer_cast<KVSendFileInfo>(info)) {
        sendWindow_.requestTimedOut(*upload, request);
        releaseSendSlot(*upload, request);
    }
    if (auto download = std::dynamic_pointer_cast<KVRetrieveFileInfo>(info)) endFetch(download);
    if (auto target = delegate()) target->onRequestTimeout(info);
}

// ---------------------------------------------------------------------------------------------------------
// Answers of the display

void KVFileTransmitManager::processJsonAction(const KVJsonAction& action) {
    // Answers count only when they come from the connected display.
    if (!env_.nodeManager->isConnectedNodeAddress(action.host())) return;
    const nlohmann::json& dict = action.jsonDict();
    switch (action.command()) {
        case KVFileCmdSendResult:
            receiveSendFileRequestResult(dict);
            break;
        case KVFileCmdSendFinishResult:
            receiveSendFileFinishResult(dict);
            break;
        case KVFileCmdRetrieveResult:
            receiveRetrieveFileResult(dict);
            break;
        case KVFileCmdOperationResult:
            receiveOperationResult(dict);
            break;
        default:
            break;
    }
}

void KVFileTransmitManager::processBytesAction(const KVBytesAction&) { KVLog("receive byte action cmd"); }

void KVFileTransmitManager::receiveSendFileRequestResult(const nlohmann::json& dict) {
    const std::string transmitID = jsonString(dict, "transmitID");
    const KVSendFileInfoPtr info = sendFileInfoForTransmitID(transmitID);
    if (!info) return;
    // The request is answered: its time-out is over, and how long the display took sets how many
    // requests it gets at a time.
    sendWindow_.requestAnswered(*info, info->currentRequest());
    // A late answer (after the time-out or a cancel) changes nothing, but ends a registration that a
    // store left behind when it failed the waiting record (or that outlived the record's finish).
    if (!info->compareAndSetFileState(KVFileStateRequesting, KVFileStateTransmitting)) {
        if (info->fileState() != KVFileStateTransmitting) {
            unregisterSendFileInfo(transmitID, info.get());
            releaseSendSlot(*info);
        }
        return;
    }
    if (jsonInt(dict, "resulttype") != 1) {
        info->failUnlessFinished();
        unregisterSendFileInfo(transmitID, info.get());
        releaseSendSlot(*info);
        std::optional<std::string> reason;
        switch (jsonInt(dict, "failreason")) {
            case 1:
                reason = Bundle::main().localizedString("filetransmit_send_file_failreason_1");
                break;
            case 2:
                reason = Bundle::main().localizedString("filetransmit_send_file_failreason_2");
                break;
            default:
                break;
        }
        notifyRequestFail(info, reason);
        return;
    }
    startSendFileOperationWithFileInfo(info, transmitID, dict);
}

void KVFileTransmitManager::startSendFileOperationWithFileInfo(const KVSendFileInfoPtr& info,
                                                               const std::string& transmitID,
                                                               const nlohmann::json& requestInfo) {
    const auto port = static_cast<uint16_t>(jsonInt(requestInfo, "listeningport") & 0xFFFF);
    // A start position outside the file is taken as its end.
    const int64_t requested = jsonInt(requestInfo, "startposition");
    info->setStartPosition(std::min<uint64_t>(requested < 0 ? 0 : static_cast<uint64_t>(requested), info->fileSize()));
    const std::string host = connectedAddress();

    const nlohmann::json header = {{"cmd", KVFileCmdSendRequest},
                                   {"filename", info->fileName()},
                                   {"filesize", info->fileSize()},
                                   {"deviceUUID", info->deviceUUID()},
                                   {"transmitID", transmitID}};
    const auto text = toJsonText(header, true);
    if (!text || text->size() >= KVFileRequestOperation::kMaxHeaderLength + 1) {
        KVLog("An error happen when serialization header dictionary to json data");
        unregisterSendFileInfo(transmitID, info.get());
        releaseSendSlot(*info);
        if (info->failUnlessFinished()) notifyTransmitFail(info, KVTransferErrors::badHeader().description);
        return;
    }

    auto operation = std::make_shared<KVSendFileRequest>(info, Bytes(text->begin(), text->end()), host, port,
                                                         std::weak_ptr<KVSendFileRequestDelegate>(shared_from_this()),
                                                         env_.assetsHelper, config_.dataTimeout.count());
    std::weak_ptr<KVFileTransmitManager> weak = weak_from_this();
    std::weak_ptr<KVSendFileRequest> weakOperation = operation;
    const platform::foundation::Operation* identity = operation.get();
    const uint64_t request = info->currentRequest();
    operation->setCompletionBlock([weak, weakOperation, identity, info, transmitID, request] {
        auto self = weak.lock();
        if (!self) return;
        self->unregisterOperation(transmitID, identity);
        // The transfer is over, whichever way it ended: the next upload may go.
        self->releaseSendSlot(*info, request);
        // Cancelled without a report: the display's finish result will not come either. A record sent
        // again meanwhile keeps its new registration.
        auto operation = weakOperation.lock();
        if ((!operation || !operation->outcomeReported()) && info->currentRequest() == request) {
            self->unregisterSendFileInfo(transmitID, info.get());
        }
    });
    {
        std::lock_guard lock(mapsMutex_);
        transmittingOperationDict_[transmitID] = operation;
    }
    // The answer already moved the record to 2. A cancel that came in the meantime (it found no operation
    // to cancel yet) wins: the upload does not start, and the record stays as the cancel left it.
    if (info->fileState() != KVFileStateTransmitting) {
        unregisterOperation(transmitID, identity);
        unregisterSendFileInfo(transmitID, info.get());
        releaseSendSlot(*info, request);
        return;
    }
    (info->isFromCamera() ? cameraUploadOperationQueue_ : sendRequestOperationQueue_)->addOperation(operation);
}

void KVFileTransmitManager::receiveSendFileFinishResult(const nlohmann::json& dict) {
    const std::string transmitID = jsonString(dict, "transmitID");
    const KVSendFileInfoPtr info = sendFileInfoForTransmitID(transmitID);
    if (!info) {
        // An upload let go of here (its data connection failed) that the display did receive: the display
        // knows best, so the file counts as sent. Only "arrived" counts for an id no longer registered: the
        // record may be on its way again under a newer id, which an old "failed" must not end.
        if (jsonInt(dict, "resulttype") != 1) return;
        KVSendFileInfoPtr sent;
        {
            std::lock_guard lock(mapsMutex_);
            sent = recentSendFileInfos_.find(transmitID);
        }
        if (sent && sent->markFinished()) {
            sent->setTransmitProgress(1.0f);
            notifyTransmitSuccess(sent);
        }
        return;
    }
    switch (jsonInt(dict, "resulttype")) {
        case 1:
            if (info->markFinished()) {
                info->setTransmitProgress(1.0f);
                notifyTransmitSuccess(info);
            }
            break;
        case 2:
            info->failUnlessFinished();
            break;
        default:
            break;
    }
    unregisterSendFileInfo(transmitID, info.get());
}

// ---------------------------------------------------------------------------------------------------------
// Upload outcomes (the data connection's queue)

void KVFileTransmitManager::sendFileFinishWithFileInfo(const KVSendFileInfoPtr& info) {
    KVLog("send file finish........current operation count:%lu",
          static_cast<unsigned long>(sendRequestOperationQueue_->operationCount()));
    // The display's finish result, which usually follows, has nothing left to change.
    unregisterSendFileInfo(info->transmitID(), info.get());
    if (info->markFinished()) notifyTransmitSuccess(info);
}

void KVFileTransmitManager::sendFileFailWithFileInfo(const KVSendFileInfoPtr& info, const KVError& error) {
    KVLog("send file fail, reason:%s", error.description.c_str());
    unregisterSendFileInfo(info->transmitID(), info.get());
    if (info->fileState() == KVFileStateFinished) return;
    if (info->failUnlessFinished()) notifyTransmitFail(info, error.description);
}

void KVFileTransmitManager::sendFileProgressWithFileInfo(const KVSendFileInfoPtr& info) {
    // One report per record in flight: a report reads the latest progress when it runs. The reports of
    // all uploads wait together for one block of the access queue, not a block each.
    if (!info->beginProgressReport()) return;
    {
        std::lock_guard lock(progressMutex_);
        progressReports_.push_back(info);
        if (progressReportsScheduled_) return;
        progressReportsScheduled_ = true;
    }
    std::weak_ptr<KVFileTransmitManager> weak = weak_from_this();
    sendFileArrayAccessQueue_->async([weak] {
        if (auto self = weak.lock()) self->reportProgress();
    });
}

void KVFileTransmitManager::reportProgress() {
    std::vector<KVSendFileInfoPtr> reports;
    {
        std::lock_guard lock(progressMutex_);
        reports.swap(progressReports_);
        progressReportsScheduled_ = false;
    }
    auto target = delegate();
    for (const auto& info : reports) {
        info->endProgressReport();
        if (target && !target->onTransmitProgressUpdatedAtIndex(indexOfSendFileInfo(*info))) {
            target->onTransmitProgressUpdated(info);
        }
    }
}
