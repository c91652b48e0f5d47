#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/UIClock.h"
#include "presentation/KVPPTManager.h"
#include "screens/present/KVRemoteShowSession.h"
#include "support/SessionTestSupport.h"

using platform::ui::UIClock;
using Message = kvtest::FakeDisplay::Message;

namespace {

// The session's reports as text lines.
class Recorder : public KVRemoteShowSessionDelegate {
public:
    void remoteShowDidBeginLoading() override { lines.push_back("begin"); }
    void remoteShowDidEndLoading() override { lines.push_back("end"); }
    void remoteShowDidStartPlaying(const std::optional<std::string>& name) override {
        lines.push_back("playing " + name.value_or("<none>"));
    }
    void remoteShowDidFail(const std::string& key) override { lines.push_back("fail " + key); }
    void remoteShowDidStop() override { lines.push_back("stop"); }
    std::vector<std::string> take() { return std::exchange(lines, {}); }
    std::vector<std::string> lines;
};

using Lines = std::vector<std::string>;

// The session on a real engine over the link to a fake display, the UI clock moved by hand.
class RemoteShowSessionTest : public sessiontest::SessionTest, public testing::WithParamInterface<KVRemoteShowKind> {
protected:
    void SetUp() override {
        UIClock::useManualClock();
        SessionTest::SetUp();
        engine = KVPPTManager::create(app->nodeManager);
        session = std::make_shared<KVRemoteShowSession>(GetParam(), engine);
        session->setDelegate(recorder);
    }

    bool wps() const { return GetParam() == KVRemoteShowKind::WPS; }
    int64_t startCmd() const { return wps() ? 12 : 9; }
    // The numbers of the presentation commands the display has received, waiting for `count` of them,
    // sorted: commands sent in quick succession may arrive in either order.
    std::vector<int64_t> commands(size_t count) {
        std::vector<int64_t> out;
        for (const auto& m : engines->waitFor([](const Message& m) { return kvtest::FakeDisplayEngines::isCategory(m, 4); }, count))
            out.push_back(m.json->value("cmd", -1));
        std::sort(out.begin(), out.end());
        return out;
    }

    std::shared_ptr<KVPPTManager> engine;
    std::shared_ptr<KVRemoteShowSession> session;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_P(RemoteShowSessionTest, TimeOutEndsTheWaitAtFiveSecondsAndALateAnswerStillPlays) {
    session->start();
    EXPECT_EQ(recorder->take(), Lines{"begin"});
    EXPECT_TRUE(session->isStartToPlay());
    UIClock::advance(4.99);
    EXPECT_TRUE(recorder->take().empty());
    UIClock::advance(0.01);
    EXPECT_EQ(recorder->take(), (Lines{"end", std::string("fail ") + session->timeoutMessageKey()}));
    EXPECT_FALSE(session->isStartToPlay());

    // The answer after the time-out is taken.
    session->answerReceived(true, std::string("a.doc"));
    EXPECT_EQ(recorder->take(), (Lines{"end", "playing a.doc"}));
    EXPECT_TRUE(session->isPlaying());
    EXPECT_EQ(commands(1), std::vector<int64_t>{startCmd()});
}

TEST_P(RemoteShowSessionTest, FailureIsToldASecondLaterAndPagesGoOutOnlyWhilePlaying) {
    session->start();
    session->nextPage();
    session->previousPage();  // not playing: nothing sent
    session->answerReceived(false, std::nullopt);
    EXPECT_EQ(recorder->take(), Lines{"begin"});
    EXPECT_FALSE(session->hasPendingTimeout());
    UIClock::advance(0.99);
    EXPECT_TRUE(recorder->take().empty());
    UIClock::advance(0.01);
    EXPECT_EQ(recorder->take(), (Lines{"end", std::string("fail ") + session->failureMessageKey()}));
    UIClock::advance(10);  // the time-out was cancelled by the answer
    EXPECT_TRUE(recorder->take().empty());

    session->start();
    session->answerReceived(true, std::nullopt);
    session->nextPage();
    session->previousPage();
    session->stop();
    // WPS: next 15, previous 14, stop 13; whiteboard: next 11, previous 10, and no stop.
    const std::vector<int64_t> expected = wps() ? std::vector<int64_t>{12, 12, 13, 14, 15}
                                                : std::vector<int64_t>{9, 9, 10, 11};
    EXPECT_EQ(commands(expected.size()), expected);
    EXPECT_FALSE(session->isPlaying());
}

// A stop cancels the time-out of the start it ends: the next start waits its own five seconds.
TEST_P(RemoteShowSessionTest, AnOldTimeOutCannotEndANewStart) {
    session->start();
    UIClock::advance(3);
    session->stop();
    session->start();
    recorder->take();
    UIClock::advance(2.5);  // the first start's time-out would have fired here
    EXPECT_TRUE(recorder->take().empty());
    EXPECT_TRUE(session->isStartToPlay());
    UIClock::advance(2.5);
    EXPECT_EQ(recorder->take(), (Lines{"end", std::string("fail ") + session->timeoutMessageKey()}));
}

// Leaving cancels the time-out and a failure dialog still to come, and later answers change nothing.
TEST_P(RemoteShowSessionTest, LeavingCancelsTheTimersAndLaterAnswers) {
    session->start();
    session->answerReceived(false, std::nullopt);
    EXPECT_TRUE(session->hasPendingFailure());
    session->leave();
    EXPECT_FALSE(session->hasPendingFailure());
    EXPECT_FALSE(session->hasPendingTimeout());
    recorder->take();
    session->answerReceived(true, std::string("late.doc"));
    UIClock::advance(10);
    EXPECT_TRUE(recorder->take().empty());
    EXPECT_FALSE(session->isPlaying());

    // Waiting when it leaves: the spinner goes, nothing else comes.
    session->start();
    recorder->take();
    session->leave();
    EXPECT_EQ(recorder->take(), (Lines{"end", "stop"}));
    UIClock::advance(10);
    EXPECT_TRUE(recorder->take().empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, RemoteShowSessionTest, testing::Values(KVRemoteShowKind::WPS, KVRemoteShowKind::Quillet),
                         [](const testing::TestParamInfo<KVRemoteShowKind>& info) {
                             return info.param == KVRemoteShowKind::WPS ? "WPS" : "Whiteboard";
                         });

}  // namespace
