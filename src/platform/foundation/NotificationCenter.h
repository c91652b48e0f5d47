#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace platform::foundation {

struct Notification {
    std::string name;
    const void* sender = nullptr;  // identity only, never dereferenced
    nlohmann::json userInfo;       // an object, or null when the poster gave none
};

// Removes its observer when destroyed (or on reset()); keep it as long as the observer should hear.
class ObserverToken {
public:
    ObserverToken() = default;
    explicit ObserverToken(std::function<void()> remove) : remove_(std::move(remove)) {}
    ~ObserverToken() { reset(); }
    ObserverToken(ObserverToken&& other) noexcept : remove_(std::move(other.remove_)) { other.remove_ = nullptr; }
    ObserverToken& operator=(ObserverToken&& other) noexcept {
        if (this != &other) {
            reset();
            remove_ = std::move(other.remove_);
            other.remove_ = nullptr;
        }
        return *this;
    }
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;

    void reset() {
        if (remove_) std::exchange(remove_, nullptr)();
    }

private:
    std::function<void()> remove_;
};

// Named notifications delivered synchronously on the posting thread, to the observers registered at the
// moment of the post, in registration order. An observer added during a post first hears the next post.
// Once an observer's token is reset or destroyed the observer is not called again, except by a call
// already under way at that moment on another thread. Thread-safe; a center may die before its tokens.
class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // `sender` filters by poster when not null.
    [[nodiscard]] ObserverToken addObserver(const std::string& name, Handler handler,
                                            const void* sender = nullptr);
    void post(const std::string& name, nlohmann::json userInfo = nullptr, const void* sender = nullptr);

private:
    struct Entry;
    struct Registry;
    // Shared with the tokens, which reach it weakly, so a token outliving its center stays harmless.
    std::shared_ptr<Registry> registry_;
};

}  // namespace platform::foundation
