/*
 * Drives a KVPPTManager against a fake display in both directions. Commands it sends are caught as
 * category-4 messages whose JSON carries act, cmd and seq. Feedback the fake display sends back
 * becomes delegate calls, which one recorder writes as text lines. A per-engine seq counter links
 * the two: each command takes the next number, and feedback carrying an older seq, or answering an
 * earlier WPS or whiteboard start, is expected to be dropped. Further tests cover which engine
 * owns the category, which host is heard, and how often receipt is logged.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "support/LogCapture.h"
#include "support/SessionTestSupport.h"
#include "platform/foundation/Bundle.h"
#include "presentation/KVPPTManager.h"

using namespace sessiontest;
using Message = kvtest::FakeDisplay::Message;
using Transport = kvtest::FakeDisplay::Transport;
using nlohmann::json;

namespace {

std::string text(const std::optional<std::string>& value) { return value ? *value : "<none>"; }

// Serves as the play, WPS and whiteboard delegate at once and turns every callback into one text
// line with its arguments in call order. A table row can then state the exact calls a feedback
// should cause, and an empty list means it causes none.
class PresentationRecorder : public KVPPTControlDelegate, public KVWPSControlDelegate, public KVQuilletControlDelegate {
public:
    void onPlayFeedbackWithfuid(const std::optional<std::string>& fuid, const std::optional<std::string>& fileName,
                                uint64_t totalPage, uint64_t currentPage, int playAction) override {
        calls.add("play " + text(fuid) + " " + text(fileName) + " " + std::to_string(totalPage) + " " +
                  std::to_string(currentPage) + " " + std::to_string(playAction));
    }
    void onStopFeedback() override { calls.add("stop"); }
    void onErrorFeedback(const KVError& error) override {
        // An error line carries domain, code and failure reason, so a table row can expect
        // PPTErrorDomain with the display's own errorCode and the localized text.
        calls.add("error " + error.domain + " " + std::to_string(error.code) + " " + error.failureReason);
    }
    void onReadyThumbnailWithFuid(const std::optional<std::string>& fuid, uint64_t totalPage,
                                  const std::optional<std::string>& fileName, double width, double height) override {
        // Two %.17g numbers with signs and exponents, a space and the terminator fit well within
        // 64 bytes.
        char size[64];
        // %.17g prints every digit a double needs to round-trip, so a size that went through a
        // float shows the float's error: 0.1 becomes 0.10000000149011612, while 1024.5 and 768
        // print as written.
        std::snprintf(size, sizeof size, "%.17g %.17g", width, height);
        calls.add("thumbnails " + text(fuid) + " " + std::to_string(totalPage) + " " + text(fileName) + " " + size);
    }
    void didGetPPTFullScreenWidth(int64_t width, int64_t height) override {
        calls.add("screen " + std::to_string(width) + " " + std::to_string(height));
    }
    void remoteNodeDidStartPlaying() override { calls.add("started"); }
    void remoteNodeDidStopPlaying() override { calls.add("stopped"); }
    // The page is unsigned, so a display's -1 arrives as 2^64 − 1 = 18446744073709551615, which
    // the decoder table expects verbatim.
    void remoteNodeDidTurnToPage(uint64_t page) override { calls.add("turned " + std::to_string(page)); }
    void didReceivedWPSMessage(bool success, const std::optional<std::string>& fileName) override {
        calls.add(std::string("wps ") + (success ? "yes " : "no ") + text(fileName));
    }
    void didReceivedQuilletMessage(bool success) override { calls.add(success ? "quillet yes" : "quillet no"); }

    CallLog calls;
};

// Picks the presentation messages out of everything the fake display receives; waitFor counts only
// these.
bool isPresentation(const Message& m) { return kvtest::FakeDisplayEngines::isCategory(m, 4); }

class PPTManagerTest : public SessionTest {
protected:
    // The base setup runs first; the manager is then made on the session's node manager, and all
    // three delegates are set before any test sends or delivers anything.
    void SetUp() override {
        SessionTest::SetUp();
        manager = KVPPTManager::create(app->nodeManager);
        manager->setDelegate(recorder);
        manager->setWpsDelegate(recorder);
        manager->setQuilletDelegate(recorder);
    }

    // Sends the feedback and returns the delegate calls it made.
    std::vector<std::string> feedback(int64_t cmd, const json& members, Transport via = Transport::tcp) {
        // The recorded lines are taken right after the delivery, so each call's result holds only
        // the calls its own feedback caused and the next row starts from an empty log.
        deliver([&] { return engines->sendPresentationFeedback(cmd, members, via); });
        return recorder->calls.take();
    }

    std::shared_ptr<KVPPTManager> manager;
    // Made when the fixture is constructed, so it already exists when SetUp hands it to the
    // manager.
    std::shared_ptr<PresentationRecorder> recorder = std::make_shared<PresentationRecorder>();
};

// Every command -> its JSON by TCP, numbered 1, 2, 3 ... in the order issued (one at a time here).
TEST_F(PPTManagerTest, CommandEncoderTable) {
    struct Case {
        const char* name;
        std::function<void(KVPPTManager&)> call;
        int cmd;
        json extra;
    };
    const std::vector<Case> cases = {
        {"start show", [](auto& m) { m.sendStartPPTMessage(); }, 0, {}},
        {"stop show", [](auto& m) { m.sendStopPPTMessage(); }, 1, {}},
        {"previous slide", [](auto& m) { m.sendDoPrevSlideMessage(); }, 2, {}},
        {"next slide", [](auto& m) { m.sendDoNextSlideMessage(); }, 3, {}},
        {"go to slide", [](auto& m) { m.sendSetSlideMessage(12); }, 4, {{"slide", 12}}},
        {"blank screen on", [](auto& m) { m.sendSetBlackScreenMessage(true); }, 5, {{"state", 1}}},
        {"blank screen off", [](auto& m) { m.sendSetBlackScreenMessage(false); }, 5, {{"state", 0}}},
        {"laser pen on", [](auto& m) { m.sendSetLaserpenMessage(true); }, 6, {{"state", 1}}},
        {"laser pen off", [](auto& m) { m.sendSetLaserpenMessage(false); }, 6, {{"state", 0}}},
        {"slide images", [](auto& m) { m.sendGetThumbnailMessage(); }, 8, {}},
        {"start whiteboard", [](auto& m) { m.sendStartQuilletMessage(); }, 9, {}},
        {"whiteboard previous", [](auto& m) { m.sendDoPrevQuilletSlideMessage(); }, 10, {}},
        {"whiteboard next", [](auto& m) { m.sendDoNextQuilletSlideMessage(); }, 11, {}},
        {"start WPS", [](auto& m) { m.sendStartWPSMessage(); }, 12, {}},
        {"stop WPS", [](auto& m) { m.sendStopWPSMessage(); }, 13, {}},
        {"WPS previous", [](auto& m) { m.sendDoPrevWPSSlideMessage(); }, 14, {}},
        {"WPS next", [](auto& m) { m.sendDoNextWPSSlideMessage(); }, 15, {}},
    };
    // seq counts the commands issued so far. Since each case issues exactly one, the n-th case
    // expects n messages in all and its own to carry seq n; for example "go to slide" is fifth and
    // expects {act 4, cmd 4, seq 5, slide 12}.
    uint64_t seq = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.call(*manager);
        ++seq;
        auto got = engines->waitFor(isPresentation, seq);
        ASSERT_EQ(got.size(), seq);
        json expected{{"act", 4}, {"cmd", c.cmd}, {"seq", seq}};
        // Rows with no extra members leave extra as null, so the merge is skipped. Object rows add
        // their members, e.g. state 1 and state 0 for the two blank-screen rows.
        if (c.extra.is_object()) expected.update(c.extra);
        EXPECT_EQ(*got.back().json, expected);
        EXPECT_EQ(got.back().transport, Transport::tcp);
        // The manager's counter must equal the last number sent, so no command took a number twice
        // or skipped one.
        EXPECT_EQ(manager->seq(), seq);
    }
}

// The plain commands and the slide-image request are numbered before the call returns; the three
// commands with a member take their number when their task runs.
TEST_F(PPTManagerTest, WhereTheNumberIsTaken) {
    // These two are numbered before the call returns, so seq() is read right away with no waiting.
    manager->sendDoNextSlideMessage();
    EXPECT_EQ(manager->seq(), 1u);
    manager->sendGetThumbnailMessage();
    EXPECT_EQ(manager->seq(), 2u);
    manager->sendSetSlideMessage(3);
    // Polls seq() while the main run loop turns, for up to 5 s, because an immediate read could
    // still give 2.
    EXPECT_TRUE(platform::foundation::RunLoop::main().runUntil([&] { return manager->seq() == 3; }, 5s));
    EXPECT_EQ(engines->waitFor(isPresentation, 3).size(), 3u);
}

// Commands from many threads at once: every number from 1 to n once, none shared.
TEST_F(PPTManagerTest, SequenceNumbersAreUniqueAcrossThreads) {
    // 8 threads × 12 commands = 96. (i + t) % 3 rotates each thread through the three kinds, so
    // the deferred slide and laser-pen commands interleave with the immediate next-slide command
    // and both numbering paths compete for the counter.
    constexpr int kThreads = 8, kEach = 12;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) {
                if ((i + t) % 3 == 0) {
                    manager->sendSetSlideMessage(static_cast<uint64_t>(i));
                } else if ((i + t) % 3 == 1) {
                    manager->sendDoNextSlideMessage();
                } else {
                    manager->sendSetLaserpenMessage(true);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    constexpr size_t kTotal = kThreads * kEach;
    // A set of all 96 seq values holding 96 entries, with smallest 1 and largest 96, can only be
    // exactly 1 to 96: each number used once, none repeated or skipped.
    auto got = engines->waitFor(isPresentation, kTotal, 20s);
    ASSERT_EQ(got.size(), kTotal);
    std::set<uint64_t> numbers;
    for (auto& m : got) numbers.insert((*m.json)["seq"].get<uint64_t>());
    EXPECT_EQ(numbers.size(), kTotal);
    EXPECT_EQ(*numbers.begin(), 1u);
    EXPECT_EQ(*numbers.rbegin(), kTotal);
    EXPECT_EQ(manager->seq(), kTotal);
}

// The display's feedback -> the delegate calls, with the counter at 3.
TEST_F(PPTManagerTest, FeedbackDecoderTable) {
    // With the counter at 3, command 20 is expected to pass only for seq 3 or later (seq 2
    // dropped, 7 passes), and a missing seq reads 0 and is dropped. The rows for 21 to 24 pass
    // whatever their seq.
    manager->setSeq(3);
    const std::string noPPT = platform::foundation::Bundle::main().localizedString("ppt_err_noppt");
    // The error rows expect the localized text as failure reason. If the bundle returned the bare
    // key, those rows could pass by accident, so the text must differ from its key.
    ASSERT_NE(noPPT, "ppt_err_noppt");
    const json playing{{"seq", 3}, {"status", 1}, {"fuid", "F"}, {"name", "N"}, {"totalPage", 12}, {"currentPage", 4}};
    // Copies the base row and overrides or adds members, so each "playing" variant differs from
    // the base only in what its name says.
    auto with = [](json base, const json& more) {
        base.update(more);
        return base;
    };
    struct Case {
        const char* name;
        int64_t cmd;
        json members;
        std::vector<std::string> expected;
    };
    // Worked rows: errorCode -7 wins over status 1; a missing or wrongly typed playAction yields
    // 2, but an explicit 0 is kept; page counts sent as the texts "30" and "5" read as 30 and 5;
    // statuses 2, 3, 4, 8, 9 and -2 cause no call.
    const std::vector<Case> cases = {
        {"error", 20, {{"seq", 3}, {"errorCode", -1}}, {"error PPTErrorDomain -1 " + noPPT}},
        {"error wins over status", 20, {{"seq", 3}, {"errorCode", -7}, {"status", 1}}, {"error PPTErrorDomain -7 " + noPPT}},
        {"playing, no playAction: turned", 20, playing, {"play F N 12 4 2"}},
        {"playing, jumped", 20, with(playing, {{"playAction", 1}}), {"play F N 12 4 1"}},
        {"playing, playAction 0 present", 20, with(playing, {{"playAction", 0}}), {"play F N 12 4 0"}},
        {"playing, playAction of the wrong type", 20, with(playing, {{"playAction", json::array()}}), {"play F N 12 4 2"}},
        {"playing, texts of the wrong type", 20, with(playing, {{"fuid", 77}, {"name", json::object()}}),
         {"play <none> <none> 12 4 2"}},
        {"playing, numeric texts", 20, with(playing, {{"totalPage", "30"}, {"currentPage", "5"}}), {"play F N 30 5 2"}},
        {"no status, no errorCode: stopped", 20, {{"seq", 3}}, {"stop"}},
        {"errorCode 0", 20, {{"seq", 3}, {"errorCode", 0}, {"status", 0}}, {"stop"}},
        {"turned", 20, {{"seq", 3}, {"status", 5}, {"currentPage", 9}}, {"turned 9"}},
        {"turned to a negative page keeps its sign", 20, {{"seq", 3}, {"status", 5}, {"currentPage", -1}},
         {"turned 18446744073709551615"}},
        {"started", 20, {{"seq", 3}, {"status", 6}}, {"started"}},
        {"stopped", 20, {{"seq", 3}, {"status", 7}}, {"stopped"}},
        {"status 2", 20, {{"seq", 3}, {"status", 2}}, {}},
        {"status 3", 20, {{"seq", 3}, {"status", 3}}, {}},
        {"status 4", 20, {{"seq", 3}, {"status", 4}}, {}},
        {"status 8", 20, {{"seq", 3}, {"status", 8}}, {}},
        {"status 9", 20, {{"seq", 3}, {"status", 9}}, {}},
        {"negative status", 20, {{"seq", 3}, {"status", -2}}, {}},
        {"stale seq", 20, {{"seq", 2}, {"status", 0}}, {}},
        {"no seq after sending", 20, {{"status", 0}}, {}},
        {"later seq", 20, {{"seq", 7}, {"status", 0}}, {"stop"}},
        {"slide images ready", 21, {{"fuid", "F"}, {"name", "N"}, {"totalPage", 5}, {"width", 1024.5}, {"height", 768}},
         {"thumbnails F 5 N 1024.5 768"}},
        {"slide image size through a float", 21, {{"seq", 0}, {"width", 0.1}},
         {"thumbnails <none> 0 <none> 0.10000000149011612 0"}},
        {"screen size", 22, {{"seq", 1}, {"width", 1920}, {"height", 1080}}, {"screen 1920 1080"}},
        {"whiteboard ok", 23, {{"status", 1}}, {"quillet yes"}},
        {"whiteboard failed", 23, {{"status", 0}}, {"quillet no"}},
        {"whiteboard without status", 23, json::object(), {"quillet no"}},
        {"WPS ok", 24, {{"status", 1}, {"file_name", "a.ppt"}}, {"wps yes a.ppt"}},
        {"WPS failed drops the name", 24, {{"status", 0}, {"file_name", "a.ppt"}}, {"wps no <none>"}},
        {"unknown command", 25, {{"seq", 3}, {"status", 0}}, {}},
        {"a command the phone sends", 3, {{"seq", 3}, {"status", 0}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(feedback(c.cmd, c.members), c.expected);
    }
    // UDP is read the same way.
    EXPECT_EQ(feedback(20, {{"seq", 3}, {"status", 6}}, Transport::udp), std::vector<std::string>{"started"});
}

// Every category-4 message from the display is logged with its command as a signed number (each by an
// engine of its own here: one engine writes the line at most once a second).
TEST_F(PPTManagerTest, ReceivedCommandIsLogged) {
    // Besides a regular command, -1 checks that the logged command is written signed rather than
    // wrapped to a huge unsigned value.
    for (int64_t cmd : {20, -1}) {
        SCOPED_TRACE(cmd);
        // Replacing manager makes the new engine the category's handler, as
        // NewestEngineTakesTheCategory shows, so the message reaches a fresh engine.
        manager = KVPPTManager::create(app->nodeManager);
        // Capturing only around the delivery keeps other output out of the searched text. Status 9
        // is used because the table expects it to cause no delegate call.
        testing::internal::CaptureStderr();
        deliver([&] { return engines->sendPresentationFeedback(cmd, {{"seq", 0}, {"status", 9}}); });
        const std::string log = testing::internal::GetCapturedStderr();
        // The trailing newline anchors the end of the number, so "action cmd:20" cannot be
        // satisfied by a longer line such as "action cmd:200".
        EXPECT_NE(log.find("action cmd:" + std::to_string(cmd) + "\n"), std::string::npos) << log;
    }
}

// A display that answers as fast as it can does not flood the log: the answer line is written at most
// once a second, and every answer is still handled.
TEST_F(PPTManagerTest, TheAnswerLineIsLoggedAtMostOnceASecond) {
    // 200 screen-size answers, each with its own width, are delivered back to back over UDP; only
    // log lines containing the prefix are kept.
    const auto captured = kvtest::captureLogLines("action cmd:", [&] {
        for (int i = 0; i < 200; ++i) {
            deliver([&] { return engines->sendPresentationFeedback(22, {{"width", i}, {"height", 1}}, Transport::udp); });
        }
    });
    ASSERT_FALSE(captured.lines.empty());
    // Logged lines must stay within captured.allowedPerSecond(), while all 200 answers must still
    // reach the recorder as calls.
    EXPECT_LE(captured.lines.size(), captured.allowedPerSecond());
    EXPECT_EQ(recorder->calls.take().size(), 200u);
}

// Feedback without "seq" reads 0: it passes while nothing was sent, and not after the first command.
TEST_F(PPTManagerTest, FeedbackWithoutSeqPassesOnlyBeforeTheFirstSend) {
    // Before any send the counter is 0, so a missing seq (read as 0) passes. After the start
    // command it is 1, so both a missing seq and an explicit 0 are dropped, and seq 1 passes.
    EXPECT_EQ(feedback(20, {{"status", 0}}), std::vector<std::string>{"stop"});
    manager->sendStartPPTMessage();
    EXPECT_TRUE(feedback(20, {{"status", 0}}).empty());
    EXPECT_TRUE(feedback(20, {{"seq", 0}, {"status", 0}}).empty());
    EXPECT_EQ(feedback(20, {{"seq", 1}, {"status", 0}}), std::vector<std::string>{"stop"});
    // Confirms the start command itself went out as exactly one presentation message.
    EXPECT_EQ(engines->waitFor(isPresentation, 1).size(), 1u);
}

// A show started on the phone and answered by the display comes back as play feedback.
TEST_F(PPTManagerTest, ScriptedStartShowRoundTrip) {
    // The fake display answers only cmd 0, start show in the encoder table, and replies with
    // playing status. Any other command, or one with no cmd (read as -1), gets no answer.
    engines->answerPresentationCommands([](const json& command) -> std::optional<json> {
        if (command.value("cmd", -1) != 0) return std::nullopt;
        return json{{"errorCode", 0}, {"status", 1}, {"fuid", "P1"}, {"name", "Deck.pptx"}, {"totalPage", 20},
                    {"currentPage", 1}, {"playAction", 1}};
    });
    manager->sendStartPPTMessage();
    // Turns the main run loop until the first delegate line appears, for up to 5 s, since the
    // answer comes back asynchronously.
    ASSERT_TRUE(platform::foundation::RunLoop::main().runUntil([&] { return !recorder->calls.lines().empty(); }, 5s));
    EXPECT_EQ(recorder->calls.take(), std::vector<std::string>{"play P1 Deck.pptx 20 1 1"});
}

// The newest engine takes category 4: the older one hears nothing more, and feedback for a delegate the
// new engine does not have is dropped.
TEST_F(PPTManagerTest, NewestEngineTakesTheCategory) {
    // A second engine on the same node manager takes category 4 from the fixture's engine. It has
    // only a WPS delegate, so play feedback sent to it has nowhere to go.
    auto wpsScreen = std::make_shared<PresentationRecorder>();
    auto newer = KVPPTManager::create(app->nodeManager);
    newer->setWpsDelegate(wpsScreen);
    EXPECT_EQ(app->protocolHandler->actionHandlerForCategory(4), newer);

    // The "started" feedback carries seq 0, matching newer's untouched counter, so only the
    // missing delegate explains its silence.
    deliver([&] { return engines->sendPresentationFeedback(20, {{"seq", 0}, {"status", 6}}); });
    deliver([&] { return engines->sendPresentationFeedback(24, {{"status", 1}, {"file_name", "b.doc"}}); });
    // The fixture's recorder stays empty, and only the WPS answer reaches the new engine's
    // delegate.
    EXPECT_TRUE(recorder->calls.lines().empty());
    EXPECT_EQ(wpsScreen->calls.take(), std::vector<std::string>{"wps yes b.doc"});

    // Each engine numbers its own commands.
    manager->sendDoNextSlideMessage();
    newer->sendStartWPSMessage();
    // Both counters read 1: numbering belongs to each engine and is not shared through the node
    // manager.
    EXPECT_EQ(manager->seq(), 1u);
    EXPECT_EQ(newer->seq(), 1u);
    EXPECT_EQ(engines->waitFor(isPresentation, 2).size(), 2u);
}

// Feedback from any other host changes nothing.
TEST_F(PPTManagerTest, FeedbackFromAnotherHostIsIgnored) {
    // A second fake display on another loopback address sends feedback for every command from 20
    // to 24 by TCP, then one by UDP; none may reach the recorder.
    kvtest::FakeDisplay stranger({"127.0.0.2"});
    ASSERT_TRUE(stranger.start());
    kvtest::FakeDisplayEngines strangerSide(stranger, app->endpoint());
    for (int64_t cmd : {20, 21, 22, 23, 24}) {
        deliver([&] { return strangerSide.sendPresentationFeedback(cmd, {{"seq", 9}, {"status", 1}}); }, "127.0.0.2");
    }
    deliver([&] { return strangerSide.sendPresentationFeedback(20, {{"status", 0}}, Transport::udp); }, "127.0.0.2");
    EXPECT_TRUE(recorder->calls.lines().empty());
    // A valid answer from the session's own display still gets through afterward, so the silence
    // above is not because the manager stopped listening.
    EXPECT_EQ(feedback(23, {{"status", 1}}), std::vector<std::string>{"quillet yes"});
    stranger.stop();
}

}  // namespace

// A WPS or whiteboard answer counts only for the last start of its kind: one that echoes an earlier
// start would end the start waiting now. An answer without "seq" is taken (displays need not echo it);
// one whose status or seq cannot be read at all says nothing and is dropped.
TEST_F(PPTManagerTest, StartAnswersOfEarlierStartsAndUnreadableAnswersAreDropped) {
    // Two WPS starts around a whiteboard start leave the last WPS start at seq 3 and the
    // whiteboard start at 2.
    manager->sendStartWPSMessage();      // seq 1
    manager->sendStartQuilletMessage();  // seq 2
    manager->sendStartWPSMessage();      // seq 3
    // The WPS slide command moves the counter to 4, but it is not a start, so lastWPSStartSeq
    // stays 3.
    manager->sendDoNextWPSSlideMessage();  // seq 4: not a start
    EXPECT_EQ(manager->lastWPSStartSeq(), 3u);
    EXPECT_EQ(manager->lastQuilletStartSeq(), 2u);
    // Confirms all four commands went out before any answer is fed back.
    EXPECT_EQ(engines->waitFor(isPresentation, 4).size(), 4u);

    struct Case {
        const char* name;
        int64_t cmd;
        json members;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"WPS answer to an earlier start", 24, {{"seq", 1}, {"status", 1}, {"file_name", "old.doc"}}, {}},
        {"WPS answer to the last start", 24, {{"seq", 3}, {"status", 1}, {"file_name", "a.doc"}}, {"wps yes a.doc"}},
        {"WPS answer numbered after it", 24, {{"seq", 4}, {"status", 0}}, {"wps no <none>"}},
        {"WPS answer without seq", 24, {{"status", 1}, {"file_name", "b.doc"}}, {"wps yes b.doc"}},
        {"WPS seq as text", 24, {{"seq", "2"}, {"status", 1}}, {}},
        {"WPS status null", 24, {{"seq", 3}, {"status", nullptr}}, {}},
        {"WPS status array", 24, {{"seq", 3}, {"status", json::array({1})}}, {}},
        {"WPS status object", 24, {{"seq", 3}, {"status", {{"ok", 1}}}}, {}},
        {"WPS seq null", 24, {{"seq", nullptr}, {"status", 1}}, {}},
        {"WPS seq object", 24, {{"seq", json::object()}, {"status", 1}}, {}},
        {"WPS status as text", 24, {{"seq", 3}, {"status", "1"}, {"file_name", "c.doc"}}, {"wps yes c.doc"}},
        {"WPS name not text", 24, {{"seq", 3}, {"status", 1}, {"file_name", 42}}, {"wps yes <none>"}},
        {"whiteboard answer to an earlier start", 23, {{"seq", 1}, {"status", 1}}, {}},
        {"whiteboard answer to the last start", 23, {{"seq", 2}, {"status", 1}}, {"quillet yes"}},
        {"whiteboard status array", 23, {{"seq", 2}, {"status", json::array()}}, {}},
        {"whiteboard without seq", 23, {{"status", 0}}, {"quillet no"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(feedback(c.cmd, c.members), c.expected);
    }
}
