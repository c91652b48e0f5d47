#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/Geometry.h"
#include "platform/ui/Window.h"

typedef struct _cairo_surface cairo_surface_t;

namespace platform::host {

// The pixels of an SDL window, drawn with Cairo and shown with SDL's software path (the window
// surface; no GL context of its own, so the video view's stays the only one). A 32-bit xRGB window
// surface is drawn into directly; any other format through a buffer of our own that is copied over
// the changed rectangles. Main thread only.
class WindowSurface {
public:
    explicit WindowSurface(SDL_Window* window) : window_(window) {}
    ~WindowSurface();
    WindowSurface(const WindowSurface&) = delete;
    WindowSurface& operator=(const WindowSurface&) = delete;

    // Draws the tree of `root` over the rectangles (window points) at `scale` pixels per point and shows
    // them. Everything is drawn when the window's pixels are new (first frame, resized surface).
    // Answers the pixel rectangles shown; empty when there was nothing to draw or no surface.
    std::vector<SDL_Rect> draw(ui::Window& root, const std::vector<graphics::Rect>& rects, double scale);
    // Fills the whole window black and shows it (no key window yet).
    void clear();
    // Shows again what was drawn last (the window was uncovered).
    void present();
    // What the window shows, as PNG bytes; empty on failure.
    std::vector<uint8_t> encodePNG();

private:
    // The Cairo surface to draw into for the window's current SDL surface; null on failure.
    cairo_surface_t* target(bool& fresh);
    void releaseTarget();

    SDL_Window* window_;
    SDL_Surface* sdlSurface_ = nullptr;  // the window's, as last seen
    void* sdlPixels_ = nullptr;
    int width_ = 0, height_ = 0;
    bool direct_ = false;
    cairo_surface_t* cairo_ = nullptr;
    SDL_Surface* buffer_ = nullptr;  // over cairo_'s pixels when not direct
};

}  // namespace platform::host
