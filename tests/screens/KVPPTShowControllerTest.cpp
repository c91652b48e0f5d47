#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "link/KVNode.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIClock.h"
#include "presentation/KVPPTManager.h"
#include "screens/slides/KVPPTShowController.h"
#include "support/FakeDisplaySlideShow.h"
#include "support/SessionTestSupport.h"
#include "util/KVTextFormat.h"

using platform::foundation::RunLoop;
using platform::ui::UIClock;
using Message = kvtest::FakeDisplay::Message;
using Lines = std::vector<std::string>;

namespace {

// The image side as the controller sees it, its calls written down; whether the first images are all
// on the phone is the test's choice.
class FakeSlideImages : public KVPPTSlideImageProvider {
public:
    void setShowState(std::weak_ptr<KVPPTSlideShowState>) override {}
    bool takePresentation(const std::string& fuid, uint64_t total) override {
        log.add("take " + fuid + " " + std::to_string(total));
        return true;
    }
    void dropPresentation(const std::string& fuid) override { log.add("drop " + fuid); }
    void setDisplayScreenSize(int64_t w, int64_t h) override {
        log.add("screen " + std::to_string(w) + "x" + std::to_string(h));
    }
    bool beginFirstLoad(uint64_t total, double w, double h, const KVPPTSlideLayout&) override {
        log.add("first load " + std::to_string(total) + " " + std::to_string(static_cast<int>(w)) + "x" +
                std::to_string(static_cast<int>(h)));
        return allPresent;
    }
    platform::graphics::Size annotationImageSize() const override { return {400, 300}; }
    double scaleFactor() const override { return 1; }
    void initPPTThumbnailTableView() override { log.add("list"); }
    void retrieveAllThumbnails() override { log.add("thumbnails"); }
    void turnPPTPageWithOption(int option) override { log.add("turn " + std::to_string(option)); }
    void showNoImages() override { log.add("no images"); }
    void stopDownloadThumbnailThread() override { log.add("stop thumbnails"); }
    std::optional<std::string> requestLargeImage(double) override { return std::nullopt; }
    std::optional<std::string> currentImagePath() const override { return std::nullopt; }

    std::atomic<bool> allPresent{true};
    sessiontest::CallLog log;
};

// The controller's reports to its screen (main thread).
class Recorder : public KVPPTShowControllerDelegate {
public:
    void showDidBeginLoading() override { lines.push_back("begin"); }
    void showDidEndLoading() override { lines.push_back("end"); }
    void showDidFailToStart(const std::string& text) override { lines.push_back("fail " + text); }
    void showDidStartPlaying() override { lines.push_back("playing"); }
    void showDidReset() override { lines.push_back("reset"); }
    void showDidChangePage(int option) override { lines.push_back("page " + std::to_string(option)); }
    void showWillFollowDisplayTurn() override { lines.push_back("display turns"); }
    void showDidSendPagingCommand() override { lines.push_back("paging sent"); }
    void showDidMoveToPageItself() override { lines.push_back("resume"); }
    void showDisplayDidReportPage(uint64_t page, uint64_t total) override {
        lines.push_back("number " + std::to_string(page) + "/" + std::to_string(total));
    }
    void showPlayTimeDidChange(uint64_t) override {}
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    Lines lines;
};

std::string localized(const char* key) { return platform::foundation::Bundle::main().localizedString(key); }

std::string loadingFailText() {
    return KVFormatText(localized("ppt_err_loading_fail"), {localized("ppt_loading_fail_reason_1")});
}

// The controller on a real engine over the link to a fake display that runs a 12-slide deck; the UI
// clock is moved by hand.
class PPTShowControllerTest : public sessiontest::SessionTest {
protected:
    void SetUp() override {
        UIClock::useManualClock();
        SessionTest::SetUp();
        slideShow = std::make_unique<kvtest::FakeDisplaySlideShow>(*engines, kvtest::FakeDisplaySlideShow::Options{});
        makeController();
    }
    void TearDown() override {
        display.stop();
        controller.reset();
        SessionTest::TearDown();
    }

