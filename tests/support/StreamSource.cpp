#include "support/StreamSource.h"

#include <algorithm>
#include <numeric>

#include "support/StreamEncoder.h"

namespace kvtest {

namespace {

// An access unit delimiter (any slice types): ends the picture in front of it.
const StreamSource::Bytes kDelimiter{0, 0, 0, 1, 0x09, 0xF0};

// Each picture with the first four bytes of the next one; the last with the rest and a delimiter.
class ClipSource final : public StreamSource {
public:
    explicit ClipSource(std::shared_ptr<const StreamGenerator::Clip> clip) : clip_(std::move(clip)) {}

    std::optional<Bytes> next() override {
        const auto& bytes = clip_->bytes;
        const auto& ends = clip_->frameEnds;
        if (picture_ >= ends.size()) return std::nullopt;
        const bool last = ++picture_ == ends.size();
        const size_t end = last ? bytes.size() : std::min(ends[picture_ - 1] + 4, bytes.size());
        Bytes piece(bytes.begin() + static_cast<std::ptrdiff_t>(written_),
                    bytes.begin() + static_cast<std::ptrdiff_t>(end));
        if (last) piece.insert(piece.end(), kDelimiter.begin(), kDelimiter.end());
        written_ = end;
        return piece;
    }

private:
    std::shared_ptr<const StreamGenerator::Clip> clip_;
    size_t picture_ = 0;
    size_t written_ = 0;
};

class LiveSource final : public StreamSource {
public:
    explicit LiveSource(StreamGenerator::Options options) : encoder_(options) { open_ = encoder_.open(); }

    std::optional<Bytes> next() override {
        if (!open_) return std::nullopt;
        std::vector<Bytes> packets;
        if (!encoder_.encode(picture_, packets) || packets.empty()) return std::nullopt;
        // The square's motion repeats: wrapping the index there keeps it small however long the stream runs.
        picture_ = (picture_ + 1) % period();
        Bytes piece;
        for (auto& packet : packets) piece.insert(piece.end(), packet.begin(), packet.end());
        piece.insert(piece.end(), kDelimiter.begin(), kDelimiter.end());
        return piece;
    }

private:
    // Pictures until the square is back where it started (its place is taken modulo the span).
    int period() const {
        const auto& o = encoder_.generator().options();
        const int span = std::max(2, o.width - o.boxSize);
        return o.step > 0 ? span / std::gcd(o.step, span) : 1;
    }

    StreamEncoder encoder_;
    bool open_ = false;
    int picture_ = 0;
};

}  // namespace

StreamSource::Factory StreamSource::clip(StreamGenerator::Clip clip) {
    auto shared = std::make_shared<const StreamGenerator::Clip>(std::move(clip));
    return [shared] { return std::make_unique<ClipSource>(shared); };
}

StreamSource::Factory StreamSource::live(StreamGenerator::Options options) {
    return [options] { return std::make_unique<LiveSource>(options); };
}

}  // namespace kvtest
