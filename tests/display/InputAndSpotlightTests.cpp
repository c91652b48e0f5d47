// The simulated display's readable input lines, and its scripted spotlight answers against the app's
// own input manager on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DisplayTestRig.h"
#include "input/KVHIDManager.h"
#include "kavelin-display/DisplaySpotlight.h"
#include "kavelin-display/InputDescription.h"
#include "kavelin-display/KeyCommands.h"
#include "support/SessionTestSupport.h"

using kvdisplay::SpotlightAnswer;
using Message = kvtest::FakeDisplay::Message;
using Bytes = kvtest::FakeDisplay::Bytes;
using Transport = kvtest::FakeDisplay::Transport;
using namespace std::chrono_literals;

namespace {

// Bytes commands go over UDP inside the fake display's bytes envelope.
Message bytesMessage(const Bytes& body) {
    Message m;
    m.transport = Transport::udp;
    m.payload = kvtest::FakeDisplay::bytesEnvelope(body);
    return m;
}

// JSON goes over TCP, and both the envelope and `json` are filled from the same object.
Message jsonMessage(const nlohmann::json& json) {
    Message m;
    m.transport = Transport::tcp;
    m.payload = kvtest::FakeDisplay::jsonEnvelope(json);
    m.json = json;
    return m;
}

}  // namespace

// Operands are big-endian 16-bit values, signed for pointer and scroll moves, so FF FD is -3 and
// 80 01 is -32767. Touch positions scale so that FF FF gives 1.00 and 6B 85 gives 0.42.
TEST(DisplayInputLines, SayWhatTheAppAsksInWords) {
    const std::string longText(300, 'a');
    // A command with too few operand bytes is marked short. Known key codes get a name before the
    // number, while others show only the number. Text has its quotes and controls escaped, and
    // past 200 characters it is cut and its full byte count given, 300 here. The heartbeat, the
    // other bytes command, a cmd given as a string, and act 1 give no line.
    const std::vector<std::pair<Message, std::optional<std::string>>> cases = {
        {bytesMessage({0x91, 0, 0, 0, 0}), "left button down"},
        {bytesMessage({0x94, 0, 0, 0, 0}), "left click"},
        {bytesMessage({0x99, 0, 0, 0, 0}), "right click"},
        {bytesMessage({0x92, 0xFF, 0xFD, 0x00, 0x05}), "pointer move by -3, 5"},
        {bytesMessage({0x98, 0x00, 0x00, 0x80, 0x01}), "scroll by 0, -32767"},
        {bytesMessage({0xA1, 0x6B, 0x85, 0x2B, 0x85}), "touch down at 0.42, 0.17"},
        {bytesMessage({0xA3, 0xFF, 0xFF, 0x00, 0x00}), "touch up at 1.00, 0.00"},
        {bytesMessage({0xA1, 0x01}), "touch down (short)"},
        {bytesMessage({0xB1, 8}), "key down Backspace (8)"},
        {bytesMessage({0xB2, 115}), "key up F4 (115)"},
        {bytesMessage({0xB1, 65}), "key down 65"},
        {bytesMessage({0xB2}), "key up (short)"},
        {bytesMessage({0x00}), std::nullopt},  // the heartbeat
        {bytesMessage({0xD1, 0, 1, 0, 2}), std::nullopt},
        {jsonMessage({{"act", 2}, {"cmd", 1}, {"string", "hi \"you\"\n"}}), "text \"hi \\\"you\\\"\\x0A\""},
        {jsonMessage({{"act", 2}, {"cmd", 1}, {"string", longText}}),
         "text \"" + std::string(200, 'a') + "... (300 bytes)\""},
        {jsonMessage({{"act", 2}, {"cmd", 1}}), "text (none)"},
        {jsonMessage({{"act", 2}, {"cmd", 2}, {"key", "switch_window"}}), "named key switch_window"},
        {jsonMessage({{"act", 8}, {"cmd", 1}}), "spotlight on"},
        {jsonMessage({{"act", 8}, {"cmd", 2}}), "spotlight off"},
        {jsonMessage({{"act", 8}, {"cmd", "1"}}), std::nullopt},
        {jsonMessage({{"act", 1}, {"cmd", 1}}), std::nullopt},
    };
    // The trace names the expected line, so a failure shows which case it was.
    for (const auto& [message, expected] : cases) {
        SCOPED_TRACE(expected.value_or("(none)"));
        EXPECT_EQ(kvdisplay::describeInput(message), expected);
    }
}

