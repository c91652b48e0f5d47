#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvtest {

// The display's side of the link on loopback (or on any address, e.g. inside a network namespace), for
// tests of the app. It has sockets of its own, not the app's socket layer: a UDP socket and a TCP
// listener on the bind address, on ports the system chooses unless the test names them.
//
// It records every message the app sends it (a datagram, or a frame on a TCP connection: a big-endian
// length that counts its own two bytes, then the payload), lets responders answer, and sends messages to
// the app. This is the core; what a category of the protocol needs lives in files of its own
// (FakeDisplayLink.cpp, ...) built on this interface.
class FakeDisplay {
public:
    using Bytes = std::vector<uint8_t>;
    using Seconds = std::chrono::duration<double>;

    enum class Transport { udp, tcp };

    struct Message {
        Transport transport;
        Bytes payload;                       // the whole payload, the envelope byte included
        std::optional<nlohmann::json> json;  // when the envelope byte is 1 and the rest parses
        std::string fromHost;
        uint16_t fromPort = 0;
        std::chrono::steady_clock::time_point receivedAt;  // when the display took it in
        // When its last byte reached this host: the system's receive time where it gives one (the display's
        // thread may take a message in later than one that reached it after it), else when it was taken in.
        std::chrono::system_clock::time_point arrivedAt;

        // The payload after the envelope byte.
        Bytes body() const;
        // A JSON message whose "act" and "cmd" are these numbers.
        bool isJson(int64_t act, int64_t cmd) const;
        // A bytes message (envelope byte 0).
        bool isBytes() const { return !payload.empty() && payload[0] == 0; }
    };

    struct Options {
        std::string bindAddress = "127.0.0.1";
        uint16_t udpPort = 0;  // 0: chosen by the system
        uint16_t tcpPort = 0;
        // Whether messages() keeps every message; a display that runs for hours and only logs them
        // turns it off.
        bool recordMessages = true;
        // Whether the display keeps its end of a connection open after the app's end closed, until it
        // stops: it reads every frame but never tells the app so by closing.
        bool keepConnectionsOpen = false;
        // How long the display keeps its end of a connection open after the app's end closed, when it does
        // not keep it open for good: a display that reads every frame but tells the app so only this long
        // after, more slowly than a person types. Zero: at once.
        Seconds closeDelay{0};
    };

    // Runs on the display's own thread after the message was recorded; it may answer with sendUdp or
    // sendTcp.
    using Handler = std::function<void(FakeDisplay& display, const Message& message)>;

    FakeDisplay();
    explicit FakeDisplay(Options options);
    ~FakeDisplay();
    FakeDisplay(const FakeDisplay&) = delete;
    FakeDisplay& operator=(const FakeDisplay&) = delete;

    // Binds both ports and starts receiving; false (with the reason) when an address or port is not usable.
    bool start(std::string* error = nullptr);
    // Closes the sockets and every connection and ends the thread; recorded messages stay readable.
    void stop();

    const std::string& bindAddress() const;
    uint16_t udpPort() const;
    uint16_t tcpPort() const;

    // Responders, called in the order they were added.
    void onJson(int64_t act, int64_t cmd, Handler handler);
    void onBytes(Handler handler);
    // Called for every message (whatever its kind, also one that does not parse), before the responders
    // of its kind.
    void onMessage(Handler handler);

    std::vector<Message> messages() const;
    size_t messageCount() const;
    // The first recorded message from index `from` on that the predicate accepts, waiting up to `timeout`
    // for it. It runs the main run loop meanwhile (call it from the test's thread), so that work the app
    // does there goes on. The predicate runs under the log's lock: it must not call the display.
    std::optional<Message> waitForMessage(const std::function<bool(const Message&)>& predicate, Seconds timeout,
                                          size_t from = 0);

    // One datagram from the display's UDP port to the app.
    bool sendUdp(const Bytes& payload, const std::string& host, uint16_t port);
    // One connection from the bind address to the app carrying one frame, then closed. False when the
    // payload does not fit a frame or the app does not take the connection within a few seconds.
    bool sendTcp(const Bytes& payload, const std::string& host, uint16_t port);

    // The envelopes: byte 0 then raw bytes; byte 1 then JSON text (pretty-printed, as the app writes it,
    // or given as text, which need not parse).
    static Bytes bytesEnvelope(const Bytes& raw);
    static Bytes jsonEnvelope(const nlohmann::json& object);
    static Bytes jsonTextEnvelope(std::string_view text);
    // A TCP frame: the length (payload + 2) in big-endian order, then the payload.
    static Bytes tcpFrame(const Bytes& payload);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kvtest
