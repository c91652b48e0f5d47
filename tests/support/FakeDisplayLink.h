#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/FakeDisplay.h"
#include "support/FakeDisplayEngines.h"

namespace kvtest {

// Who this display is, as its answers say.
struct FakeDisplayIdentity {
    std::string name = "Fake Display";
    std::string uid = "FAKE-DISPLAY-0001";
    std::string ver = "2.0";
    std::optional<int64_t> needPassword = 0;  // nullopt: the online answer carries none
};

// The display's side of categories 0 and 1 on a FakeDisplay: it answers discovery (0 -> 20), node info
// (4 -> 24), connect (1 -> 22 with the result the test scripts) and the lock-state request (5 -> 27), and
// sends its close (23), locked and unlocked (25, 26) and heartbeats (00 00) when the test asks.
// Answers go to the host the request came from, at the app's listening ports.
class FakeDisplayLink {
public:
    using Bytes = FakeDisplay::Bytes;
    using Message = FakeDisplay::Message;
    using Seconds = FakeDisplay::Seconds;
    using Transport = FakeDisplay::Transport;

    using Identity = FakeDisplayIdentity;

    FakeDisplayLink(FakeDisplay& display, AppEndpoint app, Identity identity = {});

    FakeDisplay& display() { return display_; }
    Identity identity() const;

    // --- Scripted answers (all on by default; answers by UDP unless told otherwise)
    void setIdentity(Identity identity);
    void setAnswersDiscovery(bool on);
    void setAnswersNodeInfo(bool on);
    // The verify result of a connect; nullopt: no answer at all (the app times out).
    void setConnectResult(std::optional<int64_t> result);
    // The uid the verify answer names (the display's own unless set).
    void setVerifyUid(std::optional<std::string> uid);
    // The password a connect must carry for result 1; when set, another password gets result 0.
    void setRequiredPassword(std::optional<std::string> password);
    // The lock state answered to cmd 5.
    void setLocked(bool locked);
    void setAnswerTransport(Transport via);
    // Told of every verify answer, with the connect request and the result; on the display's thread,
    // just before the answer goes out (so that the display knows its app before the app knows it is in).
    using ConnectObserver = std::function<void(const Message& request, int64_t result)>;
    void setConnectObserver(ConnectObserver observer);

    // --- The display's own messages, to the app's endpoint
    // {"act":1,"cmd":23,"uid":...,"code":...}; without "code" when nullopt.
    bool sendClose(std::optional<int64_t> code, Transport via = Transport::tcp);
    bool sendClose(std::optional<int64_t> code, const std::string& uid, Transport via = Transport::tcp);
    bool sendLocked(bool locked, Transport via = Transport::tcp);                      // 25 or 26
    bool sendLockState(std::optional<int64_t> value, Transport via = Transport::tcp);  // 27
    bool sendHeartbeat();                                                              // 00 00 by UDP
    bool sendJson(const nlohmann::json& object, Transport via);
    // This display's identity unasked: an online message (20) or a node-info answer (24).
    bool sendOnline(Transport via = Transport::udp);
    bool sendNodeInfo(Transport via = Transport::udp);

    // --- What the app sent
    static bool isHeartbeat(const Message& message);
    // The recorded JSON requests of category 1 with this command.
    std::vector<Message> requests(int64_t cmd) const;
    std::vector<Message> heartbeats() const;
    // Waits (running the main run loop) until `count` requests of the command were recorded.
    std::vector<Message> waitForRequests(int64_t cmd, size_t count, Seconds timeout = Seconds(5));
    std::vector<Message> waitForHeartbeats(size_t count, Seconds timeout = Seconds(5));

private:
    // Shared with the display's responders, which hold it weakly: once this link is gone they do nothing.
    struct State;

    FakeDisplay& display_;
    std::shared_ptr<State> state_;
};

}  // namespace kvtest
