/*
 * Renders SVG documents to an Image through librsvg and Cairo. The bytes are parsed into an
 * RsvgHandle, and its intrinsic pixel size times the scale fixes the bitmap size. Sizes over the
 * Cairo side limit or options.maxPixels are refused. Otherwise the document is drawn into an
 * ARGB32 surface that Image::fromSurface turns into the result. HandleRef and ErrorRef release the
 * handle and the GError on every return path, and each refusal or failure that is logged gives one
 * line.
 */
#include "platform/graphics/SvgImage.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/foundation/KVLog.h"

namespace platform::graphics {

namespace {

constexpr double kMaxSide = 32767;  // Cairo's image surface limit

struct HandleRef {
    RsvgHandle* h;
    ~HandleRef() {
        if (h) g_object_unref(h);
    }
};

struct ErrorRef {
    GError* e = nullptr;
    ~ErrorRef() {
        if (e) g_error_free(e);
    }
    // librsvg's messages span lines; a log entry is one.
    std::string message() const {
        // A missing error or a missing message still yields text for the log line.
        std::string text = e && e->message ? e->message : "unknown error";
        for (char& c : text)
            if (c == '\n' || c == '\r') c = ' ';
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    }
};

}  // namespace

std::optional<Image> renderSVG(const uint8_t* data, size_t size, double scale, const std::string& label,
                               const DecodeOptions& options) {
    // Zero, negative, NaN or infinite scales become 1.
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
    if (!data || size == 0) {
        KVLog("artwork %s is empty", label.c_str());
        return std::nullopt;
    }
    // From memory and without a base file: the document cannot pull in other files or URLs.
    ErrorRef error;
    HandleRef handle{rsvg_handle_new_from_data(data, size, &error.e)};
    if (!handle.h) {
        KVLog("artwork %s could not be read: %s", label.c_str(), error.message().c_str());
        return std::nullopt;
    }
    double w = 0, h = 0;
    // A false return, or a size that is not positive and finite, refuses the document.
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.h, &w, &h) || !std::isfinite(w) || !std::isfinite(h) ||
        w <= 0 || h <= 0) {
        KVLog("artwork %s has no width and height", label.c_str());
        return std::nullopt;
    }
    // Whole points give whole pixels at every scale; the small allowance keeps 45 × 2 at 90, not 91.
    const double pw = std::ceil(w * scale - 1e-6);
    const double ph = std::ceil(h * scale - 1e-6);
    // The product is taken in double, so a huge width × height cannot overflow before it is
    // compared with maxPixels.
    if (pw > kMaxSide || ph > kMaxSide || pw * ph > static_cast<double>(options.maxPixels)) {
        KVLog("artwork %s of %.0f x %.0f pixels refused", label.c_str(), pw, ph);
        return std::nullopt;
    }

    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(pw), static_cast<int>(ph));
    cairo_t* cr = cairo_create(surface);
    // The viewport is in pixels, so the document is drawn to fill the whole scaled w × h area.
    const RsvgRectangle viewport{0, 0, w * scale, h * scale};
    ErrorRef renderError;
    const bool drawn = rsvg_handle_render_document(handle.h, cr, &viewport, &renderError.e);
    // The context is released before the surface is read into an image.
    cairo_destroy(cr);
    std::optional<Image> img;
    if (drawn)
        img = Image::fromSurface(surface, scale);
    else
        KVLog("artwork %s could not be drawn: %s", label.c_str(), renderError.message().c_str());
    cairo_surface_destroy(surface);
    return img;
}

std::optional<Image> renderSVGFile(const std::string& path, double scale, const DecodeOptions& options) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives nullopt without a log line; a read error afterwards is
    // logged with the path.
    if (!in) return std::nullopt;
    const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        KVLog("artwork %s could not be read", path.c_str());
        return std::nullopt;
    }
    return renderSVG(data.data(), data.size(), scale, path, options);
}

}  // namespace platform::graphics
