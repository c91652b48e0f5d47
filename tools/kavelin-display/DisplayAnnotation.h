#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kavelin-display/DisplaySession.h"
#include "support/FakeDisplay.h"
#include "support/FakeDisplayEngines.h"

namespace kvdisplay {

// The display's side of annotation. It follows the connected app's pen (annotation over the screen or
// a slide, colour, eraser, width) and tells each stroke the app draws in one line when it ends: which
// pen, in which colour, how many points, where it began and ended and the box it covered, in fractions
// of the picture. It answers the app's enter and exit with its annotation state, announces that state on
// command, and draws strokes of its own on the app's annotation layer.
class DisplayAnnotation {
public:
    using Log = std::function<void(const std::string& line)>;
    using Point = std::pair<uint16_t, uint16_t>;

    struct Options {
        int width = 1920;  // the display's screen, for round sample strokes
        int height = 1080;
        Log log;  // lines for the person watching, from any thread
    };

    // Serves on `display`; stop the display before this goes.
    DisplayAnnotation(kvtest::FakeDisplay& display, kvtest::AppEndpoint app, DisplaySession& session, Options options);
    ~DisplayAnnotation();
    DisplayAnnotation(const DisplayAnnotation&) = delete;
    DisplayAnnotation& operator=(const DisplayAnnotation&) = delete;

    // The state the display last announced or answered.
    bool annotating() const;
    // Announces annotation on or off ({"act":6,"cmd":20,"state":"on"|"off"}) to the connected app.
    // False when no app is connected or it cannot be reached.
    bool sendState(bool on);
    // Draws a stroke of its own through the points (0..65535 of its screen): down at the first, moves,
    // up at the last, each a datagram to the connected app. False when no app is connected, the stroke
    // has no point, or a datagram cannot be sent.
    bool sendStroke(const std::vector<Point>& points);
    // A circle of 48 points (a tenth of the screen's width across), somewhere else at each call.
    bool sendSampleStroke();

    // How many of the app's strokes were told so far.
    size_t finishedStrokeCount() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace kvdisplay
