// artwork-sheet: draws every picture of resources/artwork at @2x on one contact sheet, and mock-ups of
// the display list, the launcher, the control menu (closed and open) and the lock mask made of those pictures, so a
// person can judge the artwork as the screens will show it. A development tool; not installed.
//
//   artwork-sheet [--1x] [output folder]     (default: @2x, the current folder)

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageContext.h"

namespace fs = std::filesystem;
using namespace platform::graphics;

namespace {

// @2x unless asked for @1x (to judge the small pictures as a @1x screen shows them).
double gScale = 2.0;

// The artwork's palette, for the mock-ups' texts and the parts the screens draw themselves.
const Color kText = Color::rgb255(0xF2, 0xF5, 0xF8);
const Color kMuted = Color::rgb255(0x7F, 0x93, 0xA8);

// Backgrounds that the screens set as pattern colours, with the box they are shown in on the sheet.
struct PatternBox {
    const char* name;
    Size box;
};
const PatternBox kPatterns[] = {
    {"bg", {192, 128}},           {"naviBarBg", {96, 64}},        {"toolBarBg", {96, 64}},
    {"qrCodeBg", {96, 64}},       {"nodeCellBg", {144, 144}},     {"cellBg2Line_45h", {144, 90}},
    {"controlmenu_bg", {96, 64}}, {"controlmenu_selected_bg", {96, 64}},
};

bool isPattern(const std::string& name) {
    return std::any_of(std::begin(kPatterns), std::end(kPatterns), [&](const PatternBox& p) { return name == p.name; });
}

ImagePtr art(const std::string& name) {
    ImagePtr img = Image::named(name);
    if (!img) std::fprintf(stderr, "artwork-sheet: no picture named %s\n", name.c_str());
    return img;
}

// A pattern fills `rect` tiled from the rectangle's own origin, as a view's background is.
void fillPattern(cairo_t* cr, const Rect& rect, const std::string& name) {
    cairo_save(cr);
    cairo_translate(cr, rect.origin.x, rect.origin.y);
    fillRect(cr, {0, 0, rect.size.width, rect.size.height}, Color::pattern(art(name)));
    cairo_restore(cr);
}

void fillColor(cairo_t* cr, const Rect& rect, const Color& color) { fillRect(cr, rect, color); }

// Draws the picture at its size in points with its top left at (x, y); returns its size.
Size drawArt(cairo_t* cr, const std::string& name, double x, double y) {
    const ImagePtr img = art(name);
    if (!img) return {};
    img->draw(cr, {x, y, img->size().width, img->size().height});
    return img->size();
}

// Centres the picture in `rect`.
void drawArtCentered(cairo_t* cr, const std::string& name, const Rect& rect) {
    const ImagePtr img = art(name);
    if (!img) return;
    const Size s = img->size();
    img->draw(cr, {rect.midX() - s.width / 2, rect.midY() - s.height / 2, s.width, s.height});
}

// A stretchable picture drawn at any size with the given cap insets.
void drawStretched(cairo_t* cr, const std::string& name, const Rect& rect, double cap) {
    if (const ImagePtr img = art(name)) img->withCapInsets({cap, cap, cap, cap}).draw(cr, rect);
}

// A picture with the text the screen shows beside it (a tile, a menu row).
struct Labelled {
    const char* art;
    const char* title;
};

enum class Align { Left, Center, Right };

void drawText(cairo_t* cr, const std::string& text, double x, double baseline, double size, const Color& color,
              bool bold = false, Align align = Align::Left) {
    cairo_save(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, text.c_str(), &ext);
    if (align == Align::Center) x -= ext.x_advance / 2;
    if (align == Align::Right) x -= ext.x_advance;
    cairo_set_source_rgba(cr, color.r(), color.g(), color.b(), color.a());
    cairo_move_to(cr, x, baseline);
    cairo_show_text(cr, text.c_str());
    cairo_restore(cr);
}

bool save(const ImageContext& ctx, const fs::path& path) {
    if (!ctx.image().writePNG(path.string())) {
        std::fprintf(stderr, "artwork-sheet: cannot write %s\n", path.c_str());
        return false;
    }
    std::printf("%s\n", path.c_str());
    return true;
}

std::vector<std::string> artworkNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(Image::resourcesDirectory()) / "artwork"))
        if (entry.path().extension() == ".svg") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    std::stable_partition(names.begin(), names.end(), isPattern);
    return names;
}

