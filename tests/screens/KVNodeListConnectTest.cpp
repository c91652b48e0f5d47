#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <string>
#include <vector>

#include "ScreensTestSupport.h"
#include "platform/system/Vibration.h"
#include "platform/ui/Application.h"
#include "platform/ui/Responder.h"
#include "screens/connect/KVNodeListCell.h"
#include "support/RenderPath.h"

using platform::ui::kTransitionDuration;
using namespace std::chrono_literals;

namespace {

class NodeList : public screentest::AppScreensTest {
protected:
    // The display asks for a password (need_password 1, or none said when nullopt) and takes `password`.
    void displayAsks(std::optional<int64_t> needPassword, const std::string& password) {
        auto identity = link->identity();
        identity.needPassword = needPassword;
        link->setIdentity(identity);
        link->setRequiredPassword(password);
    }
    std::string uid() const { return link->identity().uid; }

    // The list shows the display as it is now (answers to earlier requests may still be on their way).
    void showDisplay() {
        const int needPassword = static_cast<int>(link->identity().needPassword.value_or(-1));
        list->refreshNodeList();
        ASSERT_TRUE(waitFor([&] {
            if (list->rows().size() != 1) return false;
            if (list->rows()[0]->needPassword() == needPassword) return true;
            list->refreshNodeList();  // a record made from an earlier answer keeps what it said then
            return false;
        }));
    }
    void tapRow(long row) {
        input->tap(rowCenter(row));
        platform::foundation::RunLoop::main().drain();
    }

    std::shared_ptr<KVLoginViewController> waitForLogin() {
        EXPECT_TRUE(waitFor([&] { return login() != nullptr; }));
        advance(kTransitionDuration);
        return login();
    }
    bool waitForLauncher() {
        const bool pushed = waitFor([&] { return top<standin::Launcher>() != nullptr; });
        advance(kTransitionDuration);
        return pushed;
    }
    void type(const std::string& text) { ASSERT_TRUE(platform::ui::Application::shared().insertText(text)); }

    // The bar's buttons: address, refresh, settings.
    std::shared_ptr<platform::ui::Button> barButton(size_t index) const {
        std::vector<std::shared_ptr<platform::ui::Button>> buttons;
        for (const auto& view : list->outlets().naviBarView.lock()->subviews())
            if (auto button = std::dynamic_pointer_cast<platform::ui::Button>(view)) buttons.push_back(button);
        return index < buttons.size() ? buttons[index] : nullptr;
    }
    size_t count(const std::string& record) const {
        const auto records = analyticsRecords();
        return static_cast<size_t>(std::count(records.begin(), records.end(), record));
    }
    std::string lastConnectPassword() const {
        const auto requests = link->requests(1);
        return requests.empty() ? "(none)" : requests.back().json->value("password", "(none)");
    }

    // The display holds its answers to connects until released: a connect stays under way meanwhile.
    // Held answers go out at the end of the test at the latest.
    struct AnswerGate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        size_t held = 0;
    };
    void holdConnectAnswers() {
        gates_.push_back(std::make_shared<AnswerGate>());
        auto gate = gates_.back();
        link->setConnectObserver([gate](const kvtest::FakeDisplay::Message&, int64_t) {
            std::unique_lock lock(gate->mutex);
            ++gate->held;
            gate->changed.notify_all();
            // Bounded, so that a failing test cannot hang the display for good.
            gate->changed.wait_for(lock, 60s, [&] { return gate->open; });
        });
    }
    // Waits until the display holds the answer to a connect.
    bool connectHeld() {
        auto gate = gates_.back();
        std::unique_lock lock(gate->mutex);
        return gate->changed.wait_for(lock, 10s, [&] { return gate->held > 0; });
    }
    void releaseConnectAnswers() {
        for (const auto& gate : gates_) {
            std::lock_guard lock(gate->mutex);
            gate->open = true;
            gate->changed.notify_all();
        }
    }
    void TearDown() override {
        releaseConnectAnswers();
        screentest::AppScreensTest::TearDown();
    }

private:
    std::vector<std::shared_ptr<AnswerGate>> gates_;
};

