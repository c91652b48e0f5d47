#include "support/StreamSource.h"

#include <algorithm>
#include <numeric>

#include "support/StreamEncoder.h"

namespace kvtest {

namespace {

// An access unit delimiter: ends the last picture of a clip.
const StreamSource::Bytes kDelimiter{0, 0, 0, 1, 0x09, 0x10};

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

class PicturesAloneSource final : public StreamSource {
public:
    explicit PicturesAloneSource(std::shared_ptr<const std::vector<Bytes>> pictures) : pictures_(std::move(pictures)) {}

    std::optional<Bytes> next() override {
        if (next_ < pictures_->size()) return (*pictures_)[next_++];
        if (next_++ == pictures_->size()) return kDelimiter;
        return std::nullopt;
    }

private:
    std::shared_ptr<const std::vector<Bytes>> pictures_;
    size_t next_ = 0;
};

// Each picture is encoded one ahead of the one being written, so that its piece can end with the next
// picture's start code like a clip's: the app hands every picture on as soon as it has arrived, and no
// unit without a picture in it (which the decoder would complain of) is needed to end one.
class LiveSource final : public StreamSource {
public:
    explicit LiveSource(StreamGenerator::Options options) : encoder_(options) { open_ = encoder_.open(); }

    std::optional<Bytes> next() override {
        if (!open_) return std::nullopt;
        if (!ahead_ && !(ahead_ = encodeNext())) return std::nullopt;
        Bytes piece = std::move(*ahead_);
        piece.erase(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(sentAhead_));
        ahead_ = encodeNext();
        sentAhead_ = ahead_ ? std::min<size_t>(4, ahead_->size()) : 0;
        if (ahead_)
            piece.insert(piece.end(), ahead_->begin(),
                         ahead_->begin() + static_cast<std::ptrdiff_t>(sentAhead_));
        return piece;
    }

private:
    std::optional<Bytes> encodeNext() {
        std::vector<Bytes> packets;
        if (!encoder_.encode(picture_, packets) || packets.empty()) return std::nullopt;
        // The square's motion repeats: wrapping the index there keeps it small however long the stream runs.
        picture_ = (picture_ + 1) % period();
        Bytes bytes;
        for (auto& packet : packets) bytes.insert(bytes.end(), packet.begin(), packet.end());
        return bytes;
    }

    // Pictures until the square is back where it started (its place is taken modulo the span).
    int period() const {
        const auto& o = encoder_.generator().options();
        const int span = std::max(2, o.width - o.boxSize);
        return o.step > 0 ? span / std::gcd(o.step, span) : 1;
    }

    StreamEncoder encoder_;
    bool open_ = false;
    int picture_ = 0;
    std::optional<Bytes> ahead_;  // the next picture, its first `sentAhead_` bytes already written
    size_t sentAhead_ = 0;
};

}  // namespace

StreamSource::Factory StreamSource::clip(StreamGenerator::Clip clip) {
    auto shared = std::make_shared<const StreamGenerator::Clip>(std::move(clip));
    return [shared] { return std::make_unique<ClipSource>(shared); };
}

StreamSource::Factory StreamSource::picturesAlone(std::vector<Bytes> pictures) {
    auto shared = std::make_shared<const std::vector<Bytes>>(std::move(pictures));
    return [shared] { return std::make_unique<PicturesAloneSource>(shared); };
}

StreamSource::Factory StreamSource::picturesAlone(const StreamGenerator::Clip& clip) {
    std::vector<Bytes> pictures;
    size_t begin = 0;
    for (const size_t end : clip.frameEnds) {
        pictures.emplace_back(clip.bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                              clip.bytes.begin() + static_cast<std::ptrdiff_t>(end));
        begin = end;
    }
    return picturesAlone(std::move(pictures));
}

StreamSource::Factory StreamSource::live(StreamGenerator::Options options) {
    return [options] { return std::make_unique<LiveSource>(options); };
}

}  // namespace kvtest