    // A new screen's controller (the newest engine takes category 4), with the held state restored.
    void makeController() {
        engine = KVPPTManager::create(app->nodeManager);
        controller = std::make_shared<KVPPTShowController>(engine, app->nodeManager, images);
        engine->setDelegate(controller);
        recorder = std::make_shared<Recorder>();
        controller->setDelegate(recorder);
        controller->restorePPTPlayInfo();
    }

    size_t countOf(int64_t cmd) const {
        return engines
            ->matching([cmd](const Message& m) { return m.isJson(4, cmd); })
            .size();
    }
    bool waitForCommand(int64_t cmd, size_t count = 1) {
        return RunLoop::main().runUntil([&] { return countOf(cmd) >= count; }, std::chrono::seconds(30));
    }
    std::vector<uint64_t> slidesSent() const {
        std::vector<uint64_t> out;
        for (const auto& m : engines->matching([](const Message& m) { return m.isJson(4, 4); }))
            out.push_back(m.json->value("slide", uint64_t{0}));
        return out;
    }
    bool waitUntil(const std::function<bool()>& predicate) {
        return RunLoop::main().runUntil(predicate, std::chrono::seconds(30));
    }
    // Starts and waits until the show plays.
    void startPlaying() {
        auto playing = [&] { return std::count(recorder->lines.begin(), recorder->lines.end(), "playing"); };
        const auto before = playing();
        controller->startToPlayPPT();
        // Playing, and the screen told so on the main thread.
        ASSERT_TRUE(waitUntil([&] { return controller->isPPTPlaying() && playing() > before; }));
    }
    // Sends a presentation feedback from the display and waits until the app has handled it.
    void feedback(int64_t cmd, nlohmann::json members) {
        // The display's earlier answers are taken in first: only then does the count below tell this
        // report's arrival.
        ASSERT_TRUE(app->waitForReceived("127.0.0.1", engines->sentCount(), std::chrono::seconds(30)));
        deliver([&] { return engines->sendPresentationFeedback(cmd, members); });
        RunLoop::main().drain();
    }
    nlohmann::json playing(uint64_t page, uint64_t total = 12, int action = 2) const {
        return {{"status", 1},         {"fuid", slideShow->presentation().fuid}, {"name", "Lesson.pptx"},
                {"totalPage", total},  {"currentPage", page},                    {"playAction", action},
                {"seq", engine->seq()}};
    }

    std::unique_ptr<kvtest::FakeDisplaySlideShow> slideShow;
    std::shared_ptr<FakeSlideImages> images = std::make_shared<FakeSlideImages>();
    std::shared_ptr<KVPPTManager> engine;
    std::shared_ptr<KVPPTShowController> controller;
    std::shared_ptr<Recorder> recorder;
};

}  // namespace