namespace {

// What the app's category-8 handler received, whole.
class Category8Recorder : public KVProtocolActionHandler, public KVHIDManagerDelegate {
public:
    // JSON actions are kept as their compact dump and spotlight calls as on or off. Both can
    // arrive off the test thread, hence the mutex.
    void processJsonAction(const KVJsonAction& action) override { add(action.jsonDict().dump()); }
    void didReceiveSpotlightMessage(bool on) override { add(on ? "on" : "off"); }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    // Mutable so that the const lines() can still lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Runs the display's spotlight responder by itself on the session test's fake display, with the
// app's input manager reporting to the recorder.
class DisplaySpotlightTest : public sessiontest::SessionTest {
protected:
    void SetUp() override {
        sessiontest::SessionTest::SetUp();
        hid = KVHIDManager::create(app->nodeManager);
        hid->setDelegate(recorder);
    }
    // The display's spotlight, answering the hosts `accepts` lets through (all when empty).
    void startSpotlight(std::function<bool(const std::string&)> accepts = {}) {
        // The answer starts as Confirm. Every line the spotlight logs is kept in `log` under
        // logMutex, because it is written from the display's side.
        spotlight = std::make_unique<kvdisplay::DisplaySpotlight>(
            display, app->endpoint(),
            kvdisplay::DisplaySpotlight::Options{SpotlightAnswer::Confirm, std::move(accepts),
                                                 [this](const std::string& line) {
                                                     std::lock_guard lock(logMutex);
                                                     log.push_back(line);
                                                 }});
    }
    // Switches the spotlight from the app and waits for the display's answer to reach it.
    std::vector<std::string> switchAndHear(bool on) {
        // Counting before sending makes the wait end on this call's answer, not an earlier one.
        // The whole list is returned, so the expected vectors grow from call to call.
        const size_t before = recorder->lines().size();
        hid->sendSetSpotlightMessage(on);
        EXPECT_TRUE(platform::foundation::RunLoop::main().runUntil(
            [&] { return recorder->lines().size() > before; }, 10s));
        return recorder->lines();
    }

