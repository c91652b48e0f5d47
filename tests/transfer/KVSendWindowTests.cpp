#include <gtest/gtest.h>

#include <atomic>

#include "transfer/TransferTestSupport.h"

using namespace transfertest;
using Answer = kvtest::FakeDisplayTransfer::Answer;
using UploadAnswer = kvtest::FakeDisplayTransfer::UploadAnswer;
using nlohmann::json;

namespace {

KVTransferConfig windowOf(int uploads, KVTransferConfig config = testConfig()) {
    config.uploadWindow = uploads;
    return config;
}

class SendWindowTest : public TransferTest {
protected:
    // `count` small pictures in the library, IMG_0.jpg…, and their records in that order.
    std::vector<KVLocalFileInfoPtr> pictures(size_t count, size_t bigFirst = 0) {
        std::vector<std::string> names;
        for (size_t i = 0; i < count; ++i) {
            names.push_back("IMG_" + std::to_string(i) + ".jpg");
            const size_t size = i == 0 && bigFirst ? bigFirst : 20 * 1024 + i;
            writeBytes(TransferTest::pictures() / names.back(), patternBytes(size, static_cast<uint32_t>(i + 1)));
        }
        auto items = app->localFiles(names);
        for (const auto& item : items) EXPECT_TRUE(item);
        return items;
    }

    std::vector<std::string> requestedNames() {
        std::vector<std::string> names;
        for (const auto& request : transfer->uploadRequests()) names.push_back(request.value("filename", ""));
        return names;
    }

    // Every slot given back and nothing left waiting.
    bool windowDrained() {
        return runUntil([&] { return app->engine->uploadsInFlight() == 0 && app->engine->uploadsWaiting() == 0; });
    }

    // The display holds the bytes of the big first picture; the others go through.
    void holdFirstPicture() {
        transfer->setUploadScript([](const json& request) {
            UploadAnswer answer;
            if (request.value("filename", "") == "IMG_0.jpg") answer.pauseAfter = 1;
            answer.keepBytes = false;
            return answer;
        });
    }

    // Through a window of one, `count` pictures of which the display holds the big first one back: the
    // others wait behind it.
    std::vector<KVSendFileInfoPtr> sendBehindAHeldPicture(size_t count) {
        restartApp(windowOf(1));
        holdFirstPicture();
        std::vector<KVSendFileInfoPtr> infos;
        for (const auto& item : pictures(count, 16 * 1024 * 1024)) infos.push_back(app->engine->sendCameraPicture(item));
        EXPECT_TRUE(transfer->waitForUploadBytes(infos.front()->transmitID(), 1));
        return infos;
    }
};

// Ten pictures through a window of two: the display never has more than two of them under way (a
// request that came while two were unfinished would show it), the requests come in the order asked for,
// and every picture arrives.
TEST_F(SendWindowTest, TenUploadsGoTwoAtATimeInOrder) {
    restartApp(windowOf(2));
    const auto items = pictures(10);
    std::atomic<size_t> requests{0};
    std::atomic<size_t> mostUnderWay{0};
    auto recorder = app->recorder;
    transfer->setUploadScript([&, recorder](const json&) {
        const size_t underWay = ++requests - recorder->callsOf("success").size();
        size_t most = mostUnderWay.load();
        while (underWay > most && !mostUnderWay.compare_exchange_weak(most, underWay)) {
        }
        return UploadAnswer{};
    });

    app->engine->sendFiles(items, true);
    // All but the first two wait for their turn, as requests not yet answered.
    for (const auto& info : app->sendList()) EXPECT_NE(info->fileState(), KVFileStateNew);
    ASSERT_TRUE(app->recorder->waitFor("success", items.size()));

    EXPECT_LE(mostUnderWay.load(), 2u);
    std::vector<std::string> expected;
    for (const auto& item : items) expected.push_back(item->fileName());
    EXPECT_EQ(requestedNames(), expected);
    for (const auto& info : app->sendList()) EXPECT_EQ(info->fileState(), KVFileStateFinished);
    EXPECT_TRUE(app->recorder->callsOf("timeout").empty());
    EXPECT_TRUE(windowDrained());
}

// The display leaves the first two requests unanswered. The other pictures wait behind them longer than
// a request's time-out, yet none of them times out: each one's time-out starts when it is sent, after
// the first two have timed out and given back their slots.
TEST_F(SendWindowTest, TimeoutCountsFromTheSendNotTheQueueing) {
    restartApp(windowOf(2, shortTimeouts(3s)));
    const auto items = pictures(6);
    std::atomic<size_t> requests{0};
    std::atomic<size_t> sentBeforeAnyTimeout{0};
    auto recorder = app->recorder;
    transfer->setUploadScript([&, recorder](const json&) {
        UploadAnswer answer;
        if (recorder->callsOf("timeout").empty()) ++sentBeforeAnyTimeout;
        if (++requests <= 2) answer.answer = Answer::silent;
        return answer;
    });

    app->engine->sendFiles(items, true);
    ASSERT_TRUE(app->recorder->waitFor("timeout", 2));
    ASSERT_TRUE(app->recorder->waitFor("success", 4));

    // The first slot comes back a moment before the time-out is reported, so a third request may just
    // beat the report; a window that did not hold the others back lets all six through.
    EXPECT_GE(sentBeforeAnyTimeout.load(), 2u);
    EXPECT_LE(sentBeforeAnyTimeout.load(), 3u);
    const auto list = app->sendList();
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0]->fileState(), KVFileStateRequestTimeout);
    EXPECT_EQ(list[1]->fileState(), KVFileStateRequestTimeout);
    for (size_t i = 2; i < list.size(); ++i) EXPECT_EQ(list[i]->fileState(), KVFileStateFinished) << i;
    EXPECT_EQ(app->recorder->callsOf("timeout").size(), 2u);
    EXPECT_TRUE(windowDrained());
}