TEST_F(NodeList, RowsShowNameAddressAndALockUnlessTheDisplayNeedsNoPassword) {
    for (std::optional<int64_t> needPassword : {std::optional<int64_t>(0), std::optional<int64_t>(1), std::optional<int64_t>()}) {
        displayAsks(needPassword, "");
        showDisplay();
        list->tableView()->layoutIfNeeded();
        auto cell = std::dynamic_pointer_cast<KVNodeListCell>(list->tableView()->cellForRow({0, 0}));
        ASSERT_TRUE(cell);
        EXPECT_EQ("Fake Display", cell->nameLabel()->text());
        EXPECT_EQ("127.0.0.1", cell->ipLabel()->text());
        EXPECT_EQ(needPassword == 0, cell->encryptedImageView()->isHidden()) << needPassword.value_or(-1);
    }
    EXPECT_EQ(localized("kv_nodelist_qrcode_scan"), list->outlets().qrCodeLabel.lock()->text());

    // A touched row lights up at once and goes clear a tenth of a second after the finger left.
    auto cell = std::dynamic_pointer_cast<KVNodeListCell>(list->tableView()->cellForRow({0, 0}));
    input->down(0, rowCenter(0));
    EXPECT_EQ(platform::graphics::Color(0, 150 / 255.0, 1.0, 0.8), cell->contentView()->backgroundColor());
    input->cancel(0, rowCenter(0));
    advance(0.05);
    EXPECT_FALSE(cell->contentView()->backgroundColor().isClear());
    advance(0.1);
    EXPECT_TRUE(cell->contentView()->backgroundColor().isClear());
    EXPECT_GE(count("page_begin KVNodeListViewController"), 1u);
    EXPECT_GE(count("event nodelist_enter_page"), 1u);
}

TEST_F(NodeList, ASavedPasswordConnectsAtOnceAndOpensTheLauncher) {
    displayAsks(1, "secret");
    nodeManager->savePassword("secret", uid(), "127.0.0.1");
    showDisplay();
    tapRow(0);
    ASSERT_TRUE(waitForLauncher());
    EXPECT_EQ("secret", lastConnectPassword());
    EXPECT_TRUE(KVNode::isEqual(nodeManager->connectedNode(), list->targetNode()));
    EXPECT_EQ(1u, link->waitForRequests(5, 1).size());  // then the display's lock state is asked
    EXPECT_EQ(1u, count("event nodelist_connect_succeed"));
    advance(1);
    EXPECT_EQ(std::string(), noticeText(list->view()));
    EXPECT_EQ(nullptr, login());
}

TEST_F(NodeList, WithoutASavedPasswordTheLoginAsksWrongThenRightAndSavesIt) {
    displayAsks(std::nullopt, "right");  // a display that did not say counts as one that asks
    showDisplay();
    tapRow(0);
    auto loginScreen = waitForLogin();
    ASSERT_TRUE(loginScreen);
    EXPECT_EQ(0u, connectRequests());
    EXPECT_FALSE(list->closeConnectionWhenViewAppear());
    auto field = loginScreen->outlets().passwordText.lock();
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_EQ(localized("kv_nodelist_input_pass"), loginScreen->outlets().titleLabel.lock()->text());
    EXPECT_EQ(1u, count("event nodelist_enter_login_page"));
    EXPECT_TRUE(platform::ui::Application::shared().isStatusBarHidden());

    // Wrong: the notice, and 2 s later the keyboard is back on the field.
    type("wrong");
    ASSERT_TRUE(platform::ui::Application::shared().pressReturn());
    ASSERT_TRUE(waitFor([&] { return noticeText(loginScreen->view()) == localized("kv_nodelist_wrong_pass"); }));
    EXPECT_EQ("wrong", lastConnectPassword());
    EXPECT_FALSE(field->isFirstResponder());
    advance(1.9);
    EXPECT_FALSE(field->isFirstResponder());
    advance(0.2);
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_EQ(std::nullopt, nodeManager->passwordForUID(uid()));

    // Right, with the save switch on: stored, closed, and the list opens the launcher.
    field->setText("");
    type("right");
    input->tap(centerOf(loginScreen->outlets().savePassSwitch.lock()));
    ASSERT_TRUE(loginScreen->outlets().savePassSwitch.lock()->isOn());
    input->tap(centerOf(loginScreen->outlets().linkBtn.lock()));
    ASSERT_TRUE(waitFor([&] { return nodeManager->connectedNode() != nullptr; }));
    ASSERT_TRUE(waitFor([&] { return loginScreen->isDisappearing() || !login(); }));
    advance(kTransitionDuration);
    ASSERT_TRUE(waitForLauncher());
    EXPECT_EQ(std::optional<std::string>("right"), nodeManager->passwordForUID(uid()));
    EXPECT_TRUE(std::filesystem::exists(home.path() / "keychain.plist"));
    EXPECT_EQ(1u, link->waitForRequests(5, 1).size());

    // Coming back from the login kept the connection; the next appearance of the list closes it.
    EXPECT_TRUE(list->closeConnectionWhenViewAppear());
    ASSERT_TRUE(nodeManager->connectedNode());
    const size_t goodbyes = link->requests(3).size();
    nav->back();
    advance(kTransitionDuration);
    ASSERT_TRUE(waitFor([&] { return !nodeManager->connectedNode(); }));
    EXPECT_EQ(goodbyes + 1, link->waitForRequests(3, goodbyes + 1).size());
}

