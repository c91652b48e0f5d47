#include "platform/media/FormatLibrary.h"

#include <dlfcn.h>

extern "C" {
#include <libavformat/version_major.h>
}

#include <map>
#include <memory>
#include <mutex>

namespace platform::media {

namespace {

struct Outcome {
    std::unique_ptr<FormatLibrary> library;
    std::string error;
};

template <typename Function>
bool bind(void* handle, const char* symbol, Function& function, std::string& error) {
    function = reinterpret_cast<Function>(dlsym(handle, symbol));
    if (function == nullptr && error.empty()) error = std::string("no ") + symbol;
    return function != nullptr;
}

Outcome open(const std::string& name) {
    Outcome outcome;
    // Kept for the life of the process: decoders and devices registered with it stay in use.
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        outcome.error = "cannot load " + name + (why ? std::string(" (") + why + ")" : std::string());
        return outcome;
    }
    auto library = std::make_unique<FormatLibrary>();
    std::string missing;
    bind(handle, "avformat_alloc_context", library->allocContext, missing);
    bind(handle, "avformat_free_context", library->freeContext, missing);
    bind(handle, "avformat_open_input", library->openInput, missing);
    bind(handle, "avformat_close_input", library->closeInput, missing);
    bind(handle, "avformat_find_stream_info", library->findStreamInfo, missing);
    bind(handle, "avformat_flush", library->flush, missing);
    bind(handle, "av_find_best_stream", library->findBestStream, missing);
    bind(handle, "av_find_input_format", library->findInputFormat, missing);
    bind(handle, "av_read_frame", library->readFrame, missing);
    bind(handle, "av_seek_frame", library->seekFrame, missing);
    bind(handle, "avio_seek", library->ioSeek, missing);
    if (!missing.empty()) {
        outcome.error = name + " has " + missing;
        return outcome;
    }
    outcome.library = std::move(library);
    return outcome;
}

}  // namespace

const std::string& formatLibraryName() {
    static const std::string name = "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR);
    return name;
}

const FormatLibrary* openFormatLibrary(const std::string& name, std::string* error) {
    // Never destroyed: threads still reading a container at exit call through the tables.
    static auto* mutex = new std::mutex;
    static auto* outcomes = new std::map<std::string, Outcome>;
    std::lock_guard lock(*mutex);
    auto found = outcomes->find(name);
    if (found == outcomes->end()) found = outcomes->emplace(name, open(name)).first;
    if (error) *error = found->second.error;
    return found->second.library.get();
}

const FormatLibrary* formatLibrary(std::string* error) {
    return openFormatLibrary(formatLibraryName(), error);
}

}  // namespace platform::media
