#pragma once

#include <memory>
#include <utility>

#include "platform/foundation/RunLoop.h"

namespace platform::foundation {

// True on the app's main thread: the one running the main run loop now, or the process's first thread
// (which runs it in the app, and in tests between their runUntil calls).
bool isMainThread();

// A shared_ptr deleter for objects that must die on the main thread (screens, views and what owns
// them): called elsewhere — the last reference was let go by an engine's queue that had locked a weak
// delegate — it hands the deletion to the main queue.
struct MainThreadDeleter {
    template <class T>
    void operator()(T* object) const {
        if (!object) return;
        if (isMainThread()) {
            delete object;
            return;
        }
        RunLoop::main().async([object] { delete object; });
    }
};

// `T` made on the heap and owned by a shared_ptr that releases it on the main thread.
template <class T, class... Args>
std::shared_ptr<T> makeReleasedOnMain(Args&&... args) {
    return std::shared_ptr<T>(new T(std::forward<Args>(args)...), MainThreadDeleter{});
}

// Whether `pointer` was made to be released on the main thread.
template <class T>
bool isReleasedOnMain(const std::shared_ptr<T>& pointer) {
    return std::get_deleter<MainThreadDeleter>(pointer) != nullptr;
}

}  // namespace platform::foundation
