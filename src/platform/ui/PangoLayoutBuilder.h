#pragma once

#include "platform/ui/TextEngine.h"

namespace platform::ui::detail {

// The text, made valid UTF-8 (bad bytes become U+FFFD), laid out as `key` says in the context of its
// direction (that of its first letter). Sets `cut` when paragraphs were left out to keep within the
// line limit.
PangoLayout* buildPangoLayout(PangoContext* leftToRight, PangoContext* rightToLeft, const TextLayoutKey& key,
                              bool& cut);

// Reads what `layout` measured into `entry` (size, lines as shown, missing glyphs, caret).
void readPangoLayout(PangoLayout* layout, bool cut, TextLayoutEntry& entry);

}  // namespace platform::ui::detail
