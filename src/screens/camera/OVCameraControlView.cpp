/*
 * Builds the camera control panel in code and registers it as the layout "CameraControlView". The
 * constructor creates the buttons, make adds them as subviews, and layoutSubviews places them by
 * centre from the four distance fields. The registered builder wires each button's tap to the
 * owning camera screen.
 */
#include "screens/camera/OVCameraControlView.h"

#include <any>

#include "platform/ui/Nib.h"
#include "screens/camera/OVCameraViewController.h"

using namespace platform::ui;

namespace {

constexpr double kTextButtonWidth = 104;
constexpr double kTextButtonHeight = 44;
constexpr double kShotButtonSize = 76;

// Each text button comes without title or action; the registered builder binds the action.
std::shared_ptr<Button> textButton() {
    auto button = std::make_shared<Button>(Rect{0, 0, kTextButtonWidth, kTextButtonHeight});
    button->titleLabel()->setFont(Font::boldSystem(18));
    return button;
}

}  // namespace

OVCameraControlView::OVCameraControlView(const Rect& frame) : View(frame) {
    setBackgroundColor(Color::rgb255(0x16, 0x21, 0x2E, 0.85));
    // The flexible left margin and height keep the strip on its parent's right edge at full height
    // as the parent resizes.
    setAutoresizingMask(kFlexibleLeftMargin | kFlexibleHeight);
    outlets_.cameraShotButton = std::make_shared<Button>(Rect{0, 0, kShotButtonSize, kShotButtonSize});
    outlets_.cameraShotButton->setImage(Image::named("camera_shot.png"));
    outlets_.cameraShotButton->setImage(Image::named("camera_shot_pressed.png"), kControlStateHighlighted);
    outlets_.annotationButton = textButton();
    outlets_.uploadButton = textButton();
    outlets_.cancelButton = textButton();
    // The buttons exist but are not yet subviews; make adds them.
    outlets_.quitButton = textButton();
}

std::shared_ptr<OVCameraControlView> OVCameraControlView::make(const Rect& frame) {
    auto panel = std::make_shared<OVCameraControlView>(frame);
    auto& outlets = panel->outlets_;
    for (const auto& button : {outlets.annotationButton, outlets.uploadButton, outlets.cameraShotButton,
                               outlets.cancelButton, outlets.quitButton})
        panel->addSubview(button);
    return panel;
}

void OVCameraControlView::layoutSubviews() {
    const Rect b = bounds();
    const double x = b.midX();
    // Every button shares the panel's horizontal centre; only the shot button follows the vertical
    // middle.
    outlets_.cameraShotButton->setCenter({x, b.midY()});
    outlets_.annotationButton->setCenter({x, annotationTopConstraint});
    outlets_.uploadButton->setCenter({x, uploadTopConstraint});
    // Example: height 768 with the default 96 puts cancel and quit at y 672. With the defaults,
    // annotation and upload share one centre, as do cancel and quit.
    outlets_.cancelButton->setCenter({x, b.height() - cancelBottomConstraint});
    outlets_.quitButton->setCenter({x, b.height() - quitBottomConstraint});
}

void registerCameraControlViewNib() {
    Nib::registerNib(OVCameraControlView::kNibName, [](const std::any& owner) -> std::vector<ViewPtr> {
        // The panel starts at kPanelWidth by 768; its autoresizing mask lets the height follow the
        // parent.
        auto panel = OVCameraControlView::make({0, 0, OVCameraControlView::kPanelWidth, 768});
        OVCameraViewController* const* screen = std::any_cast<OVCameraViewController*>(&owner);
        // An owner of another type, or a null screen, gets the panel with no actions bound.
        if (!screen || !*screen) return {panel};
        std::weak_ptr<OVCameraViewController> weak =
            std::static_pointer_cast<OVCameraViewController>((*screen)->shared_from_this());
        auto bind = [weak](const std::shared_ptr<Button>& button, void (OVCameraViewController::*action)()) {
            button->addTarget(kControlEventTouchUpInside, [weak, action](Control&, const TouchEvent*) {
                // Locked at each tap, so a tap after the screen is gone does nothing.
                if (auto self = weak.lock()) ((*self).*action)();
            });
        };
        auto& outlets = panel->outlets();
        bind(outlets.cameraShotButton, &OVCameraViewController::takePictureBtnPressed);
        bind(outlets.cancelButton, &OVCameraViewController::cancelButtonPressed);
        bind(outlets.uploadButton, &OVCameraViewController::uploadButtonPressed);
        bind(outlets.quitButton, &OVCameraViewController::quitButtonPressed);
        bind(outlets.annotationButton, &OVCameraViewController::annotationButtonPressed);
        return {panel};
    });
}
