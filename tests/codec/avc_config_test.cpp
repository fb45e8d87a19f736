/*
 * Checks three layers of H.264 configuration parsing: splitting a decoder configuration record
 * into its parameter sets, reading the fields of an SPS, and the bit-level readers beneath that.
 * Damaged inputs are mostly derived from good ones by cutting or by changing a length byte, so the
 * offsets used depend on the layout of the 28-byte example record. A successful
 * AvcParseDecoderConfig returns an object that the test releases with AvcFreeDecoderConfig; a
 * refused record gives null and leaves nothing to release.
 */
#include "codec/avc_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/codec/avc_records.h"
#include "tests/codec/codec_test_support.h"
#include "tests/support/flv_writer.h"

namespace {

using codec_test::BitWriter;
using codec_test::BuildSps;
using codec_test::Bytes;
using codec_test::Entry;
using codec_test::ExactBytes;
using codec_test::kPps;
using codec_test::Record;
using codec_test::SpsCase;
using codec_test::SpsCases;
using codec_test::SpsCodingCase;
using codec_test::SpsCodingCases;
using codec_test::SpsFields;

TEST(AvcDecoderConfig, SplitsTheExampleRecord) {
    const Bytes record = fixture::AvcRecord1080p();
    ExactBytes data(record);
    AvcDecoderConfig *config = AvcParseDecoderConfig(data.data(), data.size());
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->configurationVersion, 1u);
    EXPECT_EQ(config->profileIndication, 100u);
    EXPECT_EQ(config->profileCompatibility, 0u);
    EXPECT_EQ(config->levelIndication, 40u);
    EXPECT_EQ(config->lengthSizeMinusOne, 3);
    EXPECT_EQ(config->numSps, 1u);
    EXPECT_EQ(config->spsBytes, 15u);
    EXPECT_EQ(config->numPps, 1u);
    EXPECT_EQ(config->ppsBytes, 6);
    // The SPS entry, a 2-byte length and 13 bytes, fills offsets 6 to 20; offset 21 holds the PPS
    // count, and the PPS entry follows. parameterSets leaves that count out, so the entries lie
    // back to back in 15 + 6 = 21 bytes.
    Bytes expected(record.begin() + 6, record.begin() + 21);
    expected.insert(expected.end(), record.begin() + 22, record.end());
    EXPECT_EQ(Bytes(config->parameterSets, config->parameterSets + 21), expected);
    EXPECT_EQ(config->ppsStart, config->parameterSets + 15);
    AvcFreeDecoderConfig(config);
}

TEST(AvcDecoderConfig, KeepsEveryParameterSetInRecordOrder) {
    const Bytes sps1 = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x01, 0x40, 0x16, 0xE4};
    const Bytes sps2 = {0x67, 0x4D};
    const Bytes pps2 = {0x68, 0x01, 0x02};
    ExactBytes data(Record({sps1, sps2}, {kPps, pps2}));
    AvcDecoderConfig *config = AvcParseDecoderConfig(data.data(), data.size());
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->numSps, 2u);
    EXPECT_EQ(config->numPps, 2u);
    // The sizes include each entry's 2-byte length: 2 + 9 and 2 + 2 for the SPSs, 2 + 4 and 2 + 3
    // for the PPSs.
    EXPECT_EQ(config->spsBytes, 2 + 9 + 2 + 2u);
    EXPECT_EQ(config->ppsBytes, 2 + 4 + 2 + 3);
    const Bytes expected = fixture::Concat({Entry(sps1), Entry(sps2), Entry(kPps), Entry(pps2)});
    EXPECT_EQ(Bytes(config->parameterSets, config->parameterSets + expected.size()), expected);
    EXPECT_EQ(config->ppsStart, config->parameterSets + config->spsBytes);
    AvcFreeDecoderConfig(config);
}

TEST(AvcDecoderConfig, AcceptsRecordWithoutPps) {
    Bytes record = fixture::AvcRecord1080p();
    // Keeps the header, the SPS entry and the PPS count byte, which is then set to 0 to agree with
    // the missing PPS.
    record.resize(22);
    record[21] = 0;
    ExactBytes data(record);
    AvcDecoderConfig *config = AvcParseDecoderConfig(data.data(), data.size());
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->numPps, 0u);
    EXPECT_EQ(config->ppsBytes, 0);
    // Without a PPS the pointer is null, not the end of the SPS entries, so a caller must check it
    // or numPps before use.
    EXPECT_EQ(config->ppsStart, nullptr);
    EXPECT_EQ(config->spsBytes, 15u);
    AvcFreeDecoderConfig(config);
    // Freeing null is allowed.
    AvcFreeDecoderConfig(nullptr);
}

