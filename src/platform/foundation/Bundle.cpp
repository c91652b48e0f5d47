#include "platform/foundation/Bundle.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/foundation/Files.h"
#include "platform/foundation/KVLog.h"
#include "platform/foundation/PropertyList.h"

#ifndef KAVELIN_RESOURCES_DIR
#define KAVELIN_RESOURCES_DIR "resources"
#endif

namespace platform::foundation {

namespace {

// Reads a string table in the classic form: `"key" = "value";` entries, blanks and /* */ or // comments
// between them, and the escapes \" \\ \n \t \r inside the quotes. An entry that does not parse is logged
// and skipped with the rest of the line it begins on; the rest of the table still loads. A comment that
// is never closed ends the table, wherever it begins: everything after it would be comment, and looking
// for its end again on every later line would make a table of such lines cost quadratic time.
class StringsParser {
public:
    StringsParser(std::string_view text, std::string name) : text_(text), name_(std::move(name)) {
        if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;  // byte order mark
    }

    std::map<std::string, std::string> parse() {
        std::map<std::string, std::string> table;
        for (;;) {
            if (!skipBlanksAndComments()) break;
            if (atEnd()) break;
            const size_t entryStart = pos_;
            std::string key;
            std::string value;
            if (readQuoted(key) && expect('=') && readQuoted(value) && expect(';')) {
                table[std::move(key)] = std::move(value);
            } else if (ended_) {
                break;
            } else {
                // Resume on the line after the one the broken entry began on, so that a missing ';'
                // or quote costs only that entry, not the one the parser ran into.
                pos_ = entryStart;
                skipRestOfLine();
            }
        }
        return table;
    }

private:
    bool atEnd() const { return pos_ >= text_.size(); }

    // The line of the current position. Counted on from the last answer (or back, when the parser
    // returned to the start of a broken entry), so that a table full of broken lines is still read in
    // linear time.
    size_t line() {
        const size_t target = std::min(pos_, text_.size());
        if (target >= linePos_) {
            lineNumber_ += static_cast<size_t>(std::count(text_.begin() + linePos_, text_.begin() + target, '\n'));
        } else {
            lineNumber_ -= static_cast<size_t>(std::count(text_.begin() + target, text_.begin() + linePos_, '\n'));
        }
        linePos_ = target;
        return lineNumber_;
    }

    bool problem(const char* what) {
        KVLog("%s: line %zu: %s", name_.c_str(), line(), what);
        return false;
    }

    // False only for an unterminated comment, which ends the table.
    bool skipBlanksAndComments() {
        if (ended_) return false;
        while (!atEnd()) {
            const char c = text_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++pos_;
            } else if (text_.substr(pos_).starts_with("//")) {
                skipRestOfLine();
            } else if (text_.substr(pos_).starts_with("/*")) {
                const size_t end = text_.find("*/", pos_ + 2);
                if (end == std::string_view::npos) {
                    ended_ = true;
                    return problem("unterminated comment");
                }
                pos_ = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    void skipRestOfLine() {
        const size_t end = text_.find('\n', pos_);
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
    }

    bool expect(char wanted) {
        if (!skipBlanksAndComments()) return false;
        if (atEnd() || text_[pos_] != wanted) {
            return problem(wanted == '=' ? "expected '='" : wanted == ';' ? "expected ';'" : "unexpected text");
        }
        ++pos_;
        return true;
    }

    bool readQuoted(std::string& out) {
        if (!skipBlanksAndComments()) return false;
        if (atEnd() || text_[pos_] != '"') return problem("expected a quoted text");
        const size_t start = pos_;
        ++pos_;
        while (!atEnd()) {
            const char c = text_[pos_++];
            if (c == '"') return true;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (atEnd()) break;
            const char escaped = text_[pos_++];
            switch (escaped) {
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            default: out.push_back(escaped); break;  // \" \\ and any other character as itself
            }
        }
        pos_ = start;
        return problem("unterminated quoted text");
    }

    std::string_view text_;
    std::string name_;
    size_t pos_ = 0;
    bool ended_ = false;     // an unterminated comment was met: nothing after it is read
    size_t linePos_ = 0;     // where lineNumber_ was counted to
    size_t lineNumber_ = 1;
};

}  // namespace

Bundle& Bundle::main() {
    static Bundle bundle([] {
        const char* configured = std::getenv("KAVELIN_RESOURCES");
        return std::filesystem::path(configured && configured[0] ? configured : KAVELIN_RESOURCES_DIR);
    }());
    return bundle;
}

Bundle::Bundle(std::filesystem::path resourcesPath) : resourcesPath_(std::move(resourcesPath)) {
    KVError error;
    if (auto dictionary = readPlistDictionary(resourcesPath_ / "Info.plist", &error)) {
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(dictionary.get(), &iter);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(dictionary.get(), iter, &key, &value);
            if (!key) break;
            if (auto text = plistText(value)) info_.emplace(key, std::move(*text));
            std::free(key);
        }
        std::free(iter);
    } else {
        KVLog("bundle: no information list: %s", error.description.c_str());
    }

    const auto stringsPath = resourcesPath_ / "en.lproj" / "Localizable.strings";
    if (const auto bytes = readFile(stringsPath, &error)) {
        const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        strings_ = StringsParser(text, stringsPath.filename().string()).parse();
    } else {
        KVLog("bundle: no string table: %s", error.description.c_str());
    }
}

std::optional<std::string> Bundle::infoString(const std::string& key) const {
    const auto found = info_.find(key);
    if (found == info_.end()) return std::nullopt;
    return found->second;
}

std::string Bundle::shortVersionString() const { return infoString("CFBundleShortVersionString").value_or(""); }
std::string Bundle::version() const { return infoString("CFBundleVersion").value_or(""); }
std::string Bundle::buildTimestamp() const { return infoString("BuildTimestamp").value_or(""); }
std::string Bundle::identifier() const { return infoString("CFBundleIdentifier").value_or(""); }

std::string Bundle::localizedString(const std::string& key) const {
    const auto found = strings_.find(key);
    return found == strings_.end() ? key : found->second;
}

}  // namespace platform::foundation