// Start, images ready (all on the phone already), paging gated by the answers and the even seconds,
// stop by the user keeping the presentation, and a new start returning to the page left.
TEST_F(PPTShowControllerTest, StartsPagesStopsAndResumesTheHeldPage) {
    startPlaying();
    EXPECT_EQ(countOf(0), 1u);
    EXPECT_EQ(countOf(8), 1u);
    EXPECT_EQ(countOf(4), 0u);  // a new presentation: no jump
    EXPECT_EQ(recorder->lines, (Lines{"begin", "end", "playing"}));
    EXPECT_EQ(images->log.take(),
              (Lines{"stop thumbnails", "take " + slideShow->presentation().fuid + " 12", "first load 12 1024x768", "list", "thumbnails"}));
    EXPECT_EQ(controller->currentPage(), 1u);
    EXPECT_EQ(controller->totalPage(), 12u);
    EXPECT_EQ(controller->pptFileName(), "Lesson.pptx");
    EXPECT_FALSE(controller->hasPendingTimeout());
    EXPECT_TRUE(controller->isPlayClockRunning());
    EXPECT_EQ(controller->elapsedTime(), 1u);  // the first second counts at once

    // Two nexts before any answer: one command; the answer moves the page and frees the next. The display
    // keeps its answer until both were asked for (on a busy machine it could come in between).
    recorder->lines.clear();
    const uint64_t settled = slideShow->state().settled;
    slideShow->setScript([](int64_t, nlohmann::json) -> std::optional<nlohmann::json> { return std::nullopt; });
    controller->doPlayNextPage();
    controller->doPlayNextPage();
    ASSERT_TRUE(waitForCommand(3));
    ASSERT_TRUE(waitUntil([&] { return slideShow->state().settled > settled; }));
    slideShow->setScript({});
    feedback(20, playing(2));
    ASSERT_TRUE(waitUntil([&] { return controller->currentPage() == 2 && recorder->lines.size() >= 3; }));
    EXPECT_EQ(countOf(3), 1u);
    EXPECT_EQ(recorder->lines, (Lines{"paging sent", "page 3", "number 2/12"}));
    controller->doPlayNextPage();
    ASSERT_TRUE(waitUntil([&] { return controller->currentPage() == 3; }));

    // The display's answer lost: the clock's next even second lets the user go on.
    slideShow->setScript([](int64_t, nlohmann::json) -> std::optional<nlohmann::json> { return std::nullopt; });
    controller->onPrevButtonClicked();
    controller->onPrevButtonClicked();
    ASSERT_TRUE(waitForCommand(2));
    EXPECT_FALSE(controller->isLastSlideResultReceived());
    UIClock::advance(1.0);  // elapsed 2
    EXPECT_TRUE(controller->isLastSlideResultReceived());
    controller->onPrevButtonClicked();
    ASSERT_TRUE(waitForCommand(2, 2));
    slideShow->setScript({});
    EXPECT_EQ(slideShow->state().page, 1u);
    controller->onPrevButtonClicked();  // gated again
    EXPECT_EQ(countOf(2), 2u);
    feedback(20, playing(1));
    ASSERT_TRUE(waitUntil([&] { return controller->currentPage() == 1; }));
    controller->onPrevButtonClicked();  // on page 1 it still goes out
    ASSERT_TRUE(waitForCommand(2, 3));

    // Stop by the user: command 1, reset, the presentation kept.
    ASSERT_TRUE(waitUntil([&] { return controller->isLastSlideResultReceived(); }));
    controller->doPlayNextPage();
    ASSERT_TRUE(waitUntil([&] { return controller->currentPage() == 2; }));
    recorder->lines.clear();
    controller->stopPlayingPPT();
    EXPECT_FALSE(controller->isPPTPlaying());
    EXPECT_FALSE(controller->isPlayClockRunning());
    EXPECT_EQ(recorder->lines, Lines{"reset"});
    ASSERT_TRUE(waitForCommand(1));
    ASSERT_TRUE(waitUntil([&] { return !slideShow->state().running; }));
    EXPECT_EQ(controller->pptFuid(), slideShow->presentation().fuid);

    // The display went on without the app: the next start returns it to page 2, then asks for images.
    slideShow->setScript([](int64_t command, nlohmann::json answer) -> std::optional<nlohmann::json> {
        if (command == 0) answer["currentPage"] = 7;
        return answer;
    });
    images->log.take();
    startPlaying();
    // Each message has its connection: the display may take 8 before 4.
    ASSERT_TRUE(waitForCommand(4));
    ASSERT_TRUE(waitForCommand(8, 2));
    EXPECT_EQ(slidesSent(), std::vector<uint64_t>{2});
    EXPECT_EQ(controller->currentPage(), 2u);
    EXPECT_EQ(countOf(8), 2u);
    EXPECT_EQ(images->log.take(), (Lines{"first load 12 1024x768", "list", "thumbnails"}));
    EXPECT_TRUE(recorder->has("resume"));
}

