/*
 * Checks how the host turns desktop input into the UI's touches, keys and text. Each test pushes
 * SDL events built by the fixture's helpers, then runs the main run loop until a view, control or
 * gesture recognizer shows the result. Mouse clicks and touch-screen fingers become taps, and text
 * and keys go to the first responder. The wheel becomes a two-finger scroll, and modifier drags
 * and the right button become two-finger gestures. The pointer leaving the window cancels a touch,
 * and F5 to F8 set device orientations.
 */
#include <thread>
#include <vector>

#include "HostTestSupport.h"
#include "platform/ui/Button.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"

using namespace platform::ui;
using platform::graphics::Rect;

namespace {

// Counts each time the field asks its delegate about a Return press.
struct ReturnCounter : TextFieldDelegate {
    int returns = 0;
    bool textFieldShouldReturn(TextField&) override {
        ++returns;
        return true;
    }
};

// One hundred rows with default cells, more content than the table's 600-point height can show, so
// it can scroll.
struct Rows : TableViewDataSource {
    long numberOfRows(TableView&, long) override { return 100; }
    std::shared_ptr<TableViewCell> cellForRow(TableView&, const IndexPath&) override {
        return std::make_shared<TableViewCell>();
    }
};

// Remembers the phases of the touches it is sent.
class TouchLog : public View {
public:
    using View::View;
    // The phases in the order the touch callbacks arrive.
    std::vector<TouchPhase> phases;
    void touchesBegan(const TouchSet&, const TouchEvent&) override { phases.push_back(TouchPhase::Began); }
    void touchesMoved(const TouchSet&, const TouchEvent&) override { phases.push_back(TouchPhase::Moved); }
    void touchesEnded(const TouchSet&, const TouchEvent&) override { phases.push_back(TouchPhase::Ended); }
    void touchesCancelled(const TouchSet&, const TouchEvent&) override { phases.push_back(TouchPhase::Cancelled); }
};

}  // namespace

TEST_F(HostTest, ClicksTapButtonsAndTypingReachesTheFieldThatWasTapped) {
    auto button = std::make_shared<Button>(Rect{100, 100, 200, 60});
    int taps = 0;
    button->addTarget(kControlEventTouchUpInside, [&](Control&, const TouchEvent*) { ++taps; });
    auto field = std::make_shared<TextField>(Rect{100, 300, 300, 40});
    auto returns = std::make_shared<ReturnCounter>();
    field->setDelegate(returns);
    window->addSubview(button);
    window->addSubview(field);

    // The press and the release are 2 points apart, and both lie inside the button's 200 × 60
    // frame, so together they make one tap.
    sdl::push(sdl::button(true, 150, 130));
    sdl::push(sdl::button(false, 152, 131));
    ASSERT_TRUE(runUntil([&] { return taps == 1; }));

    // A finger on the touch screen (positions in fractions of the window) taps just the same.
    sdl::push(sdl::finger(SDL_FINGERDOWN, 7, 200.0f / 1024, 130.0f / 768));
    sdl::push(sdl::finger(SDL_FINGERUP, 7, 200.0f / 1024, 130.0f / 768));
    ASSERT_TRUE(runUntil([&] { return taps == 2; }));

    sdl::push(sdl::button(true, 200, 320));
    sdl::push(sdl::button(false, 200, 320));
    // Clicking the field makes it first responder, so the text and key events that follow go to
    // it.
    ASSERT_TRUE(runUntil([&] { return field->isFirstResponder(); }));
    sdl::push(sdl::text("h\xC3\xA9llo"));
    // Backspace removes the last character typed, and '!' then takes its place at the end; the
    // two-byte UTF-8 character earlier is left whole.
    sdl::push(sdl::key(SDLK_BACKSPACE));
    sdl::push(sdl::text("!"));
    // Return reaches the delegate's textFieldShouldReturn, which the wait below counts.
    sdl::push(sdl::key(SDLK_RETURN));
    ASSERT_TRUE(runUntil([&] { return returns->returns == 1; }));
    EXPECT_EQ(field->text(), "h\xC3\xA9ll!");
}

