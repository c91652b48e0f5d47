#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "support/StreamGenerator.h"

namespace kvtest {

// What a display writes on its stream connection, one picture at a time. The clip and live sources end
// each piece with the start code of what follows it, so that the app, which hands a unit on when the
// next start code arrives, can decode a picture as soon as its piece has arrived (tests need not wait a
// picture interval for it); picturesAlone writes what a display's encoder hands over.
class StreamSource {
public:
    using Bytes = std::vector<uint8_t>;
    // Makes a fresh source for each stream connection, so that every stream begins with a key picture.
    using Factory = std::function<std::unique_ptr<StreamSource>()>;

    virtual ~StreamSource() = default;
    // The bytes of the next picture; nullopt at the end of the stream (or when a picture cannot be made).
    virtual std::optional<Bytes> next() = 0;

    // The pictures of a clip, then an access unit delimiter that ends the last one.
    static Factory clip(StreamGenerator::Clip clip);
    // Each picture alone, as a display's encoder hands it over, then an access unit delimiter that ends
    // the last one. The app can cut a picture only when the next one's start code comes, a picture
    // interval later: what a user of a live display waits for.
    static Factory picturesAlone(std::vector<Bytes> pictures);
    static Factory picturesAlone(const StreamGenerator::Clip& clip);
    // The generator's moving picture without end, each picture encoded when the one before it is asked
    // for. A picture the encoder cannot make ends the stream.
    static Factory live(StreamGenerator::Options options);
};

}  // namespace kvtest
