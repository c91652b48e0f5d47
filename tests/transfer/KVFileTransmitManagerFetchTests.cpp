#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "platform/foundation/Bundle.h"
#include "transfer/KVPPTSlideImages.h"
#include "support/LogCapture.h"
#include "transfer/TransferTestSupport.h"

using namespace transfertest;
using Answer = kvtest::FakeDisplayTransfer::Answer;
using FetchAnswer = kvtest::FakeDisplayTransfer::FetchAnswer;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class FetchTest : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        transfer->setSlideFolder(displayFolder());
    }

    fs::path displayFolder() const { return home.path() / "display"; }

    // Puts slide n of presentation F on the display and answers its content.
    std::vector<uint8_t> putSlide(const std::string& fuid, long slide, size_t size, uint32_t seed = 7) {
        auto bytes = patternBytes(size, seed);
        writeBytes(displayFolder() / fuid / KVPPTSlideFileName(slide), bytes);
        return bytes;
    }

    // Asks for slide n of F in the type, as the slide-show screen does.
    bool fetch(const std::string& fuid, long slide, int32_t type) {
        return app->engine->retrievePPTFileWithFileName(KVPPTRemoteFilePath(fuid, slide),
                                                        KVPPTDownloadFolder(fuid, type).string(),
                                                        KVPPTSizeHint(type, 480, 320), type, fuid);
    }

    static fs::path localFile(const std::string& fuid, long slide, int32_t type) {
        return KVPPTDownloadFolder(fuid, type) / KVPPTSlideFileName(slide);
    }

    // The images a data connection was made for, in order.
    std::vector<std::string> connectedFetches() const {
        std::vector<std::string> paths;
        for (const auto& fetch : transfer->fetches())
            if (fetch.header) paths.push_back(fetch.header->value("filename", ""));
        return paths;
    }

    // With one download connection: slide `held` of F takes it and the display holds its bytes back; slide
    // `waiting` of F is then accepted and waits for the connection. `connectionsBefore`: data connections
    // made before.
    void fetchBehindAHeldImage(long held, long waiting, size_t connectionsBefore) {
        const std::string heldPath = KVPPTRemoteFilePath("F", held);
        transfer->setFetchScript([heldPath](const json& request) {
            FetchAnswer answer;
            answer.hold = request["filename"] == heldPath;
            return answer;
        });
        EXPECT_FALSE(fetch("F", held, KVPPTResolutionNormal));
        ASSERT_TRUE(transfer->waitForFetchHeaders(connectionsBefore + 1));
        EXPECT_FALSE(fetch("F", waiting, KVPPTResolutionNormal));
        ASSERT_TRUE(runUntil([&] { return app->engine->retrieveRequestOperationQueue()->operationCount() == 2; }));
    }

    // The record the last success or failure carried.
    KVPPTRetrieveFileInfoPtr lastRecord(const std::string& what) {
        auto calls = app->recorder->callsOf(what);
        return calls.empty() ? nullptr : std::dynamic_pointer_cast<KVPPTRetrieveFileInfo>(calls.back().info);
    }

    // The app again, with the display's slides where they were.
    void restartApp(const KVTransferConfig& config) {
        TransferTest::restartApp(config);
        transfer->setSlideFolder(displayFolder());
    }

    // The app again, with a slide cache that holds `bytes`.
    void restartWithSlideCache(uint64_t bytes, int downloadLimit = testConfig().downloadLimit) {
        KVTransferConfig config = testConfig();
        config.slideCacheBytes = bytes;
        config.downloadLimit = downloadLimit;
        restartApp(config);
    }

    // Whether every fetch's end has been handled: the engine lets a fetch go just after it told the
    // delegate how the fetch ended.
    bool allFetchesLetGo() {
        return runUntil([&] { return app->engine->mapSizes().activeFetches == 0; });
    }

    // What the files in the slide cache hold, each counted once.
    uint64_t cacheBytesOnDisk() const {
        uint64_t bytes = 0;
        for (const auto& entry : fs::recursive_directory_iterator(app->engine->slideCache().folder()))
            if (entry.is_regular_file()) bytes += entry.file_size();
        return bytes;
    }

    // Whether a call was about presentation F's image.
    static bool isFor(const RecordingDelegate::Call& call, const std::string& what, const std::string& fuid) {
        auto info = std::dynamic_pointer_cast<KVPPTRetrieveFileInfo>(call.info);
        return call.what == what && info && info->pptFuid() == fuid;
    }
};

