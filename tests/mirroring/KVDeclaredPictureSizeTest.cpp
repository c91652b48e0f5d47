#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "PlainDecoding.h"
#include "mirroring/KVDeclaredPictureSize.h"
#include "support/StreamGenerator.h"
#include "support/StreamHeaders.h"

using kvtest::DeclaredSize;
using Bytes = std::vector<uint8_t>;

namespace {

std::optional<KVDeclaredPictureSize> declaredBy(const Bytes& unit) {
    return KVDeclaredPictureSize::of(unit.data(), unit.size());
}

// The size of the pictures a libavcodec H.264 decoder sets itself up for on `units`, in whole macroblocks.
KVDeclaredPictureSize sizeLibavcodecTakes(const std::vector<Bytes>& units) {
    const auto coded = mirroringtest::decodePlainly(units, [](const AVFrame&) {});
    return {static_cast<uint64_t>(coded.width), static_cast<uint64_t>(coded.height)};
}

// The encoder's own parameter sets: the size of the pictures, in whole macroblocks.
TEST(KVDeclaredPictureSize, IsTheSizeTheEncoderWroteInWholeMacroblocks) {
    struct Case {
        kvtest::StreamGenerator::Options options;
        KVDeclaredPictureSize expected;
    };
    const Case cases[] = {
        {{.width = 160, .height = 96, .frames = 1}, {160, 96}},
        {{.width = 1280, .height = 720, .frames = 1}, {1280, 720}},
        {{.width = 170, .height = 100, .frames = 3, .bFrames = 1}, {176, 112}},  // main profile, cropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.options.width) + "x" + std::to_string(c.options.height));
        std::string error;
        const auto clip = kvtest::StreamGenerator(c.options).generate(&error);
        ASSERT_TRUE(clip) << error;
        const auto units = kvtest::splitAnnexB(clip->bytes);
        size_t sets = 0;
        for (const Bytes& unit : units) {
            const auto declared = declaredBy(unit);
            if (!declared) continue;
            ++sets;
            EXPECT_EQ(*declared, c.expected);
            // The same unit without its start code.
            const size_t header = unit[2] == 1 ? 3 : 4;
            EXPECT_EQ(KVDeclaredPictureSize::of(unit.data() + header, unit.size() - header), c.expected);
        }
        EXPECT_EQ(sets, 1u);
    }
}

// Every layout of the set that comes before the size, sizes whose codes need emulation prevention, and
// sizes whose product does not fit 64 bits.
TEST(KVDeclaredPictureSize, ReadsPastEveryFieldBeforeTheSize) {
    constexpr uint64_t kLargest = std::numeric_limits<uint32_t>::max();  // the largest code the field takes
    struct Case {
        const char* what;
        DeclaredSize size;
        KVDeclaredPictureSize expected;
    };
    const Case cases[] = {
        {"baseline", {.widthInMacroblocks = 1000, .heightInMapUnits = 1000}, {16000, 16000}},
        {"picture order count type 0", {.widthInMacroblocks = 120, .heightInMapUnits = 68, .pictureOrderCountType = 0},
         {1920, 1088}},
        {"picture order count type 1", {.widthInMacroblocks = 80, .heightInMapUnits = 45, .pictureOrderCountType = 1},
         {1280, 720}},
        {"fields: a map unit is two macroblock rows",
         {.widthInMacroblocks = 120, .heightInMapUnits = 34, .frameMacroblocksOnly = false}, {1920, 1088}},
        {"high profile", {.widthInMacroblocks = 512, .heightInMapUnits = 270, .profile = 100}, {8192, 4320}},
        {"high profile with scaling lists",
         {.widthInMacroblocks = 81, .heightInMapUnits = 45, .profile = 100, .scalingMatrix = true,
          .pictureOrderCountType = 0},
         {1296, 720}},
        {"emulation prevention in the codes", {.widthInMacroblocks = 1u << 20, .heightInMapUnits = 1u << 20},
         {16ull << 20, 16ull << 20}},
        {"the largest codes", {.widthInMacroblocks = kLargest, .heightInMapUnits = kLargest, .frameMacroblocksOnly = false},
         {kLargest * 16, kLargest * 32}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes unit = kvtest::sequenceParameterSet(c.size);
        EXPECT_EQ(declaredBy(unit), c.expected);
        // libavcodec reads the same size from the set, where it can hold the pictures.
        if (c.expected.pixels() <= 8192 * 4320) {
            EXPECT_EQ(sizeLibavcodecTakes(kvtest::streamDeclaring(c.size)), c.expected);
        }
    }
    EXPECT_EQ(declaredBy(kvtest::sequenceParameterSet(cases[7].size))->pixels(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(declaredBy(kvtest::sequenceParameterSet(cases[0].size))->pixels(), 256000000u);
    EXPECT_EQ((KVDeclaredPictureSize{1000, 8}.withRowsPadded()), (KVDeclaredPictureSize{1024, 8}));
    EXPECT_EQ((KVDeclaredPictureSize{8192, 8}.withRowsPadded()), (KVDeclaredPictureSize{8192, 8}));
}

// Other units declare nothing, and a set that ends before its size declares nothing either.
TEST(KVDeclaredPictureSize, NothingFromOtherUnitsOrASetCutShort) {
    const auto units = kvtest::streamDeclaring({.widthInMacroblocks = 1000, .heightInMapUnits = 1000});
    ASSERT_EQ(units.size(), 4u);
    ASSERT_TRUE(declaredBy(units[0]));
    for (size_t i = 1; i < units.size(); ++i) EXPECT_FALSE(declaredBy(units[i])) << i;
    const Bytes& set = units[0];
    for (size_t length = 0; length + 2 < set.size(); ++length) {
        EXPECT_FALSE(KVDeclaredPictureSize::of(set.data(), length)) << length;
    }
    EXPECT_FALSE(declaredBy({0, 0, 1}));
    EXPECT_FALSE(declaredBy({}));
}

}  // namespace