// A slow display answers its requests one after another, 0.3 s apart. Sixteen requests sent at once
// would wait up to 4.8 s for their answers, past the 3 s time-out: instead the window opens as the
// display's answers come and closes when they come late, so no request times out and every picture
// arrives.
TEST_F(SendWindowTest, ASlowDisplaysLateAnswersSlowTheWindowInsteadOfTimingRequestsOut) {
    restartApp(windowOf(16, shortTimeouts(3s)));
    transfer->setUploadAnswerDelay(0.3s);
    const auto items = pictures(16);

    app->engine->sendFiles(items, true);
    auto recorder = app->recorder;
    ASSERT_TRUE(runUntil([&] { return recorder->callsOf("success").size() + recorder->callsOf("timeout").size() >= items.size(); }));

    EXPECT_TRUE(recorder->callsOf("timeout").empty());
    for (const auto& info : app->sendList()) EXPECT_EQ(info->fileState(), KVFileStateFinished) << info->fileName();
    EXPECT_TRUE(windowDrained());
}

// Two requests out at once are both answered late (every answer is, with no time allowed): the first
// answer halves the open slots; the second was sent before that halving, tells of the same backlog and
// leaves them. It is judged by its own send time, read before the request's entry is cleared (an empty
// optional read would abort under the standard library's assertions).
TEST(SendWindow, OnlyALateAnswerToARequestSentAfterTheLastHalvingHalvesTheSlots) {
    using Clock = KVSendWindow::Clock;
    // Waits for the clock to move on, so that what follows is later than what came before.
    const auto tick = [] {
        for (const auto before = Clock::now(); Clock::now() <= before;) {
        }
    };
    KVSendWindow window(8, Clock::duration::zero(), 4);
    const auto first = std::make_shared<KVSendFileInfo>();
    const auto second = std::make_shared<KVSendFileInfo>();
    int started = 0;
    window.enqueue(first, 1, [&] { ++started; });
    window.enqueue(second, 1, [&] { ++started; });
    ASSERT_EQ(started, 2);
    window.requestSent(*first, 1);
    window.requestSent(*second, 1);
    tick();

    window.requestAnswered(*first, 1);
    EXPECT_EQ(window.openSlots(), 2u);
    window.requestAnswered(*second, 1);
    EXPECT_EQ(window.openSlots(), 2u);

    // A request sent after the halving halves again when it is late.
    window.release(*first, 1);
    window.enqueue(first, 2, [&] { ++started; });
    ASSERT_EQ(started, 3);
    tick();
    window.requestSent(*first, 2);
    tick();
    window.requestAnswered(*first, 2);
    EXPECT_EQ(window.openSlots(), 1u);
}

