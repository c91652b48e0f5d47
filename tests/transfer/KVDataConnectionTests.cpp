#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "platform/foundation/OperationQueue.h"
#include "transfer/KVImageAssetFileIO.h"
#include "transfer/KVTransferErrors.h"
#include "transfer/KVRetrieveFileRequest.h"
#include "transfer/KVSendFileRequest.h"
#include "transfer/TransferTestSupport.h"

using namespace transfertest;
namespace fs = std::filesystem;

namespace {

// The far end of one data connection, on plain sockets: takes one connection, reads what the app writes
// (all of it, or the frame and then as `serve` says) on a thread of its own.
class Peer {
public:
    Peer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Peer() {
        release();
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    uint16_t port() const { return port_; }

    // Reads everything the app writes until it closes; holds back after `pauseAfter` bytes until
    // release().
    void readAll(size_t pauseAfter = SIZE_MAX) {
        thread_ = std::thread([this, pauseAfter] {
            const int fd = acceptOne();
            if (fd < 0) return;
            uint8_t buffer[65536];
            for (;;) {
                {
                    std::unique_lock lock(mutex_);
                    if (received_.size() >= pauseAfter) changed_.wait(lock, [this] { return released_; });
                }
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                std::lock_guard lock(mutex_);
                received_.insert(received_.end(), buffer, buffer + n);
                changed_.notify_all();
            }
            ::close(fd);
            std::lock_guard lock(mutex_);
            closed_ = true;
            changed_.notify_all();
        });
    }

    // Reads the frame (length and header), then sends `bytes` and closes.
    void serve(std::vector<uint8_t> bytes) {
        thread_ = std::thread([this, bytes = std::move(bytes)] {
            const int fd = acceptOne();
            if (fd < 0) return;
            uint8_t length[2];
            if (::recv(fd, length, 2, MSG_WAITALL) == 2) {
                std::vector<uint8_t> header(static_cast<size_t>((length[0] << 8) | length[1]));
                ::recv(fd, header.data(), header.size(), MSG_WAITALL);
                ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                ::shutdown(fd, SHUT_WR);
                uint8_t drain[256];
                while (::recv(fd, drain, sizeof drain, 0) > 0) {
                }
            }
            ::close(fd);
            std::lock_guard lock(mutex_);
            closed_ = true;
            changed_.notify_all();
        });
    }

    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    bool waitForBytes(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWait, [&] { return received_.size() >= count; });
    }
    // What came, once the app closed.
    std::vector<uint8_t> receivedWhenClosed() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kWait, [&] { return closed_; });
        return received_;
    }

private:
    int acceptOne() {
        pollfd entry{listener_, POLLIN, 0};
        if (::poll(&entry, 1, 30000) != 1) return -1;
        return ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<uint8_t> received_;
    bool released_ = false;
    bool closed_ = false;
};

// What the data connections report to the engine.
class RequestRecorder : public KVSendFileRequestDelegate, public KVRetrieveFileRequestDelegate {
public:
    void sendFileFinishWithFileInfo(const KVSendFileInfoPtr&) override { add("finish"); }
    void sendFileFailWithFileInfo(const KVSendFileInfoPtr&, const KVError& error) override {
        add("fail " + error.domain);
    }
    void sendFileProgressWithFileInfo(const KVSendFileInfoPtr& info) override {
        std::lock_guard lock(mutex_);
        progress_.push_back(info->transmitProgress());
    }
    void retrieveFileFinishWithFileInfo(const KVRetrieveFileInfoPtr&) override { add("finish"); }
    void retrieveFileFailWithFileInfo(const KVRetrieveFileInfoPtr&, const KVError& error) override {
        add("fail " + error.domain);
    }

    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<float> progress() {
        std::lock_guard lock(mutex_);
        return progress_;
    }

private:
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<float> progress_;
};

class DataConnectionTest : public ::testing::Test {
protected:
    // No test here tests the data time-out: longer than any test holds a connection back.
    static constexpr double kDataTimeout = 60.0;

