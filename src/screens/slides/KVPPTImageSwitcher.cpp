/*
 * Slides between slide images using two stacked image views: one shows the current slide and the
 * other waits hidden. A switch swaps their roles, places the incoming view just off one side and
 * animates both views across, so the outgoing view leaves by the opposite side. The on-screen and
 * off-side frames are cached and measured again on the next switch after any size change. A serial
 * number makes sure only the latest switch's completion clears animating_.
 */
#include "screens/slides/KVPPTImageSwitcher.h"

#include "platform/foundation/KVLog.h"

using namespace platform::ui;

KVPPTImageSwitcher::KVPPTImageSwitcher() : KVPPTImageSwitcher(Rect{}) {}

KVPPTImageSwitcher::KVPPTImageSwitcher(const Rect& frame) : View(frame) {
    setClipsToBounds(true);
    displayImageView_ = std::make_shared<ImageView>(Rect{{0, 0}, frame.size});
    hideImageView_ = std::make_shared<ImageView>(Rect{{0, 0}, frame.size});
    for (const auto& view : {hideImageView_, displayImageView_}) {
        view->setContentMode(ContentMode::AspectFit);
        addSubview(view);
    }
    hideImageView_->setHidden(true);
}

void KVPPTImageSwitcher::initialize() {
    frameChanged_ = true;
    // All three frames start as the switcher's frame, and the frameChanged_ flag makes the next
    // switch measure them properly.
    displayFrame_ = leftHideFrame_ = rightHideFrame_ = frame();
    animating_ = false;
}

void KVPPTImageSwitcher::setImage(ImagePtr image) { displayImageView_->setImage(std::move(image)); }

ImagePtr KVPPTImageSwitcher::image() const { return displayImageView_->image(); }

// Unknown option values are ignored, and the image stays as it was.
void KVPPTImageSwitcher::setImage(ImagePtr image, int32_t option) {
    switch (option) {
        case KVSwitchOptionPlain:
            setImage(std::move(image));
            break;
        case KVSwitchOptionFromLeft:
            switchFromLeftToRight(std::move(image));
            break;
        case KVSwitchOptionFromRight:
            switchFromRightToLeft(std::move(image));
            break;
        default:
            break;
    }
}

void KVPPTImageSwitcher::setFrameSize(const Rect& newFrame) {
    KVLog("self frame origin x:%f, y:%f", frame().origin.x, frame().origin.y);
    // The origin is kept and only the size changes; the flag makes the next switch measure the
    // frames again.
    setFrame({frame().origin, newFrame.size});
    frameChanged_ = true;
    KVLog("after self frame origin x:%f, y:%f", frame().origin.x, frame().origin.y);
}

void KVPPTImageSwitcher::setViewHeight(double height) {
    setFrame({frame().origin, {frame().size.width, height}});
    frameChanged_ = true;
}

void KVPPTImageSwitcher::layoutSubviews() {
    View::layoutSubviews();
    // The shown slide fills the switcher; while idle the hidden view waits at the same place.
    if (!animating_) {
        // While a switch animates, the views' frames are left to the animation, so a layout pass
        // does not cut it short.
        const Rect full{{0, 0}, bounds().size};
        displayImageView_->setFrame(full);
        hideImageView_->setFrame(full);
    }
}

void KVPPTImageSwitcher::setupDisplayFrameAndHideFrame() {
    displayFrame_ = displayImageView_->frame();
    const double w = displayFrame_.size.width;
    // The off-side frames sit one full width to either side at the same height. For example, a
    // 320-wide slide at y 0 gets a left frame at x -320 and a right frame at x 320.
    leftHideFrame_ = {{-w, displayFrame_.origin.y}, displayFrame_.size};
    rightHideFrame_ = {{w, displayFrame_.origin.y}, displayFrame_.size};
}

void KVPPTImageSwitcher::switchFromLeftToRight(ImagePtr image) { runSwitch(std::move(image), true); }

void KVPPTImageSwitcher::switchFromRightToLeft(ImagePtr image) { runSwitch(std::move(image), false); }

void KVPPTImageSwitcher::runSwitch(ImagePtr image, bool fromLeft) {
    if (frameChanged_) {
        frameChanged_ = false;
        // Measure against the current size: the shown view fills the switcher.
        View::performWithoutAnimation([this] { displayImageView_->setFrame({{0, 0}, bounds().size}); });
        setupDisplayFrameAndHideFrame();
    }
    if (animating_) {
        // Snap the running switch to its end.
        View::performWithoutAnimation([this] {
            hideImageView_->removeAllAnimations();
            displayImageView_->removeAllAnimations();
            hideImageView_->setFrame(animationgHideFrame_);
            displayImageView_->setFrame(animatingDidplayFrame_);
        });
    }
    // After the swap, the view that was hidden becomes the incoming one and the shown one becomes
    // the outgoing one.
    std::swap(displayImageView_, hideImageView_);
    const std::shared_ptr<ImageView> incoming = displayImageView_;
    const std::shared_ptr<ImageView> outgoing = hideImageView_;
    // From the left, the incoming view starts at the left frame and the outgoing view leaves to
    // the right; from the right it is the reverse.
    const Rect startFrame = fromLeft ? leftHideFrame_ : rightHideFrame_;
    const Rect endOfOutgoing = fromLeft ? rightHideFrame_ : leftHideFrame_;
    View::performWithoutAnimation([&] {
        incoming->setFrame(startFrame);
        incoming->setImage(std::move(image));
        incoming->setHidden(false);
    });
    animating_ = true;
    animatingDidplayFrame_ = displayFrame_;
    animationgHideFrame_ = endOfOutgoing;
    // Each switch takes a new serial number, and a completion with an older number leaves the
    // state to the newer switch.
    const uint64_t serial = ++switchSerial_;
    std::weak_ptr<KVPPTImageSwitcher> weakSelf = std::static_pointer_cast<KVPPTImageSwitcher>(shared_from_this());
    std::weak_ptr<ImageView> weakOutgoing = outgoing;
    View::animate(
        kSwitchDuration,
        [&] {
            outgoing->setFrame(endOfOutgoing);
            incoming->setFrame(displayFrame_);
        },
        [weakSelf, weakOutgoing, serial, fromLeft](bool finished) {
            if (fromLeft) KVLog("from left to right animation completed");
            else KVLog("from right to left animation completed");
            auto self = weakSelf.lock();
            if (!self) return;
            // A later switch owns the state now.
            if (serial != self->switchSerial_) return;
            self->animating_ = false;
            // The outgoing view is hidden only when its animation finished; an interrupted switch
            // was already snapped to its end by the next one.
            if (finished) {
                if (auto view = weakOutgoing.lock()) view->setHidden(true);
            }
        });
}