// A missing image is fetched into its resolution folder: the request and the data-connection header
// carry the display-side path, the resume offset and the size hint; the final file is the display's,
// and no partial file is left.
TEST_F(FetchTest, MissingImageIsFetched) {
    const auto bytes = putSlide("F", 7, 150 * 1024);
    EXPECT_FALSE(fetch("F", 7, KVPPTResolutionNormal));
    ASSERT_TRUE(app->recorder->waitFor("success"));
    const auto info = lastRecord("success");
    ASSERT_TRUE(info);

    const fs::path file = localFile("F", 7, KVPPTResolutionNormal);
    EXPECT_EQ(info->filePath(), file.string());
    EXPECT_EQ(file.parent_path().filename(), "normal_resolution");
    EXPECT_EQ(readBytes(file), bytes);
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
    EXPECT_EQ(info->fileState(), KVFileStateFinished);
    EXPECT_EQ(info->operationPriority(), 4);
    EXPECT_EQ(info->fileName(), "0007.jpg");

    const auto requests = transfer->fetchRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], (json{{"act", 5}, {"cmd", 5}, {"filename", "/F/0007.jpg"}, {"startposition", 0},
                                 {"deviceUUID", "ruzurezuda"}, {"transmitID", info->transmitID()},
                                 {"userinfo", "width=960"}}));
    ASSERT_TRUE(transfer->waitForFetchesEnded(1));
    const auto header = transfer->fetches()[0].header;
    ASSERT_TRUE(header);
    EXPECT_EQ(*header, (json{{"cmd", 5}, {"filename", "/F/0007.jpg"}, {"deviceUUID", "ruzurezuda"}, {"startposition", 0},
                             {"userinfo", "width=960"}, {"transmitID", info->transmitID()}}));
    EXPECT_EQ(app->engine->mapSizes().retrieveFileInfos, 0u);
    EXPECT_TRUE(allFetchesLetGo());
}

// An image already on disk is answered YES at once: no request, no callback.
TEST_F(FetchTest, PresentImageAnsweredWithoutRequest) {
    writeBytes(localFile("F", 1, KVPPTResolutionSmall), patternBytes(10));
    EXPECT_TRUE(fetch("F", 1, KVPPTResolutionSmall));
    runUntil([] { return false; }, 0.2s);
    EXPECT_TRUE(transfer->fetchRequests().empty());
    EXPECT_TRUE(app->recorder->calls().empty());
}

// A partial file of 4,000 bytes: the request asks from 4000 and the new bytes follow the old ones.
TEST_F(FetchTest, PartialFileIsResumed) {
    const auto bytes = putSlide("F", 2, 12000);
    const fs::path file = localFile("F", 2, KVPPTResolutionLarge);
    writeBytes(file.string() + ".tmp", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4000));
    EXPECT_FALSE(fetch("F", 2, KVPPTResolutionLarge));
    ASSERT_TRUE(app->recorder->waitFor("success"));
    EXPECT_EQ(transfer->fetchRequests().at(0)["startposition"], 4000);
    ASSERT_TRUE(transfer->waitForFetchesEnded(1));
    EXPECT_EQ(transfer->fetches()[0].bytesSent, 8000u);
    EXPECT_EQ(readBytes(file), bytes);
    EXPECT_EQ(transfer->fetchRequests().at(0)["userinfo"], "height=640");
}

// A download's chunk line is written at most once a second (it was one line per chunk read: hundreds for
// one slide image).
TEST_F(FetchTest, ChunkLinesAreLoggedAtMostOnceASecond) {
    // Images are fetched one after another until a line shows: a line written less than a second before
    // (another download in this process) holds back those of a download that takes less.
    bool logged = false;
    for (int image = 1; image <= 20 && !logged; ++image) {
        SCOPED_TRACE(image);
        const auto bytes = putSlide("F", image, 4 * 1024 * 1024);
        const auto captured = kvtest::captureLogLines("retrieve file did read data length:", [&] {
            EXPECT_FALSE(fetch("F", image, KVPPTResolutionLarge));
            ASSERT_TRUE(app->recorder->waitFor("success", static_cast<size_t>(image)));
        });
        logged = !captured.lines.empty();
        EXPECT_LE(captured.lines.size(), captured.allowedPerSecond());
        EXPECT_EQ(readBytes(localFile("F", image, KVPPTResolutionLarge)), bytes);
    }
    EXPECT_TRUE(logged);
}

