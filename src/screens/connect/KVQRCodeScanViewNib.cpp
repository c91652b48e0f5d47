#include "screens/connect/KVQRCodeScanViewNib.h"

#include "platform/ui/Application.h"
#include "platform/ui/Nib.h"
#include "screens/KVArtwork.h"
#include "screens/connect/KVQRCodeScanView.h"
#include "screens/connect/KVQRCodeScanViewController.h"

using namespace platform::ui;

namespace {

// The viewfinder's corners keep their size however large the frame is drawn.
constexpr double kFrameCaps = 32;
constexpr double kLineCaps = 2;

ImagePtr stretchable(const char* name, double caps) {
    auto image = Image::named(name);
    return image ? platform::graphics::makeImage(image->withCapInsets({caps, caps, caps, caps})) : nullptr;
}

}  // namespace

void registerQRCodeScanViewNib() {
    Nib::registerNib("KVQRCodeScanView", [](const std::any& owner) -> std::vector<ViewPtr> {
        const Rect bounds = Application::shared().screenBounds();
        auto overlay = std::make_shared<KVQRCodeScanView>(bounds);
        overlay->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
        auto& outlets = overlay->outlets();
        const double barHeight = overlay->naviBarHeight();

        auto bar = std::make_shared<View>(Rect{0, 0, bounds.size.width, barHeight});
        overlay->addSubview(bar);
        outlets.naviBarView = bar;

        auto title = std::make_shared<Label>(Rect{160, barHeight - 44, bounds.size.width - 320, 44});
        title->setFont(Font::boldSystem(20));
        title->setTextColor(KVArtwork::text());
        title->setTextAlignment(TextAlignment::Center);
        title->setAutoresizingMask(kFlexibleWidth);
        bar->addSubview(title);

        auto back = std::make_shared<Button>(Rect{12, barHeight - 40, 120, 36});
        back->setImage(Image::named("button_back.png"));
        back->titleLabel()->setFont(Font::system(17));
        back->titleLabel()->setAdjustsFontSizeToFitWidth(true);
        back->titleLabel()->setMinimumScaleFactor(0.6);
        KVArtwork::styleTextButton(*back);
        bar->addSubview(back);

        auto indicator = std::make_shared<ImageView>(stretchable("qrcode_scan_frame.png", kFrameCaps));
        overlay->addSubview(indicator);
        outlets.qrCodeScanIndicator = indicator;

        auto line = std::make_shared<ImageView>(stretchable("qrcode_scan_line.png", kLineCaps));
        overlay->addSubview(line);
        outlets.qrCodeScanLine = line;

        if (auto* const* scanner = std::any_cast<KVQRCodeScanViewController*>(&owner); scanner && *scanner) {
            KVQRCodeScanViewController& controller = **scanner;
            controller.outlets().titleLabel = title;
            controller.outlets().backBtn = back;
            std::weak_ptr<KVQRCodeScanViewController> weak =
                std::static_pointer_cast<KVQRCodeScanViewController>(controller.shared_from_this());
            back->addTarget(kControlEventTouchUpInside, [weak](Control&, const TouchEvent*) {
                if (auto self = weak.lock()) self->dismiss();
            });
        }
        return {overlay};
    });
}
