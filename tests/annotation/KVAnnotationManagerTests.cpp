#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>

#include "annotation/KVAnnotationManager.h"
#include "support/DisplayKinds.h"
#include "support/LogCapture.h"
#include "support/SessionTestSupport.h"

using namespace sessiontest;
using Bytes = kvtest::FakeDisplay::Bytes;
using Message = kvtest::FakeDisplay::Message;
using Transport = kvtest::FakeDisplay::Transport;
using nlohmann::json;

namespace {

class AnnotationRecorder : public KVAnnotationControlDelegate, public KVAnnotationEventDelegate {
public:
    void didReceivedRemoteAnnotationState(bool on) override { calls.add(on ? "state on" : "state off"); }
    void didRemoteAnnotationDownWithPointX(uint16_t x, uint16_t y) override { add("down", x, y); }
    void didRemoteAnnotationMoveWithPointX(uint16_t x, uint16_t y) override { add("move", x, y); }
    void didRemoteAnnotationUpWithPointX(uint16_t x, uint16_t y) override { add("up", x, y); }
    CallLog calls;

private:
    void add(const char* what, uint16_t x, uint16_t y) {
        calls.add(std::string(what) + " " + std::to_string(x) + " " + std::to_string(y));
    }
};

bool isAnnotationJson(const Message& m) { return kvtest::FakeDisplayEngines::isCategory(m, 6); }

class AnnotationManagerTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        manager = KVAnnotationManager::create(app->nodeManager);
        manager->setControlDelegate(recorder);
        manager->setEventDelegate(recorder);
    }

    // One pen message with what follows it: `call` must produce exactly `expected` (transport and JSON),
    // in this order, after the `seen` messages before it.
    struct Sent {
        Transport via;
        json message;
    };
    std::vector<Sent> sentAfter(size_t seen, size_t count) {
        auto got = engines->waitFor(isAnnotationJson, seen + count);
        std::vector<Sent> out;
        for (size_t i = seen; i < got.size(); ++i) out.push_back({got[i].transport, *got[i].json});
        return out;
    }

    std::shared_ptr<KVAnnotationManager> manager;
    std::shared_ptr<AnnotationRecorder> recorder = std::make_shared<AnnotationRecorder>();
};

// Every pen-state call -> its message, and the width message that follows it in the same task.
TEST_F(AnnotationManagerTest, PenStateEncoderTable) {
    const auto tcp = Transport::tcp, udp = Transport::udp;
    auto width = [](uint64_t w, Transport via = Transport::udp) {
        return Sent{via, {{"act", 6}, {"cmd", 4}, {"width", w}}};
    };
    struct Case {
        const char* name;
        std::function<void(KVAnnotationManager&)> call;
        std::vector<Sent> expected;
    };
    const std::vector<Case> cases = {
        {"enter over the screen", [](auto& m) { m.sendEnterAnnotationMessage(true); },
         {{tcp, {{"act", 6}, {"cmd", 0}, {"option", 1}}}, width(8)}},
        {"enter over a slide", [](auto& m) { m.sendEnterAnnotationMessage(false); },
         {{tcp, {{"act", 6}, {"cmd", 0}, {"option", 2}}}, width(8)}},
        {"exit", [](auto& m) { m.sendExitAnnotationMessage(); }, {{tcp, {{"act", 6}, {"cmd", 1}}}}},
        {"pure red by UDP", [](auto& m) { m.sendSetPenColorMessageWithRed(255, 0, 0, KVViaUDP); },
         {{udp, {{"act", 6}, {"cmd", 2}, {"r", "255.000000"}, {"g", "0.000000"}, {"b", "0.000000"}}}, width(8)}},
        {"fractions by TCP", [](auto& m) { m.sendSetPenColorMessageWithRed(12.5, 1.0 / 3.0, 254.9999999, KVViaTCP); },
         {{tcp, {{"act", 6}, {"cmd", 2}, {"r", "12.500000"}, {"g", "0.333333"}, {"b", "255.000000"}}}, width(8)}},
        {"eraser on", [](auto& m) { m.sendSetEraserModeMessage(true, KVViaUDP); },
         {{udp, {{"act", 6}, {"cmd", 3}, {"state", "on"}}}, width(50)}},
        {"eraser off", [](auto& m) { m.sendSetEraserModeMessage(false, KVViaTCP); },
         {{tcp, {{"act", 6}, {"cmd", 3}, {"state", "off"}}}, width(50)}},
        {"width", [](auto& m) { m.sendSetPenWidthMessage(20); }, {width(20)}},
        {"width by TCP", [](auto& m) { m.sendSetPenWidthMessage(7, KVViaTCP); }, {width(7, tcp)}},
        {"largest width", [](auto& m) { m.sendSetPenWidthMessage(std::numeric_limits<uint64_t>::max()); },
         {width(std::numeric_limits<uint64_t>::max())}},
    };
    // Sent in order; over one transport (UDP) they also arrive in order, while a TCP message may arrive
    // after the datagram that followed it.
    auto describe = [](const std::vector<Sent>& list, bool sorted) {
        std::vector<std::string> out;
        for (auto& s : list) out.push_back((s.via == Transport::udp ? "udp " : "tcp ") + s.message.dump());
        if (sorted) std::sort(out.begin(), out.end());
        return out;
    };
    size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.call(*manager);
        auto sent = sentAfter(seen, c.expected.size());
        const bool allByUdp =
            std::all_of(c.expected.begin(), c.expected.end(), [](auto& s) { return s.via == Transport::udp; });
        EXPECT_EQ(describe(sent, !allByUdp), describe(c.expected, !allByUdp));
        seen += sent.size();
    }
}

