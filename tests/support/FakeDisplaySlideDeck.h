#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace kvtest {

// A generated slide deck the display serves as slide images: numbered pages drawn with Cairo, each at the
// size the app's request asks for ("width=N" or "height=N" in its "userinfo"), as JPEG. A page is drawn
// the first time a size of it is asked for and then kept under <folder>/<fuid>/<w|h><N>/NNNN.jpg, so a
// resumed fetch continues on the same bytes.
class FakeDisplaySlideDeck {
public:
    struct Options {
        std::string fuid = "7d2a9c40e1f34b6e";
        uint64_t pages = 12;
        double slideWidth = 1024;  // proportions of the pages
        double slideHeight = 768;
        std::filesystem::path folder;  // must exist
    };
    // Sizes are kept between these, whatever the request asks.
    static constexpr int kMinSide = 16;
    static constexpr int kMaxSide = 4096;

    explicit FakeDisplaySlideDeck(Options options);

    const Options& options() const { return options_; }

    // The file a fetch request (cmd 5: "filename" /<fuid>/NNNN.jpg, "userinfo") is served from, drawn now
    // when needed; nullopt when the request names no page of this deck.
    std::optional<std::filesystem::path> fileFor(const nlohmann::json& request);
    // Page `page` (1-based) drawn `width` pixels wide as JPEG bytes.
    std::optional<std::vector<uint8_t>> renderPage(uint64_t page, int width) const;

    // How many pictures were drawn so far.
    uint64_t pagesDrawn() const;

private:
    const Options options_;
    mutable std::mutex mutex_;
    uint64_t drawn_ = 0;
};

}  // namespace kvtest
