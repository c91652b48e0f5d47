#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/graphics/Image.h"
#include "transfer/KVTransmitFileInfo.h"

struct SendFileInfoCDModel;

// An upload: a photo or video of the photo library sent to the display.
class KVSendFileInfo : public KVTransmitFileInfo {
public:
    KVSendFileInfo() = default;
    // A record restored from the store: its stored fields, not selected, not being deleted.
    static std::shared_ptr<KVSendFileInfo> initWithCDModel(SendFileInfoCDModel model);

    // Camera shots and pictures of the photos group: they go by the photo queue, and a remote open says so.
    bool isFromCamera() const { return fromCamera_.load(); }
    void setFromCamera(bool fromCamera) { fromCamera_.store(fromCamera); }
    // The upload list's mark.
    bool isSelected() const { return selected_.load(); }
    void setSelected(bool selected) { selected_.store(selected); }
    // A delete request for this file waits for the display's answer.
    bool isDeleting() const { return deleting_.load(); }
    void setDeleting(bool deleting) { deleting_.store(deleting); }
    // Test-and-set and test-and-clear of the mark: true for the call that changed it.
    bool beginDeleting() { return !deleting_.exchange(true); }
    bool finishDeleting() { return deleting_.exchange(false); }
    // Share of the file transferred, 0 to 1.
    float transmitProgress() const { return transmitProgress_.load(); }
    void setTransmitProgress(float progress) { transmitProgress_.store(progress); }

    // The item's thumbnail, made the first time someone asks (a row of the upload list that shows it, the
    // store): a record restored from the store decodes its stored JPEG, a new one reads its library item.
    // Either may take long: never on the main thread.
    platform::graphics::ImagePtr thumbnail() const;
    void setThumbnail(platform::graphics::ImagePtr thumbnail);
    // The thumbnail as the store keeps it, decoded only when asked for.
    void setThumbnailJPEG(std::shared_ptr<const std::vector<uint8_t>> jpeg);
    // Where the thumbnail comes from when it is first asked for (the library item); called once.
    void setThumbnailSource(std::function<platform::graphics::ImagePtr()> source);
    // The thumbnail when it is made already; never reads or decodes.
    platform::graphics::ImagePtr thumbnailIfMade() const;
    // Whether there is a thumbnail still to make (from the stored JPEG or the source) or being made: a row
    // shown meanwhile asks for it and gets the picture when it is done.
    bool isThumbnailPending() const;
    // The thumbnail as JPEG of the store's quality: the stored bytes as they came, else encoded once (and
    // kept); null without a thumbnail.
    std::shared_ptr<const std::vector<uint8_t>> thumbnailJPEG() const;
    // Whether the thumbnail is held as a picture now (for tests and diagnostics).
    bool isThumbnailDecoded() const;

    // The engine's bookkeeping: one progress report in flight per record at a time (the report reads the
    // latest progress when it runs), and the count of delete requests for the delete time-out.
    bool beginProgressReport() { return !progressReportPending_.exchange(true); }
    void endProgressReport() { progressReportPending_.store(false); }
    uint64_t beginDeleteRequest() { return ++deleteSerial_; }
    uint64_t currentDeleteRequest() const { return deleteSerial_.load(); }

protected:
    bool isKindOfReceiverClass(const KVTransmitFileInfo& other) const override {
        return dynamic_cast<const KVSendFileInfo*>(&other) != nullptr;
    }

private:
    std::atomic<bool> fromCamera_{false};
    std::atomic<bool> selected_{false};
    std::atomic<bool> deleting_{false};
    std::atomic<float> transmitProgress_{0.0f};
    std::atomic<bool> progressReportPending_{false};
    std::atomic<uint64_t> deleteSerial_{0};
    // The thumbnail as a picture, as JPEG, or both; the one missing is made from the other when needed.
    mutable std::mutex thumbnailMutex_;
    // Held while the thumbnail is made (decoded or read from the source), which may take long.
    mutable std::mutex makeMutex_;
    mutable platform::graphics::ImagePtr thumbnail_;
    mutable std::shared_ptr<const std::vector<uint8_t>> thumbnailJPEG_;
    mutable bool jpegDecodeTried_ = false;
    mutable std::function<platform::graphics::ImagePtr()> thumbnailSource_;
    mutable bool thumbnailMaking_ = false;  // the picture is being made, outside both locks
};

using KVSendFileInfoPtr = std::shared_ptr<KVSendFileInfo>;