// The colour texts are the C locale's "%f" even when the process runs in a locale with a decimal comma.
TEST_F(AnnotationManagerTest, ColourTextsIgnoreTheProcessLocale) {
    std::string locale;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
        if (std::setlocale(LC_ALL, name)) {
            locale = name;
            break;
        }
    }
    kvtest::TempHome compiled;  // a fresh folder for a locale compiled here when none is installed
    if (locale.empty()) {
        const auto folder = compiled.path() / "locales";
        std::filesystem::create_directories(folder);
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + (folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) {
            ::setenv("LOCPATH", folder.c_str(), 1);
            if (std::setlocale(LC_ALL, "de_DE.UTF-8")) locale = "de_DE.UTF-8";
        }
    }
    if (locale.empty()) GTEST_SKIP() << "no locale with a decimal comma can be had here";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    ASSERT_STREQ(probe, "0,5");

    manager->sendSetPenColorMessageWithRed(0.5, 128, 255, KVViaUDP);
    auto sent = sentAfter(0, 1);
    std::setlocale(LC_ALL, "C");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].message, (json{{"act", 6}, {"cmd", 2}, {"r", "0.500000"}, {"g", "128.000000"}, {"b", "255.000000"}}));
}

// Every point call -> its six-byte datagram; points leave in call order.
TEST_F(AnnotationManagerTest, PointEncoderAndOrder) {
    using Call = void (KVAnnotationManager::*)(uint16_t, uint16_t);
    struct Case {
        Call call;
        uint8_t action;
    };
    const std::vector<Case> cases = {
        {&KVAnnotationManager::sendLaserpenDownEventAtPointX, 0xC1}, {&KVAnnotationManager::sendLaserpenMoveEventAtPointX, 0xC2},
        {&KVAnnotationManager::sendLaserpenUpEventAtPointX, 0xC3},   {&KVAnnotationManager::sendScreenDownEventAtPointX, 0xD1},
        {&KVAnnotationManager::sendScreenMoveEventAtPointX, 0xD2},   {&KVAnnotationManager::sendScreenUpEventAtPointX, 0xD3},
        {&KVAnnotationManager::sendPPTDownEventAtPointX, 0xE1},      {&KVAnnotationManager::sendPPTMoveEventAtPointX, 0xE2},
        {&KVAnnotationManager::sendPPTUpEventAtPointX, 0xE3},
    };
    // The picture point (0.5, 0.25) as the layers scale it: 32767, 16383.
    std::vector<Bytes> expected;
    for (const auto& c : cases) {
        ((*manager).*c.call)(32767, 16383);
        expected.push_back({c.action, 0x7F, 0xFF, 0x3F, 0xFF});
    }
    // A stroke of many moves keeps its order; the edges of the range pass unchanged.
    manager->sendScreenDownEventAtPointX(0, 65535);
    expected.push_back({0xD1, 0x00, 0x00, 0xFF, 0xFF});
    for (uint16_t i = 0; i < 100; ++i) {
        manager->sendScreenMoveEventAtPointX(i, static_cast<uint16_t>(0x0102 + i));
        expected.push_back({0xD2, 0x00, static_cast<uint8_t>(i), 0x01, static_cast<uint8_t>(0x02 + i)});
    }
    manager->sendScreenUpEventAtPointX(65535, 0);
    expected.push_back({0xD3, 0xFF, 0xFF, 0x00, 0x00});

    auto got = engines->waitFor(kvtest::FakeDisplayEngines::isPoint, expected.size());
    std::vector<Bytes> bodies;
    for (auto& m : got) {
        EXPECT_EQ(m.transport, Transport::udp);
        bodies.push_back(m.body());
    }
    EXPECT_EQ(bodies, expected);
    EXPECT_EQ(manager->eventQueue()->label(), "AnnotationManager");
}

