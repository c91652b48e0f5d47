#include <gtest/gtest.h>

#include <sqlite3.h>

#include "platform/graphics/Image.h"
#include "transfer/TransferTestSupport.h"

using namespace transfertest;
using Answer = kvtest::FakeDisplayTransfer::Answer;
using UploadAnswer = kvtest::FakeDisplayTransfer::UploadAnswer;
using nlohmann::json;

namespace {

// A real picture, so that the library gives it a thumbnail.
std::vector<uint8_t> jpegPicture() {
    platform::graphics::Image image(320, 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            uint8_t* p = image.data() + (static_cast<size_t>(y) * 320 + static_cast<size_t>(x)) * 4;
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = 128;
            p[3] = 255;
        }
    return image.encodeJPEG(0.9);
}

class StoreTest : public TransferTest {
protected:
    // The rows the store holds for the display, through a reader of its own.
    std::vector<KVSendFileInfoPtr> storedRows(const std::string& uid = kDisplayUid) {
        app->sendList();  // the store runs on the access queue: wait for it
        return KVCoreDataManager(app->store->storePath()).readSendFileInfoArrayFromCDWithServerID(uid).value_or(
            std::vector<KVSendFileInfoPtr>{});
    }

    // A finished upload, a failed one (refused), one transmitting (a camera upload held by the display)
    // and one transmitting by the video queue.
    struct Mix {
        KVSendFileInfoPtr finished, failed, cameraRunning, videoRunning;
    };
    Mix makeMix() {
        Mix mix;
        mix.finished = app->engine->sendCameraPicture(addLibraryFile("finished.jpg", patternBytes(1000)));
        EXPECT_TRUE(app->recorder->waitFor("success", 1, mix.finished));
        transfer->setUploadScript([](const json& request) {
            UploadAnswer answer;
            if (request["filename"] == "failed.jpg") answer.answer = Answer::refuse, answer.failReason = 2;
            answer.pauseAfter = 1;
            answer.keepBytes = false;
            return answer;
        });
        mix.failed = app->engine->sendCameraPicture(addLibraryFile("failed.jpg", patternBytes(1000)));
        EXPECT_TRUE(app->recorder->waitFor("requestFail", 1, mix.failed));
        const auto big = patternBytes(16 * 1024 * 1024);
        mix.cameraRunning = app->engine->sendCameraPicture(addLibraryFile("running.jpg", big));
        mix.videoRunning = app->engine->sendFile(addLibraryFile("running.mp4", big));
        EXPECT_TRUE(transfer->waitForUploadBytes(mix.cameraRunning->transmitID(), 1));
        EXPECT_TRUE(transfer->waitForUploadBytes(mix.videoRunning->transmitID(), 1));
        return mix;
    }
};

// On close: every unfinished record is stored as failed; the finished one is not stored and stays in
// memory; the video upload is cancelled and fails in memory, while the camera upload still running keeps
// its state (so it cannot be started twice) and runs to its end.
TEST_F(StoreTest, StoredOnClose) {
    const Mix mix = makeMix();
    app->nodeManager->closeConnection();
    const auto rows = storedRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->fileName(), "failed.jpg");
    EXPECT_EQ(rows[1]->fileName(), "running.jpg");
    EXPECT_EQ(rows[2]->fileName(), "running.mp4");
    for (const auto& row : rows) EXPECT_EQ(row->fileState(), KVFileStateFailed);
    EXPECT_EQ(rows[0]->transmitID(), mix.failed->transmitID());

    EXPECT_EQ(mix.finished->fileState(), KVFileStateFinished);
    EXPECT_EQ(mix.failed->fileState(), KVFileStateFailed);
    EXPECT_EQ(mix.videoRunning->fileState(), KVFileStateFailed);
    EXPECT_EQ(mix.cameraRunning->fileState(), KVFileStateTransmitting);
    EXPECT_EQ(app->sendList().size(), 4u);

    transfer->releaseUploads();
    ASSERT_TRUE(app->recorder->waitFor("success", 1, mix.cameraRunning));
    ASSERT_TRUE(app->engine->sendRequestOperationQueue()->waitUntilAllOperationsAreFinished(kWait));
    ASSERT_TRUE(app->engine->cameraUploadOperationQueue()->waitUntilAllOperationsAreFinished(kWait));
    EXPECT_TRUE(app->recorder->callsOf("success", mix.videoRunning).empty());
    // The engine forgot the cancelled and the finished uploads.
    EXPECT_TRUE(runUntil([&] { return app->engine->mapSizes().sendFileInfos == 0; }));
    EXPECT_EQ(app->engine->mapSizes().transmittingOperations, 0u);
    EXPECT_EQ(app->application.backgroundTaskCount(), 0u);
}

