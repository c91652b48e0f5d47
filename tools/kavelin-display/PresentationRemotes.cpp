/*
 * Connects the WPS and whiteboard start answers and the slide show to one shared set of display
 * engines, and logs each step. The constructor builds the engines, then a remote-shows object
 * whose script calls answerFor, then a slide-show object. Both accept only the session's connected
 * host and report through observers that format a line for log. The two answers sit under a mutex,
 * read by answerFor and written by the setters. turnSlide and endSlideShow let the display act on
 * the show by itself.
 */
#include "kavelin-display/PresentationRemotes.h"

#include "kavelin-display/DisplaySession.h"

namespace kvdisplay {

using Remote = kvtest::FakeDisplayRemoteShows::Remote;

// Member order matters: options_ is initialised first so wps_ and whiteboard_ can copy from it,
// and engines_ exists before shows_ and slideShow_ are built on it. The session is captured by
// reference and must outlive this object.
PresentationRemotes::PresentationRemotes(kvtest::FakeDisplay& display, kvtest::AppEndpoint app,
                                         const DisplaySession& session, Options options)
    : options_(std::move(options)),
      wps_(options_.wps),
      whiteboard_(options_.whiteboard),
      engines_(display, std::move(app)) {
    kvtest::FakeDisplayRemoteShows::Options shows;
    // A nullopt from answerFor means the start goes unanswered.
    shows.script = [this](Remote remote, const nlohmann::json&) { return answerFor(remote); };
    shows.acceptsHost = [&session](const std::string& host) { return session.isConnectedHost(host); };
    shows.observer = [this](Remote remote, const std::string& what, const kvtest::FakeDisplayRemoteShows::State& s) {
        std::string line = std::string(remote == Remote::WPS ? "WPS" : "whiteboard") + ": " + what;
        if (s.running) {
            if (remote == Remote::WPS && !s.fileName.empty()) line += ", showing \"" + s.fileName + "\"";
            line += ", page " + std::to_string(s.page);
        }
        log(line);
    };
    shows_ = std::make_unique<kvtest::FakeDisplayRemoteShows>(engines_, std::move(shows));

    kvtest::FakeDisplaySlideShow::Options slides;
    slides.presentation = options_.slides;
    slides.acceptsHost = [&session](const std::string& host) { return session.isConnectedHost(host); };
    slides.observer = [this](const std::string& what, const kvtest::FakeDisplaySlideShow::State& s) {
        std::string line = "slide show: " + what;
        if (s.running) line += ", page " + std::to_string(s.page) + " of " + std::to_string(options_.slides.totalPage);
        log(line);
    };
    slideShow_ = std::make_unique<kvtest::FakeDisplaySlideShow>(engines_, std::move(slides));
}

// Clamps the target to 1..total: on page 1 with delta -1 the page stays 1, and turnToPage(1) is
// still called. It fails, and logs, when the show is not running or turnToPage refuses.
bool PresentationRemotes::turnSlide(int delta) {
    const auto state = slideShow_->state();
    const uint64_t total = options_.slides.totalPage;
    uint64_t page = state.page;
    if (delta < 0 && page > 1) --page;
    if (delta > 0 && page < total) ++page;
    if (!state.running || !slideShow_->turnToPage(page)) {
        log("slide show: not running, no page to turn");
        return false;
    }
    log("slide show: the display turned to page " + std::to_string(page) + " of " + std::to_string(total));
    return true;
}

bool PresentationRemotes::endSlideShow() {
    if (!slideShow_->stopShow()) {
        log("slide show: not running");
        return false;
    }
    log("slide show: the display ended the show");
    return true;
}

std::optional<nlohmann::json> PresentationRemotes::answerFor(Remote remote) const {
    const StartAnswer answer = remote == Remote::WPS ? wpsAnswer() : whiteboardAnswer();
    switch (answer) {
        case StartAnswer::silent:
            return std::nullopt;
        case StartAnswer::fail:
            return nlohmann::json{{"status", 0}};
        case StartAnswer::ok:
            break;
    }
    // Only a WPS ok names the file opened, by default {"status":1,"file_name":"Lesson.docx"}.
    if (remote == Remote::WPS) return nlohmann::json{{"status", 1}, {"file_name", options_.wpsFileName}};
    return nlohmann::json{{"status", 1}};
}

StartAnswer PresentationRemotes::wpsAnswer() const {
    std::lock_guard lock(mutex_);
    return wps_;
}

StartAnswer PresentationRemotes::whiteboardAnswer() const {
    std::lock_guard lock(mutex_);
    return whiteboard_;
}

void PresentationRemotes::setWPSAnswer(StartAnswer answer) { setAnswer(wps_, answer, "WPS"); }

void PresentationRemotes::setWhiteboardAnswer(StartAnswer answer) { setAnswer(whiteboard_, answer, "whiteboard"); }

void PresentationRemotes::setAnswer(StartAnswer& slot, StartAnswer answer, const char* remote) {
    {
        std::lock_guard lock(mutex_);
        slot = answer;
    }
    // Logged after the lock is released, so the log callback never runs while mutex_ is held.
    log(std::string(remote) + " starts are answered: " + startAnswerName(answer));
}

kvtest::FakeDisplayRemoteShows::State PresentationRemotes::state(Remote remote) const { return shows_->state(remote); }

void PresentationRemotes::log(const std::string& line) const {
    if (options_.log) options_.log(line);
}

}  // namespace kvdisplay