// What the user does in order reaches the display in that order, whatever transport each message takes:
// a stroke comes after the enter and the pen colour before it (else its first points are dropped or
// drawn in the old colour), and an exit never overtakes the enter after it (which would leave the display
// out of annotation while the app draws). Each width message stays right behind its own message.
TEST_F(AnnotationManagerTest, PenStateAndStrokesReachTheDisplayInTheOrderGiven) {
    auto isAnnotation = [](const Message& m) {
        return isAnnotationJson(m) || kvtest::FakeDisplayEngines::isPoint(m);
    };
    const std::string enter = R"({"act":6,"cmd":0,"option":1})", exit = R"({"act":6,"cmd":1})",
                      width8 = R"({"act":6,"cmd":4,"width":8})", width50 = R"({"act":6,"cmd":4,"width":50})",
                      red = R"({"act":6,"b":"0.000000","cmd":2,"g":"0.000000","r":"255.000000"})",
                      eraser = R"({"act":6,"cmd":3,"state":"on"})";
    std::vector<std::string> expected;
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        manager->sendEnterAnnotationMessage(true);
        manager->sendSetPenColorMessageWithRed(255, 0, 0, KVViaTCP);
        manager->sendSetPenColorMessageWithRed(255, 0, 0, KVViaUDP);  // a stroke re-sends the tool
        manager->sendScreenDownEventAtPointX(1, 2);
        manager->sendScreenMoveEventAtPointX(3, 4);
        manager->sendScreenUpEventAtPointX(5, 6);
        manager->sendSetEraserModeMessage(true, KVViaTCP);
        manager->sendScreenDownEventAtPointX(7, 8);
        manager->sendScreenUpEventAtPointX(9, 10);
        manager->sendExitAnnotationMessage();
        for (const auto& line : {enter, width8, red, width8, red, width8, std::string("D1 00 01 00 02"),
                                 std::string("D2 00 03 00 04"), std::string("D3 00 05 00 06"), eraser,
                                 width50, std::string("D1 00 07 00 08"), std::string("D3 00 09 00 0A"), exit})
            expected.push_back(line);
    }
    std::vector<std::string> got;
    for (const auto& m : engines->waitFor(isAnnotation, expected.size(), 30s))
        got.push_back(kvtest::FakeDisplayEngines::summary(m));
    EXPECT_EQ(got, expected);
}

