#include <gtest/gtest.h>

#include "link/KVTransportService.h"
#include "platform/foundation/Bundle.h"
#include "transfer/TransferTestSupport.h"

using namespace transfertest;
using Answer = kvtest::FakeDisplayTransfer::Answer;
using UploadAnswer = kvtest::FakeDisplayTransfer::UploadAnswer;
using nlohmann::json;

namespace {

std::string localized(const char* key) { return platform::foundation::Bundle::main().localizedString(key); }

class SendTest : public TransferTest {};

// A photo goes out whole: the request, the header behind its 2-byte length, and the bytes as they are in
// the library; the record passes 1 → 2 → 3, success is reported once, and the engine forgets it.
TEST_F(SendTest, PhotoArrivesByteIdentical) {
    const auto bytes = patternBytes(300 * 1024 + 17);
    auto item = addLibraryFile("photo.jpg", bytes);
    ASSERT_TRUE(item);

    auto info = app->engine->sendCameraPicture(item);
    ASSERT_TRUE(info);
    auto upload = transfer->waitForUploadEnd(info->transmitID());
    ASSERT_TRUE(upload);
    ASSERT_TRUE(app->recorder->waitFor("success", 1, info));

    EXPECT_TRUE(upload->complete);
    EXPECT_EQ(upload->bytes, bytes);
    const json request = upload->request;
    EXPECT_EQ(request, (json{{"act", 5}, {"cmd", 1}, {"filename", "photo.jpg"}, {"filesize", bytes.size()},
                             {"deviceUUID", "PHONE-VENDOR-UUID"}, {"transmitID", info->transmitID()}}));
    ASSERT_TRUE(upload->header);
    EXPECT_EQ(*upload->header, (json{{"cmd", 1}, {"filename", "photo.jpg"}, {"filesize", bytes.size()},
                                     {"deviceUUID", "PHONE-VENDOR-UUID"}, {"transmitID", info->transmitID()}}));
    EXPECT_EQ(upload->headerLength, upload->header->dump(2).size());

    EXPECT_EQ(info->fileState(), KVFileStateFinished);
    EXPECT_FLOAT_EQ(info->transmitProgress(), 1.0f);
    EXPECT_EQ(info->startPosition(), bytes.size());
    // Progress goes to the delegate through the access queue, so it may come after the success report.
    EXPECT_TRUE(runUntil([&] { return app->recorder->progressReports() > 0; }));
    // The display's finish result (cmd 4) follows; it changes nothing and reports nothing twice.
    runUntil([&] { return app->engine->mapSizes().transmittingOperations == 0; });
    EXPECT_EQ(app->recorder->callsOf("success").size(), 1u);
    EXPECT_TRUE(app->recorder->callsOf("transmitFail").empty());
    const auto maps = app->engine->mapSizes();
    EXPECT_EQ(maps.sendFileInfos, 0u);
    EXPECT_EQ(maps.transmittingOperations, 0u);
    EXPECT_EQ(app->sendList().size(), 1u);
}

// The display refuses: reason 1 and 2 carry their texts, any other reason none; the record fails.
TEST_F(SendTest, RefusedWithReason) {
    struct Case {
        int64_t failReason;
        std::optional<std::string> text;
    };
    const std::vector<Case> cases = {{1, localized("filetransmit_send_file_failreason_1")},
                                     {2, localized("filetransmit_send_file_failreason_2")},
                                     {3, std::nullopt}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failReason);
        transfer->setUploadScript([&](const json&) {
            UploadAnswer answer;
            answer.answer = Answer::refuse;
            answer.failReason = c.failReason;
            return answer;
        });
        auto item = addLibraryFile("refused" + std::to_string(++n) + ".jpg", patternBytes(1000));
        auto info = app->engine->sendFile(item);
        ASSERT_TRUE(app->recorder->waitFor("requestFail", 1, info));
        const auto call = app->recorder->callsOf("requestFail", info).front();
        EXPECT_EQ(call.reason, c.text);
        EXPECT_EQ(info->fileState(), KVFileStateFailed);
    }
    EXPECT_TRUE(transfer->uploads().empty());
    EXPECT_EQ(app->engine->mapSizes().sendFileInfos, 0u);
}

