/*
 * Checks GLSurface, an off-screen OpenGL ES 2.0 surface. A renderbuffer takes its storage from the
 * surface, and drawing goes through a framebuffer attached to that renderbuffer.
 * presentRenderbuffer reads the pixels back into an image that presentedImage returns and the
 * present handler receives. The pixel size is the drawable size times the content scale, images
 * hold rows top first, and a thread must make the context current before drawing and release it
 * before another thread takes it. Each test skips when GL ES 2.0 is not available.
 */
#include <gtest/gtest.h>

#include <GLES2/gl2.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>

#include "platform/gl/GLSurface.h"

using platform::gl::GLSurface;

// Skips the current test, with the reason isAvailable reports, where GL ES 2.0 is missing; the
// do-while makes the macro a single statement.
#define SKIP_WITHOUT_GL()                                                                       \
    do {                                                                                        \
        std::string why;                                                                        \
        if (!GLSurface::isAvailable(&why)) GTEST_SKIP() << "OpenGL ES 2.0 is not available here: " << why; \
    } while (0)

namespace {
// A framebuffer with a renderbuffer whose storage comes from the surface.
struct Target {
    GLuint framebuffer = 0, renderbuffer = 0;
    // The renderbuffer is bound before renderbufferStorage so the surface's storage goes to it; it
    // is then attached as colour 0 of the bound framebuffer.
    explicit Target(GLSurface& surface) {
        glGenFramebuffers(1, &framebuffer);
        glGenRenderbuffers(1, &renderbuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        surface.renderbufferStorage();
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    }
    // Runs while the surface's context is still current, before the tests call clearCurrent.
    ~Target() {
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteRenderbuffers(1, &renderbuffer);
    }
};
}  // namespace

TEST(GLSurface, PresentReadsBackWithTheFirstRowAtTheTopAndTheContentScale) {
    SKIP_WITHOUT_GL();
    auto surface = GLSurface::create();
    ASSERT_TRUE(surface);
    // 4×3 points at scale 2 give 8×6 pixels.
    surface->setDrawableSize({4, 3});
    surface->setContentScale(2);
    EXPECT_EQ(surface->pixelWidth(), 8);
    EXPECT_EQ(surface->pixelHeight(), 6);
    int handled = 0;
    // Counts the presents that hand the handler a non-null image.
    surface->setPresentHandler([&](const GLSurface::ImagePtr& image) { handled += image ? 1 : 0; });

    ASSERT_TRUE(surface->makeCurrent());
    {
        Target target(*surface);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        glViewport(0, 0, 8, 6);
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // GL counts rows from the bottom: rows 4 and 5 are the top two of the picture.
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 4, 8, 2);
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        ASSERT_TRUE(surface->presentRenderbuffer());
    }
    GLSurface::clearCurrent();
    EXPECT_FALSE(surface->isCurrent());

    auto image = surface->presentedImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 8);
    EXPECT_EQ(image->height(), 6);
    EXPECT_EQ(image->scale(), 2.0);
    const std::array<uint8_t, 4> blue{0, 0, 255, 255}, red{255, 0, 0, 255};
    // Image rows count from the top, so rows 0 and 1 are blue, row 2 is red, and (7,5) is the red
    // bottom-right corner.
    EXPECT_EQ(image->pixel(3, 0), blue);
    EXPECT_EQ(image->pixel(3, 1), blue);
    EXPECT_EQ(image->pixel(3, 2), red);
    EXPECT_EQ(image->pixel(7, 5), red);
    EXPECT_EQ(handled, 1);
}

TEST(GLSurface, AContextMovesBetweenThreadsWhenReleased) {
    SKIP_WITHOUT_GL();
    auto surface = GLSurface::create();
    ASSERT_TRUE(surface);
    surface->setDrawableSize({2, 2});
    ASSERT_TRUE(surface->makeCurrent());
    // Releasing the context here lets the other thread make it current.
    GLSurface::clearCurrent();
    std::atomic<bool> ok{false};
    std::thread other([&] {
        if (!surface->makeCurrent()) return;
        Target target(*surface);
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ok = surface->presentRenderbuffer();
        GLSurface::clearCurrent();
    });
    other.join();
    ASSERT_TRUE(ok);
    // The image presented on the other thread is read here after the join, and the 2×2 buffer is
    // green throughout.
    EXPECT_EQ(surface->presentedImage()->pixel(1, 1), (std::array<uint8_t, 4>{0, 255, 0, 255}));
}