// "filesize" is the display's word: an image announced larger than the phone takes (else a display could
// have a 300 MB "0001.jpg" written whole) is refused before any data connection, and nothing is written;
// at the bound the download goes ahead (here the display then sends less and the download fails as a
// short one).
TEST_F(FetchTest, ASlideImageAnnouncedPastTheBoundIsRefusedAndNothingIsWritten) {
    putSlide("F", 1, 1000);
    putSlide("F", 2, 1000);
    transfer->setFetchScript([](const json& request) {
        FetchAnswer answer;
        answer.announcedSize = request["filename"] == "/F/0001.jpg" ? kKVPPTMaxSlideImageBytes + 1 : kKVPPTMaxSlideImageBytes;
        return answer;
    });
    EXPECT_FALSE(fetch("F", 1, KVPPTResolutionLarge));
    ASSERT_TRUE(app->recorder->waitFor("transmitFail"));
    const auto refused = lastRecord("transmitFail");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->fileState(), KVFileStateFailed);
    const fs::path file = localFile("F", 1, KVPPTResolutionLarge);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));

    EXPECT_FALSE(fetch("F", 2, KVPPTResolutionLarge));
    ASSERT_TRUE(app->recorder->waitFor("transmitFail", 2));
    ASSERT_TRUE(transfer->waitForFetchesEnded(1));
    EXPECT_EQ(connectedFetches(), std::vector<std::string>{"/F/0002.jpg"});
    EXPECT_EQ(fs::file_size(localFile("F", 2, KVPPTResolutionLarge).string() + ".tmp"), 1000u);
    EXPECT_TRUE(allFetchesLetGo());
}

// The slide cache is bounded: room for a download is made by removing whole presentations, the one used
// least recently first (an image shown from the phone counts as a use), but never the one the download
// is for. An image that cannot fit even so is refused before any data connection, and removes nothing.
TEST_F(FetchTest, TheSlideCacheMakesRoomByRemovingTheLeastRecentlyUsedPresentations) {
    restartWithSlideCache(100 * 1024);
    // Every folder of a presentation (it and its resolution folders) last changed `hours` ago.
    const auto lastUsed = [](const std::string& fuid, int hours) {
        const auto when = fs::file_time_type::clock::now() - std::chrono::hours(hours);
        const fs::path folder = KVPPTPresentationFolder(fuid);
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_directory()) fs::last_write_time(entry.path(), when);
        fs::last_write_time(folder, when);
    };
    writeBytes(localFile("A", 1, KVPPTResolutionNormal), patternBytes(40 * 1024));
    writeBytes(localFile("B", 1, KVPPTResolutionNormal), patternBytes(40 * 1024));
    writeBytes(localFile("F", 1, KVPPTResolutionSmall), patternBytes(10 * 1024));
    lastUsed("F", 3);
    lastUsed("A", 2);
    lastUsed("B", 1);
    const auto bytes = putSlide("F", 2, 30 * 1024);
    EXPECT_TRUE(fetch("A", 1, KVPPTResolutionNormal));  // A is shown again: now B is the oldest

    // 10 + 40 + 40 KB held, 30 KB to come: B, the oldest but for F, goes.
    EXPECT_FALSE(fetch("F", 2, KVPPTResolutionNormal));
    ASSERT_TRUE(app->recorder->waitFor("success"));
    EXPECT_EQ(readBytes(localFile("F", 2, KVPPTResolutionNormal)), bytes);
    EXPECT_FALSE(fs::exists(KVPPTPresentationFolder("B")));
    EXPECT_TRUE(fs::exists(localFile("A", 1, KVPPTResolutionNormal)));
    EXPECT_TRUE(fs::exists(localFile("F", 1, KVPPTResolutionSmall)));
    EXPECT_EQ(app->engine->slideCache().totalBytes(), 80u * 1024);

    putSlide("F", 3, 101 * 1024);
    EXPECT_FALSE(fetch("F", 3, KVPPTResolutionNormal));
    ASSERT_TRUE(app->recorder->waitFor("transmitFail"));
    EXPECT_TRUE(fs::exists(localFile("A", 1, KVPPTResolutionNormal)));
    EXPECT_FALSE(fs::exists(localFile("F", 3, KVPPTResolutionNormal).string() + ".tmp"));
    EXPECT_EQ(connectedFetches(), std::vector<std::string>{"/F/0002.jpg"}) << "none for the image that cannot fit";
    EXPECT_EQ(app->engine->slideCache().totalBytes(), 80u * 1024);
}

