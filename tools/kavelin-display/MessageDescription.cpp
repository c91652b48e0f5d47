/*
 * Turns one received message into a single log line: transport and sender first, then a name and
 * content chosen by the first payload byte, the envelope. describeMessage asks describeInput
 * first. Envelope 0 goes to describeBytes, which names the command byte and reads x and y
 * operands. Envelope 1 goes to describeJson, which names the (act, cmd) pair and masks the
 * password, or to describeRaw when no parsed JSON came with the message. Each path caps its
 * output, so a large message stays one bounded line.
 */
#include "kavelin-display/MessageDescription.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <utility>

#include "kavelin-display/InputDescription.h"

namespace kvdisplay {

namespace {

using Bytes = kvtest::FakeDisplay::Bytes;

// What the app sends, by category ("act") and command ("cmd").
const std::map<std::pair<int64_t, int64_t>, const char*>& jsonNames() {
    // Keyed by the (act, cmd) pair; a pair missing here leaves the line named just "json".
    static const std::map<std::pair<int64_t, int64_t>, const char*> names = {
        {{1, 0}, "discover"},
        {{1, 1}, "connect"},
        {{1, 3}, "disconnect"},
        {{1, 4}, "node info request"},
        {{1, 5}, "lock state request"},
        {{2, 1}, "text"},
        {{2, 2}, "named key"},
        {{3, 0}, "start streaming"},
        {{3, 1}, "stop streaming"},
        {{3, 6}, "screen size request"},
        {{4, 0}, "slide show start"},
        {{4, 1}, "slide show stop"},
        {{4, 2}, "previous slide"},
        {{4, 3}, "next slide"},
        {{4, 4}, "go to slide"},
        {{4, 5}, "blank screen"},
        {{4, 6}, "laser pen"},
        {{4, 8}, "prepare slide images"},
        {{4, 9}, "whiteboard start"},
        {{4, 10}, "whiteboard previous page"},
        {{4, 11}, "whiteboard next page"},
        {{4, 12}, "WPS start"},
        {{4, 13}, "WPS stop"},
        {{4, 14}, "WPS previous page"},
        {{4, 15}, "WPS next page"},
        {{5, 1}, "upload request"},
        {{5, 5}, "fetch request"},
        {{5, 7}, "file operation"},
        {{6, 0}, "annotation enter"},
        {{6, 1}, "annotation exit"},
        {{6, 2}, "pen colour"},
        {{6, 3}, "eraser"},
        {{6, 4}, "pen width"},
        {{8, 1}, "spotlight on"},
        {{8, 2}, "spotlight off"},
    };
    return names;
}

// How a bytes command reads: its name and what its operands are.
enum class Operands { none, point };
struct BytesCommand {
    const char* name;
    Operands operands;
};

// Keyed by the first byte after the envelope; a byte missing here prints as plain "bytes" with its
// hex.
const std::map<uint8_t, BytesCommand>& bytesCommands() {
    static const std::map<uint8_t, BytesCommand> commands = {
        {0x00, {"heartbeat", Operands::none}},
        {0xC1, {"laser down", Operands::point}},
        {0xC2, {"laser move", Operands::point}},
        {0xC3, {"laser up", Operands::point}},
        {0xD1, {"pen down", Operands::point}},
        {0xD2, {"pen move", Operands::point}},
        {0xD3, {"pen up", Operands::point}},
        {0xE1, {"slide pen down", Operands::point}},
        {0xE2, {"slide pen move", Operands::point}},
        {0xE3, {"slide pen up", Operands::point}},
    };
    return commands;
}

constexpr size_t kMaxHexBytes = 32;
constexpr size_t kMaxJsonText = 2000;
constexpr size_t kMaxRawText = 200;

// Space-separated uppercase hex of at most 32 bytes. For example, {0x00, 0xC1} gives "[00 C1]",
// and a 40-byte payload shows its first 32 bytes then " ... 40 bytes]".
std::string hex(const Bytes& bytes) {
    std::string out = "[";
    for (size_t i = 0; i < bytes.size() && i < kMaxHexBytes; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%s%02X", i == 0 ? "" : " ", bytes[i]);
        out += byte;
    }
    if (bytes.size() > kMaxHexBytes) out += " ... " + std::to_string(bytes.size()) + " bytes";
    return out + "]";
}

// Big-endian 16-bit value at `at`; the caller makes sure at + 1 is in range. For example, bytes
// 0x01 0x2C give 300.
uint16_t word(const Bytes& body, size_t at) {
    return static_cast<uint16_t>((body[at] << 8) | body[at + 1]);
}

// A bytes action: the payload after its envelope byte, shown whole in hex.
std::string describeBytes(const Bytes& payload) {
    // Needs a non-empty payload, which describeMessage checks; dropping the envelope byte puts the
    // command at body[0].
    const Bytes body(payload.begin() + 1, payload.end());
    if (body.empty()) return "bytes (empty) " + hex(payload);
    const auto found = bytesCommands().find(body[0]);
    if (found == bytesCommands().end()) return "bytes " + hex(payload);
    const BytesCommand& command = found->second;
    std::string text = command.name;
    switch (command.operands) {
        case Operands::none:
            break;
        case Operands::point:
            // A point needs the command byte plus two 16-bit words, 5 bytes in all. For example,
            // body D1 00 64 00 C8 reads "pen down x=100 y=200".
            if (body.size() < 5) {
                text += " (short)";
            } else {
                text += " x=" + std::to_string(word(body, 1)) + " y=" + std::to_string(word(body, 3));
            }
            break;
    }
    return text + " " + hex(payload);
}

std::string describeJson(const nlohmann::json& parsed) {
    // A copy, so masking the password leaves the caller's parsed JSON untouched.
    nlohmann::json shown = parsed;
    std::string name = "json";
    if (shown.is_object()) {
        const auto act = shown.find("act"), cmd = shown.find("cmd");
        if (act != shown.end() && cmd != shown.end() && act->is_number_integer() &&
            cmd->is_number_integer()) {
            const auto found = jsonNames().find({act->get<int64_t>(), cmd->get<int64_t>()});
            if (found != jsonNames().end()) name = found->second;
        }
        // The password is nobody's business but the display's.
        if (auto password = shown.find("password"); password != shown.end()) {
            // Any non-string value, and any non-empty string, becomes "***"; an empty string is
            // kept as it is.
            if (!password->is_string() || !password->get<std::string>().empty()) *password = "***";
        }
    }
    // Indent -1 gives one compact line; the replace handler substitutes invalid UTF-8 instead of
    // making dump throw.
    std::string text = shown.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Keeps the first 2000 characters and appends the full length, so a 2500-character dump ends
    // "... (2500 characters)".
    if (text.size() > kMaxJsonText)
        text = text.substr(0, kMaxJsonText) + "... (" + std::to_string(text.size()) + " characters)";
    return name + " " + text;
}

// JSON text that does not parse, shown printable.
std::string describeRaw(const Bytes& body) {
    std::string text;
    for (size_t i = 0; i < body.size() && i < kMaxRawText; ++i) {
        const auto c = body[i];
        // The backslash is escaped too, so a literal \x in the text cannot be taken for an escape;
        // byte 0x0A shows as \x0A.
        if (std::isprint(c) && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    if (body.size() > kMaxRawText) text += "...";
    return "json that does not parse (" + std::to_string(body.size()) + " bytes) \"" + text + "\"";
}

}  // namespace

// The order matters. An empty payload is caught before anything reads payload[0], and
// describeInput is asked before the envelope switch, so input messages are worded rather than
// dumped.
std::string describeMessage(const kvtest::FakeDisplay::Message& message) {
    std::string line = message.transport == kvtest::FakeDisplay::Transport::udp ? "udp " : "tcp ";
    line += message.fromHost + ":" + std::to_string(message.fromPort) + " ";
    const Bytes& payload = message.payload;
    if (payload.empty()) return line + "empty message";
    // Pointer, touch, key and text input in words; bytes with their hex too.
    if (const auto input = describeInput(message))
        return line + *input + (payload[0] == 0 ? " " + hex(payload) : std::string());
    switch (payload[0]) {
        case 0:
            return line + describeBytes(payload);
        case 1:
            // Envelope 1 is JSON: shown parsed when the message carries a parsed value, otherwise
            // as escaped raw body text.
            return line + (message.json ? describeJson(*message.json) : describeRaw(message.body()));
        default: {
            char envelope[8];
            std::snprintf(envelope, sizeof envelope, "0x%02X", payload[0]);
            return line + "unknown envelope " + envelope + " " + hex(payload);
        }
    }
}

// Bytes below 0x20 and DEL 0x7F become '?'; bytes from 0x80 up are kept, so multi-byte UTF-8 names
// pass through.
std::string printableLine(std::string text) {
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    return text;
}

}  // namespace kvdisplay
