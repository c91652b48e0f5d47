#pragma once

#include <nlohmann/json.hpp>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/KVNodeManager.h"
#include "link/KVProtocolActionHandler.h"
#include "link/KVProtocolHandler.h"
#include "media/KVAssetsHelper.h"
#include "media/KVLocalFileInfo.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/KVLogThrottle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/system/Application.h"
#include "transfer/KVCoreDataManager.h"
#include "transfer/KVFileTransmitDelegate.h"
#include "transfer/KVPPTRetrieveFileInfo.h"
#include "transfer/KVPPTSlideCache.h"
#include "transfer/KVRecentSendFileInfos.h"
#include "transfer/KVRetrieveFileRequest.h"
#include "transfer/KVSendFileInfo.h"
#include "transfer/KVSendFileList.h"
#include "transfer/KVSendFileRequest.h"
#include "transfer/KVSendWindow.h"
#include "transfer/KVTransferConfig.h"

// Category 5: file transfer.
inline constexpr unsigned KVFileTransferCategory = 5;

// The commands of category 5.
enum KVFileCmd : unsigned {
    KVFileCmdSendRequest = 1,          // phone → display
    KVFileCmdSendResult = 2,           // display → phone
    KVFileCmdSendFinishResult = 4,     // display → phone
    KVFileCmdRetrieveRequest = 5,      // phone → display
    KVFileCmdRetrieveResult = 6,       // display → phone
    KVFileCmdOperation = 7,            // phone → display
    KVFileCmdOperationResult = 8,      // display → phone
};

enum KVFileOperationType : int {
    KVFileOperationOpen = 1,
    KVFileOperationDelete = 2,
};

// The device identity sent with slide-image fetches.
inline constexpr const char* KVPPTRetrieveDeviceUUID = "ruzurezuda";

// What the engine works with. Empty members get the process-wide ones: the node manager (and its
// protocol handler) of the link, the photo-library services, the transfer store, the application (for
// background tasks), the default notification center, the main run loop, the device's vendor identifier
// and the slide cache <tmp>/Kavelin/PPT.
struct KVFileTransmitManagerEnvironment {
    std::shared_ptr<KVNodeManager> nodeManager;
    std::shared_ptr<KVAssetsHelper> assetsHelper;
    std::shared_ptr<KVCoreDataManager> coreDataManager;
    platform::system::Application* application = nullptr;
    platform::foundation::NotificationCenter* center = nullptr;
    platform::foundation::RunLoop* runLoop = nullptr;
    std::string deviceUUID;
    std::filesystem::path slideCacheFolder;
};

