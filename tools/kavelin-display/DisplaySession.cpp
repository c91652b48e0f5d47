/*
 * Tracks which app is connected to a simulated display and speaks for the display on that
 * connection. A shared State keeps the connected app, the lock flag, the heartbeat switch and the
 * ended handler under one mutex. FakeDisplayLink's connect observer and the display's goodbye
 * responder reach that State through weak pointers. A heartbeat thread holds a strong reference
 * until the destructor stops it and joins it. Sends and handler calls happen after the mutex is
 * released, so a responder on the display's thread never blocks behind a network send.
 */
#include "kavelin-display/DisplaySession.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace kvdisplay {

namespace {

constexpr int64_t kLinkCategory = 1;
// Command numbers within the link category (act 1): the app's goodbye, and the display's close,
// locked and unlocked messages.
constexpr int64_t kDisconnect = 3, kClose = 23, kLocked = 25, kUnlocked = 26;
// Both are 1 but mean different things: kAccepted is a verify result, kTakenOver is a close code.
constexpr int64_t kAccepted = 1, kTakenOver = 1;

// A missing or non-string member reads as an empty string.
std::string textMember(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

struct DisplaySession::State {
    State(kvtest::FakeDisplay& display, kvtest::AppEndpoint app, Options options)
        : display(display), app(app), link(display, app, options.identity), options(std::move(options)) {}

    void log(const std::string& line) const {
        if (options.log) options.log(line);
    }

    // The handler is copied under the lock and called outside it, so a handler that calls back
    // into the session does not deadlock on the non-recursive mutex.
    void ended() {
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex);
            handler = endedHandler;
        }
        if (handler) handler();
    }

    bool sendJson(const nlohmann::json& object, const std::string& host) {
        return display.sendTcp(kvtest::FakeDisplay::jsonEnvelope(object), host, app.tcpPort);
    }

    // The close carries the display's own uid, so the app can tell which display dropped it.
    bool sendClose(int64_t code, const std::string& host) {
        return sendJson(
            {{"act", kLinkCategory}, {"cmd", kClose}, {"uid", options.identity.uid}, {"code", code}}, host);
    }

    // A verify answer is going out: with result 1 the asking app is the connected one.
    void connectAnswered(const kvtest::FakeDisplay::Message& request, int64_t result) {
        const ConnectedApp asking{request.fromHost, textMember(*request.json, "uid"),
                                  textMember(*request.json, "name")};
        if (result != kAccepted) {
            // 0 and 2 are the link's wrong-password and locked answers; any other result is
            // printed as its number.
            log("refused " + asking.name + " (" + asking.uid + ") at " + asking.host + ": " +
                (result == 0   ? "wrong password"
                 : result == 2 ? "locked"
                               : "result " + std::to_string(result)));
            return;
        }
        std::optional<ConnectedApp> previous;
        {
            std::lock_guard lock(mutex);
            // Storing the new app and taking out the old one happen in one locked step, so two
            // accepts arriving together cannot both see an empty slot.
            previous = std::exchange(connected, asking);
        }
        log("connected: " + asking.name + " (" + asking.uid + ") at " + asking.host);
        // The same uid from the same host reconnecting only replaces the record. A different uid
        // or host means the old app is sent close code 1 and the ended handler runs.
        if (previous && (previous->uid != asking.uid || previous->host != asking.host)) {
            log("taken over from " + previous->name + " (" + previous->uid + ") at " + previous->host);
            sendClose(kTakenOver, previous->host);
            ended();
        }
    }

    // The app says goodbye ({"act":1,"cmd":3,"uid"}).
    void disconnect(const kvtest::FakeDisplay::Message& request) {
        // A message with no JSON is treated as carrying an empty uid.
        const std::string uid = request.json ? textMember(*request.json, "uid") : std::string();
        {
            std::lock_guard lock(mutex);
            // A goodbye counts only when both its uid and its sending host match the current app;
            // otherwise it is dropped without a log line or a handler call.
            if (!connected || connected->uid != uid || connected->host != request.fromHost) return;
            connected.reset();
        }
        log("disconnected by the app");
        ended();
    }

