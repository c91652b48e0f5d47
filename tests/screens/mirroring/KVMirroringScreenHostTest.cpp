#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>

#include "MirroringScreenTestSupport.h"
#include "platform/host/WindowHost.h"

using platform::graphics::Point;
using namespace std::chrono_literals;

namespace {

// The remote-desktop screen shown by the window host (SDL's offscreen driver), as a person sees it.
class MirroringScreenInHost : public mirroringscreen::MirroringScreenTest {
protected:
    void SetUp() override {
        MirroringScreenTest::SetUp();
        if (!platform::gl::GLSurface::isAvailable()) GTEST_SKIP() << "OpenGL ES 2.0 is not available";
        if (!std::getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
        platform::host::WindowHostOptions options;
        options.scale = 1.0;
        options.onClose = [] {};
        options.screenshotDirectory = home.path().string();
        host = platform::host::WindowHost::open(options);
        if (!host) GTEST_SKIP() << "SDL's offscreen video driver is not available";
    }
    void TearDown() override {
        if (host) host->setFrameHandlers(nullptr, nullptr);
        MirroringScreenTest::TearDown();
        host.reset();
    }

    std::array<uint8_t, 3> pixel(Point p) {
        SDL_Surface* s = SDL_GetWindowSurface(host->sdlWindow());
        Uint8 r = 0, g = 0, b = 0;
        const auto* row = static_cast<const uint8_t*>(s->pixels) + static_cast<int>(p.y) * s->pitch;
        Uint32 value = 0;
        SDL_memcpy(&value, row + static_cast<int>(p.x) * s->format->BytesPerPixel, s->format->BytesPerPixel);
        SDL_GetRGB(value, s->format, &r, &g, &b);
        return {r, g, b};
    }

    std::unique_ptr<platform::host::WindowHost> host;
};

}  // namespace

TEST_F(MirroringScreenInHost, EachPictureIsShownRedrawingOnlyTheVideoViewsArea) {
    // The display streams until the test has seen two pictures shown after the mask is gone: on a loaded
    // machine most pictures are passed over for newer ones while a draw is slow, and a clip of its own
    // length could end (every picture handled) before the window had drawn two of them.
    build(kvtest::StreamSource::live(mirroringscreen::screenPicture(1280, 720)), {1280, 720}, 30);
    open();
    // The screens take only a part of the window, so that the video view is smaller than the window and a
    // frame that drew more than its area shows.
    nav->view()->setFrame({80, 60, 864, 648});
    nav->view()->layoutIfNeeded();
    // The first picture takes the mask away; its fade runs on the test's clock.
    ASSERT_TRUE(waitForPictures(1));
    advance(1);  // the push and the mask's fade are over
    // The window is drawn whole while anything animates and once more after the last step: that frame
    // is not the video's.
    const uint64_t drawnBefore = host->framesDrawn();
    ASSERT_TRUE(waitFor([&] { return host->framesDrawn() > drawnBefore; }));
    // Every window frame drawn while a picture changed covers the video view and nothing more.
    const auto video = screen->mirroringView();
    const auto area = video->convertRectTo(video->bounds(), nullptr);
    ASSERT_EQ(area, (platform::graphics::Rect{80, 60, 864, 648}));
    int pictureFrames = 0, otherFrames = 0;
    std::vector<platform::graphics::ImagePtr> seen;
    host->setFrameHandlers(nullptr, [&](bool drawn) {
                               if (!drawn) return;
                               const auto now = video->presentedImage();
                               const bool newPicture = now && (seen.empty() || seen.back() != now);
                               if (!newPicture) return;
                               seen.push_back(now);
                               SDL_Rect box{0, 0, 0, 0};
                               for (const auto& r : host->lastFrameRects()) SDL_UnionRect(&box, &r, &box);
                               const bool onlyVideo = box.x >= area.minX() && box.y >= area.minY() &&
                                                      box.x + box.w <= area.maxX() && box.y + box.h <= area.maxY();
                               (onlyVideo ? pictureFrames : otherFrames)++;
                           });
    ASSERT_TRUE(waitFor([&] { return pictureFrames + otherFrames >= 2; }, 60s));
    fake->pause();  // the rest of the stream is not needed; what is on its way settles
    ASSERT_TRUE(waitFor([&] { return !host->isFramePending() && !seen.empty() && seen.back() == video->presentedImage(); }));
    EXPECT_GE(pictureFrames, 2);
    EXPECT_EQ(otherFrames, 0);

    // The window's pixels show the last picture: its quarters where the geometry puts them.
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        const Point at = onPicture(quadrant % 2 ? 1000 : 200, quadrant / 2 ? 650 : 60);
        EXPECT_LT(std::abs(pixel(at)[0] - kvtest::StreamGenerator::quadrantColour(quadrant).r), 12) << quadrant;
    }
    EXPECT_FALSE(host->writeScreenshot().empty());
}
