#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "platform/foundation/KVError.h"
#include "transfer/KVSendFileInfo.h"
#include "transfer/KVTransmitFileInfo.h"

// The index reported for a record that is no longer in the send list.
inline constexpr size_t KVNotFound = static_cast<size_t>(std::numeric_limits<int64_t>::max());

// Results of a remote delete and open.
enum KVDeleteFileResult : int32_t {
    KVDeleteFileResultDeleted = 1,
    KVDeleteFileResultFailed = 2,
    KVDeleteFileResultTimeout = 3,
};
enum KVOpenFileResult : int32_t {
    KVOpenFileResultOpened = 1,
    KVOpenFileResultFailed = 2,
};

// How the transfer engine reports to the one screen that last took its delegate slot. Calls arrive on the
// engine's threads (the main thread for request time-outs and failed sends, the transport's receive queue
// for the display's answers, the engine's access queue for progress and delete results, a data
// connection's queue for data failures and completions); a delegate moves its UI work to the main thread.
// The first four are required; the rest are optional and do nothing unless overridden.
class KVFileTransmitDelegate {
public:
    virtual ~KVFileTransmitDelegate() = default;

    // A request (upload or download) was not answered in time.
    virtual void onRequestTimeout(const KVTransmitFileInfoPtr& info) = 0;
    // The request could not be sent (no reason), or the display refused it.
    virtual void onRequestFail(const KVTransmitFileInfoPtr& info, const std::optional<std::string>& reason) = 0;
    // The data connection failed; the reason is the error's description.
    virtual void onTransmitFail(const KVTransmitFileInfoPtr& info, const std::string& reason) = 0;
    // Upload: every byte was written, or the display confirmed the file; download: the file is in place.
    virtual void onTransmitSuccess(const KVTransmitFileInfoPtr& info) = 0;

    // Upload progress changed for the record at `index` of the send list (KVNotFound when it is no longer
    // there). Answer true when handled; otherwise onTransmitProgressUpdated is called instead.
    virtual bool onTransmitProgressUpdatedAtIndex(size_t /*index*/) { return false; }
    virtual void onTransmitProgressUpdated(const KVSendFileInfoPtr& /*info*/) {}
    // A remote delete ended: KVDeleteFileResult, the record's position in the send list, and the error.
    virtual void onDeleteFileResult(int32_t /*type*/, size_t /*index*/, const std::optional<KVError>& /*error*/) {}
    // A remote open was answered: KVOpenFileResult (the error is always none).
    virtual void onOpenFileResult(int32_t /*type*/, const std::optional<KVError>& /*error*/) {}
};
