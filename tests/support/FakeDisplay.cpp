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
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>

#include <condition_variable>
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
    // One connection from the app: frames back to back until it closes.
    struct Peer : std::enable_shared_from_this<Peer> {
        Peer(State& state, asio::ip::tcp::socket socket) : state(state), socket(std::move(socket)) {}

        void readLength() {
            asio::async_read(socket, asio::buffer(length), [self = shared_from_this()](std::error_code ec, size_t) {
                if (ec == asio::error::eof && self->state.options.keepConnectionsOpen) {
                    self->state.openAfterEnd.push_back(self);
                    return;
                }
                if (ec == asio::error::eof && self->state.options.closeDelay.count() > 0) {
                    self->closeLater();
                    return;
                }
                if (ec) return;  // closed by the app, or by stop()
                const size_t frameLength = (size_t{self->length[0]} << 8) | self->length[1];
                if (frameLength < 2) {
                    // No frame is shorter than its length field: the stream cannot be followed any further.
                    std::error_code ignored;
                    self->socket.close(ignored);
                    return;
                }
                self->payload.assign(frameLength - 2, 0);
                self->readPayload();
            });
        }

        void readPayload() {
            asio::async_read(socket, asio::buffer(payload), [self = shared_from_this()](std::error_code ec, size_t) {
                if (ec) return;
                // Datagrams that came before this frame's last byte go first: the display handles what the
                // app sent in the order it arrived, though a frame takes the loop several turns to read.
                self->state.receiveWaitingDatagrams();
                self->state.received(Transport::tcp, self->payload, self->host, self->port);
                self->readLength();
            });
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
        uint8_t length[2] = {0, 0};
        Bytes payload;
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

    // Datagrams are left in the socket until this thread takes them (the loop only waits until there
    // is one), so that a frame read meanwhile can take the ones that came before it first.
    void receiveDatagram() {
        udp.async_wait(asio::socket_base::wait_read, [this](std::error_code ec) {
            if (ec == asio::error::operation_aborted || !udp.is_open()) return;
            receiveWaitingDatagrams();
            receiveDatagram();
        });
    }

    // Every datagram already in the UDP socket, without waiting, in the order they came.
    void receiveWaitingDatagrams() {
        if (!udp.is_open()) return;
        for (;;) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t size = ::recvfrom(udp.native_handle(), datagram.data(), datagram.size(),
                                            MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (size < 0) return;
            char host[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
            received(Transport::udp, Bytes(datagram.begin(), datagram.begin() + size), host,
                     ntohs(from.sin_port));
        }
    }

    void acceptConnection() {
        acceptor.async_accept([this](std::error_code ec, asio::ip::tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
            if (!ec) {
                auto peer = std::make_shared<Peer>(*this, std::move(socket));
                std::error_code ignored;
                auto remote = peer->socket.remote_endpoint(ignored);
                peer->host = remote.address().to_string();
                peer->port = remote.port();
                std::erase_if(peers, [](auto& p) { return p.expired(); });
                peers.push_back(peer);
                peer->readLength();
            }
            acceptConnection();
        });
    }

    // Records a message, then lets the responders that match it answer.
    void received(Transport transport, Bytes payload, std::string host, uint16_t port) {
        Message message{transport, std::move(payload), std::nullopt, std::move(host), port,
                        std::chrono::steady_clock::now()};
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
    std::vector<uint8_t> datagram = std::vector<uint8_t>(65536);
    std::vector<std::weak_ptr<Peer>> peers;  // the display's thread only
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
        if (!ec) s.tcpPort = s.acceptor.local_endpoint(ec).port();
    }
    if (ec) {
        if (error) *error = std::string(step) + ": " + ec.message();
        s.closeAll();
        return false;
    }
    s.receiveDatagram();
    s.acceptConnection();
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
