/*
 * Drives a real SDL window through the HostTest fixture and checks what it shows, using pixels
 * read back from the window surface, the count of frames drawn and the rectangles the last frame
 * covered. Each test changes the view tree and calls settle() so queued events are handled and any
 * pending frame is drawn, then reads pixels or frame data. Reading before settle would see the
 * previous frame. The window is 1024 × 768 at scale 1, so view rectangles are window pixels. Later
 * tests cover the F12 screenshot file, links planted at its name, and a new key window taking
 * over.
 */
#include <chrono>
#include <ctime>
#include <filesystem>

#include "HostTestSupport.h"
#include "platform/graphics/Image.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Label.h"

using namespace platform::ui;
using platform::graphics::Color;
using platform::graphics::Rect;
namespace fs = std::filesystem;

namespace {
// SDL_Rect is a plain C struct with no operator==, so the rectangles are compared field by field.
bool sameRect(const SDL_Rect& a, const SDL_Rect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }
}  // namespace

TEST_F(HostTest, TheWindowShowsTheTreeAndRedrawsOnlyWhatChanged) {
    auto red = std::make_shared<View>(Rect{0, 0, 100, 100});
    red->setBackgroundColor(Color::red());
    auto square = std::make_shared<View>(Rect{200, 200, 20, 20});
    square->setBackgroundColor(Color::blue());
    auto label = std::make_shared<Label>(Rect{400, 400, 300, 40});
    label->setText("Display 1");
    window->addSubview(red);
    window->addSubview(square);
    window->addSubview(label);
    // settle returns only when the event queue is empty and no frame is pending, so all three
    // subviews are on screen before any pixel is read.
    settle();
    EXPECT_EQ(pixel(50, 50), (Px{255, 0, 0}));
    EXPECT_EQ(pixel(210, 210), (Px{0, 0, 255}));
    // (900, 700) lies outside all three subviews, so it shows the white background the fixture
    // gave the window.
    EXPECT_EQ(pixel(900, 700), (Px{255, 255, 255}));
    int inked = 0;
    // Counts non-white pixels inside the label's 300 × 40 frame. More than 50 shows glyphs were
    // drawn without depending on the font's exact shapes.
    for (int x = 400; x < 700; ++x)
        for (int y = 400; y < 440; ++y) inked += pixel(x, y) != Px{255, 255, 255};
    EXPECT_GT(inked, 50) << "the label's text is drawn";

    // A colour change draws that view's pixels only.
    const uint64_t before = host->framesDrawn();
    square->setBackgroundColor(Color::green());
    settle();
    // One change gives exactly one frame; the count taken just before proves no extra frame was
    // drawn.
    EXPECT_EQ(host->framesDrawn(), before + 1);
    ASSERT_EQ(host->lastFrameRects().size(), 1u);
    // The only dirty rectangle is the square's own 20 × 20 frame, so nothing else was redrawn.
    EXPECT_TRUE(sameRect(host->lastFrameRects()[0], {200, 200, 20, 20}));
    EXPECT_EQ(pixel(210, 210), (Px{0, 255, 0}));

    // A move draws where it was and where it is, and leaves no trace behind.
    square->setFrame({600, 100, 20, 20});
    settle();
    // Two rectangles: the old frame at (200, 200) and the new one at (600, 100), each 20 × 20.
    ASSERT_EQ(host->lastFrameRects().size(), 2u);
    // The old place shows the white window again, so the square left nothing behind.
    EXPECT_EQ(pixel(210, 210), (Px{255, 255, 255}));
    EXPECT_EQ(pixel(610, 110), (Px{0, 255, 0}));

    // Removing a view uncovers what was under it.
    red->removeFromSuperview();
    settle();
    // Once red is gone, the area it covered shows the window's white background.
    EXPECT_EQ(pixel(50, 50), (Px{255, 255, 255}));
}

TEST_F(HostTest, NothingIsDrawnWhileNothingChanges) {
    // Draws whatever the fixture's start left pending, so the count taken next is a clean
    // baseline.
    settle();
    const uint64_t frames = host->framesDrawn();
    // Input that changes nothing on screen (the pointer moving with no button down) draws nothing and
    // leaves no frame waiting.
    for (int x = 0; x < 20; ++x) sdl::push(sdl::motion(10 * x, 10));
    settle();
    // Drains the main run loop so any work queued while handling the motion events runs before the
    // count is checked.
    platform::foundation::RunLoop::main().drain();
    EXPECT_EQ(host->framesDrawn(), frames);
    EXPECT_FALSE(host->isFramePending());

    auto view = std::make_shared<View>(Rect{10, 10, 10, 10});
    window->addSubview(view);
    // Adding a view marks a frame pending at once, before any run loop turn, so this check needs
    // no settle.
    EXPECT_TRUE(host->isFramePending());
    settle();
    EXPECT_EQ(host->framesDrawn(), frames + 1);
}

TEST_F(HostTest, ASpinnerRedrawsItsOwnSquareAtEachStepAndStopsWhenItStops) {
    auto spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::Gray);
    spinner->setFrame({500, 300, 20, 20});
    window->addSubview(spinner);
    spinner->startAnimating();
    const uint64_t start = host->framesDrawn();
    // Three frames after starting show the spinner keeps redrawing over time rather than once.
    ASSERT_TRUE(runUntil([&] { return host->framesDrawn() >= start + 3; }));
    // Each step dirties only the spinner's 20 × 20 frame.
    ASSERT_EQ(host->lastFrameRects().size(), 1u);
    EXPECT_TRUE(sameRect(host->lastFrameRects()[0], {500, 300, 20, 20}));
    EXPECT_TRUE(host->isFramePending()) << "the next step is on its way";

    spinner->stopAnimating();
    settle();
    // Once stopped, no further step is scheduled, so settle leaves nothing pending.
    EXPECT_FALSE(host->isFramePending());
}

