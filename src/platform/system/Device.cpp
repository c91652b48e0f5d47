/*
 * Answers questions about the device: the host name with a uname fallback, a per-install UUID kept
 * in a file in the app home, and an idle-timer flag held only in memory. vendorIdentifier reads
 * the file on each call, accepts its trimmed text only when it is well-formed UUID text, and
 * otherwise makes a new identifier and writes it atomically. A mutex serializes those calls.
 */
#include "platform/system/Device.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <climits>
#include <filesystem>
#include <mutex>

#include "platform/foundation/AppHome.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/KVLog.h"
#include "platform/foundation/Uuid.h"

namespace platform::system {

namespace {

// The file in the app home that keeps the vendor identifier of this install.
constexpr const char* kVendorIdentifierFile = "vendor-identifier";

// Only stored and read back; atomic so any thread may use it.
std::atomic<bool> idleTimerDisabled{false};

bool isUuidText(const std::string& text) {
    // Accepts 36 characters with dashes at 8, 13, 18 and 23 and hex digits of either case
    // elsewhere.
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

// Trims the end, then the start; " abc\n" becomes "abc", which strips the newline vendorIdentifier
// writes.
std::string trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    return text.substr(start);
}

}  // namespace

std::string deviceName() {
    char name[HOST_NAME_MAX + 1] = {};
    // Passing one byte less keeps the last zeroed byte as a terminator even if a long name is
    // truncated without one.
    if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') return name;
    utsname system{};
    if (::uname(&system) == 0 && system.nodename[0] != '\0') return system.nodename;
    return "localhost";
}

std::string vendorIdentifier() {
    // Remembers an identifier that could not be stored, so that it stays the same for the rest of the
    // run even when the home folder is not writable.
    static std::mutex mutex;
    static std::filesystem::path unsavedPath;
    static std::string unsavedIdentifier;

    std::lock_guard lock(mutex);
    const auto path = platform::foundation::homePath() / kVendorIdentifierFile;
    if (const auto bytes = platform::foundation::readFile(path)) {
        const std::string text = trimmed(std::string(bytes->begin(), bytes->end()));
        if (isUuidText(text)) return text;
        KVLog("vendor identifier file %s is not a UUID; making a new one", path.c_str());
    }
    // When an earlier write to this same path failed and the file still does not read as a UUID,
    // the remembered identifier is returned instead of a new one each call.
    if (path == unsavedPath) return unsavedIdentifier;

    std::string identifier = platform::foundation::makeUuidString();
    KVError error;
    // Owner-only mode; the trailing newline is removed again by trimmed() on the next read.
    if (!platform::foundation::writeFileAtomically(path, identifier + "\n", 0600, &error)) {
        KVLog("cannot store the vendor identifier in %s: %s", path.c_str(), error.description.c_str());
        // Kept by path, so a different home path makes and remembers a new identifier.
        unsavedPath = path;
        unsavedIdentifier = identifier;
    }
    return identifier;
}

void setIdleTimerDisabled(bool disabled) { idleTimerDisabled.store(disabled); }

bool isIdleTimerDisabled() { return idleTimerDisabled.load(); }

}  // namespace platform::system
