/*
 * Tests the HEVC record and SPS parsers with two kinds of input. One is a record from a real
 * stream, used whole, cut at every length and with its arrays replaced; the other is SPS units
 * that Sps writes bit by bit from a set of fields. Parser input goes through ExactBytes, so a read
 * past the end hits the edge of the heap buffer. The SPS tests change a few fields from the
 * defaults, build the unit, hand it to Parse and compare the numbers it gives.
 */
#include "codec/hevc_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/codec/codec_test_support.h"
#include "tests/support/hevc_record.h"

namespace {

using codec_test::BitWriter;
using codec_test::Bytes;
using codec_test::ExactBytes;
using fixture::kHevcMain10Record;

// The defaults describe a 1280x720, 4:2:0, 8-bit picture with one sub-layer, no window and no VUI,
// so a test sets only what it is about.
struct SpsFields {
    uint32_t maxSubLayersMinus1 = 0;
    uint32_t chromaFormatIdc = 1;
    // Written in luma samples, before the conformance window is taken off.
    uint32_t width = 1280;
    uint32_t height = 720;
    bool window = false;
    // Written only with window set, and counted in chroma units: for 4:2:0 an offset of 4 removes
    // 8 samples.
    uint32_t windowLeft = 0, windowRight = 0, windowTop = 0, windowBottom = 0;
    // Sps writes this value for luma and chroma alike.
    uint32_t bitDepthLumaMinus8 = 0;
    uint32_t shortTermSets = 0;
    bool vui = false;
    // 0 means that the ratio is left out, with its present flag off; sarWidth and sarHeight are
    // written only for 255.
    uint32_t aspectRatioIdc = 0;
    uint32_t sarWidth = 0, sarHeight = 0;
    // Both this and fullRange reach the unit only with vui set.
    bool colour = false;
    bool fullRange = false;
};

// An SPS NAL unit, header included, with the given fields and plain values elsewhere. Every
// short-term set but the first is predicted from the one before it.
Bytes Sps(const SpsFields &f) {
    BitWriter w;
    w.Bits(16, 0x4201);  // NAL header: type 33
    w.Bits(4, 0).Bits(3, f.maxSubLayersMinus1).Bits(1, 1);
    // The general profile, tier and level: profile 1, its compatibility flags, 48 constraint bits,
    // and level 93, which is 3.1 times 30.
    w.Bits(2, 0).Bits(1, 0).Bits(5, 1).Bits(32, 0x60000000).Bits(48, 0).Bits(8, 93);
    for (uint32_t i = 0; i < f.maxSubLayersMinus1; ++i)
        w.Bits(1, 1).Bits(1, 1);
    // Pads the flag pairs as if there were eight sub-layers. For a value of 2 the pairs take 4
    // bits and this adds 2 * 6 = 12, so the sub-layer data always starts 16 bits on.
    if (f.maxSubLayersMinus1 > 0)
        w.Bits(2 * (8 - f.maxSubLayersMinus1), 0);
    // Both flags of each sub-layer were set above, so each needs its 88 profile bits and its level
    // byte here.
    for (uint32_t i = 0; i < f.maxSubLayersMinus1; ++i)
        w.Bits(88, 0).Bits(8, 90);
    w.Ue(0).Ue(f.chromaFormatIdc);
    if (f.chromaFormatIdc == 3)
        w.Bits(1, 0);
    w.Ue(f.width).Ue(f.height).Bits(1, f.window ? 1 : 0);
    if (f.window)
        w.Ue(f.windowLeft).Ue(f.windowRight).Ue(f.windowTop).Ue(f.windowBottom);
    w.Ue(f.bitDepthLumaMinus8).Ue(f.bitDepthLumaMinus8).Ue(4);  // log2_max_poc_lsb 8
    w.Bits(1, 1);
    // The flag just written asks for one triple per sub-layer, so the loop includes the upper
    // bound: a value of 2 gives three triples.
    for (uint32_t i = 0; i <= f.maxSubLayersMinus1; ++i)
        w.Ue(4).Ue(0).Ue(0);
    w.Ue(0).Ue(3).Ue(0).Ue(3).Ue(1).Ue(1);
    w.Bits(1, 1).Bits(1, 1);  // scaling lists with data: every list predicted
    // The largest size has lists only at 0 and 3, so this writes 6 + 6 + 6 + 2 = 20 lists.
    for (uint32_t sizeId = 0; sizeId < 4; ++sizeId)
        for (uint32_t m = 0; m < 6; m += sizeId == 3 ? 3 : 1)
            w.Bits(1, 0).Ue(0);
    w.Bits(1, 0).Bits(1, 1).Bits(1, 0);  // amp, sao, pcm
    w.Ue(f.shortTermSets);
    uint32_t deltaPocs = 3;
    for (uint32_t i = 0; i < f.shortTermSets; ++i) {
        // The first set has no earlier one to be predicted from, so it carries no prediction flag
        // and lists its pictures outright.
        if (i == 0) {
            w.Ue(2).Ue(1);  // two negative, one positive picture
            for (uint32_t p = 0; p < 3; ++p)
                w.Ue(p).Bits(1, 1);
        } else {
            w.Bits(1, 1);
            if (i == f.shortTermSets)
                w.Ue(0);
            w.Bits(1, 0).Ue(0);
            // One flag for each picture of the reference set and one more, hence the inclusive
            // bound: the second set writes 3 + 1 = 4.
            for (uint32_t j = 0; j <= deltaPocs; ++j)
                w.Bits(1, 1);  // every picture used, and the reference set's own picture
            ++deltaPocs;
        }
    }
    // The 8 bits of the long-term picture have to match the log2_max_poc_lsb written above, 4 + 4
    // = 8; changing one alone shifts everything after it.
    w.Bits(1, 1).Ue(1).Bits(8, 5).Bits(1, 1);  // one long-term picture, 8-bit lsb
    w.Bits(1, 1).Bits(1, 1);
    w.Bits(1, f.vui ? 1 : 0);
    if (f.vui) {
        w.Bits(1, f.aspectRatioIdc != 0 ? 1 : 0);
        if (f.aspectRatioIdc != 0) {
            w.Bits(8, f.aspectRatioIdc);
            if (f.aspectRatioIdc == 255)
                w.Bits(16, f.sarWidth).Bits(16, f.sarHeight);
        }
        // With a VUI the video signal part is always there, so the range is given even when the
        // colour description is not.
        w.Bits(1, 0).Bits(1, 1).Bits(3, 5).Bits(1, f.fullRange ? 1 : 0).Bits(1, f.colour ? 1 : 0);
        if (f.colour)
            w.Bits(8, 1).Bits(8, 1).Bits(8, 1);
        w.Bits(1, 0).Bits(1, 0).Bits(1, 0).Bits(1, 0).Bits(1, 0).Bits(1, 0);
    }
    w.Bits(1, 0);  // sps_extension_present_flag
    return w.Nal();
}

// True only for a result of exactly 1. The buffer is gone once this returns, so callers should use
// only plain numbers from sps.
bool Parse(const Bytes &nal, HevcSpsInfo *sps) {
    ExactBytes exact(nal);
    return HevcParseSps(exact.data(), exact.size(), sps) == 1;
}

TEST(HevcDecoderConfig, TheRecordOfARealStreamGivesItsPictureAndColour) {
    ExactBytes record(kHevcMain10Record);
    HevcDecoderConfig config;
    ASSERT_EQ(HevcParseDecoderConfig(record.data(), record.size(), &config), 1);
    EXPECT_EQ(config.profileIdc, 2u);
    EXPECT_EQ(config.levelIdc, 120u);
    EXPECT_EQ(config.chromaFormat, 1u);
    EXPECT_EQ(config.bitDepthLuma, 10u);
    EXPECT_EQ(config.lengthSizeMinusOne, 3u);
    EXPECT_EQ(config.numArrays, 3u);
    ASSERT_NE(config.sps, nullptr);
    // The NAL type lies above the lowest bit of the first header byte: 0x42 >> 1 is 33.
    EXPECT_EQ(config.sps[0] >> 1, HEVC_NAL_SPS);
    HevcSpsInfo sps;
    ASSERT_EQ(HevcParseSps(config.sps, config.spsSize, &sps), 1);
    // The coded height; the conformance window takes 8 lines off it to give the 1080 below.
    EXPECT_EQ(sps.picHeight, 1088u);
    EXPECT_EQ(sps.width, 1920u);
    EXPECT_EQ(sps.height, 1080u);
    EXPECT_EQ(sps.profileIdc, 2u);
    EXPECT_EQ(sps.levelIdc, 120u);
    EXPECT_EQ(sps.bitDepthLuma, 10u);
    EXPECT_EQ(sps.chromaFormatIdc, 1u);
    EXPECT_EQ(sps.sarWidth, 4u);
    EXPECT_EQ(sps.sarHeight, 3u);
    EXPECT_EQ(sps.colourDescriptionPresent, 1u);
    EXPECT_EQ(sps.colourPrimaries, 9u);
    EXPECT_EQ(sps.transferCharacteristics, 16u);
    EXPECT_EQ(sps.matrixCoefficients, 9u);
    EXPECT_EQ(sps.videoFullRange, 0u);
}

// Each proper prefix of the record has to give 0, from the empty buffer up to one byte short of
// the whole.
TEST(HevcDecoderConfig, EveryTruncationIsRejectedWithoutReadingPastIt) {
    for (size_t length = 0; length < kHevcMain10Record.size(); ++length) {
        ExactBytes record(kHevcMain10Record, length);
        HevcDecoderConfig config;
        EXPECT_EQ(HevcParseDecoderConfig(record.data(), record.size(), &config), 0) << length;
    }
}

TEST(HevcDecoderConfig, ARecordWithoutArraysHasNoSps) {
    Bytes record(kHevcMain10Record.begin(), kHevcMain10Record.begin() + 23);
    // Byte 22 is the array count and the last byte of the fixed head. With 0 arrays the record is
    // still valid, so the parse succeeds and only the SPS pointer stays null.
    record[22] = 0;
    ExactBytes exact(record);
    HevcDecoderConfig config;
    ASSERT_EQ(HevcParseDecoderConfig(exact.data(), exact.size(), &config), 1);
    EXPECT_EQ(config.sps, nullptr);
}

// The units of one type, each after its length, in record order across arrays and with empty
// units kept; other types are left out.
TEST(HevcDecoderConfig, CopiesTheUnitsOfOneTypeInRecordOrder) {
    Bytes record(kHevcMain10Record.begin(), kHevcMain10Record.begin() + 22);
    record.push_back(4);
    // Writes one array: type byte, 16-bit unit count, then each unit behind a 16-bit length. The
    // high bytes are fixed at 0, so counts and sizes have to stay below 256.
    const auto append = [&record](uint8_t type, const std::vector<Bytes> &units) {
        record.push_back(type);
        record.push_back(0);
        record.push_back(uint8_t(units.size()));
        for (const Bytes &unit : units) {
            record.push_back(0);
            record.push_back(uint8_t(unit.size()));
            record.insert(record.end(), unit.begin(), unit.end());
        }
    };
    // The top bit marks the array as complete and is not part of the type, so these units have to
    // be found together with those of the plain 34 below. The second unit is empty.
    append(0x80 | 34, {{0x44, 0x01, 0xC1}, {}});
    append(32, {{0x40, 0x01, 0x0C}});
    // Type 39 is asked for by no case; its bytes must not turn up in any result.
    append(39, {{0x4E, 0x01}});
    append(34, {{0x44, 0x01, 0xC2}});
    ExactBytes exact(record);
    HevcDecoderConfig config;
    ASSERT_EQ(HevcParseDecoderConfig(exact.data(), exact.size(), &config), 1);
    const struct {
        uint32_t type;
        Bytes units;
    } cases[] = {
        {HEVC_NAL_PPS, {0, 3, 0x44, 0x01, 0xC1, 0, 0, 0, 3, 0x44, 0x01, 0xC2}},
        {HEVC_NAL_VPS, {0, 3, 0x40, 0x01, 0x0C}},
        {HEVC_NAL_SPS, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        // A null destination only asks for the size. The PPS case needs 5 + 2 + 5 = 12 bytes, the
        // empty unit adding just its length field.
        ASSERT_EQ(HevcCopyNalUnits(&config, c.type, nullptr), c.units.size());
        // One byte more than needed, filled with 0xEE, shows a write past the announced size. It
        // also gives the SPS case, which copies nothing, a real destination.
        Bytes copied(c.units.size() + 1, 0xEE);
        EXPECT_EQ(HevcCopyNalUnits(&config, c.type, copied.data()), c.units.size());
        EXPECT_EQ(copied.back(), 0xEE);
        copied.pop_back();
        EXPECT_EQ(copied, c.units);
    }
    // A zeroed config, never filled by the parser, has to give a size of 0.
    HevcDecoderConfig empty = {};
    EXPECT_EQ(HevcCopyNalUnits(&empty, HEVC_NAL_PPS, nullptr), 0u);
}

TEST(HevcSps, TruncationsOfARealSpsFailUntilTheColourDescriptionIsIn) {
    ExactBytes record(kHevcMain10Record);
    HevcDecoderConfig config;
    ASSERT_EQ(HevcParseDecoderConfig(record.data(), record.size(), &config), 1);
    Bytes sps(config.sps, config.sps + config.spsSize);
    // The parse stops after the colour description, 36 bytes in; what follows is never read.
    const size_t needed = 36;
    // The bound is inclusive, so the whole SPS is tried too. The comparison below is exact: 35
    // bytes must fail and 36 must succeed.
    for (size_t length = 0; length <= sps.size(); ++length) {
        HevcSpsInfo info;
        bool parsed = Parse(Bytes(sps.begin(), sps.begin() + length), &info);
        EXPECT_EQ(parsed, length >= needed) << length;
        if (parsed) {
            EXPECT_EQ(info.height, 1080u);
            EXPECT_EQ(info.matrixCoefficients, 9u);
        }
    }
}

TEST(HevcSps, TheConformanceWindowCountsInChromaUnits) {
    struct Case {
        uint32_t chroma;
        uint32_t left, right, top, bottom;
        uint32_t width, height;
    };
    // In the first case 4 units of two lines take 8 from 720. In the second, (1 + 1) * 2 = 4
    // columns and 2 + 2 = 4 lines go.
    const Case cases[] = {
        {1, 0, 0, 0, 4, 1280, 712},  // 4:2:0: units of two in both directions
        {2, 1, 1, 2, 2, 1276, 716},  // 4:2:2: two across, one down
        {3, 1, 2, 3, 4, 1277, 713},  // 4:4:4: single samples
        {0, 1, 2, 3, 4, 1277, 713},  // monochrome
    };
    for (const Case &c : cases) {
        SpsFields f;
        f.chromaFormatIdc = c.chroma;
        f.window = true;
        f.windowLeft = c.left;
        f.windowRight = c.right;
        f.windowTop = c.top;
        f.windowBottom = c.bottom;
        HevcSpsInfo sps;
        ASSERT_TRUE(Parse(Sps(f), &sps)) << c.chroma;
        EXPECT_EQ(sps.width, c.width) << c.chroma;
        EXPECT_EQ(sps.height, c.height) << c.chroma;
    }
}

TEST(HevcSps, AWindowThatLeavesNoPictureIsRejected) {
    SpsFields f;
    f.window = true;
    // In 4:2:0 this removes 640 * 2 = 1280 columns, exactly the whole width, so the boundary
    // itself has to be refused.
    f.windowLeft = 640;
    HevcSpsInfo sps;
    EXPECT_FALSE(Parse(Sps(f), &sps));
}

TEST(HevcSps, TheVuiGivesTheAspectRatioAndTheColourDescription) {
    struct Case {
        uint32_t idc, sarWidth, sarHeight;
        uint32_t expectedX, expectedY;
    };
    // Index 2 comes from the ratio table, 255 takes the written 64:45, and 17 lies beyond the
    // table and falls back to 1:1, as does the last case, where no ratio is written.
    const Case cases[] = {{1, 0, 0, 1, 1},
                          {2, 0, 0, 12, 11},
                          {255, 64, 45, 64, 45},
                          {17, 0, 0, 1, 1},
                          {0, 0, 0, 1, 1}};
    for (const Case &c : cases) {
        SpsFields f;
        f.vui = true;
        f.aspectRatioIdc = c.idc;
        f.sarWidth = c.sarWidth;
        f.sarHeight = c.sarHeight;
        f.colour = true;
        f.fullRange = true;
        HevcSpsInfo sps;
        ASSERT_TRUE(Parse(Sps(f), &sps)) << c.idc;
        EXPECT_EQ(sps.sarWidth, c.expectedX) << c.idc;
        EXPECT_EQ(sps.sarHeight, c.expectedY) << c.idc;
        EXPECT_EQ(sps.videoFullRange, 1u);
        EXPECT_EQ(sps.colourPrimaries, 1u);
    }
}

TEST(HevcSps, SubLayersReferencePicturesAndScalingListsAreReadPast) {
    SpsFields f;
    // Three sub-layers bring in the padding, the per-layer levels and three ordering triples, none
    // of which the default unit has in this number.
    f.maxSubLayersMinus1 = 2;
    f.shortTermSets = 3;
    f.bitDepthLumaMinus8 = 2;
    f.vui = true;
    // Ratio 14, or 4:3, comes after every skipped part, so a single bit miscounted earlier would
    // spoil it.
    f.aspectRatioIdc = 14;
    HevcSpsInfo sps;
    ASSERT_TRUE(Parse(Sps(f), &sps));
    EXPECT_EQ(sps.width, 1280u);
    EXPECT_EQ(sps.height, 720u);
    EXPECT_EQ(sps.bitDepthLuma, 10u);
    EXPECT_EQ(sps.sarWidth, 4u);
    EXPECT_EQ(sps.sarHeight, 3u);
    EXPECT_EQ(sps.colourDescriptionPresent, 0u);
    EXPECT_EQ(sps.colourPrimaries, 2u);
}

TEST(HevcSps, OutOfRangeFieldsAreRejected) {
    SpsFields chroma;
    // Each of the three units is wrong in one field only: the chroma format ends at 3, the depth
    // field at 8 for 16 bits, and the number of short-term sets at 64.
    chroma.chromaFormatIdc = 4;
    SpsFields depth;
    depth.bitDepthLumaMinus8 = 9;
    SpsFields sets;
    sets.shortTermSets = 65;
    for (const SpsFields &f : {chroma, depth, sets}) {
        HevcSpsInfo sps;
        EXPECT_FALSE(Parse(Sps(f), &sps));
    }
}

}  // namespace