    void SetUp() override {
        library = platform::photos::FolderPhotoLibrary::create(home.path() / "Pictures", center);
        assetsHelper = KVAssetsHelper::create(library, center);
    }
    void TearDown() override {
        queue->waitUntilAllOperationsAreFinished(kWait);
        std::weak_ptr<platform::photos::FolderPhotoLibrary> gone = library;
        assetsHelper.reset();
        library.reset();
        EXPECT_TRUE(runUntil([&] { return gone.expired(); }, kWait));
    }

    // A library item's upload record.
    KVSendFileInfoPtr libraryItem(const std::string& name, const std::vector<uint8_t>& bytes) {
        writeBytes(home.path() / "Pictures" / name, bytes);
        auto store = KVFileInfoStore::create(assetsHelper);
        KVLocalFileInfoPtr found;
        bool done = false;
        std::mutex mutex;
        store->getLocalGroupsWithBlock([&](auto groups, auto) {
            std::lock_guard lock(mutex);
            for (auto& group : groups.value_or(KVFileInfoStore::GroupList{}))
                for (auto& info : group->localFileInfos)
                    if (info->fileName() == name) found = info;
            done = true;
        });
        runUntil([&] {
            std::lock_guard lock(mutex);
            return done;
        });
        EXPECT_TRUE(found);
        auto info = std::make_shared<KVSendFileInfo>();
        info->setFilePath(found->filePath());
        info->setFileName(name);
        info->setFileSize(found->fileSize());
        return info;
    }

    std::shared_ptr<KVSendFileRequest> upload(const KVSendFileInfoPtr& info, const std::vector<uint8_t>& header,
                                              uint16_t port) {
        auto request =
            std::make_shared<KVSendFileRequest>(info, header, "127.0.0.1", port, recorder, assetsHelper, kDataTimeout);
        queue->addOperation(request);
        return request;
    }

    std::shared_ptr<KVRetrieveFileRequest> download(const KVRetrieveFileInfoPtr& info, uint16_t port) {
        auto request = std::make_shared<KVRetrieveFileRequest>(info, std::vector<uint8_t>{'{', '}'}, "127.0.0.1", port,
                                                               recorder, kDataTimeout);
        queue->addOperation(request);
        return request;
    }

    KVRetrieveFileInfoPtr downloadRecord(const fs::path& finalPath, uint64_t size, uint64_t start) {
        auto info = std::make_shared<KVRetrieveFileInfo>();
        info->setFilePath(finalPath.string());
        info->setTmpFilePath(finalPath.string() + ".tmp");
        info->setFileSize(size);
        info->setStartPosition(start);
        return info;
    }

    kvtest::TempHome home;
    platform::foundation::NotificationCenter center;
    std::shared_ptr<platform::photos::FolderPhotoLibrary> library;
    std::shared_ptr<KVAssetsHelper> assetsHelper;
    std::shared_ptr<RequestRecorder> recorder = std::make_shared<RequestRecorder>();
    std::shared_ptr<platform::foundation::OperationQueue> queue = platform::foundation::OperationQueue::create("test");
};

// The frame and what follows it, by the display's start position: a 300-byte header behind 01 2C, the
// whole item, the item from a resume offset, and nothing at all when the offset is the item's size
// (which then finishes at once at progress 1). The item spans several chunks, the last one short, so the
// chunks' seams show in the bytes the display gets.
TEST_F(DataConnectionTest, UploadFramingTable) {
    struct Case {
        const char* name;
        uint64_t start;
    };
    const auto bytes = patternBytes(2 * KVImageAssetFileIO::kChunkSize + 5000);
    const std::vector<uint8_t> header(300, 'h');
    int n = 0;
    for (const auto& c : std::vector<Case>{{"whole item", 0}, {"resume", 12345}, {"start at the size", bytes.size()}}) {
        SCOPED_TRACE(c.name);
        auto info = libraryItem("item" + std::to_string(n++) + ".jpg", bytes);
        info->setStartPosition(c.start);
        Peer peer;
        peer.readAll();
        auto request = upload(info, header, peer.port());
        const auto received = peer.receivedWhenClosed();
        ASSERT_TRUE(request->waitUntilFinished(kWait));

        std::vector<uint8_t> expected{0x01, 0x2C};
        expected.insert(expected.end(), header.begin(), header.end());
        expected.insert(expected.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.start), bytes.end());
        EXPECT_EQ(received, expected);
        EXPECT_EQ(recorder->events().back(), "finish");
        EXPECT_EQ(info->startPosition(), bytes.size());
        EXPECT_FLOAT_EQ(recorder->progress().back(), 1.0f);
    }
    EXPECT_EQ(KVFileRequestOperation::frameForHeader({}), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(KVFileRequestOperation::frameForHeader(std::vector<uint8_t>(0xFFFF, 'x')).size(), 0x10001u);
}