TEST_F(NodeList, AnEmptyFieldSendsAnEmptyPasswordAndTheSwitchOffStoresNothing) {
    displayAsks(1, "");
    showDisplay();
    tapRow(0);
    auto loginScreen = waitForLogin();
    ASSERT_TRUE(loginScreen);
    ASSERT_TRUE(platform::ui::Application::shared().pressReturn());
    ASSERT_TRUE(waitFor([&] { return loginScreen->isDisappearing(); }));
    advance(kTransitionDuration);
    ASSERT_TRUE(waitForLauncher());
    EXPECT_EQ("", lastConnectPassword());
    EXPECT_EQ(std::nullopt, nodeManager->passwordForUID(uid()));
}

TEST_F(NodeList, TheLoginStaysOpenWithANoticeForALockedDisplayAndForUnknownResults) {
    displayAsks(1, "right");
    showDisplay();
    tapRow(0);
    auto loginScreen = waitForLogin();
    ASSERT_TRUE(loginScreen);
    for (const auto& c : std::vector<std::pair<int64_t, std::string>>{{2, "kv_nodelist_connection_locked"},
                                                                       {3, "kv_nodelist_connection_unknown_error"}}) {
        SCOPED_TRACE(c.first);
        link->setConnectResult(c.first);
        loginScreen->outlets().passwordText.lock()->becomeFirstResponder();
        ASSERT_TRUE(platform::ui::Application::shared().pressReturn());
        const std::string expected = localized(c.second);
        ASSERT_TRUE(waitFor([&] { return noticeText(loginScreen->view()) == expected; }));
        EXPECT_EQ(loginScreen, login());
        EXPECT_FALSE(loginScreen->isConnecting());
        advance(2.5);
    }
    EXPECT_EQ(nullptr, nodeManager->connectedNode());
}

TEST_F(NodeList, CancellingTheLoginConnectsNothingAndKeepsTheList) {
    displayAsks(1, "right");
    showDisplay();
    tapRow(0);
    auto loginScreen = waitForLogin();
    ASSERT_TRUE(loginScreen);
    input->tap(centerOf(loginScreen->outlets().cancelBtn.lock()));
    advance(kTransitionDuration);
    EXPECT_EQ(nullptr, login());
    EXPECT_TRUE(list->isAppeared());
    EXPECT_TRUE(list->closeConnectionWhenViewAppear());
    EXPECT_EQ(list, nav->topViewController());
    EXPECT_EQ(0u, connectRequests());
}

TEST_F(NodeList, ARefusedSavedPasswordIsForgottenAndTheLoginOpens) {
    displayAsks(1, "new");
    nodeManager->savePassword("old", uid(), "127.0.0.1");
    showDisplay();
    tapRow(0);
    ASSERT_TRUE(waitForLogin());
    EXPECT_EQ("old", lastConnectPassword());
    EXPECT_EQ(std::nullopt, nodeManager->passwordForUID(uid()));
    EXPECT_EQ(1u, count("event nodelist_connect_failed"));
}

class NodeListUnasked : public NodeList {
protected:
    // Only the answers the test sends are listed.
    NodeListUnasked() { displayAnswersDiscovery = false; }

    // A display at 127.0.0.2, on the display's ports, answering as `identity`.
    struct SecondDisplay {
        std::unique_ptr<kvtest::FakeDisplay> display;
        std::unique_ptr<kvtest::FakeDisplayLink> link;
        ~SecondDisplay() {
            link.reset();
            if (display) display->stop();
        }
    };
    std::unique_ptr<SecondDisplay> startSecondDisplay(const kvtest::FakeDisplayIdentity& identity) {
        kvtest::FakeDisplay::Options options;
        options.bindAddress = "127.0.0.2";
        options.udpPort = display.udpPort();
        options.tcpPort = display.tcpPort();
        auto second = std::make_unique<SecondDisplay>();
        second->display = std::make_unique<kvtest::FakeDisplay>(options);
        EXPECT_TRUE(second->display->start());
        second->link = std::make_unique<kvtest::FakeDisplayLink>(
            *second->display, kvtest::AppEndpoint{"127.0.0.1", transport->boundUdpPort(), transport->boundTcpPort()},
            identity);
        return second;
    }
};

