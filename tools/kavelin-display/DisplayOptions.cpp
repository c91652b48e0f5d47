/*
 * Turns the display's command line into DisplayOptions, or a message naming the first bad
 * argument. parseDisplayOptions builds a map from option name to a reader lambda that writes into
 * the options being filled, and each reader returns an empty string on success or an error text.
 * Arguments are taken as "--opt=value" or as "--opt value", and parsing stops at the first unknown
 * option, missing value or failed reader. After all arguments are read, the display's ports are
 * checked against the app's. displayUsage builds its defaults column from a default-constructed
 * DisplayOptions.
 */
#include "kavelin-display/DisplayOptions.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

namespace kvdisplay {

namespace {

constexpr int kMinSide = 16, kMaxWidth = 7680, kMaxHeight = 4320;
constexpr int kMaxFps = 120;
constexpr long kMaxSlides = 10000;
// Long enough for any real name; a datagram carries it with room to spare.
constexpr size_t kMaxText = 4096;

std::optional<long> wholeNumber(const std::string& text) {
    long value = 0;
    const char* end = text.data() + text.size();
    // from_chars takes no leading '+' or spaces, and the stop check refuses trailing text, so
    // "12x" and " 12" give nullopt. "-5" parses, and each caller's range check turns it away.
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // An empty string is refused here before its value could be used.
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// Text the display puts in its JSON answers must be UTF-8.
bool isUtf8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

std::string readText(const std::string& option, const std::string& value, std::string& out) {
    // The checks run in order: empty, then length, then UTF-8. The target is written only when all
    // three pass.
    if (value.empty()) return option + " must not be empty";
    if (value.size() > kMaxText) return option + " is longer than " + std::to_string(kMaxText) + " bytes";
    if (!isUtf8(value)) return option + " is not UTF-8 text";
    out = value;
    return {};
}

std::string readPort(const std::string& option, const std::string& value, uint16_t& out) {
    const auto number = wholeNumber(value);
    // "0" and "70000" are refused and "8080" is accepted; values outside long make wholeNumber
    // fail first.
    if (!number || *number < 1 || *number > 65535)
        return option + " needs a port from 1 to 65535, not \"" + value + "\"";
    out = static_cast<uint16_t>(*number);
    return {};
}

std::string readSize(const std::string& value, int& width, int& height) {
    // Splits at the first 'x'. "1920x1080" gives 1920 and 1080, "1920" has no height, "x1080" has
    // no width, and "1920x1080x2" fails because "1080x2" is not a whole number.
    const auto x = value.find('x');
    const auto w = wholeNumber(value.substr(0, x)),
               h = x == std::string::npos ? std::nullopt : wholeNumber(value.substr(x + 1));
    // Odd sides are refused as well, so "1921x1080" fails even though it is in range.
    if (!w || !h || *w < kMinSide || *h < kMinSide || *w > kMaxWidth || *h > kMaxHeight || *w % 2 || *h % 2) {
        return "--size needs WIDTHxHEIGHT, even numbers from " + std::to_string(kMinSide) + "x" +
               std::to_string(kMinSide) + " to " + std::to_string(kMaxWidth) + "x" +
               std::to_string(kMaxHeight) + ", not \"" + value + "\"";
    }
    width = static_cast<int>(*w);
    height = static_cast<int>(*h);
    return {};
}

std::string readStartAnswer(const std::string& option, const std::string& value, StartAnswer& out) {
    const auto answer = parseStartAnswer(value);
    if (!answer) return option + " needs ok, fail or silent, not \"" + value + "\"";
    out = *answer;
    return {};
}

}  // namespace

ParsedDisplayOptions parseDisplayOptions(const std::vector<std::string>& arguments) {
    ParsedDisplayOptions parsed;
    DisplayOptions& o = parsed.options;
    using Reader = std::function<std::string(const std::string& option, const std::string& value)>;
    // The lambdas capture o by reference, so the map must not outlive parsed; both live only in
    // this call.
    const std::map<std::string, Reader> readers = {
        {"--name", [&](auto& option, auto& value) { return readText(option, value, o.name); }},
        {"--uid", [&](auto& option, auto& value) { return readText(option, value, o.uid); }},
        {"--password",
         [&](auto& option, auto& value) { return readText(option, value, o.password.emplace()); }},
        {"--size", [&](auto&, auto& value) { return readSize(value, o.width, o.height); }},
        {"--fps",
         [&](auto&, auto& value) {
             const auto fps = wholeNumber(value);
             if (!fps || *fps < 1 || *fps > kMaxFps)
                 return "--fps needs a whole number from 1 to " + std::to_string(kMaxFps) + ", not \"" +
                        value + "\"";
             o.fps = static_cast<int>(*fps);
             return std::string();
         }},
        {"--bind",
         [&](auto&, auto& value) {
             in_addr address{};
             // inet_pton returns 1 only for a dotted IPv4 address; host names and IPv6 are
             // refused.
             if (inet_pton(AF_INET, value.c_str(), &address) != 1)
                 return "--bind needs an IPv4 address, not \"" + value + "\"";
             o.bindAddress = value;
             return std::string();
         }},
        {"--udp-port", [&](auto& option, auto& value) { return readPort(option, value, o.udpPort); }},
        {"--tcp-port", [&](auto& option, auto& value) { return readPort(option, value, o.tcpPort); }},
        {"--app-udp-port", [&](auto& option, auto& value) { return readPort(option, value, o.appUdpPort); }},
        {"--app-tcp-port", [&](auto& option, auto& value) { return readPort(option, value, o.appTcpPort); }},
        {"--stream-port",
         [&](auto& option, auto& value) { return readPort(option, value, o.appStreamPort); }},
        {"--wps", [&](auto& option, auto& value) { return readStartAnswer(option, value, o.wps); }},
        {"--wps-file", [&](auto& option, auto& value) { return readText(option, value, o.wpsFile); }},
        {"--whiteboard", [&](auto& option, auto& value) { return readStartAnswer(option, value, o.whiteboard); }},
        {"--upload-folder", [&](auto& option, auto& value) { return readText(option, value, o.uploadFolder); }},
        {"--slides",
         [&](auto&, auto& value) {
             const auto pages = wholeNumber(value);
             if (!pages || *pages < 1 || *pages > kMaxSlides)
                 return "--slides needs a whole number from 1 to " + std::to_string(kMaxSlides) + ", not \"" +
                        value + "\"";
             o.slides = static_cast<uint64_t>(*pages);
             return std::string();
         }},
        {"--spotlight",
         [&](auto&, auto& value) {
             // Unknown names give nullopt, which is reported rather than mapped to a default.
             const auto answer = spotlightAnswerNamed(value);
             if (!answer) return "--spotlight needs confirm, refuse or silent, not \"" + value + "\"";
             o.spotlight = *answer;
             return std::string();
         }},
        {"--qr-code", [&](auto& option, auto& value) { return readText(option, value, o.qrCodePath.emplace()); }},
    };

    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Help does not end parsing; later arguments are still read and can still produce an
        // error.
        if (argument == "--help" || argument == "-h") {
            parsed.help = true;
            continue;
        }
        // Only the first '=' splits, so "--name=a=b" sets the name to "a=b".
        const auto equals = argument.find('=');
        const std::string option = argument.substr(0, equals);
        const auto reader = readers.find(option);
        if (reader == readers.end()) {
            parsed.error = "unknown option \"" + option + "\"";
            return parsed;
        }
        std::string value;
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            // The next argument is taken as the value whatever it looks like, so "--name --fps"
            // names the display "--fps".
            value = arguments[++i];
        } else {
            parsed.error = option + " needs a value";
            return parsed;
        }
        // A failing reader ends parsing; options read before it stay set in parsed.options.
        if (auto error = reader->second(option, value); !error.empty()) {
            parsed.error = error;
            return parsed;
        }
    }
    // Checked only after every argument is read, so two options together cannot slip past. The TCP
    // port is compared with both of the app's TCP-side ports, and the defaults 17990 and 17991
    // pass.
    if (o.udpPort == o.appUdpPort || o.tcpPort == o.appTcpPort || o.tcpPort == o.appStreamPort) {
        parsed.error = "the display's ports must differ from the app's (" + std::to_string(o.appUdpPort) +
                       ", " + std::to_string(o.appTcpPort) + ", " + std::to_string(o.appStreamPort) +
                       ") so that both run on one host";
    }
    return parsed;
}

