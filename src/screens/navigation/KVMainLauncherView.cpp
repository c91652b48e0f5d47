/*
 * Builds the launcher's view tree in code and hands its pieces to the owning screen as outlets.
 * The tree has a top bar with the settings button, a content view with five tiles, and a bottom
 * bar with the signal picture, its label and the disconnect button. Sizes come from one of two
 * metric sets, chosen by whether the device is a tablet. Each button's tap runs a member function
 * of the screen through a weak reference. layoutSubviews later resizes the bars and spreads the
 * tiles in one centred row for whatever bounds the view has.
 */
#include "screens/navigation/KVMainLauncherView.h"

#include <algorithm>

#include "platform/ui/Application.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "screens/KVArtwork.h"
#include "screens/navigation/KVLauncherTileButton.h"
#include "screens/navigation/KVMainLauncherViewController.h"

using namespace platform::ui;
using platform::graphics::Rect;

namespace {

struct Metrics {
    double barHeight;
    double tileWidth;
    double tileHeight;
    double tileGap;
    double captionFontSize;
    double buttonFontSize;
};

// Values follow the order of Metrics' fields. make and layoutSubviews both call this, so the bars
// they place agree.
Metrics metrics() {
    if (Application::shared().isTablet()) return {64, 168, 184, 20, 17, 17};
    return {48, 112, 124, 10, 14, 15};
}

using Action = void (KVMainLauncherViewController::*)();

// Runs the screen's action on a tap; the screen owns the view, so it is held weakly.
void connect(Control& control, KVMainLauncherViewController& owner, Action action) {
    // shared_from_this requires the owner to be held by a shared_ptr already when make runs.
    std::weak_ptr<ViewController> weak = owner.shared_from_this();
    control.addTarget(kControlEventTouchUpInside, [weak, action](Control&, const TouchEvent*) {
        // A tap that arrives after the screen is gone does nothing.
        if (auto screen = std::static_pointer_cast<KVMainLauncherViewController>(weak.lock())) ((*screen).*action)();
    });
}

std::shared_ptr<Label> makeLabel(double fontSize, bool bold) {
    auto label = std::make_shared<Label>();
    label->setFont(bold ? Font::boldSystem(fontSize) : Font::system(fontSize));
    label->setTextColor(KVArtwork::text());
    return label;
}

}  // namespace

