#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <string>

namespace platform::media {

// libavformat (containers: the photo library's video covers, the camera's inputs) pulls some thirty
// shared objects of its own (network protocols, disc and archive readers) that the dynamic linker would
// otherwise load and initialise at every start of the app. It is opened instead the first time a
// container is read, and its functions are called through this table.
struct FormatLibrary {
    decltype(&::avformat_alloc_context) allocContext;
    decltype(&::avformat_free_context) freeContext;
    decltype(&::avformat_open_input) openInput;
    decltype(&::avformat_close_input) closeInput;
    decltype(&::avformat_find_stream_info) findStreamInfo;
    decltype(&::avformat_flush) flush;
    decltype(&::av_find_best_stream) findBestStream;
    decltype(&::av_find_input_format) findInputFormat;
    decltype(&::av_read_frame) readFrame;
    decltype(&::av_seek_frame) seekFrame;
    decltype(&::avio_seek) ioSeek;
};

// The file name of the libavformat our headers were made for ("libavformat.so.59").
const std::string& formatLibraryName();

// libavformat, opened on the first call (any thread); null when it cannot be opened or lacks one of
// the functions, with why in `error` when given. Later calls answer what the first one did.
const FormatLibrary* formatLibrary(std::string* error = nullptr);

// Reads the streams' parameters (avformat_find_stream_info), with every decoder it opens to probe them
// refusing pictures over `maxPixels`: probing decodes a little, under the same bound as the decoding.
int findStreamInfoWithin(const FormatLibrary& library, AVFormatContext* format, uint64_t maxPixels);

// The same for the library file `name`: what formatLibrary() does, for a stand-in library in tests.
const FormatLibrary* openFormatLibrary(const std::string& name, std::string* error);

}  // namespace platform::media
