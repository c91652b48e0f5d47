#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/FakeDisplayEngines.h"

namespace kvtest {

// The display's side of the slide-show remote (category 4, commands 0 to 8) on a FakeDisplay: one
// presentation open, which a start (0) shows from the page it was left on (answered by a playing
// feedback 20, status 1); the images request (8) is answered with 21 (the slide size); previous (2),
// next (3) and go-to (4) move the page and are answered with a playing feedback (play action 2, or 1
// for go-to); stop (1) ends the show (status 0). Blank (5) and laser pen (6) are followed. The display
// may turn the page (status 5) and stop the show (status 7) itself. Every answer carries the highest
// "seq" received, so the app takes it as current.
class FakeDisplaySlideShow {
public:
    struct Presentation {
        std::string fuid = "7d2a9c40e1f34b6e";
        std::string name = "Lesson.pptx";
        uint64_t totalPage = 12;
        double width = 1024;  // slide size
        double height = 768;
    };

    // What the show is now.
    struct State {
        bool running = false;
        uint64_t page = 1;  // kept across stops: a new start resumes it
        bool blank = false;
        bool laser = false;
        uint64_t starts = 0;
        uint64_t imageRequests = 0;  // commands 8
        uint64_t handled = 0;        // commands 0 to 8 taken from the app (its "seq" noted)
        uint64_t settled = 0;        // of those, the ones whose answer (if any) has gone out
    };

    // Edits an answer before it goes (or returns nullopt to send none): the command it answers and the
    // answer's members ({"cmd", ...} included).
    using Script = std::function<std::optional<nlohmann::json>(int64_t command, nlohmann::json answer)>;
    // Told after each command, with what it did (on the display's thread).
    using Observer = std::function<void(const std::string& what, const State& state)>;

    struct Options {
        Presentation presentation;
        Script script;  // none: answers as described
        Observer observer;
        // The hosts whose commands it follows (none: every host).
        std::function<bool(const std::string& host)> acceptsHost;
    };

    // Serves on the engines' display (started or not); the display must stop before this goes.
    FakeDisplaySlideShow(FakeDisplayEngines& engines, Options options);

    Presentation presentation() const;
    void setPresentation(Presentation presentation);
    void setScript(Script script);
    State state() const;

    // The display's own page turn (status 5), when the show runs; false otherwise.
    bool turnToPage(uint64_t page);
    // The display's own stop (status 7), when the show runs.
    bool stopShow();

private:
    struct Shared;
    void handle(int64_t cmd, const FakeDisplay::Message& message);
    void answer(int64_t command, int64_t cmd, nlohmann::json members);

    FakeDisplayEngines& engines_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace kvtest
