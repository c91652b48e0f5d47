#pragma once

// The Pango side of TextLayout, private to platform/ui.

#include <pango/pangocairo.h>

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/Font.h"

namespace platform::ui::detail {

// What a layout is made of, with the size, width and line limit already made sane (see normalized).
struct TextLayoutKey {
    std::string text;
    double size = 0;  // 0: nothing is laid out
    bool bold = false;
    double width = 0;  // infinity: no limit
    int maxLines = 0;  // 0: no limit
    TextAlignment alignment = TextAlignment::Left;

    static TextLayoutKey normalized(std::string_view text, const Font& font, double width, int maxLines,
                                    TextAlignment alignment);
    bool operator==(const TextLayoutKey&) const = default;
};

struct TextLayoutKeyHash {
    size_t operator()(const TextLayoutKey& key) const;
};

// What a layout measured, kept for as long as a handle holds it. The Pango layout itself belongs to
// the engine's cache; it is null once evicted and made again when the text is drawn.
struct TextLayoutEntry {
    TextLayoutKey key;
    graphics::Size size;
    std::vector<std::string> lines;
    bool ellipsized = false;
    int missingGlyphs = 0;
    graphics::Rect endCaret;
    PangoLayout* layout = nullptr;  // guarded by the engine's lock; set while in the cache
};

// The process's one Pango font map, its contexts and a cache of recent layouts, behind one lock:
// Pango objects are not thread-safe, and the default font map would be a different one per thread.
// Torn down at exit (with fontconfig's caches) so that the leak checker sees nothing left.
class TextEngine {
public:
    static TextEngine& shared();

    // The entry for `key`, from the cache or newly laid out.
    std::shared_ptr<TextLayoutEntry> layout(const TextLayoutKey& key);
    void draw(TextLayoutEntry& entry, cairo_t* cr, graphics::Point origin, const graphics::Color& color);

    // How many Pango layouts the cache keeps.
    static constexpr size_t kCacheCapacity = 256;

private:
    TextEngine();
    void tearDown();
    static void fontMapToggled(gpointer data, GObject* object, gboolean isLastReference);
    // Lays the entry's text out again (or for the first time) and puts it in the cache. Lock held.
    void realize(const std::shared_ptr<TextLayoutEntry>& entry);

    std::recursive_mutex mutex_;  // a layout freed during eviction may be the last handle's
    bool alive_ = true;
    PangoFontMap* fontMap_ = nullptr;  // our reference is a toggle reference
    std::mutex fontMapMutex_;
    std::condition_variable fontMapReleased_;
    bool fontMapShared_ = false;  // someone besides us holds the font map
    PangoContext* leftToRight_ = nullptr;
    PangoContext* rightToLeft_ = nullptr;
    // Most recently used first.
    std::list<std::shared_ptr<TextLayoutEntry>> recent_;
    std::unordered_map<TextLayoutKey, std::list<std::shared_ptr<TextLayoutEntry>>::iterator,
                       TextLayoutKeyHash>
        index_;
};

}  // namespace platform::ui::detail
