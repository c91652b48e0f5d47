/*
 * Answers the app's link requests for a FakeDisplay and sends the display's own link messages. The
 * constructor registers one handler for each of the four category-1 requests, and each handler
 * reads the scripted settings in a shared State that the setters change under its mutex. Handlers
 * hold that State only weakly, so a display that outlives this link stops answering. Recorded
 * traffic and unasked reports go through the State's FakeDisplayEngines.
 */
#include "support/FakeDisplayLink.h"

namespace kvtest {

namespace {

constexpr int64_t kLinkCategory = 1;
constexpr int64_t kDiscover = 0, kConnect = 1, kNodeInfo = 4, kLockState = 5;
constexpr int64_t kOnline = 20, kVerifyResult = 22, kClose = 23, kNodeInfoAnswer = 24, kLocked = 25, kUnlocked = 26,
                  kLockStateAnswer = 27;

// Gives an empty string when the key is absent or its value is not a string, so a connect without
// a password compares as "".
std::string textMember(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

// Owned by the link through a shared_ptr; the display's handlers reach it only through weak
// pointers.
struct FakeDisplayLink::State {
    State(FakeDisplay& display, AppEndpoint app, Identity identity)
        : app(app), engines(display, std::move(app)), identity(std::move(identity)) {}

    // Kept as a copy because `engines` is built from the moved-from argument.
    const AppEndpoint app;
    FakeDisplayEngines engines;  // sending to the app and reading the record

    mutable std::mutex mutex;
    Identity identity;
    bool answersDiscovery = true;
    bool answersNodeInfo = true;
    bool locked = false;
    Transport answerVia = Transport::udp;
    std::optional<int64_t> connectResult = 1;
    std::optional<std::string> verifyUid;
    std::optional<std::string> requiredPassword;
    ConnectObserver connectObserver;

    // Takes the mutex itself, so callers must not hold it already.
    nlohmann::json identityMessage(int64_t cmd) const {
        std::lock_guard lock(mutex);
        nlohmann::json object = {
            {"act", kLinkCategory}, {"cmd", cmd}, {"name", identity.name}, {"uid", identity.uid}, {"ver", identity.ver}};
        // Only the online message (20) can carry "need_password", and only when the identity has
        // one.
        if (cmd == kOnline && identity.needPassword) object["need_password"] = *identity.needPassword;
        return object;
    }

    // The display answers whoever asked, at the app's listening port.
    void answer(const Message& request, const nlohmann::json& object) {
        // The transport is copied under the lock and the send happens after it is released.
        Transport via;
        {
            std::lock_guard lock(mutex);
            via = answerVia;
        }
        const Bytes payload = FakeDisplay::jsonEnvelope(object);
        // An empty sender host falls back to the app's configured host.
        const std::string& host = request.fromHost.empty() ? app.host : request.fromHost;
        auto& display = engines.display();
        via == Transport::udp ? display.sendUdp(payload, host, app.udpPort) : display.sendTcp(payload, host, app.tcpPort);
    }

    // Everything the answer needs is copied under the lock, so the observer runs unlocked and may
    // call the setters without deadlocking.
    void answerConnect(const Message& request) {
        std::optional<int64_t> result;
        std::string uid;
        ConnectObserver observer;
        {
            std::lock_guard lock(mutex);
            result = connectResult;
            uid = verifyUid.value_or(identity.uid);
            // Only a success is downgraded: with required password "abc" and a request carrying
            // "xyz", result 1 becomes 0; a scripted 0 or 2 is sent unchanged.
            if (result == 1 && requiredPassword && textMember(*request.json, "password") != *requiredPassword) result = 0;
            observer = connectObserver;
        }
        // A nullopt result sends nothing, and the observer is not told either.
        if (!result) return;
        // The observer runs before the answer is sent, so the test sees the connect before the app
        // gets its verify result.
        if (observer) observer(request, *result);
        answer(request, {{"act", kLinkCategory}, {"cmd", kVerifyResult}, {"result", *result}, {"uid", uid}});
    }
};

FakeDisplayLink::FakeDisplayLink(FakeDisplay& display, AppEndpoint app, Identity identity)
    : display_(display), state_(std::make_shared<State>(display, std::move(app), std::move(identity))) {
    // Only captureless lambdas can be passed as `action`, because it is a plain function pointer.
    std::weak_ptr<State> weak = state_;
    // Runs `action` with the state while this link lives.
    auto responder = [weak](void (*action)(State&, const Message&)) {
        return [weak, action](FakeDisplay&, const Message& request) {
            if (auto state = weak.lock()) action(*state, request);
        };
    };
    display_.onJson(kLinkCategory, kDiscover, responder([](State& state, const Message& request) {
                        // The lock ends with the if statement, before identityMessage takes the
                        // same mutex again.
                        if (std::unique_lock lock(state.mutex); !state.answersDiscovery) return;
                        state.answer(request, state.identityMessage(kOnline));
                    }));
    display_.onJson(kLinkCategory, kNodeInfo, responder([](State& state, const Message& request) {
                        if (std::unique_lock lock(state.mutex); !state.answersNodeInfo) return;
                        state.answer(request, state.identityMessage(kNodeInfoAnswer));
                    }));
    display_.onJson(kLinkCategory, kConnect,
                    responder([](State& state, const Message& request) { state.answerConnect(request); }));
    display_.onJson(kLinkCategory, kLockState, responder([](State& state, const Message& request) {
                        bool locked;
                        {
                            std::lock_guard lock(state.mutex);
                            locked = state.locked;
                        }
                        // The lock state is sent as 1 or 0, never as a boolean.
                        state.answer(request, {{"act", kLinkCategory}, {"cmd", kLockStateAnswer}, {"value", locked ? 1 : 0}});
                    }));
}

FakeDisplayLink::Identity FakeDisplayLink::identity() const {
    std::lock_guard lock(state_->mutex);
    return state_->identity;
}

void FakeDisplayLink::setIdentity(Identity identity) {
    std::lock_guard lock(state_->mutex);
    state_->identity = std::move(identity);
}

void FakeDisplayLink::setAnswersDiscovery(bool on) {
    std::lock_guard lock(state_->mutex);
    state_->answersDiscovery = on;
}

void FakeDisplayLink::setAnswersNodeInfo(bool on) {
    std::lock_guard lock(state_->mutex);
    state_->answersNodeInfo = on;
}

void FakeDisplayLink::setConnectResult(std::optional<int64_t> result) {
    std::lock_guard lock(state_->mutex);
    state_->connectResult = result;
}

void FakeDisplayLink::setVerifyUid(std::optional<std::string> uid) {
    std::lock_guard lock(state_->mutex);
    state_->verifyUid = std::move(uid);
}

void FakeDisplayLink::setRequiredPassword(std::optional<std::string> password) {
    std::lock_guard lock(state_->mutex);
    state_->requiredPassword = std::move(password);
}

void FakeDisplayLink::setLocked(bool locked) {
    std::lock_guard lock(state_->mutex);
    state_->locked = locked;
}

void FakeDisplayLink::setConnectObserver(ConnectObserver observer) {
    std::lock_guard lock(state_->mutex);
    state_->connectObserver = std::move(observer);
}

void FakeDisplayLink::setAnswerTransport(Transport via) {
    std::lock_guard lock(state_->mutex);
    state_->answerVia = via;
}

bool FakeDisplayLink::sendJson(const nlohmann::json& object, Transport via) { return state_->engines.sendJson(object, via); }

// Uses the uid of the current identity, read under the lock when the message is sent.
bool FakeDisplayLink::sendClose(std::optional<int64_t> code, Transport via) { return sendClose(code, identity().uid, via); }

bool FakeDisplayLink::sendClose(std::optional<int64_t> code, const std::string& uid, Transport via) {
    nlohmann::json object = {{"act", kLinkCategory}, {"cmd", kClose}, {"uid", uid}};
    if (code) object["code"] = *code;
    return sendJson(object, via);
}

bool FakeDisplayLink::sendLocked(bool locked, Transport via) {
    return sendJson({{"act", kLinkCategory}, {"cmd", locked ? kLocked : kUnlocked}}, via);
}

bool FakeDisplayLink::sendLockState(std::optional<int64_t> value, Transport via) {
    nlohmann::json object = {{"act", kLinkCategory}, {"cmd", kLockStateAnswer}};
    if (value) object["value"] = *value;
    return sendJson(object, via);
}

bool FakeDisplayLink::sendHeartbeat() { return state_->engines.sendBytes({0x00}, Transport::udp); }

bool FakeDisplayLink::sendOnline(Transport via) { return sendJson(state_->identityMessage(kOnline), via); }

bool FakeDisplayLink::sendNodeInfo(Transport via) { return sendJson(state_->identityMessage(kNodeInfoAnswer), via); }

bool FakeDisplayLink::isHeartbeat(const Message& message) {
    // A heartbeat is recorded as exactly two zero bytes, and only by UDP.
    return message.transport == Transport::udp && message.payload == Bytes{0x00, 0x00};
}

std::vector<FakeDisplay::Message> FakeDisplayLink::requests(int64_t cmd) const {
    return state_->engines.matching([cmd](const Message& m) { return m.isJson(kLinkCategory, cmd); });
}

std::vector<FakeDisplay::Message> FakeDisplayLink::heartbeats() const { return state_->engines.matching(isHeartbeat); }

std::vector<FakeDisplay::Message> FakeDisplayLink::waitForRequests(int64_t cmd, size_t count, Seconds timeout) {
    return state_->engines.waitFor([cmd](const Message& m) { return m.isJson(kLinkCategory, cmd); }, count, timeout);
}

std::vector<FakeDisplay::Message> FakeDisplayLink::waitForHeartbeats(size_t count, Seconds timeout) {
    return state_->engines.waitFor(isHeartbeat, count, timeout);
}

}  // namespace kvtest