// Going to the background while connected stores the list inside a background task; with no display
// connected nothing is stored and no task begins.
TEST_F(StoreTest, StoredOnBackground) {
    transfer->setUploadScript([](const json&) {
        UploadAnswer answer;
        answer.answer = Answer::refuse;
        return answer;
    });
    auto info = app->engine->sendCameraPicture(addLibraryFile("later.jpg", patternBytes(100)));
    ASSERT_TRUE(app->recorder->waitFor("requestFail", 1, info));

    auto& application = app->application;
    application.setDelegate(std::make_shared<platform::system::ApplicationDelegate>());
    ASSERT_TRUE(application.launch());
    ASSERT_TRUE(application.becomeActive());
    ASSERT_TRUE(application.enterBackground());
    ASSERT_EQ(storedRows().size(), 1u);
    EXPECT_EQ(storedRows()[0]->filePath(), info->filePath());
    EXPECT_TRUE(runUntil([&] { return application.backgroundTaskCount() == 0; }));

    // Disconnected: a second trip to the background stores nothing.
    app->nodeManager->closeConnection();  // stores once more
    app->sendList();
    app->store->clearSendFileInfoInCDWithServerID(kDisplayUid);
    ASSERT_TRUE(application.enterForeground());
    ASSERT_TRUE(application.becomeActive());
    ASSERT_TRUE(application.enterBackground());
    EXPECT_TRUE(storedRows().empty());
    EXPECT_EQ(application.backgroundTaskCount(), 0u);
}

// A store fails records whose requests still wait; their registrations go too, whether the display's
// answer comes late (it starts nothing) or never comes (the time-out finds the record failed).
TEST_F(StoreTest, StoreEndsWaitingRequests) {
    // Time enough for the requests to be stored before they could time out.
    restartApp(shortTimeouts(3s));

    transfer->setUploadScript([](const json&) {
        UploadAnswer answer;
        answer.answer = Answer::silent;
        return answer;
    });
    auto answered = app->engine->sendCameraPicture(addLibraryFile("answered.jpg", patternBytes(100)));
    auto unanswered = app->engine->sendCameraPicture(addLibraryFile("unanswered.jpg", patternBytes(100)));
    ASSERT_TRUE(runUntil([&] { return transfer->uploadRequests().size() == 2; }));
    ASSERT_EQ(app->engine->mapSizes().sendFileInfos, 2u);

    app->engine->didEnterBackground();
    ASSERT_EQ(storedRows().size(), 2u);
    EXPECT_EQ(answered->fileState(), KVFileStateFailed);
    EXPECT_EQ(unanswered->fileState(), KVFileStateFailed);

    deliver([&] {
        return transfer->sendJson({{"act", 5}, {"cmd", 2}, {"transmitID", answered->transmitID()}, {"resulttype", 1},
                                   {"listeningport", 9}, {"startposition", 0}});
    });
    EXPECT_EQ(answered->fileState(), KVFileStateFailed);
    EXPECT_EQ(app->engine->mapSizes().transmittingOperations, 0u);
    ASSERT_TRUE(runUntil([&] { return app->engine->mapSizes().sendFileInfos == 0; }));
    EXPECT_TRUE(app->recorder->callsOf("timeout").empty());
    EXPECT_TRUE(app->recorder->callsOf("transmitFail").empty());
}

// Reload: the list of display A goes when B connects (stored under A), B's stored list comes; the same
// display again keeps the list in memory.
TEST_F(StoreTest, ReloadedForTheRightDisplayOnly) {
    transfer->setUploadScript([](const json&) {
        UploadAnswer answer;
        answer.answer = Answer::refuse;
        return answer;
    });
    auto a = app->engine->sendCameraPicture(addLibraryFile("for-a.jpg", patternBytes(100)));
    ASSERT_TRUE(app->recorder->waitFor("requestFail", 1, a));

    app->connect("DISPLAY-B");
    EXPECT_TRUE(app->sendList().empty());
    auto b = app->engine->sendCameraPicture(addLibraryFile("for-b.jpg", patternBytes(100)));
    ASSERT_TRUE(app->recorder->waitFor("requestFail", 1, b));
    EXPECT_EQ(storedRows().size(), 1u);

    app->connect(kDisplayUid);
    auto list = app->sendList();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->fileName(), "for-a.jpg");
    EXPECT_NE(list[0], a);  // restored, not the record of before
    ASSERT_EQ(storedRows("DISPLAY-B").size(), 1u);
    EXPECT_EQ(storedRows("DISPLAY-B")[0]->fileName(), "for-b.jpg");

    // Closing and connecting the same display again: no reload.
    app->nodeManager->closeConnection();
    app->connect(kDisplayUid);
    auto again = app->sendList();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0], list[0]);
}

