#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "platform/foundation/AppHome.h"
#include "support/TempHome.h"
#include "transfer/KVPPTRetrieveFileInfo.h"
#include "transfer/KVPPTSlideImages.h"
#include "transfer/KVFileTransmitDelegate.h"
#include "transfer/KVRecentSendFileInfos.h"
#include "transfer/KVSendFileInfo.h"
#include "transfer/KVSendFileList.h"
#include "transfer/SendFileInfoCDModel.h"

namespace {

template <typename Record>
std::shared_ptr<Record> record(const std::string& path) {
    auto info = std::make_shared<Record>();
    info->setFilePath(path);
    return info;
}

// Equality is by class and path: a record equals one of its own class or a subclass with the same path,
// so a download record equals a slide-image record but not the other way round; without a path a record
// equals only itself. The hash follows the path.
TEST(TransferRecords, EqualityAndHash) {
    auto a = record<KVSendFileInfo>("kvphotos://asset/1-2");
    auto b = record<KVSendFileInfo>("kvphotos://asset/1-2");
    b->setTransmitID("other");
    b->setFileState(KVFileStateFinished);
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(*record<KVSendFileInfo>("kvphotos://asset/1-3")));

    auto download = record<KVRetrieveFileInfo>("/tmp/x/0001.jpg");
    auto slide = record<KVPPTRetrieveFileInfo>("/tmp/x/0001.jpg");
    EXPECT_TRUE(download->isEqual(*slide));
    EXPECT_FALSE(slide->isEqual(*download));
    EXPECT_FALSE(a->isEqual(*record<KVRetrieveFileInfo>("kvphotos://asset/1-2")));

    auto pathless = std::make_shared<KVSendFileInfo>();
    EXPECT_TRUE(pathless->isEqual(*pathless));
    EXPECT_FALSE(pathless->isEqual(*std::make_shared<KVSendFileInfo>()));
    EXPECT_EQ(pathless->hash(), 31u);
    EXPECT_EQ(a->hash(), std::hash<std::string>{}("kvphotos://asset/1-2") + 31);
}

