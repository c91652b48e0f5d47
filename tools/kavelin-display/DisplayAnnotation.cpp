/*
 * Follows the connected app's annotation pen and strokes, answers its enter and exit, and sends
 * strokes of the display's own. The constructor hooks one JSON responder per annotation command
 * and one byte responder into the display, and all of them share a single State held through a
 * shared_ptr. JSON messages update the Pen. Pointer datagrams are split into a family (laser,
 * screen or slide) and a phase (down, move, up), folded into that family's Tally, and turned into
 * one log line when the stroke ends. The mutex guards the pen, the tallies and the counters, and
 * log lines are written only after it is released.
 */
#include "kavelin-display/DisplayAnnotation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace kvdisplay {

namespace {

constexpr int64_t kAnnotationCategory = 6;
constexpr int64_t kEnter = 0, kExit = 1, kPenColour = 2, kEraser = 3, kPenWidth = 4, kState = 20;
constexpr uint8_t kStrokeDown = 0xD1, kStrokeMove = 0xD2, kStrokeUp = 0xD3;

// What the app's pen is, as its messages said.
struct Pen {
    double red = 255, green = 0, blue = 0;
    bool eraser = false;
    int64_t width = 8;

    // An eraser is described by its width alone; colour components are printed rounded to whole
    // numbers by %.0f.
    std::string describe() const {
        char text[96];
        if (eraser) {
            std::snprintf(text, sizeof text, "eraser, width %lld", static_cast<long long>(width));
        } else {
            std::snprintf(text, sizeof text, "colour (%.0f, %.0f, %.0f), width %lld", red, green, blue,
                          static_cast<long long>(width));
        }
        return text;
    }
};

// One stroke as it comes in, kept to a few numbers however many points it has.
struct Tally {
    bool open = false;
    std::string tool;
    size_t points = 0;
    // Set when a move or up arrives with no stroke open, so the stroke's first point is not a
    // down.
    bool startedWithoutDown = false;
    uint16_t firstX = 0, firstY = 0, lastX = 0, lastY = 0;
    uint16_t minX = 0, maxX = 0, minY = 0, maxY = 0;