    std::unique_ptr<kvdisplay::DisplaySpotlight> spotlight;
    std::shared_ptr<KVHIDManager> hid;
    std::shared_ptr<Category8Recorder> recorder = std::make_shared<Category8Recorder>();
    std::mutex logMutex;
    std::vector<std::string> log;
};

}  // namespace

TEST_F(DisplaySpotlightTest, AnswersAsScripted) {
    startSpotlight();
    // Confirm echoes the requested state. On gives on and turns the spotlight on, and off gives
    // off.
    EXPECT_EQ(switchAndHear(true), (std::vector<std::string>{"on"}));
    EXPECT_TRUE(spotlight->isOn());
    EXPECT_EQ(switchAndHear(false), (std::vector<std::string>{"on", "off"}));
    EXPECT_FALSE(spotlight->isOn());

    // Refuse answers off to an on request and leaves the spotlight off.
    spotlight->setAnswer(SpotlightAnswer::Refuse);
    EXPECT_EQ(switchAndHear(true), (std::vector<std::string>{"on", "off", "off"}));
    EXPECT_FALSE(spotlight->isOn());

    // Silent: the request arrives and nothing comes back; the next answer is the only one heard.
    spotlight->setAnswer(SpotlightAnswer::Silent);
    hid->sendSetSpotlightMessage(true);
    // Its responder has run once it logged the request (not when the request was only recorded).
    ASSERT_TRUE(platform::foundation::RunLoop::main().runUntil(
        [&] {
            std::lock_guard lock(logMutex);
            return std::find(log.begin(), log.end(), "spotlight on asked: not answered (silent)") !=
                   log.end();
        },
        10s));
    // Back under Confirm, the off request adds one more off, making four in all: the silent
    // request added nothing.
    spotlight->setAnswer(SpotlightAnswer::Confirm);
    EXPECT_EQ(switchAndHear(false), (std::vector<std::string>{"on", "off", "off", "off"}));

    std::lock_guard lock(logMutex);
    // The first logged line comes from the first request, which was answered on.
    EXPECT_EQ(log.front(), "spotlight on asked: answered on");
}

TEST_F(DisplaySpotlightTest, AnswersCarryTheRequestsSeq) {
    startSpotlight();
    // Registered as the category-8 handler, the recorder receives the display's answer as raw
    // JSON.
    app->protocolHandler->registerActionHandler(8u, recorder);
    // A request carrying seq 7 is sent as is. The answer must be act 8, cmd 21, with the same seq.
    app->nodeManager->sendJsonActionToConnectedNode({{"act", 8}, {"cmd", 1}, {"seq", 7}}, KVViaTCP);
    ASSERT_TRUE(
        platform::foundation::RunLoop::main().runUntil([&] { return !recorder->lines().empty(); }, 10s));
    EXPECT_EQ(nlohmann::json::parse(recorder->lines().front()),
              (nlohmann::json{{"act", 8}, {"cmd", 21}, {"seq", 7}}));
}

TEST_F(DisplaySpotlightTest, OnlyHostsItAcceptsAreAnswered) {
    startSpotlight([](const std::string& host) { return host == "127.0.0.2"; });
    // Counting messages first lets waitForMessage look only at those that arrive after this point.
    size_t before = display.messageCount();
    hid->sendSetSpotlightMessage(true);
    ASSERT_TRUE(display.waitForMessage([](const Message& m) { return m.isJson(8, 1); }, 10s, before));
    // The display handles one message after the other: once a later one is in, the request was dealt with.
    before = display.messageCount();
    hid->sendHIDActionWithCommand(KVHIDCommandLeftClick, {0, 0});
    ASSERT_TRUE(display.waitForMessage([](const Message& m) { return m.isBytes(); }, 10s, before));
    // Nothing changed and nothing was logged: a host that is not accepted gets neither an answer
    // nor a line.
    EXPECT_FALSE(spotlight->isOn());
    std::lock_guard lock(logMutex);
    EXPECT_TRUE(log.empty());
}

// The same pieces inside the simulated display.

namespace {

// What the app's input manager hears of the spotlight.
class SpotlightHeard : public KVHIDManagerDelegate {
public:
    void didReceiveSpotlightMessage(bool on) override { calls.add(on ? "on" : "off"); }
    sessiontest::CallLog calls;
};

}  // namespace

// Uses the full simulated display through the rig. Input from the connected app appears in its log
// in words, and its spotlight answers follow the answer that the key command sets.
TEST(SimulatedDisplay, InputIsLoggedInWordsAndTheSpotlightAnswersTheConnectedAppAsTheKeySays) {
    displaytest::Rig rig(displaytest::named());
    auto hid = KVHIDManager::create(rig.nodeManager);
    auto heard = std::make_shared<SpotlightHeard>();
    hid->setDelegate(heard);
    ASSERT_EQ(rig.connect(), 1);

    // 32768 and 16384 come out as 0.50 and 0.25. The first three expected parts end in " [", where
    // the message's hex follows.
    hid->sendHIDActionWithCommand(KVHIDCommandTouchDown, {32768, 16384});
    hid->sendHIDActionWithCommand(KVHIDCommandMouseMove, {6, -8});
    hid->sendKeyboardActionWithCommand(KVHIDCommandKeyDown, uint8_t{8});
    hid->sendKeyboardActionWithCommand(KVKeyboardCommandText, std::optional<std::string>("hi"));
    for (const char* line : {" touch down at 0.50, 0.25 [", " pointer move by 6, -8 [",
                             " key down Backspace (8) [", " text \"hi\""})
        EXPECT_TRUE(rig.waitForLine(line)) << line;

    hid->sendSetSpotlightMessage(true);
    // The first request is answered on, under the starting answer.
    ASSERT_TRUE(displaytest::eventually([&] { return heard->calls.lines().size() == 1; }));
    // Key s moves the answer from confirm to refuse, and the new answer is logged before the call
    // returns.
    ASSERT_TRUE(kvdisplay::runKeyCommand(*rig.simulated, 's'));  // confirm → refuse
    EXPECT_TRUE(rig.hasLine("spotlight answers: refuse"));
    hid->sendSetSpotlightMessage(true);
    ASSERT_TRUE(displaytest::eventually([&] { return heard->calls.lines().size() == 2; }));
    // Under refuse, the second on request is answered off.
    EXPECT_EQ(heard->calls.lines(), (std::vector<std::string>{"on", "off"}));
    // The display writes its line once its answer is sent, which the app may have read before that.
    EXPECT_TRUE(rig.waitForLine("spotlight on asked: answered off"));
    // Categories 2 and 8 are not among those the rig's destructor unregisters, so the test
    // releases them itself.
    for (unsigned category : {2u, 8u}) rig.handler->unregisterActionHandlerForCategory(category);
}
