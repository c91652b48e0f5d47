#include "platform/media/SharedLibrary.h"

#include <dlfcn.h>

namespace platform::media {

void* openLibrary(const std::string& name, std::string& error) {
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        error = "cannot load " + name + (why ? std::string(" (") + why + ")" : std::string());
    }
    return library;
}

void* findSymbol(void* library, const char* symbol, std::string& missing) {
    void* address = dlsym(library, symbol);
    if (address == nullptr && missing.empty()) missing = symbol;
    return address;
}

}  // namespace platform::media
