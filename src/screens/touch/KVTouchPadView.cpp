#include "screens/touch/KVTouchPadView.h"

#include <algorithm>

#include "platform/ui/Application.h"
#include "screens/KVArtwork.h"
#include "screens/KVTitleBar.h"
#include "screens/touch/KVTouchPadViewController.h"

using namespace platform::ui;
using platform::graphics::EdgeInsets;
using platform::graphics::Rect;

namespace {

struct Metrics {
    double barHeight;
    double margin;       // left, under the bar, at the bottom
    double rightMargin;  // room for the control menu's dot at the right edge
    double stripWidth;
    double gap;  // between the pad and the strip, and above the buttons
    double buttonHeight;
    double buttonFontSize;
};

Metrics metrics() {
    if (Application::shared().isTablet()) return {64, 24, 80, 72, 16, 72, 20};
    return {64, 12, 60, 52, 10, 52, 17};
}

constexpr double kPadCorner = 12;  // cap insets of the pad's frame picture

using Action = void (KVTouchPadViewController::*)(KVTouchPad*);

// Runs the screen's handler on the button's events; the screen owns the view, so it is held weakly.
void connect(Control& control, unsigned events, KVTouchPadViewController& owner, Action action) {
    std::weak_ptr<ViewController> weak = owner.shared_from_this();
    control.addTarget(events, [weak, action](Control&, const TouchEvent*) {
        if (auto screen = std::static_pointer_cast<KVTouchPadViewController>(weak.lock()))
            ((*screen).*action)(nullptr);
    });
}

std::shared_ptr<Button> makePadButton(double fontSize) {
    auto button = std::make_shared<Button>();
    button->titleLabel()->setFont(Font::boldSystem(fontSize));
    button->setTitleColor(KVArtwork::text());
    button->setTitleColor(KVArtwork::text(), kControlStateHighlighted);
    return button;
}

}  // namespace

std::shared_ptr<KVTouchPadView> KVTouchPadView::make(KVTouchPadViewController& owner) {
    const Metrics m = metrics();
    const Rect screen = Application::shared().screenBounds();
    auto root = std::make_shared<KVTouchPadView>(screen);
    root->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    auto self = std::static_pointer_cast<KVTouchPadViewController>(owner.shared_from_this());

    // Top bar: back on the left, the title in the middle.
    root->bar_ = std::make_shared<View>();
    root->back_ = KVTitleBar::makeTextButton();
    {
        std::weak_ptr<KVTouchPadViewController> weak = self;
        root->back_->addTarget(kControlEventTouchUpInside, [weak](Control&, const TouchEvent*) {
            if (auto screen = weak.lock()) screen->backButtonPressed();
        });
    }
    root->title_ = std::make_shared<Label>();
    root->title_->setFont(Font::boldSystem(20));
    root->title_->setTextColor(KVArtwork::text());
    root->title_->setTextAlignment(TextAlignment::Center);
    root->bar_->addSubview(root->title_);
    root->bar_->addSubview(root->back_);

    // The pad on its frame, and the strip on its background.
    root->padFrame_ = std::make_shared<ImageView>();
    if (auto picture = Image::named("touchPadBg.png"))
        root->padFrame_->setImage(platform::graphics::makeImage(
            picture->withCapInsets(EdgeInsets{kPadCorner, kPadCorner, kPadCorner, kPadCorner})));
    root->pad_ = std::make_shared<KVTouchPad>();
    root->pad_->setDelegate(self);
    root->stripBg_ = std::make_shared<View>();
    root->strip_ = std::make_shared<KVScrollerView>();
    root->strip_->setDelegate(self);

    // The buttons: pressed and released like a laptop's, so that one can hold the button and drag on
    // the pad; a release outside or a cancel lets go too.
    root->left_ = makePadButton(m.buttonFontSize);
    connect(*root->left_, kControlEventTouchDown, owner, &KVTouchPadViewController::touchPadLeftButtonDown);
    connect(*root->left_, kControlEventTouchUpInside | kControlEventTouchUpOutside | kControlEventTouchCancel,
            owner, &KVTouchPadViewController::touchPadLeftButtonUp);
    root->right_ = makePadButton(m.buttonFontSize);
    connect(*root->right_, kControlEventTouchDown, owner, &KVTouchPadViewController::touchPadRightButtonDown);
    connect(*root->right_,
            kControlEventTouchUpInside | kControlEventTouchUpOutside | kControlEventTouchCancel, owner,
            &KVTouchPadViewController::touchPadRightButtonUp);

    root->keyboard_ = std::make_shared<KVKeyboard>(Rect{0, 0, 0, 0});
    root->keyboard_->setDelegate(self);

    for (const auto& view :
         std::initializer_list<ViewPtr>{root->bar_, root->padFrame_, root->pad_, root->stripBg_, root->strip_,
                                        root->left_, root->right_, root->keyboard_})
        root->addSubview(view);

    KVTouchPadViewController::Outlets outlets;
    outlets.naviBarView = root->bar_;
    outlets.touchPadView = root->pad_;
    outlets.keyboard = root->keyboard_;
    outlets.leftButton = root->left_;
    outlets.rightButton = root->right_;
    outlets.titleLabel = root->title_;
    outlets.backButton = root->back_;
    outlets.scrollerView = root->strip_;
    outlets.scrollerViewBg = root->stripBg_;
    owner.setOutlets(std::move(outlets));
    return root;
}

void KVTouchPadView::layoutSubviews() {
    const Metrics m = metrics();
    const Rect b = bounds();
    bar_->setFrame({0, 0, b.width(), m.barHeight});
    // The bar's lower 44 points hold its content; the status bar may lie over the rest.
    back_->setFrame({12, m.barHeight - 40, 120, 36});
    title_->setFrame({144, m.barHeight - 44, std::max(0.0, b.width() - 288), 44});

    const double top = m.barHeight + m.margin;
    const double buttonsTop = std::max(top, b.height() - m.margin - m.buttonHeight);
    const double padWidth = std::max(0.0, b.width() - m.margin - m.rightMargin - m.gap - m.stripWidth);
    const double padHeight = std::max(0.0, buttonsTop - m.gap - top);
    const Rect pad{m.margin, top, padWidth, padHeight};
    padFrame_->setFrame(pad);
    pad_->setFrame(pad);
    const Rect strip{pad.maxX() + m.gap, top, m.stripWidth, padHeight};
    stripBg_->setFrame(strip);
    strip_->setFrame(strip);

    const double buttonWidth = std::max(0.0, (padWidth - m.gap) / 2);
    left_->setFrame({m.margin, buttonsTop, buttonWidth, m.buttonHeight});
    right_->setFrame({m.margin + buttonWidth + m.gap, buttonsTop, buttonWidth, m.buttonHeight});
}
