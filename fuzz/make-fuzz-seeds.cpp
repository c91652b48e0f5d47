// Writes the seed corpus of every fuzz target under <folder>/<target name without "fuzz_">/, made by
// our own writers and encoders: an encoded H.264 clip, the display's messages, data-connection headers,
// property lists, a string table, PNG, JPEG and SVG pictures.
//
//     make-fuzz-seeds <folder>
#include <nlohmann/json.hpp>
#include <plist/plist.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/PropertyList.h"
#include "platform/graphics/Image.h"
#include "support/StreamGenerator.h"
#include "support/StreamHeaders.h"

namespace {

using Bytes = std::vector<uint8_t>;
using nlohmann::json;
namespace fs = std::filesystem;

// Every seed path is built under this folder, so main must set it before calling any of the seed
// writers below.
fs::path root;

// Creates the target's folder on demand and truncates any file of the same name, so running the
// tool again over an old corpus replaces its seeds rather than appending to them.
void writeSeed(const std::string& target, const std::string& name, const Bytes& bytes) {
    const fs::path folder = root / target;
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Copies the characters byte for byte with no terminator, so the file holds exactly the text and
// nothing after it.
void writeSeed(const std::string& target, const std::string& name, const std::string& text) {
    writeSeed(target, name, Bytes(text.begin(), text.end()));
}

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// --- The mirroring stream: a short clip of our stream generator, and start-code patterns.
bool nalSplitterSeeds() {
    // A small clip keeps the seed short. At 16 pixels a macroblock, 64 × 48 is 4 × 3 macroblocks,
    // and three frames give the splitter several units of each kind.
    kvtest::StreamGenerator::Options options;
    options.width = 64;
    options.height = 48;
    options.frames = 3;
    options.boxSize = 16;
    std::string error;
    const auto clip = kvtest::StreamGenerator(options).generate(&error);
    // Without an encoder there is no clip, nor a cut set taken from it. The other targets' seeds
    // are still written, and main turns this false into exit status 1.
    if (!clip) {
        std::fprintf(stderr, "make-fuzz-seeds: no H.264 clip: %s\n", error.c_str());
        return false;
    }
    // The last two bytes pick the bounded splitter's bound.
    Bytes stream = clip->bytes;
    // FuzzedDataProvider reads its integers from the end of the input, so these bytes become the
    // bound and the clip stays whole at the front of what the splitters see.
    stream.insert(stream.end(), {0x00, 0x40});
    writeSeed("nal_splitter", "clip", stream);
    writeSeed("nal_splitter", "codes", Bytes{0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x00, 0x00, 0x01, 0x68, 0xCE,
                                             0x00, 0x00, 0x01, 0x00, 0x05, 0x00, 0x00, 0x01, 0x65, 0x88, 0x84,
                                             0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x01, 0x41, 0x00, 0x10});
    writeSeed("nal_splitter", "lead", Bytes{0x12, 0x34, 0x00, 0x00, 0x00, 0x00, 0x01, 0x09, 0xF0, 0x00, 0x00,
                                            0x01, 0x00, 0x00, 0x01, 0x06, 0x05, 0x01, 0x00});
    // The encoder's set cut short inside its VUI, which the decoder reads again past its end.
    for (const Bytes& unit : kvtest::splitAnnexB(clip->bytes)) {
        // A unit starts with either a three- or a four-byte start code. For 00 00 01 xx the header
        // is 3 bytes; for 00 00 00 01 xx it is 4.
        const size_t header = unit.size() > 3 && unit[2] == 1 ? 3 : 4;
        // The low five bits of the byte after the start code are the H.264 unit type. Only a set
        // of type 7 with at least four bytes after its header is cut, and shorter ones are passed
        // over.
        if (unit.size() < header + 4 || (unit[header] & 0x1f) != 7) continue;
        // Dropping two bytes ends the set early. The start code and short unit appended after it
        // make the splitter emit the cut set as a complete unit instead of keeping it as the
        // incomplete tail.
        Bytes cut(unit.begin(), unit.end() - 2);
        cut.insert(cut.end(), {0x00, 0x00, 0x01, 0x09, 0xF0, 0x00, 0x40});
        writeSeed("nal_splitter", "cut-set", cut);
        // Only the first matching set in the clip is written.
        break;
    }
    // Parameter sets of the layouts that the declared picture size is read past.
    Bytes sets;
    // Widths are counted in macroblocks of 16 pixels, so 80 gives 1280 and 1000 gives 16000. Each
    // layout varies one field the size reader has to step over: profile, scaling matrix, picture
    // order count type, frame-only flag or id.
    for (const kvtest::DeclaredSize& size :
         {kvtest::DeclaredSize{.widthInMacroblocks = 1000, .heightInMapUnits = 1000},
          kvtest::DeclaredSize{.widthInMacroblocks = 80, .heightInMapUnits = 23, .frameMacroblocksOnly = false,
                               .pictureOrderCountType = 1},
          kvtest::DeclaredSize{.widthInMacroblocks = 120, .heightInMapUnits = 68, .profile = 100,
                               .scalingMatrix = true, .pictureOrderCountType = 0},
          kvtest::DeclaredSize{.widthInMacroblocks = 512, .heightInMapUnits = 272, .profile = 134},
          kvtest::DeclaredSize{.widthInMacroblocks = 272, .heightInMapUnits = 512, .profile = 144},
          kvtest::DeclaredSize{.widthInMacroblocks = 80, .heightInMapUnits = 45, .id = 31}}) {
        const Bytes unit = kvtest::sequenceParameterSet(size);
        sets.insert(sets.end(), unit.begin(), unit.end());
    }
    // The trailing start code closes the last set, so every set reaches the reader as a whole
    // unit.
    sets.insert(sets.end(), {0x00, 0x00, 0x01, 0x09, 0xF0, 0x00, 0x40});
    writeSeed("nal_splitter", "sets", sets);
    return true;
}

// --- Control payloads, framed as the target reads them: [host][length, 2 bytes][payload].
void appendMessage(Bytes& input, uint8_t host, const Bytes& payload) {
    input.push_back(host);
    // Big-endian length, as the target reads it. A 300-byte payload gives 0x01 0x2C.
    input.push_back(static_cast<uint8_t>(payload.size() >> 8));
    input.push_back(static_cast<uint8_t>(payload.size() & 0xFF));
    input.insert(input.end(), payload.begin(), payload.end());
}

Bytes jsonPayload(const json& message) {
    // JSON payloads open with byte 1, as the hand-written ones in "other" do, while the binary
    // messages below open with 0x00.
    Bytes payload{1};
    // Indented text makes the seeds longer and gives the fuzzer whitespace to mutate. Non-ASCII
    // names are written as UTF-8.
    const std::string text = message.dump(2);
    payload.insert(payload.end(), text.begin(), text.end());
    return payload;
}

void controlPayloadSeeds() {
    const json online = {{"act", 1}, {"cmd", 20}, {"name", "Room 12"}, {"uid", "A1B2C3"}, {"ver", "3.1"},
                         {"need_password", 1}};
    const json nodeInfo = {{"act", 1}, {"cmd", 24}, {"name", "Ärzte"}, {"uid", "D4E5F6"}, {"ver", 3}};
    Bytes discovery;
    appendMessage(discovery, 1, jsonPayload(online));
    appendMessage(discovery, 2, jsonPayload(nodeInfo));
    // This message repeats the first message's uid under another name and comes from the stranger,
    // so the node list meets a duplicate uid from a second host.
    appendMessage(discovery, 2, jsonPayload(json{{"act", 1}, {"cmd", 20}, {"name", "äpfel"}, {"uid", "A1B2C3"}}));
    writeSeed("control_payload", "discovery", discovery);

    Bytes session;
    appendMessage(session, 1, jsonPayload({{"act", 1}, {"cmd", 22}, {"uid", "A1B2C3"}, {"result", 1}}));
    appendMessage(session, 1, Bytes{0x00, 0x00});  // heartbeat
    appendMessage(session, 1, jsonPayload({{"act", 1}, {"cmd", 25}, {"uid", "A1B2C3"}}));
    appendMessage(session, 1, jsonPayload({{"act", 1}, {"cmd", 27}, {"uid", "A1B2C3"}, {"locked", true}}));
    appendMessage(session, 2, jsonPayload({{"act", 1}, {"cmd", 23}, {"uid", "A1B2C3"}, {"code", 3}}));
    writeSeed("control_payload", "session", session);

    Bytes other;
    // Host 0 sends a binary message from an unknown host.
    appendMessage(other, 0, Bytes{0x00, 0x21, 0x01, 0x02, 0x03, 0x04});
    appendMessage(other, 1, Bytes{0x07, 0xFF});
    // Every field has the wrong kind here: numbers sent as text, a fraction where an integer is
    // read, an array where a name is read and a number for the uid.
    appendMessage(other, 1, textBytes("\x01{\"act\":\"1\",\"cmd\":\"24.9\",\"name\":[1,{\"a\":null}],\"uid\":12}"));
    // An array nested eight deep, where an object is expected.
    appendMessage(other, 2, textBytes("\x01[[[[[[[[1]]]]]]]]"));
    writeSeed("control_payload", "other", other);

    // What the engines of the other categories read, from the connected display and from a stranger.
    const std::vector<Bytes> engineMessages = {
        jsonPayload({{"act", 2}, {"cmd", 21}}),
        jsonPayload({{"act", 8}, {"cmd", 22}}),
        jsonPayload({{"act", 3}, {"cmd", 20}, {"width", 1920}, {"height", 1080}}),
        jsonPayload({{"act", 4}, {"cmd", 20}, {"seq", 0}, {"errorCode", 0}, {"status", 1}, {"fuid", "F1"},
                     {"name", "Deck.pptx"}, {"totalPage", 12}, {"currentPage", 3}, {"playAction", 1}}),
        jsonPayload({{"act", 4}, {"cmd", 20}, {"seq", 2}, {"errorCode", -1}}),
        jsonPayload({{"act", 4}, {"cmd", 21}, {"fuid", "F1"}, {"name", "Deck.pptx"}, {"totalPage", 12},
                     {"width", 1024.5}, {"height", 768}}),
        jsonPayload({{"act", 4}, {"cmd", 22}, {"width", 1920}, {"height", 1080}}),
        jsonPayload({{"act", 4}, {"cmd", 23}, {"status", 1}}),
        jsonPayload({{"act", 4}, {"cmd", 24}, {"status", 1}, {"file_name", "a.ppt"}}),
        jsonPayload({{"act", 5}, {"cmd", 2}, {"transmitID", "T1"}, {"resulttype", 1}, {"listeningport", 9},
                     {"startposition", 0}}),
        jsonPayload({{"act", 5}, {"cmd", 4}, {"transmitID", "T1"}, {"result", 1}}),
        jsonPayload({{"act", 5}, {"cmd", 6}, {"transmitID", "T2"}, {"resulttype", 1}, {"filesize", 4096},
                     {"listeningport", 9}}),
        jsonPayload({{"act", 5}, {"cmd", 8}, {"filename", "a.jpg"}, {"operationtype", 2}, {"operationresult", -32}}),
        jsonPayload({{"act", 6}, {"cmd", 20}, {"state", "on"}}),
        Bytes{0x00, 0xD1, 0x12, 0x34, 0x56, 0x78},
        Bytes{0x00, 0xD2, 0x80, 0x00, 0x80, 0x00},
        Bytes{0x00, 0xD3, 0xFF, 0xFF, 0x00, 0x00},
        Bytes{0x00, 0x21, 0x01},
    };
    // The same messages are written twice, once from the connected display and once from the
    // stranger, so each engine meets both senders.
    for (uint8_t host : {1, 2}) {
        Bytes engines;
        for (const Bytes& message : engineMessages) appendMessage(engines, host, message);
        writeSeed("control_payload", host == 1 ? "engines" : "engines-stranger", engines);
    }
}

// --- JSON texts as displays send them.
void jsonReadSeeds() {
    // startposition is a number written as text, and listeningport is above the 32767 a 16-bit
    // signed value can hold.
    writeSeed("json_read", "answer", json{{"act", 5}, {"cmd", 2}, {"transmitID", "42"}, {"resulttype", 1},
                                          {"listeningport", 50123}, {"startposition", "1024"}}
                                         .dump(2));
    // One member of each kind at its edges (the least 64-bit integer, the greatest unsigned one, a
    // huge negative double, padded numeric text, "Yes", null and a mixed array), so that reading
    // every member as every kind meets mismatches.
    writeSeed("json_read", "kinds", std::string(R"({"i":-9223372036854775808,"u":18446744073709551615,)"
                                                R"("d":-3.9e300,"t":" 7px","b":"Yes","n":null,"o":{"a":[1,"2",true]}})"));
    writeSeed("json_read", "nested", json{{"act", 4}, {"cmd", 1}, {"data", {{"pages", {1, 2, 3}}, {"title", "Fünf"}}}}.dump());
}

// --- Data connections: the phone's frames ([length, 2 bytes, big-endian][header]) for an upload and for a download, with file bytes after.
void dataHeaderSeeds() {
    const json upload = {{"cmd", 1}, {"filename", "IMG_0001.JPG"}, {"filesize", 2048},
                         {"deviceUUID", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"}, {"transmitID", "7"}};
    const json download = {{"cmd", 5}, {"filename", "/Deck/0012.jpg"}, {"deviceUUID", "0F1E2D3C"},
                           {"startposition", 0}, {"userinfo", "1024x768"}, {"transmitID", "8"}};
    for (const auto& [name, header] : {std::pair{"upload", upload}, std::pair{"download", download}}) {
        const std::string text = header.dump(2);
        // The two-byte big-endian length counts only the header text. A 300-byte header gives 0x01
        // 0x2C, and the four bytes appended after the text stand as the start of the file.
        Bytes frame{static_cast<uint8_t>(text.size() >> 8), static_cast<uint8_t>(text.size() & 0xFF)};
        frame.insert(frame.end(), text.begin(), text.end());
        frame.insert(frame.end(), {0xFF, 0xD8, 0xFF, 0xE0});
        writeSeed("data_header", name, frame);
    }
    // This header announces 16 bytes but only 2 follow, so the target must find no header here.
    writeSeed("data_header", "short", Bytes{0x00, 0x10, '{', '"'});
}

// --- Property lists as the app writes them.
void writePlistSeed(const std::string& name, plist_t dictionary) {
    // Writes the list through the app's own writer with mode 0600, then frees the dictionary. The
    // dictionary belongs to this function, and callers must not touch it afterwards.
    const fs::path path = root / "plist_loaders" / name;
    fs::create_directories(path.parent_path());
    platform::foundation::writePlistXml(path, dictionary, 0600);
    plist_free(dictionary);
}

void plistSeeds() {
    plist_t keychain = plist_new_dict();
    // Items added to the dictionary belong to it, so freeing the dictionary frees them too.
    plist_dict_set_item(keychain, "A1B2C3", plist_new_string("1234"));
    plist_dict_set_item(keychain, "D4E5F6", plist_new_string("pass wörd"));
    writePlistSeed("keychain", keychain);

    plist_t info = plist_new_dict();
    plist_dict_set_item(info, "CFBundleIdentifier", plist_new_string("org.kavelin.app"));
    plist_dict_set_item(info, "CFBundleShortVersionString", plist_new_string("1.0.0"));
    plist_dict_set_item(info, "CFBundleVersion", plist_new_uint(100));
    plist_dict_set_item(info, "BuildTimestamp", plist_new_string("2026-12-14 02:00"));
    writePlistSeed("info", info);

    plist_t settings = plist_new_dict();
    plist_dict_set_item(settings, "KVConnectionCount", plist_new_uint(12));
    plist_dict_set_item(settings, "KVLastDisplay", plist_new_string("Room 12"));
    plist_dict_set_item(settings, "ratio", plist_new_real(0.75));
    plist_dict_set_item(settings, "on", plist_new_bool(1));
    // The settings hold one value of each kind the loader meets, including an array, raw data and
    // a nested dictionary.
    plist_t list = plist_new_array();
    plist_array_append_item(list, plist_new_string("a"));
    plist_array_append_item(list, plist_new_data("\x01\x02", 2));
    plist_dict_set_item(settings, "list", list);
    plist_t inner = plist_new_dict();
    plist_dict_set_item(inner, "date", plist_new_date(100, 5));
    plist_dict_set_item(settings, "inner", inner);
    writePlistSeed("settings", settings);

    // Nesting at the bound the loaders take, one level past it, and far past it: where a list could
    // crash the recursive free of libplist, so that the fuzzer starts from depth.
    for (const auto& [name, depth] : {std::pair<const char*, size_t>{"deep-at-bound", platform::foundation::kMaxPlistDepth - 2},
                                      {"deep-past-bound", platform::foundation::kMaxPlistDepth - 1},
                                      {"deep-65000", 65000}}) {
        // The arrays sit under key "a" inside the dict, so the document is one level deeper than
        // the array count.
        std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>";
        // Each level costs 15 bytes ("<array>" and "</array>"), so the 65000-deep seed comes to
        // about 975,000 bytes.
        for (size_t i = 0; i < depth; ++i) text += "<array>";
        for (size_t i = 0; i < depth; ++i) text += "</array>";
        writeSeed("plist_loaders", name, text + "</dict></plist>");
    }
}

// --- A string table with the forms the parser knows, and broken entries.
void stringTableSeeds() {
    // The table opens with a UTF-8 byte-order mark. The C++ escapes leave backslash escapes in the
    // file, and the last three entries and the final comment are left unterminated on purpose.
    writeSeed("string_table", "table",
              "\xEF\xBB\xBF/* Display list */\n"
              "\"Search\" = \"Search\";\n"
              "// a line comment\n"
              "\"Quote\" = \"say \\\"hi\\\"\\n\\tthen \\\\ go\";\n"
              "\"Broken\" = \"no end;\n"
              "\"Missing\" \"equals\";\n"
              "\"Umlaut\" = \"Größe\"; \"Two\" = \"on one line\";\n"
              "/* not closed");
}

// --- Pictures: our own drawing, encoded as PNG and JPEG.
platform::graphics::Image testPicture(int width, int height) {
    // Four bytes a pixel, with rows stride bytes apart. The stride may exceed width × 4, so each
    // row's address is computed from it.
    platform::graphics::Image image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = image.data() + image.stride() * static_cast<size_t>(y) + static_cast<size_t>(x) * 4;
            // Alpha ramps across each row: for a width of 17, x = 8 gives 127 and x = 16 gives
            // 255. The max keeps a width of 1 from dividing by zero, which leaves alpha at 0.
            const uint8_t alpha = static_cast<uint8_t>(x * 255 / std::max(1, width - 1));
            // The first channel follows alpha on odd rows and is 0 on even ones. No colour value
            // exceeds its pixel's alpha.
            p[0] = static_cast<uint8_t>(alpha * (y & 1));
            p[1] = static_cast<uint8_t>(alpha / 2);
            p[2] = 0;
            p[3] = alpha;
        }
    }
    return image;
}

void imageSeeds() {
    // The PNG seeds cover a single pixel and an odd-sized 17 × 5 picture, and the JPEG seeds two
    // sizes at high and low quality.
    writeSeed("image_png", "tiny", testPicture(1, 1).encodePNG());
    writeSeed("image_png", "alpha", testPicture(17, 5).encodePNG());
    writeSeed("image_jpeg", "small", testPicture(16, 16).encodeJPEG(0.9));
    writeSeed("image_jpeg", "wide", testPicture(40, 24).encodeJPEG(0.3));

    writeSeed("svg", "shapes",
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"16\" viewBox=\"0 0 24 16\">"
              "<rect x=\"1\" y=\"1\" width=\"10\" height=\"6\" rx=\"2\" fill=\"#3A7\"/>"
              "<circle cx=\"18\" cy=\"8\" r=\"5\" stroke=\"black\" stroke-width=\"1.5\" fill=\"none\"/>"
              "<path d=\"M2 14 L22 14 Q12 4 2 14z\" fill-opacity=\"0.5\"/></svg>");
    // The text element makes the renderer load fonts, which is where the leak suppression in the
    // SVG target applies.
    writeSeed("svg", "gradient",
              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"><defs>"
              "<linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"red\"/><stop offset=\"1\"/>"
              "</linearGradient></defs><rect width=\"8\" height=\"8\" fill=\"url(#g)\"/>"
              "<text x=\"1\" y=\"7\" font-size=\"6\">K</text></svg>");
}

}  // namespace

int main(int argc, char** argv) {
    // A wrong argument count exits with 2 before any folder is touched.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-fuzz-seeds <folder>\n");
        return 2;
    }
    root = argv[1];
    // The other seed sets are written even when the clip fails, so exit status 1 means only the
    // H.264 seeds are missing.
    const bool clipWritten = nalSplitterSeeds();
    controlPayloadSeeds();
    jsonReadSeeds();
    dataHeaderSeeds();
    plistSeeds();
    stringTableSeeds();
    imageSeeds();
    return clipWritten ? 0 : 1;
}
