#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "support/FakeDisplay.h"
#include "support/FakeDisplayEngines.h"
#include "kavelin-display/StartAnswer.h"
#include "support/FakeDisplayRemoteShows.h"
#include "support/FakeDisplaySlideShow.h"

namespace kvdisplay {

class DisplaySession;

// The display's presentations for the connected app. The slide show runs one presentation (the deck
// it serves), starts it where it was left, answers its commands with feedback 20 and 21, and may turn
// the page or end the show by itself. The WPS and whiteboard applications answer a start as set
// (opened, refused, or not at all), echoing the start's seq; the page commands and the WPS stop move
// what the display shows. Every step is logged in one line. Commands from another host than the
// connected app are not followed.
class PresentationRemotes {
public:
    using Log = std::function<void(const std::string& line)>;

    struct Options {
        StartAnswer wps = StartAnswer::ok;
        std::string wpsFileName = "Lesson.docx";  // the document a WPS start opens
        StartAnswer whiteboard = StartAnswer::ok;
        // The presentation the slide show runs (its id and pages are the served deck's).
        kvtest::FakeDisplaySlideShow::Presentation slides;
        Log log;
    };

    PresentationRemotes(kvtest::FakeDisplay& display, kvtest::AppEndpoint app, const DisplaySession& session,
                        Options options);

    StartAnswer wpsAnswer() const;
    void setWPSAnswer(StartAnswer answer);
    StartAnswer whiteboardAnswer() const;
    void setWhiteboardAnswer(StartAnswer answer);

    kvtest::FakeDisplayRemoteShows::State state(kvtest::FakeDisplayRemoteShows::Remote remote) const;

    // The slide show: its state, and the display's own page turns and stop (false while it does not run).
    kvtest::FakeDisplaySlideShow::State slideShowState() const { return slideShow_->state(); }
    bool turnSlide(int delta);
    bool endSlideShow();

private:
    std::optional<nlohmann::json> answerFor(kvtest::FakeDisplayRemoteShows::Remote remote) const;
    void setAnswer(StartAnswer& slot, StartAnswer answer, const char* remote);
    void log(const std::string& line) const;

    const Options options_;
    mutable std::mutex mutex_;
    StartAnswer wps_;
    StartAnswer whiteboard_;
    kvtest::FakeDisplayEngines engines_;
    std::unique_ptr<kvtest::FakeDisplayRemoteShows> shows_;
    std::unique_ptr<kvtest::FakeDisplaySlideShow> slideShow_;
};

}  // namespace kvdisplay
