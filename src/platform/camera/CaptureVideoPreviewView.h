#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/camera/CaptureSession.h"
#include "platform/camera/CaptureVideoOrientation.h"
#include "platform/ui/View.h"

namespace platform::camera {

// A session's live picture: the latest frame, drawn by the video gravity (aspect fill unless told
// otherwise) and clipped to the view. Frames come on the source's thread and are drawn at the next turn
// of the main run loop; a frame that comes before that replaces the one waiting. Main thread only.
//
// The stand-in sources deliver pictures already upright for a landscape screen, so the orientation is
// kept as asked and the picture drawn as it comes.
class CaptureVideoPreviewView : public ui::View {
public:
    explicit CaptureVideoPreviewView(const graphics::Rect& frame = {});
    ~CaptureVideoPreviewView() override;

    const CaptureSessionPtr& session() const { return session_; }
    void setSession(CaptureSessionPtr session);

    ui::ContentMode videoGravity() const { return contentMode(); }
    void setVideoGravity(ui::ContentMode gravity) { setContentMode(gravity); }
    CaptureVideoOrientation videoOrientation() const { return orientation_; }
    void setVideoOrientation(CaptureVideoOrientation orientation) { orientation_ = orientation; }

    // The frame shown now (the latest one that reached the main thread); null before the first.
    CameraFramePtr currentFrame() const;
    ui::ImagePtr contentImage() const override;

private:
    // What the source's thread hands over; it holds this, never the view.
    struct Mailbox {
        std::mutex mutex;
        CameraFramePtr latest;
        bool redrawAsked = false;
    };
    void takeLatestFrame();

    CaptureSessionPtr session_;
    uint64_t observer_ = 0;
    std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
    CameraFramePtr shown_;
    CaptureVideoOrientation orientation_ = CaptureVideoOrientation::LandscapeRight;
};

}  // namespace platform::camera
