#pragma once

#include <cstdint>

#include "platform/ui/View.h"

// The photo picker's, upload list's and launch-mode list's rows light up while a finger is on them
// (accent at 0.8) and go clear again a tenth of a second after it lifts.
class KVRowHighlight {
public:
    static constexpr double kUnhighlightDelay = 0.1;

    ~KVRowHighlight();
    // Applies the look to `content` (a cell's content view, held weakly by the delayed fade).
    void set(platform::ui::View& content, bool highlighted);

private:
    uint64_t pending_ = 0;
};