// An item of many chunks is reported to the engine once per whole percent, not per chunk: each report is
// a hand-off to other threads. The reports rise to 1.
TEST_F(DataConnectionTest, UploadProgressIsReportedPerWholePercent) {
    const auto bytes = patternBytes(300 * KVImageAssetFileIO::kChunkSize + 7);
    auto info = libraryItem("many.mp4", bytes);
    Peer peer;
    peer.readAll();
    auto request = upload(info, std::vector<uint8_t>(10, 'h'), peer.port());
    ASSERT_EQ(peer.receivedWhenClosed().size(), 2 + 10 + bytes.size());
    ASSERT_TRUE(request->waitUntilFinished(kWait));
    const auto progress = recorder->progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_LE(progress.size(), 101u);
    EXPECT_GE(progress.size(), 90u);  // each percent is told, so the bar moves smoothly
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_FLOAT_EQ(progress.back(), 1.0f);
}

// A cancel while a write is outstanding: noticed at the next write report; the connection closes early
// and nothing is reported.
TEST_F(DataConnectionTest, UploadCancelledDuringAWrite) {
    const auto bytes = patternBytes(16 * 1024 * 1024);
    auto info = libraryItem("big.mp4", bytes);
    Peer peer;
    peer.readAll(64 * 1024);
    auto request = upload(info, {'{', '}'}, peer.port());
    ASSERT_TRUE(peer.waitForBytes(64 * 1024));
    request->cancel();
    peer.release();
    const auto received = peer.receivedWhenClosed();
    ASSERT_TRUE(request->waitUntilFinished(kWait));
    EXPECT_LT(received.size(), bytes.size());
    EXPECT_TRUE(recorder->events().empty());
    EXPECT_FALSE(request->outcomeReported());
}

// What an upload reports once its cancel has returned (nothing, when it keeps to the cancel).
class LateReports : public KVSendFileRequestDelegate {
public:
    void sendFileFinishWithFileInfo(const KVSendFileInfoPtr&) override { count(); }
    void sendFileFailWithFileInfo(const KVSendFileInfoPtr&, const KVError&) override { count(); }
    void sendFileProgressWithFileInfo(const KVSendFileInfoPtr&) override { count(); }

    std::atomic<bool> cancelReturned{false};
    std::atomic<int> late{0};

private:
    void count() {
        if (cancelReturned) ++late;
    }
};

