#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "PlainDecoding.h"
#include "mirroring/KVDeclaredPictureSize.h"
#include "mirroring/KVMirroringConfig.h"
#include "support/StreamGenerator.h"
#include "support/StreamHeaders.h"

using Bytes = std::vector<uint8_t>;

namespace {

std::optional<KVDeclaredPictureSize::Reading> readingOf(const Bytes& unit) {
    return KVDeclaredPictureSize::read(unit.data(), unit.size());
}

std::optional<KVDeclaredPictureSize> asDeclared(const std::optional<mirroringtest::CodedSize>& size) {
    if (!size) return std::nullopt;
    return KVDeclaredPictureSize{static_cast<uint64_t>(size->width), static_cast<uint64_t>(size->height)};
}

// Whether the listener lets a stream with this set through: only a size it reads, within the bound, both
// ways the decoder may read the set.
bool admitted(const KVDeclaredPictureSize::Reading& reading) {
    const KVMirroringConfig bound;
    const auto within = [&](const std::optional<KVDeclaredPictureSize>& size) {
        return bound.admitsPicture(size->width, size->height);
    };
    return reading.size && within(reading.size) && (!reading.sizeAsSent || within(reading.sizeAsSent));
}

// What the sets of the table declare: pictures of 16000 x 16000 unless a case says otherwise.
struct SetFields {
    int profile = 66;
    bool chromaFields = false;  // chroma format, bit depths and scaling matrices, as high profiles carry them
    bool scalingLists = false;
    uint64_t id = 0;
    int pictureOrderCountType = 2;
    uint64_t widthInMacroblocks = 1000;
    uint64_t heightInMapUnits = 1000;
    bool frameMacroblocksOnly = true;
    // The field whose code is written over-long: 33 leading zeros (none: every code as it should be).
    std::string longCodeIn;
};

Bytes craftedSet(const SetFields& f) {
    return kvtest::sequenceParameterSet({.widthInMacroblocks = f.widthInMacroblocks,
                                         .heightInMapUnits = f.heightInMapUnits,
                                         .frameMacroblocksOnly = f.frameMacroblocksOnly,
                                         .profile = f.profile,
                                         .chromaFields = f.chromaFields,
                                         .scalingMatrix = f.scalingLists,
                                         .pictureOrderCountType = f.pictureOrderCountType,
                                         .level = 62,
                                         .id = f.id,
                                         .longCodeIn = f.longCodeIn});
}

// Whatever libavcodec reads from a set, the listener reads the same: a set the decoder sizes is either
// refused or read at the decoder's size, and one it sizes over the bound is always refused. Sets that
// declare huge pictures in the layouts of the profiles whose layout is easily mistaken, an over-long code
// in each field that takes one, set ids, field pictures and emulation prevention in the size's codes.
TEST(KVDeclaredPictureSize, IsRefusedOrReadAsTheDecoderReadsIt) {
    struct Case {
        std::string what;
        SetFields set;
        std::optional<KVDeclaredPictureSize> admittedAs;  // none: refused
    };
    std::vector<Case> cases = {
        {"baseline, 16000 x 16000", {}, std::nullopt},
        {"baseline, 1920 x 1088", {.widthInMacroblocks = 120, .heightInMapUnits = 68}, KVDeclaredPictureSize{1920, 1088}},
        {"high, 8192 x 4352: the levels' largest", {.profile = 100, .chromaFields = true, .widthInMacroblocks = 512, .heightInMapUnits = 272},
         KVDeclaredPictureSize{8192, 4352}},
        {"high, 4352 x 8192 upright", {.profile = 100, .chromaFields = true, .widthInMacroblocks = 272, .heightInMapUnits = 512},
         KVDeclaredPictureSize{4352, 8192}},
        {"one macroblock over the levels' largest", {.widthInMacroblocks = 513, .heightInMapUnits = 272}, std::nullopt},
        {"a side over 1,055 macroblocks", {.widthInMacroblocks = 1056, .heightInMapUnits = 16}, std::nullopt},
        {"fields: a map unit is two macroblock rows", {.widthInMacroblocks = 120, .heightInMapUnits = 34, .frameMacroblocksOnly = false},
         KVDeclaredPictureSize{1920, 1088}},
        {"set id 5", {.id = 5, .widthInMacroblocks = 80, .heightInMapUnits = 45}, KVDeclaredPictureSize{1280, 720}},
        {"set id 31, which libavcodec does not keep", {.id = 31, .widthInMacroblocks = 80, .heightInMapUnits = 45}, std::nullopt},
        {"emulation prevention in the size's codes", {.widthInMacroblocks = 1u << 20, .heightInMapUnits = 1u << 20}, std::nullopt},
        {"scaling lists", {.profile = 100, .chromaFields = true, .scalingLists = true, .widthInMacroblocks = 81, .heightInMapUnits = 45},
         KVDeclaredPictureSize{1296, 720}},
        {"picture order count type 1", {.pictureOrderCountType = 1, .widthInMacroblocks = 80, .heightInMapUnits = 45},
         KVDeclaredPictureSize{1280, 720}},
    };
    // The profiles whose sets libavcodec reads with chroma fields (144) or without them (134, 135, 139),
    // declaring 16000 x 16000 as libavcodec reads them; and written the other way.
    for (const int profile : {134, 135, 139, 144}) {
        const bool carries = profile == 144;
        cases.push_back({"profile " + std::to_string(profile), {.profile = profile, .chromaFields = carries}, std::nullopt});
        cases.push_back({"profile " + std::to_string(profile) + " in the other layout",
                         {.profile = profile, .chromaFields = !carries}, std::nullopt});
    }
    for (const char* field :
         {"seq_parameter_set_id", "chroma_format_idc", "bit_depth_luma_minus8", "bit_depth_chroma_minus8", "delta_scale",
          "log2_max_frame_num_minus4", "pic_order_cnt_type", "log2_max_pic_order_cnt_lsb_minus4",
          "offset_for_non_ref_pic", "offset_for_top_to_bottom_field", "num_ref_frames_in_pic_order_cnt_cycle",
          "offset_for_ref_frame", "max_num_ref_frames", "pic_width_in_mbs_minus1", "pic_height_in_map_units_minus1"}) {
        const std::string name = field;
        const int order = name.find("offset") != std::string::npos || name.find("cycle") != std::string::npos ? 1
                          : name.find("lsb") != std::string::npos                                            ? 0
                                                                                                             : 2;
        cases.push_back({std::string("an over-long code in ") + field,
                         {.profile = 100, .chromaFields = true, .pictureOrderCountType = order, .longCodeIn = field},
                         std::nullopt});
    }

    size_t sizedByTheDecoder = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes set = craftedSet(c.set);
        const auto reading = readingOf(set);
        ASSERT_TRUE(reading);
        const auto decoder = asDeclared(mirroringtest::sizeTheDecoderTakesFromSet(set));
        if (decoder) ++sizedByTheDecoder;
        if (reading->size) {
            EXPECT_EQ(reading->size, decoder);
        }
        if (decoder && !KVMirroringConfig().admitsPicture(decoder->width, decoder->height)) {
            EXPECT_FALSE(admitted(*reading));
        }
        EXPECT_EQ(admitted(*reading), c.admittedAs.has_value());
        if (c.admittedAs) {
            EXPECT_EQ(reading->size, c.admittedAs);
        }
    }
    EXPECT_GE(sizedByTheDecoder, 20u);  // the oracle took most of the sets
}

