#include "platform/host/WindowHost.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>

#include "platform/foundation/Files.h"
#include "platform/foundation/KVLog.h"
#include "platform/host/EventSource.h"
#include "platform/host/FrameScheduler.h"
#include "platform/host/WindowScale.h"
#include "platform/system/Application.h"
#include "platform/ui/Application.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/UIClock.h"
#include "platform/ui/Window.h"

// SDL's video start-up reaches for the session bus through libdbus (input methods), which loses a
// buffer when no bus answers. Not ours to free: the leak checker of sanitizer builds is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace platform::host {

using graphics::Size;

namespace {

bool hasValue(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// How many names a screenshot tries in one second ("kavelin-<time>.png", then "-2", "-3"…).
constexpr int kMaxScreenshotNameTries = 1000;

int pixels(double points, double scale) { return std::max(1, static_cast<int>(std::lround(points * scale))); }

// What the tree needs from the frame after this one: more frames while views animate, a frame when a
// timed view changes next.
struct TreeScan {
    bool animating = false;
    std::vector<std::pair<std::weak_ptr<ui::View>, double>> timed;

    void visit(ui::View& view) {
        if (view.isAnimating()) animating = true;
        const double next = view.nextTimedDisplay();
        if (std::isfinite(next)) timed.emplace_back(view.weak_from_this(), next);
        for (const auto& sub : view.subviews())
            if (!sub->isHidden()) visit(*sub);
    }
};

std::string timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

}  // namespace

std::unique_ptr<WindowHost> WindowHost::open(WindowHostOptions options) {
    const bool driverAsked = hasValue("SDL_VIDEODRIVER");
    if (!driverAsked && !hasValue("DISPLAY") && !hasValue("WAYLAND_DISPLAY")) {
        KVLog("no display server: running headless");
        return nullptr;
    }
    // The app handles SIGINT and SIGTERM itself; the window is drawn in software (no GL context of its
    // own); a touch is a touch, never also a mouse click; the screen saver may run.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        KVLog("no display server (%s): running headless", SDL_GetError());
        return nullptr;
    }
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if (!driverAsked && (driver == "offscreen" || driver == "dummy")) {
        KVLog("no display server (only SDL's %s driver): running headless", driver.c_str());
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }

    auto& app = ui::Application::shared();
    const Size points = app.screenBounds().size;
    double scale = 0;
    if (options.scale && *options.scale > 0) {
        scale = *options.scale;
    } else {
        SDL_Rect usable{0, 0, 0, 0};
        if (SDL_GetDisplayUsableBounds(0, &usable) != 0) SDL_GetDisplayBounds(0, &usable);
        scale = WindowScale::choose(WindowScale::requestFromEnvironment(), points, {double(usable.w), double(usable.h)});
    }
    app.setScreen(points, scale);

    SDL_Window* window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          pixels(points.width, scale), pixels(points.height, scale), SDL_WINDOW_SHOWN);
    if (!window) {
        KVLog("cannot open a window (%s): running headless", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    KVLog("window of %gx%g points at scale %g on SDL's %s driver", points.width, points.height, scale,
          driver.c_str());
    return std::unique_ptr<WindowHost>(new WindowHost(window, std::move(options), scale));
}

WindowHost::WindowHost(SDL_Window* window, WindowHostOptions options, double scale)
    : window_(window), options_(std::move(options)), scale_(scale), surface_(std::make_unique<WindowSurface>(window)),
      touches_([this](const std::vector<ui::TouchInput>& inputs) { sendTouches(inputs); }),
      keys_([this] { writeScreenshot(); }) {
    SDL_DisplayMode mode{};
    const double rate = SDL_GetWindowDisplayMode(window_, &mode) == 0 && mode.refresh_rate > 0
                            ? mode.refresh_rate
                            : kDefaultRefreshRate;
    scheduler_ = std::make_unique<FrameScheduler>([this] { drawFrame(); }, foundation::Seconds(1.0 / rate));
    screenPoints_ = ui::Application::shared().screenBounds().size;
    touches_.setGeometry(scale_, screenPoints_);
    SDL_StartTextInput();
    // Copied text goes to the desktop's clipboard while the window is open.
    ui::Pasteboard::general().setSystemWriter([](const std::string& text) {
        if (SDL_SetClipboardText(text.c_str()) != 0) KVLog("cannot copy to the clipboard: %s", SDL_GetError());
    });
    keyWindowObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        ui::kWindowDidBecomeKeyNotification, [this](const foundation::Notification&) { attachKeyWindow(); });
    events_ = std::make_unique<EventSource>(window_, [this](const SDL_Event& event) { handleEvent(event); });
    KVLog("window events wake the run loop through %s", events_->wakeMode().c_str());
    attachKeyWindow();
    scheduler_->request();
}

WindowHost::~WindowHost() {
    ui::Pasteboard::general().setSystemWriter({});
    keyWindowObserver_.reset();
    if (auto window = keyWindow_.lock()) window->setDisplayRequestHandler(nullptr);
    events_.reset();
    scheduler_.reset();
    surface_.reset();
    SDL_StopTextInput();
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
}

const std::string& WindowHost::wakeMode() const { return events_->wakeMode(); }

bool WindowHost::isFramePending() const { return scheduler_->isPending(); }

void WindowHost::pumpEvents() { events_->pump(); }

