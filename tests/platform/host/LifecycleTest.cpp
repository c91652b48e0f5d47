/*
 * Runs the system Application with a delegate that opens a host at launch and, once the app is
 * active, pushes a close event. The test then checks that the app winds down: run returns 0, the
 * delegate saw launch, active, resign, background and terminate in that order, and the window was
 * already hidden at resign. The last test clears the display settings and checks that
 * WindowHost::open gives no host rather than falling back to a driver nobody chose.
 */
#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "platform/system/Application.h"

using platform::host::WindowHost;
using platform::system::Application;

namespace {

// Opens the window at launch and closes it (as the user would) once the app is active.
class ClosingDelegate : public platform::system::ApplicationDelegate {
public:
    // Keeps the event to push later; a window event gets its ID only once the host exists.
    explicit ClosingDelegate(SDL_Event close) : close_(close) {}

    bool didFinishLaunching(Application&) override {
        calls.push_back("launch");
        auto& ui = platform::ui::Application::shared();
        // Resets the shared UI application, since these tests run without the HostTest fixture.
        ui.resetForTesting();
        window = std::make_shared<platform::ui::Window>();
        window->makeKeyAndVisible();
        platform::host::WindowHostOptions options;
        options.scale = 1.0;
        host = openTestHost(options);
        return true;
    }
    void applicationDidBecomeActive(Application&) override {
        calls.push_back("active");
        if (!host) return;
        // A window event must carry the real window's ID; a quit event needs none.
        if (close_.type == SDL_WINDOWEVENT) close_.window.windowID = SDL_GetWindowID(host->sdlWindow());
        SDL_PushEvent(&close_);
    }
    void applicationWillResignActive(Application&) override {
        calls.push_back("resign");
        // Records whether the window was already hidden when resigning began.
        if (host) hiddenAtResign = (SDL_GetWindowFlags(host->sdlWindow()) & SDL_WINDOW_HIDDEN) != 0;
    }
    void applicationDidEnterBackground(Application&) override { calls.push_back("background"); }
    void applicationWillTerminate(Application&) override { calls.push_back("terminate"); }

    std::vector<std::string> calls;
    bool hiddenAtResign = false;
    std::shared_ptr<platform::ui::Window> window;
    std::unique_ptr<WindowHost> host;

private:
    SDL_Event close_;
};

void expectCloseEndsTheApp(SDL_Event close) {
    auto delegate = std::make_shared<ClosingDelegate>(close);
    // run must return 0 after the close event has wound the app down.
    EXPECT_EQ(Application::shared().run(delegate), 0);
    ASSERT_TRUE(delegate->host);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"launch", "active", "resign", "background", "terminate"}));
    EXPECT_TRUE(delegate->hiddenAtResign) << "the window goes at once; the app winds down behind it";
    delegate->host.reset();
}

}  // namespace

TEST(HostLifecycle, ClosingTheWindowWindsTheAppDownAsSigtermDoes) {
    expectCloseEndsTheApp(sdl::window(nullptr, SDL_WINDOWEVENT_CLOSE));
}

TEST(HostLifecycle, SdlsQuitRequestWindsTheAppDownToo) {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    expectCloseEndsTheApp(quit);
}

TEST(HostLifecycle, WithoutADisplayServerTheAppRunsHeadless) {
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // With no driver or display variables set, open gives no host.
    EXPECT_FALSE(WindowHost::open());
    // A display that does not answer leaves SDL only its offscreen driver, which nobody asked for.
    setenv("DISPLAY", ":4095", 1);
    setenv("XDG_RUNTIME_DIR", ::testing::TempDir().c_str(), 1);
    EXPECT_FALSE(WindowHost::open());
}
