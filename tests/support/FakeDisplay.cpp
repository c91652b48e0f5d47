#include "support/FakeDisplay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "platform/foundation/RunLoop.h"

namespace kvtest {

namespace {

// How long sendTcp waits for the app to take the connection.
constexpr int kConnectTimeoutMs = 5000;
// The largest payload a frame's 16-bit length (which counts itself) can announce.
constexpr size_t kMaxFramePayload = 65535 - 2;

// The display whose thread this is, if any.
thread_local const void* tDisplayThreadOf = nullptr;

// Asks the system to note when each datagram or segment reached the socket (read back by receiveNow).
void noteArrivalTimes(int fd) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

// Reads what is waiting on `fd`, without waiting: the result of recvmsg. `arrivedAt` is when the last byte
// read reached this host, as the system noted it, else now.
ssize_t receiveNow(int fd, uint8_t* buffer, size_t size, sockaddr_in* from,
                   std::chrono::system_clock::time_point& arrivedAt) {
    iovec data{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr header{};
    header.msg_name = from;
    header.msg_namelen = from ? sizeof *from : 0;
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &header, MSG_DONTWAIT);
    arrivedAt = std::chrono::system_clock::now();
    if (n <= 0) return n;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec at{};
        std::memcpy(&at, CMSG_DATA(c), sizeof at);
        arrivedAt = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(at.tv_sec) + std::chrono::nanoseconds(at.tv_nsec)));
    }
    return n;
}

std::optional<int64_t> integerMember(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int64_t>();
}

}  // namespace

FakeDisplay::Bytes FakeDisplay::Message::body() const {
    return payload.empty() ? Bytes{} : Bytes(payload.begin() + 1, payload.end());
}

bool FakeDisplay::Message::isJson(int64_t act, int64_t cmd) const {
    return json && integerMember(*json, "act") == act && integerMember(*json, "cmd") == cmd;
}

// Everything the display's thread works on. Handlers hold raw pointers to it: the thread is joined before
// it goes.
struct FakeDisplay::State {
    // What arrived from the app, before it is recorded.
    struct Arrival {
        Transport transport;
        Bytes payload;
        std::string host;
        uint16_t port = 0;
        std::chrono::system_clock::time_point arrivedAt;
    };

    // One connection from the app: frames back to back until it closes. It is read as bytes arrive, so
    // that each frame knows when its last byte reached this host.
    struct Peer : std::enable_shared_from_this<Peer> {
        Peer(State& state, asio::ip::tcp::socket socket) : state(state), socket(std::move(socket)) {
            noteArrivalTimes(this->socket.native_handle());
        }

        // Until bytes arrive; the wait holds the connection.
        void watch() {
            watching = true;
            socket.async_wait(asio::socket_base::wait_read, [self = shared_from_this()](std::error_code ec) {
                self->watching = false;
                if (!ec && self->socket.is_open()) self->state.takeArrivals();  // else closed by the app or stop()
            });
        }

        // Reads what has arrived, without waiting, and adds its whole frames to `arrivals`.
        void collect(std::vector<Arrival>& arrivals) {
            while (socket.is_open() && !ended) {
                std::chrono::system_clock::time_point arrivedAt;
                const ssize_t n = receiveNow(socket.native_handle(), state.chunk.data(), state.chunk.size(), nullptr,
                                             arrivedAt);
                if (n > 0) {
                    pending.insert(pending.end(), state.chunk.begin(), state.chunk.begin() + n);
                    takeFrames(arrivedAt, arrivals);
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    if (!watching) watch();
                    return;
                }
                // The app's end closed (or failed).
                ended = true;
                if (n == 0 && state.options.keepConnectionsOpen) {
                    state.openAfterEnd.push_back(shared_from_this());
                } else if (n == 0 && state.options.closeDelay.count() > 0) {
                    closeLater();
                } else {
                    std::error_code ignored;
                    socket.close(ignored);
                }
            }
        }

        // Moves every whole frame in `pending` to `arrivals`.
        void takeFrames(std::chrono::system_clock::time_point arrivedAt, std::vector<Arrival>& arrivals) {
            size_t at = 0;
            while (pending.size() - at >= 2) {
                const size_t frameLength = (size_t{pending[at]} << 8) | pending[at + 1];
                if (frameLength < 2) {
                    // No frame is shorter than its length field: the stream cannot be followed any further.
                    ended = true;
                    std::error_code ignored;
                    socket.close(ignored);
                    return;
                }
                if (pending.size() - at < frameLength) break;
                arrivals.push_back({Transport::tcp,
                                    Bytes(pending.begin() + static_cast<std::ptrdiff_t>(at + 2),
                                          pending.begin() + static_cast<std::ptrdiff_t>(at + frameLength)),
                                    host, port, arrivedAt});
                at += frameLength;
            }
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
        }