// With one upload under way, the pictures behind it wait as requesting records. The one cancelled from
// the upload list (cancelTransmitRequest) and the one cancelled by the camera (cancelSpecifiedOperation)
// are never sent; the last still goes once the first is through.
TEST_F(SendWindowTest, CancelledWhileWaitingIsNeverSent) {
    const auto infos = sendBehindAHeldPicture(4);
    for (size_t i = 1; i < infos.size(); ++i) EXPECT_EQ(infos[i]->fileState(), KVFileStateRequesting) << i;
    EXPECT_EQ(app->engine->uploadsWaiting(), 3u);

    app->engine->cancelTransmitRequest(infos[1]);
    app->engine->cancelSpecifiedOperation(infos[2]);
    EXPECT_EQ(infos[1]->fileState(), KVFileStateFailed);
    EXPECT_EQ(infos[2]->fileState(), KVFileStateFailed);
    EXPECT_EQ(app->engine->uploadsWaiting(), 1u);

    transfer->releaseUploads();
    ASSERT_TRUE(app->recorder->waitFor("success", 1, infos[3]));
    ASSERT_TRUE(app->recorder->waitFor("success", 1, infos[0]));
    EXPECT_EQ(requestedNames(), (std::vector<std::string>{"IMG_0.jpg", "IMG_3.jpg"}));
    EXPECT_EQ(infos[1]->fileState(), KVFileStateFailed);
    EXPECT_EQ(infos[2]->fileState(), KVFileStateFailed);
    EXPECT_TRUE(app->recorder->callsOf("requestFail").empty());
    EXPECT_TRUE(windowDrained());
}

// Going to the background stores the waiting pictures as failed rows, but they go on in memory, like
// the picture uploads under way, and all arrive.
TEST_F(SendWindowTest, WaitingPicturesGoOnThroughABackgroundStore) {
    const auto infos = sendBehindAHeldPicture(4);

    app->engine->didEnterBackground();
    app->sendList();  // the store has run
    const auto rows = KVCoreDataManager(app->store->storePath()).readSendFileInfoArrayFromCDWithServerID(kDisplayUid);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 4u);
    for (size_t i = 0; i < rows->size(); ++i) {
        EXPECT_EQ((*rows)[i]->fileName(), infos[i]->fileName());
        EXPECT_EQ((*rows)[i]->fileState(), KVFileStateFailed);
    }
    for (size_t i = 1; i < infos.size(); ++i) EXPECT_EQ(infos[i]->fileState(), KVFileStateRequesting) << i;

    transfer->releaseUploads();
    ASSERT_TRUE(app->recorder->waitFor("success", infos.size()));
    EXPECT_TRUE(windowDrained());
}

// The connection closes with pictures waiting: they are not sent to a display that is gone, and are
// stored failed, in order. After a restart of the app they come back, and restarted from the upload list
// (under their own transmit ids) they all arrive.
TEST_F(SendWindowTest, WaitingUploadsComeBackAfterARestart) {
    const auto infos = sendBehindAHeldPicture(4);

    app->nodeManager->closeConnection();
    app->sendList();
    // The picture under way goes on, as camera uploads do through a store.
    for (size_t i = 1; i < infos.size(); ++i) EXPECT_EQ(infos[i]->fileState(), KVFileStateFailed) << i;
    EXPECT_EQ(app->engine->uploadsWaiting(), 0u);
    EXPECT_EQ(transfer->uploadRequests().size(), 1u);

    restartApp(windowOf(1));
    const auto list = app->sendList();
    ASSERT_EQ(list.size(), 4u);
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i]->fileName(), infos[i]->fileName());
        EXPECT_EQ(list[i]->transmitID(), infos[i]->transmitID());
        EXPECT_EQ(list[i]->fileState(), KVFileStateFailed);
    }

    for (const auto& info : list) app->engine->startSendFileMessage(info, info->transmitID());
    ASSERT_TRUE(app->recorder->waitFor("success", list.size()));
    // The display's record of requests goes on from before the restart (the first picture's).
    std::vector<std::string> sentIDs;
    for (const auto& request : transfer->uploadRequests()) sentIDs.push_back(request.value("transmitID", ""));
    ASSERT_EQ(sentIDs.size(), 5u);
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(sentIDs[i + 1], infos[i]->transmitID());
    EXPECT_TRUE(windowDrained());
}

}  // namespace