// The record is shared: once an upload's cancel has returned, the engine may send the record again at
// once, from the position the display answers, and nothing of the cancelled upload may reach the record or
// the engine any more. The cancel comes just after a report found the upload not cancelled, before the
// report changes the record: the report is held there until the record was taken again, or until the
// cancel waits for the report to end. Cases: the report of a written chunk (the second report: the
// header's is the first), and the failure of an item that is not found.
TEST_F(DataConnectionTest, ACancelledUploadNeverChangesTheRecordAfterItsCancel) {
    struct Case {
        const char* name;
        bool itemExists;
        int pausedReport;
    };
    constexpr uint64_t kNextStart = 5;
    constexpr float kNextProgress = 0.25f;
    int n = 0;
    for (const auto& c : std::vector<Case>{{"a written chunk", true, 2}, {"an item not found", false, 1}}) {
        SCOPED_TRACE(c.name);
        KVSendFileInfoPtr info;
        if (c.itemExists) {
            info = libraryItem("raced" + std::to_string(n++) + ".mp4", patternBytes(3 * KVImageAssetFileIO::kChunkSize));
        } else {
            info = std::make_shared<KVSendFileInfo>();
            info->setFilePath("kvphotos://asset/0-0");
            info->setFileSize(10);
        }
        Peer peer;
        peer.readAll();
        auto reports = std::make_shared<LateReports>();
        auto request = std::make_shared<KVSendFileRequest>(info, Bytes{'{', '}'}, "127.0.0.1", peer.port(), reports,
                                                           assetsHelper, kDataTimeout);
        std::mutex mutex;
        std::condition_variable changed;
        int passed = 0;
        bool paused = false, taken = false, cancelWaits = false;
        request->setSeamsForTesting({.reportPassedCancelCheck =
                                         [&] {
                                             std::unique_lock lock(mutex);
                                             if (++passed != c.pausedReport) return;
                                             paused = true;
                                             changed.notify_all();
                                             changed.wait_for(lock, kWait, [&] { return taken || cancelWaits; });
                                         },
                                     .cancelWaits =
                                         [&] {
                                             std::lock_guard lock(mutex);
                                             cancelWaits = true;
                                             changed.notify_all();
                                         }});
        queue->addOperation(request);
        {
            // On to the end whatever happens: the seams hold this loop's locals.
            std::unique_lock lock(mutex);
            EXPECT_TRUE(changed.wait_for(lock, kWait, [&] { return paused; }));
        }
        request->cancel();
        reports->cancelReturned = true;
        // What the engine does when the display answers the record's next request.
        info->setStartPosition(kNextStart);
        info->setTransmitProgress(kNextProgress);
        {
            std::lock_guard lock(mutex);
            taken = true;
            changed.notify_all();
        }
        EXPECT_TRUE(request->waitUntilFinished(kWait));
        EXPECT_EQ(info->startPosition(), kNextStart);
        EXPECT_EQ(info->transmitProgress(), kNextProgress);
        EXPECT_EQ(reports->late.load(), 0);
        if (c.itemExists) {
            EXPECT_FALSE(request->outcomeReported());
        }
    }
}

// An upload whose item cannot be found fails with the "file does not exist" error.
TEST_F(DataConnectionTest, UploadOfAMissingItem) {
    auto info = std::make_shared<KVSendFileInfo>();
    info->setFilePath("kvphotos://asset/0-0");
    info->setFileSize(10);
    Peer peer;
    peer.readAll();
    auto request = upload(info, {'{', '}'}, peer.port());
    ASSERT_TRUE(request->waitUntilFinished(kWait));
    EXPECT_EQ(recorder->events(), std::vector<std::string>{"fail SendFileErrorDomain"});
}

// The photo source reads from its offset, one chunk at a time, straight into the chunk it answers; an
// item cut short while it is read is a failure, not an end.
TEST_F(DataConnectionTest, PhotoSourceReads) {
    constexpr size_t kChunk = KVImageAssetFileIO::kChunkSize;
    const auto bytes = patternBytes(3000 + 2 * kChunk + 616);
    auto info = libraryItem("source.jpg", bytes);
    auto asset = library->resolveURL(info->filePath());
    ASSERT_TRUE(asset);
    KVImageAssetFileIO source(asset->defaultRepresentation(), 3000);
    KVError error;
    auto first = source.read(kChunk, &error);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, std::vector<uint8_t>(bytes.begin() + 3000, bytes.begin() + 3000 + kChunk));
    EXPECT_EQ(source.read(kChunk + 100000, &error)->size(), kChunk);  // never more than a chunk
    EXPECT_EQ(source.read(kChunk, &error)->size(), 616u);
    EXPECT_FALSE(source.read(kChunk, &error));
    EXPECT_TRUE(error.domain.empty());

    // Rewritten in place while it is read, with its size kept: the reads in between are not checked, but
    // the one that reaches the item's end is, so the new bytes never complete the old item.
    KVImageAssetFileIO rewritten(asset->defaultRepresentation(), 0);
    ASSERT_TRUE(rewritten.read(kChunk, &error));
    writeBytes(home.path() / "Pictures" / "source.jpg", patternBytes(bytes.size(), 7));
    fs::last_write_time(home.path() / "Pictures" / "source.jpg", fs::file_time_type::clock::now() + std::chrono::seconds(5));
    std::optional<Bytes> chunk;
    while ((chunk = rewritten.read(kChunk, &error))) {
    }
    EXPECT_EQ(error.code, KVTransferErrors::itemChanged().code);
    EXPECT_LT(rewritten.offset(), bytes.size());
    asset = library->resolveURL(info->filePath());
    ASSERT_TRUE(asset);

    KVImageAssetFileIO shortened(asset->defaultRepresentation(), 0);
    fs::resize_file(home.path() / "Pictures" / "source.jpg", 100);
    // The library sees the item changed under the read: no byte of the new content goes out.
    EXPECT_FALSE(shortened.read(kChunk, &error));
    EXPECT_EQ(error.domain, "SendFileErrorDomain");
    EXPECT_EQ(error.code, KVTransferErrors::itemChanged().code);
}

