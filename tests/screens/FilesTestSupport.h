#pragma once

#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ScreensTestSupport.h"
#include "StandInScreens.h"
#include "platform/graphics/ImageContext.h"
#include "platform/ui/Application.h"
#include "platform/ui/TouchInjector.h"
#include "platform/ui/UIClock.h"
#include "platform/ui/Window.h"
#include "screens/KVMainStoryboard.h"
#include "screens/files/KVAssetsGroupViewController.h"
#include "screens/files/KVDetailAssetsViewController.h"
#include "screens/files/KVUploadViewController.h"
#include "screens/navigation/KVNavigationController.h"
#include "support/FakeDisplay.h"
#include "support/FakeDisplayTransfer.h"
#include "support/StreamGenerator.h"
#include "support/TempHome.h"
#include "transfer/TransferTestSupport.h"

// The upload screens on a key window of 1024 × 768 points (manual UI clock), over the app's transfer
// engine and photo library on loopback with a fake display that takes the uploads: the real storyboard
// on a board of the test's own, with the launcher as the screen below the photo groups.
namespace filestest {

using namespace std::chrono_literals;
using platform::graphics::Point;
using platform::ui::kTransitionDuration;

// A photo of `width` × `height` with a sky of the hue, a hill and a sun, as JPEG.
inline std::vector<uint8_t> pictureJPEG(double hue, int width = 640, int height = 480) {
    platform::graphics::ImageContext context({static_cast<double>(width), static_cast<double>(height)}, 1.0, true);
    cairo_t* cr = context.cairo();
    const double r = 0.5 + 0.4 * std::cos(hue), g = 0.5 + 0.4 * std::cos(hue - 2.1), b = 0.5 + 0.4 * std::cos(hue + 2.1);
    cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, height);
    cairo_pattern_add_color_stop_rgb(sky, 0, r, g, b);
    cairo_pattern_add_color_stop_rgb(sky, 1, r * 0.4, g * 0.4, b * 0.4);
    cairo_set_source(cr, sky);
    cairo_paint(cr);
    cairo_pattern_destroy(sky);
    cairo_set_source_rgb(cr, 1.0, 0.85, 0.35);
    cairo_arc(cr, width * 0.7, height * 0.3, height * 0.12, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.15, 0.35 + 0.2 * std::sin(hue), 0.2);
    cairo_move_to(cr, 0, height);
    cairo_curve_to(cr, width * 0.3, height * 0.45, width * 0.6, height * 0.9, width, height * 0.6);
    cairo_line_to(cr, width, height);
    cairo_close_path(cr);
    cairo_fill(cr);
    return context.image().encodeJPEG(0.85);
}