TEST_F(HostTest, AnAnimationDrawsTheWholeWindowUntilItEndsThenNothingMore) {
    auto view = std::make_shared<View>(Rect{0, 0, 50, 50});
    view->setBackgroundColor(Color::red());
    window->addSubview(view);
    settle();
    const uint64_t start = host->framesDrawn();
    // Moves the 50 × 50 view's centre from (25, 25) to (500, 400) over 0.2 seconds.
    View::animate(0.2, [&] { view->setCenter({500, 400}); });
    // Waits for both the animation and its last frame, so the final position is on screen when the
    // pixels are read.
    ASSERT_TRUE(runUntil([&] { return !view->isAnimating() && !host->isFramePending(); }));
    EXPECT_GE(host->framesDrawn(), start + 2);
    ASSERT_EQ(host->lastFrameRects().size(), 1u);
    // While an animation runs, the whole 1024 × 768 window is redrawn, not just the view's old and
    // new frames.
    EXPECT_TRUE(sameRect(host->lastFrameRects()[0], {0, 0, 1024, 768}));
    EXPECT_EQ(pixel(500, 400), (Px{255, 0, 0}));
    // (10, 10) was inside the view's first frame and is white again after the move.
    EXPECT_EQ(pixel(10, 10), (Px{255, 255, 255}));
}

TEST_F(HostTest, F12WritesWhatTheWindowShowsToAPNG) {
    auto red = std::make_shared<View>(Rect{0, 0, 100, 100});
    red->setBackgroundColor(Color::red());
    window->addSubview(red);
    // F12 arrives as an ordinary key-down event, so settle handles it and the file exists before
    // the folder is listed.
    sdl::push(sdl::key(SDLK_F12));
    settle();

    // Finds the picture by its name prefix and .png extension in the temporary home, which the
    // fixture made the screenshot folder.
    std::filesystem::path written;
    for (const auto& entry : std::filesystem::directory_iterator(home.path()))
        if (entry.path().filename().string().rfind("kavelin-", 0) == 0 && entry.path().extension() == ".png")
            written = entry.path();
    ASSERT_FALSE(written.empty());
    const auto picture = platform::graphics::Image::fromFile(written.string());
    // The file is removed right after reading, before any assertion below could end the test and
    // leave it behind.
    std::filesystem::remove(written);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width(), 1024);
    EXPECT_EQ(picture->height(), 768);
    // The PNG's pixels carry alpha, so each expected colour has a fourth, opaque channel.
    EXPECT_EQ(picture->pixel(50, 50), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(picture->pixel(500, 500), (std::array<uint8_t, 4>{255, 255, 255, 255}));
}

// The picture's name is easy to guess: a link planted there (by anyone who can write to the folder)
// is neither followed nor replaced; written through, a link to a file that does not exist yet would make
// that file. Links wait at every name the next seconds could give; the picture takes another.
TEST_F(HostTest, AScreenshotNeitherFollowsNorReplacesALinkPlantedAtItsName) {
    const fs::path folder = home.path();  // where the fixture's host writes its pictures
    const fs::path victim = home.path() / "elsewhere" / "victim";
    fs::create_directories(victim.parent_path());
    const auto now = std::chrono::system_clock::now();
    // Covers one second before now through sixty seconds after, so whatever second the write falls
    // in, its plain and -2 names are already links.
    for (int second = -1; second <= 60; ++second) {
        const std::time_t at = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(second));
        std::tm local{};
        localtime_r(&at, &local);
        char stem[40];
        // Builds each stem from the local time to the second, the form the test expects the host's
        // picture names to take.
        std::strftime(stem, sizeof stem, "kavelin-%Y%m%d-%H%M%S", &local);
        // With both the plain name and its -2 variant taken for every second, the first free name
        // is the -3 one.
        fs::create_symlink(victim, folder / (std::string(stem) + ".png"));
        fs::create_symlink(victim, folder / (std::string(stem) + "-2.png"));
    }
    const std::string written = host->writeScreenshot();

    // symlink_status does not follow links, so this checks that the link target was never created
    // through one.
    EXPECT_FALSE(fs::exists(fs::symlink_status(victim))) << "written through a link";
    ASSERT_FALSE(written.empty());
    // Checked without following links: the written path must be a regular file of its own, not a
    // link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(written))) << written;
    EXPECT_NE(written.find("-3.png"), std::string::npos) << written;
    EXPECT_TRUE(platform::graphics::Image::fromFile(written));
}

TEST_F(HostTest, ANewKeyWindowIsShownInPlaceOfTheOld) {
    auto next = std::make_shared<Window>();
    next->setBackgroundColor(Color::blue());
    // Making the new window key is expected to hand the host's display to it.
    next->makeKeyAndVisible();
    settle();
    EXPECT_EQ(pixel(500, 500), (Px{0, 0, 255}));
    window.reset();  // the old one may go; nothing of it is kept
    // A change made after the old window is released must still reach the screen through the new
    // one.
    next->setBackgroundColor(Color::green());
    settle();
    EXPECT_EQ(pixel(500, 500), (Px{0, 255, 0}));
}