// A new screen on a display whose record holds F on page 5: the display reports F on page 1 of 20, the
// name and total come from the report and the show returns to slide 5. A page beyond the total is
// clamped; an unusable id is not taken.
TEST_F(PPTShowControllerTest, ResumesFromTheDisplayRecord) {
    const std::string fuid = slideShow->presentation().fuid;
    struct Case {
        nlohmann::json page;
        uint64_t expected;
    };
    for (const Case& c : {Case{5, 5}, Case{500, 20}, Case{"x", 1}}) {
        SCOPED_TRACE(c.page.dump());
        app->nodeManager->connectedNode()->setTempInfo({{"ppt_storeinfo_fuid", fuid}, {"ppt_storeinfo_currentpage", c.page}});
        auto deck = slideShow->presentation();
        deck.totalPage = 20;
        slideShow->setPresentation(deck);
        makeController();
        EXPECT_TRUE(controller->isPlayFromRestoreInfo());
        images->log.take();
        const size_t before = countOf(4);
        startPlaying();
        ASSERT_TRUE(waitForCommand(4, before + 1));
        EXPECT_EQ(slidesSent().back(), c.expected);
        EXPECT_EQ(controller->currentPage(), c.expected);
        EXPECT_EQ(controller->totalPage(), 20u);
        EXPECT_FALSE(controller->isPlayFromRestoreInfo());
        EXPECT_EQ(images->log.take(), (Lines{"take " + fuid + " 20", "first load 20 1024x768", "list", "thumbnails"}));

        // Leaving stores the page in the record.
        // The display's answer to the stop reaches this engine, not the next screen's.
        const size_t received = app->receivedCount("127.0.0.1");
        controller->leave();
        ASSERT_TRUE(waitUntil([&] { return !slideShow->state().running; }));
        ASSERT_TRUE(app->waitForReceived("127.0.0.1", received + 1, std::chrono::seconds(30)));
        controller->storePPTPlayInfo();
        EXPECT_EQ(app->nodeManager->connectedNode()->tempInfo().value("ppt_storeinfo_currentpage", uint64_t{0}), c.expected);
    }
}

