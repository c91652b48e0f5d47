#include <gtest/gtest.h>

#include "ScreensTestSupport.h"
#include "platform/foundation/UserDefaults.h"
#include "screens/KVArtwork.h"
#include "screens/connect/KVLaunchModeCell.h"
#include "screens/connect/KVLaunchModeController.h"
#include "support/PictureChecks.h"
#include "support/RenderPath.h"

using platform::foundation::RunLoop;
using platform::graphics::Color;
using platform::graphics::Point;
using platform::graphics::Rect;

namespace {

// The picker over the app's navigation controller, its panel in the middle of the window.
class LaunchMode : public screentest::ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        defaults.setInteger(KVDefaultLaunchModeKey, 2);
        registerStoryboard();
        board.registerScreen("KVNodeListViewController",
                             [] { return std::make_unique<standin::Screen>("list"); });
        nav = std::dynamic_pointer_cast<KVNavigationController>(board.instantiateInitial());
        ASSERT_TRUE(nav);
        window->setRootViewController(nav);
        window->layoutPass();
    }

    // A picker whose panel shows over the screens; its rows exist, the stored mode is not ticked yet.
    std::shared_ptr<KVLaunchModeController> showPicker() {
        auto picker = KVLaunchModeController::create(nav);
        const auto& panel = picker->view();
        const Rect area = window->bounds();
        panel->setFrame({(area.width() - panel->frame().width()) / 2,
                         (area.height() - panel->frame().height()) / 2, panel->frame().width(),
                         panel->frame().height()});
        window->addSubview(panel);
        window->layoutPass();
        return picker;
    }
    static std::shared_ptr<KVLaunchModeCell> cell(const KVLaunchModeController& picker, long row) {
        return std::dynamic_pointer_cast<KVLaunchModeCell>(picker.tableView()->cellForRow({0, row}));
    }
    static Point rowCenter(const KVLaunchModeController& picker, long row) {
        const auto table = picker.tableView();
        return table->convertRectTo(table->rectForRow({0, row}), nullptr).center();
    }
    // The rows whose check mark shows.
    static std::vector<long> ticked(const KVLaunchModeController& picker) {
        std::vector<long> rows;
        for (long row = 0; row < 3; ++row)
            if (!cell(picker, row)->checkMarkImage()->isHidden()) rows.push_back(row);
        return rows;
    }

    std::shared_ptr<KVNavigationController> nav;
};

}  // namespace

// The three modes in order, each on the row background; the stored mode is ticked once the main queue
// has run, and a stored value that names no mode ticks nothing.
TEST_F(LaunchMode, ListsTheModesAndTicksTheStoredOne) {
    ASSERT_EQ(nav->defaultLaunchMode(), 2);
    struct Case {
        int stored;
        std::vector<long> ticked;
    };
    for (const Case& c : {Case{2, {2}}, Case{0, {0}}, Case{7, {}}, Case{-1, {}}}) {
        SCOPED_TRACE(c.stored);
        nav->setDefaultLaunchMode(c.stored);
        auto picker = showPicker();
        EXPECT_EQ(picker->launchModeArray(), (std::vector<std::string>{localized("kv_floatmenu_mirroring"),
                                                                       localized("kv_floatmenu_touchpad"),
                                                                       localized("kv_floatmenu_ppt")}));
        ASSERT_EQ(picker->tableView()->numberOfRows(0), 3);
        for (long row = 0; row < 3; ++row) {
            EXPECT_EQ(cell(*picker, row)->modeLabel()->text(),
                      picker->launchModeArray()[static_cast<size_t>(row)]);
            EXPECT_TRUE(cell(*picker, row)->backgroundColor().isPattern());
        }
        EXPECT_TRUE(ticked(*picker).empty()) << "ticked in a task of the main queue";
        RunLoop::main().drain();
        EXPECT_EQ(ticked(*picker), c.ticked);
        picker->view()->removeFromSuperview();
    }
}

