/*
 * Keeps a Cairo image surface tied to the SDL window's current surface and repaints parts of the
 * window through it. target() compares the window surface, its pixel pointer and its size with
 * those last seen, and rebuilds on any change, marking the frame fresh so draw() repaints the
 * whole root bounds. When the pixel format suits Cairo's RGB24, Cairo writes straight into SDL's
 * pixels; otherwise Cairo draws into its own pixels, which an SDL surface wraps and blits over the
 * changed rectangles. draw() and clear() finish by asking SDL to show the window surface, and
 * present() shows it again.
 */
#include "platform/host/WindowSurface.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/graphics/Image.h"
#include "platform/ui/Renderer.h"

namespace platform::host {

namespace {
// Cairo's RGB24 and ARGB32 are 32-bit native-endian words with red in bits 16–23, as these SDL formats.
bool cairoCompatible(Uint32 format) {
    return format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888;
}
}  // namespace

WindowSurface::~WindowSurface() { releaseTarget(); }

// buffer_ only borrows cairo_'s pixels and is freed first. Clearing sdlSurface_ and sdlPixels_
// makes the next target() see a change and rebuild.
void WindowSurface::releaseTarget() {
    if (buffer_) SDL_FreeSurface(buffer_);
    buffer_ = nullptr;
    if (cairo_) cairo_surface_destroy(cairo_);
    cairo_ = nullptr;
    sdlSurface_ = nullptr;
    sdlPixels_ = nullptr;
}

cairo_surface_t* WindowSurface::target(bool& fresh) {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    fresh = false;
    if (!surface) {
        releaseTarget();
        return nullptr;
    }
    // The pixel pointer and size are checked as well as the surface pointer, so a surface object
    // that is reused with new pixels or a new size is still rebuilt.
    if (surface == sdlSurface_ && surface->pixels == sdlPixels_ && surface->w == width_ && surface->h == height_)
        return cairo_;
    releaseTarget();
    fresh = true;
    sdlSurface_ = surface;
    sdlPixels_ = surface->pixels;
    width_ = surface->w;
    height_ = surface->h;
    // Drawing in place needs a Cairo-compatible format, pixels reachable without locking, and a
    // pitch made of whole 4-byte pixels, which Cairo's stride requires.
    direct_ = cairoCompatible(surface->format->format) && !SDL_MUSTLOCK(surface) && surface->pitch % 4 == 0;
    if (direct_) {
        cairo_ = cairo_image_surface_create_for_data(static_cast<unsigned char*>(surface->pixels), CAIRO_FORMAT_RGB24,
                                                     width_, height_, surface->pitch);
    } else {
        // Here Cairo owns the pixels; buffer_ wraps them as an xRGB SDL surface so they can be
        // blitted onto the window surface, which converts the format.
        cairo_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_, height_);
        if (cairo_surface_status(cairo_) == CAIRO_STATUS_SUCCESS) {
            buffer_ = SDL_CreateRGBSurfaceWithFormatFrom(cairo_image_surface_get_data(cairo_), width_, height_, 32,
                                                         cairo_image_surface_get_stride(cairo_), SDL_PIXELFORMAT_RGB888);
        }
    }
    // On any failure nothing is kept and null is returned, so the next call starts again from
    // scratch.
    if (cairo_surface_status(cairo_) != CAIRO_STATUS_SUCCESS || (!direct_ && !buffer_)) {
        releaseTarget();
        return nullptr;
    }
    return cairo_;
}

std::vector<SDL_Rect> WindowSurface::draw(ui::Window& root, const std::vector<graphics::Rect>& rects, double scale) {
    bool fresh = false;
    cairo_surface_t* surface = target(fresh);
    if (!surface || scale <= 0) return {};
    const graphics::Rect bounds = root.bounds();
    // A fresh target holds stale or undefined pixels, so the requested rectangles are replaced by
    // the whole root bounds.
    const std::vector<graphics::Rect> wanted = fresh ? std::vector<graphics::Rect>{bounds} : rects;

    // Whole pixels around each rectangle, inside the window.
    std::vector<SDL_Rect> pixels;
    for (const auto& r : wanted) {
        // Rounding outwards covers every pixel a rectangle touches. For example, with origin x 10,
        // scale 2, minX 10.3 and maxX 15.6, x0 is floor(0.6)=0 and x1 is ceil(11.2)=12, a span 12
        // pixels wide. Clamping keeps the span inside the surface.
        const double x0 = std::max(0.0, std::floor((r.minX() - bounds.origin.x) * scale));
        const double y0 = std::max(0.0, std::floor((r.minY() - bounds.origin.y) * scale));
        const double x1 = std::min<double>(width_, std::ceil((r.maxX() - bounds.origin.x) * scale));
        const double y1 = std::min<double>(height_, std::ceil((r.maxY() - bounds.origin.y) * scale));
        // Rectangles wholly outside the window, or empty after clamping, are skipped.
        if (x1 <= x0 || y1 <= y0) continue;
        pixels.push_back({static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                          static_cast<int>(y1 - y0)});
    }
    if (pixels.empty()) return {};

    // The union of the rectangles becomes the clip, so pixels outside them keep the earlier frame.
    cairo_t* cr = cairo_create(surface);
    for (const auto& p : pixels) cairo_rectangle(cr, p.x, p.y, p.w, p.h);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    // SOURCE makes the black fill replace old content in the clip, including any alpha. OVER is
    // then restored so the views blend as usual.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    // Scaling and then translating maps root points, taken relative to the root's origin, to
    // surface pixels.
    cairo_scale(cr, scale, scale);
    cairo_translate(cr, -bounds.origin.x, -bounds.origin.y);
    ui::Renderer::drawView(cr, root);
    cairo_destroy(cr);
    // The flush finishes Cairo's drawing in memory before SDL reads the pixels.
    cairo_surface_flush(surface);

    if (!direct_) {
        // This runs only in buffered mode. SDL_BlitSurface may rewrite its destination rectangle,
        // so it is given a copy rather than the rectangle that is returned.
        for (auto p : pixels) {
            SDL_Rect destination = p;
            SDL_BlitSurface(buffer_, &p, sdlSurface_, &destination);
        }
    }
    SDL_UpdateWindowSurfaceRects(window_, pixels.data(), static_cast<int>(pixels.size()));
    return pixels;
}

void WindowSurface::clear() {
    bool fresh = false;
    cairo_surface_t* surface = target(fresh);
    if (!surface) return;
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    // Buffered mode copies the whole buffer over the window surface.
    if (!direct_) SDL_BlitSurface(buffer_, nullptr, sdlSurface_, nullptr);
    SDL_UpdateWindowSurface(window_);
}

void WindowSurface::present() {
    // Nothing is shown before a target exists; after that, the window surface still holds the last
    // frame.
    if (cairo_) SDL_UpdateWindowSurface(window_);
}

std::vector<uint8_t> WindowSurface::encodePNG() {
    // cairo_ holds what was drawn last, whether it draws in place or into the buffer.
    if (!cairo_) return {};
    cairo_surface_flush(cairo_);
    return graphics::Image::encodeSurfacePNG(cairo_);
}

}  // namespace platform::host
