// Transfers on loopback, each beside the reference it is judged by:
// - a 256 MiB file uploaded by the engine to the fake display and downloaded from it (request, data
//   connection, partial file, sync, rename), beside a plain socket copy of the same bytes: one thread
//   reading the file and writing a blocking socket, another reading the socket (and, for the download,
//   writing the file, syncing and renaming it);
// - 100, 1,000 and 3,000 pictures of 100 KiB sent at once (one request, one answer, one data connection
//   and one finish result each), beside a plain copy of the same files' bytes through one loopback socket;
//   the count of uploads that finished is reported with the time;
// - a transfer list of 10,000 records with thumbnails stored and reloaded by the engine, beside plain
//   SQLite writing and reading the same rows.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "platform/foundation/Uuid.h"
#include "platform/net/AsyncSocket.h"
#include "transfer/KVPPTSlideImages.h"
#include "transfer/TransferTestSupport.h"

namespace {

using namespace transfertest;
namespace fs = std::filesystem;

constexpr size_t kFileSize = size_t{256} << 20;
constexpr auto kWait = std::chrono::seconds(300);

// What the timed part of a round costs the process beyond its time: context switches (getrusage) and,
// under `perf stat -D -1 --control fifo:CTL,ACK`, the perf counters of that part alone: with
// KAVELIN_PERF_CTL and KAVELIN_PERF_ACK naming the two fifos, counting is enabled when the window opens
// and disabled when it closes, so setup (files, enumeration, rigs) is not counted.
class MeasuredWindow {
public:
    MeasuredWindow() {
        control("enable");
        switches_ = contextSwitches();
    }
    ~MeasuredWindow() { close(); }
    // Context switches of the whole process in the window.
    long close() {
        if (!closed_) {
            switches_ = contextSwitches() - switches_;
            control("disable");
            closed_ = true;
        }
        return switches_;
    }

private:
    static long contextSwitches() {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return usage.ru_nvcsw + usage.ru_nivcsw;
    }
    static void control(const char* command) {
        const char* ctl = std::getenv("KAVELIN_PERF_CTL");
        const char* ack = std::getenv("KAVELIN_PERF_ACK");
        if (!ctl || !ack) return;
        const int out = ::open(ctl, O_WRONLY | O_CLOEXEC);
        const int in = ::open(ack, O_RDONLY | O_CLOEXEC);
        if (out >= 0 && in >= 0) {
            const std::string line = std::string(command) + "\n";
            char answer[8];
            if (::write(out, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
                [[maybe_unused]] ssize_t n = ::read(in, answer, sizeof answer);  // perf's "ack"
            }
        }
        if (out >= 0) ::close(out);
        if (in >= 0) ::close(in);
    }

    long switches_ = 0;
    bool closed_ = false;
};

// The app's engine against a fake display, with the 256 MiB file in the photo library and on the display.
struct Rig {
    kvtest::TempHome home;
    kvtest::FakeDisplay display;
    std::unique_ptr<TransferApp> app;
    std::unique_ptr<kvtest::FakeDisplayTransfer> transfer;
    KVLocalFileInfoPtr item;
    fs::path libraryFile;
    fs::path displayFile;

