#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/camera/CaptureSession.h"
#include "platform/camera/MetadataObject.h"
#include "platform/camera/QRCodeReader.h"
#include "platform/foundation/Dispatch.h"

namespace platform::camera {

class CaptureMetadataOutput;

class CaptureMetadataOutputObjectsDelegate {
public:
    virtual ~CaptureMetadataOutputObjectsDelegate() = default;
    // The codes found in one frame (never none), on the queue given with the delegate.
    virtual void captureOutput(CaptureMetadataOutput& output, const std::vector<MetadataObject>& objects) = 0;
};

// Reads the codes in the session's frames and reports them. Frames are read one at a time on a queue of
// the output's own; a frame that comes while one is being read replaces any frame still waiting, so a
// slow read skips frames instead of piling them up.
class CaptureMetadataOutput final : public CaptureOutput, public std::enable_shared_from_this<CaptureMetadataOutput> {
public:
    static std::shared_ptr<CaptureMetadataOutput> create(uint64_t maxPixels = QRCodeReader::kDefaultMaxPixels) {
        return std::make_shared<CaptureMetadataOutput>(maxPixels);
    }
    explicit CaptureMetadataOutput(uint64_t maxPixels = QRCodeReader::kDefaultMaxPixels);
    ~CaptureMetadataOutput() override;

    // Results go to `delegate` on `queue`.
    void setMetadataObjectsDelegate(std::weak_ptr<CaptureMetadataOutputObjectsDelegate> delegate,
                                    std::shared_ptr<foundation::Queue> queue);
    std::shared_ptr<foundation::Queue> metadataObjectsCallbackQueue() const;

    std::vector<std::string> availableMetadataObjectTypes() const;
    // The types to look for; those not available are left out (logged). Nothing is looked for until set.
    void setMetadataObjectTypes(const std::vector<std::string>& types);
    std::vector<std::string> metadataObjectTypes() const;

    // Frames read so far.
    uint64_t readFrameCount() const;

protected:
    void didOutputFrame(const CameraFramePtr& frame) override;

private:
    struct State;
    static void readWaitingFrames(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::shared_ptr<foundation::SerialQueue> readQueue_;
};

}  // namespace platform::camera