// A finger on a row lights it up until a tenth of a second after it lifts; the tap ticks that mode,
// tells the navigation controller and is in the settings file before anything else happens.
TEST_F(LaunchMode, ChoosingAModeTicksItAndStoresItAtOnce) {
    auto picker = showPicker();
    RunLoop::main().drain();
    input->down(1, rowCenter(*picker, 0));
    EXPECT_EQ(cell(*picker, 0)->contentView()->backgroundColor(), Color(0, 150 / 255.0, 1.0, 0.8));
    input->up(1, rowCenter(*picker, 0));
    EXPECT_EQ(ticked(*picker), std::vector<long>{0});
    EXPECT_EQ(nav->defaultLaunchMode(), 0);
    EXPECT_EQ(platform::foundation::UserDefaults(defaults.filePath()).integer(KVDefaultLaunchModeKey), 0);
    EXPECT_FALSE(cell(*picker, 0)->contentView()->backgroundColor().isClear());
    input->wait(0.11);
    EXPECT_TRUE(cell(*picker, 0)->contentView()->backgroundColor().isClear());

    // The navigation controller reads it back at its next start.
    auto next = std::make_shared<KVNavigationController>(std::make_shared<standin::Screen>("list"), env);
    next->view();
    EXPECT_EQ(next->defaultLaunchMode(), 0);
}

// Quick hands: a tap before the stored mode was ticked keeps the tapped mode ticked, and a picker let go
// before its task ran leaves nothing behind.
TEST_F(LaunchMode, ATapBeforeTheTickAndAPickerLetGoEarlyAreSafe) {
    auto picker = showPicker();
    input->down(1, rowCenter(*picker, 1));
    input->up(1, rowCenter(*picker, 1));
    ASSERT_EQ(nav->defaultLaunchMode(), 1);
    RunLoop::main().drain();
    EXPECT_EQ(ticked(*picker), std::vector<long>{1});
    EXPECT_EQ(picker->tableView()->indexPathForSelectedRow(), (platform::ui::IndexPath{0, 1}));
    EXPECT_EQ(nav->defaultLaunchMode(), 1);

    auto early = showPicker();
    std::weak_ptr<KVLaunchModeController> gone = early;
    early->view()->removeFromSuperview();
    early.reset();
    EXPECT_TRUE(gone.expired());
    RunLoop::main().drain();
}

// What a person sees on a tablet and a phone: every name whole, the tick in the accent colour on the
// chosen row only, the panel on the screen.
TEST_F(LaunchMode, Renders) {
    struct Case {
        platform::ui::DeviceKind kind;
        platform::graphics::Size screen;
        const char* name;
    };
    const Case cases[] = {{platform::ui::DeviceKind::Tablet, {1024, 768}, "launch-mode"},
                          {platform::ui::DeviceKind::Phone, {568, 320}, "launch-mode-phone"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& app = platform::ui::Application::shared();
        app.setDeviceKind(c.kind);
        app.setScreen(c.screen, 2.0);
        window->setFrame(app.screenBounds());
        window->layoutPass();
        auto picker = showPicker();
        RunLoop::main().drain();
        const auto picture = window->render(2);
        ASSERT_TRUE(picture.writePNG(kvtest::renderPath(c.name)));

        EXPECT_TRUE(kvtest::liesInside(*picker->view(), window->bounds()));
        for (long row = 0; row < 3; ++row) {
            const auto label = cell(*picker, row)->modeLabel();
            EXPECT_TRUE(kvtest::showsWholeText(*label));
            EXPECT_GT(kvtest::coloursIn(picture, kvtest::frameInWindow(*label)), 4u)
                << "row " << row << " shows text";
            const auto mark = cell(*picker, row)->checkMarkImage();
            // Above the tick, inside the disc.
            const Point middle = kvtest::frameInWindow(*mark).center() - Point{0, 5};
            if (row == 2)
                EXPECT_TRUE(kvtest::showsColour(picture, middle, KVArtwork::accent(), 40));
            else
                EXPECT_FALSE(kvtest::showsColour(picture, middle, KVArtwork::accent(), 40));
        }
        picker->view()->removeFromSuperview();
    }
}
