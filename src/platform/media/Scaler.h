#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "platform/media/MediaPointers.h"

namespace platform::media {

// What a libswscale context converts: sizes, formats, ranges (full or limited) and the filter. Y'CbCr
// is taken and made with BT.601's matrix, the one the video view draws with.
struct ScalerSettings {
    int sourceWidth = 0, sourceHeight = 0;
    AVPixelFormat sourceFormat = AV_PIX_FMT_NONE;
    bool sourceFullRange = false;
    int targetWidth = 0, targetHeight = 0;
    AVPixelFormat targetFormat = AV_PIX_FMT_NONE;
    bool targetFullRange = false;
    int flags = 0;     // SWS_BILINEAR, SWS_AREA...
    int threads = 1;   // slices converted side by side (sws_scale_frame)
};

// A context for those settings; null when libswscale cannot convert between the formats or sizes.
ScalerPtr makeScaler(const ScalerSettings& settings);

}  // namespace platform::media
