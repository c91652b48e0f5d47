/*
 * Keeps one libplist dictionary of settings behind a mutex. Each setter changes the dictionary,
 * then writeLocked creates the parent directory (0700) and writes the whole dictionary to the file
 * with mode 0600. Reads convert stored values through plistInteger and plistText.
 */
#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/AppHome.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/KVLog.h"

namespace platform::foundation {

UserDefaults& UserDefaults::standard() {
    static UserDefaults defaults([] {
        std::string name = Bundle::main().identifier();
        // A bundle identifier that would not make a safe file name falls back to "kavelin.plist".
        if (!isSafePathComponent(name + ".plist")) name = "kavelin";
        return preferencesPath() / (name + ".plist");
    }());
    return defaults;
}

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    values_ = loadOwnPlistDictionary(file_, "user defaults");
    // A missing or unreadable file leaves an empty dictionary, so values_ is never null after
    // construction.
    if (!values_) values_.reset(plist_new_dict());
}

int64_t UserDefaults::integer(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return plistInteger(plist_dict_get_item(values_.get(), key.c_str())).value_or(0);
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    std::lock_guard lock(mutex_);
    plist_t node = plist_dict_get_item(values_.get(), key.c_str());
    // Booleans count as absent here, although plistText would give "1" or "0" for them.
    if (!node || plist_get_node_type(node) == PLIST_BOOLEAN) return std::nullopt;
    return plistText(node);
}

void UserDefaults::setInteger(const std::string& key, int64_t value) {
    std::lock_guard lock(mutex_);
    // A negative value is stored as its two's complement in the unsigned node, and integer() casts
    // it back.
    plist_dict_set_item(values_.get(), key.c_str(), plist_new_uint(static_cast<uint64_t>(value)));
    writeLocked();
}

void UserDefaults::setString(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    plist_dict_set_item(values_.get(), key.c_str(), plist_new_string(value.c_str()));
    writeLocked();
}

void UserDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    // Removing a key that is not there writes nothing.
    if (!plist_dict_get_item(values_.get(), key.c_str())) return;
    plist_dict_remove_item(values_.get(), key.c_str());
    writeLocked();
}

bool UserDefaults::synchronize() {
    std::lock_guard lock(mutex_);
    return writeLocked();
}

bool UserDefaults::writeLocked() {
    KVError error;
    if (file_.has_parent_path() && !createDirectories(file_.parent_path(), 0700, &error)) {
        KVLog("user defaults: cannot save: %s", error.description.c_str());
        return false;
    }
    if (!writePlistXml(file_, values_.get(), 0600, &error)) {
        KVLog("user defaults: cannot save: %s", error.description.c_str());
        return false;
    }
    return true;
}

}  // namespace platform::foundation
