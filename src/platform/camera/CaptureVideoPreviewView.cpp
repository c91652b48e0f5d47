/*
 * Shows a capture session's frames. setSession registers an observer that runs on the source's
 * thread, stores each frame in the shared mailbox and posts takeLatestFrame to the main run loop.
 * That task moves the waiting frame into shown_ and asks for a redraw, and contentImage draws
 * shown_'s image. The observer holds the mailbox and the view only weakly, so a frame that arrives
 * after the view is gone does nothing.
 */
#include "platform/camera/CaptureVideoPreviewView.h"

#include "platform/foundation/RunLoop.h"

namespace platform::camera {

CaptureVideoPreviewView::CaptureVideoPreviewView(const graphics::Rect& frame) : ui::View(frame) {
    setBackgroundColor(graphics::Color::black());
    setContentMode(ui::ContentMode::AspectFill);
    setClipsToBounds(true);
    setUserInteractionEnabled(false);
}

CaptureVideoPreviewView::~CaptureVideoPreviewView() {
    if (session_) session_->removeFrameObserver(observer_);
}

void CaptureVideoPreviewView::setSession(CaptureSessionPtr session) {
    // The old observer is removed before the session is replaced, so frames from the previous
    // session stop reaching this mailbox.
    if (session_) session_->removeFrameObserver(observer_);
    session_ = std::move(session);
    observer_ = 0;
    if (!session_) return;
    std::weak_ptr<Mailbox> mailbox = mailbox_;
    std::weak_ptr<View> view = weak_from_this();
    observer_ = session_->addFrameObserver([mailbox, view](const CameraFramePtr& frame) {
        auto box = mailbox.lock();
        if (!box) return;
        {
            std::lock_guard lock(box->mutex);
            box->latest = frame;
            // While a redraw is already posted, a new frame only replaces `latest`, so a burst of
            // frames leads to a single main-loop task, and that task shows the newest frame.
            if (box->redrawAsked) return;
            box->redrawAsked = true;
        }
        foundation::RunLoop::main().async([view] {
            if (auto alive = std::static_pointer_cast<CaptureVideoPreviewView>(view.lock())) alive->takeLatestFrame();
        });
    });
}

void CaptureVideoPreviewView::takeLatestFrame() {
    {
        std::lock_guard lock(mailbox_->mutex);
        shown_ = mailbox_->latest;
        mailbox_->redrawAsked = false;
    }
    setNeedsDisplay();
}

CameraFramePtr CaptureVideoPreviewView::currentFrame() const { return shown_; }

ui::ImagePtr CaptureVideoPreviewView::contentImage() const { return shown_ ? shown_->image : nullptr; }

}  // namespace platform::camera
