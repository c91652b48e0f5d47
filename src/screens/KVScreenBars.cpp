/*
 * Builds the list screens' bars and buttons from fixed sizes and styles them with the artwork
 * palette. Each button's tap is wired to an optional action. Bar backgrounds use pattern images
 * that fall back to the surface colour.
 */
#include "screens/KVScreenBars.h"

#include "screens/KVArtwork.h"

using namespace platform::ui;

namespace KVScreenBars {

namespace {
constexpr double kEdge = 12;
constexpr double kBackWidth = 120;
// Centres a button in the 44-point bar below the 20-point status area: 20 + (44 - 40) / 2 = 22.
constexpr double kButtonY = 20 + (44 - kButtonHeight) / 2;
}  // namespace

TopBar makeTopBar(double width, std::function<void()> back) {
    TopBar top;
    top.bar = std::make_shared<View>(Rect{0, 0, width, kTopBarHeight});
    top.bar->setAutoresizingMask(kFlexibleWidth);
    top.bar->setBackgroundColor(KVArtwork::pattern("naviBarBg.png", KVArtwork::surface()));
    // Room for a button on either side.
    const double side = kEdge + kBackWidth + kEdge;
    // The title gets the width between the two sides: at a width of 320 that is 320 - 288 = 32,
    // and it clamps to 0 on a bar narrower than 288.
    top.title = std::make_shared<Label>(Rect{side, 20, std::max(0.0, width - 2 * side), 44});
    top.title->setFont(Font::boldSystem(20));
    top.title->setTextColor(KVArtwork::text());
    top.title->setTextAlignment(TextAlignment::Center);
    top.title->setAutoresizingMask(kFlexibleWidth);
    top.bar->addSubview(top.title);
    top.back = makeTextButton(Rect{kEdge, kButtonY, kBackWidth, kButtonHeight}, std::move(back), "button_back.png");
    // Keeps the back button pinned to the top-left as the bar widens.
    top.back->setAutoresizingMask(kFlexibleRightMargin | kFlexibleBottomMargin);
    top.bar->addSubview(top.back);
    return top;
}

std::shared_ptr<View> makeBottomBar(double width, double height) {
    // Placed at the bottom of a screen `height` tall, and kept there by the flexible top margin.
    auto bar = std::make_shared<View>(Rect{0, height - kBottomBarHeight, width, kBottomBarHeight});
    bar->setAutoresizingMask(kFlexibleWidth | kFlexibleTopMargin);
    bar->setBackgroundColor(KVArtwork::pattern("toolBarBg.png", KVArtwork::surface()));
    return bar;
}

std::shared_ptr<Button> makeTextButton(const Rect& frame, std::function<void()> action, const char* imageName) {
    auto button = std::make_shared<Button>(frame);
    button->titleLabel()->setFont(Font::boldSystem(17));
    button->titleLabel()->setAdjustsFontSizeToFitWidth(true);
    button->titleLabel()->setMinimumScaleFactor(0.6);
    if (imageName) button->setImage(Image::named(imageName));
    KVArtwork::styleTextButton(*button);
    // Set after styleTextButton so the disabled state gets its own title colour; the disabled
    // background is applied only when that image exists.
    button->setTitleColor(KVArtwork::muted(), kControlStateDisabled);
    if (auto disabled = Image::named("button_bg_disabled.png"))
        button->setBackgroundImage(makeImage(disabled->withCapInsets({10, 10, 10, 10})), kControlStateDisabled);
    button->addTarget(kControlEventTouchUpInside, [action = std::move(action)](Control&, const TouchEvent*) {
        // An empty action is allowed; the tap then does nothing.
        if (action) action();
    });
    return button;
}

std::shared_ptr<Button> makeLinkButton(const Rect& frame, std::function<void()> action) {
    auto button = std::make_shared<Button>(frame);
    button->titleLabel()->setFont(Font::boldSystem(18));
    button->titleLabel()->setAdjustsFontSizeToFitWidth(true);
    button->titleLabel()->setMinimumScaleFactor(0.6);
    button->setBackgroundColor(Color::clear());
    button->setTitleColor(KVArtwork::accent());
    button->setTitleColor(KVArtwork::muted(), kControlStateHighlighted);
    button->addTarget(kControlEventTouchUpInside, [action = std::move(action)](Control&, const TouchEvent*) {
        if (action) action();
    });
    return button;
}

}  // namespace KVScreenBars