// A stroke drawn right after entering annotation, against each kind of display: its points reach the
// display within a moment, whether it has not told the app that it read the enter or has not even taken its
// connection, and one that reads promptly gets the enter and its width before the stroke.
TEST(AnnotationManagerDisplays, StrokesAreNotHeldBehindPenMessagesOrAConnect) {
    const std::vector<std::string> stroke = {"D1 00 01 00 02", "D2 00 03 00 04", "D3 00 05 00 06"};
    forEveryDisplayKind([&](DisplayKind kind, TwoDisplays& displays) {
        auto manager = KVAnnotationManager::create(displays.app->nodeManager);

        manager->sendEnterAnnotationMessage(true);
        std::vector<std::chrono::steady_clock::time_point> given;
        given.push_back(std::chrono::steady_clock::now());
        manager->sendScreenDownEventAtPointX(1, 2);
        given.push_back(std::chrono::steady_clock::now());
        manager->sendScreenMoveEventAtPointX(3, 4);
        given.push_back(std::chrono::steady_clock::now());
        manager->sendScreenUpEventAtPointX(5, 6);

        const auto arrived = displays.aSide->waitFor(kvtest::FakeDisplayEngines::isPoint, stroke.size());
        ASSERT_EQ(arrived.size(), stroke.size());
        for (size_t i = 0; i < stroke.size(); ++i) {
            EXPECT_EQ(kvtest::FakeDisplayEngines::summary(arrived[i]), stroke[i]);
            EXPECT_LT(lagOf(arrived[i], given[i]).count(), kLagAllowed) << stroke[i];
        }
        if (kind == DisplayKind::closesAtOnce) {
            std::vector<std::string> expected = {R"({"act":6,"cmd":0,"option":1})",
                                                 R"({"act":6,"cmd":4,"width":8})"};
            expected.insert(expected.end(), stroke.begin(), stroke.end());
            std::vector<std::string> got;
            auto isAnnotation = [](const Message& m) {
                return isAnnotationJson(m) || kvtest::FakeDisplayEngines::isPoint(m);
            };
            for (const auto& m : displays.aSide->waitFor(isAnnotation, expected.size()))
                got.push_back(kvtest::FakeDisplayEngines::summary(m));
            EXPECT_EQ(got, expected);
        }
    });
}

// The display's annotation state -> the control delegate: only the text "on" means on.
TEST_F(AnnotationManagerTest, RemoteStateTable) {
    struct Case {
        const char* name;
        std::optional<json> state;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"on", json("on"), "state on"},     {"upper case", json("ON"), "state off"},
        {"off", json("off"), "state off"},  {"a number", json(1), "state off"},
        {"true", json(true), "state off"},  {"null", json(nullptr), "state off"},
        {"absent", std::nullopt, "state off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        deliver([&] { return engines->sendAnnotationState(c.state); });
        EXPECT_EQ(recorder->calls.take(), std::vector<std::string>{c.expected});
    }
    // Other commands of category 6 are not read.
    deliver([&] { return engines->sendJson({{"act", 6}, {"cmd", 21}, {"state", "on"}}, Transport::udp); });
    EXPECT_TRUE(recorder->calls.take().empty());
}

// The state is any text the display sends: its log line shows at most the first 64 bytes, and is written
// at most once a second however fast the states come; every state still reaches the screen.
TEST_F(AnnotationManagerTest, TheStateLineShowsTheTextsStartAtMostOnceASecond) {
    const std::string huge = "on" + std::string(4000, 'x');
    const auto captured = kvtest::captureLogLines("received remote annotation state :", [&] {
        for (int i = 0; i < 100; ++i) deliver([&] { return engines->sendAnnotationState(json(huge), Transport::udp); });
    });
    ASSERT_FALSE(captured.lines.empty());
    EXPECT_LE(captured.lines.size(), captured.allowedPerSecond());
    for (const auto& line : captured.lines) EXPECT_LT(line.size(), 200u) << line;
    EXPECT_NE(captured.lines.front().find(":on" + std::string(62, 'x') + "... (4002 bytes)"), std::string::npos)
        << captured.lines.front();
    EXPECT_EQ(recorder->calls.take().size(), 100u);
}

// Enter answered by the display: the screen hears that annotation is on.
TEST_F(AnnotationManagerTest, ScriptedEnterRoundTrip) {
    engines->answerAnnotationMode();
    manager->sendEnterAnnotationMessage(true);
    ASSERT_TRUE(platform::foundation::RunLoop::main().runUntil([&] { return !recorder->calls.lines().empty(); }, 5s));
    EXPECT_EQ(recorder->calls.take(), std::vector<std::string>{"state on"});
}