// A finished record never goes back, and only one of many threads racing to finish it wins.
TEST(TransferRecords, FinishedIsFinal) {
    auto info = std::make_shared<KVSendFileInfo>();
    info->setFileState(KVFileStateTransmitting);
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            if (i % 2 == 0) {
                if (info->markFinished()) ++winners;
            } else {
                info->failUnlessFinished();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    if (info->fileState() == KVFileStateFinished) {
        EXPECT_EQ(winners.load(), 1);
        EXPECT_FALSE(info->failUnlessFinished());
        EXPECT_EQ(info->fileState(), KVFileStateFinished);
    }
    EXPECT_FALSE(info->compareAndSetFileState(KVFileStateRequesting, KVFileStateRequestTimeout));
}

// A stored record comes back with what was stored, not selected and not being deleted; without
// thumbnail data it has no thumbnail.
TEST(TransferRecords, FromTheStore) {
    SendFileInfoCDModel model;
    model.fileState = KVFileStateFailed;
    model.deviceUUID = "UUID";
    model.fileName = "a.jpg";
    model.filePath = "kvphotos://asset/1-2";
    model.transmitID = "T";
    model.fileSize = 1234;
    model.startPosition = 600;
    model.transmitProgress = 0.5f;
    model.fromCamera = true;
    auto info = KVSendFileInfo::initWithCDModel(model);
    EXPECT_EQ(info->fileState(), KVFileStateFailed);
    EXPECT_EQ(info->deviceUUID(), "UUID");
    EXPECT_EQ(info->fileName(), "a.jpg");
    EXPECT_EQ(info->filePath(), model.filePath);
    EXPECT_EQ(info->transmitID(), "T");
    EXPECT_EQ(info->fileSize(), 1234u);
    EXPECT_EQ(info->startPosition(), 600u);
    EXPECT_FLOAT_EQ(info->transmitProgress(), 0.5f);
    EXPECT_TRUE(info->isFromCamera());
    EXPECT_FALSE(info->isSelected());
    EXPECT_FALSE(info->isDeleting());
    EXPECT_FALSE(info->thumbnail());

    SendFileInfoCDModel back;
    back.updateModelWithSendFileInfo(*info, "SERVER");
    EXPECT_EQ(back.serverID, "SERVER");
    EXPECT_FALSE(back.thumbnail);
    EXPECT_EQ(back.transmitID, "T");
}

// A record's picture is read from its library item once, when first asked for. While a row has it read, the
// store asking for the same record's thumbnail waits for that picture rather than saving the record
// without one, and another row still sees it pending.
TEST(TransferRecords, AThumbnailBeingMadeIsWaitedForNotLost) {
    auto info = std::make_shared<KVSendFileInfo>();
    std::promise<void> entered, release;
    std::atomic<int> reads{0};
    info->setThumbnailSource([&] {
        ++reads;
        entered.set_value();
        release.get_future().wait();
        return platform::graphics::makeImage(platform::graphics::Image(8, 8));
    });
    EXPECT_TRUE(info->isThumbnailPending());
    auto row = std::async(std::launch::async, [&] { return info->thumbnail(); });
    entered.get_future().wait();
    EXPECT_TRUE(info->isThumbnailPending());  // a row shown now asks for the picture too
    // The store asks while the picture is still being made: the picture is let go only once the store's
    // thread is on its way into the call.
    std::promise<void> storeAsking;
    auto store = std::async(std::launch::async, [&] {
        storeAsking.set_value();
        return info->thumbnailJPEG();
    });
    storeAsking.get_future().wait();
    release.set_value();
    EXPECT_TRUE(row.get());
    EXPECT_TRUE(store.get());
    EXPECT_EQ(reads.load(), 1);
    EXPECT_FALSE(info->isThumbnailPending());
}

// The send list finds records as a walk of the list would: a position is that of the first record with the
// same path (also after removals before it), the record of an item is the first with its path and size, and
// a record without a path is found only as itself.
TEST(TransferRecords, SendListLookups) {
    auto sized = [](const std::string& path, uint64_t size) {
        auto info = record<KVSendFileInfo>(path);
        info->setFileSize(size);
        return info;
    };
    auto a = sized("A", 1), b = sized("B", 1), a2 = sized("A", 2), pathless = sized("", 1), c = sized("C", 1);
    KVSendFileList list;
    for (const auto& info : {a, b, a2, pathless, c}) list.append(info);

    EXPECT_EQ(list.indexOf(*b), 1u);
    EXPECT_EQ(list.indexOf(*a2), 0u);  // equal to the first record of its path
    EXPECT_EQ(list.indexOf(*sized("A", 9)), 0u);
    EXPECT_EQ(list.indexOf(*pathless), 3u);
    EXPECT_EQ(list.indexOf(*sized("", 1)), KVNotFound);
    EXPECT_EQ(list.indexOf(*sized("D", 1)), KVNotFound);
    EXPECT_EQ(list.find("A", 2), a2);
    EXPECT_EQ(list.find("A", 1), a);
    EXPECT_EQ(list.find("A", 3), nullptr);

    list.erase(0);  // a
    EXPECT_EQ(list.indexOf(*a), 1u);  // a2 is now the first of its path
    EXPECT_EQ(list.find("A", 1), nullptr);
    EXPECT_EQ(list.indexOf(*c), 3u);
    list.erase(list.indexOf(*pathless));
    EXPECT_EQ(list.indexOf(*c), 2u);
    list.erase(7);  // nothing there
    EXPECT_EQ(list.size(), 3u);

    list.append(a);
    EXPECT_EQ(list.indexOf(*a), 1u);
    EXPECT_EQ(list.find("A", 1), a);
    EXPECT_EQ(list.records().back(), a);

    list.replace({c, b});
    EXPECT_EQ(list.indexOf(*b), 1u);
    EXPECT_EQ(list.indexOf(*a), KVNotFound);
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.find("C", 1), nullptr);
}

