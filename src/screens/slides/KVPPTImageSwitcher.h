#pragma once

#include <memory>

#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"

// How a new slide comes in.
enum KVSwitchOption : int32_t {
    KVSwitchOptionPlain = 1,      // the shown view takes the new image, no animation
    KVSwitchOptionFromLeft = 2,   // the new slide enters from the left, the old leaves to the right
    KVSwitchOptionFromRight = 3,  // the new slide enters from the right, the old leaves to the left
};

// The slide view: shows one slide image and, when the show moves on, slides the old image out and the
// new one in over kSwitchDuration. Two image views swap roles at every animated switch; a switch during
// a running one first snaps that one to its end. Main thread only.
class KVPPTImageSwitcher : public platform::ui::View {
public:
    static constexpr double kSwitchDuration = 0.5;

    KVPPTImageSwitcher();
    explicit KVPPTImageSwitcher(const platform::ui::Rect& frame);

    // Once, at the screen's first appearance: every frame = the switcher's own, idle.
    void initialize();

    void setImage(platform::ui::ImagePtr image);
    platform::ui::ImagePtr image() const;
    // KVSwitchOption; other values do nothing.
    void setImage(platform::ui::ImagePtr image, int32_t option);
    // Takes only the size of `frame` (the position stays); the slide frames are measured again at the next
    // switch.
    void setFrameSize(const platform::ui::Rect& frame);
    void setViewHeight(double height);

    void switchFromLeftToRight(platform::ui::ImagePtr image);
    void switchFromRightToLeft(platform::ui::ImagePtr image);

    // State, for the screen and tests.
    bool isFrameChanged() const { return frameChanged_; }
    bool isAnimating() const { return animating_; }
    const std::shared_ptr<platform::ui::ImageView>& displayImageView() const { return displayImageView_; }
    const std::shared_ptr<platform::ui::ImageView>& hideImageView() const { return hideImageView_; }
    platform::ui::Rect displayFrame() const { return displayFrame_; }
    platform::ui::Rect leftHideFrame() const { return leftHideFrame_; }
    platform::ui::Rect rightHideFrame() const { return rightHideFrame_; }

    void layoutSubviews() override;

private:
    void setupDisplayFrameAndHideFrame();
    void runSwitch(platform::ui::ImagePtr image, bool fromLeft);

    std::shared_ptr<platform::ui::ImageView> displayImageView_;
    std::shared_ptr<platform::ui::ImageView> hideImageView_;
    bool frameChanged_ = false;
    bool animating_ = false;
    platform::ui::Rect displayFrame_;
    platform::ui::Rect leftHideFrame_;
    platform::ui::Rect rightHideFrame_;
    platform::ui::Rect animatingDidplayFrame_;
    platform::ui::Rect animationgHideFrame_;
    uint64_t switchSerial_ = 0;  // which switch a completion belongs to
};
