/*
 * Gives a simulated display a folder for the app's files by scripting a FakeDisplayTransfer.
 * Upload requests are answered with a save path inside that folder. When an upload ends, its
 * stored size is compared with the announced size and its SHA-256 is logged. Open and delete
 * operations act on the same folder, and slide-image fetches are served from an optional slide
 * deck. Upload and operation names pass through storedName before they touch the file system.
 */
#include "kavelin-display/DisplayUploads.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

#include <array>
#include <fstream>
#include <memory>
#include <vector>

namespace kvdisplay {

namespace {

// A missing or non-string member gives an empty string.
std::string textOf(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A missing or non-integer member gives 0, so an absent or fractional "filesize" is logged as 0
// bytes.
int64_t numberOf(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && found->is_number_integer() ? found->get<int64_t>() : 0;
}

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

}  // namespace

DisplayUploads::DisplayUploads(kvtest::FakeDisplay& display, kvtest::AppEndpoint app, Options options)
    : options_(std::move(options)), transfer_(display, std::move(app)) {
    // The scripts read options_, which is declared before transfer_ and so is fully built before
    // any script can be installed.
    transfer_.setUploadScript([this](const nlohmann::json& request) {
        kvtest::FakeDisplayTransfer::UploadAnswer answer;
        const std::string requested = textOf(request, "filename");
        const std::string name = storedName(requested);
        if (name.empty()) {
            log("refused the upload of " + quoted(requested) + ": it names no file");
            answer.answer = kvtest::FakeDisplayTransfer::Answer::refuse;
            // failReason 1 goes back to the app with the refusal.
            answer.failReason = 1;
            return answer;
        }
        log("taking " + quoted(name) + " (" + std::to_string(numberOf(request, "filesize")) + " bytes) into " +
            options_.folder.string());
        answer.keepBytes = false;
        // "photos/../x.png" is saved as folder/x.png, because only the part after the last
        // separator is used.
        answer.saveTo = options_.folder / name;
        return answer;
    });
    transfer_.setUploadEndedHandler([this](const auto& upload) { uploadEnded(upload); });
    transfer_.setFetchScript([this](const nlohmann::json& request) { return fetchAnswer(request); });
    transfer_.setOperationScript([this](const nlohmann::json& request) -> std::optional<int64_t> {
        return operate(request);
    });
}

kvtest::FakeDisplayTransfer::FetchAnswer DisplayUploads::fetchAnswer(const nlohmann::json& request) const {
    kvtest::FakeDisplayTransfer::FetchAnswer answer;
    std::optional<std::filesystem::path> file;
    // With no deck, or a deck that has no file for the request, the fetch is refused.
    if (options_.slideDeck) file = options_.slideDeck->fileFor(request);
    if (!file) {
        log("refused the slide image " + quoted(textOf(request, "filename")) + ": no such slide");
        answer.answer = kvtest::FakeDisplayTransfer::Answer::refuse;
        return answer;
    }
    answer.file = *file;
    return answer;
}

std::string DisplayUploads::storedName(const std::string& requested) {
    // Both separators count wherever the name came from, so "C:\pics\a.png" gives "a.png". "dir/"
    // and "a/.." give "" and "..", which are rejected below.
    const auto slash = requested.find_last_of("/\\");
    std::string name = slash == std::string::npos ? requested : requested.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) return {};
    return name;
}

std::string DisplayUploads::sha256Of(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    // The AVSHA context is released with av_free on every return path; init with 256 selects
    // SHA-256.
    std::unique_ptr<AVSHA, void (*)(void*)> sha(av_sha_alloc(), av_free);
    if (!sha || av_sha_init(sha.get(), 256) != 0) return {};
    std::vector<char> buffer(64 * 1024);
    // Reads in 64 KiB chunks. The final short read is still hashed through gcount(), and end of
    // file ends the loop. Only a hard read error (bad) returns empty.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        av_sha_update(sha.get(), reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) return {};
    std::array<uint8_t, 32> digest{};
    av_sha_final(sha.get(), digest.data());
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        // Each byte becomes its high nibble then its low nibble, so the 32 digest bytes give 64
        // lower-case hex characters.
        text += hex[byte >> 4];
        text += hex[byte & 0xF];
    }
    return text;
}

void DisplayUploads::log(const std::string& line) const {
    if (options_.log) options_.log(line);
}

void DisplayUploads::uploadEnded(const kvtest::FakeDisplayTransfer::Upload& upload) const {
    // The name is derived again from the original request, the same way the upload script chose
    // the save path.
    const std::string name = storedName(textOf(upload.request, "filename"));
    const int64_t size = numberOf(upload.request, "filesize");
    if (!upload.complete) {
        log("the upload of " + quoted(name) + " ended after " + std::to_string(upload.received) + " of " +
            std::to_string(size) + " bytes" + (upload.saveError.empty() ? "" : ": " + upload.saveError));
        return;
    }
    const auto file = options_.folder / name;
    std::error_code error;
    const auto stored = std::filesystem::file_size(file, error);
    // A size that cannot be read counts as a mismatch and is printed as 0. sha256Of then gives an
    // empty string for a file it cannot open.
    const bool sizeMatches = !error && stored == static_cast<uintmax_t>(size);
    log("received " + quoted(name) + ": " + std::to_string(error ? 0 : stored) + " bytes" +
        (sizeMatches ? "" : " where " + std::to_string(size) + " were announced") + ", sha256 " + sha256Of(file));
}

int64_t DisplayUploads::operate(const nlohmann::json& request) const {
    const std::string requested = textOf(request, "filename");
    const std::string name = storedName(requested);
    const int64_t type = numberOf(request, "operationtype");
    // Only types 1 and 2 are known; every other type, including a missing one (0), is refused with
    // -1.
    const char* verb = type == 1 ? "open" : type == 2 ? "delete" : nullptr;
    if (!verb) {
        log("refused operation " + std::to_string(type) + " on " + quoted(requested) + ": no such operation");
        return -1;
    }
    if (name.empty()) {
        log(std::string("refused to ") + verb + " " + quoted(requested) + ": it names no file");
        return -1;
    }
    const auto file = options_.folder / name;
    std::error_code error;
    // A missing path and a path that is not a regular file, such as a directory, both give -2.
    if (!std::filesystem::is_regular_file(file, error)) {
        log(std::string(verb) + " " + quoted(name) + ": no such file");
        return -2;
    }
    // Opening only writes a log line; the file is not read.
    if (type == 1) {
        log("opened " + quoted(name) + " on the screen");
        return 0;
    }
    if (!std::filesystem::remove(file, error)) {
        log("could not delete " + quoted(name) + ": " + error.message());
        return -1;
    }
    log("deleted " + quoted(name));
    return 0;
}

}  // namespace kvdisplay
