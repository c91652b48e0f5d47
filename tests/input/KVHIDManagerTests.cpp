#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <set>

#include "input/KVHIDManager.h"
#include "platform/foundation/Timer.h"
#include "support/DisplayKinds.h"
#include "support/FastTypist.h"
#include "support/SessionTestSupport.h"

using namespace sessiontest;
using Bytes = kvtest::FakeDisplay::Bytes;
using Message = kvtest::FakeDisplay::Message;
using Transport = kvtest::FakeDisplay::Transport;

namespace {

class SpotlightRecorder : public KVHIDManagerDelegate {
public:
    void didReceiveSpotlightMessage(bool on) override { calls.add(on ? "spotlight on" : "spotlight off"); }
    CallLog calls;
};

class HIDManagerTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        hid = KVHIDManager::create(app->nodeManager);
        hid->setDelegate(recorder);
    }

    std::shared_ptr<KVHIDManager> hid;
    std::shared_ptr<SpotlightRecorder> recorder = std::make_shared<SpotlightRecorder>();
};

// Every bytes message but the heartbeat the app sent when it connected.
bool isInputByUdp(const Message& m) {
    return m.isBytes() && m.body() != Bytes{0x00} && m.transport == Transport::udp;
}

// Each letter as the hidden keyboard sends it: a text message of its own.
void typeLetters(KVHIDManager& hid, std::initializer_list<const char*> letters) {
    for (const char* letter : letters)
        hid.sendKeyboardActionWithCommand(KVKeyboardCommandText, std::optional<std::string>(letter));
}

// Every pointer, touch and key call -> the bytes the display receives after the envelope byte, in order.
TEST_F(HIDManagerTest, BytesEncoderTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::function<void(KVHIDManager&)> call;
        std::vector<Bytes> expected;
    };
    auto hidCase = [](const char* name, int command, double x, double y, Bytes expected) {
        return Case{name, [=](KVHIDManager& m) { m.sendHIDActionWithCommand(command, {x, y}); }, {expected}};
    };
    auto keys = [](std::vector<std::pair<int, uint8_t>> sequence) {
        return [sequence](KVHIDManager& m) {
            for (auto [command, key] : sequence) m.sendKeyboardActionWithCommand(command, key);
        };
    };
    const std::vector<Case> cases = {
        hidCase("move cut toward zero", KVHIDCommandMouseMove, -1.6, 2.9, {0x92, 0xFF, 0xFF, 0x00, 0x02}),
        hidCase("scroll up", KVHIDCommandScroll, 0, -200.0, {0x98, 0x00, 0x00, 0xFF, 0x38}),
        hidCase("left click", KVHIDCommandLeftClick, 0, 0, {0x94, 0x00, 0x00, 0x00, 0x00}),
        hidCase("70000 wraps to its low 16 bits", KVHIDCommandMouseMove, 70000, 1, {0x92, 0x11, 0x70, 0x00, 0x01}),
        hidCase("5e9 stops at the int32 limit", KVHIDCommandMouseMove, 5e9, -5e9, {0x92, 0xFF, 0xFF, 0x00, 0x00}),
        hidCase("NaN gives 0, infinities the limits", KVHIDCommandMouseMove, nan, inf, {0x92, 0x00, 0x00, 0xFF, 0xFF}),
        hidCase("minus infinity", KVHIDCommandScroll, -inf, -32768.5, {0x98, 0x00, 0x00, 0x80, 0x00}),
        hidCase("touch down", KVHIDCommandTouchDown, 32767.9, 65535, {0xA1, 0x7F, 0xFF, 0xFF, 0xFF}),
        hidCase("only the command's low byte", 0x1A3, 1, 2, {0xA3, 0x00, 0x01, 0x00, 0x02}),
        hidCase("other command bytes go alone", 0x42, 5, 6, {0x42}),
        hidCase("a key command through the pointer call", KVHIDCommandKeyDown, 5, 6, {0xB1}),
        {"long press pair",
         [](KVHIDManager& m) {
             m.sendHIDActionWithCommand(KVHIDCommandLongPressFirst, {300, 400});
             m.sendHIDActionWithCommand(KVHIDCommandLongPressSecond, {300, 400});
         },
         {{0xA5, 0x01, 0x2C, 0x01, 0x90}, {0xA6, 0x01, 0x2C, 0x01, 0x90}}},
        {"right button down and up",
         [](KVHIDManager& m) {
             m.sendHIDActionWithCommand(KVHIDCommandRightButtonDown, {0, 0});
             m.sendHIDActionWithCommand(KVHIDCommandRightButtonUp, {0, 0});
         },
         {{0x95, 0, 0, 0, 0}, {0x96, 0, 0, 0, 0}}},
        {"key down Return", keys({{KVHIDCommandKeyDown, KVVirtualKeyReturn}}), {{0xB1, 0x0D}}},
        {"one key from the keyboard",
         keys({{KVHIDCommandKeyDown, KVVirtualKeyBackspace}, {KVHIDCommandKeyUp, KVVirtualKeyBackspace}}),
         {{0xB1, 0x08}, {0xB2, 0x08}}},
        {"close window: Alt is released before F4",
         keys({{KVHIDCommandKeyDown, KVVirtualKeyAlt},
               {KVHIDCommandKeyDown, KVVirtualKeyF4},
               {KVHIDCommandKeyUp, KVVirtualKeyAlt},
               {KVHIDCommandKeyUp, KVVirtualKeyF4}}),
         {{0xB1, 18}, {0xB1, 115}, {0xB2, 18}, {0xB2, 115}}},
        {"show desktop",
         keys({{KVHIDCommandKeyDown, KVVirtualKeyLeftWindows},
               {KVHIDCommandKeyDown, KVVirtualKeyD},
               {KVHIDCommandKeyUp, KVVirtualKeyLeftWindows},
               {KVHIDCommandKeyUp, KVVirtualKeyD}}),
         {{0xB1, 91}, {0xB1, 68}, {0xB2, 91}, {0xB2, 68}}},
    };
    size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.call(*hid);
        auto got = engines->waitFor(isInputByUdp, seen + c.expected.size());
        ASSERT_GE(got.size(), seen + c.expected.size());
        std::vector<Bytes> bodies;
        for (size_t i = seen; i < got.size(); ++i) bodies.push_back(got[i].body());
        EXPECT_EQ(bodies, c.expected);
        seen = got.size();
    }
}

