#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "PlainDecoding.h"
#include "mirroring/KVDeclaredPictureSize.h"
#include "mirroring/KVMirroringConfig.h"
#include "mirroring/KVParameterSetReader.h"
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

// Whether the listener lets a stream with this set through: only a size it reads, within the bound.
bool admitted(const KVDeclaredPictureSize::Reading& reading) {
    return reading.size && KVMirroringConfig().admitsPicture(reading.size->width, reading.size->height);
}

// The size a plain decoder sets itself up for once a picture refers to `set`.
std::optional<KVDeclaredPictureSize> sizeTheDecoderTakes(const Bytes& set) {
    return asDeclared(mirroringtest::sizeTheDecoderTakesFromSet(set));
}

// The parameter set of a clip the encoder made.
Bytes encodersSet(const kvtest::StreamGenerator::Options& options) {
    std::string error;
    const auto clip = kvtest::StreamGenerator(options).generate(&error);
    EXPECT_TRUE(clip) << error;
    if (!clip) return {};
    for (const Bytes& unit : kvtest::splitAnnexB(clip->bytes)) {
        if (readingOf(unit)) return unit;
    }
    ADD_FAILURE() << "the clip holds no parameter set";
    return {};
}

// What the sets of the table declare: pictures of 16000 x 16000 unless a case says otherwise.
struct SetFields {
    int profile = 66;
    bool chromaFields = false;  // chroma format, bit depths and scaling matrices, as high profiles carry them
    bool scalingLists = false;
    uint64_t id = 0;
    int bitDepth = 8;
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
                                         .bitDepth = f.bitDepth,
                                         .pictureOrderCountType = f.pictureOrderCountType,
                                         .level = 62,
                                         .id = f.id,
                                         .longCodeIn = f.longCodeIn});
}

// Whatever libavcodec reads from a set, the listener reads the same, both ways: each set is refused, or
// read at the size the decoder reads, and the decoder sizes a set the listener refuses over the bound or
// not at all. So each set is read alone, and again by one reader that read every set of the table before
// it, as the listener reads a stream's sets. Sets that declare huge pictures in the layouts of the
// profiles whose layout is easily mistaken, an over-long code in each field that takes one, set ids up to
// 31, field pictures, emulation prevention in the size's codes, and bit depths the decoder reads but
// makes no pictures of.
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
        {"set id 31", {.id = 31, .widthInMacroblocks = 80, .heightInMapUnits = 45}, KVDeclaredPictureSize{1280, 720}},
        {"bit depth 10", {.profile = 110, .chromaFields = true, .bitDepth = 10, .widthInMacroblocks = 80, .heightInMapUnits = 45},
         KVDeclaredPictureSize{1280, 720}},
        {"bit depth 11, which the decoder makes no pictures of", {.profile = 110, .chromaFields = true, .bitDepth = 11, .widthInMacroblocks = 80, .heightInMapUnits = 45},
         std::nullopt},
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

    // Rows of the same id one after another: a set the decoder does not keep must not read as the one
    // before it.
    cases.insert(cases.begin() + 1, {"an over-long code in the width, after a set of its id",
                                     {.widthInMacroblocks = 80, .heightInMapUnits = 45, .longCodeIn = "pic_width_in_mbs_minus1"},
                                     std::nullopt});
    cases.insert(cases.begin() + 1, {"baseline, 1280 x 720", {.widthInMacroblocks = 80, .heightInMapUnits = 45},
                                     KVDeclaredPictureSize{1280, 720}});

    KVParameterSetReader reader;
    size_t sizedByTheDecoder = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes set = craftedSet(c.set);
        const auto decoder = sizeTheDecoderTakes(set);
        if (decoder) ++sizedByTheDecoder;
        for (const auto& reading : {readingOf(set), reader.read(set.data(), set.size())}) {
            ASSERT_TRUE(reading);
            EXPECT_EQ(reading->size, decoder);
            EXPECT_EQ(admitted(*reading), c.admittedAs.has_value());
            if (c.admittedAs) {
                EXPECT_EQ(reading->size, c.admittedAs);
            }
        }
    }
    EXPECT_GE(sizedByTheDecoder, 20u);  // the oracle took most of the sets
}

// A set cut short anywhere is refused, or read at the size the decoder reads from what is left of it, and
// the decoder reads no size from one the listener refuses for want of one.
TEST(KVDeclaredPictureSize, ASetCutShortIsRefusedOrReadAsTheDecoderReadsIt) {
    for (const SetFields& fields : {SetFields{}, SetFields{.profile = 100, .chromaFields = true, .widthInMacroblocks = 120,
                                                           .heightInMapUnits = 68}}) {
        const Bytes set = craftedSet(fields);
        for (size_t length = 5; length < set.size(); ++length) {
            SCOPED_TRACE(length);
            const Bytes cut(set.begin(), set.begin() + static_cast<ptrdiff_t>(length));
            const auto reading = readingOf(cut);
            ASSERT_TRUE(reading);
            EXPECT_EQ(reading->size, sizeTheDecoderTakes(cut));
        }
    }
}

