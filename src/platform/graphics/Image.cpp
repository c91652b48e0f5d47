/*
 * Holds a bitmap as premultiplied RGBA bytes and moves it between raw pixel buffers, PNG (read and
 * written through Cairo), JPEG (through turbojpeg) and Cairo image surfaces. Decoded data lands in
 * `pixels_`. `createSurface` reorders those bytes into Cairo's native 32-bit ARGB words for
 * drawing, and `fromSurface` converts them back. `draw` applies the orientation with a Cairo
 * transform and, for stretchable images, paints nine cropped slices of the upright bitmap. `named`
 * resolves resource files into a process-wide cache. That cache and the preferred scale are
 * function-local statics guarded by one mutex, and changing the scale empties the cache.
 */
#include "platform/graphics/Image.h"

#include <cairo.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>

#include "platform/foundation/KVLog.h"
#include "platform/graphics/ImageContext.h"
#include "platform/graphics/SvgImage.h"

namespace platform::graphics {

namespace {

constexpr int kMaxSide = 32767;  // Cairo's image surface limit

// Every constructor path goes through this check, so a rejected size leaves an image of 0 × 0
// pixels with no pixel storage rather than a partly allocated one.
bool validSize(int w, int h) { return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide; }

// Multiplies a colour by alpha with rounding to nearest, in int arithmetic that cannot overflow
// (at most 255 × 255 + 127). For example, c = 200 and a = 128 give 25727 / 255 = 100.
uint8_t mul(uint8_t c, uint8_t a) { return static_cast<uint8_t>((c * a + 127) / 255); }

// Position in an in-memory PNG, advanced by Cairo's stream reader. `at` never exceeds `size`.
struct ReadCursor {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

cairo_status_t readFromMemory(void* closure, unsigned char* out, unsigned int length) {
    auto* c = static_cast<ReadCursor*>(closure);
    // Written as a subtraction so `at + length` cannot overflow. A read past the end makes Cairo
    // return an error surface, which `fromSurface` turns into nullopt.
    if (c->size - c->at < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, c->data + c->at, length);
    c->at += length;
    return CAIRO_STATUS_SUCCESS;
}

// Cairo's PNG writer calls this for each chunk, so the vector grows by appending.
cairo_status_t writeToBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<Bytes*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

// PNG stores its IHDR width and height as big-endian 32-bit values.
uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

bool isPNG(const uint8_t* d, size_t n) {
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return n >= 8 && std::memcmp(d, sig, 8) == 0;
}

// Start-of-image marker followed by the first byte of the next marker.
bool isJPEG(const uint8_t* d, size_t n) { return n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF; }

// Owns a turbojpeg handle so that every early return in the encoder and decoder destroys it.
// Copying is deleted to rule out a double destroy.
struct TjHandle {
    tjhandle h;
    explicit TjHandle(tjhandle handle) : h(handle) {}
    ~TjHandle() {
        if (h) tjDestroy(h);
    }
    TjHandle(const TjHandle&) = delete;
    TjHandle& operator=(const TjHandle&) = delete;
};

// The mutex, cache and scale are function-local statics, created on first use. Callers in this
// file take `namedMutex()` before touching the other two.
std::mutex& namedMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, ImagePtr>& namedCache() {
    static std::map<std::string, ImagePtr> cache;
    return cache;
}
double& preferredScaleRef() {
    static double scale = 2.0;
    return scale;
}

// Reads the whole file into memory. It returns nullopt when the file cannot be opened or a read
// fails. An empty file gives empty bytes, which `decode` rejects because neither signature fits.
std::optional<Bytes> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return data;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

bool orientationSwapsSides(ImageOrientation o) {
    switch (o) {
    case ImageOrientation::Left:
    case ImageOrientation::Right:
    case ImageOrientation::LeftMirrored:
    case ImageOrientation::RightMirrored: return true;
    default: return false;
    }
}

// A scale of zero or below becomes 1. The pixels start as zeros, which is transparent in
// premultiplied form.
Image::Image(int width, int height, double scale, ImageOrientation orientation)
    : scale_(scale > 0 ? scale : 1.0), orientation_(orientation) {
    if (!validSize(width, height)) return;
    width_ = width;
    height_ = height;
    pixels_.assign(static_cast<size_t>(width) * height * 4, 0);
}

// A stride of 0 means rows are packed; a stride shorter than a row is refused. Extra bytes at the
// end of a source row are skipped because only 4 × width bytes are taken from each row. Straight
// input is premultiplied, so (200, 100, 0, 128) is stored as (100, 50, 0, 128).
std::optional<Image> Image::fromRGBA(const uint8_t* pixels, int width, int height, size_t stride,
                                     bool premultiplied, double scale) {
    if (!pixels || !validSize(width, height)) return std::nullopt;
    if (stride == 0) stride = static_cast<size_t>(width) * 4;
    if (stride < static_cast<size_t>(width) * 4) return std::nullopt;
    Image img(width, height, scale);
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = pixels + y * stride;
        uint8_t* dst = img.pixels_.data() + img.stride() * y;
        if (premultiplied) {
            std::memcpy(dst, src, img.stride());
            continue;
        }
        for (int x = 0; x < width; ++x, src += 4, dst += 4) {
            const uint8_t a = src[3];
            dst[0] = mul(src[0], a);
            dst[1] = mul(src[1], a);
            dst[2] = mul(src[2], a);
            dst[3] = a;
        }
    }
    return img;
}

// Alpha is set to 255, and since colour × 255 / 255 is unchanged, no premultiplication is needed.
std::optional<Image> Image::fromRGB(const uint8_t* pixels, int width, int height, size_t stride, double scale) {
    if (!pixels || !validSize(width, height)) return std::nullopt;
    if (stride == 0) stride = static_cast<size_t>(width) * 3;
    if (stride < static_cast<size_t>(width) * 3) return std::nullopt;
    Image img(width, height, scale);
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = pixels + y * stride;
        uint8_t* dst = img.pixels_.data() + img.stride() * y;
        for (int x = 0; x < width; ++x, src += 3, dst += 4) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            dst[3] = 255;
        }
    }
    return img;
}

