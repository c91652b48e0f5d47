// PNG files as the image loader decodes them (artwork, thumbnails, pictures from the display).
#include "fuzz/ImageChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto options = kvfuzz::fuzzDecodeOptions();
    kvfuzz::checkDecoded(platform::graphics::Image::decodePNG(data, size, options), options);
    kvfuzz::checkDecoded(platform::graphics::Image::decode(data, size, options), options);
    return 0;
}
