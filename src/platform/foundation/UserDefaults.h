#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/PropertyList.h"

namespace platform::foundation {

// The user's settings: a dictionary kept in memory and written through to an XML property list on every
// change (atomically, mode 0600). A file that cannot be read as a dictionary is logged, copied aside and
// read as empty; the next change replaces it. Thread-safe.
class UserDefaults {
public:
    // Process-wide, stored in "<home>/Library/Preferences/<bundle identifier>.plist" ("kavelin.plist"
    // when the bundle has no identifier). The location is taken on first use.
    static UserDefaults& standard();

    // Settings stored in `file`, read now.
    explicit UserDefaults(std::filesystem::path file);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const std::filesystem::path& filePath() const { return file_; }

    // 0 when absent. Integers as stored; a real is cut toward zero (saturating), a boolean is 0 or 1, a
    // text gives its leading integer ("12" → 12, otherwise 0).
    int64_t integer(const std::string& key) const;
    // Empty when absent. Texts as stored; numbers as their decimal text; other kinds count as absent.
    std::optional<std::string> string(const std::string& key) const;

    // Each change is written to the file before it returns; a failed write is logged and the value is
    // kept in memory (the next change, or synchronize(), writes it again).
    void setInteger(const std::string& key, int64_t value);
    void setString(const std::string& key, const std::string& value);
    void remove(const std::string& key);

    // Writes the current settings out; false when the write failed.
    bool synchronize();

private:
    bool writeLocked();

    const std::filesystem::path file_;
    mutable std::mutex mutex_;
    PlistPtr values_;  // a dictionary
};

}  // namespace platform::foundation