std::optional<Image> Image::decodePNG(const uint8_t* data, size_t size, const DecodeOptions& options) {
    // The header's IHDR gives the size: refuse an oversized picture before Cairo allocates it.
    if (!data || !isPNG(data, size) || size < 33 || std::memcmp(data + 12, "IHDR", 4) != 0) return std::nullopt;
    // 33 bytes is the 8-byte signature plus the IHDR chunk (4-byte length, 4-byte type, 13 bytes
    // of data, 4-byte CRC). Width sits at offset 16 and height at offset 20. Holding them as
    // 64-bit values keeps `w * h` from overflowing.
    const uint64_t w = be32(data + 16);
    const uint64_t h = be32(data + 20);
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || w * h > options.maxPixels) {
        KVLog("PNG of %llu x %llu pixels refused", static_cast<unsigned long long>(w),
              static_cast<unsigned long long>(h));
        return std::nullopt;
    }
    ReadCursor cursor{data, size};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(readFromMemory, &cursor);
    // On a failed read Cairo still returns a surface, in an error state. `fromSurface` rejects it,
    // and the surface is destroyed in either case once its pixels are copied.
    std::optional<Image> img = fromSurface(surface, 1.0);
    cairo_surface_destroy(surface);
    return img;
}

std::optional<Image> Image::decodeJPEG(const uint8_t* data, size_t size, const DecodeOptions& options) {
    // turbojpeg takes the length as unsigned long, so larger inputs are refused rather than
    // truncated.
    if (!data || size == 0 || size > std::numeric_limits<unsigned long>::max()) return std::nullopt;
    TjHandle tj(tjInitDecompress());
    if (!tj.h) return std::nullopt;
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    auto* buf = const_cast<unsigned char*>(data);  // the turbojpeg API is not const-correct; it only reads
    if (tjDecompressHeader3(tj.h, buf, static_cast<unsigned long>(size), &w, &h, &subsamp, &colorspace) != 0 ||
        w <= 0 || h <= 0)
        return std::nullopt;

    // With a thumbnail size requested, each factor no larger than 1 is tried, keeping the smallest
    // area that still covers it. For 4000 × 3000 and a minimum of 400 × 300, the factor 1/8 gives
    // 500 × 375. When only one minimum is set, the other test is `>= 0` and always passes.
    int outW = w, outH = h;
    if (options.minWidth > 0 || options.minHeight > 0) {
        int count = 0;
        tjscalingfactor* factors = tjGetScalingFactors(&count);
        // Smallest output that still covers the wanted size; factors with a denominator above 8 are
        // not worth their cost (and not all builds offer them).
        for (int i = 0; factors && i < count; ++i) {
            const tjscalingfactor f = factors[i];
            if (f.num > f.denom || f.denom > 8) continue;
            const int sw = TJSCALED(w, f);
            const int sh = TJSCALED(h, f);
            if (sw >= options.minWidth && sh >= options.minHeight && static_cast<int64_t>(sw) * sh <
                                                                         static_cast<int64_t>(outW) * outH) {
                outW = sw;
                outH = sh;
            }
        }
    }
    // The output size is checked before any allocation. `validSize` also caps each side at
    // `kMaxSide`, even though a JPEG header can declare more.
    if (!validSize(outW, outH) || static_cast<uint64_t>(outW) * static_cast<uint64_t>(outH) > options.maxPixels) {
        KVLog("JPEG of %d x %d pixels refused", outW, outH);
        return std::nullopt;
    }
    Image img(outW, outH);
    // A pitch of 0 means packed rows. JPEG has no alpha, so the decoder fills A with 255 and the
    // colours already count as premultiplied.
    if (tjDecompress2(tj.h, buf, static_cast<unsigned long>(size), img.pixels_.data(), outW, 0, outH, TJPF_RGBA,
                      TJFLAG_ACCURATEDCT) != 0) {
        // A warning (a truncated or slightly damaged file) still gives a usable picture.
        if (tjGetErrorCode(tj.h) != TJERR_WARNING) return std::nullopt;
    }
    return img;
}

