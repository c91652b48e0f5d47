#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

namespace platform::system {

// Posted on the main thread after the delegate has been told, with the application as sender.
inline constexpr const char* kApplicationDidFinishLaunchingNotification = "ApplicationDidFinishLaunching";
inline constexpr const char* kApplicationDidBecomeActiveNotification = "ApplicationDidBecomeActive";
inline constexpr const char* kApplicationWillResignActiveNotification = "ApplicationWillResignActive";
inline constexpr const char* kApplicationDidEnterBackgroundNotification = "ApplicationDidEnterBackground";
inline constexpr const char* kApplicationWillEnterForegroundNotification = "ApplicationWillEnterForeground";
inline constexpr const char* kApplicationWillTerminateNotification = "ApplicationWillTerminate";

enum class ApplicationState { NotRunning, Inactive, Active, Background };

// Which ways up the interface may be shown, as a bit mask.
enum InterfaceOrientationMask : unsigned {
    InterfaceOrientationMaskPortrait = 1u << 1,
    InterfaceOrientationMaskPortraitUpsideDown = 1u << 2,
    InterfaceOrientationMaskLandscapeRight = 1u << 3,
    InterfaceOrientationMaskLandscapeLeft = 1u << 4,
    InterfaceOrientationMaskLandscape = InterfaceOrientationMaskLandscapeLeft | InterfaceOrientationMaskLandscapeRight,
    InterfaceOrientationMaskAll = InterfaceOrientationMaskPortrait | InterfaceOrientationMaskPortraitUpsideDown |
                                  InterfaceOrientationMaskLandscape,
};

class Application;

// What the app is told of its life cycle, on the main thread. Every operation is optional.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual bool didFinishLaunching(Application& /*application*/) { return true; }
    virtual void applicationDidBecomeActive(Application& /*application*/) {}
    virtual void applicationWillResignActive(Application& /*application*/) {}
    virtual void applicationDidEnterBackground(Application& /*application*/) {}
    virtual void applicationWillEnterForeground(Application& /*application*/) {}
    virtual void applicationWillTerminate(Application& /*application*/) {}
    virtual unsigned supportedInterfaceOrientations(Application& /*application*/) {
        return InterfaceOrientationMaskAll;
    }
};

// The application's life cycle on Linux: launch → active → (resign active → background → foreground →
// active)… → terminate. run() drives it for the headless app: launch, become active, run the main run
// loop until SIGINT or SIGTERM (or requestStop()), then resign active, enter background, let background
// tasks finish and terminate. Tests and the window host drive the same transitions through the
// methods below, on the main thread.
class Application {
public:
    using BackgroundTaskIdentifier = uint64_t;
    static constexpr BackgroundTaskIdentifier kInvalidBackgroundTask = 0;
    // How long the app waits at exit for background tasks before it calls their expiration handlers.
    static constexpr platform::foundation::Seconds kBackgroundTaskGracePeriod{10.0};

    static Application& shared();
    explicit Application(platform::foundation::NotificationCenter& center =
                             platform::foundation::NotificationCenter::defaultCenter(),
                         platform::foundation::RunLoop& loop = platform::foundation::RunLoop::main());

    // The delegate is held for as long as the application lives.
    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate);
    std::shared_ptr<ApplicationDelegate> delegate() const;
    ApplicationState state() const { return state_.load(); }

    // Each transition answers false and does nothing when the application is not in a state it can
    // leave that way. Becoming active from the background passes through the foreground first; entering
    // the background while active resigns first.
    // launch: NotRunning → Inactive; answers what the delegate's didFinishLaunching answered.
    bool launch();
    bool becomeActive();     // Inactive → Active
    bool resignActive();     // Active → Inactive
    bool enterBackground();  // Inactive → Background
    bool enterForeground();  // Background → Inactive
    bool terminate();        // any running state → NotRunning; resigns active first when active

    unsigned supportedInterfaceOrientations();

    // Runs the whole life of the headless app on the calling (main) thread; returns the exit status.
    int run(std::shared_ptr<ApplicationDelegate> delegate);
    // Makes run() wind down; callable from any thread, also before run() has reached its run loop.
    void requestStop();

    // Work that must finish after the app went to the background (storing a list). End it with
    // endBackgroundTask; at exit, run() waits up to the grace period for every task, then calls the
    // expiration handlers of those still running. Callable from any thread.
    BackgroundTaskIdentifier beginBackgroundTask(const std::string& name, std::function<void()> expiration = {});
    void endBackgroundTask(BackgroundTaskIdentifier identifier);
    size_t backgroundTaskCount() const;
    void setBackgroundTaskGracePeriod(platform::foundation::Seconds period);

private:
    struct BackgroundTask {
        std::string name;
        std::function<void()> expiration;
    };

    void post(const char* name);
    void finishBackgroundTasks(const std::atomic<bool>& giveUp);

    platform::foundation::NotificationCenter& center_;
    platform::foundation::RunLoop& loop_;
    std::shared_ptr<ApplicationDelegate> delegate_;
    std::atomic<ApplicationState> state_{ApplicationState::NotRunning};
    std::atomic<bool> stopRequested_{false};

    mutable std::mutex tasksMutex_;
    BackgroundTaskIdentifier nextTask_ = 1;
    std::map<BackgroundTaskIdentifier, BackgroundTask> tasks_;
    platform::foundation::Seconds gracePeriod_ = kBackgroundTaskGracePeriod;
};

}  // namespace platform::system
