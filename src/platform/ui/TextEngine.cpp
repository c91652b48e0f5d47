#include "platform/ui/TextEngine.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "platform/graphics/ImageContext.h"
#include "platform/ui/PangoLayoutBuilder.h"

namespace platform::ui::detail {

namespace {

// Beyond these, a size or width is a mistake, not a request: a size lays out nothing and a width is
// no limit (Pango counts in 32-bit integers of 1/1024 point).
constexpr double kMaximumFontSize = 10000;
constexpr double kMaximumWidth = 1e6;
// How long the exit waits for Pango's font threads (they take milliseconds).
constexpr auto kTearDownWait = std::chrono::seconds(5);

PangoContext* newContext(PangoFontMap* fontMap, PangoDirection direction) {
    PangoContext* context = pango_font_map_create_context(fontMap);
    pango_context_set_base_dir(context, direction);
    // Unhinted metrics and unrounded glyph positions: a layout measures the same at every scale it is
    // drawn at (so it can be cached), and a text's width is proportional to its size (so shrinking to fit
    // is one division).
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context, FALSE);
    return context;
}

}  // namespace

TextLayoutKey TextLayoutKey::normalized(std::string_view text, const Font& font, double width, int maxLines,
                                        TextAlignment alignment) {
    TextLayoutKey key;
    key.text = std::string(text);
    key.size = std::isfinite(font.size) && font.size > 0 && font.size <= kMaximumFontSize ? font.size : 0;
    key.bold = font.bold;
    key.width = std::isnan(width) || width >= kMaximumWidth ? INFINITY : std::max(0.0, width);
    key.maxLines = std::max(0, maxLines);
    key.alignment = alignment;
    return key;
}

size_t TextLayoutKeyHash::operator()(const TextLayoutKey& key) const {
    size_t h = std::hash<std::string>()(key.text);
    const auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<double>()(key.size));
    mix(std::hash<double>()(key.width));
    mix(static_cast<size_t>(key.maxLines) << 3 | static_cast<size_t>(key.alignment) << 1 |
        (key.bold ? 1 : 0));
    return h;
}

TextEngine& TextEngine::shared() {
    // Never destroyed: handles may outlive every static; its Pango state is released at exit instead.
    static TextEngine* engine = [] {
        auto* e = new TextEngine();
        std::atexit([] { shared().tearDown(); });
        return e;
    }();
    return *engine;
}

TextEngine::TextEngine() {
    fontMap_ = pango_cairo_font_map_new();
    // Held by a toggle reference, to learn when Pango's own threads (which sort fallback fonts in the
    // background, each holding the font map) are done with it.
    g_object_add_toggle_ref(G_OBJECT(fontMap_), &TextEngine::fontMapToggled, this);
    g_object_unref(fontMap_);
    leftToRight_ = newContext(fontMap_, PANGO_DIRECTION_LTR);
    rightToLeft_ = newContext(fontMap_, PANGO_DIRECTION_RTL);
}

void TextEngine::fontMapToggled(gpointer data, GObject*, gboolean isLastReference) {
    auto* engine = static_cast<TextEngine*>(data);
    std::lock_guard lock(engine->fontMapMutex_);
    engine->fontMapShared_ = !isLastReference;
    engine->fontMapReleased_.notify_all();
}

void TextEngine::tearDown() {
    std::lock_guard lock(mutex_);
    alive_ = false;
    for (auto& entry : recent_) {
        g_object_unref(entry->layout);
        entry->layout = nullptr;
    }
    index_.clear();
    recent_.clear();
    g_object_unref(leftToRight_);
    g_object_unref(rightToLeft_);
    // Fontconfig's caches may be released only once no one uses them: wait for Pango's threads to let
    // go of the font map, then free it. (Fontconfig keeps memory the leak checker cannot see otherwise;
    // what Cairo keeps stays reachable.)
    bool alone = false;
    {
        std::unique_lock fontMapLock(fontMapMutex_);
        alone = fontMapReleased_.wait_for(fontMapLock, kTearDownWait, [this] { return !fontMapShared_; });
    }
    if (!alone) return;
    g_object_remove_toggle_ref(G_OBJECT(fontMap_), &TextEngine::fontMapToggled, this);
    FcFini();
}

void TextEngine::realize(const std::shared_ptr<TextLayoutEntry>& entry) {
    bool cut = false;
    entry->layout = buildPangoLayout(leftToRight_, rightToLeft_, entry->key, cut);
    if (entry->key.size > 0) readPangoLayout(entry->layout, cut, *entry);
    recent_.push_front(entry);
    index_[entry->key] = recent_.begin();
    while (recent_.size() > kCacheCapacity) {
        std::shared_ptr<TextLayoutEntry> oldest = recent_.back();
        index_.erase(oldest->key);
        recent_.pop_back();
        g_object_unref(oldest->layout);
        oldest->layout = nullptr;
    }
}

std::shared_ptr<TextLayoutEntry> TextEngine::layout(const TextLayoutKey& key) {
    std::lock_guard lock(mutex_);
    if (!alive_) return std::make_shared<TextLayoutEntry>();
    if (auto found = index_.find(key); found != index_.end()) {
        recent_.splice(recent_.begin(), recent_, found->second);
        return *found->second;
    }
    auto entry = std::make_shared<TextLayoutEntry>();
    entry->key = key;
    realize(entry);
    return entry;
}

void TextEngine::draw(TextLayoutEntry& entry, cairo_t* cr, graphics::Point origin,
                      const graphics::Color& color) {
    if (entry.key.text.empty() || entry.key.size <= 0) return;
    std::lock_guard lock(mutex_);
    if (!alive_) return;
    PangoLayout* layout = nullptr;
    if (auto found = index_.find(entry.key); found != index_.end()) {
        recent_.splice(recent_.begin(), recent_, found->second);
        layout = (*found->second)->layout;
    } else {
        // Evicted while this handle was kept: lay it out again (the same key gives the same result).
        auto again = std::make_shared<TextLayoutEntry>();
        again->key = entry.key;
        realize(again);
        layout = again->layout;
    }
    cairo_save(cr);
    graphics::setSourceColor(cr, color);
    cairo_move_to(cr, origin.x, origin.y);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
}

}  // namespace platform::ui::detail