// The file-transfer engine: speaks category 5 with the connected display, keeps the send list (every
// upload of that display), runs each accepted transfer as an operation with its own data connection,
// stores the list when the app goes to the background or the connection closes and reloads it when a
// display connects, and reports to the one delegate that last took its slot.
//
// Threads: the screens call in on the main thread (any thread but the access queue works); requests go
// out on the global queue; time-outs run on the main run loop; answers come on the transport's receive
// queue; data connections report on their own queues. The send list is guarded by the access queue
// ("filetransmit": reads as ordinary blocks, changes as barriers); the lookup maps by one mutex.
class KVFileTransmitManager : public KVProtocolActionHandler,
                              public KVSendFileRequestDelegate,
                              public KVRetrieveFileRequestDelegate,
                              public std::enable_shared_from_this<KVFileTransmitManager> {
public:
    using Environment = KVFileTransmitManagerEnvironment;

    // The process-wide engine, made on first use (at launch, by the app delegate).
    static KVFileTransmitManager& sharedInstance();
    // Registers for category 5 and observes the background, connection-close and connection-established
    // notifications.
    static std::shared_ptr<KVFileTransmitManager> create(KVTransferConfig config = KVTransferConfig::shared(),
                                                         Environment environment = {});
    ~KVFileTransmitManager() override;

    // --- The single delegate slot
    std::shared_ptr<KVFileTransmitDelegate> delegate() const;
    void setDelegate(std::weak_ptr<KVFileTransmitDelegate> delegate);

    // --- Uploads
    void sendFiles(const std::vector<KVLocalFileInfoPtr>& fileInfos, bool isPicture);
    KVSendFileInfoPtr sendFile(const KVLocalFileInfoPtr& fileInfo);
    KVSendFileInfoPtr sendCameraPicture(const KVLocalFileInfoPtr& fileInfo);
    // The record of the item (an earlier one with the same path and size, unless that one is being
    // deleted, or a new one at the end of the list), its request sent unless it is already transmitting or
    // finished.
    KVSendFileInfoPtr sendFile(const KVLocalFileInfoPtr& fileInfo, bool isFromCamera);
    // Sends the record's request again under its own transmit id.
    void reSendFile(const KVSendFileInfoPtr& info);
    // Sends the record's request under the transmit id; a record being deleted is refused (nothing sent,
    // nothing changes).
    void startSendFileMessage(const KVSendFileInfoPtr& info, const std::string& transmitID);
    // A requesting record: failed, its time-out cancelled. Main thread.
    void cancelTransmitRequest(const KVSendFileInfoPtr& info);
    // Cancels the record's upload operation, if any; failed unless finished.
    void cancelSpecifiedOperation(const KVSendFileInfoPtr& info);
    // A copy of the send list (directly when called from a block of the access queue).
    std::vector<KVSendFileInfoPtr> getImmutableSendFilaArray();
    // Asks the display to delete every file of the list; rows go as it confirms. Cancels the video uploads.
    // `requested` (optional) runs on the access queue once every delete was asked for (the records are
    // marked as being deleted by then), so that a screen can show it.
    void clearSendFileArray(std::function<void()> requested = {});

    // --- Downloads (slide images)
    // True when the file is already in the folder; false when it was requested (the outcome comes through
    // the delegate). A presentation id or file name that is not one safe path component, or a folder
    // outside the slide cache, is refused: false, and the delegate hears onRequestFail with no reason.
    bool retrievePPTFileWithFileName(const std::string& remotePath, const std::string& downloadPath,
                                     const std::string& userInfo, int32_t resolutionType, const std::string& fuid);
    // A retry under the old transmit id; true when the file is now there.
    bool retrievePPTFileWithTransmitInfo(const KVPPTRetrieveFileInfoPtr& info);
    // The presentation can no longer be resumed: its images leave the slide cache (once the downloads
    // for it under way have ended). An id that is not one safe path component is ignored.
    void removePPTPresentation(const std::string& fuid);
    void startRetrieveFileMessage(const KVRetrieveFileInfoPtr& info);

    // --- Remote open and delete
    // Asks the display to open a finished file. Only the answers to opens asked for here reach the
    // delegate (onOpenFileResult).
    void openRemoteInfo(const KVSendFileInfoPtr& info);
    void removeRemoteInfoWithTransmitFileInfo(const KVSendFileInfoPtr& info);

    // --- Store and reload of the send list
    void didEnterBackground();
    void didCloseServerConnection();
    void didEstablishServerConnection();
    void doStoreSendFileInfoArray();
    void endBackgroundTask();
    std::string serverID() const;

    // --- Received actions (transport queue): only from the connected display's address.
    void processJsonAction(const KVJsonAction& action) override;
    void processBytesAction(const KVBytesAction& action) override;

    // --- Data connections (their queues)
    void sendFileFinishWithFileInfo(const KVSendFileInfoPtr& info) override;
    void sendFileFailWithFileInfo(const KVSendFileInfoPtr& info, const KVError& error) override;
    void sendFileProgressWithFileInfo(const KVSendFileInfoPtr& info) override;
    void retrieveFileFinishWithFileInfo(const KVRetrieveFileInfoPtr& info) override;
    void retrieveFileFailWithFileInfo(const KVRetrieveFileInfoPtr& info, const KVError& error) override;

    // For tests and diagnostics.
    const KVTransferConfig& config() const { return config_; }
    const std::shared_ptr<platform::foundation::OperationQueue>& sendRequestOperationQueue() const {
        return sendRequestOperationQueue_;
    }
    const std::shared_ptr<platform::foundation::OperationQueue>& retrieveRequestOperationQueue() const {
        return retrieveRequestOperationQueue_;
    }
    const std::shared_ptr<platform::foundation::OperationQueue>& cameraUploadOperationQueue() const {
        return cameraUploadOperationQueue_;
    }
    // Uploads under way with the display, and those waiting for their turn.
    size_t uploadsInFlight() const { return sendWindow_.inFlightCount(); }
    size_t uploadsWaiting() const { return sendWindow_.waitingCount(); }
    // Entries of the lookup maps now: transmit ids awaiting an upload answer, a download answer, upload
    // operations, and file names awaiting a delete answer.
    struct MapSizes {
        size_t sendFileInfos = 0;
        size_t retrieveFileInfos = 0;
        size_t transmittingOperations = 0;
        size_t operationInfos = 0;
        size_t activeFetches = 0;
    };
    MapSizes mapSizes() const;
    // The bound on the slide cache, made at its first use.
    KVPPTSlideCache& slideCache();

    // Use create().
    KVFileTransmitManager(KVTransferConfig config, Environment environment);

private:
    // How many upload ids the engine remembers for the display's late finish results.
    static constexpr size_t kRecentSendFileInfoLimit = 1024;

    void start();
    std::string connectedAddress() const;
    // The record's position in the send list, or KVNotFound; call on the access queue.
    size_t indexOfSendFileInfo(const KVSendFileInfo& info) const;

    // The records of the items (found by path and size, or made and appended), each sent unless it is
    // already transmitting or finished; in the order of the items (null for a null item).
    std::vector<KVSendFileInfoPtr> sendItems(const std::vector<KVLocalFileInfoPtr>& fileInfos, bool isFromCamera);

    // Answers of the display.
    void receiveSendFileRequestResult(const nlohmann::json& dict);
    void receiveSendFileFinishResult(const nlohmann::json& dict);
    void receiveRetrieveFileResult(const nlohmann::json& dict);
    void receiveOperationResult(const nlohmann::json& dict);

    // The request of a record whose turn came in the send window, on the request queue.
    void sendRequestOnWire(const KVSendFileInfoPtr& info, const nlohmann::json& message, const std::string& transmitID,
                           uint64_t request);
    // The record's upload gave back its slot in the send window (its current request, or `request`).
    void releaseSendSlot(const KVSendFileInfo& info);
    void releaseSendSlot(const KVSendFileInfo& info, uint64_t request);
    // Waiting uploads picked by `select` leave the window unsent: failed, their registration gone.
    void failWaitingUploads(const std::function<bool(const KVSendFileInfo&)>& select);

    // The progress reports waiting, each to the delegate (access queue).
    void reportProgress();

    void startSendFileOperationWithFileInfo(const KVSendFileInfoPtr& info, const std::string& transmitID,
                                            const nlohmann::json& requestInfo);
    void startRetrieveFileOperationWithInfo(const KVRetrieveFileInfoPtr& info, const nlohmann::json& requestInfo);

    // Upload request time-outs: one check on the main run loop at the earliest deadline of the window.
    void scheduleUploadDeadlineCheck(KVSendWindow::Clock::time_point deadline);
    void checkUploadDeadlines();
    // Request and delete time-outs (main run loop), for the request they were armed for.
    void armRequestTimeout(const KVTransmitFileInfoPtr& info, uint64_t request);
    void cancelRequestTimeout(const KVTransmitFileInfoPtr& info);
    void onTransmitRequestTimeout(const KVTransmitFileInfoPtr& info, uint64_t request);
    void onDeleteFileRequestTimeout(const KVSendFileInfoPtr& info, uint64_t request);

    // Fetches of one final path run one at a time: a second request for it waits for the first.
    // Returns false after registering and requesting (or queueing) the record.
    void beginFetch(const KVRetrieveFileInfoPtr& info);
    void requestFetch(const KVRetrieveFileInfoPtr& info);
    // The active fetch of the record's path ended: the next waiting request for that path goes on.
    void endFetch(const KVRetrieveFileInfoPtr& info);
    // Refuses a fetch (unsafe names): failed, and the delegate hears it on the main thread.
    void refuseFetch(const KVRetrieveFileInfoPtr& info);
    // Ends an accepted fetch before its data connection: failed, and the delegate hears `error`.
    void failFetch(const KVRetrieveFileInfoPtr& info, const KVError& error);
    std::filesystem::path slideCacheFolder() const;
    bool isInsideSlideCache(const std::filesystem::path& path) const;
    // The presentation folder (below the slide cache) that `path` lies in; empty when none.
    std::string slideCachePresentationOf(const std::filesystem::path& path);
    // Room in the slide cache for what the record's download will write; false when there is none.
    bool reserveSlideCache(const KVRetrieveFileInfoPtr& info);
    // The record's download ended: the slide cache counts what its files now hold on disk, and what it
    // did not write goes back.
    void releaseSlideCache(const KVRetrieveFileInfo& info);

    // Map helpers (all under mapsMutex_).
    // Erases the entry under `key` only when it still holds `value` (a newer entry is left alone).
    template <typename Map, typename Value>
    static void eraseIfSame(Map& map, const std::string& key, const Value* value) {
        if (auto it = map.find(key); it != map.end() && (!value || it->second.get() == value)) map.erase(it);
    }
    KVSendFileInfoPtr sendFileInfoForTransmitID(const std::string& transmitID) const;
    void unregisterSendFileInfo(const std::string& transmitID, const KVSendFileInfo* info);
    void unregisterOperation(const std::string& transmitID, const platform::foundation::Operation* operation);
    bool hasRunningUpload(const KVSendFileInfo& info) const;
    // +1: an open of the file was asked for. -1: its answer came; false (and nothing changes) when no open
    // of that file is waiting for one.
    bool countOpenAsked(const std::string& fileName, int change);

    // The delegate calls.
    void notifyRequestFail(const KVTransmitFileInfoPtr& info, const std::optional<std::string>& reason);
    void notifyTransmitFail(const KVTransmitFileInfoPtr& info, const std::string& reason);
    void notifyTransmitSuccess(const KVTransmitFileInfoPtr& info);

    const KVTransferConfig config_;
    Environment env_;
    std::string deviceUUID_;

    mutable std::mutex delegateMutex_;
    std::weak_ptr<KVFileTransmitDelegate> delegate_;

    // The send list: only inside blocks of the access queue.
    const std::shared_ptr<platform::foundation::ConcurrentQueue> sendFileArrayAccessQueue_;
    KVSendFileList sendFileInfoArray_;

    // The lookup maps.
    mutable std::mutex mapsMutex_;
    std::map<std::string, KVSendFileInfoPtr> sendFileInfoDict_;
    std::map<std::string, KVRetrieveFileInfoPtr> retrieveFileInfoDict_;
    std::map<std::string, std::shared_ptr<KVSendFileRequest>> transmittingOperationDict_;
    std::map<std::string, KVSendFileInfoPtr> operationInfoDict_;
    // File name → opens asked of the display and not yet answered.
    std::map<std::string, size_t> openRequestCounts_;
    // Open and delete answers that match no request: the display can send them at will.
    KVLogThrottle unaskedOpenLog_;
    KVLogThrottle unaskedDeleteLog_;
    // Every upload id sent lately, also after its registration went: the display's "arrived" counts.
    KVRecentSendFileInfos recentSendFileInfos_{kRecentSendFileInfoLimit};
    // Final path of a fetch in progress → the requests waiting for it.
    std::map<std::string, std::deque<KVRetrieveFileInfoPtr>> activeFetches_;
    // The slide cache's id of each download under way.
    std::map<const KVRetrieveFileInfo*, KVPPTSlideCache::DownloadID> slideCacheDownloads_;
    std::string serverID_;
    bool hasServerID_ = false;
    platform::system::Application::BackgroundTaskIdentifier backgroundTaskIdentifier_ =
        platform::system::Application::kInvalidBackgroundTask;

    // Records whose progress is to be reported, and whether a block of the access queue will report them.
    std::mutex progressMutex_;
    std::vector<KVSendFileInfoPtr> progressReports_;
    bool progressReportsScheduled_ = false;

    // When the check of upload deadlines is due, if one is scheduled.
    std::mutex deadlineMutex_;
    std::optional<KVSendWindow::Clock::time_point> uploadDeadlineCheck_;

    // Upload requests go out one after another, in the order their turns came.
    const std::shared_ptr<platform::foundation::SerialQueue> uploadRequestQueue_;
    KVSendWindow sendWindow_;

    const std::shared_ptr<platform::foundation::OperationQueue> sendRequestOperationQueue_;
    const std::shared_ptr<platform::foundation::OperationQueue> retrieveRequestOperationQueue_;
    const std::shared_ptr<platform::foundation::OperationQueue> cameraUploadOperationQueue_;

    std::once_flag slideCacheMade_;
    std::unique_ptr<KVPPTSlideCache> slideCache_;

    platform::foundation::ObserverToken backgroundObserver_;
    platform::foundation::ObserverToken closeObserver_;
    platform::foundation::ObserverToken establishObserver_;
};