TEST(GLSurface, AnEmptyDrawablePresentsNothing) {
    SKIP_WITHOUT_GL();
    auto surface = GLSurface::create();
    ASSERT_TRUE(surface);
    // No drawable size was set, so the renderbuffer is empty, the framebuffer is incomplete and
    // presenting fails.
    ASSERT_TRUE(surface->makeCurrent());
    {
        Target target(*surface);
        EXPECT_NE(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        EXPECT_FALSE(surface->presentRenderbuffer());
    }
    GLSurface::clearCurrent();
    // A failed present leaves no image.
    EXPECT_EQ(surface->presentedImage(), nullptr);
}

// Presenting a part of the renderbuffer reads those pixels, exactly, into the same place of the image,
// drawn either way up; the rest of the image is black, also in an image that held a larger part before.
TEST(GLSurface, PresentingAnAreaReadsOnlyItAndBlackensTheRest) {
    SKIP_WITHOUT_GL();
    using platform::gl::PixelRect;
    constexpr int kWidth = 16, kHeight = 12;
    auto surface = GLSurface::create();
    ASSERT_TRUE(surface);
    surface->setDrawableSize({kWidth, kHeight});
    ASSERT_TRUE(surface->makeCurrent());
    {
        Target target(*surface);
        // Every pixel its own colour.
        glEnable(GL_SCISSOR_TEST);
        // Red grows with x and green with y in steps of 16, so each of the 16×12 pixels gets its
        // own colour.
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                glScissor(x, y, 1, 1);
                glClearColor(static_cast<float>(x * 16) / 255, static_cast<float>(y * 16) / 255, 0.3f, 1);
                glClear(GL_COLOR_BUFFER_BIT);
            }
        }
        glDisable(GL_SCISSOR_TEST);
        const std::array<uint8_t, 4> black{0, 0, 0, 255};
        for (bool upsideDown : {false, true}) {
            SCOPED_TRACE(upsideDown ? "drawn upside down" : "drawn upright");
            surface->setDrawnUpsideDown(upsideDown);
            ASSERT_TRUE(surface->presentRenderbuffer());
            // whole is the reference: the full renderbuffer read in the current orientation.
            const auto whole = surface->presentedImage();
            for (const PixelRect area : {PixelRect{0, 3, 16, 6}, PixelRect{5, 0, 6, 12}, PixelRect{3, 2, 7, 5},
                                         PixelRect{0, 0, 16, 12}, PixelRect{1, 1, 2, 2}}) {
                SCOPED_TRACE(std::to_string(area.x) + "," + std::to_string(area.y) + " " + std::to_string(area.width) +
                             "x" + std::to_string(area.height));
                // Twice: each of the two images the surface reads into in turn.
                for (int round = 0; round < 2; ++round) {
                    ASSERT_TRUE(surface->presentRenderbuffer(area));
                    const auto image = surface->presentedImage();
                    // A partial present produces a new image rather than the reference one.
                    ASSERT_NE(image, whole);
                    int wrong = 0;
                    for (int y = 0; y < kHeight; ++y) {
                        for (int x = 0; x < kWidth; ++x) {
                            const bool inside = x >= area.x && x < area.x + area.width && y >= area.y &&
                                                y < area.y + area.height;
                            // Pixels inside the area must equal the reference and all others must
                            // be black; counting mismatches keeps a failure to one line.
                            wrong += image->pixel(x, y) != (inside ? whole->pixel(x, y) : black);
                        }
                    }
                    EXPECT_EQ(wrong, 0) << "round " << round;
                }
            }
        }
        // An area reaching past the renderbuffer is cut to it; one with nothing in it presents nothing.
        ASSERT_TRUE(surface->presentRenderbuffer(PixelRect{10, 8, 100, 100}));
        // The cut area spans x 10..15 and y 8..11, so (15,11) is inside it, while (9,11), one
        // column to the left, is black.
        EXPECT_NE(surface->presentedImage()->pixel(15, 11), black);
        EXPECT_EQ(surface->presentedImage()->pixel(9, 11), black);
        const auto shown = surface->presentedImage();
        // Zero width, or an area starting at x 20 beyond the 16-pixel width, leaves nothing to
        // read: the present fails and the previous image stays.
        EXPECT_FALSE(surface->presentRenderbuffer(PixelRect{0, 0, 0, 5}));
        EXPECT_FALSE(surface->presentRenderbuffer(PixelRect{20, 0, 5, 5}));
        EXPECT_EQ(surface->presentedImage(), shown);
    }
    GLSurface::clearCurrent();
}
