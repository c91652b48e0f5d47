/*
 * Tests the touch-pad screen: how its pad gestures, buttons, keyboard and control-menu rows reach
 * a fake display on loopback, and how the spotlight toggle waits for, accepts or ignores the
 * display's answers. The fixture builds a list, a launcher and the touch-pad screen in the app's
 * navigation controller, with an input manager and control menu of its own, and starts fake
 * display engines on the app's bound ports. Tests call mark() before acting. since() then polls
 * the display's message log from that index, and the helpers built on it turn messages into byte
 * bodies or one-line summaries for comparison. deliver() sends an answer from the display and
 * returns only once the app has handled it and the main queue has run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "ScreensTestSupport.h"
#include "StandInScreens.h"
#include "input/KVHIDManager.h"
#include "menu/KVControlMenu.h"
#include "platform/graphics/Image.h"
#include "screens/touch/KVTouchPadView.h"
#include "screens/touch/KVTouchPadViewController.h"
#include "support/FakeDisplayEngines.h"
#include "support/PictureChecks.h"
#include "support/RenderPath.h"

using platform::graphics::Image;
using platform::graphics::Point;
using platform::ui::Application;
using platform::ui::DeviceKind;
using platform::ui::IndexPath;
using platform::ui::kTransitionDuration;
using platform::ui::TouchPhase;
using platform::ui::UIClock;
using Bytes = kvtest::FakeDisplay::Bytes;
using Message = kvtest::FakeDisplay::Message;
using namespace std::chrono_literals;

namespace {

// The touch-pad screen over a launcher stand-in in the app's navigation controller, the display
// connected on loopback, an input manager and a control menu of the test's own.
class TouchPadScreen : public screentest::ScreensTest {
protected:
    void SetUp() override {
        ScreensTest::SetUp();
        open();
    }
    void TearDown() override {
        screen.reset();
        nav.reset();
        // The check covers a set-up that stopped before open() created a menu.
        if (menu) menu->removeAndClearItems(true);
        // The registry holds the input manager, which holds the node manager, which holds the registry.
        for (unsigned category : {2u, 8u}) handler->unregisterActionHandlerForCategory(category);
        ScreensTest::TearDown();
    }

    // A navigation stack list → launcher → touch pad on the key window (again, after a device change).
    void open() {
        // The previous screen and stack are released and the old menu emptied, so a reopen after a
        // device change starts afresh; the input manager and menu are then created anew.
        screen.reset();
        nav.reset();
        if (menu) menu->removeAndClearItems(true);
        hid = KVHIDManager::create(nodeManager);
        menu = KVControlMenu::create();
        registerStoryboard();
        board.registerScreen("KVNodeListViewController",
                             [] { return std::make_unique<standin::Screen>("list"); });
        standin::registerStandIn<standin::Launcher>(board, "KVMainLauncherViewController",
                                                    "KVMainLauncherViewController");
        board.registerScreen("KVTouchPadViewController",
                             [this] { return std::make_unique<KVTouchPadViewController>(env, hid, menu); });
        nav = std::dynamic_pointer_cast<KVNavigationController>(board.instantiateInitial());
        ASSERT_TRUE(nav);
        window->setRootViewController(nav);
        // The connected node's address is the fake display's bound loopback address, so the
        // screen's messages reach the fake.
        nodeManager->setConnectedNode(
            std::make_shared<KVNode>("Display", "DISPLAY-UID", display.bindAddress()));
        nav->naviToMainLauncherView();
        advance(kTransitionDuration);
        nav->naviToTouchPadView();
        advance(kTransitionDuration);
        screen = std::dynamic_pointer_cast<KVTouchPadViewController>(nav->topViewController());
        ASSERT_TRUE(screen);
        // The engines are made last, with the app's bound UDP and TCP ports, so the fake display
        // can answer the app on either transport.
        engines = std::make_unique<kvtest::FakeDisplayEngines>(
            display, kvtest::AppEndpoint{"127.0.0.1", transport->boundUdpPort(), transport->boundTcpPort()});
    }

    static Point centerOf(const platform::ui::ViewPtr& view) {
        return view->convertPointTo(view->bounds().center(), nullptr);
    }
    // A point of the pad, in the window.
    Point onPad(double x, double y) const {
        // Converts pad coordinates to window coordinates, which the input taps take.
        return screen->touchPadView()->convertPointTo(Point{x, y}, nullptr);
    }

    // The user chooses a row of the open menu (the menu marks a toggle row first, as a tap does).
    void chooseRow(int64_t row) { menu->didSelectRow(*menu->menuListView(), IndexPath{0, row}); }
    bool spotlightOn() const {
        // The spotlight row's index comes from the screen because it depends on the device kind: 4
        // on a tablet, 3 on a phone in the row test.
        return menu->menuArray()[static_cast<size_t>(screen->menuRows().spotlight)]->isSelected();
    }
    bool spotlightIconIs(const char* name) const {
        return menu->menuArray()[static_cast<size_t>(screen->menuRows().spotlight)]->iconImage() ==
               Image::named(name);
    }

    // From here on, the helpers below look only at what the display receives later.
    void mark() { from = display.messageCount(); }
    // The messages since the mark that the predicate accepts, once there are `count` of them.
    std::vector<Message> since(const std::function<bool(const Message&)>& predicate, size_t count) {
        std::vector<Message> found;
        // The result is rebuilt from the mark on each poll, so it holds the latest matches even if
        // the wait times out short of count; callers compare the size.
        waitFor([&] {
            found.clear();
            const auto all = display.messages();
            for (size_t i = from; i < all.size(); ++i)
                if (predicate(all[i])) found.push_back(all[i]);
            // With a count of 0 the first poll passes, so the caller sees only what has arrived so
            // far.
            return found.size() >= count;
        });
        return found;
    }
    // The input bytes (after the envelope byte) since the mark, once there are `count`.
    std::vector<Bytes> inputBodies(size_t count) {
        std::vector<Bytes> out;
        for (const auto& m : since(kvtest::FakeDisplayEngines::isInput, count)) out.push_back(m.body());
        // A shortfall fails here as well as in the caller's comparison.
        EXPECT_EQ(out.size(), count);
        return out;
    }
    // The JSON messages of a category since the mark, in order, once there are `count`, as "act/cmd member".
    std::vector<std::string> jsonSince(int64_t act, size_t count) {
        std::vector<std::string> out;
        for (const auto& m : since(
                 [act](const Message& m) { return kvtest::FakeDisplayEngines::isCategory(m, act); }, count)) {
            // Example: {"act":8,"cmd":1} reads 8/1, and {"act":2,"cmd":1,"string":"hi"} reads 2/1
            // hi; a string cmd would keep its JSON quotes, since dump() writes them.
            std::string line = std::to_string(act) + "/" + m.json->value("cmd", nlohmann::json()).dump();
            for (const char* member : {"string", "key"})
                if (m.json->contains(member)) line += " " + (*m.json)[member].get<std::string>();
            out.push_back(line);
        }
        EXPECT_EQ(out.size(), count);
        return out;
    }
    // Every input message since the mark (pointer, touch and key bytes, text, named keys, spotlight) as
    // one line each (FakeDisplayEngines::summary), in the order the display received them, once there
    // are `count`.
    std::vector<std::string> inputSince(size_t count) {
        std::vector<std::string> out;
        for (const auto& m : since(kvtest::FakeDisplayEngines::isUserInput, count))
            out.push_back(kvtest::FakeDisplayEngines::summary(m));
        // There is no count check here; the caller compares the whole list, which shows any
        // shortfall.
        return out;
    }
    // Sends a report from the display and waits until the app has handled it and the main queue ran.
    void deliver(const std::function<bool()>& send) {
        std::atomic<bool> received{false};
        // The observer is added before sending, so an answer that is handled quickly cannot be
        // missed; it stays registered until the function returns.
        auto observer =
            center.addObserver(KVProtocolHandlerDidReceiveActionNotification,
                               [&](const platform::foundation::Notification&) { received = true; });
        ASSERT_TRUE(send());
        ASSERT_TRUE(waitFor([&] { return received.load(); }));
        // Draining runs the main-queue work queued while the answer was handled, before the caller
        // checks any state.
        platform::foundation::RunLoop::main().drain();
    }

    std::shared_ptr<KVHIDManager> hid;
    std::shared_ptr<KVControlMenu> menu;
    std::shared_ptr<KVNavigationController> nav;
    std::shared_ptr<KVTouchPadViewController> screen;
    std::unique_ptr<kvtest::FakeDisplayEngines> engines;
    // Index into the display's message log where the current look-back starts; mark() sets it.
    size_t from = 0;
};

using BytesList = std::vector<Bytes>;

}  // namespace

TEST_F(TouchPadScreen, SetsItsTextsAndLooksAndInstallsItsRowsInTheMenu) {
    EXPECT_EQ(screen->titleLabel()->text(), localized("kv_touchpad_title"));
    EXPECT_EQ(screen->backButton()->currentTitle(), localized("kv_common_back"));
    EXPECT_EQ(screen->leftButton()->currentTitle(), localized("kv_touchpad_left"));
    EXPECT_EQ(screen->rightButton()->currentTitle(), localized("kv_touchpad_right"));
    EXPECT_TRUE(screen->touchPadView()->backgroundColor().isClear());
    EXPECT_TRUE(screen->touchPadView()->isMultipleTouchEnabled());
    EXPECT_TRUE(screen->scrollerViewBg()->backgroundColor().isPattern());
    EXPECT_TRUE(screen->leftButton()->backgroundImage(platform::ui::kControlStateHighlighted));
    EXPECT_EQ(hid->delegate(), screen);
    EXPECT_EQ(menu->delegate(), screen);
    // The small dot is in the window because the display is not locked.
    EXPECT_EQ(menu->smallDotView()->superview(), window);  // shown: no lock
    // Row 4 is the spotlight on a tablet, and it starts selected.
    EXPECT_EQ(menu->selectedSet(), (std::set<int64_t>{4}));
    EXPECT_FALSE(menu->isWithAnnotationMode());
    const auto records = analyticsRecords();
    EXPECT_NE(std::find(records.begin(), records.end(), "page_begin KVTouchPadViewController"),
              records.end());
}

TEST_F(TouchPadScreen, RowsFollowTheDeviceKind) {
    struct Case {
        DeviceKind kind;
        std::vector<std::string> titles;
        int64_t spotlight;
    };
    const Case cases[] = {
        {DeviceKind::Tablet,
         {"kv_control_menu_close_window", "kv_control_menu_switch_window", "kv_control_menu_keyboard",
          "kv_control_menu_desktop", "kv_control_menu_spotlight", "kv_control_menu_homepage"},
         4},
        {DeviceKind::Phone,
         {"kv_control_menu_close_window", "kv_control_menu_switch_window", "kv_control_menu_keyboard",
          "kv_control_menu_spotlight", "kv_control_menu_homepage", "kv_control_menu_desktop"},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spotlight);
        // The fixture already opened the screen for the current kind, so the screen is rebuilt
        // only when a case needs another kind.
        if (c.kind != Application::shared().deviceKind()) {
            Application::shared().setDeviceKind(c.kind);
            open();
        }
        std::vector<std::string> titles;
        for (const auto& item : menu->menuArray()) titles.push_back(item->titleString());
        std::vector<std::string> expected;
        for (const auto& key : c.titles) expected.push_back(localized(key));
        EXPECT_EQ(titles, expected);
        EXPECT_EQ(menu->selectedSet(), (std::set<int64_t>{c.spotlight}));
        // While the spotlight is off, its icon shows the on picture.
        EXPECT_TRUE(spotlightIconIs(KVTouchPadViewController::kSpotlightOnImage));

        // The fourth row: the spotlight on a phone, the desktop on a tablet.
        mark();
        chooseRow(3);
        if (c.kind == DeviceKind::Phone) {
            // A spotlight-on request, since the phone's fourth row is the spotlight.
            EXPECT_EQ(since([](const Message& m) { return m.isJson(8, 1); }, 1).size(), 1u);
            EXPECT_TRUE(spotlightOn());
            // inputBodies(0) returns at once with whatever input has arrived, so this checks that
            // no key bytes were sent.
            EXPECT_TRUE(inputBodies(0).empty());
        } else {
            // These are the key presses and releases that the order test writes in hex for show
            // desktop, written here in decimal: 91 is 0x5B and 68 is 0x44.
            EXPECT_EQ(inputBodies(4), (BytesList{{0xB1, 91}, {0xB1, 68}, {0xB2, 91}, {0xB2, 68}}));
            EXPECT_EQ(jsonSince(8, 1), (std::vector<std::string>{"8/2"}));  // another row: off first
            EXPECT_FALSE(spotlightOn());
        }
    }
}

TEST_F(TouchPadScreen, PadButtonsKeyboardAndShortcutsReachTheDisplayInOrder) {
    const auto& rows = screen->menuRows();
    mark();
    // A pointer move: twice the finger's step.
    input->down(1, onPad(100, 100));
    input->wait(0.4);
    input->move(1, onPad(103, 96));
    input->up(1, onPad(103, 96));
    input->wait(0.5);
    // A quick tap.
    input->tap(onPad(300, 200));
    input->wait(0.5);
    // Two fingers scrolling, then a two-finger tap.
    input->send({{1, TouchPhase::Began, onPad(100, 200)}, {2, TouchPhase::Began, onPad(200, 200)}});
    input->wait(0.4);
    input->send({{1, TouchPhase::Moved, onPad(100, 210)}, {2, TouchPhase::Moved, onPad(200, 210)}});
    input->send({{1, TouchPhase::Ended, onPad(100, 210)}, {2, TouchPhase::Ended, onPad(200, 210)}});
    input->wait(0.5);
    input->send({{1, TouchPhase::Began, onPad(100, 200)}, {2, TouchPhase::Began, onPad(200, 200)}});
    input->send({{1, TouchPhase::Ended, onPad(100, 200)}, {2, TouchPhase::Ended, onPad(200, 200)}});
    input->wait(0.5);
    // A drag.
    input->tap(onPad(300, 200));
    // A second touch 0.1 s after a tap starts a drag; the expected sequence shows a press, a move
    // of twice 5 points and a release.
    input->wait(0.1);
    input->down(1, onPad(300, 200));
    input->move(1, onPad(305, 200));
    input->up(1, onPad(305, 200));
    input->wait(0.5);
    // The buttons under the pad: pressed and released.
    input->tap(centerOf(screen->leftButton()));
    input->tap(centerOf(screen->rightButton()));
    // The keyboard row, then keys and text.
    chooseRow(rows.keyboard);
    // The keyboard row must give the text field focus before the key presses and text below can
    // reach it.
    ASSERT_TRUE(screen->keyboard()->textField()->isFirstResponder());
    Application::shared().deleteBackward();
    Application::shared().pressReturn();
    Application::shared().insertText("hi");
    // The window rows.
    chooseRow(rows.closeWindow);
    chooseRow(rows.switchWindow);
    chooseRow(rows.showDesktop);

    // One sequence, whatever transport each message took: the keys after the text typed before them, the
    // spotlight off of each row before what the row does.
    const std::string off = R"({"act":8,"cmd":2})";
    const std::vector<std::string> expected{
        "92 00 06 FF F8",  // move (3, −4) × 2
        "94 00 00 00 00",  // tap
        "98 00 00 00 1E",  // scroll 3 × 10
        "99 00 00 00 00",  // two-finger tap
        "91 00 00 00 00",  // drag
        "92 00 0A 00 00",
        "93 00 00 00 00",
        "91 00 00 00 00",  // left button
        "93 00 00 00 00",
        "95 00 00 00 00",  // right button
        "96 00 00 00 00",
        off,      // the keyboard row
        "B1 08",  // Backspace
        "B2 08",
        "B1 0D",  // Return
        "B2 0D",
        R"({"act":2,"cmd":1,"string":"hi"})",
        off,  // close window: Alt+F4
        "B1 12",
        "B1 73",
        "B2 12",
        "B2 73",
        off,  // switch window
        R"({"act":2,"cmd":2,"key":"switch_window"})",
        off,  // show desktop: Win+D
        "B1 5B",
        "B1 44",
        "B2 5B",
        "B2 44",
    };
    // inputSince waits for the full count and the whole sequence is compared at once, so any
    // message out of order fails.
    EXPECT_EQ(inputSince(expected.size()), expected);
    const auto records = analyticsRecords();
    for (const char* event : {"event touchpad_click_left", "event touchpad_click_right",
                              "event touchpad_click_keyboard", "event touchpad_click_close_window",
                              "event touchpad_click_switch_window", "event touchpad_click_minimum_windows"})
        EXPECT_NE(std::find(records.begin(), records.end(), event), records.end()) << event;
}

TEST_F(TouchPadScreen, MovesAndScrollsAreCutToWhatSixteenBitsCarry) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::function<void(KVTouchPadViewController&)> report;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"a move is doubled, then cut toward zero",
         [](KVTouchPadViewController& s) {
             // Doubled to (−3.2, 5.8), then cut toward zero to (−3, 5); −3 in sixteen bits is FF
             // FD.
             s.touchPadMoveOffset(nullptr, {-1.6, 2.9});
         },
         {0x92, 0xFF, 0xFD, 0x00, 0x05}},
        {"a huge move stops at ±32767",
         [](KVTouchPadViewController& s) {
             // Doubled to ±40000, then held at 32767 (7F FF) and −32767 (80 01), not −32768.
             s.touchPadMoveOffset(nullptr, {20000, -20000});
         },
         {0x92, 0x7F, 0xFF, 0x80, 0x01}},
        {"a move that is not a number is no move",
         [nan](KVTouchPadViewController& s) {
             // The NaN x becomes 0, while y doubles to 2.
             s.touchPadMoveOffset(nullptr, {nan, 1});
         },
         {0x92, 0, 0, 0x00, 0x02}},
        {"a scroll just over the limit",
         [](KVTouchPadViewController& s) {
             // Held at 32767, the most that sixteen signed bits carry.
             s.touchPadScrollOffset(nullptr, {0, 40000});
         },
         {0x98, 0, 0, 0x7F, 0xFF}},
        {"a fling on the strip",
         [](KVTouchPadViewController& s) {
             auto strip = s.scrollerView();
             // A strip pan with a velocity of a million points a second ends as 80 01, the
             // negative limit of −32767.
             strip->panGestureDidReceive(platform::ui::GestureState::Began, {0, 0}, {0, 0});
             strip->panGestureDidReceive(platform::ui::GestureState::Changed, {0, 200}, {0, 1e6});
         },
         {0x98, 0, 0, 0x80, 0x01}},
    };
    mark();
    // All cases run back to back after one mark, so their bodies arrive in the order of the cases.
    for (const Case& c : cases) c.report(*screen);
    const auto bodies = inputBodies(cases.size());
    // Bounding by bodies.size() keeps the loop in range when fewer bodies arrived.
    for (size_t i = 0; i < cases.size() && i < bodies.size(); ++i)
        EXPECT_EQ(bodies[i], cases[i].expected) << cases[i].name;
}

TEST_F(TouchPadScreen, SpotlightConfirmedByTheDisplayStaysOnUntilTurnedOff) {
    // The fake display is set to answer spotlight requests.
    engines->answerSpotlight();
    const int64_t row = screen->menuRows().spotlight;
    mark();
    chooseRow(row);
    EXPECT_TRUE(spotlightOn());
    // While the spotlight is on, its icon shows the off picture.
    EXPECT_TRUE(spotlightIconIs(KVTouchPadViewController::kSpotlightOffImage));
    EXPECT_EQ(jsonSince(8, 1), (std::vector<std::string>{"8/1"}));
    // The answer (21) comes on the transport's queue and ends the wait on the main queue.
    ASSERT_TRUE(waitFor([&] { return !screen->isWaitingForSpotlightAnswer(); }));
    // Past the time-out, a confirmed spotlight stays on.
    advance(KVTouchPadViewController::kSpotlightTimeout + 1);
    EXPECT_TRUE(spotlightOn());
    EXPECT_TRUE(spotlightIconIs(KVTouchPadViewController::kSpotlightOffImage));

    // The row chosen again: off is sent, and the display's off answer leaves the row off.
    chooseRow(row);
    EXPECT_FALSE(spotlightOn());
    EXPECT_TRUE(spotlightIconIs(KVTouchPadViewController::kSpotlightOnImage));
    // Both messages since the mark: the on request, then the off request.
    EXPECT_EQ(jsonSince(8, 2), (std::vector<std::string>{"8/1", "8/2"}));
}

TEST_F(TouchPadScreen, SpotlightWithoutAnAnswerGoesBackOffAfterThreeSeconds) {
    const int64_t row = screen->menuRows().spotlight;
    mark();
    chooseRow(row);
    EXPECT_EQ(jsonSince(8, 1), (std::vector<std::string>{"8/1"}));
    // Just under the time-out the row is still on and waiting; the next 0.2 s crosses the
    // time-out.
    advance(KVTouchPadViewController::kSpotlightTimeout - 0.1);
    EXPECT_TRUE(spotlightOn());
    EXPECT_TRUE(screen->isWaitingForSpotlightAnswer());
    advance(0.2);
    EXPECT_FALSE(spotlightOn());
    // A value of −1 means no row of the menu is selected.
    EXPECT_EQ(menu->selectedIndex(), -1);
    EXPECT_TRUE(spotlightIconIs(KVTouchPadViewController::kSpotlightOnImage));
    EXPECT_FALSE(screen->isWaitingForSpotlightAnswer());
    // Nothing is sent at the time-out; a late "on" answer changes nothing.
    deliver([&] { return engines->sendSpotlightState(true); });
    EXPECT_FALSE(spotlightOn());
    // There is still only the on request since the mark, so the time-out sent no off message.
    EXPECT_EQ(jsonSince(8, 1).size(), 1u);
}

TEST_F(TouchPadScreen, AnotherRowSwitchesTheSpotlightOffAndTheOffAnswerClearsIt) {
    engines->answerSpotlight();
    chooseRow(screen->menuRows().spotlight);
    ASSERT_TRUE(waitFor([&] { return !screen->isWaitingForSpotlightAnswer(); }));
    mark();
    // Choosing another row while the spotlight is on sends off first.
    chooseRow(screen->menuRows().keyboard);
    EXPECT_TRUE(screen->keyboard()->textField()->isFirstResponder());
    EXPECT_EQ(jsonSince(8, 1), (std::vector<std::string>{"8/2"}));
    ASSERT_TRUE(waitFor([&] { return !spotlightOn(); }));  // the display's 22
    EXPECT_TRUE(spotlightIconIs(KVTouchPadViewController::kSpotlightOnImage));

    // Opening the menu's panel hides the keyboard.
    menu->showInView(screen->view());
    // Opening the panel must take focus from the text field and remove the keyboard's dismiss
    // view.
    menu->showMainView(false);
    EXPECT_FALSE(screen->keyboard()->textField()->isFirstResponder());
    EXPECT_EQ(screen->keyboard()->keyboardDismissView()->superview(), nullptr);
}

TEST_F(TouchPadScreen, HostileOrStrayAnswersChangeNothing) {
    // The request goes out but no answer is set up, so the screen waits; each answer below must
    // leave that wait as it is.
    chooseRow(screen->menuRows().spotlight);
    const std::vector<std::function<bool()>> answers = {
        [&] {
            return engines->sendJson({{"act", 8}, {"cmd", "off"}});
        },
        [&] {
            return engines->sendJson({{"act", 8}, {"cmd", nullptr}});
        },
        [&] {
            return engines->sendJson({{"act", 8}, {"cmd", {22}}});
        },
        [&] {
            return engines->sendJson({{"act", 8}, {"cmd", {{"value", 22}}}});
        },
        [&] {
            return engines->sendJson({{"act", 8}});
        },
        [&] {
            // Numbers other than the off answer 22, including its negative.
            return engines->sendJson({{"act", 8}, {"cmd", 23}});
        },
        [&] {
            return engines->sendJson({{"act", 8}, {"cmd", -22}});
        },
        [&] {
            return engines->sendJson({{"act", 8}, {"cmd", true}});
        },
        [&] {
            // A 22 under another category.
            return engines->sendJson({{"act", 4}, {"cmd", 22}});
        },  // another category's 22
        [&] {
            // The same value as a raw byte message instead of JSON, by the default transport and
            // then by TCP.
            return engines->sendBytes({0x82, 22});
        },
        [&] {
            return engines->sendBytes({0x82, 22}, kvtest::FakeDisplay::Transport::tcp);
        },
        [&] {
            // JSON cut off before its closing brace.
            return display.sendTcp(kvtest::FakeDisplay::jsonTextEnvelope("{\"act\":8,\"cmd\":22"),
                                   "127.0.0.1", transport->boundTcpPort());
        },
    };
    for (size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(i);
        // Each answer is handled and the main queue drained before the state is checked.
        deliver(answers[i]);
        EXPECT_TRUE(spotlightOn());
        EXPECT_TRUE(screen->isWaitingForSpotlightAnswer());
        EXPECT_TRUE(spotlightIconIs(KVTouchPadViewController::kSpotlightOffImage));
    }
    // The time-out still ends the wait.
    advance(KVTouchPadViewController::kSpotlightTimeout);
    EXPECT_FALSE(spotlightOn());
}

TEST_F(TouchPadScreen, AnAnswerAfterTheScreenLeftChangesNothingOnTheNextScreen) {
    mark();
    chooseRow(screen->menuRows().spotlight);
    // Leaving while the wait is still open.
    input->tap(centerOf(screen->backButton()));
    advance(kTransitionDuration);
    ASSERT_TRUE(std::dynamic_pointer_cast<standin::Launcher>(nav->topViewController()));
    // Leaving switched the spotlight off and emptied the menu.
    EXPECT_EQ(jsonSince(8, 2), (std::vector<std::string>{"8/1", "8/2"}));
    EXPECT_TRUE(menu->menuArray().empty());
    EXPECT_EQ(menu->smallDotView()->superview(), nullptr);
    EXPECT_FALSE(screen->isWaitingForSpotlightAnswer());
    const auto records = analyticsRecords();
    EXPECT_NE(std::find(records.begin(), records.end(), "event touchpad_click_back"), records.end());
    EXPECT_NE(std::find(records.begin(), records.end(), "page_end KVTouchPadViewController"), records.end());

    // The next control screen fills the menu, with its own toggle on at the same row.
    std::vector<KVControlMenuItemPtr> items;
    for (int i = 0; i < 6; ++i)
        items.push_back(std::make_shared<KVControlMenuItem>("controlmenu_keyboard.png", "row"));
    // Six rows with the toggle at the touch pad's spotlight index, and that row chosen, so a stray
    // answer meant for the old screen would find a selected row in the same place.
    menu->setupWithItems(items, false, {screen->menuRows().spotlight});
    menu->menuListSelectItemAtIndex(screen->menuRows().spotlight);
    // An off answer meant for the screen that left, followed by that screen's time-out: the new
    // row must stay selected through both.
    deliver([&] { return engines->sendSpotlightState(false); });
    advance(KVTouchPadViewController::kSpotlightTimeout + 1);
    EXPECT_TRUE(items[static_cast<size_t>(screen->menuRows().spotlight)]->isSelected());
    EXPECT_EQ(menu->selectedIndex(), screen->menuRows().spotlight);
}

TEST_F(TouchPadScreen, HomeGoesBackToTheLauncher) {
    chooseRow(screen->menuRows().home);
    advance(kTransitionDuration);
    EXPECT_TRUE(std::dynamic_pointer_cast<standin::Launcher>(nav->topViewController()));
    EXPECT_TRUE(menu->menuArray().empty());
}

TEST_F(TouchPadScreen, AppearingUnderTheLockMaskLeavesTheMenuToTheUnlock) {
    // Back to the launcher, so the lock arrives while the touch pad is not shown.
    nav->back();
    advance(kTransitionDuration);
    std::atomic<bool> posted{false};
    auto observer = center.addObserver(KVNodeManagerRemoteNodeStateDidChangeNotification,
                                       [&](const platform::foundation::Notification&) { posted = true; });
    // The lock changes the remote node's state; the test waits for that notification and drains
    // the main queue before checking the mask.
    ASSERT_TRUE(link->sendLocked(true));
    ASSERT_TRUE(waitFor([&] { return posted.load(); }));
    platform::foundation::RunLoop::main().drain();
    ASSERT_TRUE(nav->isMaskLocked());

    nav->naviToTouchPadView();
    advance(kTransitionDuration);
    screen = std::dynamic_pointer_cast<KVTouchPadViewController>(nav->topViewController());
    ASSERT_TRUE(screen);
    EXPECT_EQ(menu->smallDotView()->superview(), nullptr);
    EXPECT_EQ(menu->menuArray().size(), 6u);  // filled, waiting to be shown

    posted = false;
    // menuCalls is cleared so that only the calls made on unlock are counted.
    menuCalls.clear();
    ASSERT_TRUE(link->sendLocked(false));
    ASSERT_TRUE(waitFor([&] { return posted.load(); }));
    platform::foundation::RunLoop::main().drain();
    // Unlocking shows the menu exactly once.
    EXPECT_EQ(menuCalls, (std::vector<std::string>{"show"}));
}

TEST_F(TouchPadScreen, BurstOfAThousandTouchEventsReachesTheDisplayInOrder) {
    // One finger down, 998 moves a millisecond apart, up: every move is sent as it happens, in order,
    // and nothing piles up on the way.
    mark();
    Point finger = onPad(400, 200);
    input->down(1, finger);
    BytesList expected;
    size_t mostPending = 0;
    for (int i = 0; i < 998; ++i) {
        // Steps alternate in sign and grow from 1 to 40 before repeating, with a rise of 0, 1 or
        // 2; for example, i = 0 gives +1, i = 1 gives −1, and i = 2 gives +2 with a rise of 1.
        const double step = (i % 2 ? -1.0 : 1.0) * (1 + (i / 2) % 40);
        const double rise = (i / 2) % 3;
        finger = {finger.x + step, finger.y + rise};
        input->wait(0.001);
        input->move(1, finger);
        // Twice the step as sixteen bits, high byte first: a step of −1 becomes −2, which is FF
        // FE.
        const auto x = static_cast<uint16_t>(static_cast<int16_t>(2 * step));
        const auto y = static_cast<uint16_t>(static_cast<int16_t>(2 * rise));
        expected.push_back({0x92, static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x & 0xFF),
                            static_cast<uint8_t>(y >> 8), static_cast<uint8_t>(y & 0xFF)});
        // The largest count of pending clock entries seen after any move during the burst.
        mostPending = std::max(mostPending, UIClock::pendingCount());
    }
    input->up(1, finger);
    EXPECT_EQ(inputBodies(998), expected);
    // At most one entry is ever pending during the burst.
    EXPECT_LE(mostPending, 1u);
    input->wait(1.0);
    // A second after the finger lifts, nothing is left pending.
    EXPECT_EQ(UIClock::pendingCount(), 0u);
}

TEST_F(TouchPadScreen, RendersForAPerson) {
    struct Case {
        DeviceKind kind;
        const char* name;
    };
    for (const Case& c : {Case{DeviceKind::Tablet, "touchpad"}, Case{DeviceKind::Phone, "touchpad-phone"}}) {
        SCOPED_TRACE(c.name);
        Application::shared().setDeviceKind(c.kind);
        // Screen sizes in points, at scale 2, for each kind.
        if (c.kind == DeviceKind::Phone)
            Application::shared().setScreen({667, 375}, 2.0);
        else
            Application::shared().setScreen({1024, 768}, 2.0);
        // The window takes the new screen bounds before open() lays out the screen for this kind.
        window->setFrame(Application::shared().screenBounds());
        open();
        window->layoutPass();
        // Every text fits at its own size.
        for (const auto& label : {screen->titleLabel(), screen->leftButton()->titleLabel(),
                                  screen->rightButton()->titleLabel(), screen->backButton()->titleLabel()}) {
            EXPECT_EQ(label->displayedLines().size(), 1u) << label->text();
            // The font was not shrunk to fit.
            EXPECT_EQ(label->effectiveFontSize(), label->font().size) << label->text();
        }
        // The pad, the strip and the buttons lie inside the screen, clear of one another and of the dot.
        const auto dot = menu->smallDotView()->frame();
        for (const auto& view :
             std::initializer_list<platform::ui::ViewPtr>{screen->touchPadView(), screen->scrollerView(),
                                                          screen->leftButton(), screen->rightButton()}) {
            const auto frame = view->convertRectTo(view->bounds(), nullptr);
            EXPECT_TRUE(window->bounds().contains(frame));
            // The menu's small dot must not cover any of these controls.
            EXPECT_FALSE(frame.intersects(dot));
        }
        EXPECT_FALSE(screen->touchPadView()->frame().intersects(screen->scrollerView()->frame()));
        EXPECT_FALSE(screen->touchPadView()->frame().intersects(screen->leftButton()->frame()));
        const auto shown = window->render();
        ASSERT_TRUE(shown.writePNG(kvtest::renderPath(c.name)));

        menu->showMainView(false);
        // The wait lets the panel's showing animation finish before the render.
        input->wait(1.0);
        const auto withMenu = window->render();
        ASSERT_TRUE(withMenu.writePNG(kvtest::renderPath(std::string(c.name) + "-menu")));
        // Every row's title whole inside the panel, over the pad dimmed by the backdrop.
        const auto panel = kvtest::frameInWindow(*menu->mainView());
        EXPECT_TRUE(window->bounds().contains(panel));
        size_t titles = 0;
        // labelsShownWhole counts the titles it checked, and that count must match the menu's row
        // count.
        EXPECT_TRUE(kvtest::labelsShownWhole(*menu->mainView(), panel, &titles));
        EXPECT_EQ(titles, menu->menuArray().size());
        const auto pad = kvtest::frameInWindow(*screen->touchPadView()).center();
        const auto lit = kvtest::colourAt(shown, pad), dim = kvtest::colourAt(withMenu, pad);
        // The dimmed centre of the pad must sum to at most half of the lit sum: with a lit sum of
        // 600, the dimmed one must be 300 or less.
        EXPECT_LT(dim[0] + dim[1] + dim[2], (lit[0] + lit[1] + lit[2]) / 2 + 1);
        menu->hide();
        // The panel is hidden before the next device kind reopens the screen.
        input->wait(1.0);
    }
}
