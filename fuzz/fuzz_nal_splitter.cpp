// The H.264 byte stream of the mirroring connection, cut into NAL units: arbitrary bytes in arbitrary
// chunks. Cutting must not depend on how the stream was chunked, every unit after the first begins with
// a start code, and the bounded splitter never holds more than its bound. The picture size a unit
// declares is read within the unit, and is whole macroblocks; and it is the size libavcodec's decoder
// takes from the unit, both ways: a set the listener reads a size from is sized so by the decoder, and a
// set the decoder sizes is sized so by the listener, whichever of its readings the decoder keeps (the
// payload, the bytes as they stand, the payload read past its end) and whatever sets the listener's
// reader read before it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "mirroring/KVDeclaredPictureSize.h"
#include "mirroring/KVNALUSplitter.h"
#include "mirroring/KVParameterSetReader.h"
#include "mirroring/PlainDecoding.h"

namespace {

using Units = std::vector<KVNALUSplitter::Bytes>;

void require(bool condition) {
    if (!condition) std::abort();
}

bool beginsWithStartCode(const KVNALUSplitter::Bytes& unit) {
    return unit.size() >= 4 && unit[0] == 0 && unit[1] == 0 &&
           (unit[2] == 1 || (unit[2] == 0 && unit[3] == 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    const size_t bound = provider.ConsumeIntegralInRange<size_t>(4, 512);
    const std::vector<uint8_t> seed = provider.ConsumeRemainingBytes<uint8_t>();
    // Chunk lengths come from the stream itself so that the split points move with the input.
    std::vector<size_t> chunks;
    for (size_t offset = 0, i = 0; offset < seed.size(); ++i) {
        const size_t length = 1 + (seed[i % seed.size()] * 7u + i) % 97;
        chunks.push_back(std::min(length, seed.size() - offset));
        offset += chunks.back();
    }

    Units whole;
    KVNALUSplitter wholeSplitter;
    wholeSplitter.append(seed.data(), seed.size(), [&](KVNALUSplitter::Bytes&& unit) { whole.push_back(unit); });

    Units chunked;
    KVNALUSplitter chunkedSplitter;
    KVNALUSplitter bounded(bound);
    size_t offset = 0;
    for (size_t length : chunks) {
        chunkedSplitter.append(seed.data() + offset, length,
                               [&](KVNALUSplitter::Bytes&& unit) { chunked.push_back(unit); });
        bounded.append(seed.data() + offset, length, [&](KVNALUSplitter::Bytes&& unit) {
            require(beginsWithStartCode(unit) || bounded.droppedUnitCount() == 0);
        });
        require(bounded.incompleteNALU().size() <= std::max<size_t>(bound, 3));
        offset += length;
    }

    require(whole == chunked);
    require(wholeSplitter.incompleteNALU() == chunkedSplitter.incompleteNALU());
    for (size_t i = 1; i < whole.size(); ++i) require(beginsWithStartCode(whole[i]));

    // Every set through one reader, as the listener reads a stream's; the last one is held to the decoder.
    KVParameterSetReader reader;
    std::optional<std::vector<uint8_t>> last;
    std::optional<KVDeclaredPictureSize::Reading> lastReading;
    for (const auto& unit : whole) {
        // A copy of its own, so that a read past the unit is caught.
        const std::vector<uint8_t> alone(unit);
        const auto reading = reader.read(alone.data(), alone.size());
        if (!reading) continue;
        if (const auto& read = reading->size) {
            require(read->width > 0 && read->width % 16 == 0 && read->height > 0 && read->height % 16 == 0);
        }
        last = alone;
        lastReading = reading;
    }
    if (!last) return 0;
    // The decoder is slow to ask (under the sanitizers, a tenth of a second a set): once an input.
    const auto taken = mirroringtest::sizeTheDecoderTakesFromSet(*last);
    std::optional<KVDeclaredPictureSize> decoder;
    if (taken) decoder = {static_cast<uint64_t>(taken->width), static_cast<uint64_t>(taken->height)};
    require(lastReading->size == decoder);
    return 0;
}
