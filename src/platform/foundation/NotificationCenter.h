#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
// moment of the post (in registration order). An observer removed during a post is not called after its
// removal returns... unless it is being called at that moment on another thread.
class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // `sender` filters by poster when not null.
    [[nodiscard]] ObserverToken addObserver(const std::string& name, Handler handler,
                                            const void* sender = nullptr);
    void post(const std::string& name, nlohmann::json userInfo = nullptr, const void* sender = nullptr);

private:
    struct Entry;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace platform::foundation
