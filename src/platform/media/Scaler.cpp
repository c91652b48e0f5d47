/*
 * Builds a libswscale context from ScalerSettings by setting each option by name, then
 * initialising it and fixing the colour matrix. The result is owned by a ScalerPtr.
 */
#include "platform/media/Scaler.h"

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace platform::media {

ScalerPtr makeScaler(const ScalerSettings& settings) {
    ScalerPtr scaler(sws_alloc_context());
    if (!scaler) return nullptr;
    SwsContext* context = scaler.get();
    av_opt_set_int(context, "srcw", settings.sourceWidth, 0);
    av_opt_set_int(context, "srch", settings.sourceHeight, 0);
    av_opt_set_int(context, "src_format", settings.sourceFormat, 0);
    av_opt_set_int(context, "src_range", settings.sourceFullRange, 0);
    av_opt_set_int(context, "dstw", settings.targetWidth, 0);
    av_opt_set_int(context, "dsth", settings.targetHeight, 0);
    av_opt_set_int(context, "dst_format", settings.targetFormat, 0);
    av_opt_set_int(context, "dst_range", settings.targetFullRange, 0);
    av_opt_set_int(context, "sws_flags", settings.flags, 0);
    av_opt_set_int(context, "threads", settings.threads, 0);
    // When the formats or sizes cannot be converted, the returned null lets the unique_ptr free
    // the partly set-up context.
    if (sws_init_context(context, nullptr, nullptr) < 0) return nullptr;
    const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
    // Set after initialisation: both sides use the BT.601 coefficients with their given ranges.
    // Brightness is 0, and contrast and saturation are 1 << 16, which is 1.0 in 16.16 fixed point.
    sws_setColorspaceDetails(context, bt601, settings.sourceFullRange, bt601, settings.targetFullRange, 0, 1 << 16,
                             1 << 16);
    return scaler;
}

}  // namespace platform::media