// Another host answering discovery with a saved display's uid moves its row to that host, and a tap there
// must not hand it the saved password: a saved password goes only to the address it was saved for; at
// another, the login asks for it.
TEST_F(NodeListUnasked, ASavedPasswordIsNotSentToAnotherHostAnsweringWithTheDisplaysUid) {
    displayAsks(1, "secret");
    nodeManager->savePassword("secret", uid(), "127.0.0.1");
    ASSERT_TRUE(link->sendOnline());
    ASSERT_TRUE(waitForRows(1));
    auto strangerDisplay = startSecondDisplay(link->identity());
    auto& stranger = *strangerDisplay->link;
    ASSERT_TRUE(stranger.sendOnline());
    // The row as it is drawn: the record changes before the list reloads, and a reload under a finger
    // drops its touch.
    ASSERT_TRUE(waitFor([&] {
        auto cell = std::dynamic_pointer_cast<KVNodeListCell>(list->tableView()->cellForRow({0, 0}));
        return list->rows().size() == 1 && cell && cell->ipLabel() && cell->ipLabel()->text() == "127.0.0.2";
    }));

    tapRow(0);
    auto loginScreen = waitForLogin();
    ASSERT_TRUE(loginScreen);
    EXPECT_EQ("", loginScreen->outlets().passwordText.lock()->text());
    EXPECT_TRUE(stranger.requests(1).empty());
    EXPECT_EQ(0u, connectRequests());
    EXPECT_EQ(std::optional<std::string>("secret"), nodeManager->passwordForUID(uid()));  // still kept for its display
    loginScreen->dismiss();
    advance(kTransitionDuration);
    strangerDisplay.reset();
}

// A password saved before passwords were tied to an address is found by the display's uid, but sent only
// after the user has confirmed it once on the login screen; from then on it is tied to that address.
TEST_F(NodeList, APasswordSavedWithoutAnAddressIsSentOnlyOnceTheLoginConfirmsIt) {
    displayAsks(1, "secret");
    // The file as earlier versions wrote it: uid -> password.
    std::ofstream(home.path() / "keychain.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>)" << uid() << R"(</key><string>secret</string></dict></plist>
)";
    nodeManager->loadKeychain();
    ASSERT_EQ(std::optional<std::string>("secret"), nodeManager->passwordForUID(uid()));
    showDisplay();
    tapRow(0);
    auto loginScreen = waitForLogin();
    ASSERT_TRUE(loginScreen);
    EXPECT_EQ(0u, connectRequests());
    EXPECT_EQ("secret", loginScreen->outlets().passwordText.lock()->text());
    EXPECT_TRUE(loginScreen->outlets().savePassSwitch.lock()->isOn());
    ASSERT_TRUE(window->render(2).writePNG(kvtest::renderPath("login-saved-password")));

    input->tap(centerOf(loginScreen->outlets().linkBtn.lock()));
    ASSERT_TRUE(waitFor([&] { return loginScreen->isDisappearing() || !login(); }));
    advance(kTransitionDuration);
    ASSERT_TRUE(waitForLauncher());
    EXPECT_EQ("secret", lastConnectPassword());
    const auto saved = nodeManager->savedPasswordForUID(uid());
    ASSERT_TRUE(saved);
    EXPECT_EQ("127.0.0.1", saved->address);
}

TEST_F(NodeList, LockedAndUnknownResultsAreNoticedOnTheList) {
    struct Case {
        int64_t result;
        const char* key;
        const char* event;  // null: none
        double seconds;
    };
    for (const Case& c : {Case{2, "kv_nodelist_connection_locked", "event nodelist_connect_locked", 2.0},
                          Case{3, "kv_nodelist_connection_unknown_error", nullptr, 1.5},
                          Case{42, "kv_nodelist_connection_unknown_error", nullptr, 1.5}}) {
        SCOPED_TRACE(c.result);
        link->setConnectResult(c.result);
        showDisplay();
        tapRow(0);
        ASSERT_TRUE(waitFor([&] { return noticeText(list->view()) == localized(c.key); }));
        EXPECT_EQ(list, nav->topViewController());
        EXPECT_EQ(nullptr, nodeManager->connectedNode());
        EXPECT_FALSE(list->isConnecting());
        advance(c.seconds - 0.1);
        EXPECT_EQ(localized(c.key), noticeText(list->view()));
        advance(0.5);
        EXPECT_EQ(std::string(), noticeText(list->view()));
        if (c.event) {
            EXPECT_EQ(1u, count(c.event));
        }
    }
    EXPECT_EQ(0u, count("event nodelist_connect_timeout") + count("event nodelist_connect_succeed"));
}