// Every picture with its name and size, patterns tiled in a box larger than one tile.
bool contactSheet(const fs::path& out) {
    const std::vector<std::string> names = artworkNames();
    constexpr double kWidth = 1200, kPad = 16, kCaption = 30, kMinCell = 200;
    struct Placed {
        std::string name;
        Rect cell;
        Size shown;
    };
    std::vector<Placed> placed;
    double x = kPad, y = kPad + 30, rowHeight = 0;
    for (const std::string& name : names) {
        const ImagePtr img = art(name);
        if (!img) continue;
        Size shown = img->size();
        for (const PatternBox& p : kPatterns)
            if (name == p.name) shown = p.box;
        const double w = std::max(shown.width, kMinCell), h = shown.height + kCaption;
        if (x + w > kWidth - kPad) {
            x = kPad;
            y += rowHeight + kPad;
            rowHeight = 0;
        }
        placed.push_back({name, {x, y, w, h}, shown});
        x += w + kPad;
        rowHeight = std::max(rowHeight, h);
    }
    ImageContext ctx({kWidth, y + rowHeight + kPad}, gScale, true);
    cairo_t* cr = ctx.cairo();
    fillColor(cr, {0, 0, kWidth, y + rowHeight + kPad}, Color::rgb255(0x0F, 0x17, 0x22));
    drawText(cr, std::to_string(placed.size()) + " pictures at @" + (gScale == 1.0 ? "1x" : "2x") +
                     "; patterns tiled in a larger box",
             kPad, 28, 16, kText, true);
    for (const Placed& p : placed) {
        const Rect box{p.cell.midX() - p.shown.width / 2, p.cell.minY(), p.shown.width, p.shown.height};
        if (isPattern(p.name)) {
            fillPattern(cr, box, p.name);
        } else {
            fillPattern(cr, {p.cell.minX(), p.cell.minY(), p.cell.size.width, p.shown.height}, "bg");
            drawArt(cr, p.name, box.minX(), box.minY());
        }
        const ImagePtr img = art(p.name);
        char size[64];
        std::snprintf(size, sizeof size, "%g x %g", img->size().width, img->size().height);
        drawText(cr, p.name, p.cell.midX(), p.cell.maxY() - 16, 10, kText, false, Align::Center);
        drawText(cr, size, p.cell.midX(), p.cell.maxY() - 3, 10, kMuted, false, Align::Center);
    }
    return save(ctx, out);
}

constexpr Size kScreen{1024, 768};

void statusBar(cairo_t* cr) {
    drawText(cr, "Wi-Fi", 10, 15, 12, kText, true);
    drawText(cr, "9:41", kScreen.width / 2, 15, 12, kText, true, Align::Center);
    drawText(cr, "100%", kScreen.width - 10, 15, 12, kText, true, Align::Right);
}

// A stand-in for the display's mirrored picture: light, as most desktops are.
void mirroredPicture(cairo_t* cr) {
    fillColor(cr, {{0, 0}, kScreen}, Color::rgb255(0xE8, 0xEC, 0xF0));
    fillColor(cr, {0, 0, kScreen.width, 40}, Color::rgb255(0x2B, 0x57, 0x9A));
    for (int i = 0; i < 6; ++i) fillColor(cr, {60.0 + i * 150, 120, 110, 90}, Color::rgb255(0xB8, 0xC4, 0xD0));
}

