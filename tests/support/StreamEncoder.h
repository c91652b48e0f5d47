#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/StreamGenerator.h"

namespace kvtest {

// Encodes the generator's pictures one at a time with libavcodec's H.264 encoder: Annex B with start
// codes, no B pictures unless the options ask for them, one slice per picture, SPS and PPS in front of
// every key picture. A clip is every picture encoded in a row; a live stream asks for the next picture
// when it is due.
class StreamEncoder {
public:
    using Bytes = std::vector<uint8_t>;

    explicit StreamEncoder(StreamGenerator::Options options);
    ~StreamEncoder();
    StreamEncoder(const StreamEncoder&) = delete;
    StreamEncoder& operator=(const StreamEncoder&) = delete;

    // Opens the encoder; false (with the reason) when it is missing or refuses the settings.
    bool open(std::string* error = nullptr);
    // Encodes picture `index` of the generator's motion and appends the packets that come out (one per
    // picture without B pictures; with them, the encoder holds some back until later pictures or the
    // flush) to `packets`. False on failure or before open().
    bool encode(int index, std::vector<Bytes>& packets, std::string* error = nullptr);
    // Ends the stream: appends any packets the encoder still holds.
    bool flush(std::vector<Bytes>& packets, std::string* error = nullptr);

    const StreamGenerator& generator() const { return generator_; }

private:
    struct Codec;

    bool drain(std::vector<Bytes>& packets, std::string* error);

    StreamGenerator generator_;
    std::unique_ptr<Codec> codec_;
};

}  // namespace kvtest