// No answer: after the request time-out the record is in state 5; an acceptance that comes afterwards
// starts nothing. Sent again under the same transmit id, it goes through.
TEST_F(SendTest, TimeoutThenLateAnswerThenResend) {
    restartApp(shortTimeouts(3s));  // the resend's answer must come before its time-out
    transfer->setUploadScript([](const json&) {
        UploadAnswer answer;
        answer.answer = Answer::silent;
        return answer;
    });
    const auto bytes = patternBytes(5000);
    auto item = addLibraryFile("late.jpg", bytes);
    auto info = app->engine->sendCameraPicture(item);
    ASSERT_TRUE(app->recorder->waitFor("timeout", 1, info));
    EXPECT_EQ(info->fileState(), KVFileStateRequestTimeout);
    const std::string transmitID = info->transmitID();

    // The late acceptance (with a port where nothing listens) changes nothing.
    const size_t before = display.messageCount();
    deliver([&] {
        return transfer->sendJson({{"act", 5}, {"cmd", 2}, {"transmitID", transmitID}, {"resulttype", 1},
                                   {"listeningport", 9}, {"startposition", 0}});
    });
    EXPECT_EQ(info->fileState(), KVFileStateRequestTimeout);
    EXPECT_EQ(app->engine->mapSizes().transmittingOperations, 0u);
    EXPECT_TRUE(app->recorder->callsOf("transmitFail").empty());
    EXPECT_EQ(display.messageCount(), before);

    // Sent again: the same transmit id, and this time accepted.
    transfer->setUploadScript({});
    app->engine->reSendFile(info);
    auto upload = transfer->waitForUploadEnd(transmitID);
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->bytes, bytes);
    ASSERT_TRUE(app->recorder->waitFor("success", 1, info));
    const auto requests = transfer->uploadRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["transmitID"], requests[1]["transmitID"]);
    EXPECT_EQ(info->transmitID(), transmitID);
}

// The time-out armed for a request does not end a later request of the same record.
TEST_F(SendTest, OldTimeoutDoesNotEndNewRequest) {
    restartApp(shortTimeouts());
    transfer->setUploadScript([](const json&) {
        UploadAnswer answer;
        answer.answer = Answer::silent;
        return answer;
    });
    auto item = addLibraryFile("twice.jpg", patternBytes(100));
    auto info = app->engine->sendCameraPicture(item);
    runUntil([&] { return transfer->uploadRequests().size() == 1; });
    app->engine->cancelSpecifiedOperation(info);  // its time-out is left to run
    app->engine->reSendFile(info);
    ASSERT_TRUE(app->recorder->waitFor("timeout", 1, info));
    // Exactly one time-out: the first request's ran out with the record no longer waiting for it.
    runUntil([] { return false; }, 0.6s);
    EXPECT_EQ(app->recorder->callsOf("timeout", info).size(), 1u);
}

// Sending an item again while its request still waits replaces that request: the answer to the old
// transmit id starts nothing (the record now goes by the new id), and the engine keeps one registration.
TEST_F(SendTest, SendingAgainWhileRequestingReplacesTheRequest) {
    restartApp(shortTimeouts());
    transfer->setUploadScript([](const json&) {
        UploadAnswer answer;
        answer.answer = Answer::silent;
        return answer;
    });
    auto item = addLibraryFile("twice-sent.jpg", patternBytes(100));
    auto info = app->engine->sendCameraPicture(item);
    const std::string oldID = info->transmitID();
    ASSERT_TRUE(runUntil([&] { return transfer->uploadRequests().size() == 1; }));
    ASSERT_EQ(info->fileState(), KVFileStateRequesting);
    EXPECT_EQ(app->engine->sendCameraPicture(item), info);
    ASSERT_TRUE(runUntil([&] { return transfer->uploadRequests().size() == 2; }));
    ASSERT_NE(info->transmitID(), oldID);
    EXPECT_LE(app->engine->mapSizes().sendFileInfos, 1u);

    deliver([&] {
        return transfer->sendJson({{"act", 5}, {"cmd", 2}, {"transmitID", oldID}, {"resulttype", 1},
                                   {"listeningport", 9}, {"startposition", 0}});
    });
    // Still waiting for the new request's answer (or, on a slow machine, already timed out).
    const int32_t state = info->fileState();
    EXPECT_TRUE(state == KVFileStateRequesting || state == KVFileStateRequestTimeout) << state;
    EXPECT_EQ(app->engine->mapSizes().transmittingOperations, 0u);
    ASSERT_TRUE(app->recorder->waitFor("timeout", 1, info));
    EXPECT_EQ(app->engine->mapSizes().sendFileInfos, 0u);
    EXPECT_TRUE(app->recorder->callsOf("transmitFail").empty());
}

