/*
 * Builds the title bars. make() places a bold title and a left text button in the bottom 44 points
 * of a full-width bar, which leaves the top for the status bar, and the button runs the caller's
 * action.
 */
#include "screens/KVTitleBar.h"

#include "screens/KVArtwork.h"

using namespace platform::ui;

KVTitleBar KVTitleBar::make(double width, double height, std::function<void()> action) {
    KVTitleBar parts;
    parts.bar = std::make_shared<View>(Rect{0, 0, width, height});
    parts.bar->setAutoresizingMask(kFlexibleWidth);

    parts.title = makeTitle(20);
    // The title is inset 160 points on each side to clear the button: a 375-wide bar gives it 55
    // points, from x 160 to 215.
    parts.title->setFrame(Rect{160, height - 44, width - 320, 44});
    parts.title->setAutoresizingMask(kFlexibleWidth);
    parts.bar->addSubview(parts.title);

    parts.leftButton = makeTextButton();
    parts.leftButton->setFrame(Rect{12, height - 40, 120, 36});
    // An empty action leaves the button doing nothing when tapped.
    parts.leftButton->addTarget(kControlEventTouchUpInside, [action = std::move(action)](Control&, const TouchEvent*) {
        if (action) action();
    });
    parts.bar->addSubview(parts.leftButton);
    return parts;
}

std::shared_ptr<Button> KVTitleBar::makeTextButton() {
    auto button = std::make_shared<Button>();
    button->titleLabel()->setFont(Font::system(17));
    button->titleLabel()->setAdjustsFontSizeToFitWidth(true);
    // Long text shrinks down to 0.6 × 17 = 10.2 points before it stops shrinking.
    button->titleLabel()->setMinimumScaleFactor(0.6);
    KVArtwork::styleTextButton(*button);
    return button;
}

std::shared_ptr<Label> KVTitleBar::makeTitle(double fontSize) {
    auto title = std::make_shared<Label>();
    title->setFont(Font::boldSystem(fontSize));
    title->setTextColor(KVArtwork::text());
    title->setTextAlignment(TextAlignment::Center);
    title->setNumberOfLines(1);
    return title;
}
