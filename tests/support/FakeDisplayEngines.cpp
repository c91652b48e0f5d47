/*
 * Wraps a FakeDisplay for tests of the app's engines, with the app's host and ports. It classifies
 * recorded messages by their first byte or their "act" member. It reads the log through
 * display_.messages(). It sends envelopes to the app through sendUdp or sendTcp and counts each
 * send that succeeds. It registers responders that answer commands; these run on the display's
 * thread.
 */
#include "support/FakeDisplayEngines.h"

#include <cstdio>

#include "platform/foundation/RunLoop.h"

namespace kvtest {

namespace {

constexpr int64_t kPresentationCategory = 4;
constexpr int64_t kAnnotationCategory = 6;
constexpr int64_t kSpotlightCategory = 8;
// The cmd of every answer that answerPresentationCommands sends.
constexpr int64_t kOperationFeedback = 20;

// The first byte after a bytes envelope, when there is one.
std::optional<uint8_t> commandByte(const FakeDisplay::Message& message) {
    // A bytes message that holds only its envelope byte has no command byte.
    if (!message.isBytes() || message.payload.size() < 2) return std::nullopt;
    return message.payload[1];
}

}  // namespace

FakeDisplayEngines::FakeDisplayEngines(FakeDisplay& display, AppEndpoint app) : display_(display), app_(std::move(app)) {}

bool FakeDisplayEngines::isInput(const Message& message) {
    auto byte = commandByte(message);
    if (!byte) return false;
    // Only the upper four bits count: 0x93 gives 0x90, an input, while 0xC5 gives 0xC0, a point.
    const uint8_t nibble = *byte & 0xF0;
    return nibble == 0x90 || nibble == 0xA0 || nibble == 0xB0;
}

bool FakeDisplayEngines::isPoint(const Message& message) {
    auto byte = commandByte(message);
    if (!byte) return false;
    const uint8_t nibble = *byte & 0xF0;
    return nibble == 0xC0 || nibble == 0xD0 || nibble == 0xE0;
}

// Unlike Message::isJson, this matches the "act" member alone, whatever the "cmd".
bool FakeDisplayEngines::isCategory(const Message& message, int64_t act) {
    if (!message.json || !message.json->is_object()) return false;
    auto found = message.json->find("act");
    return found != message.json->end() && found->is_number_integer() && found->get<int64_t>() == act;
}

bool FakeDisplayEngines::isUserInput(const Message& message) {
    // Input bytes, or JSON whose act is 2 or the spotlight category, with any cmd.
    return isInput(message) || isCategory(message, 2) || isCategory(message, kSpotlightCategory);
}

std::string FakeDisplayEngines::summary(const Message& message) {
    // JSON is printed compact on one line, whatever text the app sent. Any other payload is
    // printed as hex: a body of 0x0A 0xFF gives "0A FF". A JSON envelope that does not parse also
    // prints its body as hex.
    if (message.json) return message.json->dump();
    std::string line;
    char hex[4];
    for (uint8_t byte : message.body()) {
        std::snprintf(hex, sizeof hex, "%02X", byte);
        if (!line.empty()) line += ' ';
        line += hex;
    }
    return line;
}

std::vector<FakeDisplay::Message> FakeDisplayEngines::matching(
    const std::function<bool(const Message&)>& predicate) const {
    std::vector<Message> out;
    // Copies the whole log under the display's lock, then filters the copy, so the predicate runs
    // outside that lock.
    for (auto& message : display_.messages())
        if (predicate(message)) out.push_back(message);
    return out;
}

std::vector<FakeDisplay::Bytes> FakeDisplayEngines::bodies(const std::function<bool(const Message&)>& predicate) const {
    std::vector<Bytes> out;
    for (auto& message : matching(predicate)) out.push_back(message.body());
    return out;
}

std::vector<FakeDisplay::Message> FakeDisplayEngines::waitFor(const std::function<bool(const Message&)>& predicate,
                                                              size_t count, Seconds timeout) {
    std::vector<Message> found;
    // Rechecks the whole log on each turn and returns every match, not just `count`. On timeout,
    // the result holds fewer than `count` matches.
    platform::foundation::RunLoop::main().runUntil(
        [&] {
            found = matching(predicate);
            return found.size() >= count;
        },
        timeout);
    return found;
}

bool FakeDisplayEngines::send(const Bytes& payload, Transport via) {
    const bool sent = via == Transport::udp ? display_.sendUdp(payload, app_.host, app_.udpPort)
                                            : display_.sendTcp(payload, app_.host, app_.tcpPort);
    // Only sends that succeed are counted.
    if (sent) ++sent_;
    return sent;
}

bool FakeDisplayEngines::sendJson(const nlohmann::json& object, Transport via) {
    return send(FakeDisplay::jsonEnvelope(object), via);
}

bool FakeDisplayEngines::sendBytes(const Bytes& raw, Transport via) { return send(FakeDisplay::bytesEnvelope(raw), via); }

bool FakeDisplayEngines::sendSpotlightState(bool on, Transport via) {
    // On becomes cmd 21, off becomes cmd 22.
    return sendJson({{"act", kSpotlightCategory}, {"cmd", on ? 21 : 22}}, via);
}

bool FakeDisplayEngines::sendAnnotationState(const std::optional<nlohmann::json>& state, Transport via) {
    nlohmann::json object{{"act", kAnnotationCategory}, {"cmd", 20}};
    // Without a state, the object carries no "state" member.
    if (state) object["state"] = *state;
    return sendJson(object, via);
}

bool FakeDisplayEngines::sendStroke(uint8_t action, uint16_t x, uint16_t y, Transport via) {
    // Big-endian coordinates after the action: x = 300 gives 0x01 0x2C. sendBytes puts the
    // envelope byte 0 before them.
    return sendBytes({action, static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x & 0xFF),
                      static_cast<uint8_t>(y >> 8), static_cast<uint8_t>(y & 0xFF)},
                     via);
}