// A download that starts again from zero rewrites its partial file (the display's image is now smaller
// than it) or removes it first (it lost bytes while the download waited for a connection): either way
// the slide cache counts what the disk holds. Counting the old partial file's bytes as well, it would
// remove a finished presentation to make room for an image that fits.
TEST_F(FetchTest, ARestartFromZeroCountsOnlyWhatTheDiskHolds) {
    restartWithSlideCache(100 * 1024, 1);
    // On disk before the cache first counts: a finished presentation, and two partial files.
    writeBytes(localFile("A", 1, KVPPTResolutionNormal), patternBytes(10000));
    const fs::path rewritten = localFile("F", 1, KVPPTResolutionNormal);
    writeBytes(rewritten.string() + ".tmp", patternBytes(40000, 99));
    const auto shrinking = putSlide("F", 2, 6000, 8);
    const fs::path shrunk = localFile("F", 2, KVPPTResolutionNormal);
    writeBytes(shrunk.string() + ".tmp", std::vector<uint8_t>(shrinking.begin(), shrinking.begin() + 2000));

    // The display's image is now smaller than the partial file.
    const auto smaller = putSlide("F", 1, 30000);
    EXPECT_FALSE(fetch("F", 1, KVPPTResolutionNormal));
    ASSERT_TRUE(app->recorder->waitFor("success"));
    EXPECT_EQ(readBytes(rewritten), smaller);
    EXPECT_EQ(app->engine->slideCache().totalBytes(), cacheBytesOnDisk());

    // The partial file loses bytes while its download waits for the one connection, which another
    // image holds.
    putSlide("F", 3, 500);
    ASSERT_NO_FATAL_FAILURE(fetchBehindAHeldImage(3, 2, 1));
    fs::resize_file(shrunk.string() + ".tmp", 500);
    transfer->releaseFetches();
    ASSERT_TRUE(app->recorder->waitFor("success", 3));
    EXPECT_EQ(readBytes(shrunk), shrinking);
    EXPECT_EQ(app->engine->slideCache().totalBytes(), cacheBytesOnDisk());

    // 46,500 bytes on disk: an image of 50,000 more fits, and nothing is removed for it.
    const auto fitting = putSlide("G", 1, 50000);
    EXPECT_FALSE(fetch("G", 1, KVPPTResolutionNormal));
    ASSERT_TRUE(app->recorder->waitFor("success", 4));
    EXPECT_EQ(readBytes(localFile("G", 1, KVPPTResolutionNormal)), fitting);
    EXPECT_TRUE(fs::exists(localFile("A", 1, KVPPTResolutionNormal)));
    EXPECT_TRUE(fs::exists(rewritten));
    EXPECT_EQ(app->engine->slideCache().totalBytes(), cacheBytesOnDisk());
    EXPECT_EQ(cacheBytesOnDisk(), 96500u);
}

// The slide cache counts its files again when it is full, while downloads may be writing: a download's
// partial file, and its finished file once renamed into place, count once, as that download's, whatever
// the recount saw of them (not by the recount and again when the download ends).
// Here the recount comes from an image that does not fit beside the download, while the partial file is
// half written and right after it was renamed (from the success callback, before the download ends).
TEST_F(FetchTest, ARecountDuringADownloadCountsItsFilesOnce) {
    for (const bool renamed : {false, true}) {
        SCOPED_TRACE(renamed ? "finished file renamed into place" : "partial file half written");
        restartWithSlideCache(100000);
        fs::remove_all(app->engine->slideCache().folder());
        putSlide("F", 1, 60000);
        putSlide("G", 1, 50000);
        const auto bytes = putSlide("H", 1, 40000);
        // G's image does not fit beside F's download: asking for it makes the slide cache count again,
        // and it is refused.
        auto refused = std::make_shared<std::promise<void>>();
        auto refusedOnce = std::make_shared<std::atomic<bool>>(false);  // a second refusal is counted below
        auto refusedInTime = std::make_shared<std::atomic<bool>>(false);
        // From F's success callback, which waits until G was refused (F's download ends after it).
        app->recorder->setCallHook([this, renamed, refused, refusedOnce,
                                    refusedInTime](const RecordingDelegate::Call& call) {
            if (isFor(call, "transmitFail", "G") && !refusedOnce->exchange(true)) refused->set_value();
            if (!renamed || !isFor(call, "success", "F")) return;
            EXPECT_FALSE(fetch("G", 1, KVPPTResolutionNormal));
            *refusedInTime = refused->get_future().wait_for(kWait) == std::future_status::ready;
        });
        transfer->setFetchScript([](const json& request) {
            FetchAnswer answer;
            answer.hold = request["filename"] == "/F/0001.jpg";
            answer.holdAfter = 30000;
            return answer;
        });

        EXPECT_FALSE(fetch("F", 1, KVPPTResolutionNormal));
        if (!renamed) {
            const fs::path partial = localFile("F", 1, KVPPTResolutionNormal).string() + ".tmp";
            ASSERT_TRUE(runUntil([&] {
                std::error_code missing;
                return fs::file_size(partial, missing) == 30000;
            }));
            EXPECT_FALSE(fetch("G", 1, KVPPTResolutionNormal));
            *refusedInTime = app->recorder->waitFor("transmitFail");
        }
        transfer->releaseFetches();
        ASSERT_TRUE(app->recorder->waitFor("success"));
        ASSERT_TRUE(allFetchesLetGo());
        app->recorder->setCallHook(nullptr);
        EXPECT_TRUE(*refusedInTime);
        EXPECT_EQ(app->recorder->callsOf("transmitFail").size(), 1u);
        EXPECT_EQ(app->engine->slideCache().totalBytes(), 60000u);
        EXPECT_EQ(cacheBytesOnDisk(), 60000u);

        // 40,000 bytes more fit beside F's image, which stays.
        EXPECT_FALSE(fetch("H", 1, KVPPTResolutionNormal));
        ASSERT_TRUE(app->recorder->waitFor("success", 2));
        EXPECT_EQ(readBytes(localFile("H", 1, KVPPTResolutionNormal)), bytes);
        EXPECT_TRUE(fs::exists(localFile("F", 1, KVPPTResolutionNormal)));
        EXPECT_EQ(app->engine->slideCache().totalBytes(), cacheBytesOnDisk());
    }
}