    void start(std::string usedTool, uint16_t x, uint16_t y, bool withoutDown) {
        *this = {};
        open = true;
        tool = std::move(usedTool);
        startedWithoutDown = withoutDown;
        firstX = lastX = minX = maxX = x;
        firstY = lastY = minY = maxY = y;
        points = 1;
    }
    void add(uint16_t x, uint16_t y) {
        ++points;
        lastX = x;
        lastY = y;
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
};

// Maps the 0..65535 wire range onto 0..1; for example 32768 gives about 0.500.
double fraction(uint16_t value) { return value / 65535.0; }

// A colour component as the app writes it: a number, or the text of one.
std::optional<double> component(const nlohmann::json& object, const char* key) {
    // A missing key, a value that is neither number nor string, text with no leading number, or an
    // infinite or NaN value gives nullopt, and the caller keeps the old component. Text such as
    // "12abc" yields 12, because only a parse that consumed nothing is refused.
    auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    if (found->is_number()) return found->get<double>();
    if (!found->is_string()) return std::nullopt;
    const std::string& text = found->get_ref<const std::string&>();
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

struct DisplayAnnotation::State {
    State(kvtest::FakeDisplay& display, kvtest::AppEndpoint app, DisplaySession& session, Options options)
        : display(display), app(app), session(session), options(std::move(options)) {}

    kvtest::FakeDisplay& display;
    const kvtest::AppEndpoint app;
    DisplaySession& session;
    const Options options;

    // Guards annotating, pen, the three tallies, finished and samples; the references and options
    // never change after construction.
    mutable std::mutex mutex;
    bool annotating = false;
    Pen pen;
    // The screen pen, the slide pen and the laser: each may have a stroke open.
    Tally screen, slide, laser;
    size_t finished = 0;
    int samples = 0;

    void tell(const std::string& line) const {
        if (options.log) options.log(line);
    }

    bool sendJson(const nlohmann::json& object, const std::string& host) {
        return display.sendTcp(kvtest::FakeDisplay::jsonEnvelope(object), host, app.tcpPort);
    }

    bool sendState(bool on, const std::string& host) {
        {
            std::lock_guard lock(mutex);
            // The flag is set before the send, so annotating() reports the announced state even
            // when the message cannot be delivered.
            annotating = on;
        }
        return sendJson({{"act", kAnnotationCategory}, {"cmd", kState}, {"state", on ? "on" : "off"}}, host);
    }

    // The line for a stroke that ended (or was cut short by the next one). Called under the lock.
    std::string finish(Tally& tally, const char* what, const char* ending) {
        tally.open = false;
        ++finished;
        char text[512];
        // snprintf truncates the line at 511 characters if the pen description makes it longer.
        std::snprintf(text, sizeof text,
                      "%s%s: %zu point%s from (%.3f, %.3f) to (%.3f, %.3f), covering x %.3f-%.3f, y %.3f-%.3f%s%s",
                      what, tally.tool.c_str(), tally.points, tally.points == 1 ? "" : "s", fraction(tally.firstX),
                      fraction(tally.firstY), fraction(tally.lastX), fraction(tally.lastY), fraction(tally.minX),
                      fraction(tally.maxX), fraction(tally.minY), fraction(tally.maxY),
                      tally.startedWithoutDown ? " (began without a down)" : "", ending);
        return text;
    }

    void point(const kvtest::FakeDisplay::Message& message) {
        const auto body = message.body();
        // Bodies shorter than five bytes, and points from any host other than the connected one,
        // are dropped without a line.
        if (body.size() < 5 || !session.isConnectedHost(message.fromHost)) return;
        const uint8_t action = body[0];
        // Coordinates are big-endian: bytes 1 and 2 give x, bytes 3 and 4 give y.
        const auto x = static_cast<uint16_t>(body[1] << 8 | body[2]);
        const auto y = static_cast<uint16_t>(body[3] << 8 | body[4]);
        // The high nibble picks the family and the low nibble the phase; 0xD2, for example, is a
        // move on the screen, matching kStrokeMove.
        const int family = action & 0xF0, phase = action & 0x0F;
        if ((family != 0xC0 && family != 0xD0 && family != 0xE0) || phase < 1 || phase > 3) return;

        std::vector<std::string> lines;
        {
            std::lock_guard lock(mutex);
            Tally& tally = family == 0xC0 ? laser : family == 0xD0 ? screen : slide;
            const char* what = family == 0xC0 ? "laser" : family == 0xD0 ? "stroke on the screen" : "stroke on the slide";
            // The pen is described on every point, but only start keeps it, so a stroke shows the
            // pen it began with.
            const std::string tool = family == 0xC0 ? std::string() : " with the " + pen.describe();
            if (phase == 1) {
                // A down while a stroke is still open ends the old one first, marked as having had
                // no up.
                if (tally.open) lines.push_back(finish(tally, what, " (no up)"));
                tally.start(tool, x, y, false);
            } else if (!tally.open) {
                // A lone up therefore gives a one-point stroke flagged as having begun without a
                // down.
                tally.start(tool, x, y, true);
            } else {
                tally.add(x, y);
            }
            // An up is added as a point first, then closes the stroke in the same call.
            if (phase == 3) lines.push_back(finish(tally, what, ""));
        }
        // Lines are told after the lock is dropped, so the log callback never runs while the mutex
        // is held.
        for (const auto& line : lines) tell(line);
    }

    void penMessage(const kvtest::FakeDisplay::Message& message) {
        if (!message.json || !session.isConnectedHost(message.fromHost)) return;
        const nlohmann::json& json = *message.json;
        // A missing cmd becomes -1 and falls to the default, changing nothing.
        const int64_t cmd = json.value("cmd", int64_t{-1});
        std::lock_guard lock(mutex);
        switch (cmd) {
        case kPenColour:
            pen.red = component(json, "r").value_or(pen.red);
            pen.green = component(json, "g").value_or(pen.green);
            pen.blue = component(json, "b").value_or(pen.blue);
            // Choosing a colour always switches the eraser off, even if no component could be
            // read.
            pen.eraser = false;
            break;
        // Any state other than "on", including a missing one, turns the eraser off.
        case kEraser: pen.eraser = json.value("state", std::string()) == "on"; break;
        case kPenWidth: {
            auto width = json.find("width");
            // Only integer widths are taken; 8.5 or "8" leave the width as it was.
            if (width != json.end() && width->is_number_integer()) pen.width = width->get<int64_t>();
            break;
        }
        default: break;
        }
    }
};

DisplayAnnotation::DisplayAnnotation(kvtest::FakeDisplay& display, kvtest::AppEndpoint app, DisplaySession& session,
                                     Options options)
    : state_(std::make_shared<State>(display, app, session, std::move(options))) {
    // The responders keep the state alive; the display is stopped before this object goes.
    auto state = state_;
    // Enter and exit reach penMessage too, but its switch ignores them; only the reply below acts
    // on them.
    for (int64_t cmd : {kEnter, kExit, kPenColour, kEraser, kPenWidth}) {
        display.onJson(kAnnotationCategory, cmd, [state](kvtest::FakeDisplay&, const kvtest::FakeDisplay::Message& m) {
            state->penMessage(m);
            // The display confirms entering and leaving annotation with its state.
            const int64_t cmd = m.json ? m.json->value("cmd", int64_t{-1}) : -1;
            // The reply goes to the host that sent the command, and only if it is the connected
            // one.
            if ((cmd == kEnter || cmd == kExit) && state->session.isConnectedHost(m.fromHost))
                state->sendState(cmd == kEnter, m.fromHost);
        });
    }
    // Every byte message reaches point, which does its own filtering by length, host and action.
    display.onBytes([state](kvtest::FakeDisplay&, const kvtest::FakeDisplay::Message& m) { state->point(m); });
}

DisplayAnnotation::~DisplayAnnotation() = default;

bool DisplayAnnotation::annotating() const {
    std::lock_guard lock(state_->mutex);
    return state_->annotating;
}

bool DisplayAnnotation::sendState(bool on) {
    const auto connected = state_->session.connectedApp();
    if (!connected) {
        state_->tell("no app connected: annotation state not sent");
        return false;
    }
    state_->tell(std::string("annotation ") + (on ? "on" : "off"));
    return state_->sendState(on, connected->host);
}

bool DisplayAnnotation::sendStroke(const std::vector<Point>& points) {
    const auto connected = state_->session.connectedApp();
    if (!connected || points.empty()) return false;
    for (size_t i = 0; i < points.size(); ++i) {
        // The first point is a down, the last an up, and the rest moves; three points send D1, D2,
        // D3, while a single point sends only a down.
        const uint8_t action = i == 0 ? kStrokeDown : i + 1 == points.size() ? kStrokeUp : kStrokeMove;
        const auto [x, y] = points[i];
        // Encoded big-endian, the same layout point decodes.
        const kvtest::FakeDisplay::Bytes body{action, static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x & 0xFF),
                                              static_cast<uint8_t>(y >> 8), static_cast<uint8_t>(y & 0xFF)};
        // Stops at the first failed datagram; any earlier ones have already gone out.
        if (!state_->display.sendUdp(kvtest::FakeDisplay::bytesEnvelope(body), connected->host, state_->app.udpPort))
            return false;
    }
    return true;
}

bool DisplayAnnotation::sendSampleStroke() {
    if (!state_->session.connectedApp()) {
        state_->tell("no app connected: nothing drawn");
        return false;
    }
    int n = 0;
    {
        std::lock_guard lock(state_->mutex);
        // Each call takes the next sample number under the lock, so concurrent calls get different
        // positions.
        n = state_->samples++;
    }
    // cx cycles through 0.3 to 0.7 over five calls and cy through 0.35 to 0.65 over four; n = 6
    // gives (0.4, 0.55).
    const double cx = 0.3 + 0.1 * (n % 5), cy = 0.35 + 0.1 * (n % 4), radius = 0.08;
    // Round on the display's screen: the vertical radius in fractions of its height.
    const auto& o = state_->options;
    // At 1920x1080 aspect is about 1.778, so the vertical radius is 0.142 of the height: 153.6
    // pixels, the same as 0.08 of the width.
    const double aspect = o.width > 0 && o.height > 0 ? static_cast<double>(o.width) / o.height : 1.0;
    std::vector<Point> points;
    // Runs 49 times; the last angle equals the first, so the stroke ends where it began.
    for (int i = 0; i <= 48; ++i) {
        const double a = 2 * M_PI * i / 48;
        // The largest extents (0.78 across, about 0.79 down at 16:9) stay below 1, so the casts do
        // not wrap.
        points.emplace_back(static_cast<uint16_t>((cx + radius * std::cos(a)) * 65535),
                            static_cast<uint16_t>((cy + radius * aspect * std::sin(a)) * 65535));
    }
    char text[96];
    std::snprintf(text, sizeof text, "drawing a circle around (%.2f, %.2f)", cx, cy);
    state_->tell(text);
    return sendStroke(points);
}

size_t DisplayAnnotation::finishedStrokeCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->finished;
}

}  // namespace kvdisplay