// Dispatches on the leading bytes. Any format other than PNG or JPEG gives nullopt.
std::optional<Image> Image::decode(const uint8_t* data, size_t size, const DecodeOptions& options) {
    if (!data) return std::nullopt;
    if (isPNG(data, size)) return decodePNG(data, size, options);
    if (isJPEG(data, size)) return decodeJPEG(data, size, options);
    return std::nullopt;
}

// The decoders produce scale 1, so the caller's scale is applied afterwards. `setScale` turns a
// non-positive scale into 1.
std::optional<Image> Image::fromFile(const std::string& path, double scale, const DecodeOptions& options) {
    std::optional<Bytes> bytes = readFile(path);
    if (!bytes) return std::nullopt;
    std::optional<Image> img = decode(*bytes, options);
    if (img) img->setScale(scale);
    return img;
}

// Cached entries were chosen, and SVGs rendered, for the old scale. A change therefore empties the
// cache, and later lookups reload.
void Image::setPreferredScale(double scale) {
    std::lock_guard lock(namedMutex());
    if (preferredScaleRef() != scale) namedCache().clear();
    preferredScaleRef() = scale;
}

double Image::preferredScale() {
    std::lock_guard lock(namedMutex());
    return preferredScaleRef();
}

void Image::clearNamedCache() {
    std::lock_guard lock(namedMutex());
    namedCache().clear();
}

// A non-empty environment variable wins. Otherwise a compile-time directory is used, and failing
// that, "resources" relative to the working directory.
std::string Image::resourcesDirectory() {
    if (const char* env = std::getenv("KAVELIN_RESOURCES"); env && *env) return env;
#ifdef KAVELIN_RESOURCES_DIR
    return KAVELIN_RESOURCES_DIR;
#else
    return "resources";
#endif
}