// A short H.264 clip (the library takes it for a video by its name).
inline std::vector<uint8_t> videoClip() {
    kvtest::StreamGenerator::Options options;
    options.frames = 3;
    auto clip = kvtest::StreamGenerator(options).generate();
    return clip ? clip->bytes : std::vector<uint8_t>(4096, 7);
}

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ui::UIClock::useManualClock();
        platform::ui::Application::shared().resetForTesting();
        platform::ui::Application::shared().setScreen({1024, 768}, 1.0);
        ASSERT_TRUE(display.start());
        window = std::make_shared<platform::ui::Window>();
        window->makeKeyAndVisible();
        input = std::make_unique<platform::ui::TouchInjector>(window);
        startApp();
    }

    void TearDown() override {
        // A notice fading out holds itself until its fade ends: every fade, also one that a late answer
        // starts, ends before the test does.
        platform::foundation::RunLoop::main().drain();
        advance(2);
        // The screens hold the engine and the library, which go with the app.
        if (window) window->setRootViewController(nullptr);
        nav.reset();
        input.reset();
        window.reset();
        platform::foundation::RunLoop::main().drain();
        stopApp();
        display.stop();
        platform::foundation::RunLoop::main().drain();
        advance(2);
    }

    // The app's engine, library and store over the home folder, connected to the display, and the
    // screens' storyboard over them, with the navigation controller on the window.
    void startApp() {
        app = std::make_unique<transfertest::TransferApp>(display, home.path(), transfertest::testConfig());
        transfer = std::make_unique<kvtest::FakeDisplayTransfer>(display, app->endpoint());
        app->connect();
        env = {};
        env.nodeManager = app->nodeManager;
        env.reachability = &reachability;
        env.analytics = &analytics;
        env.bundle = &platform::foundation::Bundle::main();
        env.center = &app->center;
        env.defaults = &defaults;
        env.transferManager = app->engine;
        env.fileInfoStore = app->fileInfoStore;
        env.storyboard = &board;
        board.clear();
        registerMainStoryboard(env, board);
        standin::registerStandIn<standin::Launcher>(board, "KVMainLauncherViewController", "KVMainLauncherViewController");
        nav = std::make_shared<KVNavigationController>(board.instantiate("KVMainLauncherViewController"), env);
        if (window) window->setRootViewController(nav);
    }

    void stopApp() {
        if (!app) return;
        // The storyboard's factories and the environment hold the engine and the library.
        board.clear();
        env = {};
        transfer->releaseUploads();
        app.reset();
        transfer.reset();
    }

    // The app again over the same home (its engine reloads the stored list when the display connects).
    void restartApp() {
        if (window) window->setRootViewController(nullptr);
        nav.reset();
        platform::foundation::RunLoop::main().drain();
        stopApp();
        startApp();
    }

    std::filesystem::path pictures() const { return home.path() / "Pictures"; }
    void addFile(const std::string& name, const std::vector<uint8_t>& bytes) { transfertest::writeBytes(pictures() / name, bytes); }

    bool waitFor(const std::function<bool()>& predicate, platform::foundation::Seconds timeout = transfertest::kWait) {
        return platform::foundation::RunLoop::main().runUntil(predicate, timeout);
    }
    void advance(double seconds) { platform::ui::UIClock::advance(seconds); }
    std::string localized(const std::string& key) const { return env.localized(key); }
    // The text of the topmost notice on a view: its main line, else its detail line; empty when none.
    static std::string noticeText(const platform::ui::ViewPtr& view) {
        auto notice = view ? platform::ui::Notice::noticeOn(*view) : nullptr;
        if (!notice) return {};
        return notice->text().empty() ? notice->detailText() : notice->text();
    }
    static Point centerOf(const platform::ui::View& view) { return view.convertPointTo(view.bounds().center(), nullptr); }

    template <class T>
    std::shared_ptr<T> top() const {
        return std::dynamic_pointer_cast<T>(nav->topViewController());
    }

    // The photo groups, opened from the launcher as the app does, with the library's answer shown.
    std::shared_ptr<KVAssetsGroupViewController> openGroups(size_t groups,
                                                            platform::foundation::Seconds timeout = transfertest::kWait) {
        nav->naviToUploadingView();
        advance(kTransitionDuration);
        auto list = top<KVAssetsGroupViewController>();
        EXPECT_TRUE(list);
        if (!list) return nullptr;
        EXPECT_TRUE(waitFor([&] { return list->localGroupInfos() && list->localGroupInfos()->size() == groups; },
                            timeout))
            << (list->localGroupInfos() ? list->localGroupInfos()->size() : 99);
        if (!list->localGroupInfos() || list->localGroupInfos()->size() != groups) return nullptr;
        advance(1);  // the spinner's fade
        window->layoutPass();
        return list;
    }
    // Opens the group of that row by a tap; the grid as it shows.
    std::shared_ptr<KVDetailAssetsViewController> openGroup(const std::shared_ptr<KVAssetsGroupViewController>& list,
                                                            long row) {
        const auto& table = list->outlets().tableView;
        const auto rect = table->convertRectTo(table->rectForRow({0, row}), nullptr);
        input->tap({rect.midX(), rect.midY()});
        advance(kTransitionDuration);
        auto grid = top<KVDetailAssetsViewController>();
        EXPECT_TRUE(grid);
        if (!grid) return nullptr;
        // A library that changed is read again under a spinner first.
        EXPECT_TRUE(waitFor([&] { return noticeText(grid->view()).empty(); }));
        platform::foundation::RunLoop::main().drain();
        advance(1);
        window->layoutPass();
        return grid;
    }
    void tapItem(const std::shared_ptr<KVDetailAssetsViewController>& grid, long item) {
        const auto& view = grid->outlets().detailAssetsCollectionView;
        const auto rect = view->convertRectTo(view->rectForItem({0, item}), nullptr);
        input->tap({rect.midX(), rect.midY()});
    }
    void tapButton(const std::weak_ptr<platform::ui::Button>& button) {
        auto b = button.lock();
        ASSERT_TRUE(b);
        input->tap(centerOf(*b));
    }

    kvtest::TempHome home;
    kvtest::FakeDisplay display;
    std::unique_ptr<transfertest::TransferApp> app;
    std::unique_ptr<kvtest::FakeDisplayTransfer> transfer;
    screentest::FakeReachability reachability;
    platform::analytics::UsageAnalytics analytics{home.path() / "analytics.jsonl"};
    platform::foundation::UserDefaults defaults{home.path() / "defaults.plist"};
    platform::ui::Storyboard board{"Main"};
    KVScreenEnvironment env;
    std::shared_ptr<platform::ui::Window> window;
    std::unique_ptr<platform::ui::TouchInjector> input;
    std::shared_ptr<KVNavigationController> nav;
};

}  // namespace filestest
