/*
 * Fakes the display's side of the slide-show remote. The constructor registers handle() for
 * commands 0 to 6 and 8 of category 4; handle moves the shared State under the mutex and builds an
 * answer, then, unlocked, tells the observer and passes the answer to answer(), which adds the
 * highest "seq" seen, lets the script edit or drop it and sends it through the engines. turnToPage
 * and stopShow send the display's own feedback. All changing data sits in Shared behind one mutex;
 * script and observer are copied out and called unlocked.
 */
#include "support/FakeDisplaySlideShow.h"

#include <algorithm>
#include <mutex>
#include <optional>

namespace kvtest {

namespace {

constexpr int64_t kPresentationCategory = 4;
constexpr int64_t kStart = 0;
constexpr int64_t kStop = 1;
constexpr int64_t kPrev = 2;
constexpr int64_t kNext = 3;
constexpr int64_t kSetSlide = 4;
constexpr int64_t kBlank = 5;
constexpr int64_t kLaser = 6;
constexpr int64_t kGetImages = 8;
constexpr int64_t kOperationFeedback = 20;
constexpr int64_t kReadyImages = 21;

// Commands may carry members of any kind: these reads never throw.
uint64_t unsignedOf(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end()) return 0;
    if (found->is_number_unsigned()) return found->get<uint64_t>();
    // Negative integers read as 0, and floats, strings and booleans read as 0 too: "seq": -3 and
    // "seq": 2.0 both give 0.
    if (found->is_number_integer()) return static_cast<uint64_t>(std::max<int64_t>(0, found->get<int64_t>()));
    return 0;
}

}  // namespace

struct FakeDisplaySlideShow::Shared {
    mutable std::mutex mutex;
    Presentation presentation;
    Script script;
    Observer observer;
    std::function<bool(const std::string& host)> acceptsHost;
    State state;
    // Only ever raised, so a late command with a lower "seq" does not lower what answers carry.
    uint64_t seq = 0;  // the highest received
};

FakeDisplaySlideShow::FakeDisplaySlideShow(FakeDisplayEngines& engines, Options options)
    : engines_(engines), shared_(std::make_shared<Shared>()) {
    shared_->presentation = std::move(options.presentation);
    shared_->script = std::move(options.script);
    shared_->observer = std::move(options.observer);
    shared_->acceptsHost = std::move(options.acceptsHost);
    for (int64_t cmd : {kStart, kStop, kPrev, kNext, kSetSlide, kBlank, kLaser, kGetImages}) {
        // Captures this, so no handler may run once the object is destroyed. A message whose JSON
        // is not an object is dropped before it is counted.
        engines_.display().onJson(kPresentationCategory, cmd, [this, cmd](FakeDisplay&, const FakeDisplay::Message& m) {
            if (m.json && m.json->is_object()) handle(cmd, m);
        });
    }
}

FakeDisplaySlideShow::Presentation FakeDisplaySlideShow::presentation() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->presentation;
}

void FakeDisplaySlideShow::setPresentation(Presentation presentation) {
    std::lock_guard lock(shared_->mutex);
    shared_->presentation = std::move(presentation);
    // A new presentation starts again at page 1 without changing running, so a running show
    // carries on at page 1 of the new deck.
    shared_->state.page = 1;
}

void FakeDisplaySlideShow::setScript(Script script) {
    std::lock_guard lock(shared_->mutex);
    shared_->script = std::move(script);
}

FakeDisplaySlideShow::State FakeDisplaySlideShow::state() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->state;
}

