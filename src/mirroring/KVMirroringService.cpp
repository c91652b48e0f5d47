#include "mirroring/KVMirroringService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/KVLinkConfig.h"
#include "mirroring/KVDeclaredPictureSize.h"
#include "mirroring/KVVideoDecoder.h"
#include "mirroring/KVVideoDecoding.h"
#include "platform/foundation/KVLog.h"
#include "platform/net/SocketSupport.h"

using platform::foundation::Seconds;

namespace {
constexpr Seconds kThreadHandshakeTimeout{30.0};
constexpr int kBacklog = 5;
constexpr Seconds kRoomWaitSlice{0.1};

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Socket set-up and accept failures go to standard output, with the system's text and number.
void printSocketError(const char* what) {
    const int error = errno;
    std::printf("mirroring service %s error: %s(errno: %d)\n", what, std::strerror(error), error);
    std::fflush(stdout);
}

// Errors of accept that leave the listening socket as it was. The network errors are a connection that
// failed before it was taken (Linux hands them on through accept); the resource errors, a process or
// system out of descriptors or memory, which any host can cause by opening connections.
bool isTransientAcceptError(int error) {
    switch (error) {
        case EINTR:
        case EAGAIN:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

// Waits `pause` unless the wake descriptor is written meanwhile; false when it was (a stop).
bool pauseUnlessWoken(int wakeFd, std::chrono::milliseconds pause, const std::atomic<bool>& cancelled) {
    pollfd wake{wakeFd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + pause;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (cancelled.load()) return false;
        if (left.count() <= 0) return true;
        const int r = poll(&wake, 1, static_cast<int>(left.count()));
        if (r > 0) return false;
        if (r < 0 && errno != EINTR) return true;
    }
}

// Polls `fd` and the wake descriptor; true when `fd` is ready and no wake-up came.
bool waitReadable(int fd, int wakeFd, const std::atomic<bool>& cancelled) {
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int r = poll(fds, 2, -1);
        if (cancelled.load() || (r > 0 && fds[1].revents != 0)) return false;
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return true;  // let the caller's own call report the failure
    }
}
}  // namespace

KVMirroringService& KVMirroringService::sharedInstance() {
    static auto* instance = new std::shared_ptr<KVMirroringService>(
        create(KVLinkConfig::shared().streamPort, KVMirroringConfig::shared(), {}));  // lives as long as the process
    return **instance;
}

std::shared_ptr<KVMirroringService> KVMirroringService::create(uint16_t port, KVMirroringConfig config,
                                                               Environment environment) {
    return std::make_shared<KVMirroringService>(port, std::move(config), std::move(environment));
}

KVMirroringService::KVMirroringService(uint16_t port, KVMirroringConfig config, Environment environment)
    : port_(port),
      config_(std::move(config)),
      now_(environment.now ? std::move(environment.now) : std::function<double()>(monotonicSeconds)),
      center_(environment.center ? *environment.center : platform::foundation::NotificationCenter::defaultCenter()),
      runLoop_(environment.runLoop ? *environment.runLoop : platform::foundation::RunLoop::main()),
      decoder_(std::move(environment.decoder)),
      displayAddress_(std::move(environment.displayAddress)),
      splitter_(config_.maxUnitSize),
      setReader_(config_) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

KVMirroringService::~KVMirroringService() {
    stop();
    if (wakeFd_ >= 0) close(wakeFd_);
}

void KVMirroringService::setDecoder(std::shared_ptr<KVVideoDecoding> decoder) {
    std::lock_guard lock(environmentMutex_);
    decoder_ = std::move(decoder);
}

void KVMirroringService::setDisplayAddressSource(std::function<std::optional<std::string>()> source) {
    std::lock_guard lock(environmentMutex_);
    displayAddress_ = std::move(source);
}

std::shared_ptr<KVVideoDecoding> KVMirroringService::decoder() const {
    std::lock_guard lock(environmentMutex_);
    return decoder_;
}

std::optional<std::string> KVMirroringService::displayAddress() const {
    std::function<std::optional<std::string>()> source;
    {
        std::lock_guard lock(environmentMutex_);
        source = displayAddress_;
    }
    return source ? source() : std::nullopt;
}

double KVMirroringService::now() const { return now_(); }

bool KVMirroringService::start() {
    std::lock_guard stage(stageMutex_);
    if (!startListening()) {
        restartTag_.store(false);  // a restart ends with a start that failed: the next one is a new stream's
        return false;
    }
    startCheckingDataStreamStatus();
    return true;
}

bool KVMirroringService::startListening() {
    if (listeningThread_.joinable()) {
        // A thread whose accept failed has cleared `listening` on its way out and is reaped; one that
        // runs is left alone. Called on the listener thread itself, it cannot wait for that thread.
        if (listeningThread_.get_id() == std::this_thread::get_id() || listening_.load()) {
            KVLog("mirroring data service is already running");
            return false;
        }
        listeningThread_.join();
    }

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        printSocketError("socket create");
        return false;
    }
    const auto fail = [fd](const char* what) {
        printSocketError(what);
        close(fd);
        return false;
    };
    const int reuse = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) < 0) return fail("socket setsockopt reuse");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port_);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) return fail("socket bind");
    if (listen(fd, kBacklog) < 0) return fail("socket listen");
    sockaddr_in bound{};
    socklen_t boundLength = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0) boundPort_.store(ntohs(bound.sin_port));
    {
        std::lock_guard lock(socketMutex_);
        server_sock_ = fd;
    }

    splitter_.reset();
    setReader_.reset();
    if (!restartTag_.load()) {
        // A new stream, not the restart of one: what was refused before is judged afresh.
        const auto target = decoder();
        decoderRefusalsAtStart_.store(target ? target->refusedPictureSizeCount() : 0);
        displayRefused_.store(false);
        awaitingFirstSet_.store(true);
    }
    uint64_t pending = 0;
    while (read(wakeFd_, &pending, sizeof pending) > 0) {
    }
    cancelled_.store(false);
    listeningThread_ = std::thread([this] { listenLoop(); });
    if (threadConditionLock_.lockWhenCondition(kRunning, kThreadHandshakeTimeout)) {
        threadConditionLock_.unlockWithCondition(kRunning);
    } else {
        KVLog("mirroring service thread did not begin in time");
    }
    return true;
}

