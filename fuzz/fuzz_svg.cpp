// SVG documents as the artwork loader draws them, at the screen scales the app uses.
#include "fuzz/ImageChecks.h"
#include "platform/graphics/SvgImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto options = kvfuzz::fuzzDecodeOptions();
    kvfuzz::checkDecoded(platform::graphics::renderSVG(data, size, 1.0, "fuzz", options), options);
    kvfuzz::checkDecoded(platform::graphics::renderSVG(data, size, 2.0, "fuzz", options), options);
    return 0;
}

// librsvg keeps a font map per thread, with fontconfig's configuration, for the rest of the process:
// a fixed amount, not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
