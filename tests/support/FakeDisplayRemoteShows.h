#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/FakeDisplayEngines.h"

namespace kvtest {

// The display's side of the WPS and whiteboard-application remotes (category 4) on a FakeDisplay: it
// answers a WPS start (12) with 24 and a whiteboard start (9) with 23, as a script says, echoing the
// start's "seq"; it follows the page commands (WPS 14 and 15, whiteboard 10 and 11) and the WPS stop
// (13), which have no answer. The whiteboard has no stop command.
class FakeDisplayRemoteShows {
public:
    enum class Remote { WPS, Quillet };

    // What the display answers a start with: the answer's members ("status", "file_name"; "seq" is
    // added from the start unless set), or nullopt for no answer at all.
    using Script = std::function<std::optional<nlohmann::json>(Remote remote, const nlohmann::json& start)>;

    // What one remote shows now.
    struct State {
        bool running = false;
        int64_t page = 0;  // 1 once started; moved by the page commands while running
        std::string fileName;
        uint64_t starts = 0;
    };
    // Told after each command, with what it did (on the display's thread).
    using Observer = std::function<void(Remote remote, const std::string& what, const State& state)>;

    struct Options {
        Script script;  // none: no answers
        Observer observer;
        // The hosts whose commands it follows (none: every host); the others are only told to the observer.
        std::function<bool(const std::string& host)> acceptsHost;
    };

    // Both remotes start, the WPS document named `fileName`.
    static Script succeed(std::string fileName = "Lesson.docx");
    // Both remotes answer status 0.
    static Script fail();
    // No answer.
    static Script silent();

    // Serves on the engines' display (started or not); the display must stop before this goes.
    FakeDisplayRemoteShows(FakeDisplayEngines& engines, Options options);

    void setScript(Script script);
    State state(Remote remote) const;

private:
    struct Shared;
    void handle(Remote remote, int64_t cmd, const FakeDisplay::Message& message);

    FakeDisplayEngines& engines_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace kvtest
