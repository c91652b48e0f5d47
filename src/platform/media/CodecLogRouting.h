#pragma once

namespace platform::media {

// FFmpeg's libraries write their messages to standard error by themselves, at any rate: a broken stream
// from a display makes libavcodec complain about every unit. Once routed, each message goes to the app's
// log instead, as one line "FFmpeg <level>: [<context> @ <address>] <text>" however many pieces FFmpeg
// sends it in, and each kind of message (its format text) is throttled as the app's own
// network-triggered lines are. Messages above av_log_get_level() are dropped, as FFmpeg drops them, and
// so are debugging and trace messages at any level. Process-wide: the first call installs the routing,
// later calls do nothing. Any thread.
void routeCodecMessagesToAppLog();

}  // namespace platform::media
