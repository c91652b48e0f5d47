// The link under hostile input: what a flood from another host on the network, or a broken local file,
// costs in memory and time.
//
// - A flood of 60 KiB datagrams while the UDP handler is busy: how much memory the waiting datagrams
//   hold (the process's resident size before and after).
// - Online answers from thousands of made-up displays, handled as the UDP queue would: the time per
//   answer and what the list then holds, with short names and with 60 KB names, all from one host or
//   spread over many (then the list is full and each new display takes the place of the oldest).
// - A string table of 256 KB of broken lines, and one of 32,768 lines that open a comment, read at launch.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "link/KVNodeManager.h"
#include "link/KVProtocolHandler.h"
#include "link/KVTransportService.h"
#include "platform/foundation/Bundle.h"
#include "support/SessionTestSupport.h"
#include "support/TempHome.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

double residentMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// Sends standard error to /dev/null while it lives: the link logs lines the bench is not about.
class QuietStderr {
public:
    QuietStderr() : saved_(::dup(STDERR_FILENO)) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    ~QuietStderr() {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_;
};

// Holds the UDP queue at the first datagram until opened; counts every datagram.
class BusyHandler : public KVTransportServiceDelegate {
public:
    void service(KVTransportService&, const Bytes&, const std::string&) override {
        std::unique_lock lock(mutex_);
        ++delivered_;
        opened_.wait(lock, [this] { return open_; });
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    size_t delivered() {
        std::lock_guard lock(mutex_);
        return delivered_;
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    size_t delivered_ = 0;
};

void BM_UdpFloodWhileTheHandlerIsBusy(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    constexpr size_t kSize = 60 * 1024;
    KVLinkConfig config;
    config.udpPort = 0;
    config.tcpPort = 0;
    QuietStderr quiet;
    for (auto _ : state) {
        auto transport = KVTransportService::create(config);
        auto handler = std::make_shared<BusyHandler>();
        transport->setDelegate(handler);
        transport->start();
        const double before = residentMiB();

        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(transport->boundUdpPort());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::vector<uint8_t> datagram(kSize, 0x02);
        for (size_t i = 0; i < count; ++i) {
            ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            // Paced, so that the system's small buffer does not drop them before the app's thread takes them.
            std::this_thread::sleep_for(1ms);
        }
        ::close(fd);
        std::this_thread::sleep_for(500ms);  // let the I/O thread take what is left in the system's buffer
        const double after = residentMiB();

        handler->open();
        transport->waitUntilIdle();  // every datagram that waited is handled now
        state.counters["rss_growth_MiB"] = after - before;
        state.counters["held_datagrams"] = static_cast<double>(handler->delivered());
        transport->stop();
        transport->waitUntilIdle();
    }
}

// A node manager on a transport that does not listen; answers go straight to the protocol handler, as
// the UDP queue hands them over.
struct ListRig {
    kvtest::TempHome home;
    std::shared_ptr<KVTransportService> transport;
    std::shared_ptr<KVProtocolHandler> handler;
    std::shared_ptr<KVNodeManager> manager;
    platform::foundation::NotificationCenter center;

    ListRig() {
        KVLinkConfig config;
        config.udpPort = 0;
        config.tcpPort = 0;
        transport = KVTransportService::create(config);
        handler = std::make_shared<KVProtocolHandler>(transport, center);
        manager = KVNodeManager::create(handler, config, sessiontest::testNodeEnvironment(center));
    }
};

Bytes onlineAnswer(size_t index, const std::string& name) {
    const std::string text = nlohmann::json{{"act", 0},
                                            {"cmd", 20},
                                            {"name", std::to_string(index % 977) + name},
                                            {"uid", "UID-" + std::to_string(index)},
                                            {"ver", "1"}}
                                 .dump();
    Bytes payload{0x01};
    payload.insert(payload.end(), text.begin(), text.end());
    return payload;
}

void BM_DisplayListFlood(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    const std::string name(static_cast<size_t>(state.range(1)), 'n');
    const size_t senders = static_cast<size_t>(state.range(2));
    std::vector<Bytes> answers;
    std::vector<std::string> from;
    for (size_t i = 0; i < count; ++i) {
        answers.push_back(onlineAnswer(i, name));
        const size_t sender = i % senders;  // 127.0.0.2, 127.0.0.3, ... 127.0.1.1, ...
        from.push_back("127.0." + std::to_string((sender + 2) / 256) + "." + std::to_string((sender + 2) % 256));
    }
    QuietStderr quiet;
    for (auto _ : state) {
        state.PauseTiming();
        ListRig rig;
        const double before = residentMiB();
        state.ResumeTiming();
        for (size_t i = 0; i < count; ++i) rig.handler->service(*rig.transport, answers[i], from[i]);
        state.PauseTiming();
        state.counters["rss_growth_MiB"] = residentMiB() - before;
        state.counters["listed"] = static_cast<double>(rig.manager->nodeList().size());
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}

// Arg 0: 256 KB of entries without quotes around the value; arg 1: 32,768 lines that open a comment and
// never close it (a reader that searched the rest of the file for each one's end would take time
// quadratic in the lines).
void BM_StringTableOfBrokenLines(benchmark::State& state) {
    kvtest::TempHome home;
    const fs::path folder = home.path() / "resources";
    fs::create_directories(folder / "en.lproj");
    {
        std::ofstream table(folder / "en.lproj" / "Localizable.strings");
        if (state.range(0) == 0) {
            for (size_t written = 0; written < 256 * 1024; written += 16) table << "\"broken\" = x;\n\n";
        } else {
            for (int line = 0; line < 32768; ++line) table << "\"k\" /*\n";
        }
    }
    QuietStderr quiet;  // each broken line is logged; the bench measures the reading, not the terminal
    for (auto _ : state) {
        platform::foundation::Bundle bundle(folder);
        benchmark::DoNotOptimize(bundle.localizedString("broken"));
    }
}

}  // namespace

BENCHMARK(BM_UdpFloodWhileTheHandlerIsBusy)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DisplayListFlood)
    ->Args({5000, 8, 1})
    ->Args({5000, 8, 1250})
    ->Args({3000, 60000, 1})
    ->Args({3000, 60000, 750})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringTableOfBrokenLines)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
