/*
 * Answers the app's spotlight on and off requests for a simulated display. The constructor
 * registers two JSON responders that share one State with the accessors. Each request reads the
 * scripted answer, updates the on flag and reports back by TCP. setAnswer changes the script under
 * the same mutex the responders read it with. The name functions convert between SpotlightAnswer
 * and words for scripting.
 */
#include "kavelin-display/DisplaySpotlight.h"

#include <mutex>

namespace kvdisplay {

namespace {
constexpr int64_t kSpotlightCategory = 8;
constexpr int64_t kOn = 1, kOff = 2, kReportOn = 21, kReportOff = 22;
}  // namespace

// Matches exact lower-case words only, so "Confirm" gives nullopt.
std::optional<SpotlightAnswer> spotlightAnswerNamed(const std::string& name) {
    if (name == "confirm") return SpotlightAnswer::Confirm;
    if (name == "refuse") return SpotlightAnswer::Refuse;
    if (name == "silent") return SpotlightAnswer::Silent;
    return std::nullopt;
}

const char* spotlightAnswerName(SpotlightAnswer answer) {
    switch (answer) {
        case SpotlightAnswer::Confirm:
            return "confirm";
        case SpotlightAnswer::Refuse:
            return "refuse";
        case SpotlightAnswer::Silent:
            return "silent";
    }
    // Reached only for a value outside the enum's three members.
    return "?";
}

struct DisplaySpotlight::State {
    kvtest::FakeDisplay& display;
    kvtest::AppEndpoint app;
    Options options;
    mutable std::mutex mutex;
    bool on = false;

    State(kvtest::FakeDisplay& display, kvtest::AppEndpoint app, Options options)
        : display(display), app(std::move(app)), options(std::move(options)) {}

    void log(const std::string& line) const {
        if (options.log) options.log(line);
    }

    void requested(const kvtest::FakeDisplay::Message& request, bool wantsOn) {
        // A filtered-out host gets no answer and no log line, unlike Silent, which logs the
        // request it ignores.
        if (options.acceptsHost && !options.acceptsHost(request.fromHost)) return;
        SpotlightAnswer answer;
        {
            std::lock_guard lock(mutex);
            // The answer is copied and the lock released before sending, so a slow send does not
            // hold up setAnswer or isOn.
            answer = options.answer;
        }
        if (answer == SpotlightAnswer::Silent) {
            log(std::string("spotlight ") + (wantsOn ? "on" : "off") + " asked: not answered (silent)");
            return;
        }
        // Confirm with on reports on; every other case reports off. Refuse turns an on request
        // into an off report, and an off request is reported off whatever the script says.
        const bool nowOn = wantsOn && answer == SpotlightAnswer::Confirm;
        {
            std::lock_guard lock(mutex);
            // The flag changes even if the report fails to send below.
            on = nowOn;
        }
        nlohmann::json report{{"act", kSpotlightCategory}, {"cmd", nowOn ? kReportOn : kReportOff}};
        // The app's "seq" is copied back unchanged, whatever its JSON type.
        if (request.json && request.json->contains("seq")) report["seq"] = (*request.json)["seq"];
        const bool sent =
            display.sendTcp(kvtest::FakeDisplay::jsonEnvelope(report), request.fromHost, app.tcpPort);
        log(std::string("spotlight ") + (wantsOn ? "on" : "off") + " asked: answered " +
            (nowOn ? "on" : "off") + (sent ? "" : " (the app did not take it)"));
    }
};

DisplaySpotlight::DisplaySpotlight(kvtest::FakeDisplay& display, kvtest::AppEndpoint app, Options options)
    : state_(std::make_shared<State>(display, std::move(app), std::move(options))) {
    // The responders capture a shared_ptr copy, so the State outlives this object for as long as
    // the display keeps them.
    auto state = state_;
    display.onJson(
        kSpotlightCategory, kOn,
        [state](kvtest::FakeDisplay&, const kvtest::FakeDisplay::Message& m) { state->requested(m, true); });
    display.onJson(
        kSpotlightCategory, kOff,
        [state](kvtest::FakeDisplay&, const kvtest::FakeDisplay::Message& m) { state->requested(m, false); });
}

SpotlightAnswer DisplaySpotlight::answer() const {
    std::lock_guard lock(state_->mutex);
    return state_->options.answer;
}

void DisplaySpotlight::setAnswer(SpotlightAnswer answer) {
    {
        std::lock_guard lock(state_->mutex);
        state_->options.answer = answer;
    }
    // Logged after the lock is released; the log callback never runs under the mutex.
    state_->log(std::string("spotlight answers: ") + spotlightAnswerName(answer));
}

bool DisplaySpotlight::isOn() const {
    std::lock_guard lock(state_->mutex);
    return state_->on;
}

}  // namespace kvdisplay
