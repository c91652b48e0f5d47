// Transfer throughput on loopback: a 256 MiB file uploaded by the engine to the fake display and
// downloaded from it (request, data connection, partial file, sync, rename), each beside a plain socket
// copy of the same bytes: one thread reading the file and writing a blocking socket, another reading the
// socket (and, for the download, writing the file, syncing and renaming it). The ratio of the two is the
// figure to judge the engine by.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "platform/net/AsyncSocket.h"
#include "transfer/KVPPTSlideImages.h"
#include "transfer/TransferTestSupport.h"

namespace {

using namespace transfertest;
namespace fs = std::filesystem;

constexpr size_t kFileSize = size_t{256} << 20;
constexpr auto kWait = std::chrono::seconds(300);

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

Rig* gRig = nullptr;

// --- The engine

void BM_EngineUpload(benchmark::State& state) {
    Rig& rig = *gRig;
    KVSendFileInfoPtr info;
    for (auto _ : state) {
        if (info) info->setFileState(KVFileStateFailed);  // so that the same item goes again
        info = rig.app->engine->sendFile(rig.item, false);
        const std::string transmitID = info->transmitID();
        if (!runUntil([&] { return info->fileState() == KVFileStateFinished; }, kWait)) {
            state.SkipWithError("upload did not finish");
            return;
        }
        auto upload = rig.transfer->waitForUploadEnd(transmitID, kWait);
        if (!upload || !upload->complete || upload->received != kFileSize) {
            state.SkipWithError("the display did not get the whole file");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_EngineDownload(benchmark::State& state) {
    Rig& rig = *gRig;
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
        if (plainCopy(gRig->libraryFile, chunk, nullptr) != kFileSize) state.SkipWithError("short copy");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_PlainCopyDownload(benchmark::State& state) {
    const fs::path target = gRig->home.path() / "plain-copy.jpg";
    for (auto _ : state) {
        if (plainCopy(gRig->displayFile, 64 * 1024, &target) != kFileSize) state.SkipWithError("short copy");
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
        writer->in = ::open(gRig->libraryFile.c_str(), O_RDONLY | O_CLOEXEC);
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

BENCHMARK(BM_SocketLayerOneChunkAtATime)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_EngineUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PlainCopyUpload)->Arg(64 * 1024)->Arg(8192)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_EngineDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PlainCopyDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    gRig = new Rig();
    benchmark::RunSpecifiedBenchmarks();
    delete gRig;  // removes the files
    benchmark::Shutdown();
    return 0;
}