// The display's finish result: "arrived" finishes a record still transmitting (once, even when the data
// connection completes later); "failed" fails an unfinished one silently.
TEST_F(SendTest, FinishResultArrivedAndFailed) {
    // Large enough that the app cannot hand the whole file to the system while the display holds back.
    const auto bytes = patternBytes(16 * 1024 * 1024);
    transfer->setUploadScript([](const json&) {
        UploadAnswer answer;
        answer.pauseAfter = 1;
        answer.finishResult = std::nullopt;
        answer.keepBytes = false;
        return answer;
    });
    auto arrived = app->engine->sendCameraPicture(addLibraryFile("arrived.jpg", bytes));
    auto failed = app->engine->sendCameraPicture(addLibraryFile("failed.jpg", bytes));
    ASSERT_TRUE(transfer->waitForUploadBytes(arrived->transmitID(), 1));
    ASSERT_TRUE(transfer->waitForUploadBytes(failed->transmitID(), 1));
    ASSERT_EQ(arrived->fileState(), KVFileStateTransmitting);

    ASSERT_TRUE(transfer->sendJson({{"act", 5}, {"cmd", 4}, {"transmitID", arrived->transmitID()}, {"resulttype", 1}}));
    ASSERT_TRUE(app->recorder->waitFor("success", 1, arrived));
    EXPECT_EQ(arrived->fileState(), KVFileStateFinished);
    EXPECT_FLOAT_EQ(arrived->transmitProgress(), 1.0f);

    ASSERT_TRUE(transfer->sendJson({{"act", 5}, {"cmd", 4}, {"transmitID", failed->transmitID()}, {"resulttype", "2"}}));
    ASSERT_TRUE(runUntil([&] { return failed->fileState() == KVFileStateFailed; }));

    // The data connections run to their end; nothing goes back, nothing is reported twice.
    transfer->releaseUploads();
    ASSERT_TRUE(transfer->waitForUploadEnd(arrived->transmitID()));
    ASSERT_TRUE(transfer->waitForUploadEnd(failed->transmitID()));
    runUntil([&] { return app->engine->mapSizes().transmittingOperations == 0; });
    EXPECT_EQ(arrived->fileState(), KVFileStateFinished);
    EXPECT_EQ(app->recorder->callsOf("success", arrived).size(), 1u);
    EXPECT_TRUE(app->recorder->callsOf("transmitFail", arrived).empty());
}

// The data connection fails here (nothing listens on the port the display named), and then the display
// reports that the file arrived: the display is the authority, so the record is finished and the success
// reported, once, although the engine had already let the transfer go.
TEST_F(SendTest, ArrivedFromTheDisplayFinishesAnUploadThatFailedHere) {
    transfer->setUploadScript([](const json&) {
        UploadAnswer answer;
        answer.answer = Answer::silent;
        return answer;
    });
    auto info = app->engine->sendCameraPicture(addLibraryFile("arrived-anyway.jpg", patternBytes(5000)));
    ASSERT_TRUE(runUntil([&] { return transfer->uploadRequests().size() == 1; }));
    deliver([&] {
        return transfer->sendJson({{"act", 5}, {"cmd", 2}, {"transmitID", info->transmitID()}, {"resulttype", 1},
                                   {"listeningport", 9}, {"startposition", 0}});
    });
    ASSERT_TRUE(app->recorder->waitFor("transmitFail", 1, info));
    ASSERT_EQ(info->fileState(), KVFileStateFailed);
    ASSERT_TRUE(runUntil([&] { return app->engine->mapSizes().sendFileInfos == 0; }));

    const json arrived = {{"act", 5}, {"cmd", 4}, {"transmitID", info->transmitID()}, {"resulttype", 1}};
    deliver([&] { return transfer->sendJson(arrived); });
    EXPECT_EQ(info->fileState(), KVFileStateFinished);
    EXPECT_FLOAT_EQ(info->transmitProgress(), 1.0f);
    EXPECT_EQ(app->recorder->callsOf("success", info).size(), 1u);
    deliver([&] { return transfer->sendJson(arrived); });
    EXPECT_EQ(app->recorder->callsOf("success", info).size(), 1u);
    // An id this engine never sent is nobody's.
    deliver([&] {
        return transfer->sendJson({{"act", 5}, {"cmd", 4}, {"transmitID", "NOT-SENT"}, {"resulttype", 1}});
    });
    EXPECT_EQ(app->recorder->callsOf("success").size(), 1u);
}