// The operand rule on its own, at the edges of the int32 range.
TEST(HIDOperand, SaturatesThenKeepsTheLow16Bits) {
    struct Case {
        double value;
        uint16_t bits;
    };
    for (auto c : std::vector<Case>{{2147483647.0, 0xFFFF},
                                    {2147483647.9, 0xFFFF},
                                    {2147483648.0, 0xFFFF},
                                    {-2147483648.0, 0x0000},
                                    {-2147483649.0, 0x0000},
                                    {-2147483647.0, 0x0001},
                                    {65535.99, 0xFFFF},
                                    {65536.0, 0x0000},
                                    {-0.99, 0x0000},
                                    {-32768.0, 0x8000}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(KVHIDManager::operandBits(c.value), c.bits);
    }
}

// Text, named keys and the spotlight are JSON by TCP; unknown commands and a null text send nothing.
TEST_F(HIDManagerTest, JsonEncoder) {
    auto category = [](int64_t act) {
        return [act](const Message& m) { return kvtest::FakeDisplayEngines::isCategory(m, act); };
    };
    hid->sendKeyboardActionWithCommand(3, std::optional<std::string>("ignored"));
    hid->sendKeyboardActionWithCommand(KVKeyboardCommandText, std::nullopt);
    hid->sendKeyboardActionWithCommand(KVKeyboardCommandText, std::optional<std::string>("Grüße, \"du\""));
    auto text = engines->waitFor(category(2), 1);
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0].transport, Transport::tcp);
    EXPECT_EQ(*text[0].json, (nlohmann::json{{"act", 2}, {"cmd", 1}, {"string", "Grüße, \"du\""}}));

    hid->sendKeyboardActionWithCommand(KVKeyboardCommandNamedKey, std::optional<std::string>(KVKeyNameSwitchWindow));
    auto named = engines->waitFor(category(2), 2);
    ASSERT_EQ(named.size(), 2u);
    EXPECT_EQ(named[1].transport, Transport::tcp);
    EXPECT_EQ(*named[1].json, (nlohmann::json{{"act", 2}, {"cmd", 2}, {"key", "switch_window"}}));

    // On then off: each on its own connection, in that order.
    hid->sendSetSpotlightMessage(true);
    hid->sendSetSpotlightMessage(false);
    auto spotlight = engines->waitFor(category(8), 2);
    ASSERT_EQ(spotlight.size(), 2u);
    for (auto& m : spotlight) EXPECT_EQ(m.transport, Transport::tcp);
    EXPECT_EQ(kvtest::FakeDisplayEngines::summary(spotlight[0]), R"({"act":8,"cmd":1})");
    EXPECT_EQ(kvtest::FakeDisplayEngines::summary(spotlight[1]), R"({"act":8,"cmd":2})");
    EXPECT_NE(spotlight[0].fromPort, spotlight[1].fromPort);

    // Nothing else reached the display but the connect-time heartbeat.
    EXPECT_EQ(engines->matching(category(2)).size(), 2u);
}