// Downloads: the partial file is appended to from the resume offset; a partial file that already holds
// the whole file finishes without any bytes; a move that fails and a sink that cannot open fail the
// download and leave no final file.
TEST_F(DataConnectionTest, DownloadTable) {
    const auto bytes = patternBytes(10000);
    const fs::path folder = home.path() / "slides";
    fs::create_directories(folder);
    struct Case {
        const char* name;
        uint64_t start;       // partial file's size, and the resume offset
        bool finalIsAFolder;  // the move into place cannot work
        bool sinkFolderGone;  // the partial file cannot be made
        const char* outcome;
    };
    const std::vector<Case> cases = {
        {"resume", 4000, false, false, "finish"},
        {"already whole", 10000, false, false, "finish"},
        {"move fails", 0, true, false, "fail POSIXErrorDomain"},
        {"sink cannot open", 0, false, true, "fail POSIXErrorDomain"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base = c.sinkFolderGone ? folder / "missing" : folder;
        const fs::path finalPath = base / ("slide" + std::to_string(n++) + ".jpg");
        if (!c.sinkFolderGone)
            writeBytes(finalPath.string() + ".tmp", std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.start));
        if (c.finalIsAFolder) fs::create_directories(finalPath / "inside");
        Peer peer;
        peer.serve(std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(c.start), bytes.end()));
        auto info = downloadRecord(finalPath, bytes.size(), c.start);
        auto request = download(info, peer.port());
        ASSERT_TRUE(request->waitUntilFinished(kWait));
        ASSERT_FALSE(recorder->events().empty());
        EXPECT_EQ(recorder->events().back(), c.outcome);
        if (std::string(c.outcome) == "finish") {
            EXPECT_EQ(readBytes(finalPath), bytes);
            EXPECT_FALSE(fs::exists(finalPath.string() + ".tmp"));
        } else {
            EXPECT_FALSE(fs::is_regular_file(finalPath));
        }
    }
}

// The sink: opened at an offset it continues there (cutting off what an earlier attempt left behind it),
// it makes a missing file, and no bytes change nothing; a file shorter than the offset cannot be resumed.
TEST_F(DataConnectionTest, SlideSink) {
    const fs::path path = home.path() / "sink.tmp";
    const auto earlier = patternBytes(1500);
    writeBytes(path, earlier);
    KVError error;
    {
        KVPPTFileIO sink(path.string(), 1000, &error);
        ASSERT_TRUE(sink.isOpen());
        const std::vector<uint8_t> more(10, 0xAB);
        EXPECT_TRUE(sink.write(more.data(), more.size(), &error));
        EXPECT_TRUE(sink.write(nullptr, 0, &error));
        EXPECT_TRUE(sink.synchronizeFile(&error));
    }
    auto content = readBytes(path);
    ASSERT_EQ(content.size(), 1010u);
    EXPECT_EQ(std::vector<uint8_t>(content.begin(), content.begin() + 1000),
              std::vector<uint8_t>(earlier.begin(), earlier.begin() + 1000));
    EXPECT_EQ(content[1000], 0xAB);

    const fs::path fresh = home.path() / "fresh.tmp";
    {
        KVPPTFileIO sink(fresh.string(), 0, &error);
        ASSERT_TRUE(sink.isOpen());
        const std::vector<uint8_t> one{1};
        EXPECT_TRUE(sink.write(one.data(), 1, &error));
    }
    EXPECT_EQ(readBytes(fresh), std::vector<uint8_t>{1});

    KVError shortError;
    KVPPTFileIO tooShort(fresh.string(), 5, &shortError);
    EXPECT_FALSE(tooShort.isOpen());
    EXPECT_TRUE(KVTransferErrors::isPartialFileShorter(shortError));
}

}  // namespace
