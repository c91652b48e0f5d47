#include <gtest/gtest.h>

#include "platform/foundation/Bundle.h"
#include "support/LogCapture.h"
#include "transfer/TransferTestSupport.h"

using namespace transfertest;
using Answer = kvtest::FakeDisplayTransfer::Answer;
using UploadAnswer = kvtest::FakeDisplayTransfer::UploadAnswer;
using nlohmann::json;

namespace {

std::string localized(const char* key) { return platform::foundation::Bundle::main().localizedString(key); }

class OperationTest : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        // No finish results: a late "arrived" would finish again a record a test marks failed.
        transfer->setUploadScript([](const json&) {
            UploadAnswer answer;
            answer.finishResult = std::nullopt;
            return answer;
        });
    }

    // A file sent to the display to the end.
    KVSendFileInfoPtr sentFile(const std::string& name, bool fromCamera = true) {
        auto item = addLibraryFile(name, patternBytes(3000));
        auto info = app->engine->sendFile(item, fromCamera);
        EXPECT_TRUE(app->recorder->waitFor("success", 1, info));
        return info;
    }
};

// Delete results: 0 or more and -2 remove the record (type 1 at its position); -32 and other negative
// values keep it and fail it (type 2, with the "file is open" text for -32); no answer is type 3.
TEST_F(OperationTest, DeleteResults) {
    struct Case {
        const char* name;
        std::optional<int64_t> result;
        int32_t type;
        std::optional<long> code;
        std::string reason;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"deleted", 0, KVDeleteFileResultDeleted, std::nullopt, "", true},
        {"positive", 3, KVDeleteFileResultDeleted, std::nullopt, "", true},
        {"already gone", -2, KVDeleteFileResultDeleted, std::nullopt, "", true},
        {"open on the display", -32, KVDeleteFileResultFailed, -32, localized("filetransmit_delfilefailtype_3"), false},
        {"other failure", -5, KVDeleteFileResultFailed, -5, "", false},
        {"no answer", std::nullopt, KVDeleteFileResultTimeout, 0, localized("request_timeout"), false},
    };
    int n = 0;
    std::optional<json> firstRequest;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The delete time-out stays at its 10 s while answers are tested, and is short when it is.
        if (!c.result) restartApp(shortTimeouts());
        // A record that is not the first, so that the position shows.
        sentFile("before" + std::to_string(n) + ".jpg");
        auto info = sentFile("delete" + std::to_string(n++) + ".jpg");
        const auto list = app->sendList();
        const size_t position = static_cast<size_t>(std::find(list.begin(), list.end(), info) - list.begin());
        transfer->setOperationScript([&](const json&) { return c.result; });
        const size_t deletes = app->recorder->callsOf("delete").size();

        app->engine->removeRemoteInfoWithTransmitFileInfo(info);
        if (!c.result) {
            EXPECT_TRUE(info->isDeleting());  // until the time-out
        }
        ASSERT_TRUE(app->recorder->waitFor("delete", deletes + 1));
        const auto call = app->recorder->callsOf("delete").back();
        EXPECT_EQ(call.type, c.type);
        EXPECT_EQ(call.index, position);
        EXPECT_FALSE(info->isDeleting());
        if (c.code) {
            ASSERT_TRUE(call.error);
            EXPECT_EQ(call.error->domain, "OperationErrorDomain");
            EXPECT_EQ(call.error->code, *c.code);
            EXPECT_EQ(call.error->failureReason, c.reason);
        } else {
            EXPECT_FALSE(call.error);
        }
        const auto after = app->sendList();
        EXPECT_EQ(std::find(after.begin(), after.end(), info) == after.end(), c.removed);
        // A finished record stays finished whatever the display answered.
        EXPECT_EQ(info->fileState(), KVFileStateFinished);
        EXPECT_EQ(app->engine->mapSizes().operationInfos, 0u);
        if (!firstRequest && !transfer->operations().empty()) firstRequest = transfer->operations().front();
    }
    ASSERT_TRUE(firstRequest);
    EXPECT_EQ(*firstRequest, (json{{"act", 5}, {"cmd", 7}, {"operationtype", 2}, {"filename", "delete0.jpg"},
                                   {"deviceUUID", "PHONE-VENDOR-UUID"}}));
}

// A delete of a requesting record cancels its request first; a second delete before the answer sends
// nothing; an unanswered or refused delete fails the unfinished record.
TEST_F(OperationTest, DeleteOfAnUnfinishedRecord) {
    restartApp(shortTimeouts(3s));  // the second delete's answer comes before its time-out
    transfer->setUploadScript([](const json&) {
        UploadAnswer answer;
        answer.answer = Answer::silent;
        return answer;
    });
    auto info = app->engine->sendCameraPicture(addLibraryFile("waiting.jpg", patternBytes(100)));
    runUntil([&] { return transfer->uploadRequests().size() == 1; });
    ASSERT_EQ(info->fileState(), KVFileStateRequesting);
    transfer->setOperationScript([](const json&) { return std::nullopt; });  // held until the time-out

    app->engine->removeRemoteInfoWithTransmitFileInfo(info);
    app->engine->removeRemoteInfoWithTransmitFileInfo(info);
    ASSERT_TRUE(app->recorder->waitFor("delete"));
    EXPECT_EQ(app->recorder->callsOf("delete").back().type, KVDeleteFileResultTimeout);
    EXPECT_EQ(transfer->operations().size(), 1u);
    EXPECT_EQ(info->fileState(), KVFileStateFailed);
    EXPECT_EQ(app->engine->mapSizes().sendFileInfos, 0u);
    // Its request time-out found it no longer requesting.
    EXPECT_TRUE(app->recorder->callsOf("timeout").empty());

    transfer->setOperationScript([](const json&) { return std::optional<int64_t>(-32); });
    app->engine->removeRemoteInfoWithTransmitFileInfo(info);
    ASSERT_TRUE(app->recorder->waitFor("delete", 2));
    EXPECT_EQ(app->recorder->callsOf("delete").back().type, KVDeleteFileResultFailed);
    EXPECT_EQ(info->fileState(), KVFileStateFailed);
    EXPECT_EQ(app->sendList().size(), 1u);
}