// What the user gives in order reaches the display in that order, whatever transport each message takes:
// a Backspace after typed text waits for the text's connection, letters typed one by one keep their
// order, and a spotlight "off" never overtakes the "on" before it (which would leave the display's
// spotlight on while the app shows it off). The calls return at once, as a tap's handler must.
TEST_F(HIDManagerTest, InputReachesTheDisplayInTheOrderGiven) {
    using Summary = std::vector<std::string>;
    const std::string backspaceDown = "B1 08", backspaceUp = "B2 08", click = "94 00 00 00 00";
    auto text = [](const std::string& letters) {
        return R"({"act":2,"cmd":1,"string":")" + letters + R"("})";
    };
    const std::string on = R"({"act":8,"cmd":1})", off = R"({"act":8,"cmd":2})";
    Summary expected;
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        hid->sendKeyboardActionWithCommand(KVKeyboardCommandText, std::optional<std::string>("a"));
        hid->sendKeyboardActionWithCommand(KVHIDCommandKeyDown, KVVirtualKeyBackspace);
        hid->sendKeyboardActionWithCommand(KVHIDCommandKeyUp, KVVirtualKeyBackspace);
        typeLetters(*hid, {"a", "b", "c"});
        hid->sendSetSpotlightMessage(true);
        hid->sendSetSpotlightMessage(false);
        hid->sendHIDActionWithCommand(KVHIDCommandLeftClick, {0, 0});
        for (const auto& line :
             {text("a"), backspaceDown, backspaceUp, text("a"), text("b"), text("c"), on, off, click})
            expected.push_back(line);
    }
    Summary got;
    for (const auto& m : engines->waitFor(kvtest::FakeDisplayEngines::isUserInput, expected.size(), 30s))
        got.push_back(kvtest::FakeDisplayEngines::summary(m));
    EXPECT_EQ(got, expected);
}

// What a person types fast against each kind of display: the keys and the pointer move after a typed word
// reach the display within a moment, whether it has not told the app that it read the letters or has not
// even taken their connection (a moment in all, not one for each letter), and one that reads promptly
// gets everything in the order typed.
TEST(HIDManagerDisplays, KeysAndPointerAreNotHeldBehindTextOrAConnect) {
    const std::initializer_list<const char*> letters = {"p", "a", "s", "s", "w", "o", "r", "d"};
    std::vector<std::string> text;
    for (const char* letter : letters)
        text.push_back(R"({"act":2,"cmd":1,"string":")" + std::string(letter) + R"("})");
    const std::vector<std::string> bytes = {"B1 08", "B2 08", "92 00 03 FF FC"};
    forEveryDisplayKind([&](DisplayKind kind, TwoDisplays& displays) {
        auto hid = KVHIDManager::create(displays.app->nodeManager);

        typeLetters(*hid, letters);
        std::vector<std::chrono::steady_clock::time_point> given;
        given.push_back(std::chrono::steady_clock::now());
        hid->sendKeyboardActionWithCommand(KVHIDCommandKeyDown, KVVirtualKeyBackspace);
        given.push_back(std::chrono::steady_clock::now());
        hid->sendKeyboardActionWithCommand(KVHIDCommandKeyUp, KVVirtualKeyBackspace);
        given.push_back(std::chrono::steady_clock::now());
        hid->sendHIDActionWithCommand(KVHIDCommandMouseMove, {3, -4});

        const auto arrived = displays.aSide->waitFor(isInputByUdp, bytes.size());
        ASSERT_EQ(arrived.size(), bytes.size());
        for (size_t i = 0; i < bytes.size(); ++i) {
            EXPECT_EQ(kvtest::FakeDisplayEngines::summary(arrived[i]), bytes[i]);
            EXPECT_LT(lagOf(arrived[i], given[i]).count(), kLagAllowed) << bytes[i];
        }
        if (kind == DisplayKind::closesAtOnce) {
            std::vector<std::string> expected = text, got;
            expected.insert(expected.end(), bytes.begin(), bytes.end());
            for (const auto& m :
                 displays.aSide->waitFor(kvtest::FakeDisplayEngines::isUserInput, expected.size()))
                got.push_back(kvtest::FakeDisplayEngines::summary(m));
            EXPECT_EQ(got, expected);
        }
    });
}