    Rig() {
        display.start();
        app = std::make_unique<TransferApp>(display, home.path(), KVTransferConfig{});
        transfer = std::make_unique<kvtest::FakeDisplayTransfer>(display, app->endpoint());
        transfer->setSlideFolder(home.path() / "display");
        transfer->setUploadScript([](const nlohmann::json&) {
            kvtest::FakeDisplayTransfer::UploadAnswer answer;
            answer.keepBytes = false;  // counted only, so that the display costs as little as a plain reader
            // No finish result: the same item goes again each round, and a late "arrived" of the round
            // before would finish the new round's record before its bytes went.
            answer.finishResult = std::nullopt;
            return answer;
        });
        app->connect();
        const auto bytes = patternBytes(kFileSize);
        libraryFile = home.path() / "Pictures" / "big.mp4";
        displayFile = home.path() / "display" / "F" / KVPPTSlideFileName(1);
        writeBytes(libraryFile, bytes);
        writeBytes(displayFile, bytes);
        item = app->localFile("big.mp4");
    }
    ~Rig() {
        app.reset();
        transfer.reset();
        display.stop();
    }
};

Rig* gRigInstance = nullptr;

// Made by the first benchmark that needs it: the other benchmarks run without its 256 MiB files.
Rig& bigRig() {
    if (!gRigInstance) gRigInstance = new Rig();
    return *gRigInstance;
}

// --- The engine

void BM_EngineUpload(benchmark::State& state) {
    Rig& rig = bigRig();
    KVSendFileInfoPtr info;
    long switches = 0;
    for (auto _ : state) {
        MeasuredWindow window;
        if (info) info->setFileState(KVFileStateFailed);  // so that the same item goes again
        info = rig.app->engine->sendFile(rig.item, false);
        const std::string transmitID = info->transmitID();
        if (!runUntil([&] { return info->fileState() == KVFileStateFinished; }, kWait)) {
            state.SkipWithError("upload did not finish");
            return;
        }
        auto upload = rig.transfer->waitForUploadEnd(transmitID, kWait);
        switches += window.close();
        if (!upload || !upload->complete || upload->received != kFileSize) {
            state.SkipWithError("the display did not get the whole file");
            return;
        }
    }
    state.counters["switches_per_MiB"] =
        static_cast<double>(switches) / static_cast<double>(state.iterations() * (kFileSize >> 20));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_EngineDownload(benchmark::State& state) {
    Rig& rig = bigRig();
    const fs::path local = KVPPTDownloadFolder("F", KVPPTResolutionLarge) / KVPPTSlideFileName(1);
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(local);
        state.ResumeTiming();
        const bool present = rig.app->engine->retrievePPTFileWithFileName(
            KVPPTRemoteFilePath("F", 1), KVPPTDownloadFolder("F", KVPPTResolutionLarge).string(), "height=640",
            KVPPTResolutionLarge, "F");
        if (present || !runUntil([&] { return fs::exists(local); }, kWait)) {
            state.SkipWithError("download did not finish");
            return;
        }
    }
    if (fs::file_size(local) != kFileSize) state.SkipWithError("the file is not whole");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// --- The plain copy

int listenLoopback(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 1);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// Reads the file in `chunk`-byte pieces and writes each to a connection to the port.
void sendFile(const fs::path& file, uint16_t port, size_t chunk) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<uint8_t> buffer(chunk);
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(in, buffer.data(), buffer.size(), at);
            if (n <= 0) break;
            at += n;
            for (ssize_t done = 0; done < n;) {
                const ssize_t sent = ::send(fd, buffer.data() + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
                if (sent <= 0) break;
                done += sent;
            }
        }
        ::close(in);
    }
    ::close(fd);
}

// One plain copy: `chunk` is the sender's write size; with `toFile` the receiver writes, syncs and renames.
size_t plainCopy(const fs::path& source, size_t chunk, const fs::path* toFile) {
    uint16_t port = 0;
    const int listener = listenLoopback(port);
    std::thread sender(sendFile, source, port, chunk);
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    int out = -1;
    if (toFile) out = ::open((toFile->string() + ".tmp").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<uint8_t> buffer(256 * 1024);
    size_t received = 0;
    for (;;) {
        const ssize_t n = ::recv(connection, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        if (out >= 0 && ::write(out, buffer.data(), static_cast<size_t>(n)) != n) break;
        received += static_cast<size_t>(n);
    }
    if (out >= 0) {
        ::fsync(out);
        ::close(out);
        std::rename((toFile->string() + ".tmp").c_str(), toFile->c_str());
    }
    ::close(connection);
    ::close(listener);
    sender.join();
    return received;
}

void BM_PlainCopyUpload(benchmark::State& state) {
    const size_t chunk = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        if (plainCopy(bigRig().libraryFile, chunk, nullptr) != kFileSize) state.SkipWithError("short copy");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_PlainCopyDownload(benchmark::State& state) {
    const fs::path target = bigRig().home.path() / "plain-copy.jpg";
    for (auto _ : state) {
        if (plainCopy(bigRig().displayFile, 64 * 1024, &target) != kFileSize) state.SkipWithError("short copy");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// The socket layer alone under the upload's rule: 8,192-byte writes, the next one handed over from the
// previous one's completion on the connection's serial queue. What the engine adds is the difference.
class ChunkWriter : public platform::net::AsyncTcpSocketDelegate {
public:
    void socketDidConnectToHost(platform::net::AsyncTcpSocket& socket, const std::string&, uint16_t) override {
        writeNext(socket);
    }
    void socketDidWriteData(platform::net::AsyncTcpSocket& socket, long) override { writeNext(socket); }
    void writeNext(platform::net::AsyncTcpSocket& socket) {
        if (written >= kFileSize) {
            socket.disconnect();
            return;
        }
        std::vector<uint8_t> chunk(8192);
        if (::pread(in, chunk.data(), chunk.size(), static_cast<off_t>(written)) != 8192) return;
        written += chunk.size();
        socket.writeData(std::move(chunk), 6.0, 0);
    }
    int in = -1;
    size_t written = 0;
};

void BM_SocketLayerOneChunkAtATime(benchmark::State& state) {
    for (auto _ : state) {
        uint16_t port = 0;
        const int listener = listenLoopback(port);
        auto writer = std::make_shared<ChunkWriter>();
        writer->in = ::open(bigRig().libraryFile.c_str(), O_RDONLY | O_CLOEXEC);
        auto queue = platform::foundation::SerialQueue::create("");
        auto socket = platform::net::AsyncTcpSocket::create(writer, queue);
        socket->connectToHost("127.0.0.1", port, 6.0);
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        std::vector<uint8_t> buffer(256 * 1024);
        size_t received = 0;
        for (ssize_t n; (n = ::recv(connection, buffer.data(), buffer.size(), 0)) > 0;) received += static_cast<size_t>(n);
        ::close(connection);
        ::close(listener);
        ::close(writer->in);
        if (received != kFileSize) state.SkipWithError("short copy");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// --- Many pictures at once

constexpr size_t kPictureSize = 100 * 1024;

// Counts the engine's outcomes as they come (any thread).
class OutcomeCounter : public KVFileTransmitDelegate {
public:
    void onRequestTimeout(const KVTransmitFileInfoPtr&) override { ++timedOut; }
    void onRequestFail(const KVTransmitFileInfoPtr&, const std::optional<std::string>&) override { ++refused; }
    void onTransmitFail(const KVTransmitFileInfoPtr&, const std::string&) override { ++failed; }
    void onTransmitSuccess(const KVTransmitFileInfoPtr&) override { ++finished; }
    size_t ended() const { return timedOut + refused + failed + finished; }

    std::atomic<size_t> timedOut{0}, refused{0}, failed{0}, finished{0};
};

// `count` pictures of 100 KiB in the photo library, the engine connected to a fake display that counts
// the bytes it receives, and the library's records of the pictures.
struct PictureRig {
    kvtest::TempHome home;
    kvtest::FakeDisplay display;
    std::unique_ptr<TransferApp> app;
    std::unique_ptr<kvtest::FakeDisplayTransfer> transfer;
    std::shared_ptr<OutcomeCounter> outcomes = std::make_shared<OutcomeCounter>();
    std::vector<fs::path> files;
    std::vector<KVLocalFileInfoPtr> items;

    explicit PictureRig(size_t count, int uploadWindow = KVTransferConfig{}.uploadWindow) {
        display.start();
        KVTransferConfig config;
        config.uploadWindow = uploadWindow;
        app = std::make_unique<TransferApp>(display, home.path(), config);
        transfer = std::make_unique<kvtest::FakeDisplayTransfer>(display, app->endpoint());
        transfer->setUploadScript([](const nlohmann::json&) {
            kvtest::FakeDisplayTransfer::UploadAnswer answer;
            answer.keepBytes = false;
            return answer;
        });
        app->engine->setDelegate(outcomes);
        app->connect();
        for (size_t i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%05zu.jpg", i);
            files.push_back(home.path() / "Pictures" / name);
            writeBytes(files.back(), patternBytes(kPictureSize, static_cast<uint32_t>(i + 1)));
        }
        items = cameraRoll();
    }
    ~PictureRig() {
        app.reset();
        transfer.reset();
        display.stop();
    }

    // Every record of the camera-roll group, from a fresh enumeration.
    std::vector<KVLocalFileInfoPtr> cameraRoll() {
        std::atomic<bool> done{false};
        std::vector<KVLocalFileInfoPtr> found;
        app->assetsHelper->setAssetLibraryChanged(true);
        app->fileInfoStore->getLocalGroupsWithBlock(
            [&](std::optional<KVFileInfoStore::GroupList> groups, std::optional<KVError>) {
                if (groups && !groups->empty()) found = groups->front()->localFileInfos;
                done = true;
            });
        runUntil([&] { return done.load(); }, kWait);
        return found;
    }
};

// Sends every picture at once (as the photo grid does), and waits until every upload ended and the
// display has every byte. One round per run (see the registration). A second argument is the engine's
// send window (uploads under way at once); without one, its default.
void BM_PicturesAtOnce(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    PictureRig rig(count, state.range(1) > 0 ? static_cast<int>(state.range(1)) : KVTransferConfig{}.uploadWindow);
    if (rig.items.size() != count) {
        state.SkipWithError("the library does not list every picture");
        return;
    }
    double sendCall = 0;
    long switches = 0;
    for (auto _ : state) {
        MeasuredWindow window;
        const auto callStart = std::chrono::steady_clock::now();
        rig.app->engine->sendFiles(rig.items, true);
        sendCall += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - callStart).count();
        const bool ended = runUntil([&] { return rig.outcomes->ended() >= count; }, kWait);
        runUntil(
            [&] {
                size_t complete = 0;
                for (const auto& upload : rig.transfer->uploads()) complete += upload.complete ? 1 : 0;
                return complete >= rig.outcomes->finished;
            },
            kWait);
        switches += window.close();
        if (!ended) state.SkipWithError("some uploads never ended");
    }
    // How long sendFiles held the caller's (the photo grid's main) thread.
    state.counters["send_call_ms"] = sendCall / static_cast<double>(state.iterations());
    state.counters["switches_per_file"] =
        static_cast<double>(switches) / (static_cast<double>(count) * static_cast<double>(state.iterations()));
    state.counters["finished"] = static_cast<double>(rig.outcomes->finished);
    state.counters["timed_out"] = static_cast<double>(rig.outcomes->timedOut);
    state.counters["failed"] = static_cast<double>(rig.outcomes->failed + rig.outcomes->refused);
    state.counters["per_file"] = benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * count * kPictureSize));
}

// The same pictures' bytes, file after file, through one plain loopback socket.
void BM_PlainCopyPictures(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    kvtest::TempHome home;
    std::vector<fs::path> files;
    for (size_t i = 0; i < count; ++i) {
        files.push_back(home.path() / ("IMG_" + std::to_string(i) + ".jpg"));
        writeBytes(files.back(), patternBytes(kPictureSize, static_cast<uint32_t>(i + 1)));
    }
    for (auto _ : state) {
        uint16_t port = 0;
        const int listener = listenLoopback(port);
        std::thread sender([&] {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                std::vector<uint8_t> buffer(kPictureSize);
                for (const auto& file : files) {
                    const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
                    const ssize_t n = ::read(in, buffer.data(), buffer.size());
                    ::close(in);
                    for (ssize_t done = 0; done < n;) {
                        const ssize_t sent = ::send(fd, buffer.data() + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
                        if (sent <= 0) break;
                        done += sent;
                    }
                }
            }
            ::close(fd);
        });
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        std::vector<uint8_t> buffer(256 * 1024);
        size_t received = 0;
        for (ssize_t n; (n = ::recv(connection, buffer.data(), buffer.size(), 0)) > 0;) received += static_cast<size_t>(n);
        ::close(connection);
        ::close(listener);
        sender.join();
        if (received != count * kPictureSize) state.SkipWithError("short copy");
    }
    state.counters["per_file"] = benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * count * kPictureSize));
}

// --- The transfer list: 10,000 records stored and reloaded

constexpr size_t kStoredRecords = 10000;
constexpr const char* kListDisplay = "LIST-DISPLAY";
constexpr const char* kOtherDisplay = "OTHER-DISPLAY";

// A thumbnail as the library makes them: 150 × 150, with detail, so that its JPEG has a realistic size.
platform::graphics::ImagePtr sampleThumbnail(uint32_t seed) {
    platform::graphics::Image image(150, 150);
    std::mt19937 random(seed);
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 150; ++x) {
            uint8_t* p = image.data() + (static_cast<size_t>(y) * 150 + static_cast<size_t>(x)) * 4;
            p[0] = static_cast<uint8_t>(x + (random() & 31));
            p[1] = static_cast<uint8_t>(y + (random() & 31));
            p[2] = static_cast<uint8_t>((x ^ y) + (random() & 31));
            p[3] = 255;
        }
    return platform::graphics::makeImage(std::move(image));
}

// The engine with 10,000 failed records of one display in its store (as a store after a close leaves
// them), and a second display with none.
struct ListRig {
    kvtest::TempHome home;
    kvtest::FakeDisplay display;
    std::unique_ptr<TransferApp> app;

    ListRig() {
        display.start();
        app = std::make_unique<TransferApp>(display, home.path(), KVTransferConfig{});
        std::vector<platform::graphics::ImagePtr> thumbnails;
        for (uint32_t i = 0; i < 16; ++i) thumbnails.push_back(sampleThumbnail(i + 1));
        std::vector<SendFileInfoCDModel> rows;
        for (size_t i = 0; i < kStoredRecords; ++i) {
            KVSendFileInfo info;
            info.setFileState(KVFileStateFailed);
            info.setDeviceUUID("PHONE-VENDOR-UUID");
            info.setFileName("IMG_" + std::to_string(i) + ".JPG");
            info.setFilePath("kvphotos://asset/803-" + std::to_string(100000 + i) + "-17f3a2b4c5d6e7f8");
            info.setTransmitID(platform::foundation::makeGloballyUniqueString());
            info.setFileSize(2'000'000 + i);
            info.setStartPosition(i * 1000);
            info.setTransmitProgress(0.5f);
            info.setFromCamera(i % 2 == 0);
            info.setThumbnail(thumbnails[i % thumbnails.size()]);
            SendFileInfoCDModel row;
            row.updateModelWithSendFileInfo(info, kListDisplay);
            rows.push_back(std::move(row));
        }
        app->store->replaceSendFileInfosInCD(rows, kListDisplay);
        app->connect(kOtherDisplay);
        app->sendList();
    }
    ~ListRig() {
        app.reset();
        display.stop();
    }
};

ListRig* gListRig = nullptr;
ListRig& listRig() {
    if (!gListRig) gListRig = new ListRig();
    return *gListRig;
}

// The engine's reload when the display connects: its 10,000 stored records become the send list. Before
// each round (untimed) the other display was connected and closed, so that the connect reloads and
// stores nothing.
void BM_EngineReload(benchmark::State& state) {
    ListRig& rig = listRig();
    for (auto _ : state) {
        state.PauseTiming();
        rig.app->connect(kOtherDisplay);
        rig.app->nodeManager->closeConnection();
        rig.app->sendList();
        state.ResumeTiming();
        rig.app->connect(kListDisplay);
        if (rig.app->sendList().size() != kStoredRecords) state.SkipWithError("the list is not whole");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kStoredRecords));
}

// The engine's store when the display's connection closes: its 10,000 records written as failed.
void BM_EngineStore(benchmark::State& state) {
    ListRig& rig = listRig();
    for (auto _ : state) {
        state.PauseTiming();
        rig.app->connect(kOtherDisplay);  // so that the next connect reloads
        rig.app->nodeManager->closeConnection();
        rig.app->connect(kListDisplay);
        if (rig.app->sendList().size() != kStoredRecords) state.SkipWithError("the list is not whole");
        state.ResumeTiming();
        rig.app->nodeManager->closeConnection();
        rig.app->sendList();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kStoredRecords));
}