// After a restart the first connection restores the stored records with their thumbnails, progress and
// transmit ids, failed and not selected; a record without a thumbnail comes back without one. A thumbnail
// is decoded when first asked for, once, not by the reload; a record stored again keeps its stored bytes.
TEST_F(StoreTest, RestoredWithThumbnailsAfterRestart) {
    transfer->setUploadScript([](const json&) {
        UploadAnswer answer;
        answer.answer = Answer::refuse;
        return answer;
    });
    auto picture = app->engine->sendCameraPicture(addLibraryFile("picture.jpg", jpegPicture()));
    auto plain = app->engine->sendFile(addLibraryFile("plain.mp4", patternBytes(100)));
    ASSERT_TRUE(app->recorder->waitFor("requestFail", 2));
    ASSERT_TRUE(picture->thumbnail());
    ASSERT_FALSE(plain->thumbnail());
    picture->setTransmitProgress(0.25f);
    picture->setSelected(true);
    app->nodeManager->closeConnection();
    app->sendList();
    const auto storedThumbnail = storedRows().at(0)->thumbnailJPEG();
    ASSERT_TRUE(storedThumbnail);

    // A new process: a new graph on the same home.
    app.reset();
    transfer.reset();
    app = std::make_unique<TransferApp>(display, home.path());
    transfer = std::make_unique<kvtest::FakeDisplayTransfer>(display, app->endpoint());
    EXPECT_TRUE(app->sendList().empty());
    app->connect();
    const auto list = app->sendList();
    ASSERT_EQ(list.size(), 2u);
    const auto& restored = list[0];
    EXPECT_EQ(restored->fileName(), "picture.jpg");
    EXPECT_EQ(restored->filePath(), picture->filePath());
    EXPECT_EQ(restored->transmitID(), picture->transmitID());
    EXPECT_EQ(restored->fileSize(), picture->fileSize());
    EXPECT_FLOAT_EQ(restored->transmitProgress(), 0.25f);
    EXPECT_TRUE(restored->isFromCamera());
    EXPECT_FALSE(restored->isSelected());
    EXPECT_FALSE(restored->isDeleting());
    EXPECT_EQ(restored->fileState(), KVFileStateFailed);
    EXPECT_FALSE(restored->isThumbnailDecoded());
    const auto thumbnail = restored->thumbnail();
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->width(), picture->thumbnail()->width());
    EXPECT_EQ(restored->thumbnail(), thumbnail);
    EXPECT_FALSE(list[1]->thumbnail());
    EXPECT_FALSE(list[1]->isFromCamera());

    // Stored again (a restart, and a close before the list was shown): the same rows, the thumbnail's
    // bytes as they were.
    app.reset();
    transfer.reset();
    app = std::make_unique<TransferApp>(display, home.path());
    transfer = std::make_unique<kvtest::FakeDisplayTransfer>(display, app->endpoint());
    app->connect();
    app->nodeManager->closeConnection();
    const auto again = storedRows();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0]->transmitID(), restored->transmitID());
    ASSERT_TRUE(again[0]->thumbnailJPEG());
    EXPECT_EQ(*again[0]->thumbnailJPEG(), *storedThumbnail);
    EXPECT_FALSE(again[1]->thumbnailJPEG());
    app->connect();
    const auto restoredAgain = app->sendList();
    ASSERT_EQ(restoredAgain.size(), 2u);

    // The restored record can be sent again: it goes under its old transmit id.
    const auto& resent = restoredAgain[0];
    transfer->setUploadScript({});
    app->engine->startSendFileMessage(resent, resent->transmitID());
    ASSERT_TRUE(app->recorder->waitFor("success", 1, resent));
}

// The store's file: the schema version is kept, a display's rows are found by its uid only (the uid is a
// bound value, never SQL), and a store written by a newer build is left alone.
TEST_F(StoreTest, StoreFileAndSchema) {
    const std::string hostile = "x' OR '1'='1";
    auto info = std::make_shared<KVSendFileInfo>();
    info->setFileName("it's \"quoted\".jpg");
    info->setFilePath("kvphotos://asset/1-2");
    info->setFileSize(uint64_t{1} << 63);
    app->store->insertSendFileInfoToCD(*info, hostile);
    app->store->insertSendFileInfoToCD(*info, kDisplayUid);
    ASSERT_EQ(app->store->readSendFileInfoArrayFromCDWithServerID(hostile)->size(), 1u);
    EXPECT_EQ(app->store->readSendFileInfoArrayFromCDWithServerID("x")->size(), 0u);
    const auto back = app->store->readSendFileInfoArrayFromCDWithServerID(hostile)->front();
    EXPECT_EQ(back->fileName(), info->fileName());
    EXPECT_EQ(back->fileSize(), info->fileSize());
    app->store->clearSendFileInfoInCDWithServerID(hostile);
    EXPECT_EQ(app->store->readSendFileInfoArrayFromCDWithServerID(kDisplayUid)->size(), 1u);

    const auto path = app->store->storePath();
    EXPECT_EQ(path, home.path() / "Documents" / "Kavelin_CDDatabase.sqlite");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version;", -1, &statement, nullptr);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement, 0), KVCoreDataManager::kSchemaVersion);
    sqlite3_finalize(statement);
    sqlite3_exec(db, "PRAGMA user_version = 7;", nullptr, nullptr, nullptr);
    sqlite3_close(db);

    KVCoreDataManager newer(path);
    EXPECT_FALSE(newer.readSendFileInfoArrayFromCDWithServerID(kDisplayUid));
    EXPECT_FALSE(newer.replaceSendFileInfosInCD({}, kDisplayUid));
}

}  // namespace
