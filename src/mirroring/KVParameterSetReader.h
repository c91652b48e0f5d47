#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "mirroring/KVDeclaredPictureSize.h"
#include "mirroring/KVMirroringConfig.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

// Reads the picture size that a stream's H.264 sequence parameter sets declare by an H.264 decoder of
// libavcodec of its own, set up as the stream's decoder is and given each set as that decoder is given
// it: the set ends its packet. So the set is read by the decoder's own code, in each of its readings (as
// the set's payload; as its bytes stand, emulation prevention bytes left in; as the payload again,
// allowing a read past its end), and the reading the decoder keeps is the one kept here. A key picture
// that refers to the set then makes the decoder ask for a picture format at the size it is about to set
// itself up for; that size is the answer, and every format is refused, so that no memory is ever taken for
// pictures.
//
// One decoder reads every set of a stream, and nothing an earlier set left in it may answer for a later
// one: before each set, its id holds a set the decoder can make no picture parameter set for (a bit depth
// of 11), and the key picture's picture parameter set is one whose pictures the decoder refuses (a
// quantiser past its range) unless a new one can be made for the set.
//
// Encoders repeat the same set before every key picture: the last set's bytes and its reading are kept,
// and the same bytes again are answered from them. One thread at a time.
class KVParameterSetReader {
public:
    explicit KVParameterSetReader(const KVMirroringConfig& config = KVMirroringConfig::shared());
    ~KVParameterSetReader();
    KVParameterSetReader(const KVParameterSetReader&) = delete;
    KVParameterSetReader& operator=(const KVParameterSetReader&) = delete;

    // As KVDeclaredPictureSize::read: nullopt for a unit that carries no sequence parameter set.
    std::optional<KVDeclaredPictureSize::Reading> read(const uint8_t* unit, size_t length);
    // Forgets the last set and lets the decoder go (a new stream).
    void reset();
    // The sets given to the decoder so far (those not answered from the last one); any thread.
    uint64_t decodedSetCount() const { return decodedSets_.load(); }

private:
    using Bytes = std::vector<uint8_t>;
    // Ids a set can have, and the ways one set is looked up (under the id read from its payload, and under
    // the one read from its bytes as they stand).
    static constexpr uint32_t kIds = 32;
    static constexpr uint32_t kSlots = 2;
    // The units a set is looked up through, in slot `slot` under id `id`: what goes before it in its packet,
    // the picture parameter set made for it, and the key picture that refers to that.
    struct LookUp {
        Bytes before;
        Bytes pictureSet;
        Bytes keyPicture;
    };

    bool openDecoder();
    void closeDecoder();
    const LookUp& lookUp(uint32_t slot, uint32_t id);
    // The size the decoder sets itself up for once the set `set` (from its start code to the end of the
    // unit) is given to it, looked up under each of `ids`; none when it sets itself up for nothing.
    std::optional<KVDeclaredPictureSize> decode(const std::vector<uint32_t>& ids, const uint8_t* set, size_t length);
    // Gives the decoder the pieces as one packet.
    bool send(const std::span<const uint8_t>* pieces, size_t count);

    const int64_t maxPixels_;
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    // The size the decoder last asked a picture format for.
    std::optional<KVDeclaredPictureSize> asked_;
    std::array<std::array<LookUp, kIds>, kSlots> lookUps_;

    Bytes lastSet_;
    std::optional<KVDeclaredPictureSize::Reading> lastReading_;
    std::atomic<uint64_t> decodedSets_{0};
};
