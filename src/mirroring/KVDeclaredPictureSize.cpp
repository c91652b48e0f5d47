/*
 * Each lookup runs a fresh KVParameterSetReader; of() keeps only the size, so a set without one
 * reads like a unit without a set.
 */
#include "mirroring/KVDeclaredPictureSize.h"

#include "mirroring/KVParameterSetReader.h"

std::optional<KVDeclaredPictureSize::Reading> KVDeclaredPictureSize::read(const uint8_t* unit, size_t length) {
    return KVParameterSetReader().read(unit, length);
}

std::optional<KVDeclaredPictureSize> KVDeclaredPictureSize::of(const uint8_t* unit, size_t length) {
    const auto reading = read(unit, length);
    return reading ? reading->size : std::nullopt;
}