// One stored row, as plain SQLite hands it over.
struct PlainRow {
    int state;
    std::string deviceUUID, fileName, filePath, transmitID;
    int64_t fileSize, startPosition;
    double progress;
    int fromCamera;
    std::vector<uint8_t> thumbnail;
};

std::string plainText(sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, column))) : std::string();
}

// The display's stored rows, read with one statement, every column copied out.
std::vector<PlainRow> readPlainRows(sqlite3* db) {
    std::vector<PlainRow> rows;
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT fileState, deviceUUID, fileName, filePath, transmitID, fileSize, startPosition,"
                       " transmitProgress, fromCamera, thumbnail FROM SendFileInfoCDModel WHERE serverID = ?1"
                       " ORDER BY id;",
                       -1, &select, nullptr);
    sqlite3_bind_text(select, 1, kListDisplay, -1, SQLITE_STATIC);
    while (sqlite3_step(select) == SQLITE_ROW) {
        const auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(select, 9));
        rows.push_back(PlainRow{sqlite3_column_int(select, 0), plainText(select, 1), plainText(select, 2),
                                plainText(select, 3), plainText(select, 4), sqlite3_column_int64(select, 5),
                                sqlite3_column_int64(select, 6), sqlite3_column_double(select, 7),
                                sqlite3_column_int(select, 8),
                                std::vector<uint8_t>(blob, blob + sqlite3_column_bytes(select, 9))});
    }
    sqlite3_finalize(select);
    return rows;
}