TEST_F(NodeList, TheSettingsButtonOpensTheSettings) {
    input->tap(centerOf(barButton(2)));
    EXPECT_TRUE(top<standin::Settings>());
    EXPECT_EQ(1u, count("event nodelist_click_setting"));
}

TEST_F(NodeList, RefreshEmptiesTheListAndLooksAgainOrSaysThereIsNoWiFi) {
    showDisplay();
    const size_t refreshes = count("event nodelist_refresh");
    const size_t discoveries = link->requests(0).size();
    input->tap(centerOf(barButton(1)));
    EXPECT_TRUE(list->rows().empty());
    EXPECT_LE(discoveries + 3, link->waitForRequests(0, discoveries + 3).size());
    ASSERT_TRUE(waitForRows(1));

    reachability.reachable = false;
    input->tap(centerOf(barButton(1)));
    EXPECT_TRUE(list->rows().empty());
    platform::foundation::RunLoop::main().drain();
    EXPECT_EQ(localized("kv_global_no_connection"), noticeText(list->view()));

    // A change of the link while the list is shown counts as a refresh.
    center.post(platform::system::kReachabilityChangedNotification);
    EXPECT_EQ(refreshes + 3, count("event nodelist_refresh"));
}

TEST_F(NodeList, ADisplayFoundByAddressIsConnected) {
    standin::registerStandIn<standin::SpecifyAddr>(board, "KVSpecifyAddrViewController", "KVSpecifyAddrViewController");
    input->tap(centerOf(barButton(0)));
    auto address = std::dynamic_pointer_cast<standin::SpecifyAddr>(nav->presentedViewController());
    ASSERT_TRUE(address && address->callback);
    address->dismissViewController(false);
    address->callback(nullptr);  // nothing found: nothing happens
    EXPECT_EQ(0u, connectRequests());
    address->callback(std::make_shared<KVNode>("Fake Display", uid(), "127.0.0.1"));
    ASSERT_TRUE(waitForLauncher());
    EXPECT_EQ(1u, connectRequests());
}

TEST_F(NodeList, TheVersionNoticeReadsShortVersionAndFourDigitBuild) {
    const auto resources = home.path() / "resources";
    std::filesystem::create_directories(resources);
    std::ofstream(resources / "Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleShortVersionString</key><string>2.1</string>
<key>CFBundleVersion</key><string>37</string>
</dict></plist>
)";
    platform::foundation::Bundle bundle(resources);
    auto versioned = env;
    versioned.bundle = &bundle;
    versioned.storyboard = &board;
    auto screen = std::make_shared<KVNodeListViewController>(versioned);
    window->setRootViewController(std::make_shared<KVNavigationController>(screen, versioned));
    input->tap(centerOf(screen->outlets().mainLogoImg.lock()));
    EXPECT_EQ("Kavelin ver:2.1.0037", noticeText(screen->view()));
    EXPECT_EQ("Kavelin ver:2.1.0037", screen->versionText());
}

// The check's rounds: long enough to see the check under way, short for the cases that wait them out.
class NodeListQRCode : public NodeList {
protected:
    void configureLink(KVLinkConfig& linkConfig) override { linkConfig.qrCheckRoundTimeout = 1s; }
};
class NodeListQRCodeUnconfirmed : public NodeList {
protected:
    void configureLink(KVLinkConfig& linkConfig) override { linkConfig.qrCheckRoundTimeout = 0.2s; }
};

TEST_F(NodeListQRCode, AScannedCodeIsVerifiedAndConnected) {
    decodeQRCode = [](const std::string& code) {
        return code == "KAVELIN-CODE" ? nlohmann::json{{"iparray", {"127.0.0.1"}}, {"uidsuffix", "0001"}} : nlohmann::json();
    };
    standin::registerStandIn<standin::QRCodeScan>(board, "KVQRCodeScanViewController", "KVQRCodeScanViewController");
    input->tap(centerOf(list->outlets().qrCodeView.lock()));
    EXPECT_EQ(1u, count("event nodelist_click_qrcode_scan"));
    auto scanner = std::dynamic_pointer_cast<standin::QRCodeScan>(nav->presentedViewController());
    ASSERT_TRUE(scanner);
    advance(kTransitionDuration);
    auto delegate = scanner->delegate.lock();
    ASSERT_EQ(delegate.get(), static_cast<QRCodeScanDelegate*>(list.get()));

    // The display answers from the check's second round on, so that the check is seen under way.
    link->setAnswersNodeInfo(false);
    const unsigned vibrations = platform::system::vibrationCount();
    platform::foundation::globalQueue().async([delegate] { delegate->didFinishScanningWithQRCodeString("KAVELIN-CODE"); });
    ASSERT_TRUE(waitFor([&] { return scanner->isDisappearing(); }));  // the scanner goes first
    advance(kTransitionDuration);
    EXPECT_EQ(nullptr, nav->presentedViewController());
    ASSERT_TRUE(waitFor([&] { return noticeText(list->view()) == localized("kv_nodelist_verifying"); }));
    link->setAnswersNodeInfo(true);
    ASSERT_TRUE(waitForLauncher());
    EXPECT_EQ(vibrations + 1, platform::system::vibrationCount());
    EXPECT_EQ(uid(), nodeManager->connectedNode()->uid());
}

