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

namespace kvdisplay {

class DisplaySession;

// The display's WPS and whiteboard applications for the connected app: a start is answered as set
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
        Log log;
    };

    PresentationRemotes(kvtest::FakeDisplay& display, kvtest::AppEndpoint app, const DisplaySession& session,
                        Options options);

    StartAnswer wpsAnswer() const;
    void setWPSAnswer(StartAnswer answer);
    StartAnswer whiteboardAnswer() const;
    void setWhiteboardAnswer(StartAnswer answer);

    kvtest::FakeDisplayRemoteShows::State state(kvtest::FakeDisplayRemoteShows::Remote remote) const;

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
};

}  // namespace kvdisplay
