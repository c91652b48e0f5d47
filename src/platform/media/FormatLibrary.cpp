/*
 * Opens libavformat lazily through the same loader as the codecs and fills FormatLibrary's table.
 * It also wraps stream probing so that the decoders it opens obey a pixel bound. Unlike the codec
 * library, it installs no log routing.
 */
#include "platform/media/FormatLibrary.h"

extern "C" {
#include <libavformat/version_major.h>
}

#include <vector>

#include "platform/media/SharedLibrary.h"

namespace platform::media {

namespace {

// As with the codec table, one missing symbol, recorded as the first name, fails the whole table.
void bind(void* library, FormatLibrary& table, std::string& missing) {
    bindFunction(library, "avformat_alloc_context", table.allocContext, missing);
    bindFunction(library, "avformat_free_context", table.freeContext, missing);
    bindFunction(library, "avformat_open_input", table.openInput, missing);
    bindFunction(library, "avformat_close_input", table.closeInput, missing);
    bindFunction(library, "avformat_find_stream_info", table.findStreamInfo, missing);
    bindFunction(library, "avformat_flush", table.flush, missing);
    bindFunction(library, "av_find_best_stream", table.findBestStream, missing);
    bindFunction(library, "av_find_input_format", table.findInputFormat, missing);
    bindFunction(library, "av_read_frame", table.readFrame, missing);
    bindFunction(library, "av_seek_frame", table.seekFrame, missing);
    bindFunction(library, "avio_seek", table.ioSeek, missing);
}

}  // namespace

int findStreamInfoWithin(const FormatLibrary& library, AVFormatContext* format, uint64_t maxPixels) {
    // avformat_find_stream_info takes one options dictionary per stream, in stream order, so the
    // vector is sized by nb_streams. Each dictionary starts null and is allocated by
    // av_dict_set_int.
    std::vector<AVDictionary*> options(format->nb_streams, nullptr);
    for (auto& streamOptions : options)
        av_dict_set_int(&streamOptions, "max_pixels", static_cast<int64_t>(maxPixels), 0);
    // The call replaces each dictionary with the entries it did not use.
    const int result = library.findStreamInfo(format, options.data());
    // Whatever is left in each dictionary is freed, and each pointer is set to null.
    for (auto& streamOptions : options) av_dict_free(&streamOptions);
    return result;
}

const std::string& formatLibraryName() {
    static const std::string name = "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR);
    return name;
}

const FormatLibrary* openFormatLibrary(const std::string& name, std::string* error) {
    // Checks that avformat_version() reports LIBAVFORMAT_VERSION_MAJOR as its major.
    return loadFunctionTable<FormatLibrary>(name, {"avformat_version", LIBAVFORMAT_VERSION_MAJOR}, &bind, error);
}

const FormatLibrary* formatLibrary(std::string* error) {
    return openFormatLibrary(formatLibraryName(), error);
}

}  // namespace platform::media