TEST_F(NodeListQRCodeUnconfirmed, ACodeNoDisplayConfirmsSaysTheConnectionFailed) {
    for (nlohmann::json payload : {nlohmann::json{{"iparray", {"127.0.0.1"}}, {"uidsuffix", "NOT-THIS-ONE"}},
                                   nlohmann::json()}) {
        SCOPED_TRACE(payload.dump());
        decodeQRCode = [payload](const std::string&) { return payload; };
        list->didFinishScanningWithQRCodeString("SOME CODE");
        ASSERT_TRUE(waitFor([&] { return noticeText(list->view()) == localized("kv_nodelist_connection_failed"); }, 30s));
        EXPECT_EQ(0u, connectRequests());
        EXPECT_EQ(list, nav->topViewController());
        advance(2);
    }
}

class NodeListTimeOut : public NodeList {
protected:
    // Long enough that the "connecting" notice is seen first on a loaded machine.
    void configureLink(KVLinkConfig& linkConfig) override { linkConfig.connectTimeout = 5s; }
};

TEST_F(NodeListTimeOut, NoAnswerIsNoticedAndASecondTapMeanwhileIsIgnored) {
    link->setConnectResult(std::nullopt);
    showDisplay();
    list->didSelectRow(*list->tableView(), {0, 0});
    EXPECT_TRUE(list->isConnecting());
    platform::foundation::RunLoop::main().drain();
    EXPECT_EQ(localized("kv_nodelist_connecting"), noticeText(list->view()));
    list->didSelectRow(*list->tableView(), {0, 0});
    ASSERT_TRUE(waitFor([&] { return noticeText(list->view()) == localized("kv_nodelist_connection_failed"); }, 30s));
    EXPECT_EQ(1u, connectRequests());
    EXPECT_EQ(1u, count("event nodelist_connect_timeout"));
    EXPECT_FALSE(list->isConnecting());
    advance(2);
    // A row that is no longer listed starts nothing.
    nodeManager->cleanServerList();
    list->didSelectRow(*list->tableView(), {0, 0});
    EXPECT_FALSE(list->isConnecting());
}

// Cancel tapped while the "connecting" spinner fades in leaves the connect to finish: a login closed with
// its connect going on would let the display take the app in behind the list, with no launcher and the
// password not saved.
TEST_F(NodeList, ALoginCancelTappedWhileItsSpinnerFadesInLeavesTheConnectToFinish) {
    displayAsks(1, "right");
    showDisplay();
    tapRow(0);
    auto loginScreen = waitForLogin();
    ASSERT_TRUE(loginScreen);
    type("right");
    input->tap(centerOf(loginScreen->outlets().savePassSwitch.lock()));
    holdConnectAnswers();
    input->tap(centerOf(loginScreen->outlets().linkBtn.lock()));
    ASSERT_TRUE(connectHeld());
    advance(0.1);  // the spinner is still fading in
    input->tap(centerOf(loginScreen->outlets().cancelBtn.lock()));
    advance(kTransitionDuration);
    EXPECT_EQ(loginScreen, login());
    EXPECT_TRUE(loginScreen->isAppeared());

    // A Cancel once the spinner is fully up is taken by the spinner too (the button is under it).
    advance(platform::ui::Notice::kFadeDuration);
    loginScreen->dismiss();
    advance(kTransitionDuration);
    EXPECT_EQ(loginScreen, login());

    releaseConnectAnswers();
    ASSERT_TRUE(waitFor([&] { return loginScreen->isDisappearing(); }));
    advance(kTransitionDuration);
    ASSERT_TRUE(waitForLauncher());
    EXPECT_EQ(nullptr, login());
    EXPECT_EQ(std::optional<std::string>("right"), nodeManager->passwordForUID(uid()));
}