// Names containing '/' or ".." are refused, so file lookups stay within the listed directories.
// The lock is held through file reads and SVG rendering, so concurrent callers wait. The cache key
// is the name as given, so "bg" and "bg.png" are separate entries. Only successful lookups are
// cached.
ImagePtr Image::named(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) return nullptr;
    std::lock_guard lock(namedMutex());
    if (auto it = namedCache().find(name); it != namedCache().end()) return it->second;

    std::string base = name;
    std::vector<std::string> exts;
    for (const char* ext : {".png", ".jpg", ".jpeg"}) {
        if (endsWith(name, ext)) {
            base = name.substr(0, name.size() - std::strlen(ext));
            exts = {ext};
            break;
        }
    }
    if (exts.empty()) exts = {".png", ".jpg", ".jpeg"};

    std::vector<std::pair<std::string, double>> stems;  // file stem and the scale it carries
    if (endsWith(base, "@2x")) {
        stems = {{base, 2.0}};
    } else if (endsWith(base, "@3x")) {
        stems = {{base, 3.0}};
    } else if (preferredScaleRef() >= 2) {
        stems = {{base + "@2x", 2.0}, {base, 1.0}};
    } else {
        stems = {{base, 1.0}, {base + "@2x", 2.0}};
    }

    const std::string root = resourcesDirectory();
    ImagePtr found;
    for (const std::string& dir : {root + "/images/", root + "/"}) {
        for (const auto& [stem, scale] : stems) {
            for (const std::string& ext : exts) {
                // A missing or undecodable file yields nullopt here and the search moves on.
                if (std::optional<Image> img = fromFile(dir + stem + ext, scale)) {
                    found = makeImage(std::move(*img));
                    break;
                }
            }
            if (found) break;
        }
        if (found) break;
    }
    if (!found) {
        // Our artwork is drawn as SVG, at the screen's scale whatever scale the name asks for: the
        // size in points is the same either way.
        std::string stem = base;
        // "icon@2x" becomes "icon", so one SVG serves every scale.
        for (const char* suffix : {"@2x", "@3x"})
            if (endsWith(stem, suffix)) stem.resize(stem.size() - std::strlen(suffix));
        const std::string svg = root + "/artwork/" + stem + ".svg";
        if (std::optional<Image> img = renderSVGFile(svg, preferredScaleRef())) found = makeImage(std::move(*img));
    }
    if (found) namedCache()[name] = found;
    return found;
}

Bytes Image::encodeSurfacePNG(cairo_surface_t* surface) {
    Bytes out;
    // Partial output is discarded, so a failure always reaches callers as empty bytes.
    if (cairo_surface_write_to_png_stream(surface, writeToBytes, &out) != CAIRO_STATUS_SUCCESS) out.clear();
    return out;
}

// Only the stored bitmap is written; scale, orientation and cap insets do not reach the PNG.
Bytes Image::encodePNG() const {
    if (isEmpty()) return {};
    cairo_surface_t* surface = createSurface();
    Bytes out = encodeSurfacePNG(surface);
    cairo_surface_destroy(surface);
    return out;
}

// An existing file is truncated. If opening or writing fails, the stream is in a failed state and
// the flush result reports false.
bool Image::writePNG(const std::string& path) const {
    const Bytes png = encodePNG();
    if (png.empty()) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return static_cast<bool>(out.flush());
}

Bytes Image::encodeJPEG(double quality) const {
    if (isEmpty()) return {};
    TjHandle tj(tjInitCompress());
    if (!tj.h) return {};
    // Maps 0…1 to turbojpeg's 1…100: 0.85 gives 85, 0 is raised to 1, and 1.5 is lowered to 100.
    const int q = std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    // Premultiplied colours are the picture composited over black, which is what a JPEG of it shows.
    if (tjCompress2(tj.h, pixels_.data(), width_, 0, height_, TJPF_RGBX, &jpeg, &jpegSize, TJSAMP_420, q, 0) != 0) {
        if (jpeg) tjFree(jpeg);
        return {};
    }
    Bytes out(jpeg, jpeg + jpegSize);
    tjFree(jpeg);
    return out;
}