// Slide images: a new record is a thumbnail with one retry; names, display-side paths, folders and size
// hints as the display and the slide-show screen use them.
TEST(TransferRecords, SlideImageNames) {
    kvtest::TempHome home;
    KVPPTRetrieveFileInfo info;
    EXPECT_EQ(info.resolutionType(), KVPPTResolutionSmall);
    EXPECT_EQ(info.retryCount(), 1);

    EXPECT_EQ(KVPPTSlideFileName(1), "0001.jpg");
    EXPECT_EQ(KVPPTSlideFileName(7), "0007.jpg");
    EXPECT_EQ(KVPPTSlideFileName(12345), "12345.jpg");
    EXPECT_EQ(KVPPTRemoteFilePath("F", 12), "/F/0012.jpg");
    EXPECT_EQ(KVPPTDownloadFolder("F", KVPPTResolutionNormal),
              platform::foundation::temporaryPath() / "Kavelin" / "PPT" / "F" / "normal_resolution");
    EXPECT_EQ(KVPPTResolutionFolderName(KVPPTResolutionSmall), "small_resolution");
    EXPECT_EQ(KVPPTResolutionFolderName(KVPPTResolutionLarge), "large_resolution");
    EXPECT_EQ(KVPPTResolutionFolderName(4), "");
    EXPECT_EQ(KVPPTSizeHint(KVPPTResolutionSmall, 480, 320), "width=120");
    EXPECT_EQ(KVPPTSizeHint(KVPPTResolutionNormal, 480, 320), "width=960");
    EXPECT_EQ(KVPPTSizeHint(KVPPTResolutionLarge, 480, 320), "height=640");
    EXPECT_EQ(KVPPTSizeHint(KVPPTResolutionSmall, 481, 0), "width=120");
    EXPECT_EQ(KVPPTSlideNumberOfFileName("0007.jpg"), 7);
    EXPECT_EQ(KVPPTSlideNumberOfFileName("12345.jpg"), 12345);
    EXPECT_EQ(KVPPTSlideNumberOfFileName(".jpg"), std::nullopt);
}

}  // namespace

#include "link/KVProtocolHandler.h"
#include "transfer/KVFileTransmitManager.h"

namespace {

// The engine's memory of the upload ids it sent is bounded: the least recently sent id goes first (a
// restart under the same id counts as sent again), and it keeps no record alive.
TEST(TransferRecords, RecentUploadIdsAreBounded) {
    KVRecentSendFileInfos recent(3);
    std::vector<KVSendFileInfoPtr> records;
    for (int i = 0; i < 3; ++i) {
        records.push_back(std::make_shared<KVSendFileInfo>());
        recent.remember("id" + std::to_string(i), records.back());
    }
    recent.remember("id0", records[0]);  // sent again: now the latest
    auto fourth = std::make_shared<KVSendFileInfo>();
    recent.remember("id3", fourth);
    EXPECT_EQ(recent.size(), 3u);
    EXPECT_EQ(recent.find("id1"), nullptr);  // the least recently sent went
    EXPECT_EQ(recent.find("id0"), records[0]);
    EXPECT_EQ(recent.find("id2"), records[2]);
    EXPECT_EQ(recent.find("id3"), fourth);
    fourth.reset();
    EXPECT_EQ(recent.find("id3"), nullptr);
}

// The process-wide engine, as launch makes it: registered for category 5 with the process-wide protocol
// handler before any connection is made.
TEST(SharedEngine, RegistersForItsCategoryWhenMade) {
    kvtest::TempHome home;
    ::setenv("KAVELIN_PHOTO_LIBRARY", (home.path() / "Pictures").c_str(), 1);
    KVFileTransmitManager& engine = KVFileTransmitManager::sharedInstance();
    EXPECT_EQ(&KVFileTransmitManager::sharedInstance(), &engine);
    auto handler = KVProtocolHandler::sharedInstance().actionHandlerForCategory(KVFileTransferCategory);
    EXPECT_EQ(handler.get(), static_cast<KVProtocolActionHandler*>(&engine));
    EXPECT_EQ(engine.config().requestTimeout, KVTransferConfig::Seconds(10.0));
    EXPECT_EQ(engine.config().dataTimeout, KVTransferConfig::Seconds(6.0));
    // Photo uploads are bounded by default: one per core, at least 4.
    const int photoLimit = std::max(4, static_cast<int>(std::thread::hardware_concurrency()));
    EXPECT_EQ(engine.config().photoUploadLimit, photoLimit);
    EXPECT_EQ(engine.cameraUploadOperationQueue()->maxConcurrentOperationCount(), photoLimit);
}

}  // namespace