// A partial file that someone else left in the slide cache after it was counted (another run of the app,
// say) is resumed from, or written again from zero when the display's image is smaller: the count then
// holds what the download left on disk, and nothing is taken off for the partial file it never counted.
TEST_F(FetchTest, APartialFileLeftByOthersEndsCountedAsWhatTheDownloadLeft) {
    putSlide("F", 1, 10000);
    EXPECT_FALSE(fetch("F", 1, KVPPTResolutionNormal));  // the slide cache counts what is on disk
    ASSERT_TRUE(app->recorder->waitFor("success"));

    const auto resumed = putSlide("F", 2, 12000, 8);
    const auto rewritten = putSlide("F", 3, 8000, 9);
    writeBytes(localFile("F", 2, KVPPTResolutionNormal).string() + ".tmp",
               std::vector<uint8_t>(resumed.begin(), resumed.begin() + 4000));
    writeBytes(localFile("F", 3, KVPPTResolutionNormal).string() + ".tmp", patternBytes(20000, 10));
    EXPECT_FALSE(fetch("F", 2, KVPPTResolutionNormal));
    EXPECT_FALSE(fetch("F", 3, KVPPTResolutionNormal));
    ASSERT_TRUE(app->recorder->waitFor("success", 3));
    ASSERT_TRUE(allFetchesLetGo());
    EXPECT_EQ(readBytes(localFile("F", 2, KVPPTResolutionNormal)), resumed);
    EXPECT_EQ(readBytes(localFile("F", 3, KVPPTResolutionNormal)), rewritten);
    EXPECT_EQ(cacheBytesOnDisk(), 30000u);
    EXPECT_EQ(app->engine->slideCache().totalBytes(), 30000u);
}

// A presentation that can no longer be resumed leaves the slide cache (nothing else would ever remove its
// images): at once when nothing downloads for it, else when its download under way ends. An id that is
// not one folder name removes nothing.
TEST_F(FetchTest, APresentationThatCannotResumeLeavesTheSlideCache) {
    writeBytes(localFile("A", 1, KVPPTResolutionNormal), patternBytes(1000));
    app->engine->removePPTPresentation("A");
    EXPECT_FALSE(fs::exists(KVPPTPresentationFolder("A")));

    writeBytes(localFile("B", 1, KVPPTResolutionNormal), patternBytes(1000));
    for (const char* hostile : {"..", ".", "", "B/normal_resolution"}) app->engine->removePPTPresentation(hostile);
    EXPECT_TRUE(fs::exists(localFile("B", 1, KVPPTResolutionNormal)));

    putSlide("F", 1, 20 * 1024);
    transfer->setFetchScript([](const json&) {
        FetchAnswer answer;
        answer.hold = true;
        return answer;
    });
    EXPECT_FALSE(fetch("F", 1, KVPPTResolutionNormal));
    ASSERT_TRUE(transfer->waitForFetchHeaders(1));
    app->engine->removePPTPresentation("F");
    EXPECT_TRUE(fs::exists(KVPPTPresentationFolder("F"))) << "removed under its download";
    transfer->releaseFetches();
    ASSERT_TRUE(app->recorder->waitFor("success"));
    EXPECT_TRUE(runUntil([] { return !fs::exists(KVPPTPresentationFolder("F")); }));
    EXPECT_TRUE(fs::exists(localFile("B", 1, KVPPTResolutionNormal)));
}

