#include "platform/foundation/NotificationCenter.h"

#include <mutex>
#include <vector>

namespace platform::foundation {

struct NotificationCenter::Entry {
    std::string name;
    const void* sender = nullptr;
    // Guards `handler`, which is null once the observer is removed (the entry is dead). A post copies
    // the handler out before calling it, so a removal never destroys a handler that is running: the
    // running call's copy goes last.
    std::mutex mutex;
    std::shared_ptr<const Handler> handler;

    std::shared_ptr<const Handler> liveHandler() {
        std::lock_guard lock(mutex);
        return handler;
    }

    void kill() {
        std::shared_ptr<const Handler> dropped;
        {
            std::lock_guard lock(mutex);
            dropped = std::move(handler);
        }
        // `dropped` is destroyed here, outside the lock, in case the handler's captures post or remove.
    }
};

struct NotificationCenter::Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<Entry>> entries;  // in registration order
};

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::NotificationCenter() : registry_(std::make_shared<Registry>()) {}

NotificationCenter::~NotificationCenter() {
    std::vector<std::shared_ptr<Entry>> entries;
    {
        std::lock_guard lock(registry_->mutex);
        entries.swap(registry_->entries);
    }
    for (const auto& entry : entries) entry->kill();
}

ObserverToken NotificationCenter::addObserver(const std::string& name, Handler handler, const void* sender) {
    auto entry = std::make_shared<Entry>();
    entry->name = name;
    entry->sender = sender;
    entry->handler = std::make_shared<const Handler>(std::move(handler));
    {
        std::lock_guard lock(registry_->mutex);
        registry_->entries.push_back(entry);
    }
    std::weak_ptr<Registry> weakRegistry = registry_;
    std::weak_ptr<Entry> weakEntry = entry;
    return ObserverToken([weakRegistry, weakEntry] {
        auto entry = weakEntry.lock();
        if (!entry) return;
        // Mark it dead first: a post running now on its snapshot skips it from here on.
        entry->kill();
        if (auto registry = weakRegistry.lock()) {
            std::lock_guard lock(registry->mutex);
            std::erase(registry->entries, entry);
        }
    });
}

void NotificationCenter::post(const std::string& name, nlohmann::json userInfo, const void* sender) {
    std::vector<std::shared_ptr<Entry>> snapshot;
    {
        std::lock_guard lock(registry_->mutex);
        for (const auto& entry : registry_->entries) {
            if (entry->name == name && (entry->sender == nullptr || entry->sender == sender)) {
                snapshot.push_back(entry);
            }
        }
    }
    if (snapshot.empty()) return;

    const Notification notification{name, sender, std::move(userInfo)};
    for (const auto& entry : snapshot) {
        if (auto handler = entry->liveHandler()) (*handler)(notification);
    }
}

}  // namespace platform::foundation
