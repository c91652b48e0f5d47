// JPEG files as the image loader decodes them, at full size and scaled down for a thumbnail (slide
// images from the display, photos).
#include "fuzz/ImageChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto options = kvfuzz::fuzzDecodeOptions();
    kvfuzz::checkDecoded(platform::graphics::Image::decodeJPEG(data, size, options), options);
    options.minWidth = 16;
    options.minHeight = 9;
    kvfuzz::checkDecoded(platform::graphics::Image::decode(data, size, options), options);
    return 0;
}
