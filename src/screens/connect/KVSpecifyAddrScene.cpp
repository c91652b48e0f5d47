/*
 * Builds the address screen's view tree in code. It makes a title bar whose left button dismisses
 * the screen, a centred row holding the text field, and a connect button below it. Each view is
 * stored in the screen's weak outlets, and the root is installed as the screen's view.
 */
#include "screens/connect/KVSpecifyAddrScene.h"

#include <algorithm>

#include "platform/ui/Application.h"
#include "screens/KVArtwork.h"
#include "screens/KVTitleBar.h"
#include "screens/connect/KVSpecifyAddrViewController.h"

using namespace platform::ui;

namespace {
constexpr double kBarHeight = 64;
constexpr double kRowHeight = 45;
constexpr double kColumnWidth = 560;
constexpr double kMargin = 16;
}  // namespace

void loadSpecifyAddrScene(KVSpecifyAddrViewController& screen) {
    const Rect bounds = Application::shared().screenBounds();
    const double w = bounds.size.width;
    // Both closures hold the screen weakly, so the view tree does not keep it alive; screen must
    // already be owned by a shared_ptr.
    std::weak_ptr<KVSpecifyAddrViewController> weak =
        std::static_pointer_cast<KVSpecifyAddrViewController>(screen.shared_from_this());
    auto& outlets = screen.outlets();

    auto root = std::make_shared<View>(bounds);
    root->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);

    // Title bar.
    auto titleBar = KVTitleBar::make(w, kBarHeight, [weak] {
        if (auto screen = weak.lock()) screen->dismiss();
    });
    root->addSubview(titleBar.bar);
    outlets.naviBarView = titleBar.bar;
    outlets.titleLabel = titleBar.title;
    outlets.cancelBtn = titleBar.leftButton;

    // The address row and the connect button, in a column in the middle.
    const double column = std::min(kColumnWidth, w - 2 * kMargin);
    const double x = (w - column) / 2;
    const unsigned centred = kFlexibleLeftMargin | kFlexibleRightMargin;

    auto row = std::make_shared<View>(Rect{x, kBarHeight + 48, column, kRowHeight});
    row->setAutoresizingMask(centred);
    root->addSubview(row);
    outlets.addrInputView = row;

    auto field = std::make_shared<TextField>(Rect{kMargin, 4, column - 2 * kMargin, kRowHeight - 8});
    field->setFont(Font::system(18));
    field->setTextColor(KVArtwork::text());
    row->addSubview(field);
    outlets.addrText = field;

    auto link = std::make_shared<Button>(Rect{x, kBarHeight + 48 + kRowHeight + 32, column, 44});
    link->setAutoresizingMask(centred);
    link->titleLabel()->setFont(Font::boldSystem(18));
    KVArtwork::styleTextButton(*link);
    link->addTarget(kControlEventTouchUpInside, [weak](Control&, const TouchEvent*) {
        if (auto screen = weak.lock()) screen->linkButtonPressed();
    });
    root->addSubview(link);
    outlets.linkBtn = link;

    screen.setView(root);
}