    void heartbeatLoop() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            // The predicate returns true only when stopping is set, which ends the loop. A timeout
            // returns false and triggers a beat; spurious wakeups are absorbed by the predicate.
            if (changed.wait_for(lock, options.heartbeatPeriod, [this] { return stopping; })) break;
            // With no app connected or heartbeats off, the loop keeps ticking but sends nothing.
            if (!connected || !heartbeatsOn) continue;
            const std::string host = connected->host;
            lock.unlock();  // the display's thread may be waiting for this lock in a responder
            // A heartbeat is a single zero byte sent over UDP to the app's UDP port.
            display.sendUdp(kvtest::FakeDisplay::bytesEnvelope({0x00}), host, app.udpPort);
            lock.lock();
        }
    }

    kvtest::FakeDisplay& display;
    const kvtest::AppEndpoint app;
    kvtest::FakeDisplayLink link;
    const Options options;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::optional<ConnectedApp> connected;
    bool locked = false;
    bool heartbeatsOn = true;
    bool stopping = false;
    std::function<void()> endedHandler;
};

DisplaySession::DisplaySession(kvtest::FakeDisplay& display, kvtest::AppEndpoint app, Options options) {
    // This has to be set before the options move into State, because State builds the link from
    // options.identity.
    options.identity.needPassword = options.password ? 1 : 0;
    state_ = std::make_shared<State>(display, std::move(app), std::move(options));
    state_->link.setRequiredPassword(state_->options.password);
    // The display's responders hold only weak pointers, so once the session is gone they do
    // nothing instead of keeping State alive.
    std::weak_ptr<State> weak = state_;
    state_->link.setConnectObserver([weak](const kvtest::FakeDisplay::Message& request, int64_t result) {
        if (auto state = weak.lock()) state->connectAnswered(request, result);
    });
    display.onJson(kLinkCategory, kDisconnect,
                   [weak](kvtest::FakeDisplay&, const kvtest::FakeDisplay::Message& request) {
                       if (auto state = weak.lock()) state->disconnect(request);
                   });
    heartbeats_ = std::thread([state = state_] { state->heartbeatLoop(); });
}

DisplaySession::~DisplaySession() {
    {
        std::lock_guard lock(state_->mutex);
        // stopping is set under the lock so the heartbeat thread's predicate cannot miss it
        // between checking and waiting. The join then ensures the thread is finished before state_
        // is released.
        state_->stopping = true;
    }
    state_->changed.notify_all();
    heartbeats_.join();
}

std::optional<DisplaySession::ConnectedApp> DisplaySession::connectedApp() const {
    std::lock_guard lock(state_->mutex);
    return state_->connected;
}

bool DisplaySession::isConnectedHost(const std::string& host) const {
    std::lock_guard lock(state_->mutex);
    return state_->connected && state_->connected->host == host;
}

bool DisplaySession::locked() const {
    std::lock_guard lock(state_->mutex);
    return state_->locked;
}

void DisplaySession::setLocked(bool locked) {
    std::optional<ConnectedApp> connected;
    {
        std::lock_guard lock(state_->mutex);
        state_->locked = locked;
        connected = state_->connected;
    }
    state_->link.setLocked(locked);
    // Later connects are answered with 2 while locked and 1 otherwise; an app that is already
    // connected stays connected.
    state_->link.setConnectResult(locked ? 2 : 1);
    state_->log(locked ? "locked" : "unlocked");
    // Only an app that is already connected is told. The message carries no uid.
    if (connected)
        state_->sendJson({{"act", kLinkCategory}, {"cmd", locked ? kLocked : kUnlocked}}, connected->host);
}

bool DisplaySession::closeConnection(int code) {
    std::optional<ConnectedApp> connected;
    {
        std::lock_guard lock(state_->mutex);
        // The record is cleared before the close is sent, so a goodbye that arrives afterwards
        // finds no match and does not fire the handler a second time.
        connected = std::exchange(state_->connected, std::nullopt);
    }
    if (!connected) {
        state_->log("nothing to close: no app is connected");
        return false;
    }
    state_->log(std::string(code == kTakenOver ? "closing as taken over by another device: " : "closing: ") +
                connected->name + " (" + connected->uid + ") at " + connected->host);
    const bool sent = state_->sendClose(code, connected->host);
    if (!sent) state_->log("the close did not reach the app");
    // The handler runs even when the send failed; the return value reports only whether the close
    // reached the app.
    state_->ended();
    return sent;
}

bool DisplaySession::sendsHeartbeats() const {
    std::lock_guard lock(state_->mutex);
    return state_->heartbeatsOn;
}

void DisplaySession::setSendsHeartbeats(bool on) {
    {
        std::lock_guard lock(state_->mutex);
        state_->heartbeatsOn = on;
    }
    state_->log(on ? "heartbeats on" : "heartbeats off");
}

void DisplaySession::setConnectionEndedHandler(std::function<void()> handler) {
    std::lock_guard lock(state_->mutex);
    // Replaces any earlier handler. ended() copies the handler at call time, so the change applies
    // to every later end.
    state_->endedHandler = std::move(handler);
}

}  // namespace kvdisplay
