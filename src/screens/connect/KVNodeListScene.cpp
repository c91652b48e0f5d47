/*
 * Builds the display list's view tree in code. Frames are fixed, computed from the screen bounds,
 * and autoresizing masks let the views follow later size changes. Each button action holds the
 * screen controller only weakly, so the views never keep it alive, and an action does nothing once
 * the controller is gone. Views the controller needs later are stored in its outlets. The table
 * gets the controller as both data source and delegate. The root view is handed over last, after
 * every subview is in place.
 */
#include "screens/connect/KVNodeListScene.h"

#include "platform/foundation/Bundle.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "screens/KVArtwork.h"
#include "screens/connect/KVNodeListCell.h"
#include "screens/connect/KVNodeListViewController.h"

using namespace platform::ui;

namespace {

constexpr double kBarHeight = 64;      // the status bar's 20 points and a bar of 44
constexpr double kBarButtonSize = 44;

// The QR-code area: its picture and caption in the middle, whatever its size.
class QRCodeArea : public View {
public:
    using View::View;
    // Picture and caption are created with the area, so the builder can style them before adding
    // them as subviews.
    std::shared_ptr<ImageView> picture = std::make_shared<ImageView>();
    std::shared_ptr<Label> caption = std::make_shared<Label>();

    void layoutSubviews() override {
        const Rect b = bounds();
        // The picture is at most 96 points square and stays 32 points narrower than the area. A
        // 176-wide area gives 96; a 100-wide area gives 68.
        const double side = std::min(96.0, b.size.width - 32);
        const double captionHeight = 52;
        // The picture, a 12-point gap and the caption are centred as one block. On a 400-tall
        // area, top = (400 − 96 − 12 − 52) / 2 = 120.
        const double top = (b.size.height - side - 12 - captionHeight) / 2;
        picture->setFrame({(b.size.width - side) / 2, top, side, side});
        caption->setFrame({16, top + side + 12, b.size.width - 32, captionHeight});
    }
};

std::shared_ptr<Button> barButton(const char* imageName, double x, const std::function<void()>& action) {
    // y = 20 puts the button below the status bar, inside the 44-point bar.
    auto button = std::make_shared<Button>(Rect{x, 20, kBarButtonSize, kBarButtonSize});
    button->setImage(Image::named(imageName));
    // A flexible left margin keeps the button at its distance from the right edge when the width
    // changes.
    button->setAutoresizingMask(kFlexibleLeftMargin | kFlexibleBottomMargin);
    // The handler ignores the control and the touch and just runs the copied action.
    button->addTarget(kControlEventTouchUpInside, [action](Control&, const TouchEvent*) { action(); });
    return button;
}

}  // namespace

void loadNodeListScene(KVNodeListViewController& screen) {
    const Rect bounds = Application::shared().screenBounds();
    const double w = bounds.size.width, h = bounds.size.height;
    std::weak_ptr<KVNodeListViewController> weak =
        std::static_pointer_cast<KVNodeListViewController>(screen.shared_from_this());
    // act turns a member function into a no-argument callable that holds only the weak pointer.
    auto act = [weak](void (KVNodeListViewController::*action)()) {
        return [weak, action] {
            if (auto list = weak.lock()) (list.get()->*action)();
        };
    };

    auto root = std::make_shared<View>(bounds);
    root->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    auto& outlets = screen.outlets();

    // Title bar.
    auto bar = std::make_shared<View>(Rect{0, 0, w, kBarHeight});
    bar->setAutoresizingMask(kFlexibleWidth);
    root->addSubview(bar);
    outlets.naviBarView = bar;

    auto logo = std::make_shared<ImageView>(Rect{16, 24, 36, 36});
    logo->setImage(Image::named("logo.png"));
    logo->setContentMode(ContentMode::AspectFit);
    bar->addSubview(logo);
    outlets.mainLogoImg = logo;

    auto name = std::make_shared<Label>(Rect{62, 20, 300, kBarButtonSize});
    name->setText(screen.environment().bundle->infoString("CFBundleDisplayName").value_or("Kavelin"));
    name->setFont(Font::boldSystem(22));
    name->setTextColor(KVArtwork::text());
    bar->addSubview(name);

    // The three buttons sit right to left, each 44 wide with 8-point gaps. On a 320-wide screen
    // their x values are 156, 208 and 260, so the last one ends 16 points from the edge.
    bar->addSubview(barButton("button_address.png", w - 3 * (kBarButtonSize + 8) - 8,
                              act(&KVNodeListViewController::naviToSpecifyAddrViewController)));
    bar->addSubview(barButton("button_refresh.png", w - 2 * (kBarButtonSize + 8) - 8,
                              act(&KVNodeListViewController::refreshNodeList)));
    bar->addSubview(barButton("button_settings.png", w - (kBarButtonSize + 8) - 8,
                              act(&KVNodeListViewController::naviToSettingView)));

    // The displays, and beside them the QR-code area (narrower on a phone).
    const double qrAreaWidth = Application::shared().isTablet() ? 280 : 176;
    // The table takes the width left over by the QR area. On a 320-wide phone that is 320 − 176 =
    // 144.
    auto table = std::make_shared<TableView>(Rect{0, kBarHeight, w - qrAreaWidth, h - kBarHeight});
    table->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    table->setBackgroundColor(Color::clear());
    table->setRowHeight(KVNodeListCell::kRowHeight);
    // Dequeuing KVNodeListCell::kReuseIdentifier creates cells through this factory when none can
    // be reused.
    table->registerCell(KVNodeListCell::kReuseIdentifier, [] { return std::make_shared<KVNodeListCell>(); });
    table->setDataSource(std::static_pointer_cast<KVNodeListViewController>(screen.shared_from_this()));
    table->setDelegate(std::static_pointer_cast<KVNodeListViewController>(screen.shared_from_this()));
    root->addSubview(table);
    outlets.tableView = table;

    // The QR-code area: the whole of it is the scan button.
    auto area = std::make_shared<QRCodeArea>(Rect{w - qrAreaWidth, kBarHeight, qrAreaWidth, h - kBarHeight});
    // The area stays pinned to the right edge at a fixed width, while its height follows the
    // screen.
    area->setAutoresizingMask(kFlexibleLeftMargin | kFlexibleHeight);
    root->addSubview(area);
    outlets.qrCodeView = area;

    area->picture->setImage(KVArtwork::enlarged("button_qrcode.png", 3));
    area->picture->setContentMode(ContentMode::AspectFit);
    area->addSubview(area->picture);

    area->caption->setFont(Font::system(18));
    area->caption->setTextColor(KVArtwork::text());
    area->caption->setTextAlignment(TextAlignment::Center);
    area->caption->setNumberOfLines(2);
    area->addSubview(area->caption);
    outlets.qrCodeLabel = area->caption;

    // The transparent button covers the whole area and stretches with it. It is added last, above
    // the picture and caption, so touches anywhere in the area start the scan.
    auto scan = std::make_shared<Button>(area->bounds());
    scan->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    scan->addTarget(kControlEventTouchUpInside,
                    [f = act(&KVNodeListViewController::qrCodeScan)](Control&, const TouchEvent*) { f(); });
    area->addSubview(scan);

    // The view is set only after the outlets are bound, so the controller's viewDidLoad finds them
    // filled.
    screen.setView(root);
}