// A presentation id or file name that is not one safe path component is refused: nothing is asked of the
// display and nothing is made outside the slide cache.
TEST_F(FetchTest, HostileNamesAreRefused) {
    struct Case {
        const char* name;
        std::string fuid;
        std::string remotePath;
        std::string folder;
    };
    const fs::path cache = KVPPTCacheFolder();
    const std::vector<Case> cases = {
        {"parent in the id", "../x", "/../x/0001.jpg", (cache / "../x" / "small_resolution").string()},
        {"absolute id", "/etc", "//etc/0001.jpg", (cache / "/etc" / "small_resolution").string()},
        {"empty id", "", "//0001.jpg", (cache / "" / "small_resolution").string()},
        {"parent as the file name", "F", "/F/..", (cache / "F" / "small_resolution").string()},
        {"folder outside the cache", "F", "/F/0001.jpg", (home.path() / "elsewhere").string()},
    };
    size_t refusals = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(app->engine->retrievePPTFileWithFileName(c.remotePath, c.folder, "width=1", 1, c.fuid));
        ASSERT_TRUE(app->recorder->waitFor("requestFail", ++refusals));
        const auto call = app->recorder->callsOf("requestFail").back();
        EXPECT_EQ(call.reason, std::nullopt);
        EXPECT_EQ(call.info->fileState(), KVFileStateFailed);
    }
    EXPECT_TRUE(transfer->fetchRequests().empty());
    EXPECT_FALSE(fs::exists(home.path() / "tmp" / "Kavelin" / "x"));
    EXPECT_FALSE(fs::exists(home.path() / "elsewhere"));
    EXPECT_FALSE(fs::exists(cache / "F"));
}

// Downloads waiting for the queue start by priority: full screen, then slide view, then thumbnail.
TEST_F(FetchTest, PrioritiesByType) {
    KVTransferConfig config = testConfig();
    config.downloadLimit = 1;
    restartApp(config);

    for (long slide = 1; slide <= 4; ++slide) putSlide("F", slide, 1000);
    transfer->setFetchScript([](const json& request) {
        FetchAnswer answer;
        answer.hold = request["filename"] == "/F/0001.jpg";
        return answer;
    });
    ASSERT_FALSE(fetch("F", 1, KVPPTResolutionNormal));  // occupies the one slot until released
    ASSERT_TRUE(transfer->waitForFetchHeaders(1));
    ASSERT_FALSE(fetch("F", 2, KVPPTResolutionSmall));
    ASSERT_FALSE(fetch("F", 3, KVPPTResolutionNormal));
    ASSERT_FALSE(fetch("F", 4, KVPPTResolutionLarge));
    ASSERT_TRUE(runUntil([&] { return app->engine->retrieveRequestOperationQueue()->operationCount() == 4; }));
    transfer->releaseFetches();
    ASSERT_TRUE(app->recorder->waitFor("success", 4));

    std::map<std::string, size_t> order;
    for (const auto& f : transfer->fetches()) order[f.request["filename"]] = f.connectionOrder;
    EXPECT_EQ(order["/F/0001.jpg"], 1u);
    EXPECT_EQ(order["/F/0004.jpg"], 2u);  // large
    EXPECT_EQ(order["/F/0003.jpg"], 3u);  // normal
    EXPECT_EQ(order["/F/0002.jpg"], 4u);  // small
}

// A second request for an image being fetched waits for the first instead of writing the same partial
// file: one request goes to the display, and each request hears its own success.
TEST_F(FetchTest, SameImageIsFetchedOnce) {
    const auto bytes = putSlide("F", 5, 40000);
    transfer->setFetchScript([](const json&) {
        FetchAnswer answer;
        answer.hold = true;
        return answer;
    });
    EXPECT_FALSE(fetch("F", 5, KVPPTResolutionNormal));
    ASSERT_TRUE(transfer->waitForFetchHeaders(1));
    EXPECT_FALSE(fetch("F", 5, KVPPTResolutionNormal));
    EXPECT_EQ(app->engine->mapSizes().activeFetches, 1u);
    transfer->releaseFetches();
    ASSERT_TRUE(app->recorder->waitFor("success", 2));
    const auto successes = app->recorder->callsOf("success");
    EXPECT_NE(successes[0].info, successes[1].info);
    EXPECT_EQ(transfer->fetchRequests().size(), 1u);
    EXPECT_EQ(readBytes(localFile("F", 5, KVPPTResolutionNormal)), bytes);
    EXPECT_TRUE(allFetchesLetGo());
}