std::string displayUsage() {
    // The defaults column reads a default-constructed DisplayOptions, so the usage text follows
    // the struct's initialisers.
    const DisplayOptions d;
    const auto port = [](uint16_t p) { return std::to_string(p); };
    const struct {
        const char* option;
        const char* meaning;
        std::string byDefault;
    } lines[] = {
        {"--name TEXT", "its name", "\"" + d.name + "\""},
        {"--uid TEXT", "its identity", d.uid},
        {"--password TEXT", "connects must give it", "none"},
        {"--size WxH", "its screen and stream size",
         std::to_string(d.width) + "x" + std::to_string(d.height)},
        {"--fps N", "pictures per second", std::to_string(d.fps)},
        {"--bind ADDRESS", "where it listens; 0.0.0.0 also hears broadcasts", d.bindAddress},
        {"--udp-port P", "its UDP port", port(d.udpPort)},
        {"--tcp-port P", "its TCP port", port(d.tcpPort)},
        {"--app-udp-port P", "the app's UDP port", port(d.appUdpPort)},
        {"--app-tcp-port P", "the app's TCP port", port(d.appTcpPort)},
        {"--stream-port P", "the app's stream port", port(d.appStreamPort)},
        {"--wps ANSWER", "WPS starts: ok, fail or silent", startAnswerName(d.wps)},
        {"--wps-file NAME", "the document a WPS start opens", "\"" + d.wpsFile + "\""},
        {"--whiteboard ANSWER", "whiteboard starts: ok, fail or silent", startAnswerName(d.whiteboard)},
        {"--upload-folder DIR", "where uploads go", "a new temporary folder"},
        {"--slides N", "pages of the slide deck it serves", std::to_string(d.slides)},
        {"--spotlight ANSWER", "confirm, refuse or silent: how spotlight switches are answered",
         spotlightAnswerName(d.spotlight)},
        {"--qr-code FILE", "writes its QR code there as a PNG picture", "none"},
    };
    std::string usage =
        "usage: kavelin-display [options]\n"
        "A simulated display for trying the app on one host: it answers discovery and connects, sends\n"
        "heartbeats, streams a moving picture when the app mirrors its screen, and answers WPS and\n"
        "whiteboard starts.\n";
    for (const auto& line : lines) {
        std::string option = line.option;
        // Pads the option column to 22 characters, with at least one space after any longer
        // option; "--name TEXT" (11 characters) gets 11 spaces.
        option.resize(std::max<size_t>(option.size() + 1, 22), ' ');
        usage += "  " + option + line.meaning + " (" + line.byDefault + ")\n";
    }
    return usage;
}

}  // namespace kvdisplay
