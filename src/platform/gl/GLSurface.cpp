/*
 * Renders OpenGL ES 2.0 without a window and hands the result out as images. One process-wide
 * surfaceless EGL display is set up on first use. Each GLSurface owns a context on that display,
 * made current with no EGL surface. renderbufferStorage sizes the bound renderbuffer to the
 * drawable size in pixels, and presentRenderbuffer reads an area of it back into an Image, which
 * becomes the presented image and goes to the present handler. Two image buffers take turns, so a
 * present can reuse the one from two presents before.
 */
#include "platform/gl/GLSurface.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform::gl {

namespace {

// The process-wide surfaceless display, initialised once and kept.
struct Display {
    EGLDisplay display = EGL_NO_DISPLAY;
    std::string error;

    static Display& shared() {
        static Display* instance = new Display();  // lives as long as the process
        return *instance;
    }

private:
    // The first error is kept, LIBGL_ALWAYS_SOFTWARE is set only if the environment does not
    // already set it (third argument 0), and a second try is made. When both tries fail, the error
    // names both causes.
    Display() {
        if (!tryInitialise()) {
            // A hardware driver that cannot run without a window: fall back to Mesa's software renderer.
            const std::string first = error;
            setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
            if (!tryInitialise()) error = first + "; with LIBGL_ALWAYS_SOFTWARE: " + error;
        }
    }