// The display announces a size smaller than the partial file: its file changed, so the download starts
// again from zero; and bytes past the announced size are not written.
TEST_F(FetchTest, SmallerFileRestartsAndExtraBytesAreDropped) {
    const auto bytes = putSlide("F", 6, 3000);
    const fs::path file = localFile("F", 6, KVPPTResolutionNormal);
    writeBytes(file.string() + ".tmp", patternBytes(4000, 99));
    transfer->setFetchScript([](const json&) {
        FetchAnswer answer;
        answer.extraBytes = 500;
        return answer;
    });
    EXPECT_FALSE(fetch("F", 6, KVPPTResolutionNormal));
    ASSERT_TRUE(app->recorder->waitFor("success"));
    EXPECT_EQ(transfer->fetchRequests().at(0)["startposition"], 4000);
    ASSERT_TRUE(transfer->waitForFetchesEnded(1));
    EXPECT_EQ(transfer->fetches()[0].header->at("startposition"), 0);
    EXPECT_EQ(readBytes(file), bytes);
}

// The display closes before the whole file came: the download fails, the bytes so far stay in the partial
// file, and the retry (same record, same transmit id) resumes there and succeeds.
TEST_F(FetchTest, ShortFileFailsThenRetryResumes) {
    const auto bytes = putSlide("F", 8, 20000);
    transfer->setFetchScript([](const json& request) {
        FetchAnswer answer;
        if (request["startposition"] == 0) answer.sendLimit = 5000;
        return answer;
    });
    EXPECT_FALSE(fetch("F", 8, KVPPTResolutionSmall));
    ASSERT_TRUE(app->recorder->waitFor("transmitFail"));
    auto info = lastRecord("transmitFail");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->fileState(), KVFileStateFailed);
    const fs::path file = localFile("F", 8, KVPPTResolutionSmall);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file.string() + ".tmp"), 5000u);

    const std::string transmitID = info->transmitID();
    EXPECT_FALSE(app->engine->retrievePPTFileWithTransmitInfo(info));
    ASSERT_TRUE(app->recorder->waitFor("success", 1, info));
    const auto requests = transfer->fetchRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1]["transmitID"], transmitID);
    EXPECT_EQ(requests[1]["startposition"], 5000);
    EXPECT_EQ(readBytes(file), bytes);
    // Now on disk: a retry answers YES.
    EXPECT_TRUE(app->engine->retrievePPTFileWithTransmitInfo(info));
}

// Refusals, and a request nobody answers.
TEST_F(FetchTest, RefusedAndTimedOut) {
    putSlide("F", 9, 100);
    const auto script = [](const json& request) {
        FetchAnswer answer;
        if (request["filename"] == "/F/0009.jpg") answer.answer = Answer::silent;
        else answer.answer = Answer::refuse, answer.failReason = request["filename"] == "/F/0010.jpg" ? 1 : 2;
        return answer;
    };
    transfer->setFetchScript(script);
    EXPECT_FALSE(fetch("F", 10, KVPPTResolutionSmall));
    EXPECT_FALSE(fetch("F", 11, KVPPTResolutionSmall));
    ASSERT_TRUE(app->recorder->waitFor("requestFail", 2));
    std::map<std::string, std::optional<std::string>> reasons;
    for (const auto& call : app->recorder->callsOf("requestFail")) reasons[call.info->fileName()] = call.reason;
    EXPECT_EQ(reasons["0010.jpg"], platform::foundation::Bundle::main().localizedString("filetransmit_retrievefile_failreason_1"));
    EXPECT_EQ(reasons["0011.jpg"], std::string());

    restartApp(shortTimeouts());
    transfer->setFetchScript(script);
    EXPECT_FALSE(fetch("F", 9, KVPPTResolutionSmall));
    ASSERT_TRUE(app->recorder->waitFor("timeout"));
    EXPECT_EQ(app->recorder->callsOf("timeout").front().info->fileState(), KVFileStateRequestTimeout);
    EXPECT_EQ(app->engine->mapSizes().retrieveFileInfos, 0u);
    EXPECT_EQ(app->engine->mapSizes().activeFetches, 0u);
}

