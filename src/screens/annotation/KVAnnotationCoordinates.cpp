/*
 * Clamps values into the display's 0..65535 range and maps fractions of a view's size onto it.
 */
#include "screens/annotation/KVAnnotationCoordinates.h"

#include <cmath>

namespace KVAnnotationCoordinates {

double correctValue(double value, double limit) {
    if (std::isnan(value) || value < 0) return 0;
    if (value > limit) return limit;
    return value;
}

// Example: 70000.7 becomes 65535, and 12.9 becomes 12.
double correctValue(double value) { return std::trunc(correctValue(value, kMaxValue)); }

uint16_t wireValue(double value) { return static_cast<uint16_t>(correctValue(value)); }

uint16_t fractionToWire(double part, double whole) {
    if (!(whole != 0) || !std::isfinite(whole)) return 0;
    // Example: 50 of 200 gives 0.25 × 65535 = 16383.75, which goes out as 16383.
    return wireValue(part / whole * kMaxValue);
}

}  // namespace KVAnnotationCoordinates
