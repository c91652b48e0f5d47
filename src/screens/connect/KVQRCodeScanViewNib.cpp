/*
 * Registers the factory that builds the overlay layout in code: a KVQRCodeScanView the size of the
 * screen, a title bar whose back button dismisses the scanner, and the viewfinder and line image
 * views, each stored as an outlet on the overlay. When the owner passed to the load is a
 * KVQRCodeScanViewController pointer, its title and back button outlets are bound too; any other
 * owner gets the overlay alone. The views are only placed later, by the overlay's layoutSubviews.
 */
#include "screens/connect/KVQRCodeScanViewNib.h"

#include "platform/ui/Application.h"
#include "platform/ui/Nib.h"
#include "screens/KVTitleBar.h"
#include "screens/connect/KVQRCodeScanView.h"
#include "screens/connect/KVQRCodeScanViewController.h"

using namespace platform::ui;

namespace {

// The viewfinder's corners keep their size however large the frame is drawn.
constexpr double kFrameCaps = 32;
constexpr double kLineCaps = 2;

// A missing image gives null, leaving an ImageView without an image.
ImagePtr stretchable(const char* name, double caps) {
    auto image = Image::named(name);
    // With insets of 32 on a 200-point frame, the corners keep their size and only the middle 136
    // points stretch.
    return image ? platform::graphics::makeImage(image->withCapInsets({caps, caps, caps, caps})) : nullptr;
}

}  // namespace

void registerQRCodeScanViewNib() {
    Nib::registerNib("KVQRCodeScanView", [](const std::any& owner) -> std::vector<ViewPtr> {
        const Rect bounds = Application::shared().screenBounds();
        // any_cast to a pointer yields null when the owner holds another type, so such owners are
        // tolerated.
        KVQRCodeScanViewController* const* scanner = std::any_cast<KVQRCodeScanViewController*>(&owner);
        std::weak_ptr<KVQRCodeScanViewController> weak;
        if (scanner && *scanner)
            weak = std::static_pointer_cast<KVQRCodeScanViewController>((*scanner)->shared_from_this());

        auto overlay = std::make_shared<KVQRCodeScanView>(bounds);
        overlay->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
        auto& outlets = overlay->outlets();

        // The back button holds the scanner only weakly, so controller, overlay and bar form no
        // ownership cycle.
        auto titleBar = KVTitleBar::make(bounds.size.width, overlay->naviBarHeight(), [weak] {
            if (auto self = weak.lock()) self->dismiss();
        });
        titleBar.leftButton->setImage(Image::named("button_back.png"));
        overlay->addSubview(titleBar.bar);
        outlets.naviBarView = titleBar.bar;

        auto indicator = std::make_shared<ImageView>(stretchable("qrcode_scan_frame.png", kFrameCaps));
        overlay->addSubview(indicator);
        outlets.qrCodeScanIndicator = indicator;

        auto line = std::make_shared<ImageView>(stretchable("qrcode_scan_line.png", kLineCaps));
        overlay->addSubview(line);
        outlets.qrCodeScanLine = line;

        // These outlets are weak; they stay valid while the overlay keeps the title bar among its
        // subviews.
        if (scanner && *scanner) {
            (*scanner)->outlets().titleLabel = titleBar.title;
            (*scanner)->outlets().backBtn = titleBar.leftButton;
        }
        return {overlay};
    });
}
