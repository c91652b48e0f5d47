#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <string>

namespace platform::media {

// libavcodec and the forty-odd codec libraries it pulls in, opened the first time a picture is decoded
// (the mirrored screen, a video's cover, a camera) and called through this table.
struct CodecLibrary {
    decltype(&::avcodec_find_decoder) findDecoder;
    decltype(&::avcodec_alloc_context3) allocContext;
    decltype(&::avcodec_free_context) freeContext;
    decltype(&::avcodec_parameters_to_context) parametersToContext;
    decltype(&::avcodec_open2) open;
    decltype(&::avcodec_flush_buffers) flushBuffers;
    decltype(&::avcodec_send_packet) sendPacket;
    decltype(&::avcodec_receive_frame) receiveFrame;
    decltype(&::av_packet_alloc) packetAlloc;
    decltype(&::av_packet_free) packetFree;
    decltype(&::av_packet_unref) packetUnref;
    decltype(&::av_new_packet) newPacket;
    decltype(&::avcodec_default_get_format) defaultGetFormat;
};

// The file name of the libavcodec our headers were made for ("libavcodec.so.59").
const std::string& codecLibraryName();

// libavcodec, opened on the first call (any thread); null when it cannot be opened or lacks one of the
// functions, with why in `error` when given. Later calls answer what the first one did. Once it is
// open, FFmpeg's messages go to the app's log (routeCodecMessagesToAppLog).
const CodecLibrary* codecLibrary(std::string* error = nullptr);

// The same for the library file `name`: what codecLibrary() does, for a stand-in library in tests.
const CodecLibrary* openCodecLibrary(const std::string& name, std::string* error);

}  // namespace platform::media
