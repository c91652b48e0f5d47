#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/foundation/Dispatch.h"

// Times and bounds of the mirroring pipeline. The defaults are what the app uses; tests shrink the
// times. The stream port is the link's (KVLinkConfig::streamPort).
struct KVMirroringConfig {
    using Seconds = platform::foundation::Seconds;

    // How long a prepare waits for the display's screen-size reply (cmd 20) before going on at 0 x 0.
    Seconds videoParamsTimeout{7.5};
    // The stall watchdog's period, and the silence after which it reports a delay.
    Seconds watchdogInterval{1.0};
    Seconds stallThreshold{3.0};

    // Memory taken from the network is bounded. A unit that grows past this without a start code is
    // dropped and the splitter looks for the next start code.
    size_t maxUnitSize = 8u * 1024 * 1024;
    // Units waiting for the decoder, in number and in bytes: the listener waits for room; for a caller that
    // does not, the oldest units are dropped past these bounds. A unit always fits an empty queue. (At most
    // one frame waits for the view: the newest.)
    size_t maxQueuedUnits = 256;
    size_t maxQueuedBytes = 64u * 1024 * 1024;
    // The largest pictures a stream may have, as H.264's levels bound them: at most this many macroblocks
    // of 16 × 16 pixels (8192 × 4352, or upright 4352 × 8192), and no side longer than this many
    // macroblocks (16,880 pixels). A stream whose parameter set declares larger ones is broken: the
    // listener refuses it before any of it is decoded, and the decoder refuses such pictures before it
    // sets itself up for them.
    uint64_t maxPictureMacroblocks = 139264;
    uint64_t maxPictureSideMacroblocks = 1055;
    // The decoder warns from this many waiting units on.
    size_t queueWarningCount = 6;
    // The decoder moves to frame threads when one thread cannot keep up with the stream. From n on, it
    // moves at the stream's nth key picture instead, whatever its pace (for tests and measurements).
    int frameThreadsFromKeyPicture = 0;

    // Whether pictures of `width` × `height` pixels (each side taken in whole macroblocks) are within the
    // bound.
    bool admitsPicture(uint64_t width, uint64_t height) const;
    // The most pixels libavcodec counts for a picture within the bound, whose rows it pads to 64 pixels:
    // what the decoder's own bound on pictures must let through.
    uint64_t maxPaddedPicturePixels() const;

    // What the process-wide instances are built with; set it before their first use.
    static KVMirroringConfig shared();
    static void setShared(const KVMirroringConfig& config);
};