    // The display is kept only if every step succeeds: the client extension, the platform display,
    // initialisation, the no-config and surfaceless context extensions that create() and
    // makeCurrent rely on, the ES API, and a trial ES 2.0 context. Failures after eglInitialize
    // terminate the display again.
    bool tryInitialise() {
        const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        if (extensions == nullptr || std::strstr(extensions, "EGL_MESA_platform_surfaceless") == nullptr) {
            error = "EGL has no EGL_MESA_platform_surfaceless";
            return false;
        }
        EGLDisplay d = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (d == EGL_NO_DISPLAY) {
            error = "eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA) failed";
            return false;
        }
        EGLint major = 0, minor = 0;
        if (!eglInitialize(d, &major, &minor)) {
            error = "eglInitialize failed: " + std::to_string(eglGetError());
            return false;
        }
        const char* displayExtensions = eglQueryString(d, EGL_EXTENSIONS);
        if (displayExtensions == nullptr || std::strstr(displayExtensions, "EGL_KHR_no_config_context") == nullptr ||
            std::strstr(displayExtensions, "EGL_KHR_surfaceless_context") == nullptr) {
            error = "EGL lacks EGL_KHR_no_config_context or EGL_KHR_surfaceless_context";
            eglTerminate(d);
            return false;
        }
        if (!eglBindAPI(EGL_OPENGL_ES_API)) {
            error = "eglBindAPI(EGL_OPENGL_ES_API) failed";
            eglTerminate(d);
            return false;
        }
        // Make sure an ES 2.0 context can be had, then keep the display.
        const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        EGLContext probe = eglCreateContext(d, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
        if (probe == EGL_NO_CONTEXT) {
            error = "eglCreateContext (OpenGL ES 2.0, no config) failed: " + std::to_string(eglGetError());
            eglTerminate(d);
            return false;
        }
        eglDestroyContext(d, probe);
        display = d;
        error.clear();
        return true;
    }
};

}  // namespace

struct GLSurface::Impl {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
};

bool GLSurface::isAvailable(std::string* why) {
    Display& d = Display::shared();
    if (d.display == EGL_NO_DISPLAY && why != nullptr) *why = d.error;
    return d.display != EGL_NO_DISPLAY;
}

std::unique_ptr<GLSurface> GLSurface::create(std::string* error) {
    Display& d = Display::shared();
    if (d.display == EGL_NO_DISPLAY) {
        if (error) *error = d.error;
        return nullptr;
    }
    // The bound API is per-thread EGL state, so it is bound again on the thread that creates the
    // context.
    eglBindAPI(EGL_OPENGL_ES_API);  // per thread
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(d.display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) {
        if (error) *error = "eglCreateContext failed: " + std::to_string(eglGetError());
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->display = d.display;
    impl->context = context;
    return std::unique_ptr<GLSurface>(new GLSurface(std::move(impl)));
}

GLSurface::GLSurface(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GLSurface::~GLSurface() {
    if (isCurrent()) clearCurrent();
    eglDestroyContext(impl_->display, impl_->context);
}

bool GLSurface::makeCurrent() {
    return eglMakeCurrent(impl_->display, EGL_NO_SURFACE, EGL_NO_SURFACE, impl_->context) == EGL_TRUE;
}

void GLSurface::clearCurrent() {
    EGLDisplay display = eglGetCurrentDisplay();
    if (display != EGL_NO_DISPLAY) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool GLSurface::isCurrent() const { return eglGetCurrentContext() == impl_->context; }

GLSurface::Size GLSurface::drawableSize() const {
    std::lock_guard lock(mutex_);
    return drawableSize_;
}

void GLSurface::setDrawableSize(Size points) {
    std::lock_guard lock(mutex_);
    drawableSize_ = {std::max(points.width, 0.0), std::max(points.height, 0.0)};
}

double GLSurface::contentScale() const {
    std::lock_guard lock(mutex_);
    return contentScale_;
}

void GLSurface::setContentScale(double scale) {
    std::lock_guard lock(mutex_);
    contentScale_ = scale > 0 ? scale : 1.0;
}

int GLSurface::pixelWidth() const {
    std::lock_guard lock(mutex_);
    // Pixels are points times scale, rounded half away from zero: 100.25 points at scale 2 is
    // 200.5, which gives 201.
    return static_cast<int>(std::lround(drawableSize_.width * contentScale_));
}

int GLSurface::pixelHeight() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::lround(drawableSize_.height * contentScale_));
}

bool GLSurface::renderbufferStorage() {
    // Errors left by earlier calls are cleared first, so the check after glRenderbufferStorage
    // reports only this call.
    while (glGetError() != GL_NO_ERROR) {
    }
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, pixelWidth(), pixelHeight());
    return glGetError() == GL_NO_ERROR;
}

// presentPixels cuts this unbounded area to the renderbuffer's size, so the whole picture is
// presented.
bool GLSurface::presentRenderbuffer() { return presentRenderbuffer(PixelRect{0, 0, INT_MAX, INT_MAX}); }

namespace {

#ifndef GL_PACK_ROW_LENGTH
#define GL_PACK_ROW_LENGTH 0x0D02
#endif

// Opaque black everywhere in `image` but `area`.
void blackOutside(platform::graphics::Image& image, const PixelRect& area) {
    const size_t stride = image.stride();
    std::vector<uint8_t> black(stride);
    // A row of black: RGB stays 0 and every fourth byte, from byte 3, is alpha 255. Copies of this
    // row fill the parts outside the area.
    for (size_t i = 3; i < stride; i += 4) black[i] = 255;
    uint8_t* pixels = image.data();
    const auto fill = [&](int row, int from, int count) {
        if (count > 0) std::memcpy(pixels + static_cast<size_t>(row) * stride + static_cast<size_t>(from) * 4,
                                   black.data(), static_cast<size_t>(count) * 4);
    };
    for (int row = 0; row < image.height(); ++row) {
        if (row < area.y || row >= area.y + area.height) {
            fill(row, 0, image.width());
        } else {
            // In the area's rows, only the strips left and right of it are filled. In an
            // 8-pixel-wide image with area x 2 and width 4, pixels 0–1 and 6–7 turn black.
            fill(row, 0, area.x);
            fill(row, area.x + area.width, image.width() - area.x - area.width);
        }
    }
}

bool hasPackRowLength() {
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const auto* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    int major = 0;
    // ES 3.0 and later have GL_PACK_ROW_LENGTH in core; ES 2.0 has it only through
    // GL_NV_pack_subimage.
    if (version != nullptr && std::sscanf(version, "OpenGL ES %d", &major) == 1 && major >= 3) return true;
    return extensions != nullptr && std::strstr(extensions, "GL_NV_pack_subimage") != nullptr;
}

}  // namespace

bool GLSurface::presentRenderbuffer(PixelRect area) {
    GLint width = 0, height = 0;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
    return presentPixels(width, height, area,
                         [this, width, height](uint8_t* target, size_t stride, const PixelRect& area) {
                             return readBack(width, height, area, target, stride);
                         });
}

bool GLSurface::readBack(int width, int height, const PixelRect& area, uint8_t* target, size_t stride) {
    const size_t areaStride = static_cast<size_t>(area.width) * 4;
    const bool upsideDown = drawnUpsideDown_.load();
    // GL's rows count from the bottom; a picture drawn upside down has its top row there.
    const int glRow = upsideDown ? area.y : height - area.y - area.height;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // A full-width area going into a tightly packed target takes one read. Otherwise the pack row
    // length lets GL write straight into the target's wider rows. Without it, the area is read
    // into scratch_ and copied row by row.
    if (area.width == width && stride == areaStride) {
        glReadPixels(0, glRow, width, area.height, GL_RGBA, GL_UNSIGNED_BYTE, target);
    } else {
        // packRowLength_ caches the check: 0 means not yet asked, 1 supported, -1 not supported.
        if (packRowLength_ == 0) packRowLength_ = hasPackRowLength() ? 1 : -1;
        if (packRowLength_ > 0) {
            glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(stride / 4));
            glReadPixels(area.x, glRow, area.width, area.height, GL_RGBA, GL_UNSIGNED_BYTE, target);
            // Set back to 0 so that later reads of packed data are unaffected.
            glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        } else {
            scratch_.resize(areaStride * static_cast<size_t>(area.height));
            glReadPixels(area.x, glRow, area.width, area.height, GL_RGBA, GL_UNSIGNED_BYTE, scratch_.data());
            for (int row = 0; row < area.height; ++row)
                std::memcpy(target + static_cast<size_t>(row) * stride, scratch_.data() + static_cast<size_t>(row) * areaStride,
                            areaStride);
        }
    }
    if (glGetError() != GL_NO_ERROR) return false;
    if (!upsideDown) {
        // GL's first row is the bottom one; the image's is the top.
        std::vector<uint8_t> row(areaStride);
        // Swaps top and bottom rows in place through one temporary row; with an odd height, the
        // middle row stays put.
        for (int top = 0, last = area.height - 1; top < last; ++top, --last) {
            uint8_t* a = target + static_cast<size_t>(top) * stride;
            uint8_t* b = target + static_cast<size_t>(last) * stride;
            std::memcpy(row.data(), a, areaStride);
            std::memcpy(a, b, areaStride);
            std::memcpy(b, row.data(), areaStride);
        }
    }
    // Opaque pixels: RGBA as read is already premultiplied.
    return true;
}

