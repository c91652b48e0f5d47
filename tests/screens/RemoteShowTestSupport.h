#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ScreensTestSupport.h"
#include "StandInScreens.h"
#include "link/KVProtocolHandler.h"
#include "menu/KVControlMenu.h"
#include "platform/ui/AlertView.h"
#include "screens/present/KVPPTModeViewController.h"
#include "screens/present/KVQuilletViewController.h"
#include "screens/present/KVWPSViewController.h"
#include "support/FakeDisplayEngines.h"
#include "support/FakeDisplayRemoteShows.h"

namespace screentest {

// The navigation stack of the app with the real mode chooser, WPS and whiteboard screens (on a control
// menu of the test's own) and stand-ins for the display list and the launcher; the display connected,
// with its presentation remotes answering as the test scripts them.
class RemoteShowScreensTest : public ScreensTest {
protected:
    using Remote = kvtest::FakeDisplayRemoteShows::Remote;

    void SetUp() override {
        ScreensTest::SetUp();
        registerStoryboard();
        board.registerScreen("KVNodeListViewController", [] { return std::make_unique<standin::Screen>("list"); });
        standin::registerStandIn<standin::Launcher>(board, "KVMainLauncherViewController", "KVMainLauncherViewController");
        board.registerScreen("KVWPSViewController", [this] { return std::make_unique<KVWPSViewController>(env, menu); });
        board.registerScreen("KVQuilletViewController",
                             [this] { return std::make_unique<KVQuilletViewController>(env, menu); });
        nav = std::dynamic_pointer_cast<KVNavigationController>(board.instantiateInitial());
        ASSERT_TRUE(nav);
        window->setRootViewController(nav);
        nodeManager->setConnectedNode(std::make_shared<KVNode>("Display", "DISPLAY-UID", display.bindAddress()));
        engines = std::make_unique<kvtest::FakeDisplayEngines>(
            display, kvtest::AppEndpoint{"127.0.0.1", transport->boundUdpPort(), transport->boundTcpPort()});
        shows = std::make_unique<kvtest::FakeDisplayRemoteShows>(*engines, kvtest::FakeDisplayRemoteShows::Options{});
        received = center.addObserver(KVProtocolHandlerDidReceiveActionNotification,
                                      [this](const platform::foundation::Notification&) { ++receivedCount; });
    }

    void TearDown() override {
        display.stop();  // its responders use `shows`
        // A start still waiting times out here, and the spinner's fade it starts ends before the screens
        // go (an unfinished fade holds its notice).
        advance(10);
        received.reset();
        nav.reset();
        ScreensTest::TearDown();
    }

    // Pushes through the router and lets the transition end.
    void open(void (KVNavigationController::*route)()) {
        ((*nav).*route)();
        advance(platform::ui::kTransitionDuration);
    }
    template <class T>
    std::shared_ptr<T> top() const {
        return std::dynamic_pointer_cast<T>(nav->topViewController());
    }
    std::string topName() const {
        auto screen = std::dynamic_pointer_cast<standin::Screen>(nav->topViewController());
        return screen ? screen->name() : KVScreenClasses::className(nav->topViewController().get());
    }

    // The presentation commands the display received so far, by number, in arrival order.
    std::vector<int64_t> commands() const {
        std::vector<int64_t> out;
        for (const auto& m : engines->matching([](const kvtest::FakeDisplay::Message& m) {
                 return kvtest::FakeDisplayEngines::isCategory(m, 4);
             }))
            out.push_back(m.json->value("cmd", -1));
        return out;
    }
    size_t countOf(int64_t cmd) const {
        auto all = commands();
        return static_cast<size_t>(std::count(all.begin(), all.end(), cmd));
    }
    // Waits until the display has received `count` commands numbered `cmd`.
    bool waitForCommand(int64_t cmd, size_t count = 1) {
        return waitFor([&] { return countOf(cmd) >= count; });
    }

    // Sends a presentation answer from the display and waits until the app has handled it, and its hop
    // to the main queue has run.
    void deliver(int64_t cmd, const nlohmann::json& members) {
        const size_t before = receivedCount;
        ASSERT_TRUE(engines->sendPresentationFeedback(cmd, members));
        ASSERT_TRUE(waitFor([&] { return receivedCount > before; }));
        platform::foundation::RunLoop::main().drain();
    }

    // The start-failure dialog on the window, when it shows.
    std::shared_ptr<platform::ui::AlertView> visibleAlert() const {
        for (const auto& view : window->subviews()) {
            auto alert = std::dynamic_pointer_cast<platform::ui::AlertView>(view);
            if (alert && alert->isVisible()) return alert;
        }
        return nullptr;
    }
    void tapAlertButton(long index) {
        auto alert = visibleAlert();
        ASSERT_TRUE(alert);
        window->layoutPass();
        ASSERT_GT(alert->buttons().size(), static_cast<size_t>(index));
        const auto& button = alert->buttons()[static_cast<size_t>(index)];
        input->tap(button->convertPointTo(button->bounds().center(), nullptr));
        advance(kAlertFade);  // the dialog tells its button once it has faded out
    }
    static constexpr double kAlertFade = 0.2;
    void tapView(const platform::ui::ViewPtr& view) {
        window->layoutPass();
        input->tap(view->convertPointTo(view->bounds().center(), nullptr));
    }
    // The camera screen sent its photo; the screens hear it on the main queue.
    void postCameraSend() {
        center.post(KVCameraUploadDidClickNotification);
        platform::foundation::RunLoop::main().drain();
    }
    // A phone's screen, with the stack made anew on a window of that size.
    void usePhone() {
        auto& app = platform::ui::Application::shared();
        app.setDeviceKind(platform::ui::DeviceKind::Phone);
        app.setScreen({568, 320}, 2.0);
        window = std::make_shared<platform::ui::Window>();
        window->makeKeyAndVisible();
        input = std::make_unique<platform::ui::TouchInjector>(window);
        nav = std::dynamic_pointer_cast<KVNavigationController>(board.instantiateInitial());
        ASSERT_TRUE(nav);
        window->setRootViewController(nav);
    }
    // A menu row chosen as the menu would report it.
    void chooseMenuRow(long row) {
        auto list = menu->menuListView();
        ASSERT_TRUE(list);
        menu->didSelectRow(*list, {0, row});
    }
    bool analyticsHas(const std::string& record) const {
        auto records = analyticsRecords();
        return std::find(records.begin(), records.end(), record) != records.end();
    }

    std::shared_ptr<KVNavigationController> nav;
    std::shared_ptr<KVControlMenu> menu = KVControlMenu::create();
    std::unique_ptr<kvtest::FakeDisplayEngines> engines;
    std::unique_ptr<kvtest::FakeDisplayRemoteShows> shows;
    std::atomic<size_t> receivedCount{0};
    platform::foundation::ObserverToken received;
};

}  // namespace screentest
