#include "platform/gl/GLSurface.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include <atomic>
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
    Display() {
        if (!tryInitialise()) {
            // A hardware driver that cannot run without a window: fall back to Mesa's software renderer.
            const std::string first = error;
            setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
            if (!tryInitialise()) error = first + "; with LIBGL_ALWAYS_SOFTWARE: " + error;
        }
    }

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
    return static_cast<int>(std::lround(drawableSize_.width * contentScale_));
}

int GLSurface::pixelHeight() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::lround(drawableSize_.height * contentScale_));
}

bool GLSurface::renderbufferStorage() {
    while (glGetError() != GL_NO_ERROR) {
    }
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8_OES, pixelWidth(), pixelHeight());
    return glGetError() == GL_NO_ERROR;
}

bool GLSurface::presentRenderbuffer() {
    GLint width = 0, height = 0;
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
    if (width <= 0 || height <= 0) return false;
    const double scale = contentScale();
    // The picture before the last one is read into again once nobody else holds it: a fresh image of
    // this size costs its allocation and the page faults of first touching it at every present.
    std::shared_ptr<Image> image;
    {
        std::lock_guard lock(mutex_);
        if (spare_ && spare_.use_count() == 1 && spare_->width() == width && spare_->height() == height) {
            image = std::move(spare_);
        }
        spare_.reset();
    }
    if (image) {
        std::atomic_thread_fence(std::memory_order_acquire);  // the last reader's use of the pixels is over
        image->setScale(scale);
    } else {
        image = std::make_shared<Image>(width, height, scale);
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image->data());
    if (glGetError() != GL_NO_ERROR) return false;
    if (!drawnUpsideDown_.load()) {
        // GL's first row is the bottom one; the image's is the top.
        const size_t stride = image->stride();
        std::vector<uint8_t> row(stride);
        uint8_t* pixels = image->data();
        for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
            uint8_t* a = pixels + static_cast<size_t>(top) * stride;
            uint8_t* b = pixels + static_cast<size_t>(bottom) * stride;
            std::memcpy(row.data(), a, stride);
            std::memcpy(a, b, stride);
            std::memcpy(b, row.data(), stride);
        }
    }
    // Opaque pixels: RGBA as read is already premultiplied.
    std::function<void(const ImagePtr&)> handler;
    {
        std::lock_guard lock(mutex_);
        spare_ = std::move(presented_);
        presented_ = image;
        handler = presentHandler_;
    }
    if (handler) handler(image);
    return true;
}

GLSurface::ImagePtr GLSurface::presentedImage() const {
    std::lock_guard lock(mutex_);
    return presented_;
}

void GLSurface::setPresentHandler(std::function<void(const ImagePtr&)> handler) {
    std::lock_guard lock(mutex_);
    presentHandler_ = std::move(handler);
}

}  // namespace platform::gl
