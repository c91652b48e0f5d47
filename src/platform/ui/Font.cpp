#include "platform/ui/Font.h"

#include <cairo.h>
#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "platform/graphics/ImageContext.h"

namespace platform::ui {

namespace {

constexpr const char* kFamily = "DejaVu Sans";

// Cairo keeps the fonts it resolved in caches, and fontconfig its configuration; both are released
// at exit so that the leak checker sees nothing left behind. Fontconfig is reached through the
// process's symbols (cairo loaded it) rather than linked a second time.
void releaseFontCachesAtExit() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit([] {
            cairo_debug_reset_static_data();
            using Fini = void (*)();
            if (auto fini = reinterpret_cast<Fini>(dlsym(RTLD_DEFAULT, "FcFini"))) fini();
        });
    });
}

void selectFont(cairo_t* cr, const Font& font) {
    releaseFontCachesAtExit();
    cairo_select_font_face(cr, kFamily, CAIRO_FONT_SLANT_NORMAL,
                           font.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    // A non-finite or absurd size would put the context in a lasting error state: draw such text at size 0.
    cairo_set_font_size(cr, std::fabs(font.size) <= 1e6 ? font.size : 0);
}

// A small context for measuring, one per thread.
cairo_t* measuringContext() {
    thread_local struct Holder {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        cairo_t* cr = cairo_create(surface);
        ~Holder() {
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
        }
    } holder;
    return holder.cr;
}

// Cairo refuses text that is not valid UTF-8 by putting the context in a lasting error state (every
// later measurement reads zero, every later drawing is lost): bad bytes become U+FFFD first.
std::string validUTF8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        size_t len = 0;
        uint32_t cp = 0, min = 0;
        if (c < 0x80) {
            len = 1, cp = c;
        } else if ((c >> 5) == 0x6) {
            len = 2, cp = c & 0x1F, min = 0x80;
        } else if ((c >> 4) == 0xE) {
            len = 3, cp = c & 0x0F, min = 0x800;
        } else if ((c >> 3) == 0x1E) {
            len = 4, cp = c & 0x07, min = 0x10000;
        }
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            ok = (s[i + k] & 0xC0) == 0x80;
            cp = cp << 6 | (s[i + k] & 0x3F);
        }
        ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

double advance(cairo_t* cr, const std::string& text) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, text.c_str(), &e);
    return e.x_advance;
}

size_t utf8Length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xE) return 3;
    if ((lead >> 3) == 0x1E) return 4;
    return 1;
}

}  // namespace

double TextLayout::lineHeight(const Font& font) {
    cairo_t* cr = measuringContext();
    selectFont(cr, font);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    return fe.height;
}

graphics::Size TextLayout::measureLine(const std::string& text, const Font& font) {
    cairo_t* cr = measuringContext();
    selectFont(cr, font);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    return {advance(cr, validUTF8(text)), fe.height};
}

std::vector<std::string> TextLayout::wrap(const std::string& source, const Font& font, double width, int maxLines) {
    const std::string text = validUTF8(source);
    cairo_t* cr = measuringContext();
    selectFont(cr, font);
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos <= text.size()) {
        if (maxLines > 0 && static_cast<int>(lines.size()) == maxLines - 1) {
            // The last allowed line takes the rest (up to a hard break).
            const size_t nl = text.find('\n', pos);
            lines.push_back(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
            break;
        }
        size_t end = pos;
        size_t lastSpace = std::string::npos;
        while (end < text.size() && text[end] != '\n') {
            const size_t next = end + utf8Length(static_cast<unsigned char>(text[end]));
            if (advance(cr, text.substr(pos, next - pos)) > width && end > pos) break;
            if (text[end] == ' ') lastSpace = end;
            end = next;
        }
        if (end < text.size() && text[end] != '\n' && lastSpace != std::string::npos && lastSpace > pos) {
            lines.push_back(text.substr(pos, lastSpace - pos));
            pos = lastSpace + 1;
            continue;
        }
        lines.push_back(text.substr(pos, end - pos));
        if (end >= text.size()) break;
        pos = text[end] == '\n' ? end + 1 : end;
        if (pos == text.size() && text[end] == '\n') {
            lines.emplace_back();
            break;
        }
    }
    return lines;
}

void TextLayout::draw(cairo_t* cr, const std::vector<std::string>& lines, const Font& font,
                      const graphics::Color& color, const graphics::Rect& rect, TextAlignment alignment) {
    if (lines.empty()) return;
    cairo_save(cr);
    selectFont(cr, font);
    graphics::setSourceColor(cr, color);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    const double total = fe.height * static_cast<double>(lines.size());
    double y = rect.origin.y + (rect.size.height - total) / 2;
    for (const std::string& given : lines) {
        const std::string line = validUTF8(given);
        const double w = advance(cr, line);
        double x = rect.origin.x;
        if (alignment == TextAlignment::Center) x += (rect.size.width - w) / 2;
        if (alignment == TextAlignment::Right) x += rect.size.width - w;
        cairo_move_to(cr, x, y + fe.ascent);
        cairo_show_text(cr, line.c_str());
        y += fe.height;
    }
    cairo_restore(cr);
}

}  // namespace platform::ui
