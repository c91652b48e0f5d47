#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace platform::foundation {

// The app's resources: the information list ("Info.plist") and the English string table
// ("en.lproj/Localizable.strings"), both read once when the bundle is made. Immutable afterwards, so
// safe to read from any thread.
class Bundle {
public:
    // The resources folder named by $KAVELIN_RESOURCES, else the one the build points at.
    static Bundle& main();

    explicit Bundle(std::filesystem::path resourcesPath);

    const std::filesystem::path& resourcesPath() const { return resourcesPath_; }

    // The information-list value under `key` as text (numbers and booleans as their text); empty when
    // the key is missing or holds a list or dictionary.
    std::optional<std::string> infoString(const std::string& key) const;
    // The common entries; empty text when missing.
    std::string shortVersionString() const;  // "CFBundleShortVersionString"
    std::string version() const;             // "CFBundleVersion"
    std::string buildTimestamp() const;      // "BuildTimestamp"
    std::string identifier() const;          // "CFBundleIdentifier"

    // The English text of a localization key; the key itself when the table has no entry for it.
    std::string localizedString(const std::string& key) const;

private:
    std::filesystem::path resourcesPath_;
    std::map<std::string, std::string> info_;
    std::map<std::string, std::string> strings_;
};

}  // namespace platform::foundation