bool FakeDisplayEngines::sendPresentationFeedback(int64_t cmd, const nlohmann::json& members, Transport via) {
    nlohmann::json object{{"act", kPresentationCategory}, {"cmd", cmd}};
    // update overwrites existing keys, so members may replace "act" or "cmd". A members value that
    // is not an object adds nothing.
    if (members.is_object()) object.update(members);
    return sendJson(object, via);
}

void FakeDisplayEngines::answerSpotlight() {
    for (int cmd : {1, 2}) {
        // Cmd 1 is answered with the state on and cmd 2 with off, over the send's default
        // transport.
        display_.onJson(kSpotlightCategory, cmd, [this, cmd](FakeDisplay&, const Message&) {
            sendSpotlightState(cmd == 1);
        });
    }
}

void FakeDisplayEngines::answerAnnotationMode() {
    for (int cmd : {0, 1}) {
        display_.onJson(kAnnotationCategory, cmd, [this, cmd](FakeDisplay&, const Message&) {
            // Cmd 0 is answered with "on" and cmd 1 with "off".
            sendAnnotationState(nlohmann::json(cmd == 0 ? "on" : "off"));
        });
    }
}

void FakeDisplayEngines::answerPresentationCommands(PresentationScript script) {
    for (int cmd = 0; cmd <= 15; ++cmd) {
        display_.onJson(kPresentationCategory, cmd, [this, script](FakeDisplay&, const Message& message) {
            // The json is present here, since onJson responders match only parsed messages. When
            // the script gives nothing, no answer is sent.
            auto answer = script(*message.json);
            if (!answer) return;
            nlohmann::json members = answer->is_object() ? *answer : nlohmann::json::object();
            auto seq = message.json->find("seq");
            // Echoes the request's seq unless the script set its own. For example, seq 7 with an
            // answer of {"ok":true} sends act 4, cmd 20, ok true and seq 7.
            if (!members.contains("seq") && seq != message.json->end()) members["seq"] = *seq;
            sendPresentationFeedback(kOperationFeedback, members);
        });
    }
}

}  // namespace kvtest
