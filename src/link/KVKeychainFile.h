#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "platform/foundation/KVError.h"

// What "keychain.plist" holds: the saved passwords by display uid, and the address each was saved for.
struct KVKeychainContents {
    std::map<std::string, std::string> passwords;  // uid -> password
    std::map<std::string, std::string> addresses;  // uid -> address; a password without one predates them
};

// The saved-password file. Its root dictionary maps each display's uid to its password as text, as it
// always has, so that a version of the app that knows nothing of addresses still finds every password
// (and skips what is not text). The addresses sit beside the passwords under one reserved key, whose
// value is a dictionary uid -> address; no password is ever saved under that key.
namespace KVKeychainFile {

inline constexpr const char* kAddressesKey = "KVKeychainAddresses";

// What the file holds; empty when it is missing or unreadable (an unreadable one is kept aside). An
// address whose uid has no password is dropped.
KVKeychainContents load(const std::filesystem::path& path);
// Writes the whole file atomically, owner-only. Nothing of it is logged.
bool write(const std::filesystem::path& path, const KVKeychainContents& contents, KVError* error = nullptr);

}  // namespace KVKeychainFile