void FakeDisplaySlideShow::handle(int64_t cmd, const FakeDisplay::Message& message) {
    // A handled command counts as settled once its answer, if any, has gone, whichever way it ends.
    struct Settle {
        // Holds a reference to Shared, so it must not outlive the handle() call that made it.
        explicit Settle(Shared& s) : shared(s) {}
        Settle(const Settle&) = delete;
        Settle& operator=(const Settle&) = delete;
        Shared& shared;
        // Runs when handle() returns, after the answer has been sent or dropped, so settled only
        // moves once nothing more will go out for that command.
        ~Settle() {
            std::lock_guard lock(shared.mutex);
            ++shared.state.settled;
        }
    };
    // Declared before the lock guard: on an early return inside the locked block the lock is
    // released first, so the destructor can take it again without deadlock.
    std::optional<Settle> settle;
    nlohmann::json answerMembers;
    // Answers go out as feedback 20 unless the command is the images request.
    int64_t answerCmd = kOperationFeedback;
    State after;
    std::string what;
    Observer observer;
    {
        std::lock_guard lock(shared_->mutex);
        // A command from another host leaves no trace: it is neither handled nor settled and does
        // not raise the seq.
        if (shared_->acceptsHost && !shared_->acceptsHost(message.fromHost)) return;
        // The seq is noted before any state check, so even a stop while not running raises it.
        shared_->seq = std::max(shared_->seq, unsignedOf(*message.json, "seq"));
        auto& state = shared_->state;
        ++state.handled;
        // Emplaced right after the count, so every command counted as handled is later counted as
        // settled, whatever path it takes.
        settle.emplace(*shared_);
        const auto& deck = shared_->presentation;
        const uint64_t total = deck.totalPage;
        // Builds the playing feedback from the current page, so it must be called after the page
        // has moved.
        auto playing = [&](int playAction) {
            return nlohmann::json{{"status", 1},          {"fuid", deck.fuid},
                                  {"name", deck.name},    {"totalPage", total},
                                  {"currentPage", state.page}, {"playAction", playAction}};
        };
        switch (cmd) {
            case kStart:
                state.running = true;
                ++state.starts;
                // A start resumes the page left, clamped into 1..max(total, 1): after
                // turnToPage(20) on a 12-page deck, the next start shows page 12; an empty deck
                // starts at 1.
                state.page = std::clamp<uint64_t>(state.page, 1, std::max<uint64_t>(total, 1));
                answerMembers = playing(1);
                what = "start";
                break;
            case kStop:
                // A stop while not running sends no answer and tells no observer, but still counts
                // as handled and settled.
                if (!state.running) return;
                state.running = false;
                answerMembers = {{"status", 0}};
                what = "stop";
                break;
            case kPrev:
            case kNext:
                if (!state.running) return;
                // Previous on page 1 and next on the last page keep the page yet still answer with
                // a playing feedback.
                if (cmd == kPrev && state.page > 1) --state.page;
                if (cmd == kNext && state.page < total) ++state.page;
                answerMembers = playing(2);
                what = cmd == kPrev ? "previous" : "next";
                break;
            case kSetSlide: {
                if (!state.running) return;
                const uint64_t slide = unsignedOf(*message.json, "slide");
                // A missing or out-of-range slide keeps the page but is still answered, and the
                // observer sees the number asked for, such as "go to 0".
                if (slide >= 1 && slide <= total) state.page = slide;
                answerMembers = playing(1);
                what = "go to " + std::to_string(slide);
                break;
            }
            case kBlank:
                // Only the value 1 turns blank on; any other value, a missing member or a string
                // "1" turns it off. Blank and laser are followed even when the show is not running
                // and have no answer.
                state.blank = unsignedOf(*message.json, "state") == 1;
                what = state.blank ? "blank on" : "blank off";
                break;
            case kLaser:
                state.laser = unsignedOf(*message.json, "state") == 1;
                what = state.laser ? "laser on" : "laser off";
                break;
            case kGetImages:
                ++state.imageRequests;
                // The images answer goes out as 21, which answer() does not give a "seq".
                answerCmd = kReadyImages;
                answerMembers = {{"fuid", deck.fuid},   {"totalPage", total},     {"name", deck.name},
                                 {"width", deck.width}, {"height", deck.height}};
                what = "prepare images";
                break;
            default:
                return;
        }
        // Copied under the lock so the observer gets the state this command left.
        after = state;
        observer = shared_->observer;
    }
    if (observer) observer(what, after);
    // The observer is told before the answer goes; only blank and laser leave the members null and
    // send nothing.
    if (!answerMembers.is_null()) answer(cmd, answerCmd, std::move(answerMembers));
}

void FakeDisplaySlideShow::answer(int64_t command, int64_t cmd, nlohmann::json members) {
    Script script;
    // Read when the answer is sent, so it may be higher than the answered command's own "seq" if
    // another command came in meanwhile.
    uint64_t seq;
    {
        std::lock_guard lock(shared_->mutex);
        script = shared_->script;
        seq = shared_->seq;
    }
    // A "seq" the members already carry is kept.
    if (cmd == kOperationFeedback && !members.contains("seq")) members["seq"] = seq;
    if (script) {
        // The script sees the members plus "cmd"; the command being answered is passed to it
        // separately.
        nlohmann::json whole = members;
        whole["cmd"] = cmd;
        auto edited = script(command, std::move(whole));
        // A script that returns nullopt or a non-object suppresses the answer; the command still
        // counts as settled.
        if (!edited || !edited->is_object()) return;
        // The script may change the answer command; without a "cmd" the original is kept. The
        // member is removed because the command is sent apart from the members.
        const int64_t editedCmd = edited->value("cmd", cmd);
        edited->erase("cmd");
        engines_.sendPresentationFeedback(editedCmd, *edited);
        return;
    }
    engines_.sendPresentationFeedback(cmd, members);
}

bool FakeDisplaySlideShow::turnToPage(uint64_t page) {
    nlohmann::json members;
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->state.running) return false;
        // The page is stored as given, without checking it against the deck's size.
        shared_->state.page = page;
        // Carries the highest seq received, so the app takes the turn as current.
        members = {{"status", 5}, {"currentPage", page}, {"seq", shared_->seq}};
    }
    // Returns the send's result; false is also returned when the show is not running.
    return engines_.sendPresentationFeedback(kOperationFeedback, members);
}

bool FakeDisplaySlideShow::stopShow() {
    uint64_t seq;
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->state.running) return false;
        // Running is cleared before the feedback goes; the page is kept, so a later start resumes
        // it.
        shared_->state.running = false;
        seq = shared_->seq;
    }
    return engines_.sendPresentationFeedback(kOperationFeedback, {{"status", 7}, {"seq", seq}});
}

}  // namespace kvtest
