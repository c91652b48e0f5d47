/*
 * dlopen and dlsym helpers behind loadFunctionTable. They open a library, check the major version
 * it reports, and look up symbols while keeping the first one that is missing.
 */
#include "platform/media/SharedLibrary.h"

#include <dlfcn.h>

#include <cstdio>

namespace platform::media {

void* openLibrary(const std::string& name, std::string& error) {
    // RTLD_NOW resolves all symbols when the library is loaded, so an unresolvable library fails
    // here. RTLD_LOCAL keeps its symbols out of the global namespace.
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        error = "cannot load " + name + (why ? std::string(" (") + why + ")" : std::string());
    }
    return library;
}

void* findSymbol(void* library, const char* symbol, std::string& missing) {
    void* address = dlsym(library, symbol);
    // Only the first missing name is kept, so the error names where binding first failed.
    if (address == nullptr && missing.empty()) missing = symbol;
    return address;
}

bool hasMajorVersion(void* library, const std::string& name, const LibraryVersion& version, std::string& error) {
    std::string missing;
    auto* reported = reinterpret_cast<unsigned (*)()>(findSymbol(library, version.function, missing));
    if (reported == nullptr) {
        error = name + " has no " + missing;
    } else if (const unsigned found = reported(); found >> 16 != version.major) {
        char text[160];
        std::snprintf(text, sizeof text, " is version %u.%u.%u, not of major %u", found >> 16, (found >> 8) & 0xff,
                      found & 0xff, version.major);
        error = name + text;
    } else {
        return true;
    }
    // After either failure the library is closed, so a rejected file is not left loaded.
    dlclose(library);
    return false;
}

}  // namespace platform::media