// A cancel while the display holds the connection back: the upload notices it at its next write report,
// disconnects, and reports nothing; the display gets only part of the file.
TEST_F(SendTest, CancelMidTransfer) {
    const auto bytes = patternBytes(16 * 1024 * 1024);
    transfer->setUploadScript([](const json&) {
        UploadAnswer answer;
        answer.pauseAfter = 64 * 1024;
        answer.keepBytes = false;
        return answer;
    });
    auto info = app->engine->sendFile(addLibraryFile("video.mp4", bytes));
    ASSERT_TRUE(transfer->waitForUploadBytes(info->transmitID(), 64 * 1024));
    ASSERT_EQ(info->fileState(), KVFileStateTransmitting);
    app->engine->cancelSpecifiedOperation(info);
    EXPECT_EQ(info->fileState(), KVFileStateFailed);
    transfer->releaseUploads();

    auto upload = transfer->waitForUploadEnd(info->transmitID());
    ASSERT_TRUE(upload);
    EXPECT_FALSE(upload->complete);
    EXPECT_LT(upload->received, bytes.size());
    ASSERT_TRUE(app->engine->sendRequestOperationQueue()->waitUntilAllOperationsAreFinished(kWait));
    EXPECT_EQ(info->fileState(), KVFileStateFailed);
    EXPECT_TRUE(app->recorder->callsOf("success").empty());
    EXPECT_TRUE(app->recorder->callsOf("transmitFail").empty());
    const auto maps = app->engine->mapSizes();
    EXPECT_EQ(maps.sendFileInfos, 0u);
    EXPECT_EQ(maps.transmittingOperations, 0u);
}

// A video goes by the video queue and a photo by the photo queue, both at once.
TEST_F(SendTest, VideoAndPhotoInTheirQueues) {
    transfer->setUploadScript([](const json&) {
        UploadAnswer answer;
        answer.pauseAfter = 1;
        return answer;
    });
    const auto videoBytes = patternBytes(12 * 1024 * 1024, 3);
    const auto photoBytes = patternBytes(12 * 1024 * 1024, 4);
    auto video = app->engine->sendFile(addLibraryFile("clip.mp4", videoBytes));
    auto photo = app->engine->sendCameraPicture(addLibraryFile("shot.jpg", photoBytes));
    ASSERT_TRUE(transfer->waitForUploadBytes(video->transmitID(), 1));
    ASSERT_TRUE(transfer->waitForUploadBytes(photo->transmitID(), 1));
    EXPECT_EQ(app->engine->sendRequestOperationQueue()->operationCount(), 1u);
    EXPECT_EQ(app->engine->cameraUploadOperationQueue()->operationCount(), 1u);
    EXPECT_EQ(app->engine->sendRequestOperationQueue()->maxConcurrentOperationCount(), 6);
    EXPECT_EQ(app->engine->cameraUploadOperationQueue()->maxConcurrentOperationCount(),
              KVTransferConfig::defaultPhotoUploadLimit());
    EXPECT_EQ(app->engine->retrieveRequestOperationQueue()->maxConcurrentOperationCount(), 10);

    transfer->releaseUploads();
    EXPECT_EQ(transfer->waitForUploadEnd(video->transmitID())->bytes, videoBytes);
    EXPECT_EQ(transfer->waitForUploadEnd(photo->transmitID())->bytes, photoBytes);
    ASSERT_TRUE(app->recorder->waitFor("success", 2));
}

