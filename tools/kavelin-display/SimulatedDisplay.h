#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kavelin-display/DisplayAnnotation.h"
#include "kavelin-display/DisplaySession.h"
#include "kavelin-display/DisplayUploads.h"
#include "kavelin-display/DisplaySpotlight.h"
#include "kavelin-display/PresentationRemotes.h"
#include "support/FakeDisplay.h"
#include "support/FakeDisplayEngines.h"
#include "support/FakeDisplayMirroring.h"

namespace kvdisplay {

// The simulated display: a FakeDisplay that logs every message it receives in one line, with the
// session (discovery, connect, lock, heartbeats, close) and the screen (its size and a moving picture
// streamed to the connected app while it mirrors). Each later part of the protocol it serves is a piece
// of its own, added here.
class SimulatedDisplay {
public:
    using Log = std::function<void(const std::string& line)>;
    using Seconds = kvtest::FakeDisplay::Seconds;

    struct Options {
        kvtest::FakeDisplayIdentity identity;
        std::optional<std::string> password;
        int width = 1920;
        int height = 1080;
        int fps = 30;
        uint16_t streamPort = 7993;  // the app's
        // When set, asked at each stream connect instead (a port the app's system chose).
        std::function<uint16_t()> streamPortSource;
        Seconds heartbeatPeriod{2.0};
        std::filesystem::path uploadFolder;  // where uploads go (it must exist); empty: none are taken
        SpotlightAnswer spotlight = SpotlightAnswer::Confirm;
        Log log;  // lines for the person watching, from any thread
        PresentationRemotes::Options presentations;  // its log is the one above
        // The slide deck whose images it serves (with the upload folder); pages 0 or no folder: none.
        kvtest::FakeDisplaySlideDeck::Options slideDeck{.pages = 0};
    };

    // Serves on `display`, started or not (start it after this, so that no message goes unanswered).
    // Stop the display before this goes: its responders use this object.
    SimulatedDisplay(kvtest::FakeDisplay& display, kvtest::AppEndpoint app, Options options);
    ~SimulatedDisplay();
    SimulatedDisplay(const SimulatedDisplay&) = delete;
    SimulatedDisplay& operator=(const SimulatedDisplay&) = delete;

    DisplaySession& session() { return *session_; }
    kvtest::FakeDisplayMirroring& mirroring() { return *mirroring_; }
    PresentationRemotes& presentations() { return *presentations_; }
    DisplayAnnotation& annotation() { return *annotation_; }
    DisplayUploads* uploads() { return uploads_.get(); }  // null without an upload folder
    kvtest::FakeDisplaySlideDeck* slideDeck() { return slideDeck_.get(); }  // null without one
    DisplaySpotlight& spotlight() { return *spotlight_; }
    const Options& options() const { return options_; }

    void log(const std::string& line) const;

private:
    const Options options_;
    std::unique_ptr<DisplaySession> session_;
    std::unique_ptr<kvtest::FakeDisplayMirroring> mirroring_;
    std::unique_ptr<PresentationRemotes> presentations_;
    std::unique_ptr<DisplayAnnotation> annotation_;
    std::shared_ptr<kvtest::FakeDisplaySlideDeck> slideDeck_;
    std::unique_ptr<DisplayUploads> uploads_;
    std::unique_ptr<DisplaySpotlight> spotlight_;
};

}  // namespace kvdisplay