// Example: 400 × 300 pixels at scale 2 with orientation Right gives 150 × 200 points.
Size Image::size() const {
    const double w = width_ / scale_;
    const double h = height_ / scale_;
    return orientationSwapsSides(orientation_) ? Size{h, w} : Size{w, h};
}

std::array<uint8_t, 4> Image::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {0, 0, 0, 0};
    const uint8_t* p = pixels_.data() + stride() * y + static_cast<size_t>(x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Alpha 0 is returned as is to avoid dividing by zero, and alpha 255 is already straight. (50, 25,
// 0, 128) gives R = (12750 + 64) / 128 = 100. The clamp at 255 covers colours stored above their
// alpha.
std::array<uint8_t, 4> Image::straightPixel(int x, int y) const {
    auto p = pixel(x, y);
    if (p[3] == 0 || p[3] == 255) return p;
    for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(std::min(255, (p[i] * 255 + p[3] / 2) / p[3]));
    return p;
}

// Copies the whole bitmap; only the insets differ from this image.
Image Image::withCapInsets(const EdgeInsets& insets) const {
    Image copy = *this;
    copy.capInsets_ = insets;
    return copy;
}

// Matrix fields follow cairo_matrix_init: x' = a·x + c·y + tx and y' = b·x + d·y + ty. For Right
// with w = 4 and h = 3, stored (0, 0) goes to (3, 0), and the displayed picture is 3 × 4.
AffineTransform Image::orientationTransform(ImageOrientation o, double w, double h) {
    switch (o) {
    case ImageOrientation::Up: return {};
    case ImageOrientation::Down: return {-1, 0, 0, -1, w, h};
    case ImageOrientation::Left: return {0, -1, 1, 0, 0, w};           // (x, y) -> (y, w - x)
    case ImageOrientation::Right: return {0, 1, -1, 0, h, 0};          // (x, y) -> (h - y, x)
    case ImageOrientation::UpMirrored: return {-1, 0, 0, 1, w, 0};     // (x, y) -> (w - x, y)
    case ImageOrientation::DownMirrored: return {1, 0, 0, -1, 0, h};   // (x, y) -> (x, h - y)
    case ImageOrientation::LeftMirrored: return {0, 1, 1, 0, 0, 0};    // (x, y) -> (y, x)
    case ImageOrientation::RightMirrored: return {0, -1, -1, 0, h, w}; // (x, y) -> (h - y, w - x)
    }
    return {};
}

// Renders through `drawWhole` into a surface of the displayed pixel size at factor 1, so each
// stored pixel lands on one displayed pixel. SOURCE replaces the destination instead of blending
// with it.
Image Image::upright() const {
    if (orientation_ == ImageOrientation::Up || isEmpty()) {
        Image copy = *this;
        copy.orientation_ = ImageOrientation::Up;
        return copy;
    }
    const bool swap = orientationSwapsSides(orientation_);
    const int w = swap ? height_ : width_;
    const int h = swap ? width_ : height_;
    cairo_surface_t* tmp = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(tmp);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    drawWhole(cr, Rect{0, 0, static_cast<double>(w), static_cast<double>(h)}, 1.0);
    cairo_destroy(cr);
    std::optional<Image> drawn = fromSurface(tmp, scale_);
    cairo_surface_destroy(tmp);
    // When the surface could not be read back, a transparent image of the upright size is
    // returned, without cap insets.
    if (!drawn) return Image(w, h, scale_);
    drawn->capInsets_ = capInsets_;
    return std::move(*drawn);
}

// `r` is in stored-pixel coordinates and is clipped to the bitmap. An empty overlap gives a 0 × 0
// image. Scale and orientation are kept; cap insets are not.
Image Image::cropped(const Rect& r) const {
    const Rect bounds{0, 0, static_cast<double>(width_), static_cast<double>(height_)};
    const Rect part = r.integral().intersection(bounds);
    if (part.isEmpty()) return Image(0, 0, scale_, orientation_);
    const int x0 = static_cast<int>(part.origin.x);
    const int y0 = static_cast<int>(part.origin.y);
    Image out(static_cast<int>(part.size.width), static_cast<int>(part.size.height), scale_, orientation_);
    for (int y = 0; y < out.height_; ++y)
        std::memcpy(out.pixels_.data() + out.stride() * y, pixels_.data() + stride() * (y0 + y) + x0 * 4, out.stride());
    return out;
}

// An empty image still yields a valid 1 × 1 surface, left cleared. On a failed status the surface
// is returned unfilled, and the caller destroys it in every case.
cairo_surface_t* Image::createSurface() const {
    const int w = std::max(width_, 1);
    const int h = std::max(height_, 1);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS || isEmpty()) return surface;
    cairo_surface_flush(surface);
    unsigned char* base = cairo_image_surface_get_data(surface);
    const int sstride = cairo_image_surface_get_stride(surface);
    // Cairo's ARGB32 is a native-endian 32-bit word with alpha in the top byte and premultiplied
    // colours. Because the stored form is premultiplied too, only the byte order changes. The
    // flush before direct writes and `cairo_surface_mark_dirty` after them are what Cairo
    // requires.
    for (int y = 0; y < height_; ++y) {
        const uint8_t* src = pixels_.data() + stride() * y;
        auto* dst = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(sstride) * y);
        for (int x = 0; x < width_; ++x, src += 4)
            dst[x] = uint32_t{src[3]} << 24 | uint32_t{src[0]} << 16 | uint32_t{src[1]} << 8 | uint32_t{src[2]};
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

// The surface stride can exceed 4 × width, so rows are read one at a time. For RGB24 the top byte
// carries no alpha, so A is set to 255.
std::optional<Image> Image::fromSurface(cairo_surface_t* surface, double scale) {
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE)
        return std::nullopt;
    const cairo_format_t format = cairo_image_surface_get_format(surface);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return std::nullopt;
    cairo_surface_flush(surface);
    const int w = cairo_image_surface_get_width(surface);
    const int h = cairo_image_surface_get_height(surface);
    if (!validSize(w, h)) return std::nullopt;
    const unsigned char* base = cairo_image_surface_get_data(surface);
    const int sstride = cairo_image_surface_get_stride(surface);
    if (!base) return std::nullopt;
    Image img(w, h, scale);
    const bool opaque = format == CAIRO_FORMAT_RGB24;
    for (int y = 0; y < h; ++y) {
        const auto* src = reinterpret_cast<const uint32_t*>(base + static_cast<size_t>(sstride) * y);
        uint8_t* dst = img.pixels_.data() + img.stride() * y;
        for (int x = 0; x < w; ++x, dst += 4) {
            const uint32_t p = src[x];
            dst[0] = static_cast<uint8_t>(p >> 16);
            dst[1] = static_cast<uint8_t>(p >> 8);
            dst[2] = static_cast<uint8_t>(p);
            dst[3] = opaque ? 255 : static_cast<uint8_t>(p >> 24);
        }
    }
    return img;
}

// The transforms apply in this order: move to the rect's origin, scale the displayed size to the
// rect's size, then map stored pixels into displayed space. For a 200 × 100 bitmap shown Right in
// a 50 × 100 rect, the displayed size is 100 × 200 and the scale is 0.5 both ways. The division is
// safe because callers skip empty images.
void Image::drawWhole(cairo_t* cr, const Rect& rect, double alpha) const {
    const bool swap = orientationSwapsSides(orientation_);
    const double dispW = swap ? height_ : width_;
    const double dispH = swap ? width_ : height_;
    cairo_surface_t* surface = createSurface();
    cairo_save(cr);
    cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
    cairo_clip(cr);
    cairo_translate(cr, rect.origin.x, rect.origin.y);
    cairo_scale(cr, rect.size.width / dispW, rect.size.height / dispH);
    const AffineTransform t = orientationTransform(orientation_, width_, height_);
    cairo_matrix_t m;
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    cairo_transform(cr, &m);
    cairo_set_source_surface(cr, surface, 0, 0);
    // Pad so that a scaled picture's edges do not fade into transparency.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    const auto filter = static_cast<cairo_filter_t>(cairoFilterFor(interpolationQuality(cr)));
    cairo_pattern_set_filter(cairo_get_source(cr), filter);
    // This clip is taken in the bitmap's own space, so the padded source is painted only over the
    // bitmap's area.
    cairo_rectangle(cr, 0, 0, width_, height_);
    cairo_clip(cr);
    if (alpha >= 1.0)
        cairo_paint(cr);
    else
        cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
    cairo_surface_destroy(surface);
}

void Image::draw(cairo_t* cr, const Rect& r, double alpha) const {
    // Non-finite geometry would put `cr` in a lasting error state and spoil whatever is drawn after.
    const bool finite = std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) &&
                        std::isfinite(r.size.height) && std::isfinite(alpha);
    // Zero or negative alpha draws nothing, and alpha of 1 or more paints fully.
    if (!cr || isEmpty() || !finite || r.isEmpty() || alpha <= 0) return;
    const Rect rect = r.standardized();
    const Size pts = size();
    const EdgeInsets& in = capInsets_;
    // Slicing happens only when insets are set, the rect differs from the natural point size, and
    // the insets fit within that size. The 1e-9 absorbs floating-point error.
    const bool stretch = !in.isZero() && (rect.size.width != pts.width || rect.size.height != pts.height) &&
                         in.left + in.right < pts.width + 1e-9 && in.top + in.bottom < pts.height + 1e-9;
    if (!stretch) {
        drawWhole(cr, rect, alpha);
        return;
    }
    // Nine slices: corners keep their size, edges stretch one way, the middle both ways.
    const Image up = upright();
    const double s = up.scale_;
    const double srcX[4] = {0, in.left * s, (pts.width - in.right) * s, pts.width * s};
    const double srcY[4] = {0, in.top * s, (pts.height - in.bottom) * s, pts.height * s};
    // Destination caps are limited to half the rect, so opposite corners never overlap when the
    // rect is smaller than the insets.
    const double left = std::min(in.left, rect.size.width / 2);
    const double right = std::min(in.right, rect.size.width / 2);
    const double top = std::min(in.top, rect.size.height / 2);
    const double bottom = std::min(in.bottom, rect.size.height / 2);
    const double dstX[4] = {rect.minX(), rect.minX() + left, rect.maxX() - right, rect.maxX()};
    const double dstY[4] = {rect.minY(), rect.minY() + top, rect.maxY() - bottom, rect.maxY()};
    // Example: a 30 × 30 pt image at scale 2 with insets of 10 drawn into 100 × 40 gives srcX {0,
    // 20, 40, 60}, dstX offsets {0, 10, 90, 100} and dstY offsets {0, 10, 30, 40}.
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
            const Rect src{srcX[i], srcY[j], srcX[i + 1] - srcX[i], srcY[j + 1] - srcY[j]};
            const Rect dst{dstX[i], dstY[j], dstX[i + 1] - dstX[i], dstY[j + 1] - dstY[j]};
            // Slices under half a source pixel, or with no destination area (the middle when the
            // rect equals left + right), are skipped.
            if (src.size.width < 0.5 || src.size.height < 0.5 || dst.size.width <= 0 || dst.size.height <= 0)
                continue;
            Image piece = up.cropped(src);
            piece.capInsets_ = {};
            piece.drawWhole(cr, dst, alpha);
        }
    }
}

}  // namespace platform::graphics
