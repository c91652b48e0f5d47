#pragma once

#include <cstdint>

#include "platform/foundation/Dispatch.h"

// Time-outs and limits of the transfer engine. The defaults are what the display expects; tests shrink
// the times.
struct KVTransferConfig {
    using Seconds = platform::foundation::Seconds;

    // How long a send or fetch request waits for the display's answer.
    Seconds requestTimeout{10.0};
    // How long a remote delete waits for the display's answer.
    Seconds deleteTimeout{10.0};
    // A data connection's connect, each of its writes, and the wait between chunks of a download.
    Seconds dataTimeout{6.0};
    // Operations running at once: video uploads, downloads and photo uploads. Each running operation
    // holds a worker thread and a connection to the display, so photo uploads are bounded too: by default
    // one per core, at least 4.
    int videoUploadLimit = 6;
    int downloadLimit = 10;
    int photoUploadLimit = defaultPhotoUploadLimit();

    // Uploads under way with the display at once, from request to the end of the transfer; the others
    // wait in order, and each request's time-out starts only when the request goes out.
    int uploadWindow = 16;

    // What the slide cache may hold in all (see KVPPTSlideCache): $KAVELIN_SLIDE_CACHE_MB mebibytes, by
    // default 512.
    uint64_t slideCacheBytes = defaultSlideCacheBytes();

    static int defaultPhotoUploadLimit();
    static constexpr const char* kSlideCacheEnvironment = "KAVELIN_SLIDE_CACHE_MB";
    static constexpr uint64_t kDefaultSlideCacheMiB = 512;
    static uint64_t defaultSlideCacheBytes();

    // The configuration the process-wide engine is built with; set it before its first use.
    static KVTransferConfig shared();
    static void setShared(const KVTransferConfig& config);
};
