/*
 * Plays the display's part in the WPS and Quillet remotes. The constructor registers one handler
 * per start, stop and page command on the display; each handler locks the Shared block, moves that
 * remote's State, asks the script how to answer a start, and only after unlocking sends the answer
 * and tells the observer. Script, observer, host filter and both States live in Shared under one
 * mutex, so state() and setScript() can be called from the test's thread while commands arrive on
 * the display's thread.
 */
#include "support/FakeDisplayRemoteShows.h"

#include <mutex>

namespace kvtest {

namespace {

// The category every command handled here arrives under.
constexpr int64_t kPresentationCategory = 4;
constexpr int64_t kQuilletStart = 9;
constexpr int64_t kQuilletPrev = 10;
constexpr int64_t kQuilletNext = 11;
constexpr int64_t kWPSStart = 12;
constexpr int64_t kWPSStop = 13;
constexpr int64_t kWPSPrev = 14;
constexpr int64_t kWPSNext = 15;
constexpr int64_t kQuilletAnswer = 23;
constexpr int64_t kWPSAnswer = 24;

// Scripts may answer with members of any kind: these reads never throw.
bool isNumber(const nlohmann::json& object, const char* key, int64_t value) {
    if (!object.is_object()) return false;
    auto found = object.find(key);
    // Only a JSON integer counts: a "status" of 1.0 or "1" is not 1.
    return found != object.end() && found->is_number_integer() && found->get<int64_t>() == value;
}

std::string text(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return {};
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

struct FakeDisplayRemoteShows::Shared {
    mutable std::mutex mutex;
    Script script;
    Observer observer;
    std::function<bool(const std::string& host)> acceptsHost;
    State wps;
    State quillet;
    // Any remote other than WPS selects the Quillet state.
    State& of(Remote remote) { return remote == Remote::WPS ? wps : quillet; }
};

FakeDisplayRemoteShows::Script FakeDisplayRemoteShows::succeed(std::string fileName) {
    // The file name is captured by value, so the script stays valid after the argument is gone.
    return [fileName](Remote remote, const nlohmann::json&) -> std::optional<nlohmann::json> {
        if (remote == Remote::WPS) return nlohmann::json{{"status", 1}, {"file_name", fileName}};
        // The Quillet answer carries only the status; no file name is reported for it.
        return nlohmann::json{{"status", 1}};
    };
}

FakeDisplayRemoteShows::Script FakeDisplayRemoteShows::fail() {
    return [](Remote, const nlohmann::json&) -> std::optional<nlohmann::json> { return nlohmann::json{{"status", 0}}; };
}

FakeDisplayRemoteShows::Script FakeDisplayRemoteShows::silent() {
    return [](Remote, const nlohmann::json&) -> std::optional<nlohmann::json> { return std::nullopt; };
}

FakeDisplayRemoteShows::FakeDisplayRemoteShows(FakeDisplayEngines& engines, Options options)
    : engines_(engines), shared_(std::make_shared<Shared>()) {
    shared_->script = std::move(options.script);
    shared_->observer = std::move(options.observer);
    shared_->acceptsHost = std::move(options.acceptsHost);
    // The seven commands followed, each paired with the remote whose State it moves; the answer
    // commands are only sent, never registered.
    const std::pair<Remote, int64_t> commands[] = {
        {Remote::Quillet, kQuilletStart}, {Remote::Quillet, kQuilletPrev}, {Remote::Quillet, kQuilletNext},
        {Remote::WPS, kWPSStart},         {Remote::WPS, kWPSStop},         {Remote::WPS, kWPSPrev},
        {Remote::WPS, kWPSNext},
    };
    for (const auto& command : commands) {
        const Remote remote = command.first;
        const int64_t cmd = command.second;
        // The handler captures this, so it must not run once the object is destroyed. A message
        // without a JSON body is dropped without touching the state or the observer.
        engines_.display().onJson(kPresentationCategory, cmd, [this, remote, cmd](FakeDisplay&, const FakeDisplay::Message& m) {
            if (m.json) handle(remote, cmd, m);
        });
    }
}

void FakeDisplayRemoteShows::setScript(Script script) {
    std::lock_guard lock(shared_->mutex);
    shared_->script = std::move(script);
}

FakeDisplayRemoteShows::State FakeDisplayRemoteShows::state(Remote remote) const {
    std::lock_guard lock(shared_->mutex);
    // The State is copied under the lock, so the caller gets a consistent snapshot even while a
    // command is being handled.
    return shared_->of(remote);
}

void FakeDisplayRemoteShows::handle(Remote remote, int64_t cmd, const FakeDisplay::Message& received) {
    const nlohmann::json& message = *received.json;
    // Starts of both remotes share one branch; the remote only picks the State and the answer
    // command.
    const bool isStart = cmd == kWPSStart || cmd == kQuilletStart;
    std::optional<nlohmann::json> answer;
    std::string what;
    State state;
    Observer observer;
    {
        std::lock_guard lock(shared_->mutex);
        State& shown = shared_->of(remote);
        // The host filter is checked first: a command from another host changes nothing and gets
        // no answer, but the observer is still told.
        if (shared_->acceptsHost && !shared_->acceptsHost(received.fromHost)) {
            what = "ignored: " + received.fromHost + " is not the connected app";
        } else if (isStart) {
            // Counts every start from an accepted host, whether it is answered, refused or left
            // unanswered.
            ++shown.starts;
            // The script runs under the mutex, so it must not call state() or setScript() on this
            // object, which would lock the same non-recursive mutex again.
            answer = shared_->script ? shared_->script(remote, message) : std::nullopt;
            // Only an answer whose "status" is the integer 1 starts the show; a refused or missing
            // answer leaves running, page and fileName as they were.
            const bool started = answer && isNumber(*answer, "status", 1);
            if (started) {
                shown.running = true;
                shown.page = 1;
                shown.fileName = remote == Remote::WPS ? text(*answer, "file_name") : std::string();
            }
            // The start's "seq" is shown as its JSON dump, so 7 and "7" appear differently in the
            // observer's text.
            const std::string seq =
                message.is_object() && message.contains("seq") ? message["seq"].dump() : std::string("none");
            what = !answer ? "start not answered" : started ? "started" : "start refused";
            what += " (seq " + seq + ")";
        } else if (cmd == kWPSStop) {
            // A stop is reported even while not running, and it always leaves the WPS show
            // stopped.
            what = shown.running ? "stopped" : "stop while not running";
            shown.running = false;
        } else if (!shown.running) {
            what = "page command while not running";
        } else if (cmd == kWPSNext || cmd == kQuilletNext) {
            ++shown.page;
            what = "next page";
        } else if (shown.page > 1) {
            --shown.page;
            what = "previous page";
        } else {
            what = "previous page (already on the first)";
        }
        // State and observer are copied under the lock so the answer and the observer call below
        // run unlocked.
        state = shown;
        observer = shared_->observer;
    }
    if (answer) {
        // A non-object answer is replaced by an empty object, so its feedback carries at most the
        // echoed "seq".
        nlohmann::json members = answer->is_object() ? *answer : nlohmann::json::object();
        // A "seq" the script set itself is kept; otherwise the start's own value is copied in
        // unchanged.
        if (!members.contains("seq") && message.is_object() && message.contains("seq"))
            members["seq"] = message["seq"];
        // Sent after the lock is released, and before the observer hears of it.
        engines_.sendPresentationFeedback(remote == Remote::WPS ? kWPSAnswer : kQuilletAnswer, members);
    }
    if (observer) observer(remote, what, state);
}

}  // namespace kvtest
