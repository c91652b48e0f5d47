#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Geometry.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace platform::graphics {

using Bytes = std::vector<uint8_t>;

// How the stored bitmap is turned for display, numbered as the phone platform numbers it.
enum class ImageOrientation : int {
    Up = 0,
    Down = 1,           // turned 180°
    Left = 2,           // the bitmap is shown turned 90° counter-clockwise
    Right = 3,          // the bitmap is shown turned 90° clockwise
    UpMirrored = 4,     // flipped left to right
    DownMirrored = 5,   // flipped top to bottom
    LeftMirrored = 6,   // flipped left to right, then turned counter-clockwise (a transpose)
    RightMirrored = 7,  // flipped left to right, then turned clockwise
};

// True for the orientations that exchange width and height on display (2, 3, 6, 7).
bool orientationSwapsSides(ImageOrientation o);

// Decoding limits: a picture larger than `maxPixels` (width × height after any scaled decode) is
// refused before its pixels are allocated.
struct DecodeOptions {
    static constexpr uint64_t kDefaultMaxPixels = 64ull * 1024 * 1024;  // 256 MiB of RGBA
    uint64_t maxPixels = kDefaultMaxPixels;
    // JPEG thumbnails: when set, the JPEG is decoded at the smallest of the decoder's scales (1/8 … 1)
    // whose result still covers this many pixels in both directions (full size when none is smaller).
    int minWidth = 0;
    int minHeight = 0;
};

// A bitmap: 8-bit RGBA (bytes in the order R, G, B, A), premultiplied alpha, rows packed
// (stride = 4 × width); with a scale (pixels per point) and an orientation for display. A value
// type: copies copy the pixels. Objects that hold images share them as `ImagePtr`.
class Image {
public:
    Image() = default;
    // A transparent bitmap of width × height pixels.
    Image(int width, int height, double scale = 1.0, ImageOrientation orientation = ImageOrientation::Up);

    // From raw pixels; `stride` is the row length in bytes (0: packed). `premultiplied` tells whether
    // the RGBA input already has its colours multiplied by alpha. Empty or invalid sizes give nullopt.
    static std::optional<Image> fromRGBA(const uint8_t* pixels, int width, int height, size_t stride = 0,
                                         bool premultiplied = false, double scale = 1.0);
    static std::optional<Image> fromRGB(const uint8_t* pixels, int width, int height, size_t stride = 0,
                                        double scale = 1.0);

    static std::optional<Image> decodePNG(const uint8_t* data, size_t size, const DecodeOptions& options = {});
    static std::optional<Image> decodeJPEG(const uint8_t* data, size_t size, const DecodeOptions& options = {});
    // PNG or JPEG, told apart by their signatures.
    static std::optional<Image> decode(const uint8_t* data, size_t size, const DecodeOptions& options = {});
    static std::optional<Image> decode(const Bytes& data, const DecodeOptions& options = {}) {
        return decode(data.data(), data.size(), options);
    }
    static std::optional<Image> fromFile(const std::string& path, double scale = 1.0,
                                         const DecodeOptions& options = {});

    // An image of the app's resources by name: "bg.png", "naviBarBg" (extension looked up: png, jpg,
    // jpeg), "icon@2x.png". Without "@2x" in the name the "@2x" file is preferred when the screen scale
    // is 2 or more, the plain one otherwise, each falling back to the other; the image's scale is the
    // file's (2 for "@2x"). Looked up under <resources>/images, then <resources>; when no such file
    // exists, drawn from <resources>/artwork/<name without extension and "@2x">.svg at the preferred
    // scale. Cached; null when not found or undecodable.
    static std::shared_ptr<const Image> named(const std::string& name);
    // The scale named() prefers (the screen's); the ui layer sets it from the screen settings.
    static void setPreferredScale(double scale);
    static double preferredScale();
    static void clearNamedCache();
    // $KAVELIN_RESOURCES, else the source tree's resources/.
    static std::string resourcesDirectory();

    // PNG of the stored bitmap (orientation not applied); empty on failure.
    Bytes encodePNG() const;
    bool writePNG(const std::string& path) const;
    // JPEG at `quality` 0…1 (as the phone platform takes it); the alpha is dropped, which shows
    // transparent parts black. Empty on failure or for an empty image.
    Bytes encodeJPEG(double quality) const;

    int width() const { return width_; }
    int height() const { return height_; }
    size_t stride() const { return static_cast<size_t>(width_) * 4; }
    double scale() const { return scale_; }
    ImageOrientation orientation() const { return orientation_; }
    void setScale(double scale) { scale_ = scale > 0 ? scale : 1.0; }
    void setOrientation(ImageOrientation o) { orientation_ = o; }
    // Size in points as displayed: pixels / scale, width and height exchanged for orientations 2, 3, 6, 7.
    Size size() const;
    bool isEmpty() const { return width_ == 0 || height_ == 0; }

    const uint8_t* data() const { return pixels_.data(); }
    uint8_t* data() { return pixels_.data(); }
    // Premultiplied R, G, B, A of a stored pixel; zeros outside the bitmap.
    std::array<uint8_t, 4> pixel(int x, int y) const;
    // The same pixel with the premultiplication undone.
    std::array<uint8_t, 4> straightPixel(int x, int y) const;

    // Stretchable images: drawn larger, the cap insets (points) keep their size and the middle
    // stretches. Zero insets draw the whole bitmap scaled.
    const EdgeInsets& capInsets() const { return capInsets_; }
    Image withCapInsets(const EdgeInsets& insets) const;

    // The image redrawn upright (orientation 0); this image when already upright.
    Image upright() const;
    // The part of the bitmap inside `pixels` (pixel coordinates of the stored bitmap), clipped.
    Image cropped(const Rect& pixels) const;

    // Draws the image, orientation applied, into `rect` (user space of `cr`), honouring cap insets.
    void draw(cairo_t* cr, const Rect& rect, double alpha = 1.0) const;
    // A new Cairo image surface (ARGB32) holding a copy of the pixels; the caller destroys it.
    cairo_surface_t* createSurface() const;
    // From a Cairo image surface (ARGB32 or RGB24); nullopt for other formats or a failed surface.
    static std::optional<Image> fromSurface(cairo_surface_t* surface, double scale = 1.0);
    // A Cairo surface as PNG bytes (its pixels as they are now); empty when Cairo cannot write it.
    static Bytes encodeSurfacePNG(cairo_surface_t* surface);

    // The transform from the stored bitmap's pixel space to the displayed picture's pixel space.
    static AffineTransform orientationTransform(ImageOrientation o, double width, double height);

private:
    void drawWhole(cairo_t* cr, const Rect& rect, double alpha) const;

    int width_ = 0;
    int height_ = 0;
    double scale_ = 1.0;
    ImageOrientation orientation_ = ImageOrientation::Up;
    EdgeInsets capInsets_;
    std::vector<uint8_t> pixels_;
};

using ImagePtr = std::shared_ptr<const Image>;

inline ImagePtr makeImage(Image image) { return std::make_shared<const Image>(std::move(image)); }

}  // namespace platform::graphics