void KVMirroringService::stop() {
    std::lock_guard stage(stageMutex_);
    stopCheckingDataStreamStatus();
    if (!listeningThread_.joinable()) {
        KVLog("stopped");
        return;
    }
    if (listeningThread_.get_id() == std::this_thread::get_id()) {
        // Called from a listening observer on the ending thread: it ends by itself.
        cancelled_.store(true);
        return;
    }
    cancelled_.store(true);
    const uint64_t one = 1;
    if (write(wakeFd_, &one, sizeof one) < 0) KVLog("mirroring service wake error: %s(errno: %d)", std::strerror(errno), errno);
    {
        // The thread closes its descriptors only under this lock, so these numbers are still ours.
        std::lock_guard lock(socketMutex_);
        if (server_sock_ >= 0 && shutdown(server_sock_, SHUT_RDWR) < 0) {
            KVLog("shutdown server socket error: %s(errno: %d)", std::strerror(errno), errno);
        }
        if (client_sock_ >= 0 && shutdown(client_sock_, SHUT_RDWR) < 0) {
            KVLog("shutdown client socket error: %s(errno: %d)", std::strerror(errno), errno);
        }
    }
    if (threadConditionLock_.lockWhenCondition(kEnded, kThreadHandshakeTimeout)) {
        threadConditionLock_.unlockWithCondition(kEnded);
    }
    listeningThread_.join();
    KVLog("stopped");
}

