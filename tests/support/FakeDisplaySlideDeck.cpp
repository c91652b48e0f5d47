/*
 * Draws and caches slide pages as JPEG files for fetch requests. fileFor reads the page number
 * from the request's filename and the wanted width from its userinfo, clamps the width, and
 * returns the cached file when it exists; otherwise it has renderPage draw the page with Cairo,
 * writes the bytes to a ".part" file and renames it into place. One mutex is held from the
 * existence check to the rename, so two requests for the same page and width draw it only once,
 * and drawn_ counts the pictures that reached the disk.
 */
#include "support/FakeDisplaySlideDeck.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "platform/graphics/ImageContext.h"

namespace kvtest {

namespace fs = std::filesystem;

// Nothing in Options is checked: an existing folder and nonzero slide sizes are the caller's to
// provide.
FakeDisplaySlideDeck::FakeDisplaySlideDeck(Options options) : options_(std::move(options)) {}

uint64_t FakeDisplaySlideDeck::pagesDrawn() const {
    std::lock_guard lock(mutex_);
    // Read under the same mutex fileFor increments it under.
    return drawn_;
}

namespace {
// The page number of "/<fuid>/NNNN.jpg", or 0.
uint64_t pageOf(const std::string& path, const std::string& fuid) {
    const std::string prefix = "/" + fuid + "/";
    // rfind with position 0 is a starts-with test on the "/<fuid>/" prefix.
    if (path.rfind(prefix, 0) != 0) return 0;
    const std::string name = path.substr(prefix.size());
    const size_t dot = name.find('.');
    // Rejects an empty stem, a missing extension, any extension but exactly ".jpg", and stems over
    // nine characters, which keeps the number well inside uint64_t. "/<fuid>/0003.jpg" gives 3;
    // "/<fuid>/3.jpeg" gives 0.
    if (dot == 0 || dot == std::string::npos || name.substr(dot) != ".jpg" || dot > 9) return 0;
    uint64_t page = 0;
    for (size_t i = 0; i < dot; ++i) {
        // A non-digit before the dot, such as a subfolder's letters, gives 0; leading zeros are
        // allowed.
        if (name[i] < '0' || name[i] > '9') return 0;
        page = page * 10 + static_cast<uint64_t>(name[i] - '0');
    }
    return page;
}

// "width=N" or "height=N": which side and how long.
std::optional<std::pair<char, long>> sizeHintOf(const std::string& hint) {
    // The keys are tried in turn; the returned char is the key's first letter, 'w' or 'h'.
    for (const char* key : {"width=", "height="}) {
        const std::string k = key;
        if (hint.rfind(k, 0) == 0) {
            try {
                // stol reads a leading number and ignores what follows, so "width=640px" gives 640
                // and "width=-5" gives -5 for the clamp to raise; no digits or an overflow throw,
                // and give nullopt.
                return std::make_pair(k[0], std::stol(hint.substr(k.size())));
            } catch (...) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}
}  // namespace

namespace {
// One digit as seven segments in the box x, y, w, h (stroked with the current source and width).
void drawDigit(cairo_t* cr, int digit, double x, double y, double w, double h) {
    // Segments a (top), b, c (right), d (bottom), e, f (left), g (middle).
    static const char* const kSegments[10] = {"abcdef", "bc", "abged", "abgcd", "fgbc", "afgcd", "afgedc", "abc", "abcdefg", "abcdfg"};
    // The vertical middle, where the upper and lower side segments meet and segment g runs.
    const double m = h / 2;
    // Each letter adds one separate line subpath; a single stroke at the end draws them all with
    // the caller's colour, width and caps.
    for (const char* s = kSegments[digit]; *s; ++s) {
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        switch (*s) {
            case 'a': x0 = x; y0 = y; x1 = x + w; y1 = y; break;
            case 'b': x0 = x + w; y0 = y; x1 = x + w; y1 = y + m; break;
            case 'c': x0 = x + w; y0 = y + m; x1 = x + w; y1 = y + h; break;
            case 'd': x0 = x; y0 = y + h; x1 = x + w; y1 = y + h; break;
            case 'e': x0 = x; y0 = y + m; x1 = x; y1 = y + h; break;
            case 'f': x0 = x; y0 = y; x1 = x; y1 = y + m; break;
            case 'g': x0 = x; y0 = y + m; x1 = x + w; y1 = y + m; break;
            default: break;
        }
        cairo_move_to(cr, x0, y0);
        cairo_line_to(cr, x1, y1);
    }
    cairo_stroke(cr);
}
}  // namespace

std::optional<fs::path> FakeDisplaySlideDeck::fileFor(const nlohmann::json& request) {
    const auto filename = request.find("filename");
    if (filename == request.end() || !filename->is_string()) return std::nullopt;
    const uint64_t page = pageOf(filename->get<std::string>(), options_.fuid);
    // Page 0, which is what an unreadable name gives, and pages beyond the deck's count name
    // nothing.
    if (page < 1 || page > options_.pages) return std::nullopt;
    const auto userinfo = request.find("userinfo");
    const auto hint = sizeHintOf(userinfo != request.end() && userinfo->is_string() ? userinfo->get<std::string>() : "");
    const double ratio = options_.slideWidth / options_.slideHeight;
    long width = 512;
    // A height hint is turned into a width through the slide proportions: "height=300" on a 1024
    // by 768 deck gives lround(300 * 1.333...) = 400. Without a usable hint the width is 512.
    if (hint) width = hint->first == 'w' ? hint->second : std::lround(static_cast<double>(hint->second) * ratio);
    // The width is clamped before it names the folder, so "width=10000" is served from w4096 and
    // "width=3" from w16.
    const int side = static_cast<int>(std::clamp<long>(width, kMinSide, kMaxSide));

    char name[32];
    // Page numbers are padded to four digits; pages past 9999 simply get longer names.
    std::snprintf(name, sizeof name, "%04llu.jpg", static_cast<unsigned long long>(page));
    // Files are kept by width alone, so a height request lands in the folder of the width it
    // converts to.
    const fs::path folder = options_.folder / options_.fuid / ("w" + std::to_string(side));
    const fs::path file = folder / name;
    // Held across the check, the drawing and the rename: a second request for the same file waits,
    // then finds it on disk, and every render is serialised with it.
    std::lock_guard lock(mutex_);
    std::error_code code;
    if (fs::is_regular_file(file, code)) return file;
    // Errors are not acted on here; a folder that cannot be made shows up as the write failing.
    fs::create_directories(folder, code);
    const auto bytes = renderPage(page, side);
    if (!bytes) return std::nullopt;
    // Written beside and renamed, so a fetch never serves half a picture.
    const fs::path partial = folder / (std::string(name) + ".part");
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        // A failed write returns nullopt and leaves the ".part" file, which the next attempt
        // truncates and writes again.
        if (!out) return std::nullopt;
    }
    // POSIX rename replaces the target in one step on the same file system, so a reader sees
    // either no file or the whole picture.
    fs::rename(partial, file, code);
    if (code) return std::nullopt;
    // Counted only once the picture is in place, so a failed write or rename is not counted.
    ++drawn_;
    return file;
}

std::optional<std::vector<uint8_t>> FakeDisplaySlideDeck::renderPage(uint64_t page, int width) const {
    const double w = width;
    // The height follows the slide proportions and is at least one pixel: width 400 on a 1024 by
    // 768 deck gives 300.
    const double h = std::max(1.0, std::round(w * options_.slideHeight / options_.slideWidth));
    platform::graphics::ImageContext context({w, h}, 1.0, true);
    cairo_t* cr = context.cairo();
    // No cairo context means nothing can be drawn, so no bytes are returned.
    if (!cr) return std::nullopt;
    // A calm background whose hue walks with the page, so neighbouring slides differ at a glance.
    const double hue = static_cast<double>(page) * 0.7;
    // The three channels are cosines of the hue 2.1 radians apart, each between 0.25 and 0.85;
    // page 1 has hue 0.7 and red 0.55 + 0.3 * cos(0.7), about 0.78.
    const double r = 0.55 + 0.3 * std::cos(hue), g = 0.55 + 0.3 * std::cos(hue - 2.1), b = 0.55 + 0.3 * std::cos(hue + 2.1);
    cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, h);
    cairo_pattern_add_color_stop_rgb(sky, 0, r, g, b);
    // The bottom stop is the top colour at 55% brightness, giving a vertical darkening gradient.
    cairo_pattern_add_color_stop_rgb(sky, 1, r * 0.55, g * 0.55, b * 0.55);
    cairo_set_source(cr, sky);
    cairo_paint(cr);
    // cairo_set_source takes its own reference, so the pattern can be released right after it is
    // set.
    cairo_pattern_destroy(sky);
    // A title bar and three lines of "text".
    cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
    cairo_rectangle(cr, w * 0.08, h * 0.1, w * 0.84, h * 0.12);
    cairo_fill(cr);
    for (int line = 0; line < 3; ++line) {
        cairo_set_source_rgba(cr, 1, 1, 1, 0.55);
        // The three bars start at 62%, 71% and 80% of the height and are 70%, 58% and 46% of the
        // width long.
        cairo_rectangle(cr, w * 0.12, h * (0.62 + 0.09 * line), w * (0.7 - 0.12 * line), h * 0.04);
        cairo_fill(cr);
    }
    // The page number, large, in segment digits (drawn as paths: no font is needed).
    const std::string number = std::to_string(page);
    // Digit size follows the height: at h = 384 a digit is 115.2 high and 57.6 wide, with a 20.16
    // gap and a 13.8 stroke.
    const double digitH = h * 0.3, digitW = digitH * 0.5, gap = digitW * 0.35, stroke = digitH * 0.12;
    // std::to_string always gives at least one digit, so number.size() - 1 never wraps below zero.
    const double total = static_cast<double>(number.size()) * digitW + static_cast<double>(number.size() - 1) * gap;
    // Centres the digits: page 12 at 512 by 384 spans 2 * 57.6 + 20.16 = 135.36 pixels and starts
    // at x = 188.32.
    double x = (w - total) / 2;
    const double y = h * 0.27;
    cairo_set_source_rgb(cr, 0.08, 0.1, 0.14);
    cairo_set_line_width(cr, stroke);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (char c : number) {
        // Every character of an unsigned number's decimal text is a digit, so the index into the
        // segment table stays between 0 and 9.
        drawDigit(cr, c - '0', x, y, digitW, digitH);
        x += digitW + gap;
    }
    // The page is encoded as JPEG at quality 0.85 from the context's image.
    return context.image().encodeJPEG(0.85);
}

}  // namespace kvtest