        // Our end stays open for the close delay; stop() closes it sooner.
        void closeLater() {
            closeTimer = std::make_unique<asio::steady_timer>(
                state.io, std::chrono::duration_cast<asio::steady_timer::duration>(state.options.closeDelay));
            closeTimer->async_wait([self = shared_from_this()](std::error_code) {
                std::error_code ignored;
                self->socket.close(ignored);
            });
        }

        State& state;
        asio::ip::tcp::socket socket;
        std::unique_ptr<asio::steady_timer> closeTimer;
        Bytes pending;  // bytes of frames not yet whole
        bool watching = false;
        bool ended = false;
        std::string host;
        uint16_t port = 0;
    };

    struct JsonResponder {
        int64_t act;
        int64_t cmd;
        Handler handler;
    };

    State(FakeDisplay& display, Options options)
        : display(display), options(std::move(options)), work(asio::make_work_guard(io)), udp(io), acceptor(io) {}

    bool onThread() const { return tDisplayThreadOf == this; }

    // Runs `task` on the display's thread (at once when not running yet, or already on it) and waits.
    void runOnThread(const std::function<void()>& task) {
        if (!thread.joinable() || onThread()) {
            task();
            return;
        }
        std::promise<void> done;
        asio::post(io, [&] {
            task();
            done.set_value();
        });
        done.get_future().wait();
    }

    // Everything that has arrived is taken in at once, in the order it reached this host: the datagrams, the
    // whole frames of every connection and the connections waiting to be accepted. The display's thread
    // may learn of a frame later than of a datagram that reached the host after it (and the other way
    // round); taken in by its arrival, what the app sent is recorded in the order it arrived.
    //
    // What arrived up to the moment the taking begins is recorded now: all of it is in the sockets by then,
    // and the datagrams are taken first, so that a frame that came before a datagram taken is taken too,
    // however long this thread is held up meanwhile. What arrived later waits for the next turn, where it
    // finds its place among what arrives meanwhile.
    void takeArrivals() {
        const auto upTo = std::chrono::system_clock::now();
        collectDatagrams(arrived);
        acceptWaiting();
        std::erase_if(peers, [](auto& p) { return p.expired(); });
        for (auto& weak : std::vector<std::weak_ptr<Peer>>(peers))
            if (auto peer = weak.lock()) peer->collect(arrived);
        std::stable_sort(arrived.begin(), arrived.end(),
                         [](const Arrival& a, const Arrival& b) { return a.arrivedAt < b.arrivedAt; });
        const auto later = std::find_if(arrived.begin(), arrived.end(), [&](const Arrival& a) { return a.arrivedAt > upTo; });
        std::vector<Arrival> now(std::make_move_iterator(arrived.begin()), std::make_move_iterator(later));
        arrived.erase(arrived.begin(), later);
        if (!arrived.empty()) asio::post(io, [this] { takeArrivals(); });
        for (auto& a : now) received(a.transport, std::move(a.payload), std::move(a.host), a.port, a.arrivedAt);
    }

    void watchDatagrams() {
        udp.async_wait(asio::socket_base::wait_read, [this](std::error_code ec) {
            if (ec == asio::error::operation_aborted || !udp.is_open()) return;
            takeArrivals();
            watchDatagrams();
        });
    }