bool GLSurface::presentPixels(int width, int height, PixelRect area, const PixelWriter& write) {
    if (width <= 0 || height <= 0) return false;
    // The area, cut to the picture.
    const int right = static_cast<int>(std::min<int64_t>(int64_t{area.x} + area.width, width));
    const int bottom = static_cast<int>(std::min<int64_t>(int64_t{area.y} + area.height, height));
    area.x = std::clamp(area.x, 0, width);
    area.y = std::clamp(area.y, 0, height);
    area.width = right - area.x;
    area.height = bottom - area.y;
    if (area.isEmpty()) return false;
    const double scale = contentScale();
    // The picture before the last one is written into again once nobody else holds it: a fresh image
    // of this size costs its allocation and the page faults of first touching it at every present.
    Buffer buffer;
    {
        std::lock_guard lock(mutex_);
        // The spare is reused only when nothing outside the surface holds it and its size matches.
        // spare_ is emptied either way, so a spare that does not fit is released here.
        if (spare_.image && spare_.image.use_count() == 1 && spare_.image->width() == width &&
            spare_.image->height() == height) {
            buffer = std::move(spare_);
        }
        spare_ = {};
    }
    if (buffer.image) {
        std::atomic_thread_fence(std::memory_order_acquire);  // the last reader's use of the pixels is over
        buffer.image->setScale(scale);
    } else {
        buffer.image = std::make_shared<Image>(width, height, scale);
        buffer.area = {};
    }
    Image& image = *buffer.image;
    // The border is painted again only when the area differs from the one this buffer last held,
    // since write touches only the area itself.
    if (buffer.area != area) {
        blackOutside(image, area);
        buffer.area = area;
    }
    const size_t stride = image.stride();
    uint8_t* target = image.data() + static_cast<size_t>(area.y) * stride + static_cast<size_t>(area.x) * 4;
    // On failure the buffer is dropped and the presented image stays as it was.
    if (!write(target, stride, area)) return false;
    std::function<void(const ImagePtr&)> handler;
    ImagePtr shown = buffer.image;
    {
        std::lock_guard lock(mutex_);
        // The presented buffer becomes the spare and the new buffer the presented one. Anyone
        // still holding the old image, through presentedImage or the handler, keeps its use count
        // above 1 and so prevents its reuse.
        spare_ = std::move(presented_);
        presented_ = std::move(buffer);
        handler = presentHandler_;
    }
    // The handler is copied under the lock and called only after the lock is released.
    if (handler) handler(shown);
    return true;
}

GLSurface::ImagePtr GLSurface::presentedImage() const {
    std::lock_guard lock(mutex_);
    return presented_.image;
}

void GLSurface::setPresentHandler(std::function<void(const ImagePtr&)> handler) {
    std::lock_guard lock(mutex_);
    presentHandler_ = std::move(handler);
}

}  // namespace platform::gl
