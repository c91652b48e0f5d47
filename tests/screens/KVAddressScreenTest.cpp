/*
 * Tests the screen where a display's address is typed by hand: a static check of which strings
 * count as an address, then the screen opened from the node list over the test link, whose
 * node-info answers can be switched off. The fixture caps the node-info wait at one second so that
 * a query nobody answers ends quickly. Its helpers open the screen, type through the application's
 * text input, press Connect, wait for the launcher that is pushed once a display is connected, and
 * count analytics records and the link's node-info requests. Each test drives the screen with taps
 * on the manual clock, then checks the navigation stack, the notices and the requests the link
 * saw.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "PhoneScreen.h"
#include "ScreensTestSupport.h"
#include "platform/ui/Application.h"
#include "screens/connect/KVSpecifyAddrViewController.h"
#include "support/RenderPath.h"

using platform::foundation::RunLoop;
using platform::ui::kTransitionDuration;
using namespace std::chrono_literals;

namespace {

class AddressScreen : public screentest::AppScreensTest {
protected:
    // With one second as the limit, the tests where nothing answers reach the failure notice in
    // about a second of waiting.
    void configureLink(KVLinkConfig& linkConfig) override { linkConfig.nodeInfoTimeout = 1s; }

    // The address screen as the list's address button opens it, with the keyboard on its field.
    std::shared_ptr<KVSpecifyAddrViewController> openAddressScreen() {
        // The screen is presented over the list rather than pushed, so it is read from
        // presentedViewController; advancing by the transition time finishes the presentation on
        // the manual clock so that isAppeared holds.
        list->naviToSpecifyAddrViewController();
        advance(kTransitionDuration);
        auto screen = std::dynamic_pointer_cast<KVSpecifyAddrViewController>(nav->presentedViewController());
        EXPECT_TRUE(screen && screen->isAppeared());
        return screen;
    }
    // Text goes to whatever holds the keyboard, so the test fails here when no field is first
    // responder.
    static void type(const std::string& text) {
        ASSERT_TRUE(platform::ui::Application::shared().insertText(text));
    }
    static std::shared_ptr<platform::ui::TextField> field(const std::shared_ptr<KVSpecifyAddrViewController>& screen) {
        return screen->outlets().addrText.lock();
    }
    void pressConnect(const std::shared_ptr<KVSpecifyAddrViewController>& screen) {
        input->tap(centerOf(screen->outlets().linkBtn.lock()));
    }
    bool waitForLauncher() {
        // The launcher is pushed only after a connection; advancing afterwards lets that push
        // finish before the caller looks at the stack.
        const bool pushed = waitFor([&] { return top<standin::Launcher>() != nullptr; });
        advance(kTransitionDuration);
        return pushed;
    }
    // Only whole records that match exactly are counted, so "page_begin
    // KVSpecifyAddrViewController" does not also match some other page's record.
    size_t count(const std::string& record) const {
        const auto records = analyticsRecords();
        return static_cast<size_t>(std::count(records.begin(), records.end(), record));
    }
    // Counts only the requests already received; where one may still be on its way, the tests use
    // waitForRequests instead.
    size_t nodeInfoRequests() const { return link->requests(4).size(); }
};

}  // namespace

TEST(KVAddressScreen, AcceptsOnlyAWholeAddress) {
    for (const char* text : {"192.168.1.20", "10.0.0.1", "0.0.0.1", "255.255.255.255", "1.2.3.4", "172.16.254.199"})
        EXPECT_TRUE(KVSpecifyAddrViewController::isAcceptedAddress(text)) << text;
    for (const char* text : {"192.168.1.0", "192.168.1.256", "192.168.01.2", "192.168.1", "192.168.1.2 ", " 10.0.0.1",
                             "", "10.0.0.1.5", "10.0.0.01", "300.1.1.1", "a.b.c.d", "10.0.0.1/24", "10,0,0,1",
                             "10.0.0.1\n", "1.2.3.4x", "０.１.２.３"})
        EXPECT_FALSE(KVSpecifyAddrViewController::isAcceptedAddress(text)) << text;
}

TEST_F(AddressScreen, AnAnsweringDisplayIsHandedToTheListWhichConnects) {
    auto screen = openAddressScreen();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(field(screen)->isFirstResponder());
    EXPECT_EQ(localized("kv_nodelist_specify_ip"), screen->outlets().titleLabel.lock()->text());
    EXPECT_EQ(localized("kv_nodelist_ip_tip"), field(screen)->placeholder());
    EXPECT_EQ(2, field(screen)->keyboardType());

    type("127.0.0.1");
    pressConnect(screen);
    // Asking: a spinner without text, the screen still up.
    ASSERT_TRUE(screen->isChecking());
    auto spinner = platform::ui::Notice::noticeOn(*screen->view());
    ASSERT_TRUE(spinner);
    EXPECT_EQ(platform::ui::NoticeMode::Indeterminate, spinner->mode());

    // The screen dismisses itself once the display answers; the clock is advanced to finish that
    // dismissal before the launcher is awaited.
    ASSERT_TRUE(waitFor([&] { return screen->isDisappearing(); }));
    advance(kTransitionDuration);
    ASSERT_TRUE(waitForLauncher());
    // Asked once, by TCP; then the list connected to the display that answered.
    ASSERT_EQ(1u, nodeInfoRequests());
    EXPECT_EQ(kvtest::FakeDisplay::Transport::tcp, link->requests(4).front().transport);
    EXPECT_EQ(1u, link->requests(1).size());
    EXPECT_EQ(link->identity().uid, nodeManager->connectedNode()->uid());
    EXPECT_EQ(1u, count("event nodelist_enter_addr_page"));
    EXPECT_EQ(1u, count("page_begin KVSpecifyAddrViewController"));
    EXPECT_EQ(1u, count("page_end KVSpecifyAddrViewController"));
}

TEST_F(AddressScreen, TextThatIsNoAddressIsRefusedWithoutAsking) {
    auto screen = openAddressScreen();
    ASSERT_TRUE(screen);
    // Each text is set directly and sent with Return. A refused text shows the invalid-address
    // notice at once, starts no check, and the notice is gone two seconds later.
    for (const char* text : {"192.168.1.0", "192.168.1.256", "192.168.01.2", "192.168.1", "192.168.1.2 ", ""}) {
        SCOPED_TRACE(text);
        field(screen)->setText(text);
        field(screen)->becomeFirstResponder();
        ASSERT_TRUE(platform::ui::Application::shared().pressReturn());
        EXPECT_FALSE(field(screen)->isFirstResponder());  // Return puts the keyboard away
        EXPECT_EQ(localized("kv_nodelist_address_invalid"), noticeText(screen->view()));
        EXPECT_FALSE(screen->isChecking());
        advance(2);
        EXPECT_EQ("", noticeText(screen->view()));
    }
    // The run loop is drained so that a query started from a queued task would have reached the
    // link before the count is taken.
    RunLoop::main().drain();
    EXPECT_EQ(0u, nodeInfoRequests());
    EXPECT_EQ(screen, nav->presentedViewController());
}

TEST_F(AddressScreen, NoAnswerSaysSoAndKeepsTheScreenAndItsText) {
    // A display that does not answer, and an address where nothing listens.
    link->setAnswersNodeInfo(false);
    for (const char* address : {"127.0.0.1", "127.0.0.9"}) {
        SCOPED_TRACE(address);
        auto screen = openAddressScreen();
        ASSERT_TRUE(screen);
        field(screen)->setText(address);
        // Read before each press, because the count keeps the requests from earlier passes of the
        // loop.
        const size_t asked = nodeInfoRequests();
        pressConnect(screen);
        ASSERT_TRUE(screen->isChecking());
        pressConnect(screen);  // a second press while asking starts nothing more

        // The main thread goes on while the address is asked.
        bool mainTurned = false;
        // A task posted to the main queue runs within half a second while the check is still
        // going, so the query does not block the main thread.
        RunLoop::main().async([&] { mainTurned = true; });
        ASSERT_TRUE(waitFor([&] { return mainTurned; }, 0.5s));
        EXPECT_TRUE(screen->isChecking());

        ASSERT_TRUE(waitFor([&] { return !screen->isChecking(); }));
        EXPECT_EQ(localized("kv_nodelist_connection_failed"), noticeText(screen->view()));
        EXPECT_EQ(screen, nav->presentedViewController());
        EXPECT_EQ(address, field(screen)->text());
        // The display was asked once (nothing listens at the other address).
        if (std::string(address) == "127.0.0.1") {
            // waitForRequests covers a request that is still on its way when checking has already
            // ended.
            EXPECT_EQ(asked + 1, link->waitForRequests(4, asked + 1).size());
        }
        EXPECT_EQ(0u, link->requests(1).size());
        // The failure notice fades before the screen is dismissed, so the next pass opens a new
        // screen with no notice on it.
        advance(2);
        screen->dismiss();
        advance(kTransitionDuration);
    }
}

TEST_F(AddressScreen, CancelClosesWithoutConnectingAlsoWhileAsking) {
    auto screen = openAddressScreen();
    ASSERT_TRUE(screen);
    // With no check running, Cancel alone closes the screen.
    input->tap(centerOf(screen->outlets().cancelBtn.lock()));
    advance(kTransitionDuration);
    EXPECT_EQ(nullptr, nav->presentedViewController());

    // Closed while the display is being asked: its answer opens nothing. The spinner takes every touch
    // while it is up, so a tap on Cancel does nothing and the screen is dismissed directly.
    link->setAnswersNodeInfo(false);
    screen = openAddressScreen();
    field(screen)->setText("127.0.0.1");
    pressConnect(screen);
    ASSERT_TRUE(screen->isChecking());
    input->tap(centerOf(screen->outlets().cancelBtn.lock()));
    EXPECT_EQ(screen, nav->presentedViewController());
    screen->dismiss();
    advance(kTransitionDuration);
    EXPECT_EQ(nullptr, nav->presentedViewController());
    link->setAnswersNodeInfo(true);
    link->sendNodeInfo();  // an answer after all, while the query still waits
    // Checking ends although the screen is already gone; the drain lets any task queued by the
    // answer run before the test checks that nothing connected, the list is still on top and no
    // notice is left.
    ASSERT_TRUE(waitFor([&] { return !screen->isChecking(); }));
    RunLoop::main().drain();
    EXPECT_EQ(0u, link->requests(1).size());
    EXPECT_EQ(list, nav->topViewController());
    EXPECT_EQ("", noticeText(screen->view()));
}

TEST_F(AddressScreen, LooksRightEmptyAndTyped) {
    auto screen = openAddressScreen();
    ASSERT_TRUE(screen);
    // Rendered at scale 2, so a point (x, y) is read below at pixel (2x, 2y); the row's edge plus
    // 4 points lies inside the address row.
    const auto empty = window->render(2.0);
    ASSERT_TRUE(empty.writePNG(kvtest::renderPath("address-empty")));
    type("192.168.1.20");
    const auto typed = window->render(2.0);
    ASSERT_TRUE(typed.writePNG(kvtest::renderPath("address")));

    // The title bar and the address row are drawn in their surface colour (0x1E2B3A), apart from the
    // screen's darker background.
    const auto row = screen->outlets().addrInputView.lock()->frame();
    const auto surface = typed.pixel(static_cast<int>(row.origin.x + 4) * 2, static_cast<int>(row.midY()) * 2);
    EXPECT_EQ((std::array<uint8_t, 4>{0x1E, 0x2B, 0x3A, 0xFF}), surface);
    // (300, 10) in points lies in the title bar, and (40, 700) lies in the background below the
    // column.
    EXPECT_EQ(surface, typed.pixel(300 * 2, 10 * 2));
    EXPECT_NE(surface, typed.pixel(40 * 2, 700 * 2));
    screen->dismiss();
    advance(kTransitionDuration);

    // On a phone the column narrows to the screen, nothing cut off.
    auto phone = std::make_shared<KVSpecifyAddrViewController>(env);
    auto phoneWindow = screentest::showOnPhone(phone);
    type("10.0.0.1");
    ASSERT_TRUE(phoneWindow->render(2.0).writePNG(kvtest::renderPath("address-phone")));
    // The address row and the Connect button, converted to window coordinates, have to lie wholly
    // inside the phone's width and height.
    for (const auto& view : {phone->outlets().addrInputView.lock(), std::static_pointer_cast<platform::ui::View>(
                                                                       phone->outlets().linkBtn.lock())}) {
        const auto frame = view->convertRectTo(view->bounds(), nullptr);
        EXPECT_GE(frame.origin.x, 0);
        EXPECT_LE(frame.maxX(), 568);
        EXPECT_LE(frame.maxY(), 320);
    }
}