// The display list: bar with the logo and three buttons, rows of displays, the QR-code area.
bool displayListMock(const fs::path& out) {
    ImageContext ctx(kScreen, gScale, true);
    cairo_t* cr = ctx.cairo();
    fillPattern(cr, {{0, 0}, kScreen}, "bg");
    fillPattern(cr, {0, 0, kScreen.width, 64}, "naviBarBg");
    statusBar(cr);
    drawArt(cr, "logo.png", 16, 22);
    drawText(cr, "Displays", 68, 48, 20, kText, true);
    double bx = kScreen.width - 16 - 44;
    for (const char* button : {"button_settings.png", "button_refresh.png", "button_address.png"}) {
        drawArtCentered(cr, button, {bx, 20, 44, 44});
        bx -= 52;
    }

    struct Row {
        const char* name;
        const char* address;
        bool locked;
    };
    const Row rows[] = {{"Classroom 101", "192.168.1.23", true},
                        {"Physics lab", "192.168.1.31", false},
                        {"Meeting room panel with a rather long name that runs on", "192.168.1.40", true},
                        {"Library", "192.168.1.57", false}};
    const double listX = 24, listW = kScreen.width - 48;
    double y = 88;
    for (size_t i = 0; i < std::size(rows); ++i, y += 72) {
        const Rect row{listX, y, listW, 72};
        fillPattern(cr, row, "nodeCellBg.png");
        if (i == 1) fillColor(cr, row, Color(0, 150 / 255.0, 1.0, 0.8));  // the row's highlight while touched
        drawArtCentered(cr, "pcNode", {row.minX() + 12, y, 48, 72});
        cairo_save(cr);
        cairo_rectangle(cr, row.minX() + 72, y, listW - 72 - 56, 72);
        cairo_clip(cr);
        drawText(cr, rows[i].name, row.minX() + 76, y + 32, 18, kText, true);
        drawText(cr, rows[i].address, row.minX() + 76, y + 54, 14, i == 1 ? kText : kMuted);
        cairo_restore(cr);
        if (rows[i].locked) drawArtCentered(cr, "nodeLock.png", {row.maxX() - 48, y, 24, 72});
    }

    const Rect qr{listX, kScreen.height - 24 - 88, listW, 88};
    fillPattern(cr, qr, "qrCodeBg.png");
    drawArtCentered(cr, "button_qrcode.png", {qr.midX() - 100, qr.minY(), 32, qr.size.height});
    drawText(cr, "Scan QR Code", qr.midX() - 56, qr.midY() + 7, 20, kText, true);
    return save(ctx, out);
}

// The launcher: bar, five tiles, the bottom bar with the signal and the disconnect button.
bool launcherMock(const fs::path& out) {
    ImageContext ctx(kScreen, gScale, true);
    cairo_t* cr = ctx.cairo();
    fillPattern(cr, {{0, 0}, kScreen}, "bg");
    fillPattern(cr, {0, 0, kScreen.width, 64}, "naviBarBg.png");
    drawArt(cr, "logo.png", 16, 12);
    drawText(cr, "Classroom 101", kScreen.width / 2, 40, 20, kText, true, Align::Center);
    drawArtCentered(cr, "button_settings.png", {kScreen.width - 60, 10, 44, 44});

    const Labelled tiles[] = {{"launcher_remote_desktop.png", "Remote Desktop"},
                          {"launcher_touchpad.png", "Touch Pad"},
                          {"launcher_slide_show.png", "Slide Show"},
                          {"launcher_camera.png", "Camera"},
                          {"launcher_upload.png", "Upload"}};
    constexpr double kTileW = 168, kTileH = 184, kGap = 20;
    double x = (kScreen.width - 5 * kTileW - 4 * kGap) / 2;
    const double y = 64 + (kScreen.height - 128 - kTileH) / 2;
    for (size_t i = 0; i < std::size(tiles); ++i, x += kTileW + kGap) {
        const Rect tile{x, y, kTileW, kTileH};
        drawStretched(cr, i == 2 ? "launcher_tile_bg_pressed.png" : "launcher_tile_bg.png", tile, 12);
        drawArtCentered(cr, tiles[i].art, {x, y + 24, kTileW, 96});
        drawText(cr, tiles[i].title, tile.midX(), y + 152, 18, kText, true, Align::Center);
    }

    const Rect bar{0, kScreen.height - 64, kScreen.width, 64};
    fillPattern(cr, bar, "toolBarBg.png");
    drawArtCentered(cr, "toolbar_signal_4.png", {16, bar.minY(), 28, 64});
    drawText(cr, "Signal", 54, bar.midY() + 6, 16, kText);
    const Rect disconnect{kScreen.width - 16 - 170, bar.minY() + 10, 170, 44};
    drawStretched(cr, "button_bg.png", disconnect, 10);
    drawArtCentered(cr, "button_disconnect.png", {disconnect.minX() + 8, disconnect.minY(), 32, 44});
    drawText(cr, "Disconnect", disconnect.minX() + 46, disconnect.midY() + 6, 17, kText, true);
    return save(ctx, out);
}