// A presentation the display record held, replaced by the one the display now shows, can no longer be
// resumed: its images are dropped, unless another display's record still names it (nothing else would
// ever take them off the phone).
TEST_F(PPTShowControllerTest, AReplacedPresentationIsDroppedUnlessAnotherDisplayHoldsIt) {
    const std::string fuid = slideShow->presentation().fuid;
    const struct {
        const char* name;
        const char* elsewhere;  // what another display's record holds
        Lines expected;
    } cases[] = {
        {"held by no other display", nullptr, {"take " + fuid + " 12", "drop Earlier"}},
        {"held by another display", "Earlier", {"take " + fuid + " 12"}},
        {"another display holds another", "Other", {"take " + fuid + " 12", "drop Earlier"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto other = std::make_shared<KVNode>("Other display", "OTHER-UID", "192.0.2.7");
        if (c.elsewhere) other->setTempInfo({{"ppt_storeinfo_fuid", c.elsewhere}, {"ppt_storeinfo_currentpage", 3}});
        app->nodeManager->updateNode(other);
        app->nodeManager->connectedNode()->setTempInfo({{"ppt_storeinfo_fuid", "Earlier"}, {"ppt_storeinfo_currentpage", 3}});
        makeController();
        images->log.take();
        startPlaying();
        Lines taken;
        for (const auto& line : images->log.take())
            if (line.starts_with("take ") || line.starts_with("drop ")) taken.push_back(line);
        EXPECT_EQ(taken, c.expected);
        // The display's answer to the stop reaches this engine, not the next screen's.
        const size_t received = app->receivedCount("127.0.0.1");
        controller->leave();
        ASSERT_TRUE(waitUntil([&] { return !slideShow->state().running; }));
        ASSERT_TRUE(app->waitForReceived("127.0.0.1", received + 1, std::chrono::seconds(30)));
        app->nodeManager->cleanServerList();
    }
}

// No success within 6 s: the time-out dialog; Retry starts again. A stop cancels the time-out, and an
// earlier start's time-out cannot end a later one.
TEST_F(PPTShowControllerTest, TimeOutEndsOnlyItsOwnStart) {
    slideShow->setScript([](int64_t, nlohmann::json) -> std::optional<nlohmann::json> { return std::nullopt; });
    controller->startToPlayPPT();
    UIClock::advance(5.9);
    EXPECT_EQ(recorder->lines, Lines{"begin"});
    UIClock::advance(0.1);
    EXPECT_EQ(recorder->lines, (Lines{"begin", "end", "reset", "fail " + localized("ppt_loading_timeout")}));
    EXPECT_FALSE(controller->isStartToPlay());

    // Retry, stop after 5 s, start again: the first time-out does nothing at 6 s.
    recorder->lines.clear();
    controller->startToPlayPPT();
    UIClock::advance(5);
    controller->stopPlayingPPT();
    EXPECT_FALSE(controller->hasPendingTimeout());
    controller->startToPlayPPT();
    UIClock::advance(5);
    EXPECT_TRUE(controller->isStartToPlay());
    EXPECT_EQ(recorder->lines, (Lines{"begin", "end", "begin"}));
    // Leaving ends the start and its time-out; nothing is shown afterwards.
    controller->leave();
    UIClock::advance(10);
    EXPECT_EQ(recorder->lines, (Lines{"begin", "end", "begin", "end"}));
    EXPECT_EQ(UIClock::pendingCount(), 0u);
    ASSERT_TRUE(waitForCommand(0, 3));
    EXPECT_EQ(countOf(1), 0u);  // nothing played, so no stop went out
}

// Answers that cannot start a show: the loading-error dialog one second later, the images emptied.
TEST_F(PPTShowControllerTest, LoadingErrorsShowTheDialogASecondLater) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        kvtest::FakeDisplaySlideShow::Script script;
    };
    auto editStart = [](std::function<void(nlohmann::json&)> edit) -> kvtest::FakeDisplaySlideShow::Script {
        return [edit](int64_t command, nlohmann::json answer) -> std::optional<nlohmann::json> {
            if (command == 0) edit(answer);
            return answer;
        };
    };
    auto editReady = [](std::function<void(nlohmann::json&)> edit) -> kvtest::FakeDisplaySlideShow::Script {
        return [edit](int64_t command, nlohmann::json answer) -> std::optional<nlohmann::json> {
            if (command == 8) edit(answer);
            return answer;
        };
    };
    const Case cases[] = {
        {"page 0", editStart([](nlohmann::json& a) { a["currentPage"] = 0; })},
        {"page 13 of 12", editStart([](nlohmann::json& a) { a["currentPage"] = 13; })},
        {"1e9 pages", editStart([](nlohmann::json& a) { a["totalPage"] = 1000000000; })},
        {"id is a path", editStart([](nlohmann::json& a) { a["fuid"] = "../../etc"; })},
        {"no id", editStart([](nlohmann::json& a) { a.erase("fuid"); })},
        {"images of another", editReady([](nlohmann::json& a) { a["fuid"] = "other"; })},
        {"width 0", editReady([](nlohmann::json& a) { a["width"] = 0; })},
        {"height negative", editReady([](nlohmann::json& a) { a["height"] = -768; })},
        {"height not a number", editReady([nan](nlohmann::json& a) { a["height"] = nan; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        slideShow->setScript(c.script);
        makeController();
        const size_t starts = countOf(0);
        controller->startToPlayPPT();
        ASSERT_TRUE(waitForCommand(0, starts + 1));
        ASSERT_TRUE(waitUntil([&] { return !controller->isStartToPlay() && controller->hasPendingLoadingError(); }));
        EXPECT_EQ(recorder->lines, Lines{"begin"});
        UIClock::advance(0.99);
        EXPECT_EQ(recorder->lines, Lines{"begin"});
        UIClock::advance(0.01);
        EXPECT_EQ(recorder->lines, (Lines{"begin", "end", "reset", "fail " + loadingFailText()}));
        EXPECT_FALSE(controller->isPPTPlaying());
        UIClock::advance(6);  // the time-out was cancelled
        EXPECT_EQ(recorder->lines.size(), 4u);
    }
    EXPECT_NE(controller->pptFuid().value_or(""), "../../etc");
}

// While playing, reports out of range change nothing; an error feedback resets without a dialog; the
// display's stop forgets the presentation, so the next start takes it as new.
TEST_F(PPTShowControllerTest, DisplayReportsWhilePlaying) {
    startPlaying();
    recorder->lines.clear();
    for (uint64_t page : {0u, 13u}) feedback(20, playing(page));
    feedback(20, {{"status", 5}, {"currentPage", 99}, {"seq", engine->seq()}});

    // The display turns to 4 itself: the laser pen is left first, then the slide enters from the right.
    // The reports above came first and changed nothing.
    ASSERT_TRUE(slideShow->turnToPage(4));
    ASSERT_TRUE(waitUntil([&] { return recorder->lines.size() >= 2; }));
    EXPECT_EQ(recorder->lines, (Lines{"display turns", "page 3"}));
    EXPECT_EQ(controller->currentPage(), 4u);
    feedback(20, playing(2, 12, 1));  // a jump: plain
    ASSERT_TRUE(waitUntil([&] { return recorder->lines.back() == "number 2/12"; }));
    EXPECT_EQ(recorder->lines.end()[-2], "page 1");
    EXPECT_EQ(controller->currentPage(), 2u);

    // Stop by the display (status 7): reset and the id forgotten.
    recorder->lines.clear();
    ASSERT_TRUE(slideShow->stopShow());
    ASSERT_TRUE(waitUntil([&] { return !recorder->lines.empty(); }));
    EXPECT_EQ(recorder->lines, Lines{"reset"});
    EXPECT_FALSE(controller->isPPTPlaying());
    EXPECT_FALSE(controller->pptFuid());
    startPlaying();
    EXPECT_EQ(countOf(4), 0u);

    // An error feedback while playing: reset a second later, no dialog.
    recorder->lines.clear();
    feedback(20, {{"errorCode", -1}, {"seq", engine->seq()}});
    ASSERT_TRUE(waitUntil([&] { return !controller->isPPTPlaying() && controller->hasPendingLoadingError(); }));
    UIClock::advance(1);
    EXPECT_EQ(recorder->lines, (Lines{"end", "reset"}));
}

// A second loading error within the first one's second replaces the pending one and keeps that error's
// reset and dialog. With nothing to do, it would leave a failed start followed by an error report an idle
// screen without its dialog, and two errors while playing would stop the show without a reset (the
// clock running on, previous and next doing nothing).
TEST_F(PPTShowControllerTest, ASecondLoadingErrorKeepsTheFirstOnesResetAndDialog) {
    struct Case {
        const char* name;
        bool playing;
        Lines expected;
    };
    const Case cases[] = {
        {"a failed start, then an error report", false, {"begin", "end", "reset", "fail " + loadingFailText()}},
        {"two error reports while playing", true, {"end", "reset"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeController();
        if (c.playing) {
            slideShow->setScript({});
            startPlaying();
            recorder->lines.clear();
            feedback(20, {{"errorCode", -1}, {"seq", engine->seq()}});
        } else {
            slideShow->setScript([](int64_t command, nlohmann::json answer) -> std::optional<nlohmann::json> {
                if (command == 0) answer["currentPage"] = 0;
                return answer;
            });
            controller->startToPlayPPT();
        }
        ASSERT_TRUE(waitUntil([&] { return controller->hasPendingLoadingError(); }));
        UIClock::advance(0.5);
        feedback(20, {{"errorCode", -1}, {"seq", engine->seq()}});
        UIClock::advance(0.5);  // the first error's second: replaced, nothing yet
        EXPECT_EQ(recorder->lines.size(), c.playing ? 0u : 1u);
        UIClock::advance(0.5);
        EXPECT_EQ(recorder->lines, c.expected);
        EXPECT_FALSE(controller->isPlayClockRunning());
        EXPECT_FALSE(controller->isPPTPlaying());
        EXPECT_FALSE(controller->hasPendingLoadingError());
    }
}

// While a start waits for its images, the display may report the held presentation again (it answers
// every go-to with a play report). Once this start has asked for the images, a report of the same
// presentation sends nothing: a go-to and an images request more for each report would make the
// display prepare every image again each time.
TEST_F(PPTShowControllerTest, ARepeatedPlayReportDuringAStartSendsNothingMore) {
    const std::string fuid = slideShow->presentation().fuid;
    struct Case {
        const char* name;
        bool resumed;  // the held id from the display record: the start goes back to page 5
    };
    for (const Case& c : {Case{"a new presentation", false}, Case{"resumed from the record", true}}) {
        SCOPED_TRACE(c.name);
        if (c.resumed) {
            app->nodeManager->connectedNode()->setTempInfo({{"ppt_storeinfo_fuid", fuid}, {"ppt_storeinfo_currentpage", 5}});
        }
        makeController();
        // The display reports the start, and leaves the go-to and the images request unanswered: the
        // start waits.
        slideShow->setScript([](int64_t command, nlohmann::json answer) -> std::optional<nlohmann::json> {
            if (command == 4 || command == 8) return std::nullopt;
            return answer;
        });
        const size_t jumps = countOf(4), requests = countOf(8);
        controller->startToPlayPPT();
        ASSERT_TRUE(waitForCommand(8, requests + 1));
        if (c.resumed) {
            ASSERT_TRUE(waitForCommand(4, jumps + 1));
        }
        const uint64_t sent = engine->seq();  // every command of this start has its number now
        EXPECT_EQ(sent, c.resumed ? 3u : 2u);

        for (uint64_t page : {1u, 5u, 5u}) feedback(20, playing(page));
        EXPECT_EQ(engine->seq(), sent);
        EXPECT_TRUE(controller->isStartToPlay());
        EXPECT_EQ(countOf(4), jumps + (c.resumed ? 1 : 0));
        EXPECT_EQ(countOf(8), requests + 1);
        controller->leave();
    }
}

// The start waits for the images of the window; the last arrival ends it, once, however often it is told.
TEST_F(PPTShowControllerTest, StartWaitsForTheFirstImages) {
    images->allPresent = false;
    controller->startToPlayPPT();
    ASSERT_TRUE(waitForCommand(8));
    ASSERT_TRUE(waitUntil([&] { return images->log.lines().size() >= 3; }));
    EXPECT_TRUE(controller->isStartToPlay());
    controller->slideImagesDidFinishFirstLoad();
    controller->slideImagesDidFinishFirstLoad();
    RunLoop::main().drain();
    EXPECT_TRUE(controller->isPPTPlaying());
    EXPECT_EQ(std::count(recorder->lines.begin(), recorder->lines.end(), "playing"), 1);
    UIClock::advance(7);  // no time-out after success
    EXPECT_FALSE(recorder->has("fail " + localized("ppt_loading_timeout")));
}

// An images-ready answer that comes before this start's presentation is known answers an earlier start:
// it neither ends this one nor sizes anything.
TEST_F(PPTShowControllerTest, ImagesReadyBeforeThePlayFeedbackIsNotThisStarts) {
    const std::string fuid = slideShow->presentation().fuid;
    app->nodeManager->connectedNode()->setTempInfo({{"ppt_storeinfo_fuid", fuid}, {"ppt_storeinfo_currentpage", 500}});
    makeController();
    slideShow->setScript([](int64_t command, nlohmann::json answer) -> std::optional<nlohmann::json> {
        if (command == 0) return std::nullopt;
        return answer;
    });
    controller->startToPlayPPT();
    ASSERT_TRUE(waitForCommand(0));
    feedback(21, {{"fuid", fuid}, {"totalPage", 12}, {"width", 1024}, {"height", 768}});
    EXPECT_TRUE(controller->isStartToPlay());
    EXPECT_TRUE(images->log.lines().empty());
}

// The display pages far faster than anything arrives: every report is taken in order, the last wins.
TEST_F(PPTShowControllerTest, AFloodOfDisplayTurnsEndsOnTheLastPage) {
    auto deck = slideShow->presentation();
    deck.totalPage = 10000;
    slideShow->setPresentation(deck);
    startPlaying();
    recorder->lines.clear();
    for (uint64_t page = 2; page <= 400; ++page) ASSERT_TRUE(slideShow->turnToPage(page % 10000));
    ASSERT_TRUE(waitUntil([&] { return controller->currentPage() == 400; }));
    RunLoop::main().drain();
    EXPECT_EQ(std::count(recorder->lines.begin(), recorder->lines.end(), "page 3"), 399);
}

TEST(PPTPlayTime, FormatsHoursMinutesSeconds) {
    EXPECT_EQ(KVPPTShowController::playTimeText("%02d:%02d:%02d", 0), "00:00:00");
    EXPECT_EQ(KVPPTShowController::playTimeText("%02d:%02d:%02d", 3725), "01:02:05");
    EXPECT_EQ(KVPPTShowController::playTimeText("%02d:%02d", 61), "00:01");  // a short format reads what it asks
}