void KVMirroringService::listenLoop() {
    platform::foundation::setCurrentThreadName("KVMirroringSvc");
    KVLog("mirroring service connection listen begins");
    setListening(true);
    threadConditionLock_.lock();
    threadConditionLock_.unlockWithCondition(kRunning);

    int server = -1;
    {
        std::lock_guard lock(socketMutex_);
        server = server_sock_;
    }
    bool paused = false;  // the last accept ran out of descriptors or memory
    while (!cancelled_.load()) {
        if (!waitReadable(server, wakeFd_, cancelled_)) break;
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        const int client = accept4(server, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (client < 0) {
            const int error = errno;
            if (cancelled_.load()) break;
            if (isTransientAcceptError(error)) continue;
            if (platform::net::isResourceAcceptError(error)) {
                // The connection waits in the system's queue until a descriptor is free again: accept
                // again shortly (told once per run of failures).
                if (!paused) printSocketError("accept");
                paused = true;
                ++acceptPauses_;
                if (!pauseUnlessWoken(wakeFd_, platform::net::kAcceptRetryPause, cancelled_)) break;
                continue;
            }
            printSocketError("accept");
            break;
        }
        paused = false;
        // Only the connected display may send its screen.
        char host[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
        const std::optional<std::string> expected = displayAddress();
        in_addr expectedAddress{};
        if (!expected || inet_pton(AF_INET, expected->c_str(), &expectedAddress) != 1 ||
            expectedAddress.s_addr != peer.sin_addr.s_addr) {
            refuseLog_.log("mirroring service refused a connection from %s", host);
            ++refusedConnections_;
            close(client);
            continue;
        }
        // A display whose stream was refused is refused until the stream begins anew: its connections
        // after a restart carry the same stream, and no unit of them may count as one.
        if (streamRefused()) {
            refusedStreamLog_.log("mirroring stream refused: the display's stream was refused since it began");
            ++refusedStreams_;
            close(client);
            continue;
        }
        {
            std::lock_guard lock(socketMutex_);
            client_sock_ = client;
        }
        serveConnection(client);
        {
            std::lock_guard lock(socketMutex_);
            close(client_sock_);
            client_sock_ = -1;
        }
    }

    KVLog("mirroring service connection listen ends");
    {
        std::lock_guard lock(socketMutex_);
        if (server_sock_ >= 0) close(server_sock_);
        server_sock_ = -1;
        boundPort_.store(0);
    }
    // Observers may start a new listener from here; the ended state is reported after them.
    setListening(false);
    threadConditionLock_.lock();
    threadConditionLock_.unlockWithCondition(kEnded);
}

void KVMirroringService::serveConnection(int client) {
    uint8_t buffer[kReadSize];
    while (!cancelled_.load() && !streamRefused()) {
        if (!waitReadable(client, wakeFd_, cancelled_)) return;
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n == 0) return;  // the display closed
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            KVLog("mirroring service socket recv error: %s(errno: %d)", std::strerror(errno), errno);
            return;
        }
        didReceiveMirroringData(buffer, static_cast<size_t>(n));
    }
}

void KVMirroringService::didReceiveMirroringData(const uint8_t* data, size_t length) {
    if (streamRefused()) return;
    splitter_.append(data, length, [this](KVNALUSplitter::Bytes&& unit) {
        const auto target = decoder();
        if (streamRefused(target)) return;
        // Units that come while the decoder is not working are dropped, but still count as arrivals; the
        // parameter sets it is given are judged first. A stream that began anew counts from its first set
        // let through on: what comes before it is handed on but is no arrival, as a refused set may follow.
        const bool decoding = target && target->isWorking();
        if (decoding) {
            const SetVerdict verdict = judgeParameterSet(unit);
            if (verdict == SetVerdict::refused) return;
            if (verdict == SetVerdict::admitted) awaitingFirstSet_.store(false);
            if (awaitingFirstSet_.load()) {
                handOn(*target, std::move(unit));
                return;
            }
        }
        lastDataArrivingTime_.store(now());
        ++units_;
        if (isDataStreamBegin_.exchange(false)) center_.post(KVMirroringServiceDataStreamBeginNotification);
        if (decoding) handOn(*target, std::move(unit));
    });
    if (streamRefused()) splitter_.reset();  // what is left of a refused stream goes with it
}

void KVMirroringService::handOn(KVVideoDecoding& target, KVNALUSplitter::Bytes&& unit) {
    // While the decoder's queue is full the socket is not read: TCP slows the display down and no unit is
    // lost. A stop ends the wait within one slice of it.
    while (!cancelled_.load() && !target.waitForRoom(unit.size(), kRoomWaitSlice)) {
    }
    target.enqueueData(std::move(unit));
}

bool KVMirroringService::streamRefused() { return streamRefused(decoder()); }