// During a connect the bar's buttons and the QR area wait for the connect's result, whichever it is. Acting
// meanwhile, they would open the settings and have the launcher pushed over them, or open the scanner
// and have a refused password leave it up with the password forgotten and no login.
TEST_F(NodeList, TheListsButtonsDoNothingWhileAConnectIsUnderWay) {
    standin::registerStandIn<standin::SpecifyAddr>(board, "KVSpecifyAddrViewController", "KVSpecifyAddrViewController");
    standin::registerStandIn<standin::QRCodeScan>(board, "KVQRCodeScanViewController", "KVQRCodeScanViewController");
    displayAsks(1, "right");
    for (const std::string saved : {"right", "old"}) {
        SCOPED_TRACE(saved);
        nodeManager->savePassword(saved, uid(), "127.0.0.1");
        showDisplay();
        holdConnectAnswers();
        tapRow(0);
        ASSERT_TRUE(connectHeld());
        advance(0.1);  // the spinner is still fading in
        const size_t refreshes = count("event nodelist_refresh");
        for (const auto& target : {centerOf(barButton(2)), centerOf(list->outlets().qrCodeView.lock()),
                                   centerOf(barButton(0)), centerOf(barButton(1))})
            input->tap(target);
        // Once the spinner is up, the same actions asked for directly do nothing either.
        advance(platform::ui::Notice::kFadeDuration);
        list->naviToSettingView();
        list->qrCodeScan();
        list->naviToSpecifyAddrViewController();
        list->refreshNodeList();
        advance(kTransitionDuration);
        EXPECT_EQ(nullptr, nav->presentedViewController());
        EXPECT_EQ(list, nav->topViewController());
        EXPECT_EQ(refreshes, count("event nodelist_refresh"));
        EXPECT_EQ(0u, count("event nodelist_click_setting") + count("event nodelist_click_qrcode_scan"));

        releaseConnectAnswers();
        if (saved == "right") {
            ASSERT_TRUE(waitForLauncher());
            EXPECT_EQ(2u, nav->viewControllers().size());  // the launcher right over the list
            EXPECT_EQ(list, nav->viewControllers().front());
            nav->back();
            advance(kTransitionDuration);
            ASSERT_TRUE(waitFor([&] { return !nodeManager->connectedNode(); }));
        } else {
            auto loginScreen = waitForLogin();
            ASSERT_TRUE(loginScreen);
            EXPECT_EQ(uid(), loginScreen->targetNode()->uid());
            EXPECT_EQ(std::nullopt, nodeManager->passwordForUID(uid()));
            EXPECT_FALSE(list->closeConnectionWhenViewAppear());
        }
    }
}

// An address found while a connect is under way (the address screen's answer comes after a row was
// tapped) does not become the target: if it did, the refusal of the first display would open the login
// for the other one.
TEST_F(NodeList, AnAddressFoundDuringAConnectDoesNotChangeItsTarget) {
    standin::registerStandIn<standin::SpecifyAddr>(board, "KVSpecifyAddrViewController", "KVSpecifyAddrViewController");
    displayAsks(1, "new");
    nodeManager->savePassword("old", uid(), "127.0.0.1");
    showDisplay();
    input->tap(centerOf(barButton(0)));
    auto address = std::dynamic_pointer_cast<standin::SpecifyAddr>(nav->presentedViewController());
    ASSERT_TRUE(address && address->callback);
    advance(kTransitionDuration);
    holdConnectAnswers();
    address->dismissViewController(true);
    advance(kTransitionDuration);  // taps reach the list once the address screen has gone
    ASSERT_TRUE(waitForRows(1));    // it rediscovers as it appears again
    window->layoutPass();
    tapRow(0);
    ASSERT_TRUE(connectHeld());
    auto other = std::make_shared<KVNode>("Other Display", "OTHER-DISPLAY-0002", "127.0.0.1");
    other->setNeedPassword(0);
    address->callback(other);
    releaseConnectAnswers();
    auto loginScreen = waitForLogin();
    ASSERT_TRUE(loginScreen);
    EXPECT_EQ(uid(), loginScreen->targetNode()->uid());
    EXPECT_EQ(uid(), list->targetNode()->uid());
    EXPECT_EQ(1u, connectRequests());
}

