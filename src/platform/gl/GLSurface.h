#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

namespace platform::gl {

// A rectangle of whole pixels, rows counted from the top of the picture.
struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool isEmpty() const { return width <= 0 || height <= 0; }
    bool operator==(const PixelRect&) const = default;
};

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
    // The same for a part of it: only `area` (rows from the picture's top) is read back, into the same
    // place of the image; the rest of the image is opaque black. The image's black is written only when
    // the area differs from the one that image last held, so a picture that keeps its place costs the
    // read-back of its own pixels and nothing else.
    bool presentRenderbuffer(PixelRect area);
    // The same buffering for pixels that do not come from GL: `write` fills `area` of a width x height
    // image (target: the area's first pixel, RGBA rows `stride` bytes apart; every pixel of the area
    // must be written, opaque); the rest is black as above. Needs no current context. False when the
    // area is empty or `write` fails; nothing is presented then.
    using PixelWriter = std::function<bool(uint8_t* target, size_t stride, const PixelRect& area)>;
    bool presentPixels(int width, int height, PixelRect area, const PixelWriter& write);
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

    // Reads `area` of the bound framebuffer into target (rows `stride` bytes apart), in picture order.
    bool readBack(int width, int height, const PixelRect& area, uint8_t* target, size_t stride);

    std::unique_ptr<Impl> impl_;
    mutable std::mutex mutex_;
    Size drawableSize_;
    double contentScale_ = 1.0;
    // An image and the area of it that holds the picture (the rest is black).
    struct Buffer {
        std::shared_ptr<Image> image;
        PixelRect area;
    };
    Buffer presented_;
    Buffer spare_;  // the one presented before, to read into again
    // Whether the context packs rows into a longer row (GL_PACK_ROW_LENGTH, OpenGL ES 3): an area
    // narrower than the picture is then read straight into its place. 0 unknown, 1 yes, -1 no.
    int packRowLength_ = 0;
    std::vector<uint8_t> scratch_;  // without it: the area's rows, copied into place
    std::atomic<bool> drawnUpsideDown_{false};
    std::function<void(const ImagePtr&)> presentHandler_;
};

}  // namespace platform::gl