std::shared_ptr<KVMainLauncherView> KVMainLauncherView::make(KVMainLauncherViewController& owner) {
    const Metrics m = metrics();
    const Rect screen = Application::shared().screenBounds();
    auto root = std::make_shared<KVMainLauncherView>(screen);
    root->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);

    // Top bar: settings on the right.
    root->navibar_ = std::make_shared<View>(Rect{0, 0, screen.width(), m.barHeight});
    // A 44-point square 16 points from the right edge, centred in the bar. The flexible left
    // margin keeps it on the right when the width changes.
    auto setting = std::make_shared<Button>(Rect{screen.width() - 60, (m.barHeight - 44) / 2, 44, 44});
    setting->setImage(Image::named("button_settings.png"));
    setting->setAutoresizingMask(kFlexibleLeftMargin);
    connect(*setting, owner, &KVMainLauncherViewController::settingButtonDidClicked);
    root->navibar_->addSubview(setting);
    root->setting_ = setting;

    // The tiles.
    root->content_ = std::make_shared<View>();
    struct TileSpec {
        const char* image;
        Action action;
        bool captionIsTitle;  // the upload tile's caption is its own title
    };
    // The order here fixes the order of tiles_ and the caption indices used below. captions holds
    // only the four tiles without a title caption, so captions[0..3] are remote desktop, touch
    // pad, slide show and camera. Inserting or removing a captioned tile shifts those outlets.
    const TileSpec specs[] = {
        {"launcher_remote_desktop.png", &KVMainLauncherViewController::remoteDesktopDidClicked, false},
        {"launcher_touchpad.png", &KVMainLauncherViewController::touchpadDidClicked, false},
        {"launcher_slide_show.png", &KVMainLauncherViewController::coursewareButtonDidClicked, false},
        {"launcher_camera.png", &KVMainLauncherViewController::cameraButtonDidClicked, false},
        {"launcher_upload.png", &KVMainLauncherViewController::uploadButtonDidClicked, true},
    };
    std::vector<std::shared_ptr<Label>> captions;
    std::shared_ptr<KVLauncherTileButton> upload;
    for (const TileSpec& spec : specs) {
        auto tile = std::make_shared<KVLauncherTileButton>(spec.image);
        // Set on every tile, although only the upload tile is given a title in this code.
        tile->titleLabel()->setFont(Font::boldSystem(m.captionFontSize));
        connect(*tile, owner, spec.action);
        if (spec.captionIsTitle) {
            upload = tile;
        } else {
            auto caption = makeLabel(m.captionFontSize, true);
            // Long localised captions shrink to as little as 60% of the font size to fit the
            // tile's width.
            caption->setAdjustsFontSizeToFitWidth(true);
            caption->setMinimumScaleFactor(0.6);
            tile->setCaptionLabel(caption);
            captions.push_back(caption);
        }
        // Tiles get no frame here; layoutSubviews places them inside content_.
        root->content_->addSubview(tile);
        root->tiles_.push_back(tile);
    }

    // Bottom bar: the signal on the left, disconnect on the right.
    root->toolbar_ = std::make_shared<View>(Rect{0, screen.height() - m.barHeight, screen.width(), m.barHeight});
    // A 28×20 picture 16 points from the left, centred vertically. Its label starts 10 points to
    // its right, at x 54.
    auto signal = std::make_shared<ImageView>(Rect{16, (m.barHeight - 20) / 2, 28, 20});
    signal->setContentMode(ContentMode::AspectFit);
    // Shown right after a connect, when the display has just answered; the heartbeat takes over.
    signal->setImage(Image::named("toolbar_signal_4.png"));
    auto signalLabel = makeLabel(16, false);
    signalLabel->setFrame({54, 0, 140, m.barHeight});
    const double disconnectWidth = 170;
    // 170 points wide, ending 16 points from the right edge, and kept on the right by the flexible
    // left margin.
    auto disconnect = std::make_shared<Button>(
        Rect{screen.width() - 16 - disconnectWidth, (m.barHeight - 44) / 2, disconnectWidth, 44});
    disconnect->setImage(Image::named("button_disconnect.png"));
    disconnect->titleLabel()->setFont(Font::boldSystem(m.buttonFontSize));
    disconnect->titleLabel()->setTextAlignment(TextAlignment::Center);
    KVArtwork::styleTextButton(*disconnect);
    disconnect->setAutoresizingMask(kFlexibleLeftMargin);
    connect(*disconnect, owner, &KVMainLauncherViewController::disConnectButtonDidClicked);
    root->toolbar_->addSubview(signal);
    root->toolbar_->addSubview(signalLabel);
    root->toolbar_->addSubview(disconnect);

    root->addSubview(root->navibar_);
    root->addSubview(root->content_);
    root->addSubview(root->toolbar_);

    // The outlets are handed over only after the whole tree exists. The four caption indices
    // assume exactly four captioned tiles in specs.
    KVMainLauncherViewController::Outlets outlets;
    outlets.navibarView = root->navibar_;
    outlets.toolbarView = root->toolbar_;
    outlets.mainContentView = root->content_;
    outlets.remoteDesktopLabel = captions[0];
    outlets.touchpadLabel = captions[1];
    outlets.coursewareLabel = captions[2];
    outlets.cameraLabel = captions[3];
    outlets.uploadButton = upload;
    outlets.disconnectButton = disconnect;
    outlets.signalImageView = signal;
    outlets.signalLabel = signalLabel;
    owner.setOutlets(std::move(outlets));
    return root;
}

void KVMainLauncherView::layoutSubviews() {
    const Metrics m = metrics();
    const Rect b = bounds();
    navibar_->setFrame({0, 0, b.width(), m.barHeight});
    toolbar_->setFrame({0, b.height() - m.barHeight, b.width(), m.barHeight});
    // Fills the space between the bars, clamped at 0 when the view is shorter than both bars
    // together.
    const Rect content{0, m.barHeight, b.width(), std::max(0.0, b.height() - 2 * m.barHeight)};
    content_->setFrame(content);

    // One row of tiles in the middle, narrower when the screen is.
    const double count = static_cast<double>(tiles_.size());
    const double margin = 24;
    // Example for a phone 375 points wide with five tiles: (375 − 48 − 40) / 5 = 57.4, under the
    // 112 maximum. The height is then 57.4 × 124 / 112 ≈ 63.55, unless the content is shorter than
    // that plus 16.
    const double width =
        std::max(0.0, std::min(m.tileWidth, (b.width() - 2 * margin - (count - 1) * m.tileGap) / count));
    const double height = std::max(0.0, std::min(width * m.tileHeight / m.tileWidth, content.height() - 16));
    // Centres the row. With the numbers above, x starts at (375 − 287 − 40) / 2 = 24, which equals
    // the margin.
    double x = (b.width() - count * width - (count - 1) * m.tileGap) / 2;
    // Relative to content_, which is the tiles' superview, so this centres them between the bars.
    const double y = (content.height() - height) / 2;
    for (const auto& tile : tiles_) {
        tile->setFrame({x, y, width, height});
        x += width + m.tileGap;
    }
}