TEST_F(HostTest, EventsPushedFromAnotherThreadWakeTheRunLoop) {
    auto field = std::make_shared<TextField>(Rect{100, 300, 300, 40});
    window->addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());
    // The push runs on another thread, and join makes sure the event is queued before runUntil
    // starts waiting.
    std::thread([] { sdl::push(sdl::text("typed elsewhere")); }).join();
    EXPECT_TRUE(runUntil([&] { return field->text() == "typed elsewhere"; }));
}

TEST_F(HostTest, TheWheelScrollsATableByTwoFingersWithoutAFling) {
    auto rows = std::make_shared<Rows>();
    auto table = std::make_shared<TableView>(Rect{0, 0, 400, 600});
    table->setDataSource(rows);
    window->addSubview(table);
    // Loads the rows so there is content to scroll.
    table->reloadData();

    for (int notch = 0; notch < 3; ++notch) sdl::push(sdl::wheel(-1.0f, 200, 300));  // towards the user
    // The test expects 40 points per notch, so three notches end at an offset of 120.
    ASSERT_TRUE(runUntil([&] { return table->contentOffset().y == 3 * 40; }));
    // The fingers lift once the wheel rests; the list stays where the wheel left it.
    ASSERT_TRUE(runUntil([&] { return !table->isDragging(); }));
    // No fling: once the fingers lift, the table does not decelerate.
    EXPECT_FALSE(table->isDecelerating());
    EXPECT_EQ(table->contentOffset().y, 120);

    sdl::push(sdl::wheel(1.0f, 200, 300));
    // One notch the other way scrolls back 40 points, from 120 to 80.
    ASSERT_TRUE(runUntil([&] { return !table->isDragging() && table->contentOffset().y == 80; }));

    // Turning the wheel over a button does not press it.
    // The fingers rest on it only until the wheel rests (a fraction of a second), so the button counts
    // the touches it was given rather than the test polling for them.
    struct TouchedButton : Button {
        using Button::Button;
        // Counts touches rather than calls by adding the size of each set.
        size_t began = 0;
        void touchesBegan(const TouchSet& touches, const TouchEvent& event) override {
            began += touches.size();
            // Passes the touches on so the button otherwise behaves as usual.
            Button::touchesBegan(touches, event);
        }
    };
    auto button = std::make_shared<TouchedButton>(Rect{500, 100, 300, 300});
    int taps = 0;
    button->addTarget(kControlEventTouchUpInside, [&](Control&, const TouchEvent*) { ++taps; });
    window->addSubview(button);
    sdl::push(sdl::wheel(-1.0f, 650, 250));
    // Waits until the button has been touched and every finger has lifted, which happens once the
    // wheel rests.
    ASSERT_TRUE(runUntil([&] { return button->began > 0 && window->activeTouchCount() == 0; }));
    // The wheel's fingers touched the button but must not count as a tap inside.
    EXPECT_EQ(taps, 0);
}