// The mirroring screen with the control menu open and its colour panel beside the first row.
bool controlMenuMock(const fs::path& out) {
    ImageContext ctx(kScreen, gScale, true);
    cairo_t* cr = ctx.cairo();
    mirroredPicture(cr);
    fillColor(cr, {0, 0, kScreen.width, kScreen.height}, Color(0, 0, 0, 0.7));  // the backdrop

    constexpr double kPanelW = 260, kRowH = 80;
    const Rect panel{kScreen.width - kPanelW, 0, kPanelW, kScreen.height};
    fillPattern(cr, panel, "controlmenu_bg.png");
    const Labelled items[] = {{"controlmenu_annotation_greenpen.png", "Annotate"},
                          {"controlmenu_start_playing.png", "Slide Show"},
                          {"controlmenu_screenshot.png", "Screenshot"},
                          {"controlmenu_keyboard.png", "Keyboard"},
                          {"controlmenu_camera.png", "Camera"},
                          {"controlmenu_mainlauncher.png", "Home"}};
    const double top = kScreen.height / 5;
    for (size_t i = 0; i < std::size(items); ++i) {
        const Rect row{panel.minX(), top + i * kRowH, kPanelW, kRowH};
        if (i == 0) fillPattern(cr, row, "controlmenu_selected_bg.png");
        drawArtCentered(cr, items[i].art, {row.minX() + 20, row.minY(), 40, kRowH});
        drawText(cr, items[i].title, row.minX() + 80, row.midY() + 6, 18, kText, true);
    }

    constexpr double kButton = 56, kPad = 8;
    const Rect colours{panel.minX() - (4 * kButton + 5 * kPad), top + 8, 4 * kButton + 5 * kPad, kButton + 2 * kPad};
    fillPattern(cr, colours, "controlmenu_bg.png");
    double bx = colours.minX() + kPad;
    for (const char* button : {"controlmenu_color_red.png", "controlmenu_color_green.png",
                               "controlmenu_color_blue.png", "controlmenu_color_eraser.png"}) {
        drawArt(cr, button, bx, colours.minY() + kPad);
        bx += kButton + kPad;
    }
    return save(ctx, out);
}

// The mirroring screen with the control menu closed: the floating dot at the right edge.
bool menuDotMock(const fs::path& out) {
    ImageContext ctx(kScreen, gScale, true);
    cairo_t* cr = ctx.cairo();
    mirroredPicture(cr);
    drawArt(cr, "controlmenu_dot.png", kScreen.width - 56, kScreen.height / 3 - 28);
    return save(ctx, out);
}

// The lock mask over a control screen.
bool lockMaskMock(const fs::path& out) {
    ImageContext ctx(kScreen, gScale, true);
    cairo_t* cr = ctx.cairo();
    fillPattern(cr, {{0, 0}, kScreen}, "bg.png");
    drawArtCentered(cr, "lockedMask.png", {0, 160, kScreen.width, 200});
    drawText(cr, "The display is locked. Unlock it on the display to continue.", kScreen.width / 2, 410, 20, kText,
             false, Align::Center);
    const Rect back{kScreen.width / 2 - 80, 450, 160, 44};
    drawStretched(cr, "button_bg.png", back, 10);
    drawArtCentered(cr, "button_back.png", {back.minX() + 14, back.minY(), 32, 44});
    drawText(cr, "Back", back.midX() + 10, back.midY() + 6, 17, kText, true, Align::Center);
    return save(ctx, out);
}

}  // namespace

int main(int argc, char** argv) {
    int arg = 1;
    if (arg < argc && std::string(argv[arg]) == "--1x") {
        gScale = 1.0;
        ++arg;
    }
    const fs::path dir = arg < argc ? fs::path(argv[arg]) : fs::current_path();
    std::error_code ec;
    fs::create_directories(dir, ec);
    Image::setPreferredScale(gScale);
    const bool ok = contactSheet(dir / "artwork-sheet.png") && displayListMock(dir / "mock-display-list.png") &&
                    launcherMock(dir / "mock-launcher.png") && menuDotMock(dir / "mock-menu-dot.png") &&
                    controlMenuMock(dir / "mock-control-menu.png") &&
                    lockMaskMock(dir / "mock-lock-mask.png");
    Image::clearNamedCache();
    // Frees the font caches the captions filled, so a sanitizer build ends without reports.
    cairo_debug_reset_static_data();
    FcFini();
    return ok ? 0 : 1;
}
