#pragma once

#include <cstdint>

// Where the touch-pad screen's rows sit in the control menu. The first three are the same on both
// kinds of device; show desktop, spotlight and home are ordered by the device kind.
struct KVTouchPadMenuRows {
    int64_t closeWindow = 0;
    int64_t switchWindow = 1;
    int64_t keyboard = 2;
    int64_t showDesktop = 5;
    int64_t spotlight = 3;
    int64_t home = 4;

    static constexpr int64_t kCount = 6;

    static KVTouchPadMenuRows forDevice(bool tablet) {
        if (!tablet) return {};
        KVTouchPadMenuRows rows;
        rows.showDesktop = 3;
        rows.spotlight = 4;
        rows.home = 5;
        return rows;
    }
};