// A retry of a fetch whose request still waits for its answer joins that request: when the answer is
// lost, the request's time-out still ends the record (a retry that voided it would leave the record, and
// every later fetch of the image behind it, waiting for good). Afterwards the image is fetched as usual.
TEST_F(FetchTest, RetryWhileTheRequestWaitsStillTimesOut) {
    restartApp(shortTimeouts(3s));  // the second retry comes while the request still waits
    const auto bytes = putSlide("F", 3, 5000);
    std::atomic<int> answer{static_cast<int>(Answer::refuse)};
    transfer->setFetchScript([&](const json&) {
        FetchAnswer result;
        result.answer = static_cast<Answer>(answer.load());
        return result;
    });
    // The record, as the slide-show screen gets it: from a failure.
    EXPECT_FALSE(fetch("F", 3, KVPPTResolutionNormal));
    ASSERT_TRUE(app->recorder->waitFor("requestFail"));
    const auto info = lastRecord("requestFail");
    ASSERT_TRUE(info);

    answer = static_cast<int>(Answer::silent);
    EXPECT_FALSE(app->engine->retrievePPTFileWithTransmitInfo(info));
    ASSERT_TRUE(runUntil([&] { return transfer->fetchRequests().size() == 2; }));
    EXPECT_FALSE(app->engine->retrievePPTFileWithTransmitInfo(info));  // while that request waits
    ASSERT_TRUE(app->recorder->waitFor("timeout", 1, info));
    EXPECT_EQ(info->fileState(), KVFileStateRequestTimeout);
    EXPECT_EQ(app->engine->mapSizes().retrieveFileInfos, 0u);
    EXPECT_EQ(app->engine->mapSizes().activeFetches, 0u);
    EXPECT_EQ(transfer->fetchRequests().size(), 2u);

    answer = static_cast<int>(Answer::accept);
    EXPECT_FALSE(app->engine->retrievePPTFileWithTransmitInfo(info));
    ASSERT_TRUE(app->recorder->waitFor("success", 1, info));
    EXPECT_EQ(readBytes(localFile("F", 3, KVPPTResolutionNormal)), bytes);
    EXPECT_EQ(app->recorder->callsOf("timeout", info).size(), 1u);
}

// A partial file that lost bytes after its size went out as the resume offset (it is shorter than the
// offset when the data connection opens it) is fetched again from zero, instead of failing the download:
// whether it shrank before the display's answer, or while the download waited for a free connection.
TEST_F(FetchTest, PartialFileShorterThanTheOffsetRestartsFromZero) {
    KVTransferConfig config = testConfig();
    config.downloadLimit = 1;
    restartApp(config);
    const auto bytes = putSlide("F", 4, 12000);
    const fs::path partial = localFile("F", 4, KVPPTResolutionNormal).string() + ".tmp";
    const auto shrink = [&] { fs::resize_file(partial, 1000); };

    // Before the answer: the display's script runs when the request arrives.
    writeBytes(partial, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4000));
    transfer->setFetchScript([&](const json&) {
        shrink();
        return FetchAnswer{};
    });
    EXPECT_FALSE(fetch("F", 4, KVPPTResolutionNormal));
    ASSERT_TRUE(app->recorder->waitFor("success"));
    EXPECT_EQ(transfer->fetchRequests().at(0)["startposition"], 4000);
    ASSERT_TRUE(transfer->waitForFetchesEnded(1));
    EXPECT_EQ(transfer->fetches()[0].header->at("startposition"), 0);
    EXPECT_EQ(readBytes(localFile("F", 4, KVPPTResolutionNormal)), bytes);

    // While waiting for the one download slot, which another image holds.
    putSlide("F", 5, 1000);
    const auto other = putSlide("F", 6, 12000, 8);
    const fs::path otherPartial = localFile("F", 6, KVPPTResolutionNormal).string() + ".tmp";
    writeBytes(otherPartial, std::vector<uint8_t>(other.begin(), other.begin() + 4000));
    ASSERT_NO_FATAL_FAILURE(fetchBehindAHeldImage(5, 6, 1));
    fs::resize_file(otherPartial, 1000);
    transfer->releaseFetches();
    ASSERT_TRUE(app->recorder->waitFor("success", 3));
    EXPECT_EQ(readBytes(localFile("F", 6, KVPPTResolutionNormal)), other);
    EXPECT_TRUE(app->recorder->callsOf("transmitFail").empty());
    const auto requests = transfer->fetchRequests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2]["startposition"], 4000);
    EXPECT_EQ(requests[3]["transmitID"], requests[2]["transmitID"]);
    EXPECT_EQ(requests[3]["startposition"], 0);
}

}  // namespace