TEST(AvcDecoderConfig, RejectsDamagedRecords) {
    const Bytes good = fixture::AvcRecord1080p();
    Bytes spsTooLong = good;
    // Low byte of the SPS length: it now claims 32 bytes where only 20 follow in the record.
    spsTooLong[7] = 0x20;
    Bytes ppsTooLong = good;
    // Low byte of the PPS length: 5 bytes claimed with 4 left, the smallest possible overrun.
    ppsTooLong[23] = 0x05;
    Bytes lengthFieldCut = Record({{0x67, 0x42, 0x00, 0x1E, 0xAB, 0xCD}}, {});
    lengthFieldCut[5] = 0xE2;  // a second SPS whose length field would start at the last byte
    std::vector<Bytes> damaged = {spsTooLong, ppsTooLong, lengthFieldCut};
    // Every truncation: too short, cut inside an entry, or ending after the SPS entries.
    for (size_t length = 0; length < good.size(); length++) {
        damaged.emplace_back(good.begin(), good.begin() + length);
    }
    for (const Bytes &record : damaged) {
        SCOPED_TRACE(testing::Message() << record.size() << " bytes");
        ExactBytes data(record);
        EXPECT_EQ(AvcParseDecoderConfig(data.data(), data.size()), nullptr);
    }
    EXPECT_EQ(AvcParseDecoderConfig(nullptr, 28), nullptr);
}

TEST(AvcSps, FillsTheFieldsItReads) {
    const Bytes record = fixture::AvcRecord1080p();
    // AvcParseSps takes the SPS without its NAL header byte, so the range skips 6 header bytes,
    // the 2-byte length and that byte, leaving 12.
    ExactBytes data(Bytes(record.begin() + 9, record.begin() + 21));
    AvcSpsInfo sps = {};
    ASSERT_EQ(AvcParseSps(data.data(), data.size(), &sps), 1);
    EXPECT_EQ(sps.profileIdc, 100);
    EXPECT_EQ(sps.constraintFlags, 0);
    EXPECT_EQ(sps.levelIdc, 40);
    EXPECT_EQ(sps.chromaFormatIdc, 1);
    // The stored value is one less than the count: 120 macroblocks of 16 make 1920 columns, and 68
    // below make 1088 rows. A bottom crop of 4, in units of 2 rows for 4:2:0 frames, brings that
    // to 1080.
    EXPECT_EQ(sps.picWidthInMbsMinus1, 119);
    EXPECT_EQ(sps.picHeightInMapUnitsMinus1, 67);
    EXPECT_EQ(sps.frameMbsOnlyFlag, 1);
    EXPECT_EQ(sps.frameCropBottomOffset, 4);
    EXPECT_EQ(sps.frameCropLeftOffset + sps.frameCropRightOffset + sps.frameCropTopOffset, 0);
    EXPECT_EQ(AvcParseSps(nullptr, 12, &sps), 0);
    EXPECT_EQ(AvcParseSps(data.data(), data.size(), nullptr), 0);
}

// A truncated SPS either fails or, when only trailing bits were cut, still reads the same.
TEST(AvcSps, TruncationsStayInsideTheData) {
    for (const SpsCase &c : SpsCases()) {
        // Cases that do not parse whole have no reference result to compare a cut against.
        if (c.parses != 1) {
            continue;
        }
        SCOPED_TRACE(c.name);
        ExactBytes full(c.payload);
        AvcSpsInfo expected = {};
        ASSERT_EQ(AvcParseSps(full.data(), full.size(), &expected), 1);
        for (size_t length = 0; length < c.payload.size(); length++) {
            ExactBytes data(c.payload, length);
            AvcSpsInfo sps = {};
            if (AvcParseSps(data.data(), data.size(), &sps) == 1) {
                // Success is tolerated only when just the last byte is missing; a shorter input
                // that still parses means needed bits were not noticed as absent.
                EXPECT_GE(length, c.payload.size() - 1);
                EXPECT_EQ(sps.picWidthInMbsMinus1, expected.picWidthInMbsMinus1);
                EXPECT_EQ(sps.sarWidth, expected.sarWidth);
            }
        }
    }
}

TEST(AvcSps, GivesBitDepthAndColour) {
    for (const SpsCodingCase &c : SpsCodingCases()) {
        SCOPED_TRACE(c.name);
        ExactBytes data(BuildSps(c.fields));
        AvcSpsInfo sps = {};
        ASSERT_EQ(AvcParseSps(data.data(), data.size(), &sps), 1);
        // One expected depth serves both planes, so each case in the table has equal luma and
        // chroma depths.
        EXPECT_EQ(sps.bitDepthLuma, c.bitDepth);
        EXPECT_EQ(sps.bitDepthChroma, c.bitDepth);
        EXPECT_EQ(sps.colourDescriptionPresent, c.colour ? 1u : 0u);
        EXPECT_EQ(sps.videoFullRange, c.fullRange);
        EXPECT_EQ((std::vector<uint32_t>{sps.colourPrimaries, sps.transferCharacteristics,
                                         sps.matrixCoefficients}),
                  c.codePoints);
    }
}