// A real encoder's set less its last bytes, inside its VUI: the decoder reads it again allowing the read
// past its end, and decodes the stream. The listener reads it so and lets it through.
TEST(KVDeclaredPictureSize, AnEncodersSetCutShortInsideItsVUIIsLetThroughAtTheDecodersSize) {
    for (const kvtest::StreamGenerator::Options& options :
         {kvtest::StreamGenerator::Options{.width = 160, .height = 96, .frames = 1},
          kvtest::StreamGenerator::Options{.width = 1280, .height = 720, .frames = 1, .profile = "high"}}) {
        SCOPED_TRACE(std::to_string(options.width) + "x" + std::to_string(options.height));
        const Bytes set = encodersSet(options);
        ASSERT_FALSE(set.empty());
        const KVDeclaredPictureSize expected{static_cast<uint64_t>(options.width), static_cast<uint64_t>(options.height)};
        for (size_t less = 1; less <= 3; ++less) {
            SCOPED_TRACE(less);
            const Bytes cut(set.begin(), set.end() - static_cast<ptrdiff_t>(less));
            ASSERT_EQ(sizeTheDecoderTakes(cut), expected);
            const auto reading = readingOf(cut);
            ASSERT_TRUE(reading);
            EXPECT_EQ(reading->size, expected);
            EXPECT_TRUE(admitted(*reading));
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

// Encoders repeat the same set before every key picture: the reader reads a set again only when its
// bytes differ from the last one's, and answers the same for it.
TEST(KVParameterSetReader, ReadsASetAgainOnlyWhenItDiffersFromTheLastOne) {
    const Bytes first = kvtest::sequenceParameterSet({.widthInMacroblocks = 80, .heightInMapUnits = 45});
    const Bytes second = kvtest::sequenceParameterSet({.widthInMacroblocks = 120, .heightInMapUnits = 68});
    Bytes broken = kvtest::sequenceParameterSet({.widthInMacroblocks = 80, .heightInMapUnits = 45,
                                                 .longCodeIn = "pic_width_in_mbs_minus1"});
    KVParameterSetReader reader;
    const auto read = [&](const Bytes& set) { return reader.read(set.data(), set.size()).value_or(KVDeclaredPictureSize::Reading{}).size; };
    EXPECT_EQ(read(first), (KVDeclaredPictureSize{1280, 720}));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(read(first), (KVDeclaredPictureSize{1280, 720}));
    EXPECT_EQ(reader.decodedSetCount(), 1u);
    EXPECT_EQ(read(second), (KVDeclaredPictureSize{1920, 1088}));
    EXPECT_EQ(read(first), (KVDeclaredPictureSize{1280, 720}));  // only the last set is kept
    EXPECT_EQ(reader.decodedSetCount(), 3u);
    // A set refused is answered the same again; other units are not sets.
    EXPECT_EQ(read(broken), std::nullopt);
    EXPECT_EQ(read(broken), std::nullopt);
    EXPECT_FALSE(reader.read(kvtest::accessUnitDelimiter().data(), kvtest::accessUnitDelimiter().size()));
    EXPECT_EQ(reader.decodedSetCount(), 4u);
    // A new stream reads its first set anew.
    reader.reset();
    EXPECT_EQ(read(broken), std::nullopt);
    EXPECT_EQ(reader.decodedSetCount(), 5u);
}

// One reader reads every set of a stream, thousands of them for a display that sends a new one each time:
// each is read at the decoder's size, whatever came before it, sets of the same id that the decoder does
// not keep, or keeps but makes no pictures of, among them.
TEST(KVParameterSetReader, ReadsEverySetOfALongStreamAsTheDecoderReadsIt) {
    KVParameterSetReader reader;
    for (int i = 0; i < 600; ++i) {
        SCOPED_TRACE(i);
        const uint64_t id = static_cast<uint64_t>(i % 3 == 0 ? 31 : i % 7);
        kvtest::DeclaredSize size{.widthInMacroblocks = 20 + static_cast<uint64_t>(i % 50), .heightInMapUnits = 15,
                                  .profile = 110, .chromaFields = true, .id = id};
        if (i % 5 == 1) size.longCodeIn = "pic_height_in_map_units_minus1";  // not kept
        if (i % 5 == 3) size.bitDepth = 11;                                  // kept, no pictures of it
        const Bytes set = kvtest::sequenceParameterSet(size);
        const auto reading = reader.read(set.data(), set.size());
        ASSERT_TRUE(reading);
        const bool sized = i % 5 != 1 && i % 5 != 3;
        ASSERT_EQ(reading->size.has_value(), sized);
        if (sized) {
            ASSERT_EQ(reading->size, (KVDeclaredPictureSize{size.widthInMacroblocks * 16, 240}));
        }
        if (i % 60 == 0) {
            ASSERT_EQ(reading->size, sizeTheDecoderTakes(set));
        }
    }
    EXPECT_EQ(reader.decodedSetCount(), 600u);
}
