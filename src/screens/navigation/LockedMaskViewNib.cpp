/*
 * Registers a builder under "LockedMaskView" that lays the mask out in code against the current
 * screen bounds at each load and returns one view. Frames are computed once for those bounds, and
 * the autoresizing masks keep the views placed when the mask is resized later. When the owner is a
 * non-null KVNavigationController pointer, the button and label are handed to it as weak outlets,
 * and a tap on the button calls maskViewBackViewDidClicked. Any other owner gets the same views,
 * unbound.
 */
#include "screens/navigation/LockedMaskViewNib.h"

#include "platform/ui/Application.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Nib.h"
#include "screens/KVArtwork.h"
#include "screens/navigation/KVCustomLockedMaskView.h"
#include "screens/navigation/KVNavigationController.h"

using namespace platform::ui;

void registerLockedMaskViewNib() {
    Nib::registerNib("LockedMaskView", [](const std::any& owner) -> std::vector<ViewPtr> {
        const Rect bounds = Application::shared().screenBounds();
        const double w = bounds.size.width, h = bounds.size.height;

        auto mask = std::make_shared<KVCustomLockedMaskView>(bounds);
        mask->setBackgroundColor(KVArtwork::ink().withAlpha(0.94));
        mask->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);

        auto picture = std::make_shared<ImageView>(Image::named("lockedMask.png"));
        picture->setContentMode(ContentMode::AspectFit);
        // The picture is centered horizontally and sits above the middle. On a 1024×768 screen the
        // 160-point square starts at x 432, y 234.
        picture->setFrame({w / 2 - 80, h / 2 - 150, 160, 160});
        picture->setAutoresizingMask(kFlexibleLeftMargin | kFlexibleRightMargin | kFlexibleTopMargin |
                                     kFlexibleBottomMargin);
        mask->addSubview(picture);

        // The hint spans the full width less 60 points on each side, just below the picture. On a
        // 1024×768 screen it runs from x 60 to 964 at y 414.
        auto hint = std::make_shared<Label>(Rect{60, h / 2 + 30, w - 120, 60});
        hint->setFont(Font::system(20));
        hint->setTextColor(KVArtwork::text());
        hint->setTextAlignment(TextAlignment::Center);
        hint->setNumberOfLines(2);
        hint->setAutoresizingMask(kFlexibleWidth | kFlexibleTopMargin | kFlexibleBottomMargin);
        mask->addSubview(hint);

        auto back = std::make_shared<Button>(Rect{20, 28, 120, 44});
        back->setImage(Image::named("button_back.png"));
        back->titleLabel()->setFont(Font::system(17));
        KVArtwork::styleTextButton(*back);
        back->setAutoresizingMask(kFlexibleRightMargin | kFlexibleBottomMargin);
        mask->addSubview(back);

        // Calling any_cast on a pointer to the any yields null instead of throwing when the owner
        // holds another type.
        if (auto* const* nav = std::any_cast<KVNavigationController*>(&owner); nav && *nav) {
            KVNavigationController& controller = **nav;
            controller.setLockedMaskViewBackButton(back);
            controller.setLockedMaskHintLabel(hint);
            std::weak_ptr<KVNavigationController> weak =
                std::static_pointer_cast<KVNavigationController>(controller.shared_from_this());
            // The action holds the controller weakly, so the button does not keep it alive.
            back->addTarget(kControlEventTouchUpInside, [weak](Control&, const TouchEvent*) {
                if (auto self = weak.lock()) self->maskViewBackViewDidClicked();
            });
        }
        return {mask};
    });
}