// A fast typist: letters, each followed by Return, 60 ms apart, against displays that read every message and
// say so at once, a while later (more slowly than the keys come), or only after the app stopped waiting.
// Every Return reaches the display after the letter typed before it (else the text would be submitted
// without its last letter), and within a moment of its press however many letters are still queued before
// it: the moments it may wait do not add up. No letter is lost.
TEST(HIDManagerDisplays, EveryReturnArrivesAfterItsLetterAndWithinAMomentOfItsPress) {
    constexpr size_t kLetters = 20;
    constexpr auto kBetweenKeys = 60ms;
    // The app's own wait is a moment: 0.2 s at most for the display's reading, then for its host to have the
    // letter (a round trip); the rest is room for a loaded machine's scheduling.
    constexpr double kReturnLagAllowed = 0.6;
    for (const auto kind : {DisplayKind::closesAtOnce, DisplayKind::readsSlowly, DisplayKind::closesLate}) {
        SCOPED_TRACE(describe(kind));
        TwoDisplays displays(kind, TwoDisplays::OrderWaits::real);
        ASSERT_TRUE(displays.start());
        auto hid = KVHIDManager::create(displays.app->nodeManager);

        kvtest::FastTypist typist(*hid, kLetters, kBetweenKeys);
        const auto keys = displays.aSide->waitFor(isInputByUdp, 2 * kLetters, 30s);
        const auto isText = [](const Message& m) { return kvtest::FakeDisplayEngines::isCategory(m, 2); };
        const auto letters = displays.aSide->waitFor(isText, kLetters, 30s);
        const auto& returnGiven = typist.returnsGiven();
        ASSERT_EQ(keys.size(), 2 * kLetters);
        ASSERT_EQ(letters.size(), kLetters);
        for (size_t i = 0; i < kLetters; ++i) {
            SCOPED_TRACE("Return " + std::to_string(i + 1));
            const Message& down = keys[2 * i];
            EXPECT_EQ(kvtest::FakeDisplayEngines::summary(down), "B1 0D");
            EXPECT_EQ(kvtest::FakeDisplayEngines::summary(keys[2 * i + 1]), "B2 0D");
            EXPECT_LT(lagOf(down, returnGiven[i]).count(), kReturnLagAllowed);
            const std::string letter(1, static_cast<char>('a' + i));
            const auto typed = std::find_if(letters.begin(), letters.end(), [&](const Message& m) {
                return m.json && m.json->value("string", "") == letter;
            });
            ASSERT_NE(typed, letters.end()) << letter;
            const std::chrono::duration<double, std::milli> returnAfterLetter = down.arrivedAt - typed->arrivedAt;
            EXPECT_GT(returnAfterLetter.count(), 0.0) << "ms: the Return arrived before " << letter;
        }
        hid.reset();  // its sends end before the displays go
    }
}

