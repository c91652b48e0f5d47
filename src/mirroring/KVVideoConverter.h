#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gl/GLSurface.h"
#include "platform/graphics/Geometry.h"
#include "platform/media/MediaPointers.h"

class KVVideoFrame;

// The video view's conversion on the CPU, for where OpenGL is itself a software rasteriser: the part of
// a frame's YUV 4:2:0 picture that falls in an area of the view's backing is converted to RGBA (the
// shader's full-range BT.601 colours) and scaled bilinearly with libswscale, on up to `threads` threads.
// libswscale does in a few milliseconds what a software rasteriser's shading takes tens for.
class KVVideoConverter {
public:
    using PixelRect = platform::gl::PixelRect;
    using Rect = platform::graphics::Rect;

    explicit KVVideoConverter(int threads);
    ~KVVideoConverter();
    KVVideoConverter(const KVVideoConverter&) = delete;
    KVVideoConverter& operator=(const KVVideoConverter&) = delete;

    // Writes every pixel of `area` (backing pixels, rows from the top) into `target` (the area's first
    // pixel, rows `stride` bytes apart): the picture where it covers `picture` (its whole rectangle in
    // backing pixels, fractions allowed, possibly past the backing when zoomed), opaque black elsewhere.
    // False when the frame's planes do not have its sizes or the scaler cannot be set up.
    bool convert(const KVVideoFrame& frame, const Rect& picture, const PixelRect& area, uint8_t* target,
                 size_t stride);

private:
    bool scale(const KVVideoFrame& frame, int x, int y, int width, int height, uint8_t* target, size_t stride,
               int targetWidth, int targetHeight);

    const int threads_;
    platform::media::ScalerPtr context_;
    struct Shape {
        int sourceWidth = 0, sourceHeight = 0, targetWidth = 0, targetHeight = 0;
        bool operator==(const Shape&) const = default;
    };
    Shape shape_;
    std::vector<uint8_t> scratch_;  // the scaled part, before its rows are copied into place
};
