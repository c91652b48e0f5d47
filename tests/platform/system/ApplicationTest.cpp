/*
 * Drives Application through its life cycle with a Recorder that is both the delegate and an
 * observer of the six life-cycle notifications, so one log shows each delegate call next to its
 * post. Transitions are either driven one at a time, where a call that does not fit the current
 * state returns false and changes nothing, or come from run(). run() launches, activates, services
 * the main RunLoop until a stop request or SIGTERM/SIGINT arrives, and then winds down through
 * resign, background and terminate. Background tasks begun during that wind-down are expected to
 * hold up the exit until they end or expire.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/system/Application.h"

namespace {

using platform::foundation::NotificationCenter;
using platform::foundation::RunLoop;
using platform::foundation::Seconds;
using platform::system::Application;
using platform::system::ApplicationDelegate;
using platform::system::ApplicationState;

// Writes down every delegate call and every life-cycle notification, in order.
class Recorder : public ApplicationDelegate {
public:
    // Each token from addObserver is kept in tokens_, which lives as long as the Recorder; the
    // observers capture this and write into its log.
    explicit Recorder(NotificationCenter& center) {
        for (const char* name :
             {platform::system::kApplicationDidFinishLaunchingNotification,
              platform::system::kApplicationDidBecomeActiveNotification,
              platform::system::kApplicationWillResignActiveNotification,
              platform::system::kApplicationDidEnterBackgroundNotification,
              platform::system::kApplicationWillEnterForegroundNotification,
              platform::system::kApplicationWillTerminateNotification}) {
            tokens_.push_back(center.addObserver(name, [this](const platform::foundation::Notification& n) {
                log.push_back("posted " + n.name);
            }));
        }
    }
    // Every delegate call goes through note(), whose true result is also what didFinishLaunching
    // answers.
    bool didFinishLaunching(Application&) override { return note("launch"); }
    void applicationDidBecomeActive(Application&) override { note("active"); }
    void applicationWillResignActive(Application&) override { note("resign"); }
    void applicationDidEnterBackground(Application&) override {
        note("background");
        // onBackground is a hook a test sets to do work at the moment the app enters the
        // background; when it is unset, nothing more happens.
        if (onBackground) onBackground();
    }
    void applicationWillEnterForeground(Application&) override { note("foreground"); }
    void applicationWillTerminate(Application&) override { note("terminate"); }

    // Delegate calls only, without the notifications.
    std::vector<std::string> calls() const {
        std::vector<std::string> result;
        for (const auto& entry : log) {
            // Notification entries all begin with "posted ", so rfind at position 0 finds exactly
            // those, and only the other entries are kept; for example, {"launch", "posted
            // ApplicationDidFinishLaunching", "active"} gives {"launch", "active"}.
            if (entry.rfind("posted ", 0) != 0) result.push_back(entry);
        }
        return result;
    }

    std::vector<std::string> log;
    std::function<void()> onBackground;

private:
    bool note(const std::string& what) {
        log.push_back(what);
        return true;
    }
    std::vector<platform::foundation::ObserverToken> tokens_;
};

using Calls = std::vector<std::string>;

TEST(Application, DrivenTransitionsTellTheDelegateThenPost) {
    NotificationCenter center;
    Application application(center);
    auto recorder = std::make_shared<Recorder>(center);
    application.setDelegate(recorder);

    // Transitions are accepted only in order: becoming active before launch() fails, a repeated
    // launch() or becomeActive() fails, and enterForeground() needs the Background state.
    EXPECT_FALSE(application.becomeActive());  // not launched yet
    EXPECT_TRUE(application.launch());
    EXPECT_FALSE(application.launch());
    EXPECT_EQ(ApplicationState::Inactive, application.state());
    EXPECT_TRUE(application.becomeActive());
    EXPECT_FALSE(application.becomeActive());
    EXPECT_EQ(ApplicationState::Active, application.state());
    EXPECT_FALSE(application.enterForeground());  // not in the background
    EXPECT_TRUE(application.resignActive());
    EXPECT_TRUE(application.enterBackground());
    EXPECT_EQ(ApplicationState::Background, application.state());
    EXPECT_TRUE(application.enterForeground());
    EXPECT_TRUE(application.becomeActive());

    // Each delegate call is logged before its matching notification, and the rejected calls above
    // add nothing to the log.
    EXPECT_EQ((Calls{"launch", "posted ApplicationDidFinishLaunching", "active", "posted ApplicationDidBecomeActive",
                     "resign", "posted ApplicationWillResignActive", "background",
                     "posted ApplicationDidEnterBackground", "foreground", "posted ApplicationWillEnterForeground",
                     "active", "posted ApplicationDidBecomeActive"}),
              recorder->log);
}

TEST(Application, ShortcutsPassThroughTheStatesBetween) {
    NotificationCenter center;
    Application application(center);
    auto recorder = std::make_shared<Recorder>(center);
    application.setDelegate(recorder);
    application.launch();
    application.becomeActive();
    // Reaching a state more than one step away runs every step between, each with its own delegate
    // call, as the expected list shows.
    EXPECT_TRUE(application.enterBackground());  // from active: resigns first
    EXPECT_TRUE(application.becomeActive());     // from the background: foreground first
    EXPECT_TRUE(application.terminate());        // from active: resigns first
    EXPECT_EQ(ApplicationState::NotRunning, application.state());
    // Once the app is NotRunning, terminate() has nothing to do and returns false.
    EXPECT_FALSE(application.terminate());
    EXPECT_EQ((Calls{"launch", "active", "resign", "background", "foreground", "active", "resign", "terminate"}),
              recorder->calls());
}

TEST(Application, RunWindsDownInOrderWhenStopped) {
    NotificationCenter center;
    Application application(center);
    auto recorder = std::make_shared<Recorder>(center);
    bool ranLoop = false;
    // run() takes the delegate itself and blocks on the main loop, so the stop request is queued
    // as loop work before the call; run() then answers 0 after the full wind-down.
    RunLoop::main().async([&] {
        ranLoop = true;
        application.requestStop();
    });
    EXPECT_EQ(0, application.run(recorder));
    EXPECT_TRUE(ranLoop);
    EXPECT_EQ((Calls{"launch", "active", "resign", "background", "terminate"}), recorder->calls());
    EXPECT_EQ(ApplicationState::NotRunning, application.state());
}

TEST(Application, RunEndsCleanlyOnSigtermAndSigint) {
    for (int signal : {SIGTERM, SIGINT}) {
        NotificationCenter center;
        Application application(center);
        auto recorder = std::make_shared<Recorder>(center);
        // The signal is raised from inside the running loop, and run() is expected to answer 0 and
        // wind down as it does for requestStop(); each signal gets fresh objects.
        RunLoop::main().async([signal] { std::raise(signal); });
        EXPECT_EQ(0, application.run(recorder)) << signal;
        EXPECT_EQ((Calls{"launch", "active", "resign", "background", "terminate"}), recorder->calls()) << signal;
    }
}

TEST(Application, StopRequestedFromAnotherThreadBeforeTheLoopRuns) {
    NotificationCenter center;
    Application application(center);
    auto recorder = std::make_shared<Recorder>(center);
    // The request is made and its thread joined before run() starts, and the run still ends with
    // the full wind-down instead of losing the request.
    std::thread([&] { application.requestStop(); }).join();
    EXPECT_EQ(0, application.run(recorder));
    EXPECT_EQ((Calls{"launch", "active", "resign", "background", "terminate"}), recorder->calls());
}

TEST(Application, ExitWaitsForBackgroundTasksAndExpiresTheLateOnes) {
    NotificationCenter center;
    Application application(center);
    // A 0.2 second grace period keeps the wait for the stuck task short.
    application.setBackgroundTaskGracePeriod(Seconds(0.2));
    auto recorder = std::make_shared<Recorder>(center);
    std::thread worker;
    recorder->onBackground = [&] {
        // One task is ended by work that runs on the main loop after the loop was stopped (so the exit
        // must keep running it), from another thread; the other never ends.
        const auto task = application.beginBackgroundTask("store list");
        RunLoop::main().async([&, task] {
            recorder->log.push_back("stored");
            // This thread is started by loop work during the exit, so it can only be joined after
            // run() returns.
            worker = std::thread([&, task] { application.endBackgroundTask(task); });
        });
        // This task is never ended, so its expiration handler logs "expired", which is expected
        // after "stored" and before "terminate".
        application.beginBackgroundTask("stuck", [&] { recorder->log.push_back("expired"); });
    };
    RunLoop::main().async([&] { application.requestStop(); });
    EXPECT_EQ(0, application.run(recorder));
    worker.join();
    // Both the ended task and the expired one are gone from the count once run() returns.
    EXPECT_EQ(0u, application.backgroundTaskCount());
    EXPECT_EQ((Calls{"launch", "active", "resign", "background", "stored", "expired", "terminate"}),
              recorder->calls());
}

TEST(Application, OrientationsComeFromTheDelegate) {
    class Landscape : public ApplicationDelegate {
        unsigned supportedInterfaceOrientations(Application&) override {
            return platform::system::InterfaceOrientationMaskLandscape;
        }
    };
    NotificationCenter center;
    Application application(center);
    // With no delegate the app reports InterfaceOrientationMaskAll; once a delegate is set, the
    // answer is whatever the delegate returns.
    EXPECT_EQ(platform::system::InterfaceOrientationMaskAll, application.supportedInterfaceOrientations());
    application.setDelegate(std::make_shared<Landscape>());
    EXPECT_EQ(0x18u, application.supportedInterfaceOrientations());
}

}  // namespace