// A fast typist against a display whose TCP port takes no connection: each letter's connect stays under way.
// The first Return waits a moment for its letter; once a send to the display has stalled, the next Returns
// go at once (their letters are dropped): the moments do not add up letter after letter.
TEST(HIDManagerDisplays, ReturnsBehindADisplayOutOfReachWaitAMomentOnlyOnce) {
    constexpr size_t kLetters = 10;
    TwoDisplays displays(DisplayKind::takesNoConnection);
    ASSERT_TRUE(displays.start());
    auto hid = KVHIDManager::create(displays.app->nodeManager);

    kvtest::FastTypist typist(*hid, kLetters, 60ms);
    const auto keys = displays.aSide->waitFor(isInputByUdp, 2 * kLetters, 30s);
    ASSERT_EQ(keys.size(), 2 * kLetters);
    for (size_t i = 0; i < kLetters; ++i) {
        SCOPED_TRACE("Return " + std::to_string(i + 1));
        EXPECT_LT(lagOf(keys[2 * i], typist.returnsGiven()[i]).count(), kLagAllowed);
    }
    hid.reset();  // its sends end before the displays go
}

// Text typed for a display whose TCP port takes no connection yet, then a key: the key goes within a moment,
// and the text, which could not reach the display before it, is dropped rather than sent after it (the port
// then takes connections, and a connect still under way would complete when it tries again). Text typed
// after the key goes as usual.
TEST(HIDManagerDisplays, TextThatCannotArriveBeforeTheKeyAfterItIsNeverSentAfterIt) {
    TwoDisplays displays(DisplayKind::takesNoConnection);
    ASSERT_TRUE(displays.start());
    auto hid = KVHIDManager::create(displays.app->nodeManager);

    typeLetters(*hid, {"a"});
    const auto keyGiven = std::chrono::steady_clock::now();
    hid->sendKeyboardActionWithCommand(KVHIDCommandKeyDown, KVVirtualKeyBackspace);
    const auto keys = displays.aSide->waitFor(isInputByUdp, 1, 30s);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_LT(lagOf(keys[0], keyGiven).count(), kLagAllowed);

    typeLetters(*hid, {"b"});
    const auto first = displays.noConnection->takeFirstFrame(30s);
    ASSERT_TRUE(first.has_value());
    ASSERT_FALSE(first->empty());
    const auto text = nlohmann::json::parse(first->begin() + 1, first->end(), nullptr, false);
    EXPECT_EQ(text.value("string", ""), "b");
    hid.reset();  // its sends end before the displays go
}

// Text and a key typed for display A, then the app connects to display B (the user chose another display)
// and the user types there: B gets only what was typed for it, and at once, whatever A's connection was
// doing. Nothing typed for A (a password into a remote login field, say) reaches a host the user did not
// choose.
TEST(HIDManagerDisplays, InputTypedForOneDisplayNeverReachesTheNext) {
    forEveryDisplayKind([&](DisplayKind, TwoDisplays& displays) {
        auto hid = KVHIDManager::create(displays.app->nodeManager);

        typeLetters(*hid, {"a", "b", "c"});
        hid->sendKeyboardActionWithCommand(KVHIDCommandKeyDown, KVVirtualKeyBackspace);
        hid->sendKeyboardActionWithCommand(KVHIDCommandKeyUp, KVVirtualKeyBackspace);
        displays.connectToB();
        const auto textGiven = std::chrono::steady_clock::now();
        hid->sendKeyboardActionWithCommand(KVKeyboardCommandText, std::optional<std::string>("d"));
        const auto keyGiven = std::chrono::steady_clock::now();
        hid->sendKeyboardActionWithCommand(KVHIDCommandKeyDown, KVVirtualKeyReturn);

        // Messages leave in the order given: once B has both messages typed for it, anything typed for A
        // that was still to leave would have reached B before. (B's own two may come in either order: the
        // key waits for the text only a moment.)
        const std::string text = R"({"act":2,"cmd":1,"string":"d"})", key = "B1 0D";
        ASSERT_GE(displays.bSide->waitFor(kvtest::FakeDisplayEngines::isUserInput, 2).size(), 2u);
        const auto atB = displays.bSide->matching(kvtest::FakeDisplayEngines::isUserInput);
        std::multiset<std::string> got;
        for (const auto& m : atB) got.insert(kvtest::FakeDisplayEngines::summary(m));
        EXPECT_EQ(got, (std::multiset<std::string>{text, key}));
        // Neither waited for A's connection.
        for (const auto& m : atB) {
            const bool isText = kvtest::FakeDisplayEngines::summary(m) == text;
            EXPECT_LT(lagOf(m, isText ? textGiven : keyGiven).count(), kLagAllowed);
        }
    });
}

