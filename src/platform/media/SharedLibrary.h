#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform::media {

// Large libraries that only some screens need (the codecs, the containers) are opened the first time they
// are used rather than at every start of the app, and called through a table of their functions.

// Opens the library file `name` for the life of the process; null with why in `error` when it cannot be.
void* openLibrary(const std::string& name, std::string& error);

// The library's own version function (avcodec_version(), ...) and the major version our headers were made
// for. A file under the versioned name may still be another major (the system's linker would refuse it;
// dlopen does not look): its functions are then not called.
struct LibraryVersion {
    const char* function;
    unsigned major;
};
// Whether the opened `library` reports `version`'s major; when not, why in `error`, and the library is
// closed again.
bool hasMajorVersion(void* library, const std::string& name, const LibraryVersion& version, std::string& error);

// The address of `symbol` in `library` as `function`; the first name missing is kept in `missing`.
void* findSymbol(void* library, const char* symbol, std::string& missing);
template <typename Function>
void bindFunction(void* library, const char* symbol, Function& function, std::string& missing) {
    function = reinterpret_cast<Function>(findSymbol(library, symbol, missing));
}

// The `Table` of the library file `name`, filled by `bind` on the first call for that name; later calls
// answer what the first did. Null when the file cannot be loaded, is not of `version`'s major or lacks a
// function, with why in `error` when given. Any thread. The tables are never destroyed: threads still
// decoding at exit call through them.
template <typename Table>
const Table* loadFunctionTable(const std::string& name, const LibraryVersion& version,
                               void (*bind)(void* library, Table& table, std::string& missing),
                               std::string* error) {
    struct Outcome {
        std::unique_ptr<Table> table;
        std::string error;
    };
    static auto* mutex = new std::mutex;
    static auto* outcomes = new std::map<std::string, Outcome>;
    std::lock_guard lock(*mutex);
    auto found = outcomes->find(name);
    if (found == outcomes->end()) {
        Outcome outcome;
        void* library = openLibrary(name, outcome.error);
        if (library != nullptr && hasMajorVersion(library, name, version, outcome.error)) {
            auto table = std::make_unique<Table>();
            std::string missing;
            bind(library, *table, missing);
            if (missing.empty()) {
                outcome.table = std::move(table);
            } else {
                outcome.error = name + " has no " + missing;
            }
        }
        found = outcomes->emplace(name, std::move(outcome)).first;
    }
    if (error) *error = found->second.error;
    return found->second.table.get();
}

}  // namespace platform::media
