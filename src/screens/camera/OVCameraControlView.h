#pragma once

#include <memory>

#include "platform/ui/Button.h"
#include "platform/ui/View.h"

// The camera's control panel, the layout "CameraControlView": a full-height strip at the right edge
// with the annotation or upload button near its top, the shot button in the middle, and the
// "rephotograph" or quit button near its bottom. The distances of those buttons from the top and bottom
// edges are settable (the screen gives one sixth of its height). Buttons are placed by their centres so
// that a turn applied to them keeps them in place.
class OVCameraControlView : public platform::ui::View {
public:
    static constexpr const char* kNibName = "CameraControlView";
    static constexpr double kPanelWidth = 128;

    struct Outlets {
        std::shared_ptr<platform::ui::Button> cameraShotButton;
        std::shared_ptr<platform::ui::Button> cancelButton;
        std::shared_ptr<platform::ui::Button> uploadButton;
        std::shared_ptr<platform::ui::Button> quitButton;
        std::shared_ptr<platform::ui::Button> annotationButton;
    };

    // The panel with its buttons in it (use this, not the constructor).
    static std::shared_ptr<OVCameraControlView> make(const platform::ui::Rect& frame);
    explicit OVCameraControlView(const platform::ui::Rect& frame);

    Outlets& outlets() { return outlets_; }

    // The distances (points) of the top buttons' centres from the top edge and of the bottom buttons'
    // centres from the bottom edge.
    double annotationTopConstraint = 96;
    double uploadTopConstraint = 96;
    double cancelBottomConstraint = 96;
    double quitBottomConstraint = 96;

    void layoutSubviews() override;

private:
    Outlets outlets_;
};

// Declares the layout "CameraControlView"; its owner (an OVCameraViewController*) gets the buttons'
// actions.
void registerCameraControlViewNib();
