/*
 * Opens libavcodec by its versioned file name through the shared loader and fills the CodecLibrary
 * table with the functions the decoders call. The loader caches the outcome per name, so every
 * later call returns the same table, or null again.
 */
#include "platform/media/CodecLibrary.h"

extern "C" {
#include <libavcodec/version_major.h>
}

#include "platform/media/CodecLogRouting.h"
#include "platform/media/SharedLibrary.h"

namespace platform::media {

namespace {

// Each bindFunction stores a symbol's address in its table field. The first name not found lands
// in missing, and a non-empty missing makes the loader reject the whole table.
void bind(void* library, CodecLibrary& table, std::string& missing) {
    bindFunction(library, "avcodec_find_decoder", table.findDecoder, missing);
    bindFunction(library, "avcodec_alloc_context3", table.allocContext, missing);
    bindFunction(library, "avcodec_free_context", table.freeContext, missing);
    bindFunction(library, "avcodec_parameters_to_context", table.parametersToContext, missing);
    bindFunction(library, "avcodec_open2", table.open, missing);
    bindFunction(library, "avcodec_flush_buffers", table.flushBuffers, missing);
    bindFunction(library, "avcodec_send_packet", table.sendPacket, missing);
    bindFunction(library, "avcodec_receive_frame", table.receiveFrame, missing);
    bindFunction(library, "av_packet_alloc", table.packetAlloc, missing);
    bindFunction(library, "av_packet_free", table.packetFree, missing);
    bindFunction(library, "av_packet_unref", table.packetUnref, missing);
    bindFunction(library, "av_new_packet", table.newPacket, missing);
    bindFunction(library, "avcodec_default_get_format", table.defaultGetFormat, missing);
}

}  // namespace

const std::string& codecLibraryName() {
    // Built once from the headers' major version, so the file opened is the one whose structures
    // this code was compiled against.
    static const std::string name = "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR);
    return name;
}

const CodecLibrary* openCodecLibrary(const std::string& name, std::string* error) {
    // The major reported by avcodec_version() must equal LIBAVCODEC_VERSION_MAJOR; otherwise the
    // library is closed and null is returned.
    return loadFunctionTable<CodecLibrary>(name, {"avcodec_version", LIBAVCODEC_VERSION_MAJOR}, &bind, error);
}

const CodecLibrary* codecLibrary(std::string* error) {
    const CodecLibrary* library = openCodecLibrary(codecLibraryName(), error);
    // From the first use of the codecs on, what they have to say goes to the app's log.
    if (library != nullptr) routeCodecMessagesToAppLog();
    return library;
}

}  // namespace platform::media