    void watchConnections() {
        acceptor.async_wait(asio::socket_base::wait_read, [this](std::error_code ec) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
            takeArrivals();
            watchConnections();
        });
    }

    // Every datagram already in the UDP socket, without waiting, in the order they came.
    void collectDatagrams(std::vector<Arrival>& arrivals) {
        if (!udp.is_open()) return;
        for (;;) {
            sockaddr_in from{};
            std::chrono::system_clock::time_point arrivedAt;
            const ssize_t size = receiveNow(udp.native_handle(), chunk.data(), chunk.size(), &from, arrivedAt);
            if (size < 0) return;
            char host[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
            arrivals.push_back({Transport::udp, Bytes(chunk.begin(), chunk.begin() + size), host,
                                ntohs(from.sin_port), arrivedAt});
        }
    }

    // Every connection waiting to be accepted, without waiting; each is read from now on.
    void acceptWaiting() {
        if (!acceptor.is_open()) return;
        for (;;) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const int fd = ::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&from), &fromLength,
                                     SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) return;
            asio::ip::tcp::socket socket(io);
            std::error_code ec;
            socket.assign(asio::ip::tcp::v4(), fd, ec);
            if (ec) {
                ::close(fd);
                continue;
            }
            auto peer = std::make_shared<Peer>(*this, std::move(socket));
            char host[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
            peer->host = host;
            peer->port = ntohs(from.sin_port);
            peer->watch();
            peers.push_back(peer);
        }
    }

    // Records a message, then lets the responders that match it answer.
    void received(Transport transport, Bytes payload, std::string host, uint16_t port,
                  std::chrono::system_clock::time_point arrivedAt) {
        Message message{transport, std::move(payload), std::nullopt, std::move(host), port,
                        std::chrono::steady_clock::now(), arrivedAt};
        if (!message.payload.empty() && message.payload[0] == 1) {
            auto parsed = nlohmann::json::parse(message.payload.begin() + 1, message.payload.end(), nullptr, false);
            if (!parsed.is_discarded()) message.json = std::move(parsed);
        }
        std::vector<Handler> handlers;
        {
            std::lock_guard lock(mutex);
            if (options.recordMessages) log.push_back(message);
            handlers = messageResponders;
            if (message.json) {
                for (auto& r : jsonResponders)
                    if (message.isJson(r.act, r.cmd)) handlers.push_back(r.handler);
            } else if (message.isBytes()) {
                handlers.insert(handlers.end(), bytesResponders.begin(), bytesResponders.end());
            }
        }
        changed.notify_all();
        for (auto& handler : handlers) handler(display, message);
    }

    void closeAll() {
        std::error_code ignored;
        udp.close(ignored);
        acceptor.close(ignored);
        for (auto& weak : peers)
            if (auto peer = weak.lock()) peer->socket.close(ignored);
        peers.clear();
        openAfterEnd.clear();
    }

    FakeDisplay& display;
    Options options;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    asio::ip::udp::socket udp;
    asio::ip::tcp::acceptor acceptor;
    // What a datagram or a read of a connection lands in (the display's thread only).
    std::vector<uint8_t> chunk = std::vector<uint8_t>(65536);
    std::vector<std::weak_ptr<Peer>> peers;  // the display's thread only
    std::vector<Arrival> arrived;            // taken from the sockets, not yet recorded; the thread only
    std::vector<std::shared_ptr<Peer>> openAfterEnd;  // kept open (keepConnectionsOpen); the thread only
    uint16_t udpPort = 0;
    uint16_t tcpPort = 0;
    std::thread thread;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Message> log;
    std::vector<JsonResponder> jsonResponders;
    std::vector<Handler> bytesResponders;
    std::vector<Handler> messageResponders;
};

FakeDisplay::FakeDisplay() : FakeDisplay(Options{}) {}

FakeDisplay::FakeDisplay(Options options) : state_(std::make_unique<State>(*this, std::move(options))) {}

FakeDisplay::~FakeDisplay() { stop(); }

bool FakeDisplay::start(std::string* error) {
    State& s = *state_;
    std::error_code ec;
    const auto address = asio::ip::make_address_v4(s.options.bindAddress, ec);
    const char* step = "bind address";
    if (!ec) {
        step = "UDP port";
        s.udp.open(asio::ip::udp::v4(), ec);
        // No address reuse, so that no other test's socket can share the port and take what the app sends.
        if (!ec) {
            // Room for a burst of input datagrams while this thread is busy elsewhere; the system may
            // give less, which is no reason not to start.
            std::error_code ignored;
            s.udp.set_option(asio::socket_base::receive_buffer_size(4 << 20), ignored);
            noteArrivalTimes(s.udp.native_handle());
        }
        if (!ec) s.udp.bind({address, s.options.udpPort}, ec);
        if (!ec) s.udpPort = s.udp.local_endpoint(ec).port();
    }
    if (!ec) {
        step = "TCP port";
        s.acceptor.open(asio::ip::tcp::v4(), ec);
        if (!ec) s.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) s.acceptor.bind({address, s.options.tcpPort}, ec);
        if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec) s.acceptor.native_non_blocking(true, ec);  // takeArrivals accepts without waiting
        if (!ec) s.tcpPort = s.acceptor.local_endpoint(ec).port();
    }
    if (ec) {
        if (error) *error = std::string(step) + ": " + ec.message();
        s.closeAll();
        return false;
    }
    s.watchDatagrams();
    s.watchConnections();
    s.thread = std::thread([&s] {
        tDisplayThreadOf = &s;
        s.io.run();
    });
    return true;
}

