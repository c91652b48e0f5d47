/*
 * Builds the login screen's view tree in code from the screen bounds: a title bar with cancel and
 * title, a centred column with the password row and the save-password row, and the connect button
 * under them. Each view is stored in the screen's outlets, which hold it weakly, so the views stay
 * alive through the root that setView receives. Buttons reach the screen through a weak pointer
 * and never keep it alive. Texts and backgrounds are set later, in viewDidLoad.
 */
#include "screens/connect/KVLoginScene.h"

#include "platform/ui/Application.h"
#include "screens/KVArtwork.h"
#include "screens/connect/KVLoginViewController.h"

using namespace platform::ui;

namespace {
constexpr double kBarHeight = 64;
constexpr double kRowHeight = 45;
constexpr double kColumnWidth = 560;
}  // namespace

void loadLoginScene(KVLoginViewController& screen) {
    const Rect bounds = Application::shared().screenBounds();
    const double w = bounds.size.width;
    // shared_from_this requires that a shared_ptr already owns the screen when loadView runs.
    std::weak_ptr<KVLoginViewController> weak =
        std::static_pointer_cast<KVLoginViewController>(screen.shared_from_this());
    auto& outlets = screen.outlets();

    auto root = std::make_shared<View>(bounds);
    root->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);

    // Title bar.
    auto bar = std::make_shared<View>(Rect{0, 0, w, kBarHeight});
    bar->setAutoresizingMask(kFlexibleWidth);
    root->addSubview(bar);
    outlets.naviBarView = bar;

    // The title spans the bar less 160 on each side, which leaves room for the cancel button from
    // x 12 to 132.
    auto title = std::make_shared<Label>(Rect{160, 20, w - 320, 44});
    title->setFont(Font::boldSystem(20));
    title->setTextColor(KVArtwork::text());
    title->setTextAlignment(TextAlignment::Center);
    title->setAutoresizingMask(kFlexibleWidth);
    bar->addSubview(title);
    outlets.titleLabel = title;

    auto cancel = std::make_shared<Button>(Rect{12, 24, 120, 36});
    cancel->titleLabel()->setFont(Font::system(17));
    cancel->titleLabel()->setAdjustsFontSizeToFitWidth(true);
    cancel->titleLabel()->setMinimumScaleFactor(0.6);
    KVArtwork::styleTextButton(*cancel);
    cancel->addTarget(kControlEventTouchUpInside, [weak](Control&, const TouchEvent*) {
        if (auto login = weak.lock()) login->dismiss();
    });
    bar->addSubview(cancel);
    outlets.cancelBtn = cancel;

    // The rows, in a column in the middle.
    const double x = (w - kColumnWidth) / 2;
    const unsigned column = kFlexibleLeftMargin | kFlexibleRightMargin;

    auto passRow = std::make_shared<View>(Rect{x, kBarHeight + 48, kColumnWidth, kRowHeight});
    passRow->setAutoresizingMask(column);
    root->addSubview(passRow);
    outlets.passInputView = passRow;

    auto passLabel = std::make_shared<Label>(Rect{16, 0, 150, kRowHeight});
    passLabel->setFont(Font::system(17));
    passLabel->setTextColor(KVArtwork::text());
    passRow->addSubview(passLabel);
    outlets.passwordLabel = passLabel;

    auto field = std::make_shared<TextField>(Rect{170, 4, kColumnWidth - 186, kRowHeight - 8});
    field->setFont(Font::system(17));
    field->setTextColor(KVArtwork::text());
    field->setSecureTextEntry(true);
    passRow->addSubview(field);
    outlets.passwordText = field;

    // The rows stack directly: the password row at y 112 and the save row at 157, both 45 tall.
    // The button comes 32 below them, at y 234.
    auto saveRow = std::make_shared<View>(Rect{x, kBarHeight + 48 + kRowHeight, kColumnWidth, kRowHeight});
    saveRow->setAutoresizingMask(column);
    root->addSubview(saveRow);
    outlets.savePassOptionView = saveRow;

    auto saveLabel = std::make_shared<Label>(Rect{16, 0, kColumnWidth - 100, kRowHeight});
    saveLabel->setFont(Font::system(17));
    saveLabel->setTextColor(KVArtwork::text());
    saveRow->addSubview(saveLabel);
    outlets.savePasswordLabel = saveLabel;

    auto save = std::make_shared<Switch>();
    // A 51 by 31 switch, 16 from the row's right edge and vertically centred: y = (45 − 31) / 2 =
    // 7.
    save->setFrame({kColumnWidth - 16 - 51, (kRowHeight - 31) / 2, 51, 31});
    save->setOnTintColor(KVArtwork::accent());
    saveRow->addSubview(save);
    outlets.savePassSwitch = save;

    auto link = std::make_shared<Button>(Rect{x, kBarHeight + 48 + 2 * kRowHeight + 32, kColumnWidth, 44});
    link->setAutoresizingMask(column);
    link->titleLabel()->setFont(Font::boldSystem(18));
    KVArtwork::styleTextButton(*link);
    link->addTarget(kControlEventTouchUpInside, [weak](Control&, const TouchEvent*) {
        if (auto login = weak.lock()) login->linkButtonPressed();
    });
    root->addSubview(link);
    outlets.linkBtn = link;

    screen.setView(root);
}
