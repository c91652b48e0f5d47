#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/FakeDisplay.h"
#include "support/FakeDisplayEngines.h"

namespace kvdisplay {

// How the display answers the app's spotlight switches.
enum class SpotlightAnswer {
    Confirm,  // on (8/1) with 21, off (8/2) with 22
    Refuse,   // both with 22: the spotlight stays off
    Silent,   // no answer: the app gives up on its own
};

// "confirm", "refuse", "silent"; nullopt for any other word.
std::optional<SpotlightAnswer> spotlightAnswerNamed(const std::string& name);
const char* spotlightAnswerName(SpotlightAnswer answer);

// The display's spotlight: answers the app's switches as scripted, by TCP to the host that asked at the
// app's port, each answer carrying the request's "seq" when it had one. Only hosts that `acceptsHost`
// lets through are answered (all when it is empty).
class DisplaySpotlight {
public:
    using Log = std::function<void(const std::string& line)>;

    struct Options {
        SpotlightAnswer answer = SpotlightAnswer::Confirm;
        std::function<bool(const std::string& host)> acceptsHost;
        Log log;
    };

    // Adds its responders to `display`; the display must be stopped before this goes.
    DisplaySpotlight(kvtest::FakeDisplay& display, kvtest::AppEndpoint app, Options options);

    SpotlightAnswer answer() const;
    void setAnswer(SpotlightAnswer answer);
    // What the display last said: the spotlight is on.
    bool isOn() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace kvdisplay