// A VUI cut inside its video signal type still gives the picture, without the colour.
TEST(AvcSps, ACutColourDescriptionLeavesTheColourUnset) {
    // Depends on the second table entry being a 10-bit SPS whose colour description lies at its
    // very end; reordering the table would break this test.
    const SpsCodingCase c = SpsCodingCases()[1];
    const Bytes payload = BuildSps(c.fields);
    ExactBytes full(payload);
    AvcSpsInfo expected = {};
    ASSERT_EQ(AvcParseSps(full.data(), full.size(), &expected), 1);
    // Tries two lengths, 3 and 2 bytes short of the full payload. The picture size and bit depth
    // come earlier in the SPS, so they must survive both cuts.
    for (size_t length = payload.size() - 3; length < payload.size() - 1; length++) {
        SCOPED_TRACE(length);
        ExactBytes data(payload, length);
        AvcSpsInfo sps = {};
        ASSERT_EQ(AvcParseSps(data.data(), data.size(), &sps), 1);
        EXPECT_EQ(sps.picWidthInMbsMinus1, expected.picWidthInMbsMinus1);
        EXPECT_EQ(sps.bitDepthLuma, 10u);
        EXPECT_EQ(sps.colourDescriptionPresent, 0u);
        // 2 is the code point for unspecified in H.264, so colour that could not be read is
        // reported as that and not as 0.
        EXPECT_EQ(sps.colourPrimaries, 2u);
    }
}

TEST(AvcSps, BitDepthsBeyondFourteenBitsAreRefused) {
    // One plane gets 7 and the other 0, so exactly one depth is 15 bits each time and both checks
    // are exercised separately.
    for (uint64_t luma : {0, 7}) {
        SpsFields fields;
        // The bit depth fields are coded only for the High family of profiles, to which 100
        // belongs.
        fields.profileIdc = 100;
        fields.bitDepthLumaMinus8 = luma;
        fields.bitDepthChromaMinus8 = 7 - luma;
        ExactBytes data(BuildSps(fields));
        AvcSpsInfo sps = {};
        EXPECT_EQ(AvcParseSps(data.data(), data.size(), &sps), 0) << luma;
    }
}

TEST(AvcSps, ScalingListStopsAtZeroScale) {
    struct Case {
        std::vector<int64_t> deltas;
        uint32_t count;
        size_t deltasRead;
    };
    // Scales start at 8 and wrap modulo 256; a scale of 0 ends the deltas. So -8 stops after one,
    // and 4 then -12 goes 12, 0 and stops after two. With 2147483647 the plain sum overflows 32
    // bits, but modulo 256 the scale is 7, so the second delta must still be read.
    for (const Case &c : {Case{{-8, 5}, 16, 1}, Case{{1, 1, 1}, 3, 3}, Case{{4, -12, 9}, 16, 2},
                          Case{{2147483647, 0}, 2, 2}, Case{{-2147483647, 0}, 2, 2}}) {
        BitWriter writer;
        for (int64_t delta : c.deltas) {
            writer.Se(delta);
        }
        writer.Bits(8, 0xA5);
        ExactBytes data(writer.Nal());
        AvcBitReader reader = {data.data(), data.data() + data.size(), 0, 0, 1, 0};
        ASSERT_EQ(AvcSkipScalingList(&reader, c.count), 0u);
        // Deltas after the stop must still be in the stream, unread and in order.
        for (size_t i = c.deltasRead; i < c.deltas.size(); i++) {
            int32_t delta = 0;
            ASSERT_EQ(AvcReadSe(&reader, &delta), 0u);
            EXPECT_EQ(delta, c.deltas[i]);
        }
        uint32_t marker = 0;
        ASSERT_EQ(AvcReadBits(&reader, 8, &marker), 0u);
        // Finding the marker intact shows that the skip consumed neither a bit too many nor too
        // few.
        EXPECT_EQ(marker, 0xA5u);
    }
    ExactBytes oneDelta({0xA0});
    AvcBitReader reader = {oneDelta.data(), oneDelta.data() + 1, 0, 0, 1, 0};
    // Each delta takes at least one bit, so a byte holds at most 8 of the 16 wanted; running out
    // returns 1.
    EXPECT_EQ(AvcSkipScalingList(&reader, 16), 1u);
}

}  // namespace