// The display's own strokes (category 0xD0) -> the event delegate.
TEST_F(AnnotationManagerTest, RemoteStrokeTable) {
    struct Case {
        const char* name;
        Bytes raw;
        Transport via;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"down", {0xD1, 0x12, 0x34, 0x56, 0x78}, Transport::udp, {"down 4660 22136"}},
        {"move by TCP", {0xD2, 0xFF, 0xFF, 0x00, 0x00}, Transport::tcp, {"move 65535 0"}},
        {"up", {0xD3, 0x00, 0x01, 0x80, 0x00}, Transport::udp, {"up 1 32768"}},
        {"command 0", {0xD0, 0x12, 0x34, 0x56, 0x78}, Transport::udp, {}},
        {"command 4", {0xD4, 0x12, 0x34, 0x56, 0x78}, Transport::udp, {}},
        {"command 15", {0xDF, 0x12, 0x34, 0x56, 0x78}, Transport::udp, {}},
        {"one byte short", {0xD1, 0x12, 0x34, 0x56}, Transport::udp, {}},
        {"action alone", {0xD2}, Transport::tcp, {}},
        {"trailing bytes", {0xD1, 0x00, 0x02, 0x00, 0x03, 0x99}, Transport::udp, {"down 2 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        deliver([&] { return engines->sendBytes(c.raw, c.via); });
        EXPECT_EQ(recorder->calls.take(), c.expected);
    }
    // A layer that took the events and went away is not called.
    manager->setEventDelegate(std::make_shared<AnnotationRecorder>());
    deliver([&] { return engines->sendStroke(0xD1, 1, 2); });
    EXPECT_TRUE(recorder->calls.take().empty());
}

// State and strokes from any other host change nothing.
TEST_F(AnnotationManagerTest, MessagesFromAnotherHostAreIgnored) {
    kvtest::FakeDisplay stranger({"127.0.0.2"});
    ASSERT_TRUE(stranger.start());
    kvtest::FakeDisplayEngines strangerSide(stranger, app->endpoint());
    deliver([&] { return strangerSide.sendAnnotationState(json("on")); }, "127.0.0.2");
    deliver([&] { return strangerSide.sendAnnotationState(json("off"), Transport::udp); }, "127.0.0.2");
    deliver([&] { return strangerSide.sendStroke(0xD1, 1, 2); }, "127.0.0.2");
    deliver([&] { return strangerSide.sendStroke(0xD3, 1, 2, Transport::tcp); }, "127.0.0.2");
    EXPECT_TRUE(recorder->calls.lines().empty());
    deliver([&] { return engines->sendStroke(0xD2, 5, 6); });
    EXPECT_EQ(recorder->calls.take(), std::vector<std::string>{"move 5 6"});
    stranger.stop();
}

TEST_F(AnnotationManagerTest, RegistersForCategoriesSixAnd208) {
    EXPECT_EQ(app->protocolHandler->actionHandlerForCategory(6), manager);
    EXPECT_EQ(app->protocolHandler->actionHandlerForCategory(208), manager);
}

// Until the engine is made, the display's state finds no handler and is dropped.
TEST(AnnotationManagerRegistration, StateBeforeTheEngineIsDropped) {
    kvtest::FakeDisplay display;
    ASSERT_TRUE(display.start());
    {
        ConnectedApp app(display);
        kvtest::FakeDisplayEngines engines(display, app.endpoint());
        auto recorder = std::make_shared<AnnotationRecorder>();
        ASSERT_TRUE(engines.sendAnnotationState(json("on")));
        ASSERT_TRUE(app.waitForReceived("127.0.0.1", 1));
        auto manager = KVAnnotationManager::create(app.nodeManager);
        manager->setControlDelegate(recorder);
        EXPECT_TRUE(recorder->calls.lines().empty());
        ASSERT_TRUE(engines.sendAnnotationState(json("on")));
        ASSERT_TRUE(app.waitForReceived("127.0.0.1", 2));
        EXPECT_EQ(recorder->calls.take(), std::vector<std::string>{"state on"});
    }
    display.stop();
}

}  // namespace
