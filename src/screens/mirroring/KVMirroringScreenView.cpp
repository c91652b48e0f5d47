/*
 * Builds the remote-desktop screen's view tree at screen size and hands the controller the views
 * it works with. After that only layout runs, keeping the video and touch views on the root's
 * bounds.
 */
#include "screens/mirroring/KVMirroringScreenView.h"

#include "platform/ui/Application.h"
#include "screens/mirroring/KVMirroringViewController.h"

using platform::graphics::Color;
using platform::graphics::Rect;

std::shared_ptr<KVMirroringScreenView> KVMirroringScreenView::make(KVMirroringViewController& owner) {
    const Rect screen = platform::ui::Application::shared().screenBounds();
    auto root = std::make_shared<KVMirroringScreenView>(screen);
    root->setAutoresizingMask(platform::ui::kFlexibleWidth | platform::ui::kFlexibleHeight);
    root->setBackgroundColor(Color::black());
    // The controller has to be owned by a shared_ptr already, since the touch screen and keyboard
    // get it as their delegate through shared_from_this.
    auto self = std::static_pointer_cast<KVMirroringViewController>(owner.shared_from_this());

    root->video_ = KVMirroringView::create(screen);
    root->video_->setBackgroundColor(Color::black());
    // As if from a layout: the touch screen makes its recognizers (attached while the screen is shown).
    root->touch_ = std::make_shared<KVTouchScreen>(screen);
    root->touch_->awakeFromNib();
    root->touch_->setDelegate(self);
    root->keyboard_ = std::make_shared<KVKeyboard>(Rect{0, 0, 0, 0});
    root->keyboard_->setDelegate(self);
    root->addSubview(root->video_);
    root->addSubview(root->touch_);
    root->addSubview(root->keyboard_);

    KVMirroringViewController::Outlets outlets;
    outlets.mirroringView = root->video_;
    outlets.touchScreen = root->touch_;
    outlets.keyboard = root->keyboard_;
    // The outlets are handed over before the tree is returned, so they are in place once the view
    // is set.
    owner.setOutlets(std::move(outlets));
    return root;
}

void KVMirroringScreenView::layoutSubviews() {
    const Rect b = bounds();
    video_->setFrame(b);
    // The keyboard is not laid out and keeps its zero frame.
    touch_->setFrame(b);
}