// Plain SQLite reading the same rows into plain structs.
void BM_PlainSQLiteRead(benchmark::State& state) {
    ListRig& rig = listRig();
    sqlite3* db = nullptr;
    sqlite3_open_v2(rig.app->store->storePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    for (auto _ : state) {
        const std::vector<PlainRow> rows = readPlainRows(db);
        if (rows.size() != kStoredRecords) state.SkipWithError("the rows are not all there");
        benchmark::DoNotOptimize(rows.data());
        size_t bytes = 0;
        for (const auto& row : rows) bytes += row.thumbnail.size();
        state.counters["thumbnail_bytes"] = static_cast<double>(bytes) / static_cast<double>(rows.size());
    }
    sqlite3_close(db);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kStoredRecords));
}

// Plain SQLite writing the same rows: one transaction, one statement, the old rows deleted first.
void BM_PlainSQLiteWrite(benchmark::State& state) {
    ListRig& rig = listRig();
    const fs::path path = rig.home.path() / "plain.sqlite";
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_exec(db,
                 "CREATE TABLE IF NOT EXISTS rows (id INTEGER PRIMARY KEY AUTOINCREMENT, serverID TEXT, fileState"
                 " INTEGER, deviceUUID TEXT, fileName TEXT, filePath TEXT, transmitID TEXT, fileSize INTEGER,"
                 " startPosition INTEGER, transmitProgress REAL, fromCamera INTEGER, thumbnail BLOB);"
                 "CREATE INDEX IF NOT EXISTS rowsServerID ON rows(serverID);",
                 nullptr, nullptr, nullptr);
    // The rows as the engine holds them: read once from the engine's store.
    sqlite3* source = nullptr;
    sqlite3_open_v2(rig.app->store->storePath().c_str(), &source, SQLITE_OPEN_READONLY, nullptr);
    const std::vector<PlainRow> rows = readPlainRows(source);
    sqlite3_close(source);
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN IMMEDIATE; DELETE FROM rows WHERE serverID = 'LIST-DISPLAY';", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO rows (serverID, fileState, deviceUUID, fileName, filePath, transmitID,"
                           " fileSize, startPosition, transmitProgress, fromCamera, thumbnail)"
                           " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11);",
                           -1, &insert, nullptr);
        for (const auto& row : rows) {
            sqlite3_bind_text(insert, 1, kListDisplay, -1, SQLITE_STATIC);
            sqlite3_bind_int(insert, 2, row.state);
            sqlite3_bind_text(insert, 3, row.deviceUUID.data(), static_cast<int>(row.deviceUUID.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 4, row.fileName.data(), static_cast<int>(row.fileName.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 5, row.filePath.data(), static_cast<int>(row.filePath.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 6, row.transmitID.data(), static_cast<int>(row.transmitID.size()), SQLITE_STATIC);
            sqlite3_bind_int64(insert, 7, row.fileSize);
            sqlite3_bind_int64(insert, 8, row.startPosition);
            sqlite3_bind_double(insert, 9, row.progress);
            sqlite3_bind_int(insert, 10, row.fromCamera);
            sqlite3_bind_blob(insert, 11, row.thumbnail.data(), static_cast<int>(row.thumbnail.size()), SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        if (sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) state.SkipWithError("commit failed");
    }
    sqlite3_close(db);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kStoredRecords));
}

BENCHMARK(BM_SocketLayerOneChunkAtATime)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_EngineUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PlainCopyUpload)->Arg(64 * 1024)->Arg(8192)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_EngineDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PlainCopyDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
// A fresh library and engine for each round: a record sent again could be finished early by the display's
// late finish result of the round before.
BENCHMARK(BM_PicturesAtOnce)->Args({100, 0})->Args({1000, 0})->Args({3000, 0})->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
// The send window's size against the time of 1,000 pictures.
BENCHMARK(BM_PicturesAtOnce)->ArgsProduct({{1000}, {4, 8, 16, 32, 64}})->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainCopyPictures)->Arg(100)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
// Each round alone, so that the first (on cold memory) shows beside the median.
BENCHMARK(BM_EngineReload)->Iterations(1)->Repetitions(7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSQLiteRead)->Iterations(1)->Repetitions(7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineStore)->Iterations(1)->Repetitions(7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSQLiteWrite)->Iterations(1)->Repetitions(7)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    delete gRigInstance;  // removes the files
    delete gListRig;
    benchmark::Shutdown();
    return 0;
}