// A screen that made its own input manager is left while text typed there still waits for a display whose
// TCP port takes no connection. Letting the manager go does not wait for that connect (the thread that lets
// go, the main thread for a screen, would freeze for the connect time-out, 10 s a message): its sends end
// with it.
TEST(HIDManagerDisplays, LettingGoDoesNotWaitForAConnectUnderWay) {
    TwoDisplays displays(DisplayKind::takesNoConnection);
    ASSERT_TRUE(displays.start());
    auto hid = KVHIDManager::create(displays.app->nodeManager);
    hid->sendKeyboardActionWithCommand(KVKeyboardCommandText, std::optional<std::string>("a"));
    hid->sendKeyboardActionWithCommand(KVHIDCommandKeyDown, KVVirtualKeyBackspace);
    hid->sendKeyboardActionWithCommand(KVKeyboardCommandText, std::optional<std::string>("b"));
    // Once the key is out, a connect for the text is under way. (The wait is long only so that it also
    // holds where the key waits for the first connect to give up.)
    ASSERT_EQ(displays.aSide->waitFor(isInputByUdp, 1, 30s).size(), 1u);

    for (unsigned category : {2u, 8u})
        displays.app->protocolHandler->unregisterActionHandlerForCategory(category);
    auto released = std::async(std::launch::async, [hid = std::move(hid)]() mutable { hid.reset(); });
    EXPECT_EQ(released.wait_for(5s), std::future_status::ready);
}

// The display's spotlight reports -> the delegate. The category is not examined.
TEST_F(HIDManagerTest, SpotlightFeedbackTable) {
    struct Case {
        const char* name;
        nlohmann::json message;
        Transport via;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"on by TCP", {{"act", 8}, {"cmd", 21}}, Transport::tcp, {"spotlight on"}},
        {"off by UDP", {{"act", 8}, {"cmd", 22}}, Transport::udp, {"spotlight off"}},
        {"category 2 with 21", {{"act", 2}, {"cmd", 21}}, Transport::tcp, {"spotlight on"}},
        {"other command", {{"act", 8}, {"cmd", 5}}, Transport::tcp, {}},
        {"sent command echoed", {{"act", 8}, {"cmd", 1}}, Transport::udp, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        deliver([&] { return engines->sendJson(c.message, c.via); });
        EXPECT_EQ(recorder->calls.take(), c.expected);
    }

    // With the delegate gone nothing is called.
    std::weak_ptr<SpotlightRecorder> gone = recorder;
    recorder.reset();
    deliver([&] { return engines->sendSpotlightState(false); });
    EXPECT_TRUE(gone.expired());
}

// A spotlight switch answered by the display comes back to the delegate.
TEST_F(HIDManagerTest, ScriptedSpotlightRoundTrip) {
    engines->answerSpotlight();
    hid->sendSetSpotlightMessage(true);
    ASSERT_TRUE(platform::foundation::RunLoop::main().runUntil([&] { return !recorder->calls.lines().empty(); }, 5s));
    EXPECT_EQ(recorder->calls.take(), std::vector<std::string>{"spotlight on"});
}

// Reports from any other host change nothing.
TEST_F(HIDManagerTest, ReportsFromAnotherHostAreIgnored) {
    kvtest::FakeDisplay stranger({"127.0.0.2"});
    ASSERT_TRUE(stranger.start());
    kvtest::FakeDisplayEngines strangerSide(stranger, app->endpoint());
    deliver([&] { return strangerSide.sendSpotlightState(true, Transport::udp); }, "127.0.0.2");
    deliver([&] { return strangerSide.sendSpotlightState(false, Transport::tcp); }, "127.0.0.2");
    EXPECT_TRUE(recorder->calls.lines().empty());
    deliver([&] { return engines->sendSpotlightState(true); });
    EXPECT_EQ(recorder->calls.take(), std::vector<std::string>{"spotlight on"});
    stranger.stop();
}

TEST_F(HIDManagerTest, RegistersForCategoriesTwoAndEight) {
    EXPECT_EQ(app->protocolHandler->actionHandlerForCategory(2), hid);
    EXPECT_EQ(app->protocolHandler->actionHandlerForCategory(8), hid);
}

}  // namespace
