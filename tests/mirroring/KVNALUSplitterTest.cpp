/*
 * Tests KVNALUSplitter, which takes a byte stream in chunks of any size and hands each unit to a
 * callback once the next start code shows where it ends. Feed keeps one splitter and collects what
 * it hands on, and feedChunked cuts a stream at a cycle of chunk sizes. Streams are checked
 * against referenceUnits, which reads the same cutting rules over a whole stream at once, so that
 * every chunking must give identical units. Other tests check named edge cases, and check that an
 * oversized unit is dropped while memory stays bounded and the following units still come through
 * whole.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mirroring/KVNALUSplitter.h"
#include "support/StreamGenerator.h"

using Bytes = std::vector<uint8_t>;

namespace {

// Joins the parts in the order given.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kCode4{0, 0, 0, 1};
const Bytes kCode3{0, 0, 1};

// An independent reading of the cutting rules over a whole stream at once: every start code with at
// least three bytes after the unit's beginning ends the unit; discarded units are left out.
std::vector<Bytes> referenceUnits(const Bytes& b) {
    // Cuts between consecutive accepted codes; bytes after the last code are never returned, as
    // the splitter also keeps them buffered.
    std::vector<Bytes> units;
    size_t start = 0;
    // The scan stops while four bytes are still in view, so b[p + 3] is always readable.
    for (size_t p = 0; p + 3 < b.size(); ++p) {
        const bool code = b[p] == 0 && b[p + 1] == 0 && (b[p + 2] == 1 || (b[p + 2] == 0 && b[p + 3] == 1));
        // A code inside the unit's first three bytes is not a boundary: for 00 00 00 01 at start
        // 0, the 00 00 01 found at p = 1 has p < 3 and is skipped.
        if (!code || p < start + 3) continue;
        Bytes unit(b.begin() + static_cast<long>(start), b.begin() + static_cast<long>(p));
        // Drops units under four bytes, such as a bare 00 00 01, and units that begin 00 00 01 00;
        // a four-byte code has unit[2] == 0, so it never matches here.
        if (unit.size() >= 4 && !(unit[1] == 0 && unit[2] == 1 && unit[3] == 0)) units.push_back(unit);
        start = p;
    }
    return units;
}

// The default bound of 8 MiB is larger than any unit in these streams; only the bound tests pass a
// smaller one.
struct Feed {
    std::vector<Bytes> units;
    KVNALUSplitter splitter;
    explicit Feed(size_t maxUnit = 8u * 1024 * 1024) : splitter(maxUnit) {}
    void operator()(const Bytes& chunk) { (*this)(chunk.data(), chunk.size()); }
    void operator()(const uint8_t* data, size_t n) {
        splitter.append(data, n, [this](Bytes&& unit) { units.push_back(std::move(unit)); });
    }
};

// Feeds `stream` cut at the given chunk sizes (repeated) and returns the units.
std::vector<Bytes> feedChunked(const Bytes& stream, const std::vector<size_t>& sizes) {
    // Sizes are taken in a cycle by k modulo their count, and the last chunk is cut short to what
    // is left.
    Feed feed;
    size_t at = 0, k = 0;
    while (at < stream.size()) {
        const size_t n = std::min(sizes[k++ % sizes.size()], stream.size() - at);
        feed(stream.data() + at, n);
        at += n;
    }
    return feed.units;
}

}  // namespace

TEST(KVNALUSplitter, HandsOnEachUnitWhenTheNextStartCodeArrives) {
    const Bytes sps = cat({kCode4, {0x67, 0x42, 0x00, 0x1e, 0xab}});
    const Bytes pps = cat({kCode4, {0x68, 0xce, 0x38, 0x80}});
    const Bytes slice = cat({kCode3, {0x65, 0x88, 0x84, 0x21}});
    Feed feed;

    feed(sps);
    EXPECT_TRUE(feed.units.empty());
    feed(kCode4);  // the PPS's code completes the SPS, with its four-byte code
    ASSERT_EQ(feed.units.size(), 1u);
    EXPECT_EQ(feed.units[0], sps);
    // The PPS's four-byte code was already fed above, so only its payload follows here.
    feed(Bytes(pps.begin() + 4, pps.end()));
    feed(slice);  // its 00 00 01 code completes the PPS
    ASSERT_EQ(feed.units.size(), 2u);
    EXPECT_EQ(feed.units[1], pps);
    // The slice waits for the next code.
    EXPECT_EQ(feed.splitter.incompleteNALU(), slice);
}

TEST(KVNALUSplitter, EdgeCasesOfTheCuttingRules) {
    struct Case {
        std::string name;
        std::vector<Bytes> chunks;
        std::vector<Bytes> units;
        Bytes remaining;
        uint64_t naluSearchTag;
    };
    const Bytes a = cat({kCode3, {0x41, 0x9a, 0x02}});
    const std::vector<Case> cases = {
        {"one byte into an empty buffer", {{0x00}}, {}, {0x00}, 0},
        {"two bytes", {{0x00, 0x00}}, {}, {0x00, 0x00}, 0},
        {"three bytes", {{0x00, 0x00, 0x01}}, {}, {0x00, 0x00, 0x01}, 0},
        {"a four-byte code split 00 00 | 00 01",
         {cat({kCode4, {0x09, 0x10, 0x20}, {0x00, 0x00}}), {0x00, 0x01, 0x41}},
         {cat({kCode4, {0x09, 0x10, 0x20}})},
         {0x00, 0x00, 0x00, 0x01, 0x41},
         1},
        {"a three-byte code split 00 | 00 01",
         {cat({a, {0x00}}), {0x00, 0x01, 0x41}},
         {a},
         {0x00, 0x00, 0x01, 0x41},
         0},
        {"00 00 01 00 is discarded",
         {cat({kCode3, {0x00, 0x55, 0x66}, a, kCode3, {0x41}})},
         {a},
         {0x00, 0x00, 0x01, 0x41},
         0},
        {"an empty unit (bare three-byte code) is discarded",
         {cat({kCode3, a, kCode3, {0x41}})},
         {a},
         {0x00, 0x00, 0x01, 0x41},
         0},
        {"bytes before the first code belong to the first unit",
         {cat({{0xAB, 0xCD}, a, kCode4})},
         {cat({{0xAB, 0xCD}, a})},
         kCode4,
         0},
        {"a code at the very start is not a boundary of its own", {kCode4, {0x67, 0x01}}, {}, {0, 0, 0, 1, 0x67, 0x01}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts a fresh splitter, so no bytes carry over from the case before.
        Feed feed;
        for (const auto& chunk : c.chunks) feed(chunk);
        EXPECT_EQ(feed.units, c.units);
        EXPECT_EQ(feed.splitter.incompleteNALU(), c.remaining);
        EXPECT_EQ(feed.splitter.naluSearchTag(), c.naluSearchTag);
    }
}

TEST(KVNALUSplitter, GivesTheSameUnitsAtEveryChunking) {
    // A real clip and a stream full of awkward places: 3- and 4-byte codes, trailing zeros, 00 01 00
    // units, zero runs inside units.
    kvtest::StreamGenerator generator({.width = 160, .height = 96, .frames = 6});
    std::string error;
    auto clip = generator.generate(&error);
    ASSERT_TRUE(clip) << error;

    Bytes awkward;
    // A fixed seed keeps the stream the same on every run.
    std::mt19937 random(7);
    for (int i = 0; i < 300; ++i) {
        const Bytes& code = random() % 2 ? kCode3 : kCode4;
        awkward.insert(awkward.end(), code.begin(), code.end());
        const int length = static_cast<int>(random() % 40);
        for (int j = 0; j < length; ++j) {
            const unsigned r = random() % 10;
            // About 30% zeros and 10% ones, so false and partial codes and zero runs turn up
            // often.
            awkward.push_back(r < 3 ? 0 : r == 3 ? 1 : static_cast<uint8_t>(random()));
        }
    }
    // A final code completes the last real unit for both readings.
    awkward.insert(awkward.end(), kCode4.begin(), kCode4.end());

    // Long runs without a zero pair, with codes and 00 00 03 sequences at every offset of the scan's
    // strides.
    Bytes sparse;
    for (int i = 0; i < 400; ++i) {
        const Bytes& code = i % 3 ? kCode3 : kCode4;
        sparse.insert(sparse.end(), code.begin(), code.end());
        // Lengths from 1 to 67 put codes at varied offsets within the stream.
        const int length = 1 + (i * 7) % 67;
        for (int j = 0; j < length; ++j) sparse.push_back(static_cast<uint8_t>(0x21 + (i + j) % 200));
        if (i % 5 == 0) sparse.insert(sparse.end(), {0x00, 0x00, 0x03, 0x00, 0x7f});
    }
    sparse.insert(sparse.end(), kCode4.begin(), kCode4.end());

    for (const Bytes* stream : {&clip->bytes, &awkward, &sparse}) {
        const std::vector<Bytes> expected = referenceUnits(*stream);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(feedChunked(*stream, {stream->size()}), expected) << "one chunk";
        EXPECT_EQ(feedChunked(*stream, {1}), expected) << "single bytes";
        EXPECT_EQ(feedChunked(*stream, {2, 3, 5}), expected) << "2, 3, 5";
        EXPECT_EQ(feedChunked(*stream, {1024}), expected) << "1024";
        for (unsigned seed = 1; seed <= 20; ++seed) {
            std::mt19937 r(seed);
            std::vector<size_t> sizes;
            // Chunk sizes from 1 to 97, drawn anew for each seed.
            for (int i = 0; i < 64; ++i) sizes.push_back(1 + r() % 97);
            EXPECT_EQ(feedChunked(*stream, sizes), expected) << "random splits, seed " << seed;
        }
    }
    // The clip's units are what the encoder made, in order, except the last, which stays buffered.
    auto units = kvtest::splitAnnexB(clip->bytes);
    units.pop_back();
    EXPECT_EQ(feedChunked(clip->bytes, {1000}), units);
}

TEST(KVNALUSplitter, DropsAUnitThatGrowsPastTheBoundAndResynchronises) {
    constexpr size_t kBound = 8u * 1024 * 1024;
    Feed feed(kBound);
    const Bytes before = cat({kCode4, {0x67, 0x11}});
    const Bytes after = cat({kCode3, {0x65, 0x22, 0x33}});
    feed(before);
    feed(kCode4);  // a huge unit begins
    const Bytes filler(64 * 1024, 0xEE);
    size_t fed = 0;
    size_t largest = 0;
    // Feeds 1 MiB more filler than the bound, so the unit must be dropped part way through.
    while (fed < kBound + 1024 * 1024) {
        feed(filler);
        fed += filler.size();
        largest = std::max(largest, feed.splitter.incompleteNALU().size());
    }
    EXPECT_EQ(feed.splitter.droppedUnitCount(), 1u);
    // The limit leaves room for one whole filler chunk, since each chunk is appended in a single
    // call.
    EXPECT_LE(largest, kBound + filler.size());  // memory stays bounded
    // After the drop only a short tail is kept, enough to catch a start code split across calls.
    EXPECT_LE(feed.splitter.incompleteNALU().size(), 3u);
    // Bytes up to the next start code belong to the dropped unit; the next unit comes through whole.
    feed(Bytes{0xEE, 0x11});
    feed(after);
    feed(kCode4);
    ASSERT_EQ(feed.units.size(), 2u);
    EXPECT_EQ(feed.units[0], before);
    EXPECT_EQ(feed.units[1], after);
}

TEST(KVNALUSplitter, FindsACodeSplitAcrossTheResynchronisation) {
    // A bound of 100 bytes, so the 204-byte unit below exceeds it.
    Feed feed(100);
    feed(cat({kCode4, Bytes(200, 0x11)}));  // over the bound: dropped
    EXPECT_EQ(feed.splitter.droppedUnitCount(), 1u);
    feed(Bytes{0x11, 0x00, 0x00});
    // The 00 00 kept from the last call and this 00 01 make a four-byte code; the code in the next
    // call completes that unit.
    feed(Bytes{0x00, 0x01, 0x09, 0x30});  // 00 00 | 00 01
    feed(Bytes{0x00, 0x00, 0x01, 0x41});
    ASSERT_EQ(feed.units.size(), 1u);
    EXPECT_EQ(feed.units[0], (Bytes{0, 0, 0, 1, 0x09, 0x30}));
}