bool KVMirroringService::streamRefused(const std::shared_ptr<KVVideoDecoding>& target) {
    if (displayRefused_.load()) return true;
    // The decoder's own guard, should a set get past the listener's reading: from the decoder's first
    // refusal since the stream began, the stream is refused as if the listener had refused it.
    if (!target || target->refusedPictureSizeCount() <= decoderRefusalsAtStart_.load()) return false;
    refusedStreamLog_.log("mirroring stream refused: the decoder refused its pictures' size");
    displayRefused_.store(true);
    return true;
}

KVMirroringService::SetVerdict KVMirroringService::judgeParameterSet(const KVNALUSplitter::Bytes& unit) {
    const auto reading = setReader_.read(unit.data(), unit.size());
    if (!reading) return SetVerdict::notASet;
    const auto& size = reading->size;
    if (size && config_.admitsPicture(size->width, size->height)) return SetVerdict::admitted;
    displayRefused_.store(true);
    if (size) {
        refusedStreamLog_.log(
            "mirroring stream refused: it declares pictures of %llu x %llu, over %llu macroblocks or %llu a side",
            static_cast<unsigned long long>(size->width), static_cast<unsigned long long>(size->height),
            static_cast<unsigned long long>(config_.maxPictureMacroblocks),
            static_cast<unsigned long long>(config_.maxPictureSideMacroblocks));
    } else {
        refusedStreamLog_.log("mirroring stream refused: its parameter set declares no picture size that can be read");
    }
    return SetVerdict::refused;
}

void KVMirroringService::setListening(bool value) {
    const bool old = listening_.exchange(value);
    if (old == value) return;
    std::vector<std::shared_ptr<ListeningObserver>> observers;
    {
        std::lock_guard lock(observersMutex_);
        observers = observers_;
    }
    for (const auto& observer : observers) (*observer)(value, old);
}

platform::foundation::ObserverToken KVMirroringService::addListeningObserver(ListeningObserver observer) {
    auto entry = std::make_shared<ListeningObserver>(std::move(observer));
    {
        std::lock_guard lock(observersMutex_);
        observers_.push_back(entry);
    }
    std::weak_ptr<KVMirroringService> weak = weak_from_this();
    return platform::foundation::ObserverToken([weak, entry] {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->observersMutex_);
            std::erase(self->observers_, entry);
        }
    });
}

int KVMirroringService::serverSocket() const {
    std::lock_guard lock(socketMutex_);
    return server_sock_;
}

int KVMirroringService::clientSocket() const {
    std::lock_guard lock(socketMutex_);
    return client_sock_;
}

void KVMirroringService::startCheckingDataStreamStatus() {
    std::lock_guard lock(timerMutex_);
    if (dataStreamCheckingTimer_) return;
    // After a restart the delay counts on from the last unit before it.
    if (!restartTag_.exchange(false)) {
        hasReportedDelay_.store(false);
        lastDataArrivingTime_.store(now());
    }
    std::weak_ptr<KVMirroringService> weak = weak_from_this();
    dataStreamCheckingTimer_ = platform::foundation::Timer::schedule(
        config_.watchdogInterval, true,
        [weak](platform::foundation::Timer&) {
            if (auto self = weak.lock()) self->checkDataStreamStatus();
        },
        runLoop_);
}

void KVMirroringService::stopCheckingDataStreamStatus() {
    std::shared_ptr<platform::foundation::Timer> timer;
    {
        std::lock_guard lock(timerMutex_);
        timer = std::move(dataStreamCheckingTimer_);
        dataStreamCheckingTimer_.reset();
    }
    if (timer) timer->invalidate();
}

bool KVMirroringService::isCheckingDataStreamStatus() const {
    std::lock_guard lock(timerMutex_);
    return dataStreamCheckingTimer_ != nullptr;
}

void KVMirroringService::checkDataStreamStatus() {
    const double delay = now() - lastDataArrivingTime_.load();
    const double threshold = config_.stallThreshold.count();
    if (delay <= threshold && hasReportedDelay_.load()) {
        center_.post(KVMirroringServiceDataStreamBackToNormalNotification);
        hasReportedDelay_.store(false);
    } else if (delay > threshold) {
        center_.post(KVMirroringServiceDataStreamDelayedNotification, nlohmann::json{{"delay", delay}});
        hasReportedDelay_.store(true);
    }
}