TEST_F(HostTest, ModifierDragsAndTheRightButtonAreTwoFingerGestures) {
    auto surface = std::make_shared<View>(Rect{0, 0, 1024, 768});
    window->addSubview(surface);
    auto pinch = std::make_shared<PinchGestureRecognizer>();
    double widest = 0;
    // Keeps the largest scale the pinch reports over the whole drag.
    pinch->addTarget([&](GestureRecognizer&) { widest = std::max(widest, pinch->scale()); });
    auto pan = std::make_shared<PanGestureRecognizer>();
    pan->setMinimumNumberOfTouches(2);
    platform::graphics::Point panned;
    pan->addTarget([&](GestureRecognizer&) { panned = pan->translationInView(nullptr); });
    auto twoFingerTap = std::make_shared<TapGestureRecognizer>();
    twoFingerTap->setNumberOfTouchesRequired(2);
    int twoFingerTaps = 0;
    // Adds one only on the Ended callback, so each completed two-finger tap counts once.
    twoFingerTap->addTarget([&](GestureRecognizer& g) { twoFingerTaps += g.state() == GestureState::Ended; });
    for (const auto& r : std::vector<std::shared_ptr<GestureRecognizer>>{pinch, pan, twoFingerTap})
        surface->addGestureRecognizer(r);
    auto& windowRef = *window;

    // Ctrl: the fingers mirror each other around the press, 100 points apart at first.
    SDL_SetModState(KMOD_LCTRL);
    sdl::push(sdl::button(true, 500, 400));
    sdl::push(sdl::motion(525, 400));
    sdl::push(sdl::motion(550, 400));
    // After the 50-point move, the scale is expected to reach twice the fingers' starting
    // 100-point spacing.
    ASSERT_TRUE(runUntil([&] { return windowRef.activeTouchCount() == 2 && widest > 1.9; }));
    sdl::push(sdl::button(false, 550, 400));
    ASSERT_TRUE(runUntil([&] { return windowRef.activeTouchCount() == 0; }));
    // The widest scale must be exactly 2.0, neither short of it nor past it.
    EXPECT_DOUBLE_EQ(widest, 2.0);

    // Ctrl + Shift: side by side, both moving with the pointer.
    SDL_SetModState(static_cast<SDL_Keymod>(KMOD_LCTRL | KMOD_LSHIFT));
    sdl::push(sdl::button(true, 500, 400));
    sdl::push(sdl::motion(500, 430));
    sdl::push(sdl::motion(500, 460));
    sdl::push(sdl::button(false, 500, 460));
    // The pointer moves 60 points down in all, so the two-finger pan's translation is expected to
    // be (0, 60).
    ASSERT_TRUE(runUntil([&] { return windowRef.activeTouchCount() == 0 && panned.y == 60; }));
    EXPECT_EQ(panned.x, 0);
    // Clears the modifiers so the right-button click below is not taken as a modifier drag.
    SDL_SetModState(KMOD_NONE);

    // The right button alone, with no modifier, is expected to give one two-finger tap.
    sdl::push(sdl::button(true, 300, 300, SDL_BUTTON_RIGHT));
    sdl::push(sdl::button(false, 300, 300, SDL_BUTTON_RIGHT));
    EXPECT_TRUE(runUntil([&] { return twoFingerTaps == 1; }));
}

TEST_F(HostTest, TheMouseLeavingTheWindowCancelsTheFingerItHeld) {
    auto log = std::make_shared<TouchLog>(Rect{0, 0, 400, 400});
    window->addSubview(log);
    sdl::push(sdl::button(true, 100, 100));
    sdl::push(sdl::motion(120, 100));
    // The leave event carries the host's window ID, so it is matched to this window.
    sdl::push(sdl::window(host->sdlWindow(), SDL_WINDOWEVENT_LEAVE));
    sdl::push(sdl::button(false, 120, 100));  // the lift outside: that finger is gone already
    settle();
    // The finger ends Cancelled, not Ended, and the later button-up adds no phase.
    EXPECT_EQ(log->phases, (std::vector<TouchPhase>{TouchPhase::Began, TouchPhase::Moved, TouchPhase::Cancelled}));
    EXPECT_EQ(window->activeTouchCount(), 0u);
}

TEST_F(HostTest, FunctionKeysTurnTheDevice) {
    const std::pair<SDL_Keycode, DeviceOrientation> cases[] = {
        {SDLK_F5, DeviceOrientation::Portrait},
        {SDLK_F6, DeviceOrientation::PortraitUpsideDown},
        {SDLK_F7, DeviceOrientation::LandscapeLeft},
        {SDLK_F8, DeviceOrientation::LandscapeRight},
    };
    // Each key is settled before the orientation is read, so each result belongs to that key
    // alone.
    for (const auto& [key, orientation] : cases) {
        sdl::push(sdl::key(key));
        settle();
        EXPECT_EQ(Application::shared().deviceOrientation(), orientation) << SDL_GetKeyName(key);
    }
    // The interface keeps its landscape window.
    EXPECT_EQ(Application::shared().statusBarOrientation(), InterfaceOrientation::LandscapeRight);
}
