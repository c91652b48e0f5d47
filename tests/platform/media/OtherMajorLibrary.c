// A stand-in for the media libraries, made by the tests: it has every function the loader binds, and its
// version functions report the major after the one the app was built with. Copied under a library's
// versioned name ("libavcodec.so.59"), it is a library of another version under that name.
#include <libavcodec/version_major.h>
#include <libavdevice/version_major.h>
#include <libavformat/version_major.h>

#define OTHER_MAJOR(major) (((unsigned)(major) + 1u) << 16 | 2u << 8 | 100u)

unsigned avcodec_version(void) { return OTHER_MAJOR(LIBAVCODEC_VERSION_MAJOR); }
unsigned avformat_version(void) { return OTHER_MAJOR(LIBAVFORMAT_VERSION_MAJOR); }
unsigned avdevice_version(void) { return OTHER_MAJOR(LIBAVDEVICE_VERSION_MAJOR); }

// Never to be called: a library of another major must be refused before any of these is.
#define STAND_IN(name) \
    void name(void);   \
    void name(void) {}

STAND_IN(avcodec_find_decoder)
STAND_IN(avcodec_alloc_context3)
STAND_IN(avcodec_free_context)
STAND_IN(avcodec_parameters_to_context)
STAND_IN(avcodec_open2)
STAND_IN(avcodec_flush_buffers)
STAND_IN(avcodec_send_packet)
STAND_IN(avcodec_receive_frame)
STAND_IN(av_packet_alloc)
STAND_IN(av_packet_free)
STAND_IN(av_packet_unref)
STAND_IN(av_new_packet)
STAND_IN(avformat_alloc_context)
STAND_IN(avformat_free_context)
STAND_IN(avformat_open_input)
STAND_IN(avformat_close_input)
STAND_IN(avformat_find_stream_info)
STAND_IN(avformat_flush)
STAND_IN(av_find_best_stream)
STAND_IN(av_find_input_format)
STAND_IN(av_read_frame)
STAND_IN(av_seek_frame)
STAND_IN(avio_seek)
STAND_IN(avdevice_register_all)
