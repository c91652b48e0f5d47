#pragma once

#include <atomic>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/FakeDisplay.h"

namespace kvtest {

// Where the display's own messages to the app go: the app's address and the ports its link listens on.
struct AppEndpoint {
    std::string host = "127.0.0.1";
    uint16_t udpPort = 0;
    uint16_t tcpPort = 0;
};

// The display's side of the session engines on a FakeDisplay: remote input (bytes 0x9_, 0xA_, 0xB_ and
// category 2), the spotlight (category 8), annotation (category 6 and the points 0xC_, 0xD_, 0xE_) and
// presentations (category 4). It reads what the app sent, sends the display's reports (spotlight 21/22,
// annotation state 20, strokes 0xD1-0xD3, presentation feedback 20-24) and answers as a test scripts it.
class FakeDisplayEngines {
public:
    using Bytes = FakeDisplay::Bytes;
    using Message = FakeDisplay::Message;
    using Seconds = FakeDisplay::Seconds;
    using Transport = FakeDisplay::Transport;

    FakeDisplayEngines(FakeDisplay& display, AppEndpoint app);

    FakeDisplay& display() { return display_; }
    const AppEndpoint& app() const { return app_; }

    // --- What the app sent
    // A bytes message whose first byte after the envelope is a pointer, touch or key command.
    static bool isInput(const Message& message);
    // A bytes message whose first byte is a laser, screen-pen or slide-pen point.
    static bool isPoint(const Message& message);
    // A JSON message of the category (any command).
    static bool isCategory(const Message& message, int64_t act);
    // What the user gave the display's input: pointer, touch and key bytes, text and named keys (category
    // 2) and the spotlight (category 8).
    static bool isUserInput(const Message& message);
    // A message as one short line, to compare sequences: a bytes message as its bytes after the envelope
    // in hex ("B1 08"), a JSON message as its compact JSON text.
    static std::string summary(const Message& message);

    // The bodies (after the envelope byte) of the recorded messages the predicate accepts, in order.
    std::vector<Bytes> bodies(const std::function<bool(const Message&)>& predicate) const;
    // The recorded messages the predicate accepts, in order.
    std::vector<Message> matching(const std::function<bool(const Message&)>& predicate) const;
    // Waits (running the main run loop) until at least `count` recorded messages match; then returns them.
    std::vector<Message> waitFor(const std::function<bool(const Message&)>& predicate, size_t count,
                                 Seconds timeout = Seconds(5));

    // --- The display's reports, sent to the app
    bool sendJson(const nlohmann::json& object, Transport via = Transport::tcp);
    bool sendBytes(const Bytes& raw, Transport via = Transport::udp);
    // {"act":8,"cmd":21} (on) or 22 (off).
    bool sendSpotlightState(bool on, Transport via = Transport::tcp);
    // {"act":6,"cmd":20,"state":state}; without "state" when `state` is nullopt.
    bool sendAnnotationState(const std::optional<nlohmann::json>& state, Transport via = Transport::tcp);
    // One stroke point as the display draws it: [action][x big-endian][y big-endian].
    bool sendStroke(uint8_t action, uint16_t x, uint16_t y, Transport via = Transport::udp);
    // {"act":4,"cmd":cmd} with the members of `members` added.
    bool sendPresentationFeedback(int64_t cmd, const nlohmann::json& members, Transport via = Transport::tcp);
    // How many reports the display has sent to the app (its scripted answers included).
    size_t sentCount() const { return sent_.load(); }

    // --- Scripted answers (on the display's thread, by TCP)
    // Spotlight on (8/1) is answered with 21, off (8/2) with 22.
    void answerSpotlight();
    // Enter annotation (6/0) is answered with state "on", exit (6/1) with "off".
    void answerAnnotationMode();
    // Every presentation command (4/0 to 4/15) is answered with the operation feedback (4/20) that the
    // script returns for it, nullopt for none; the answer carries the command's "seq" unless the script
    // set one.
    using PresentationScript = std::function<std::optional<nlohmann::json>(const nlohmann::json& command)>;
    void answerPresentationCommands(PresentationScript script);

private:
    bool send(const Bytes& payload, Transport via);

    FakeDisplay& display_;
    AppEndpoint app_;
    std::atomic<size_t> sent_{0};
};

}  // namespace kvtest
