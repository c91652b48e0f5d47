#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "support/FakeDisplay.h"
#include "support/FakeDisplayEngines.h"
#include "support/FakeDisplaySlideDeck.h"
#include "support/FakeDisplayTransfer.h"

namespace kvdisplay {

// The display's file side: it takes the app's uploads into a folder and logs each one's size and SHA-256,
// so that a person can check the bytes against the picture sent; it opens (logs) and deletes the files
// there. A file is named by the last part of the name the app gave, never a path of the app's choosing.
class DisplayUploads {
public:
    using Log = std::function<void(const std::string& line)>;

    struct Options {
        std::filesystem::path folder;  // must exist
        Log log;
        // The slide images it serves (drawn as they are asked for); none: every slide fetch is refused.
        std::shared_ptr<kvtest::FakeDisplaySlideDeck> slideDeck;
    };

    DisplayUploads(kvtest::FakeDisplay& display, kvtest::AppEndpoint app, Options options);

    const std::filesystem::path& folder() const { return options_.folder; }

    // The name a file the app names is kept under: the text after its last '/' or '\'; empty when that
    // names no file ("", ".", "..", or a name holding a NUL).
    static std::string storedName(const std::string& requested);
    // The lower-case hex SHA-256 of a file's bytes; empty when it cannot be read.
    static std::string sha256Of(const std::filesystem::path& file);

private:
    void log(const std::string& line) const;
    void uploadEnded(const kvtest::FakeDisplayTransfer::Upload& upload) const;
    // The result of an open (operation type 1) or a delete (type 2): 0 done, -2 no such file (a delete
    // counts it as done), -1 refused.
    int64_t operate(const nlohmann::json& request) const;
    kvtest::FakeDisplayTransfer::FetchAnswer fetchAnswer(const nlohmann::json& request) const;

    const Options options_;
    kvtest::FakeDisplayTransfer transfer_;
};

}  // namespace kvdisplay