void WindowHost::handleEvent(const SDL_Event& event) {
    if (event.type == SDL_QUIT) {
        close();
        return;
    }
    if (event.type == SDL_WINDOWEVENT) {
        if (event.window.windowID != SDL_GetWindowID(window_)) return;
        switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE: close(); return;
        case SDL_WINDOWEVENT_EXPOSED: surface_->present(); break;
        default: break;  // focus, minimising and the rest leave the application as it is
        }
    }
    if (touches_.handle(event)) return;
    keys_.handle(event);
}

void WindowHost::close() {
    SDL_HideWindow(window_);
    if (closing_) return;
    closing_ = true;
    KVLog("window closed");
    if (options_.onClose) {
        options_.onClose();
    } else {
        system::Application::shared().requestStop();
    }
}

void WindowHost::attachKeyWindow() {
    auto key = ui::Application::shared().keyWindow();
    auto current = keyWindow_.lock();
    if (key == current) return;
    touches_.cancelAll();  // the fingers down belong to the window that goes
    if (current) current->setDisplayRequestHandler(nullptr);
    keyWindow_ = key;
    if (key) {
        key->setDisplayRequestHandler([this] { scheduler_->request(); });
        key->noteNeedsDisplay(key->bounds());
    }
    scheduler_->request();
}

void WindowHost::sendTouches(const std::vector<ui::TouchInput>& inputs) {
    if (auto window = keyWindow_.lock()) window->sendTouches(inputs);
}

void WindowHost::fitToScreen(ui::Window& window) {
    const double scale = ui::Application::shared().screenScale();
    const Size points = window.bounds().size;
    if (scale == scale_ && points == screenPoints_) return;
    // The screen settings changed (size, orientation or scale): the window follows them. (Only then:
    // a window manager that holds the window at another size is not asked again at every frame.)
    scale_ = scale;
    screenPoints_ = points;
    SDL_SetWindowSize(window_, pixels(points.width, scale), pixels(points.height, scale));
    touches_.setGeometry(scale_, points);
    window.noteNeedsDisplay(window.bounds());
}

void WindowHost::markDueTimedViews() {
    const double now = ui::UIClock::now();
    for (const auto& [weak, due] : timedViews_)
        if (auto view = weak.lock(); view && due <= now) view->setNeedsDisplay();
}

bool WindowHost::drawFrame() {
    attachKeyWindow();
    auto window = keyWindow_.lock();
    if (!window) {
        if (!clearedEmpty_) surface_->clear();
        clearedEmpty_ = true;
        return false;
    }
    clearedEmpty_ = false;
    if (willDraw_) willDraw_();
    fitToScreen(*window);
    markDueTimedViews();
    window->layoutPass();

    TreeScan scan;
    scan.visit(*window);
    // While anything animates the whole window is drawn, and once more after the last step, so that
    // animated positions never leave traces behind.
    if (scan.animating || animatedLastFrame_) window->noteNeedsDisplay(window->bounds());
    animatedLastFrame_ = scan.animating;

    const ui::DirtyRegion region = window->takeDirtyRegion();
    bool drawn = false;
    if (!region.isEmpty()) {
        auto rects = surface_->draw(*window, region.rects(), scale_);
        if (!rects.empty()) {
            drawn = true;
            ++framesDrawn_;
            lastRects_ = std::move(rects);
        }
        events_->schedulePump();  // what the display connection delivered while we drew
    }

    if (didDraw_) didDraw_(drawn);
    if (scan.animating) scheduler_->request();
    timedViews_ = std::move(scan.timed);
    double next = std::numeric_limits<double>::infinity();
    for (const auto& [weak, due] : timedViews_) next = std::min(next, due);
    if (std::isfinite(next)) scheduler_->requestAfter(foundation::Seconds(next - ui::UIClock::now()));
    return drawn;
}

std::string WindowHost::writeScreenshot() {
    drawFrame();  // what is pending, so that the picture is what the app shows now
    std::string directory = options_.screenshotDirectory;
    if (directory.empty() && hasValue(kScreenshotDirectoryEnvironment))
        directory = std::getenv(kScreenshotDirectoryEnvironment);
    std::error_code error;
    const std::filesystem::path base =
        directory.empty() ? std::filesystem::current_path(error) : std::filesystem::path(directory);
    const std::vector<uint8_t> png = surface_->encodePNG();
    if (png.empty()) {
        KVLog("could not make the window's picture");
        return {};
    }
    // The name is easy to guess and the folder may be shared: the file is made new, never written
    // through a link or over something already there (someone else's link takes the next name).
    const std::string stem = "kavelin-" + timestamp();
    KVError failure;
    for (int n = 1; n <= kMaxScreenshotNameTries; ++n) {
        const std::string name = n == 1 ? stem + ".png" : stem + "-" + std::to_string(n) + ".png";
        const std::string text = std::filesystem::absolute(base / name, error).string();
        if (foundation::writeNewFile(text, png, 0644, &failure)) {
            std::printf("screenshot: %s\n", text.c_str());
            std::fflush(stdout);
            KVLog("screenshot: %s", text.c_str());
            return text;
        }
        if (failure.code != EEXIST) break;
    }
    KVLog("could not write the window's picture to %s: %s", base.c_str(), failure.description.c_str());
    return {};
}

}  // namespace platform::host
