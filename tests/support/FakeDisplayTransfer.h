#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/FakeDisplay.h"
#include "support/FakeDisplayEngines.h"

namespace kvtest {

// The display's side of category 5 (file transfer) on a FakeDisplay, with its side of the data
// connections: it accepts or refuses uploads as the test scripts them, names its data port in its answer
// (one port for every upload, which tells the files apart by the transmit id of the connection's header;
// an upload sent again under its id while the earlier answer's connection may still come gets its own),
// receives the header and the bytes, and sends the finish result; it serves slide images from a folder
// from the requested position on; it answers open and delete with scripted results. Upload connections
// share one io thread, fetches run on threads of their own; all end when this object goes.
class FakeDisplayTransfer {
public:
    using Bytes = FakeDisplay::Bytes;
    using Seconds = FakeDisplay::Seconds;
    using json = nlohmann::json;

    enum class Answer { accept, refuse, silent };

    // How the display answers an upload request (cmd 1).
    struct UploadAnswer {
        Answer answer = Answer::accept;
        int64_t failReason = 0;                   // with refuse
        uint64_t startPosition = 0;               // with accept: where the display wants the bytes from
        std::optional<int64_t> finishResult = 1;  // cmd 4 once every byte came; nullopt: none
        // Stops reading after this many bytes until releaseUploads() (its receive buffer is kept small).
        std::optional<uint64_t> pauseAfter;
        // Whether the bytes are kept (they are always counted).
        bool keepBytes = true;
        // When set, the bytes are also written to this file at their place as they come.
        std::filesystem::path saveTo;
    };
    using UploadScript = std::function<UploadAnswer(const json& request)>;

    // One upload as the display saw it.
    struct Upload {
        json request;                // the cmd 1 message
        std::optional<json> header;  // the data connection's header, once read
        uint16_t headerLength = 0;   // the length field in front of it
        Bytes bytes;                 // what came after the header (when kept)
        uint64_t received = 0;       // how many bytes came after the header
        bool ended = false;          // the connection is over
        bool complete = false;       // every byte from the start position to the size came
        std::string saveError;       // why the bytes could not be written to saveTo, when they could not
    };
    // Told on the data connection's thread when an upload's connection is over, before its finish result.
    using UploadEndedHandler = std::function<void(const Upload& upload)>;

    // How the display answers a fetch request (cmd 5). The file is <slide folder>/<requested path>.
    struct FetchAnswer {
        Answer answer = Answer::accept;
        int64_t failReason = 1;                  // with refuse
        std::optional<uint64_t> announcedSize;   // "filesize" other than the file's size
        std::optional<uint64_t> sendLimit;       // closes after this many bytes of the file
        uint64_t extraBytes = 0;                 // bytes sent past the file's end
        bool hold = false;                       // sends nothing until releaseFetches()
        uint64_t holdAfter = 0;                  // with hold: the bytes it sends before it holds
        std::filesystem::path file;              // serves this file instead of the one the path names
    };
    using FetchScript = std::function<FetchAnswer(const json& request)>;

    struct Fetch {
        json request;                // the cmd 5 message
        std::optional<json> header;  // the data connection's header
        size_t connectionOrder = 0;  // 1 for the first data connection whose header came, 2 for the next...
        uint64_t bytesSent = 0;
        bool ended = false;
    };

    // The result of an open or delete (cmd 7); nullopt: no answer. Scripts run on the display's thread
    // and must not call this object.
    using OperationScript = std::function<std::optional<int64_t>(const json& request)>;

    FakeDisplayTransfer(FakeDisplay& display, AppEndpoint app);
    ~FakeDisplayTransfer();
    FakeDisplayTransfer(const FakeDisplayTransfer&) = delete;
    FakeDisplayTransfer& operator=(const FakeDisplayTransfer&) = delete;

    // --- Uploads
    void setUploadScript(UploadScript script);  // default: accept from 0, finish result 1
    // A slow display: it answers upload requests one at a time, in the order they came, each `delay` after
    // the answer before (0, the default: at once).
    void setUploadAnswerDelay(Seconds delay);
    void setUploadEndedHandler(UploadEndedHandler handler);
    std::vector<Upload> uploads() const;
    std::vector<json> uploadRequests() const;
    // Waits (running the main run loop) for the upload of the transmit id to end.
    std::optional<Upload> waitForUploadEnd(const std::string& transmitID, Seconds timeout = Seconds(30));
    // Waits until `count` bytes of the upload came.
    bool waitForUploadBytes(const std::string& transmitID, uint64_t count, Seconds timeout = Seconds(30));
    // Paused readers read on.
    void releaseUploads();

    // --- Fetches
    void setSlideFolder(std::filesystem::path folder);
    void setFetchScript(FetchScript script);  // default: accept
    std::vector<Fetch> fetches() const;
    std::vector<json> fetchRequests() const;
    // Held data connections send on.
    void releaseFetches();
    // Waits until `count` fetch data connections have read their header.
    bool waitForFetchHeaders(size_t count, Seconds timeout = Seconds(30));
    // Waits until `count` fetch data connections have ended.
    bool waitForFetchesEnded(size_t count, Seconds timeout = Seconds(30));

    // --- Open and delete
    void setOperationScript(OperationScript script);  // default: result 0
    std::vector<json> operations() const;
    // Waits until `count` operation requests came.
    std::vector<json> waitForOperations(size_t count, Seconds timeout = Seconds(30));

    // --- The display's own messages of category 5, by TCP to the app.
    bool sendJson(const json& object);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace kvtest
