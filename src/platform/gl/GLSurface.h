#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

namespace platform::gl {

// An OpenGL ES 2.0 context on EGL's surfaceless Mesa display, with a drawable of a size in points and a
// content scale (pixels per point). There is no window: a view generates its own framebuffer and
// renderbuffer, gives the renderbuffer storage of the drawable's pixel size (renderbufferStorage), and
// "presents" by reading the bound framebuffer back into an Image with rows in picture order (first row
// at the top), which the view tree, snapshots and the window host use.
//
// A context is current on one thread at a time: callers lock their own mutex, makeCurrent(), draw,
// clearCurrent(), unlock.
class GLSurface {
public:
    using Image = platform::graphics::Image;
    using ImagePtr = platform::graphics::ImagePtr;
    using Size = platform::graphics::Size;

    // Whether an OpenGL ES 2.0 context can be made here; `why` gets the reason when not. Tried once per
    // process.
    static bool isAvailable(std::string* why = nullptr);
    // A new context; null (with the reason) when EGL or the ES 2.0 context cannot be brought up.
    static std::unique_ptr<GLSurface> create(std::string* error = nullptr);
    ~GLSurface();
    GLSurface(const GLSurface&) = delete;
    GLSurface& operator=(const GLSurface&) = delete;

    // Makes the context current on the calling thread, with no draw or read surface.
    bool makeCurrent();
    // Releases whatever context is current on the calling thread.
    static void clearCurrent();
    bool isCurrent() const;

    // The drawable's size in points and its pixels per point; the pixel size is their product, rounded.
    Size drawableSize() const;
    void setDrawableSize(Size points);
    double contentScale() const;
    void setContentScale(double scale);
    int pixelWidth() const;
    int pixelHeight() const;

    // Gives the renderbuffer bound to GL_RENDERBUFFER RGBA8 storage of the drawable's pixel size. The
    // context must be current. False when GL reports an error.
    bool renderbufferStorage();
    // Reads the framebuffer bound now (the renderbuffer's size) into the presented image. The context
    // must be current. The image is a new one, or the one presented before the last when nobody holds
    // that any more: a presented image is never written to while someone else holds it.
    bool presentRenderbuffer();
    // The owner draws its picture upside down (its first row at GL's row 0, e.g. with a projection that
    // negates y), so that the rows read back are already in picture order and need no flipping.
    void setDrawnUpsideDown(bool upsideDown) { drawnUpsideDown_.store(upsideDown); }
    // The last presented image; null before the first present.
    ImagePtr presentedImage() const;
    // Called on the presenting thread after each present, with the new image.
    void setPresentHandler(std::function<void(const ImagePtr&)> handler);

private:
    struct Impl;
    explicit GLSurface(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> impl_;
    mutable std::mutex mutex_;
    Size drawableSize_;
    double contentScale_ = 1.0;
    std::shared_ptr<Image> presented_;
    std::shared_ptr<Image> spare_;  // the one presented before, to read into again
    std::atomic<bool> drawnUpsideDown_{false};
    std::function<void(const ImagePtr&)> presentHandler_;
};

}  // namespace platform::gl
