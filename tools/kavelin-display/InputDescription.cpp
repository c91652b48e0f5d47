/*
 * Turns an input message from the app into one readable log line, or gives nullopt when the
 * message is not recognised input. Byte messages are matched on their first byte against a command
 * table, and their operands are decoded as big-endian 16-bit words or a single key byte. JSON
 * messages are recognised by their act and cmd pair. Typed text is escaped and cut so that one
 * message stays on one line.
 */
#include "kavelin-display/InputDescription.h"

#include <cstdint>
#include <cstdio>

namespace kvdisplay {

namespace {

using Bytes = kvtest::FakeDisplay::Bytes;

// Counted in UTF-8 characters, not bytes.
constexpr size_t kMaxText = 200;  // characters of typed text shown

// point carries two unsigned 16-bit coordinates, offset carries two signed 16-bit values, and key
// carries one byte; every layout follows the command byte.
enum class Operands { none, point, offset, key };

struct Command {
    uint8_t byte;
    const char* name;
    Operands operands;
};

// Each first byte appears once, so the order of entries does not affect the lookup.
constexpr Command kCommands[] = {
    {0x91, "left button down", Operands::none},
    {0x92, "pointer move", Operands::offset},
    {0x93, "left button up", Operands::none},
    {0x94, "left click", Operands::none},
    {0x95, "right button down", Operands::none},
    {0x96, "right button up", Operands::none},
    {0x98, "scroll", Operands::offset},
    {0x99, "right click", Operands::none},
    {0xA1, "touch down", Operands::point},
    {0xA2, "touch move", Operands::point},
    {0xA3, "touch up", Operands::point},
    {0xA5, "long press (first)", Operands::point},
    {0xA6, "long press (second)", Operands::point},
    {0xB1, "key down", Operands::key},
    {0xB2, "key up", Operands::key},
};

// Only these codes get a name; describeBytes shows any other code as its number.
const char* keyName(uint8_t key) {
    switch (key) {
        case 8:
            return "Backspace";
        case 13:
            return "Return";
        case 18:
            return "Alt";
        case 68:
            return "D";
        case 91:
            return "Windows";
        case 115:
            return "F4";
        default:
            return nullptr;
    }
}

// Big-endian; the caller has already checked that at + 1 is inside the body.
uint16_t word(const Bytes& body, size_t at) {
    return static_cast<uint16_t>((body[at] << 8) | body[at + 1]);
}

// A point's coordinate as the fraction of the screen it stands for.
std::string fraction(uint16_t value) {
    char text[16];
    // 0 shows as 0.00, 32768 as 0.50 and 65535 as 1.00.
    std::snprintf(text, sizeof text, "%.2f", value / 65535.0);
    return text;
}

std::optional<std::string> describeBytes(const Bytes& body) {
    if (body.empty()) return std::nullopt;
    const Command* command = nullptr;
    for (const Command& c : kCommands)
        if (c.byte == body[0]) command = &c;
    if (!command) return std::nullopt;
    std::string text = command->name;
    switch (command->operands) {
        case Operands::none:
            return text;
        case Operands::point:
        case Operands::offset:
            // Both layouts need 1 + 4 bytes; a shorter body is flagged "(short)", and bytes beyond
            // the fifth are ignored.
            if (body.size() < 5) return text + " (short)";
            if (command->operands == Operands::point)
                return text + " at " + fraction(word(body, 1)) + ", " + fraction(word(body, 3));
            // Read as signed, so the word 0xFFF6 prints as -10.
            return text + " by " + std::to_string(static_cast<int16_t>(word(body, 1))) + ", " +
                   std::to_string(static_cast<int16_t>(word(body, 3)));
        case Operands::key: {
            if (body.size() < 2) return text + " (short)";
            const char* name = keyName(body[1]);
            // {0xB1, 13} gives "key down Return (13)", and {0xB1, 65} gives "key down 65".
            return text + " " +
                   (name ? std::string(name) + " (" + std::to_string(body[1]) + ")"
                         : std::to_string(body[1]));
        }
    }
    // Reached only for an operands value outside the enum.
    return text;
}

// Text from the app on one line: cut when long, with what cannot show escaped.
std::string escaped(const std::string& text) {
    std::string out;
    size_t shown = 0;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // UTF-8 continuation bytes (10xxxxxx) are not counted, so a multi-byte character counts
        // once. A 300-character ASCII text shows its first 200 characters followed by "... (300
        // bytes)".
        if ((c & 0xC0) != 0x80 && ++shown > kMaxText)
            return out + "... (" + std::to_string(text.size()) + " bytes)";
        // Quotes and backslashes are escaped so the quotes that describeJson wraps around the text
        // stay unambiguous.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            char code[8];
            // Control characters show as hex escapes, so a newline appears as \x0A and does not
            // break the line.
            std::snprintf(code, sizeof code, "\\x%02X", c);
            out += code;
        } else {
            out += ch;
        }
    }
    return out;
}

std::optional<std::string> describeJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto act = json.find("act"), cmd = json.find("cmd");
    // act and cmd must be JSON integers; a string "2" does not match.
    if (act == json.end() || cmd == json.end() || !act->is_number_integer() || !cmd->is_number_integer())
        return std::nullopt;
    const auto member = [&](const char* key) -> std::optional<std::string> {
        const auto found = json.find(key);
        if (found == json.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    const int64_t category = act->get<int64_t>(), command = cmd->get<int64_t>();
    if (category == 2 && command == 1) {
        const auto text = member("string");
        // A missing or non-string "string" member is reported as "text (none)" rather than
        // dropped.
        return text ? "text \"" + escaped(*text) + "\"" : "text (none)";
    }
    if (category == 2 && command == 2) {
        const auto key = member("key");
        // The key name is escaped but not quoted.
        return key ? "named key " + escaped(*key) : "named key (none)";
    }
    if (category == 8 && command == 1) return "spotlight on";
    if (category == 8 && command == 2) return "spotlight off";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> describeInput(const kvtest::FakeDisplay::Message& message) {
    // A byte message is checked first; a message that is neither bytes nor JSON gives nullopt.
    if (message.isBytes()) return describeBytes(message.body());
    if (message.json) return describeJson(*message.json);
    return std::nullopt;
}

}  // namespace kvdisplay
