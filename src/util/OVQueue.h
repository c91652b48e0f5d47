#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

// A small thread-safe first-in, first-out queue of objects. It only guards its own contents: it never
// blocks and never signals, so a consumer that finds it empty waits on a condition of its own that its
// producer signals. Each operation holds the queue's lock for its whole duration.
template <typename T>
class OVQueue {
public:
    OVQueue() = default;
    OVQueue(const OVQueue&) = delete;
    OVQueue& operator=(const OVQueue&) = delete;

    static std::shared_ptr<OVQueue> queue() { return std::make_shared<OVQueue>(); }

    void enqueue(T object) {
        std::lock_guard lock(mutex_);
        m_array.push_back(std::move(object));
    }

    // The head object, removed; empty when the queue is empty. Taking and removing happen under one
    // hold of the lock, so two consumers never get the same object.
    std::optional<T> dequeue() {
        std::lock_guard lock(mutex_);
        if (m_array.empty()) return std::nullopt;
        std::optional<T> head(std::move(m_array.front()));
        m_array.pop_front();
        return head;
    }

    // The object at `index` (0 = head) without removing it; empty when the index is past the end.
    std::optional<T> objectAtIndex(size_t index) const {
        std::lock_guard lock(mutex_);
        if (index >= m_array.size()) return std::nullopt;
        return m_array[index];
    }

    void clear() {
        std::lock_guard lock(mutex_);
        m_array.clear();
    }

    size_t count() const {
        std::lock_guard lock(mutex_);
        return m_array.size();
    }

private:
    mutable std::mutex mutex_;
    std::deque<T> m_array;
};
