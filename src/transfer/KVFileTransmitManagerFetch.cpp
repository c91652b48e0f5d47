// The transfer engine's fetch flow (slide images), remote open and remote delete.

#include <algorithm>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/KVLog.h"
#include "platform/foundation/Uuid.h"
#include "transfer/KVFileTransmitManager.h"
#include "transfer/KVPPTSlideImages.h"
#include "transfer/KVTransferErrors.h"
#include "util/KVJson.h"
#include "util/KVText.h"

using platform::foundation::Bundle;
using platform::foundation::globalQueue;

namespace {

// Key under which a delete's time-out is scheduled on the run loop, together with the record's
// address. receiveOperationResult cancels the time-out with the same pair, so both places must use
// this one constant.
constexpr const char* kDeleteTimeoutKey = "onDeleteFileRequestTimeout";

// The last component of a display-side path ("/F/0007.jpg" → "0007.jpg"), trailing slashes ignored.
std::string lastPathComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Example: "/F/0007.jpg/" loses its trailing slash, rfind finds the slash at index 2, and the
    // result is "0007.jpg". A name with no slash comes back whole, while "/" gives an empty string
    // because the loop keeps one character and substr starts after it.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Large images get the highest queue priority and normal ones the next. Any other resolution
// value, unknown ones included, gets normal priority. The value is stored on the record and later
// handed to the download operation's queue.
int priorityOfResolution(int32_t resolutionType) {
    using platform::foundation::OperationPriority;
    switch (resolutionType) {
        case KVPPTResolutionNormal:
            return static_cast<int>(OperationPriority::High);
        case KVPPTResolutionLarge:
            return static_cast<int>(OperationPriority::VeryHigh);
        default:
            return static_cast<int>(OperationPriority::Normal);
    }
}

// Slide images are asked for by the path the display gave. Other records are asked for by their
// bare file name. The request message and the download header both use this, so they name the same
// file.
std::string remotePathOf(const KVRetrieveFileInfo& info) {
    if (auto* ppt = dynamic_cast<const KVPPTRetrieveFileInfo*>(&info)) return ppt->remoteFilePath();
    return info.fileName();
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Fetch

std::filesystem::path KVFileTransmitManager::slideCacheFolder() const {
    // An empty configured folder falls back to KVPPTCacheFolder(). The safety checks and the cache
    // object all use this one folder, so it must be settled before the cache is first built.
    return env_.slideCacheFolder.empty() ? KVPPTCacheFolder() : env_.slideCacheFolder;
}

// The cache folder is the container and the given path is the one tested.
bool KVFileTransmitManager::isInsideSlideCache(const std::filesystem::path& path) const {
    return platform::foundation::isPathInside(slideCacheFolder(), path);
}

// call_once builds the cache lazily and only once, even when several threads ask for it first. The
// folder and byte budget read here are fixed for the cache's lifetime.
KVPPTSlideCache& KVFileTransmitManager::slideCache() {
    std::call_once(slideCacheMade_,
                   [this] { slideCache_ = std::make_unique<KVPPTSlideCache>(slideCacheFolder(), config_.slideCacheBytes); });
    return *slideCache_;
}

// Takes the first component of the path as the cache expresses it, the presentation's folder. An
// empty result from pathInCache means the path is not in the cache and yields an empty string.
std::string KVFileTransmitManager::slideCachePresentationOf(const std::filesystem::path& path) {
    const auto inCache = slideCache().pathInCache(path);
    return inCache.empty() ? std::string() : inCache.begin()->string();
}

// Any earlier reservation of this record is ended first, so a record never holds two. Both the
// partial and the final path are handed over so the cache counts whichever holds the bytes.
// Returns false, recording nothing, when the cache gives no download id.
bool KVFileTransmitManager::reserveSlideCache(const KVRetrieveFileInfoPtr& info) {
    releaseSlideCache(*info);  // a download that starts again reserves anew
    // The partial file and the finished one are the download's; together they end up holding the file.
    const std::vector<std::filesystem::path> files{slideCache().pathInCache(info->tmpFilePath()),
                                                   slideCache().pathInCache(info->filePath())};
    const auto download = slideCache().beginDownload(files, info->fileSize());
    if (!download) return false;
    std::lock_guard lock(mapsMutex_);
    // Keyed by the record's address, so a restarted download of the same record replaces its own
    // entry.
    slideCacheDownloads_[info.get()] = *download;
    return true;
}

void KVFileTransmitManager::releaseSlideCache(const KVRetrieveFileInfo& info) {
    // The id is taken out under the lock, and endDownload is called after the lock is released. A
    // record with no reservation returns without touching the cache, so calling this twice is
    // harmless.
    KVPPTSlideCache::DownloadID download = 0;
    {
        std::lock_guard lock(mapsMutex_);
        auto it = slideCacheDownloads_.find(&info);
        if (it == slideCacheDownloads_.end()) return;
        download = it->second;
        slideCacheDownloads_.erase(it);
    }
    // The cache counts what the files hold on disk now: a download that started again from zero rewrote
    // the partial file, and one that starts again removed it.
    slideCache().endDownload(download);
}

void KVFileTransmitManager::failFetch(const KVRetrieveFileInfoPtr& info, const KVError& error) {
    // Reported only when failUnlessFinished returns true, so a record already settled is not
    // reported again. endFetch runs in every case, to release the cache room and pass the file to
    // any request waiting for it.
    if (info->failUnlessFinished()) notifyTransmitFail(info, error.description);
    endFetch(info);
}

void KVFileTransmitManager::refuseFetch(const KVRetrieveFileInfoPtr& info) {
    KVLog("retrieve file refused: unsafe name or folder");
    // The state is set at once, but the report goes through the run loop, after the caller has its
    // false result. The weak pointer drops the report if the manager is gone. A refused record
    // never enters the fetch maps.
    info->setFileState(KVFileStateFailed);
    std::weak_ptr<KVFileTransmitManager> weak = weak_from_this();
    env_.runLoop->async([weak, info] {
        if (auto self = weak.lock()) self->notifyRequestFail(info, std::nullopt);
    });
}

// Returns true only when the image is already on disk. False means it was refused or a download
// began, and the outcome comes through the delegate. Example: remotePath "/F/0007.jpg" with
// downloadPath "<cache>/abc" gives the final path "<cache>/abc/0007.jpg" and the partial path
// "<cache>/abc/0007.jpg.tmp".
bool KVFileTransmitManager::retrievePPTFileWithFileName(const std::string& remotePath, const std::string& downloadPath,
                                                        const std::string& userInfo, int32_t resolutionType,
                                                        const std::string& fuid) {
    auto info = std::make_shared<KVPPTRetrieveFileInfo>();
    const std::string fileName = lastPathComponent(remotePath);
    const std::filesystem::path folder(downloadPath);
    const std::filesystem::path finalPath = folder / fileName;
    info->setDeviceUUID(KVPPTRetrieveDeviceUUID);
    info->setFileName(fileName);
    info->setFilePath(finalPath.string());
    info->setUserInfo(userInfo);
    info->setTmpFilePath(finalPath.string() + ".tmp");
    info->setRemoteFilePath(remotePath);
    info->setPptFuid(fuid);
    info->setResolutionType(resolutionType);
    info->setOperationPriority(priorityOfResolution(resolutionType));

    // Names from the display become local paths only as single safe components inside the slide cache.
    if (!platform::foundation::isSafePathComponent(fuid) || !platform::foundation::isSafePathComponent(fileName) ||
        !isInsideSlideCache(folder) || !isInsideSlideCache(finalPath)) {
        refuseFetch(info);
        return false;
    }
    // The error_code overload keeps is_directory from throwing when the folder is missing; the
    // folder is then created.
    std::error_code code;
    if (!std::filesystem::is_directory(folder, code)) platform::foundation::createDirectories(folder);
    if (platform::foundation::fileExists(finalPath)) {
        // Shown from the phone: the presentation is in use, and not the first to go when room is made.
        if (auto presentation = slideCachePresentationOf(finalPath); !presentation.empty()) {
            slideCache().noteUse(presentation);
        }
        // An image already present takes no transmit id and sends nothing.
        return true;
    }
    // A fresh id per new request: it is the key under which the display's answer is matched in
    // retrieveFileInfoDict_.
    info->setTransmitID(platform::foundation::makeGloballyUniqueString());
    beginFetch(info);
    return false;
}

void KVFileTransmitManager::removePPTPresentation(const std::string& fuid) {
    // The same single-component check as on fetch, so discard only ever gets one folder name.
    if (!platform::foundation::isSafePathComponent(fuid)) return;
    slideCache().discard(fuid);
}

// Here the caller supplies the paths, so the partial path must be exactly the final path plus
// ".tmp", and the final path must lie in the cache. The transmit id is kept as given, which lets a
// retry of a record reuse it.
bool KVFileTransmitManager::retrievePPTFileWithTransmitInfo(const KVPPTRetrieveFileInfoPtr& info) {
    if (!info) return false;
    const std::filesystem::path finalPath(info->filePath());
    if (!platform::foundation::isSafePathComponent(info->fileName()) || !isInsideSlideCache(finalPath) ||
        info->tmpFilePath() != info->filePath() + ".tmp") {
        refuseFetch(info);
        return false;
    }
    if (platform::foundation::fileExists(finalPath)) return true;
    beginFetch(info);
    return false;
}

// Downloads are serialised per final path. activeFetches_ holds one entry per path being fetched:
// the first record sends, and later ones queue in that entry's list until endFetch serves them.
void KVFileTransmitManager::beginFetch(const KVRetrieveFileInfoPtr& info) {
    bool waits = false;
    {
        std::lock_guard lock(mapsMutex_);
        // A retry of a request that still waits for its answer joins it: that answer or that request's
        // time-out ends it, as for any request. (Sending it again here would void the pending time-out and
        // leave the record waiting for good when the answer is lost.) One that waits for the same file
        // behind another request already has its place.
        if (auto it = retrieveFileInfoDict_.find(info->transmitID());
            it != retrieveFileInfoDict_.end() && it->second == info) {
            return;
        }
        // try_emplace creates an empty list for the first record of a path; the list holds only
        // the records behind it.
        auto [it, inserted] = activeFetches_.try_emplace(info->filePath());
        if (!inserted) {
            auto& waiting = it->second;
            // The same record queued twice keeps its first place.
            if (std::find(waiting.begin(), waiting.end(), info) != waiting.end()) return;
            waiting.push_back(info);
            waits = true;
        }
        // A time-out still pending from an earlier request of this record must not end this one.
        info->beginRequest();
        // The restart allowance is cleared once per fetch, so the restart in
        // retrieveFileFailWithFileInfo is gated afresh for each new fetch.
        info->resetRestart();
        info->setFileState(KVFileStateRequesting);
    }
    // The request is sent outside the lock, and only by the record that owns the path.
    if (!waits) requestFetch(info);
}

void KVFileTransmitManager::requestFetch(const KVRetrieveFileInfoPtr& info) {
    // Resumes from the partial file's current size, or 0 when it is missing. Example: a 40000-byte
    // .tmp file gives startposition 40000.
    info->setStartPosition(platform::foundation::fileSize(info->tmpFilePath()).value_or(0));
    {
        std::lock_guard lock(mapsMutex_);
        // Registered before the message goes out, so an answer that comes back quickly finds the
        // record.
        retrieveFileInfoDict_[info->transmitID()] = info;
    }
    info->setFileState(KVFileStateRequesting);
    startRetrieveFileMessage(info);
}

// Releases the cache room, then serves the records waiting for the same path in order. If the file
// is missing, the first waiter sends its own request and owns the path from then on. If it is
// present, each waiter is marked finished and reported, until the list is empty and the entry is
// removed.
void KVFileTransmitManager::endFetch(const KVRetrieveFileInfoPtr& info) {
    releaseSlideCache(*info);
    const std::string path = info->filePath();
    for (;;) {
        KVRetrieveFileInfoPtr next;
        {
            std::lock_guard lock(mapsMutex_);
            auto it = activeFetches_.find(path);
            if (it == activeFetches_.end()) return;
            // No one waits, so the path is freed and the next beginFetch for it sends at once.
            if (it->second.empty()) {
                activeFetches_.erase(it);
                return;
            }
            next = it->second.front();
            it->second.pop_front();
        }
        // Example: with two waiters and the file in place, both are reported in two passes, and
        // the third pass erases the entry.
        if (!platform::foundation::fileExists(path)) {
            requestFetch(next);
            return;
        }
        // The file the waiting request wanted is in place now.
        if (next->markFinished()) notifyTransmitSuccess(next);
    }
}

void KVFileTransmitManager::startRetrieveFileMessage(const KVRetrieveFileInfoPtr& info) {
    if (!info) return;
    // Each send takes its own request number, which travels with the record to armRequestTimeout.
    const uint64_t request = info->beginRequest();
    const nlohmann::json message = {{"act", KVFileTransferCategory},
                                    {"cmd", KVFileCmdRetrieveRequest},
                                    {"filename", remotePathOf(*info)},
                                    {"startposition", info->startPosition()},
                                    {"deviceUUID", info->deviceUUID()},
                                    {"transmitID", info->transmitID()},
                                    {"userinfo", info->userInfo()}};
    std::weak_ptr<KVFileTransmitManager> weak = weak_from_this();
    // Sent from the global queue, not the caller's thread. The weak pointer lets a send that is
    // still queued be dropped once the manager is gone.
    globalQueue().async([weak, info, message, request] {
        auto self = weak.lock();
        if (!self) return;
        // A request that could not be sent ends by its time-out.
        self->env_.nodeManager->sendJsonActionToConnectedNode(message, KVViaTCP);
        // Armed whether or not the send succeeded.
        self->armRequestTimeout(info, request);
    });
}

void KVFileTransmitManager::receiveRetrieveFileResult(const nlohmann::json& dict) {
    const std::string transmitID = jsonString(dict, "transmitID");
    KVRetrieveFileInfoPtr info;
    {
        std::lock_guard lock(mapsMutex_);
        if (auto it = retrieveFileInfoDict_.find(transmitID); it != retrieveFileInfoDict_.end()) {
            info = it->second;
            // Removing the entry means a repeated answer with the same id finds nothing. The state
            // swap below then lets only a record still requesting go on.
            retrieveFileInfoDict_.erase(it);
        }
    }
    if (!info) return;
    cancelRequestTimeout(info);
    if (!info->compareAndSetFileState(KVFileStateRequesting, KVFileStateTransmitting)) return;
    // Any resulttype other than 1 is a refusal. failreason 1 gets a localized text and any other
    // reason an empty one. endFetch then lets a waiting request try on its own.
    if (jsonInt(dict, "resulttype") != 1) {
        info->failUnlessFinished();
        notifyRequestFail(info, jsonInt(dict, "failreason") == 1
                                    ? Bundle::main().localizedString("filetransmit_retrievefile_failreason_1")
                                    : std::string());
        endFetch(info);
        return;
    }
    startRetrieveFileOperationWithInfo(info, dict);
}

void KVFileTransmitManager::startRetrieveFileOperationWithInfo(const KVRetrieveFileInfoPtr& info,
                                                               const nlohmann::json& requestInfo) {
    // Only the low 16 bits are kept: 70000 becomes 4464.
    const auto port = static_cast<uint16_t>(jsonInt(requestInfo, "listeningport") & 0xFFFF);
    const int64_t announced = jsonInt(requestInfo, "filesize");
    // A negative announced size is taken as 0.
    info->setFileSize(announced < 0 ? 0 : static_cast<uint64_t>(announced));
    // The size is the display's word: an image larger than the phone takes is not downloaded at all.
    if (info->fileSize() > kKVPPTMaxSlideImageBytes) {
        KVLog("retrieve file refused: %llu bytes announced", static_cast<unsigned long long>(info->fileSize()));
        failFetch(info, KVTransferErrors::slideImageTooLarge());
        return;
    }
    // The display's file is smaller than the partial one (it changed), or the partial file lost bytes
    // since the request: the download starts again from zero.
    const uint64_t partial = platform::foundation::fileSize(info->tmpFilePath()).value_or(0);
    // Example: start 5000 with an announced size of 3000 restarts at 0. Start 5000 with a partial
    // file now 2000 bytes long also restarts at 0. Otherwise the download resumes where the
    // request said.
    if (info->startPosition() > info->fileSize() || info->startPosition() > partial) info->setStartPosition(0);
    const std::string host = connectedAddress();

    const nlohmann::json header = {{"cmd", KVFileCmdRetrieveRequest},  {"filename", remotePathOf(*info)},
                                   {"deviceUUID", info->deviceUUID()}, {"startposition", info->startPosition()},
                                   {"userinfo", info->userInfo()},     {"transmitID", info->transmitID()}};
    const auto text = toJsonText(header, true);
    // A header that cannot be serialized, or is longer than kMaxHeaderLength, fails before any
    // cache room or connection is taken. A header of exactly kMaxHeaderLength bytes passes.
    if (!text || text->size() >= KVFileRequestOperation::kMaxHeaderLength + 1) {
        KVLog("An error happen when serialization header dictionary to json data");
        failFetch(info, KVTransferErrors::badHeader());
        return;
    }
    // Room is reserved only after the size and header checks pass, so a refused fetch never holds
    // any. On failure, failFetch's endFetch has nothing to release.
    if (!reserveSlideCache(info)) {
        KVLog("retrieve file refused: no room for %llu bytes in the slide cache",
              static_cast<unsigned long long>(info->fileSize()));
        failFetch(info, KVTransferErrors::slideCacheFull());
        return;
    }
    // Room may have been made by removing this presentation's folder while the request waited for its
    // answer: the partial file needs its folder back.
    platform::foundation::createDirectories(std::filesystem::path(info->tmpFilePath()).parent_path());
    // The delegate is passed weakly, so the queued operation does not keep the manager alive.
    auto operation = std::make_shared<KVRetrieveFileRequest>(
        info, Bytes(text->begin(), text->end()), host, port,
        std::weak_ptr<KVRetrieveFileRequestDelegate>(shared_from_this()), config_.dataTimeout.count());
    operation->setQueuePriority(static_cast<platform::foundation::OperationPriority>(info->operationPriority()));
    // A download cancelled (by a store) ends without a report: it is failed quietly, and the requests
    // waiting for the same file go on.
    std::weak_ptr<KVFileTransmitManager> weak = weak_from_this();
    std::weak_ptr<KVRetrieveFileRequest> weakOperation = operation;
    // When the operation reported no outcome, or is already gone, the record is failed without a
    // notice, and endFetch passes the path to the waiters.
    operation->setCompletionBlock([weak, weakOperation, info] {
        auto self = weak.lock();
        auto operation = weakOperation.lock();
        if (!self || (operation && operation->outcomeReported())) return;
        info->failUnlessFinished();
        self->endFetch(info);
    });
    info->setFileState(KVFileStateTransmitting);
    retrieveRequestOperationQueue_->addOperation(operation);
}

void KVFileTransmitManager::retrieveFileFinishWithFileInfo(const KVRetrieveFileInfoPtr& info) {
    // markFinished makes success reported once, even if a waiter's path already reported it.
    if (info->markFinished()) notifyTransmitSuccess(info);
    endFetch(info);
}

void KVFileTransmitManager::retrieveFileFailWithFileInfo(const KVRetrieveFileInfoPtr& info, const KVError& error) {
    KVLog("retrieve file fail, reason:%s", error.description.c_str());
    // The partial file lost bytes while the download waited for its connection: nothing is wrong with the
    // transfer itself, so it starts again from zero instead of failing.
    if (KVTransferErrors::isPartialFileShorter(error) && info->fileState() == KVFileStateTransmitting &&
        info->beginRestart()) {
        KVLog("retrieve file restarts from the beginning: %s", info->fileName().c_str());
        std::error_code ignored;
        // After the removal, requestFetch measures 0 bytes and asks for the file from the start.
        std::filesystem::remove(info->tmpFilePath(), ignored);
        releaseSlideCache(*info);  // after the removal, so that the partial file no longer counts
        requestFetch(info);
        return;
    }
    // A finished record is not reported as failed. endFetch runs either way, handing the path on.
    if (info->fileState() != KVFileStateFinished && info->failUnlessFinished()) {
        notifyTransmitFail(info, error.description);
    }
    endFetch(info);
}

// ---------------------------------------------------------------------------------------------------------
// Remote open

void KVFileTransmitManager::openRemoteInfo(const KVSendFileInfoPtr& info) {
    if (!info) return;
    std::weak_ptr<KVFileTransmitManager> weak = weak_from_this();
    globalQueue().async([weak, info] {
        auto self = weak.lock();
        // Checked when the task runs, not when it was queued, so a delete begun in between stops
        // the open.
        if (!self || info->isDeleting() || info->fileState() != KVFileStateFinished) return;
        const nlohmann::json message = {{"act", KVFileTransferCategory},   {"cmd", KVFileCmdOperation},
                                        {"operationtype", KVFileOperationOpen}, {"filename", info->fileName()},
                                        {"deviceUUID", info->deviceUUID()},    {"operationoption", info->isFromCamera() ? 1 : 0}};
        // Counted before the send: the answer may come before the send returns.
        self->countOpenAsked(info->fileName(), +1);
        if (!self->env_.nodeManager->sendJsonActionToConnectedNode(message, KVViaTCP)) {
            // A failed send takes its count back, so a later unasked answer is not taken as this
            // one.
            self->countOpenAsked(info->fileName(), -1);
        }
    });
}

// Counts opens asked for per file name. A positive change adds one and returns true. Any other
// change removes one, returning false when none was asked, and the entry is erased at zero.
// Example: two opens of "a.mp4" give a count of 2, two answers bring it to 0 and erase it, and a
// third answer returns false.
bool KVFileTransmitManager::countOpenAsked(const std::string& fileName, int change) {
    std::lock_guard lock(mapsMutex_);
    auto it = openRequestCounts_.find(fileName);
    if (change > 0) {
        if (it == openRequestCounts_.end()) it = openRequestCounts_.emplace(fileName, 0).first;
        ++it->second;
        return true;
    }
    if (it == openRequestCounts_.end()) return false;
    if (--it->second == 0) openRequestCounts_.erase(it);
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Remote delete

void KVFileTransmitManager::removeRemoteInfoWithTransmitFileInfo(const KVSendFileInfoPtr& info) {
    if (!info || info->isDeleting()) return;
    const int32_t state = info->fileState();
    // A transfer still running is cancelled before the delete begins.
    if (state == KVFileStateRequesting || state == KVFileStateTransmitting) cancelSpecifiedOperation(info);
    if (!info->beginDeleting()) return;
    const std::string fileName = info->fileName();
    // The number lets onDeleteFileRequestTimeout ignore a time-out left from an earlier delete of
    // this record.
    const uint64_t request = info->beginDeleteRequest();
    {
        std::lock_guard lock(mapsMutex_);
        // Keyed by file name because the display's answer carries only the name; a second record
        // with the same name replaces the first.
        operationInfoDict_[fileName] = info;
    }
    const nlohmann::json message = {{"act", KVFileTransferCategory},
                                    {"cmd", KVFileCmdOperation},
                                    {"operationtype", KVFileOperationDelete},
                                    {"filename", fileName},
                                    {"deviceUUID", info->deviceUUID()}};
    std::weak_ptr<KVFileTransmitManager> weak = weak_from_this();
    globalQueue().async([weak, info, message, fileName, request] {
        auto self = weak.lock();
        if (!self) return;
        KVError error;
        if (self->env_.nodeManager->sendJsonActionToConnectedNode(message, KVViaTCP, &error)) {
            // The time-out is scheduled only after a successful send, under the record's address
            // and kDeleteTimeoutKey.
            self->env_.runLoop->performAfter(info.get(), kDeleteTimeoutKey, self->config_.deleteTimeout,
                                             [weak, info, request] {
                                                 if (auto self = weak.lock()) self->onDeleteFileRequestTimeout(info, request);
                                             });
            return;
        }
        {
            std::lock_guard lock(self->mapsMutex_);
            // eraseIfSame removes the entry only while it still points at this record, so a newer
            // record under the same name is kept.
            eraseIfSame(self->operationInfoDict_, fileName, info.get());
        }
        // finishDeleting lets only one of send failure, answer or time-out end the delete. The
        // send's error is passed on only when it has a domain.
        if (!info->finishDeleting()) return;
        info->failUnlessFinished();
        std::optional<KVError> reported;
        if (!error.domain.empty()) reported = error;
        self->sendFileArrayAccessQueue_->async([weak, info, reported] {
            auto self = weak.lock();
            if (!self) return;
            // Looked up on the access queue; a record that has left the list by then gets no
            // report.
            const size_t index = self->indexOfSendFileInfo(*info);
            if (index == KVNotFound) return;
            if (auto target = self->delegate()) target->onDeleteFileResult(KVDeleteFileResultFailed, index, reported);
        });
    });
}

void KVFileTransmitManager::receiveOperationResult(const nlohmann::json& dict) {
    const std::string fileName = jsonString(dict, "filename");
    const int64_t result = jsonInt(dict, "operationresult");
    const int64_t type = jsonInt(dict, "operationtype");
    // Open and delete answers share this message and are told apart by operationtype.
    if (type == KVFileOperationOpen) {
        // Only the answer to an open this app asked for is reported; others (another phone's, a stray or
        // repeated one) would each put a notice in front of the user for nothing they did.
        if (!countOpenAsked(fileName, -1)) {
            unaskedOpenLog_.log("open result for a file not asked to open: %s", loggedText(fileName).c_str());
            return;
        }
        if (auto target = delegate()) {
            // A negative result is a failure; zero or more is opened.
            target->onOpenFileResult(result < 0 ? KVOpenFileResultFailed : KVOpenFileResultOpened, std::nullopt);
        }
        return;
    }
    // Answers of any other operation type are ignored.
    if (type != KVFileOperationDelete) return;

    KVSendFileInfoPtr info;
    {
        std::lock_guard lock(mapsMutex_);
        if (auto it = operationInfoDict_.find(fileName); it != operationInfoDict_.end()) info = it->second;
    }
    // An answer to a delete under way is logged each time; any other, which the display can send at will,
    // at most once a second.
    const std::string shownName = info ? loggedText(info->fileName()) : std::string("(null)");
    if (info && info->isDeleting()) {
        KVLog("received delete file result: %s, %d", shownName.c_str(), 1);
    } else {
        unaskedDeleteLog_.log("received delete file result: %s, %d", shownName.c_str(), 0);
    }
    // No record, or a delete already ended by its time-out or send failure, ends here.
    if (!info || !info->finishDeleting()) return;
    // The answer won, so the pending time-out is cancelled.
    env_.runLoop->cancelPerforms(info.get(), kDeleteTimeoutKey);
    {
        std::lock_guard lock(mapsMutex_);
        eraseIfSame(operationInfoDict_, fileName, info.get());
    }
    std::weak_ptr<KVFileTransmitManager> weak = weak_from_this();
    // A result of zero or more, or -2, counts as deleted. barrierAsync is used because the list is
    // changed; other tasks on this queue only read it.
    if (result >= 0 || result == -2) {
        sendFileArrayAccessQueue_->barrierAsync([weak, info] {
            auto self = weak.lock();
            if (!self) return;
            KVLog("operation delete file filename:%s", loggedText(info->fileName()).c_str());
            const size_t index = self->indexOfSendFileInfo(*info);
            if (index == KVNotFound) return;
            self->sendFileInfoArray_.erase(index);
            if (auto target = self->delegate()) target->onDeleteFileResult(KVDeleteFileResultDeleted, index, std::nullopt);
        });
        return;
    }
    sendFileArrayAccessQueue_->async([weak, info, result] {
        auto self = weak.lock();
        if (!self) return;
        // Any other result becomes the error code. -32 alone carries a localized text.
        const KVError error{KVOperationErrorDomain, static_cast<long>(result), {},
                            result == -32 ? Bundle::main().localizedString("filetransmit_delfilefailtype_3")
                                          : std::string()};
        const size_t index = self->indexOfSendFileInfo(*info);
        if (index == KVNotFound) return;
        info->failUnlessFinished();
        if (auto target = self->delegate()) target->onDeleteFileResult(KVDeleteFileResultFailed, index, error);
    });
}

void KVFileTransmitManager::onDeleteFileRequestTimeout(const KVSendFileInfoPtr& info, uint64_t request) {
    // A time-out from an earlier delete request of this record no longer matches and is ignored.
    // finishDeleting keeps the answer and the time-out from both ending the delete.
    if (info->currentDeleteRequest() != request || !info->finishDeleting()) return;
    {
        std::lock_guard lock(mapsMutex_);
        eraseIfSame(operationInfoDict_, info->fileName(), info.get());
    }
    info->failUnlessFinished();
    std::weak_ptr<KVFileTransmitManager> weak = weak_from_this();
    sendFileArrayAccessQueue_->async([weak, info] {
        auto self = weak.lock();
        if (!self) return;
        const size_t index = self->indexOfSendFileInfo(*info);
        if (index == KVNotFound) return;
        // A time-out error carries code 0 and the localized "request_timeout" text.
        const KVError error{KVOperationErrorDomain, 0, {}, Bundle::main().localizedString("request_timeout")};
        if (auto target = self->delegate()) target->onDeleteFileResult(KVDeleteFileResultTimeout, index, error);
    });
}
