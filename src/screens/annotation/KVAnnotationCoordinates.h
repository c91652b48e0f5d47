#pragma once

#include <cstdint>

// The display's 0..65535 space of the annotated picture.
namespace KVAnnotationCoordinates {

constexpr double kMaxValue = 65535.0;

// `value` kept in 0..`limit`: below 0 gives 0, above the limit gives the limit (not a number: 0).
double correctValue(double value, double limit);
// `value` cut toward zero and kept in 0..65535 (not a number: 0).
double correctValue(double value);
// The same as the 16-bit value that goes on the wire.
uint16_t wireValue(double value);
// `part` / `whole` × 65535 as it goes on the wire; a whole of 0 gives 0.
uint16_t fractionToWire(double part, double whole);

}  // namespace KVAnnotationCoordinates
