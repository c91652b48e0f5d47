/*
 * Runs the application's life-cycle state machine: each transition checks state_, tells the
 * delegate, posts the matching notification through the center with the application as sender, and
 * sets the new state. Transitions chain: leaving the background passes through enterForeground,
 * and going to the background or terminating resigns first. run() strings the transitions into the
 * whole headless life around the run loop and handles SIGINT and SIGTERM. At exit it waits on a
 * mutex-guarded map of background tasks before terminating.
 */
#include "platform/system/Application.h"

#include <asio/signal_set.hpp>

#include <csignal>
#include <vector>

#include "platform/foundation/KVLog.h"

namespace platform::system {

Application& Application::shared() {
    static Application* instance = new Application();  // lives as long as the process
    return *instance;
}

Application::Application(platform::foundation::NotificationCenter& center, platform::foundation::RunLoop& loop)
    : center_(center), loop_(loop) {}

void Application::setDelegate(std::shared_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }

std::shared_ptr<ApplicationDelegate> Application::delegate() const { return delegate_; }

void Application::post(const char* name) { center_.post(name, nullptr, this); }

bool Application::launch() {
    if (state_ != ApplicationState::NotRunning) return false;
    state_ = ApplicationState::Inactive;
    // The state is already Inactive when the delegate runs, and the notification is posted even
    // when the delegate answers false; with no delegate the answer is true.
    const bool result = delegate_ ? delegate_->didFinishLaunching(*this) : true;
    post(kApplicationDidFinishLaunchingNotification);
    return result;
}

bool Application::becomeActive() {
    // From Background this first moves to Inactive, so the check below passes; from NotRunning or
    // Active it answers false.
    if (state_ == ApplicationState::Background) enterForeground();
    if (state_ != ApplicationState::Inactive) return false;
    state_ = ApplicationState::Active;
    if (delegate_) delegate_->applicationDidBecomeActive(*this);
    post(kApplicationDidBecomeActiveNotification);
    return true;
}

bool Application::resignActive() {
    if (state_ != ApplicationState::Active) return false;
    // The delegate and observers are told while the state still reads Active; it changes only
    // afterwards.
    if (delegate_) delegate_->applicationWillResignActive(*this);
    post(kApplicationWillResignActiveNotification);
    state_ = ApplicationState::Inactive;
    return true;
}

bool Application::enterBackground() {
    // An Active app resigns first and so reaches Inactive; Background or NotRunning answers false.
    if (state_ == ApplicationState::Active) resignActive();
    if (state_ != ApplicationState::Inactive) return false;
    state_ = ApplicationState::Background;
    if (delegate_) delegate_->applicationDidEnterBackground(*this);
    post(kApplicationDidEnterBackgroundNotification);
    return true;
}

bool Application::enterForeground() {
    if (state_ != ApplicationState::Background) return false;
    if (delegate_) delegate_->applicationWillEnterForeground(*this);
    post(kApplicationWillEnterForegroundNotification);
    state_ = ApplicationState::Inactive;
    return true;
}

bool Application::terminate() {
    if (state_ == ApplicationState::NotRunning) return false;
    // From Background this goes straight to NotRunning without passing through the foreground.
    if (state_ == ApplicationState::Active) resignActive();
    if (delegate_) delegate_->applicationWillTerminate(*this);
    post(kApplicationWillTerminateNotification);
    state_ = ApplicationState::NotRunning;
    return true;
}

unsigned Application::supportedInterfaceOrientations() {
    return delegate_ ? delegate_->supportedInterfaceOrientations(*this) : InterfaceOrientationMaskAll;
}

int Application::run(std::shared_ptr<ApplicationDelegate> delegate) {
    setDelegate(std::move(delegate));

    // The first signal winds the app down; a further one stops waiting for background tasks.
    std::atomic<bool> giveUp{false};
    asio::signal_set signals(loop_.context(), SIGINT, SIGTERM);
    // The handler re-arms itself after every signal and is captured by reference, so it must
    // outlive each pending wait. First signal: exchange returns false, the loop stops. A later one
    // finds the flag set, so giveUp ends the background-task wait early. After requestStop() the
    // flag is already set, so the first signal counts as a later one.
    std::function<void(const std::error_code&, int)> onSignal = [&](const std::error_code& error, int signal) {
        if (error) return;
        if (stopRequested_.exchange(true)) {
            KVLog("signal %d: not waiting any longer", signal);
            giveUp = true;
        } else {
            KVLog("signal %d: stopping", signal);
        }
        loop_.stop();
        signals.async_wait(onSignal);
    };
    signals.async_wait(onSignal);

    launch();
    becomeActive();
    // When requestStop() came before this point, the loop is not entered at all.
    if (!stopRequested_) loop_.run();

    // Each of these answers false and does nothing when a delegate or host already moved the
    // state.
    resignActive();
    enterBackground();
    // Runs the loop again, so signals are still handled during the grace period.
    finishBackgroundTasks(giveUp);
    terminate();

    std::error_code ignored;
    signals.cancel(ignored);
    loop_.drain();  // lets the cancelled wait complete while `onSignal` still exists
    return 0;
}

void Application::requestStop() {
    // The flag is set before the posted stop, so a run() that has not yet reached its loop skips
    // it.
    stopRequested_ = true;
    loop_.async([this] { loop_.stop(); });
}

Application::BackgroundTaskIdentifier Application::beginBackgroundTask(const std::string& name,
                                                                       std::function<void()> expiration) {
    std::lock_guard lock(tasksMutex_);
    // Identifiers start at 1 and only grow, so kInvalidBackgroundTask is not handed out.
    const auto identifier = nextTask_++;
    tasks_.emplace(identifier, BackgroundTask{name, std::move(expiration)});
    return identifier;
}

void Application::endBackgroundTask(BackgroundTaskIdentifier identifier) {
    std::lock_guard lock(tasksMutex_);
    // An unknown or already ended identifier leaves the map as it is.
    tasks_.erase(identifier);
}

size_t Application::backgroundTaskCount() const {
    std::lock_guard lock(tasksMutex_);
    return tasks_.size();
}

void Application::setBackgroundTaskGracePeriod(platform::foundation::Seconds period) {
    std::lock_guard lock(tasksMutex_);
    gracePeriod_ = period;
}

void Application::finishBackgroundTasks(const std::atomic<bool>& giveUp) {
    platform::foundation::Seconds grace;
    {
        std::lock_guard lock(tasksMutex_);
        grace = gracePeriod_;
    }
    // The grace period is copied in its own scope because backgroundTaskCount() takes tasksMutex_
    // itself, and std::mutex is not recursive.
    loop_.runUntil([&] { return giveUp.load() || backgroundTaskCount() == 0; }, grace);

    std::map<BackgroundTaskIdentifier, BackgroundTask> expired;
    {
        std::lock_guard lock(tasksMutex_);
        // The swap empties tasks_ under the lock, and the handlers run outside it, so an
        // expiration handler may call endBackgroundTask without deadlocking; that call then finds
        // nothing.
        expired.swap(tasks_);
    }
    for (auto& [identifier, task] : expired) {
        KVLog("background task %s did not finish in time", task.name.c_str());
        if (task.expiration) task.expiration();
    }
}

}  // namespace platform::system