// A delete whose record left the send list meanwhile (a reload for another display) reports nothing.
TEST_F(OperationTest, DeleteOfARecordNoLongerListed) {
    auto info = sentFile("listed.jpg");
    transfer->setOperationScript([](const json&) { return std::optional<int64_t>(0); });
    app->connect("ANOTHER-DISPLAY");  // the list is replaced by that display's (empty) list
    app->displayAddress = display.bindAddress();
    runUntil([&] { return app->sendList().empty(); });
    app->engine->removeRemoteInfoWithTransmitFileInfo(info);
    ASSERT_EQ(transfer->waitForOperations(1).size(), 1u);
    runUntil([] { return false; }, 0.3s);
    EXPECT_TRUE(app->recorder->callsOf("delete").empty());
}

// Open: only a finished record that is not being deleted is opened; the answer's sign gives the type.
TEST_F(OperationTest, OpenResults) {
    auto camera = sentFile("camera.jpg", true);
    auto video = sentFile("video.mp4", false);
    transfer->setOperationScript([](const json& request) -> std::optional<int64_t> {
        if (request["operationtype"] == 2) return std::nullopt;
        return request["filename"] == "camera.jpg" ? 1 : -1;
    });
    app->engine->openRemoteInfo(camera);
    ASSERT_TRUE(app->recorder->waitFor("open", 1));
    app->engine->openRemoteInfo(video);
    ASSERT_TRUE(app->recorder->waitFor("open", 2));
    const auto opens = app->recorder->callsOf("open");
    EXPECT_EQ(opens[0].type, KVOpenFileResultOpened);
    EXPECT_EQ(opens[1].type, KVOpenFileResultFailed);
    EXPECT_FALSE(opens[1].error);
    const auto requests = transfer->operations();
    EXPECT_EQ(requests[0], (json{{"act", 5}, {"cmd", 7}, {"operationtype", 1}, {"filename", "camera.jpg"},
                                 {"deviceUUID", "PHONE-VENDOR-UUID"}, {"operationoption", 1}}));
    EXPECT_EQ(requests[1]["operationoption"], 0);

    // Not finished, or being deleted: nothing is sent.
    camera->setFileState(KVFileStateFailed);
    app->engine->openRemoteInfo(camera);
    app->engine->removeRemoteInfoWithTransmitFileInfo(video);  // unanswered: stays deleting for a while
    app->engine->openRemoteInfo(video);
    ASSERT_EQ(transfer->waitForOperations(3).size(), 3u);
    runUntil([] { return false; }, 0.2s);
    EXPECT_EQ(transfer->operations().size(), 3u);
}

// The display can answer opens and deletes that nobody asked for, as often as it likes, with a file name
// as long as a message holds: such answers are logged at most once a second, with the start of the name
// rather than all of it (4,144 bytes a line); no answer reaches the delegate.
TEST_F(OperationTest, UnaskedOpenAndDeleteAnswersAreLoggedAtMostOnceASecondWithTheNamesStart) {
    const std::string longName = std::string(4140, 'n') + ".jpg";
    struct Case {
        const char* marker;
        int operationType;
    };
    for (const Case& c : {Case{"open result for a file not asked to open", 1}, Case{"received delete file result", 2}}) {
        SCOPED_TRACE(c.marker);
        const auto captured = kvtest::captureLogLines(c.marker, [&] {
            for (int i = 0; i < 200; ++i) {
                deliver([&] {
                    return transfer->sendJson({{"act", 5}, {"cmd", 8}, {"operationtype", c.operationType},
                                               {"filename", longName}, {"operationresult", 0}});
                });
            }
        });
        ASSERT_FALSE(captured.lines.empty());
        EXPECT_LE(captured.lines.size(), captured.allowedPerSecond());
        for (const auto& line : captured.lines) EXPECT_LT(line.size(), 256u);
    }
    EXPECT_TRUE(app->recorder->callsOf("open").empty());
    EXPECT_TRUE(app->recorder->callsOf("delete").empty());
}

// Clear: a delete for every record; rows go as the display confirms, refused ones stay.
TEST_F(OperationTest, ClearAsksForEveryDelete) {
    sentFile("one.jpg");
    sentFile("two.jpg");
    sentFile("three.jpg");
    transfer->setOperationScript([](const json& request) -> std::optional<int64_t> {
        return request["filename"] == "two.jpg" ? -1 : 0;
    });
    app->engine->clearSendFileArray();
    ASSERT_TRUE(app->recorder->waitFor("delete", 3));
    const auto list = app->sendList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->fileName(), "two.jpg");
}

}  // namespace
