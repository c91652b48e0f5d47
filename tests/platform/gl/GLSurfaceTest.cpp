#include <gtest/gtest.h>

#include <GLES2/gl2.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/gl/GLSurface.h"

using platform::gl::GLSurface;

#define SKIP_WITHOUT_GL()                                                                       \
    do {                                                                                        \
        std::string why;                                                                        \
        if (!GLSurface::isAvailable(&why)) GTEST_SKIP() << "OpenGL ES 2.0 is not available here: " << why; \
    } while (0)

namespace {
// A framebuffer with a renderbuffer whose storage comes from the surface.
struct Target {
    GLuint framebuffer = 0, renderbuffer = 0;
    explicit Target(GLSurface& surface) {
        glGenFramebuffers(1, &framebuffer);
        glGenRenderbuffers(1, &renderbuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        surface.renderbufferStorage();
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    }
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
    surface->setDrawableSize({4, 3});
    surface->setContentScale(2);
    EXPECT_EQ(surface->pixelWidth(), 8);
    EXPECT_EQ(surface->pixelHeight(), 6);
    int handled = 0;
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
    EXPECT_EQ(surface->presentedImage()->pixel(1, 1), (std::array<uint8_t, 4>{0, 255, 0, 255}));
}

TEST(GLSurface, AnEmptyDrawablePresentsNothing) {
    SKIP_WITHOUT_GL();
    auto surface = GLSurface::create();
    ASSERT_TRUE(surface);
    ASSERT_TRUE(surface->makeCurrent());
    {
        Target target(*surface);
        EXPECT_NE(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        EXPECT_FALSE(surface->presentRenderbuffer());
    }
    GLSurface::clearCurrent();
    EXPECT_EQ(surface->presentedImage(), nullptr);
}