// Sending an item again: a transmitting or finished record is returned as it is, a failed one goes again
// under a new transmit id, and the same path with another size is another record.
TEST_F(SendTest, SendingAnItemAgain) {
    // No finish results: the display's "arrived", coming late, would finish the record failed below.
    transfer->setUploadScript([](const json&) {
        UploadAnswer answer;
        answer.finishResult = std::nullopt;
        return answer;
    });
    const auto bytes = patternBytes(2000);
    auto item = addLibraryFile("again.jpg", bytes);
    auto first = app->engine->sendCameraPicture(item);
    ASSERT_TRUE(app->recorder->waitFor("success", 1, first));
    EXPECT_EQ(app->engine->sendCameraPicture(item), first);
    EXPECT_EQ(transfer->uploadRequests().size(), 1u);

    first->setFileState(KVFileStateFailed);
    first->setSelected(true);
    const std::string oldID = first->transmitID();
    app->engine->sendFiles({item}, true);
    runUntil([&] { return transfer->uploadRequests().size() == 2; });
    EXPECT_NE(first->transmitID(), oldID);
    EXPECT_FALSE(first->isSelected());

    auto resized = std::make_shared<KVLocalFileInfo>();
    resized->setFilePath(item->filePath());
    resized->setFileName(item->fileName());
    resized->setFileSize(item->fileSize() + 1);
    auto other = app->engine->sendFile(resized);
    EXPECT_NE(other, first);
    EXPECT_EQ(app->sendList().size(), 2u);
    EXPECT_TRUE(other->isEqual(*first));  // equal by path, whatever the size
}

// Nothing connected: the request cannot go; the record fails and the delegate hears it with no reason.
TEST_F(SendTest, NoDisplayConnected) {
    app->nodeManager->setConnectedNode(nullptr);
    auto info = app->engine->sendFile(addLibraryFile("alone.jpg", patternBytes(10)));
    ASSERT_TRUE(app->recorder->waitFor("requestFail", 1, info));
    EXPECT_EQ(app->recorder->callsOf("requestFail", info).front().reason, std::nullopt);
    EXPECT_EQ(info->fileState(), KVFileStateFailed);
    EXPECT_EQ(app->engine->mapSizes().sendFileInfos, 0u);
}

// Answers count only from the connected display's address.
TEST_F(SendTest, AnswersFromAnotherHostAreIgnored) {
    restartApp(shortTimeouts(3s));  // the stranger's answer is looked at before the time-out
    kvtest::FakeDisplay::Options options;
    options.bindAddress = "127.0.0.2";
    kvtest::FakeDisplay stranger(options);
    ASSERT_TRUE(stranger.start());
    kvtest::FakeDisplayTransfer strangerTransfer(stranger, app->endpoint());

    transfer->setUploadScript([](const json&) {
        UploadAnswer answer;
        answer.answer = Answer::silent;
        return answer;
    });
    auto info = app->engine->sendCameraPicture(addLibraryFile("mine.jpg", patternBytes(10)));
    runUntil([&] { return transfer->uploadRequests().size() == 1; });
    deliver([&] {
        return strangerTransfer.sendJson({{"act", 5}, {"cmd", 2}, {"transmitID", info->transmitID()},
                                          {"resulttype", 0}, {"failreason", 1}});
    });
    EXPECT_EQ(info->fileState(), KVFileStateRequesting);
    ASSERT_TRUE(app->recorder->waitFor("timeout", 1, info));
    EXPECT_TRUE(app->recorder->callsOf("requestFail").empty());
    stranger.stop();
}

// A start position past the end of the file is taken as its end: the header goes, then the record is
// finished at progress 1.
TEST_F(SendTest, StartPositionAtOrPastTheEnd) {
    for (uint64_t offset : {uint64_t{4096}, uint64_t{1} << 40}) {
        SCOPED_TRACE(offset);
        transfer->setUploadScript([offset](const json&) {
            UploadAnswer answer;
            answer.startPosition = offset;
            return answer;
        });
        auto info = app->engine->sendCameraPicture(addLibraryFile("end" + std::to_string(offset) + ".jpg", patternBytes(4096)));
        ASSERT_TRUE(app->recorder->waitFor("success", 1, info));
        auto upload = transfer->waitForUploadEnd(info->transmitID());
        ASSERT_TRUE(upload);
        EXPECT_TRUE(upload->header);
        EXPECT_TRUE(upload->bytes.empty());
        EXPECT_FLOAT_EQ(info->transmitProgress(), 1.0f);
        EXPECT_EQ(info->startPosition(), 4096u);
    }
}