void FakeDisplay::stop() {
    State& s = *state_;
    s.runOnThread([&s] { s.closeAll(); });
    if (s.thread.joinable() && !s.onThread()) {
        s.work.reset();
        s.io.stop();
        s.thread.join();
    }
}

const std::string& FakeDisplay::bindAddress() const { return state_->options.bindAddress; }
uint16_t FakeDisplay::udpPort() const { return state_->udpPort; }
uint16_t FakeDisplay::tcpPort() const { return state_->tcpPort; }

void FakeDisplay::onJson(int64_t act, int64_t cmd, Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->jsonResponders.push_back({act, cmd, std::move(handler)});
}

void FakeDisplay::onBytes(Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->bytesResponders.push_back(std::move(handler));
}

void FakeDisplay::onMessage(Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->messageResponders.push_back(std::move(handler));
}

std::vector<FakeDisplay::Message> FakeDisplay::messages() const {
    std::lock_guard lock(state_->mutex);
    return state_->log;
}

size_t FakeDisplay::messageCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->log.size();
}

std::optional<FakeDisplay::Message> FakeDisplay::waitForMessage(const std::function<bool(const Message&)>& predicate,
                                                                Seconds timeout, size_t from) {
    std::optional<Message> found;
    auto look = [&] {
        std::lock_guard lock(state_->mutex);
        for (size_t i = from; i < state_->log.size(); ++i) {
            if (predicate(state_->log[i])) {
                found = state_->log[i];
                return true;
            }
        }
        return false;
    };
    platform::foundation::RunLoop::main().runUntil(look, timeout);
    return found;
}

bool FakeDisplay::sendUdp(const Bytes& payload, const std::string& host, uint16_t port) {
    State& s = *state_;
    std::error_code ec;
    const auto address = asio::ip::make_address_v4(host, ec);
    if (ec) return false;
    bool sent = false;
    s.runOnThread([&] {
        if (!s.udp.is_open()) return;
        sent = s.udp.send_to(asio::buffer(payload), asio::ip::udp::endpoint(address, port), 0, ec) == payload.size() && !ec;
    });
    return sent;
}

bool FakeDisplay::sendTcp(const Bytes& payload, const std::string& host, uint16_t port) {
    if (payload.size() > kMaxFramePayload) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1 ||
        inet_pton(AF_INET, bindAddress().c_str(), &from.sin_addr) != 1) {
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // The app sees our address. The port is left to the connect: a bind that picks it searches every
    // port in use, and after thousands of short connections (each leaves one waiting out its close) that
    // search costs more than the whole message; the connect's own choice is quick and may reuse them.
    // The port it takes on our address, now and while the connection waits out its close, must not keep
    // another test's display from listening there on a port of the system's choice: both sides allow
    // reuse, which lets a listener share the port with connections that are not listening.
    const int noPort = 1, reuse = 1;
    bool ok = ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &noPort, sizeof noPort) == 0 &&
              ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) == 0 &&
              ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0;
    if (ok) {
        // Connect with a deadline, then send blocking.
        const int flags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            pollfd p{fd, POLLOUT, 0};
            int pending = 1;
            socklen_t length = sizeof pending;
            ok = errno == EINPROGRESS && ::poll(&p, 1, kConnectTimeoutMs) == 1 &&
                 getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending == 0;
        }
        fcntl(fd, F_SETFL, flags);
    }
    if (ok) {
        const Bytes frame = tcpFrame(payload);
        size_t done = 0;
        while (ok && done < frame.size()) {
            const ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
            ok = n > 0;
            if (ok) done += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    return ok;
}

FakeDisplay::Bytes FakeDisplay::bytesEnvelope(const Bytes& raw) {
    Bytes out{0};
    out.insert(out.end(), raw.begin(), raw.end());
    return out;
}

FakeDisplay::Bytes FakeDisplay::jsonEnvelope(const nlohmann::json& object) { return jsonTextEnvelope(object.dump(2)); }

FakeDisplay::Bytes FakeDisplay::jsonTextEnvelope(std::string_view text) {
    Bytes out{1};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

FakeDisplay::Bytes FakeDisplay::tcpFrame(const Bytes& payload) {
    const size_t length = payload.size() + 2;
    Bytes out{static_cast<uint8_t>((length >> 8) & 0xFF), static_cast<uint8_t>(length & 0xFF)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

}  // namespace kvtest
