// How the simulated display writes what it received: one readable line per message.
#include <gtest/gtest.h>

#include <string>

#include "kavelin-display/MessageDescription.h"

using kvdisplay::describeMessage;
using kvdisplay::printableLine;
using kvtest::FakeDisplay;

namespace {

FakeDisplay::Message message(FakeDisplay::Bytes payload,
                             FakeDisplay::Transport via = FakeDisplay::Transport::udp) {
    FakeDisplay::Message m{via, std::move(payload), std::nullopt, "127.0.0.1", 7990};
    if (!m.payload.empty() && m.payload[0] == 1) {
        auto parsed = nlohmann::json::parse(m.payload.begin() + 1, m.payload.end(), nullptr, false);
        if (!parsed.is_discarded()) m.json = parsed;
    }
    return m;
}

// JSON objects are sent over TCP in the JSON envelope.
FakeDisplay::Message json(const nlohmann::json& object) {
    return message(FakeDisplay::jsonEnvelope(object), FakeDisplay::Transport::tcp);
}

}  // namespace

// Each line gives the transport, the sender, the command in words and the payload's hex in
// brackets. FF FF as a move is -1 and FF 38 as a scroll is -200, while a pen move prints unsigned
// values, with 12 34 as 4660. An unknown command is shown only as bytes.
TEST(MessageDescription, BytesCommandsAreNamedWithTheirOperands) {
    const struct {
        FakeDisplay::Bytes body;
        std::string line;
    } cases[] = {
        {{0x00}, "udp 127.0.0.1:7990 heartbeat [00 00]"},
        {{0xA1, 0x80, 0x00, 0x40, 0x00}, "udp 127.0.0.1:7990 touch down at 0.50, 0.25 [00 A1 80 00 40 00]"},
        {{0x92, 0xFF, 0xFF, 0x00, 0x02}, "udp 127.0.0.1:7990 pointer move by -1, 2 [00 92 FF FF 00 02]"},
        {{0x98, 0x00, 0x00, 0xFF, 0x38}, "udp 127.0.0.1:7990 scroll by 0, -200 [00 98 00 00 FF 38]"},
        {{0x94, 0, 0, 0, 0}, "udp 127.0.0.1:7990 left click [00 94 00 00 00 00]"},
        {{0xB1, 0x0D}, "udp 127.0.0.1:7990 key down Return (13) [00 B1 0D]"},
        {{0xB2, 0x41}, "udp 127.0.0.1:7990 key up 65 [00 B2 41]"},
        {{0xD2, 0x12, 0x34, 0x56, 0x78}, "udp 127.0.0.1:7990 pen move x=4660 y=22136 [00 D2 12 34 56 78]"},
        {{0xA1, 0x80}, "udp 127.0.0.1:7990 touch down (short) [00 A1 80]"},
        {{0xB1}, "udp 127.0.0.1:7990 key down (short) [00 B1]"},
        {{0x77, 0x01}, "udp 127.0.0.1:7990 bytes [00 77 01]"},
        {{}, "udp 127.0.0.1:7990 bytes (empty) [00]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Every body is prefixed by the bytes envelope byte 0, which is why an empty body still
        // shows [00].
        FakeDisplay::Bytes payload{0};
        payload.insert(payload.end(), c.body.begin(), c.body.end());
        // The hex shows the whole payload, the envelope byte included.
        auto line = describeMessage(message(payload));
        EXPECT_EQ(line, c.line);
    }
}

// A non-empty password is masked as ***, and an empty one is shown as it is. Known act and cmd
// pairs are named, and others fall back to json.
TEST(MessageDescription, JsonIsCompactAndNamedAndThePasswordIsNeverShown) {
    EXPECT_EQ(describeMessage(
                  json({{"act", 1}, {"cmd", 1}, {"name", "Phone"}, {"password", "secret"}, {"uid", "U"}})),
              R"(tcp 127.0.0.1:7990 connect {"act":1,"cmd":1,"name":"Phone","password":"***","uid":"U"})");
    // No password is shown as none.
    EXPECT_EQ(describeMessage(json({{"act", 1}, {"cmd", 1}, {"password", ""}})),
              R"(tcp 127.0.0.1:7990 connect {"act":1,"cmd":1,"password":""})");
    EXPECT_EQ(describeMessage(json({{"act", 3}, {"cmd", 6}})),
              R"(tcp 127.0.0.1:7990 screen size request {"act":3,"cmd":6})");
    EXPECT_EQ(describeMessage(json({{"act", 3}, {"cmd", 9}})),
              R"(tcp 127.0.0.1:7990 json {"act":3,"cmd":9})");
    // A line break inside a member stays escaped: still one line.
    EXPECT_EQ(describeMessage(json({{"act", 2}, {"cmd", 1}, {"string", "a\nb"}})),
              R"(tcp 127.0.0.1:7990 text "a\x0Ab")");
}

TEST(MessageDescription, WhatCannotBeReadIsShownSafelyAndLongContentIsCut) {
    // An empty payload has no envelope byte at all, and an unknown envelope byte is shown in hex.
    EXPECT_EQ(describeMessage(message({})), "udp 127.0.0.1:7990 empty message");
    EXPECT_EQ(describeMessage(message({0x05, 0x01})), "udp 127.0.0.1:7990 unknown envelope 0x05 [05 01]");
    // The broken text is 12 bytes: seven for {"act":, one for the escape, three for [2J and one
    // for the line break. Its controls are written as \x escapes.
    EXPECT_EQ(describeMessage(message(FakeDisplay::jsonTextEnvelope("{\"act\":\x1b[2J\n"))),
              R"(udp 127.0.0.1:7990 json that does not parse (12 bytes) "{"act":\x1B[2J\x0A")");

    // The compact dump is 27 characters before the string, then 10000 x and 2 after, 10029 in all.
    // It is cut far short of that and the full length is given.
    const auto longJson =
        describeMessage(json({{"act", 6}, {"cmd", 2}, {"string", std::string(10000, 'x')}}));
    EXPECT_LT(longJson.size(), 2100u);
    EXPECT_NE(longJson.find("... (10029 characters)"), std::string::npos);
    const auto longText =
        describeMessage(json({{"act", 2}, {"cmd", 1}, {"string", std::string(10000, 'x')}}));
    EXPECT_LT(longText.size(), 260u);
    EXPECT_NE(longText.find("... (10000 bytes)\""), std::string::npos);
    const auto longBytes = describeMessage(message(FakeDisplay::Bytes(100, 0x77)));
    EXPECT_NE(longBytes.find("... 100 bytes]"), std::string::npos);
    EXPECT_LT(longBytes.size(), 160u);
}

TEST(MessageDescription, PrintableLineKeepsUtf8AndTurnsControlsIntoQuestionMarks) {
    // É keeps its UTF-8 bytes, while the line break, the escape and DEL each become ?, and the
    // printable text between them is kept.
    EXPECT_EQ(printableLine("Écran\n\x1b[31mred\x7f"), "Écran??[31mred?");
}