// A header that cannot be written (here: a file name that is not UTF-8 by the time the answer comes)
// fails the transfer at once instead of leaving it transmitting.
TEST_F(SendTest, HeaderThatCannotBeWrittenFails) {
    transfer->setUploadScript([](const json&) {
        UploadAnswer answer;
        answer.answer = Answer::silent;
        return answer;
    });
    auto info = app->engine->sendCameraPicture(addLibraryFile("name.jpg", patternBytes(10)));
    runUntil([&] { return transfer->uploadRequests().size() == 1; });
    info->setFileName("bad\xff");
    deliver([&] {
        return transfer->sendJson({{"act", 5}, {"cmd", 2}, {"transmitID", info->transmitID()}, {"resulttype", 1},
                                   {"listeningport", 9}, {"startposition", 0}});
    });
    ASSERT_TRUE(app->recorder->waitFor("transmitFail", 1, info));
    EXPECT_EQ(info->fileState(), KVFileStateFailed);
    EXPECT_EQ(app->engine->mapSizes().transmittingOperations, 0u);
    EXPECT_EQ(app->engine->mapSizes().sendFileInfos, 0u);
}

// An item that vanished from the library before its data connection: the upload fails with the
// "file does not exist" text.
TEST_F(SendTest, ItemGoneFromTheLibrary) {
    auto item = addLibraryFile("gone.jpg", patternBytes(100));
    std::filesystem::remove(pictures() / "gone.jpg");
    auto info = app->engine->sendCameraPicture(item);
    ASSERT_TRUE(app->recorder->waitFor("transmitFail", 1, info));
    EXPECT_EQ(app->recorder->callsOf("transmitFail", info).front().reason,
              localized("filetransmit_sendfile_file_notexist"));
    EXPECT_EQ(info->fileState(), KVFileStateFailed);
}

// An item rewritten with another size after it was chosen: the display was told the old size, so the
// upload fails with a clear error instead of sending a short or long file under it.
TEST_F(SendTest, ItemThatChangedSizeFailsInsteadOfSendingAShortOrLongFile) {
    for (size_t newSize : {size_t{3000}, size_t{7000}}) {
        SCOPED_TRACE(newSize);
        const std::string name = "edited" + std::to_string(newSize) + ".jpg";
        auto item = addLibraryFile(name, patternBytes(5000));
        ASSERT_EQ(item->fileSize(), 5000u);
        writeBytes(pictures() / name, patternBytes(newSize, 9));  // in place: the same file
        // Where the file system keeps no birth time, the rewrite gives the file another identity as well.
        const bool sameItem = app->library->resolveURL(item->filePath()) != nullptr;

        auto info = app->engine->sendCameraPicture(item);
        ASSERT_TRUE(app->recorder->waitFor("transmitFail", 1, info));
        EXPECT_EQ(app->recorder->callsOf("transmitFail", info).front().reason,
                  localized(sameItem ? "filetransmit_sendfile_file_changed" : "filetransmit_sendfile_file_notexist"));
        EXPECT_EQ(info->fileState(), KVFileStateFailed);
        // The connection was closed before the failure was reported: nothing more can reach the display.
        const auto uploads = transfer->uploads();
        auto upload = std::find_if(uploads.begin(), uploads.end(), [&](const auto& u) {
            return u.request.value("transmitID", "") == info->transmitID();
        });
        ASSERT_NE(upload, uploads.end());
        EXPECT_FALSE(upload->header);
        EXPECT_EQ(upload->received, 0u);
    }
    EXPECT_TRUE(app->recorder->callsOf("success").empty());
}

// Photo uploads run a bounded number at once, since each running one holds a worker thread and a
// connection to the display: with a limit of 2, three uploads the display holds back open two
// connections, and the third follows as those end.
TEST_F(SendTest, PhotoUploadsRunABoundedNumberAtOnce) {
    KVTransferConfig config = testConfig();
    config.photoUploadLimit = 2;
    restartApp(config);
    transfer->setUploadScript([](const json&) {
        UploadAnswer answer;
        answer.pauseAfter = 1;
        answer.keepBytes = false;
        return answer;
    });
    // Large enough that the app cannot hand a whole file to the system while the display holds back (a
    // socket's send buffer grows to 4 MiB at most).
    const auto bytes = patternBytes(8 * 1024 * 1024);
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        names.push_back("bounded" + std::to_string(i) + ".jpg");
        writeBytes(pictures() / names.back(), bytes);
    }
    std::vector<KVSendFileInfoPtr> infos;
    for (const auto& item : app->localFiles(names)) {
        ASSERT_TRUE(item);
        infos.push_back(app->engine->sendCameraPicture(item));
    }
    const auto queue = app->engine->cameraUploadOperationQueue();
    ASSERT_TRUE(runUntil([&] { return queue->operationCount() == 3; }));
    const auto executing = [&] {
        const auto operations = queue->operations();
        return std::count_if(operations.begin(), operations.end(), [](const auto& o) { return o->isExecuting(); });
    };
    ASSERT_TRUE(runUntil([&] {
        const auto uploads = transfer->uploads();
        return std::count_if(uploads.begin(), uploads.end(), [](const auto& u) { return u.received > 0; }) == 2;
    }));
    EXPECT_EQ(executing(), 2);
    EXPECT_EQ(transfer->uploads().size(), 3u);  // every request went out and was accepted

    transfer->releaseUploads();
    ASSERT_TRUE(app->recorder->waitFor("success", 3));
    for (const auto& info : infos) EXPECT_EQ(info->fileState(), KVFileStateFinished);
}