// A second display in the list, at 127.0.0.2, that asks for a password.
class NodeListOfTwo : public NodeListUnasked {
protected:
    void SetUp() override {
        NodeListUnasked::SetUp();
        displayAsks(1, "right");
        ASSERT_TRUE(link->sendOnline());
        ASSERT_TRUE(waitForRows(1));
        kvtest::FakeDisplayIdentity identity;
        identity.name = "Other Display";
        identity.uid = "OTHER-DISPLAY-0002";
        identity.needPassword = 1;
        otherDisplay = startSecondDisplay(identity);
        ASSERT_TRUE(otherDisplay->link->sendOnline());
        ASSERT_TRUE(waitForRows(2));
        window->layoutPass();
    }
    void TearDown() override {
        NodeListUnasked::TearDown();
        otherDisplay.reset();
    }
    long rowOf(const std::string& uid) const {
        const auto& rows = list->rows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i]->uid() == uid) return static_cast<long>(i);
        return -1;
    }
    std::string targetUid() const {
        auto node = list->targetNode();
        return node ? node->uid() : "(none)";
    }

    std::unique_ptr<SecondDisplay> otherDisplay;
};

// The login slides up, and away after its connect, for 0.3 s: a row of another display tapped meanwhile
// does not reach the list under it. Were it the list's target, the login's success would ask for the
// launcher of that other display and open nothing, the app connected to the first one behind the list.
TEST_F(NodeListOfTwo, ARowTappedWhileTheLoginSlidesDoesNotRetargetTheList) {
    const long otherRow = rowOf("OTHER-DISPLAY-0002");
    ASSERT_GE(otherRow, 0);
    tapRow(rowOf(uid()));
    ASSERT_TRUE(login());
    auto loginScreen = login();
    advance(0.1);
    tapRow(otherRow);
    EXPECT_EQ(uid(), targetUid()) << "tapped while the login slides up";
    advance(kTransitionDuration);
    ASSERT_TRUE(loginScreen->isAppeared());

    type("right");
    input->tap(centerOf(loginScreen->outlets().linkBtn.lock()));
    ASSERT_TRUE(waitFor([&] { return loginScreen->isDisappearing(); }));
    advance(0.1);
    tapRow(otherRow);
    EXPECT_EQ(uid(), targetUid()) << "tapped while the login slides away";
    advance(kTransitionDuration);
    ASSERT_TRUE(waitForLauncher());
    EXPECT_EQ(uid(), nodeManager->connectedNode()->uid());
    EXPECT_TRUE(otherDisplay->link->requests(1).empty());
}

// The login's success opened the launcher of the list's target as it was then, not of the display the
// login connected: a target changed meanwhile left the user on the list, connected.
TEST_F(NodeListOfTwo, TheLoginsSuccessOpensTheLauncherOfTheDisplayItConnected) {
    tapRow(rowOf(uid()));
    auto loginScreen = waitForLogin();
    ASSERT_TRUE(loginScreen);
    list->setTargetNode(list->rows()[static_cast<size_t>(rowOf("OTHER-DISPLAY-0002"))]);
    type("right");
    input->tap(centerOf(loginScreen->outlets().linkBtn.lock()));
    ASSERT_TRUE(waitFor([&] { return loginScreen->isDisappearing(); }));
    advance(kTransitionDuration);
    ASSERT_TRUE(waitForLauncher());
    EXPECT_EQ(uid(), nodeManager->connectedNode()->uid());
}

// The address and QR screens slide in and out over the list the same way: a row tapped meanwhile starts
// nothing; once a screen has gone, the list takes taps again.
TEST_F(NodeList, ARowTappedWhileTheAddressOrQRScreenSlidesStartsNothing) {
    standin::registerStandIn<standin::SpecifyAddr>(board, "KVSpecifyAddrViewController", "KVSpecifyAddrViewController");
    standin::registerStandIn<standin::QRCodeScan>(board, "KVQRCodeScanViewController", "KVQRCodeScanViewController");
    for (const auto& opener : {centerOf(barButton(0)), centerOf(list->outlets().qrCodeView.lock())}) {
        showDisplay();  // no password asked: a tap that reaches the list connects at once
        window->layoutPass();
        input->tap(opener);
        auto screen = nav->presentedViewController();
        ASSERT_TRUE(screen);
        SCOPED_TRACE(KVScreenClasses::className(screen.get()));
        advance(0.1);
        tapRow(0);
        EXPECT_FALSE(list->isConnecting()) << "tapped while it slides in";
        advance(kTransitionDuration);
        screen->dismissViewController(true);
        advance(0.1);
        tapRow(0);
        EXPECT_FALSE(list->isConnecting()) << "tapped while it slides away";
        advance(kTransitionDuration);
        EXPECT_EQ(nullptr, nav->presentedViewController());
    }
    EXPECT_EQ(0u, connectRequests());
    EXPECT_EQ(nullptr, list->targetNode());
    showDisplay();
    window->layoutPass();
    tapRow(0);
    ASSERT_TRUE(waitForLauncher());
    EXPECT_EQ(1u, connectRequests());
}

}  // namespace
