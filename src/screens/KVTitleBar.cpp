#include "screens/KVTitleBar.h"

#include "screens/KVArtwork.h"

using namespace platform::ui;

KVTitleBar KVTitleBar::make(double width, double height, std::function<void()> action) {
    KVTitleBar parts;
    parts.bar = std::make_shared<View>(Rect{0, 0, width, height});
    parts.bar->setAutoresizingMask(kFlexibleWidth);

    parts.title = std::make_shared<Label>(Rect{160, height - 44, width - 320, 44});
    parts.title->setFont(Font::boldSystem(20));
    parts.title->setTextColor(KVArtwork::text());
    parts.title->setTextAlignment(TextAlignment::Center);
    parts.title->setAutoresizingMask(kFlexibleWidth);
    parts.bar->addSubview(parts.title);

    parts.leftButton = std::make_shared<Button>(Rect{12, height - 40, 120, 36});
    parts.leftButton->titleLabel()->setFont(Font::system(17));
    parts.leftButton->titleLabel()->setAdjustsFontSizeToFitWidth(true);
    parts.leftButton->titleLabel()->setMinimumScaleFactor(0.6);
    KVArtwork::styleTextButton(*parts.leftButton);
    parts.leftButton->addTarget(kControlEventTouchUpInside, [action = std::move(action)](Control&, const TouchEvent*) {
        if (action) action();
    });
    parts.bar->addSubview(parts.leftButton);
    return parts;
}