// Pictures sent at once all finish: the display answers each request and each upload on a connection of
// its own, so four times as many answers as the link holds for other hosts arrive together, and none may
// be refused (a refused answer would end its picture with a request time-out).
TEST_F(SendTest, ManyPicturesSentAtOnceAllFinish) {
    constexpr size_t kCount = 4 * KVTransportService::kMaxConnections;
    KVTransferConfig config = testConfig();
    config.requestTimeout = 120s;  // not under test: a refused answer shows as a missing success
    config.uploadWindow = static_cast<int>(kCount);  // all requests out at once, so the answers come together
    config.initialUploadWindow = static_cast<int>(kCount);
    restartApp(config);
    transfer->setUploadScript([](const json&) {
        UploadAnswer answer;
        answer.keepBytes = false;
        return answer;
    });
    std::vector<std::string> names;
    for (size_t i = 0; i < kCount; ++i) {
        names.push_back("many" + std::to_string(i) + ".jpg");
        writeBytes(pictures() / names.back(), patternBytes(2048, static_cast<uint32_t>(i + 1)));
    }
    const auto items = app->localFiles(names);
    for (const auto& item : items) ASSERT_TRUE(item);
    app->engine->sendFiles(items, true);

    ASSERT_TRUE(app->recorder->waitFor("success", kCount, nullptr, 90s));
    EXPECT_TRUE(app->recorder->callsOf("timeout").empty());
    ASSERT_TRUE(runUntil([&] {
        const auto uploads = transfer->uploads();
        return std::count_if(uploads.begin(), uploads.end(), [](const auto& u) { return u.complete; }) ==
               static_cast<std::ptrdiff_t>(kCount);
    }));
}

// Sending pictures reads none of them: each record takes its item's thumbnail when a row (or the store)
// first asks for it, not while the photo grid's thread waits in sendFiles, which made and decoded every
// chosen picture's thumbnail there.
TEST_F(SendTest, SendFilesDoesNotReadEveryPictureForItsThumbnail) {
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        platform::graphics::Image picture(64, 48);
        std::fill(picture.data(), picture.data() + 64 * 48 * 4, static_cast<uint8_t>(40 * i + 100));
        names.push_back("photo" + std::to_string(i) + ".jpg");
        writeBytes(pictures() / names.back(), picture.encodeJPEG(0.9));
    }
    const auto items = app->localFiles(names);
    for (const auto& item : items) ASSERT_TRUE(item && !item->thumbnailIfMade());

    app->engine->sendFiles(items, true);
    for (const auto& item : items) EXPECT_FALSE(item->thumbnailIfMade()) << item->fileName();
    ASSERT_TRUE(app->recorder->waitFor("success", items.size()));

    // Asked for, the record's thumbnail is the item's.
    const auto list = app->sendList();
    ASSERT_EQ(list.size(), items.size());
    EXPECT_TRUE(list[0]->thumbnail());
    EXPECT_EQ(list[0]->thumbnail(), items[0]->thumbnailIfMade());
}

// With the delegate slot empty every transfer still runs to its end.
TEST_F(SendTest, EmptyDelegateSlot) {
    app->engine->setDelegate({});
    const auto bytes = patternBytes(20000);
    auto info = app->engine->sendCameraPicture(addLibraryFile("quiet.jpg", bytes));
    ASSERT_TRUE(runUntil([&] { return info->fileState() == KVFileStateFinished; }));
    EXPECT_EQ(transfer->waitForUploadEnd(info->transmitID())->bytes, bytes);
    EXPECT_TRUE(app->recorder->calls().empty());
}

}  // namespace