// A set cut short anywhere is refused, or read at the size the decoder reads from what is left of it.
TEST(KVDeclaredPictureSize, ASetCutShortIsRefusedOrReadAsTheDecoderReadsIt) {
    for (const SetFields& fields : {SetFields{}, SetFields{.profile = 100, .chromaFields = true, .widthInMacroblocks = 120,
                                                           .heightInMapUnits = 68}}) {
        const Bytes set = craftedSet(fields);
        for (size_t length = 5; length < set.size(); ++length) {
            SCOPED_TRACE(length);
            const Bytes cut(set.begin(), set.begin() + static_cast<ptrdiff_t>(length));
            const auto reading = readingOf(cut);
            ASSERT_TRUE(reading);
            const auto decoder = asDeclared(mirroringtest::sizeTheDecoderTakesFromSet(cut));
            if (reading->size) {
                EXPECT_EQ(reading->size, decoder);
            }
            if (decoder && !KVMirroringConfig().admitsPicture(decoder->width, decoder->height)) {
                EXPECT_FALSE(admitted(*reading));
            }
        }
    }
}

// The encoder's own parameter sets: the size of the pictures, in whole macroblocks, whatever comes before
// the start code (the first unit of a stream keeps what came before its start code).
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
        size_t sets = 0;
        for (const Bytes& unit : kvtest::splitAnnexB(clip->bytes)) {
            const auto reading = readingOf(unit);
            if (!reading) continue;
            ++sets;
            EXPECT_EQ(reading->size, c.expected);
            EXPECT_TRUE(admitted(*reading));
            for (const Bytes& before : {Bytes{0xff}, Bytes{0, 0xff}, Bytes{0}}) {
                Bytes behind = before;
                behind.insert(behind.end(), unit.begin(), unit.end());
                EXPECT_EQ(KVDeclaredPictureSize::of(behind.data(), behind.size()), c.expected);
            }
        }
        EXPECT_EQ(sets, 1u);
    }
}

// Other units carry no set; a unit without a start code carries nothing (the decoder takes nothing from
// it); one that holds two start codes reads as a set without a size.
TEST(KVDeclaredPictureSize, OnlyASetAfterAStartCodeIsRead) {
    const auto units = kvtest::streamDeclaring({.widthInMacroblocks = 120, .heightInMapUnits = 68});
    ASSERT_EQ(units.size(), 4u);
    ASSERT_TRUE(readingOf(units[0]));
    for (size_t i = 1; i < units.size(); ++i) EXPECT_FALSE(readingOf(units[i])) << i;
    const Bytes& set = units[0];
    EXPECT_FALSE(readingOf(Bytes(set.begin() + 4, set.end())));  // without its start code
    Bytes two = set;
    two.insert(two.end(), units[1].begin(), units[1].end());
    const auto reading = readingOf(two);
    ASSERT_TRUE(reading);
    EXPECT_FALSE(reading->size);
    EXPECT_FALSE(readingOf({0, 0, 1}));
    EXPECT_FALSE(readingOf({}));
}

}  // namespace
