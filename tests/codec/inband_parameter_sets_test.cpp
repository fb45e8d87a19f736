// Configuration records built from in-band parameter sets: the same bytes a muxer writes for
// the same parameter sets, read by the record parsers as such; frames that do not add up, or lack
// a kind of parameter set, give none.
#include "codec/inband_parameter_sets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec/avc_config.h"
#include "codec/hevc_config.h"
#include "codec/memory.h"
#include "tests/codec/avc_records.h"
#include "tests/codec/codec_test_support.h"
#include "tests/support/flv_writer.h"
#include "tests/support/hevc_record.h"
#include "tests/support/inband_frames.h"

namespace {

using codec_test::BuildSps;
using codec_test::Bytes;
using codec_test::ExactBytes;
using codec_test::SpsFields;
using codec_test::SpsNal;
using fixture::kAvcIdrSlice;
using fixture::kX264Pps;
using fixture::kX264Record;
using fixture::kX264Sps;
using fixture::NalFrame;

// A complete SEI unit: type 6, payload type 5, size 2, two data bytes and the trailing bits. It
// stands for units that have no place in a record.
const Bytes kSei = {0x06, 0x05, 0x02, 0x11, 0x22, 0x80};
// 0x28 >> 1 is type 20, an IDR slice.
const Bytes kHevcIdrSlice = {0x28, 0x01, 0xaf, 0x1d, 0x18};

// The units of one type in an hvcC, without their 2-byte lengths.
std::vector<Bytes> HevcUnits(const Bytes &record, uint32_t nalType) {
    // The function returns a value, so it can only use EXPECT here; callers that index the result
    // rely on the unit being found.
    HevcDecoderConfig config;
    EXPECT_EQ(HevcParseDecoderConfig(record.data(), uint32_t(record.size()), &config), 1);
    // The first call gives the size, the second fills a buffer of that size.
    Bytes entries(HevcCopyNalUnits(&config, nalType, nullptr));
    HevcCopyNalUnits(&config, nalType, entries.data());
    std::vector<Bytes> units;
    // Each turn needs at least a two-byte length. For 00 03 44 01 C1 the length is 3, the unit
    // runs from 2 to 5 and the next turn starts at 5.
    for (size_t at = 0; at + 2 <= entries.size();) {
        const size_t length = size_t(entries[at]) << 8 | entries[at + 1];
        units.emplace_back(entries.begin() + ptrdiff_t(at + 2),
                           entries.begin() + ptrdiff_t(at + 2 + length));
        at += 2 + length;
    }
    return units;
}

// The built record's bytes; empty when none was built.
Bytes Built(InbandResult (*build)(const uint8_t *, uint32_t, InbandRecord *), const Bytes &frame,
            InbandRecord *counts = nullptr) {
    // The exactly sized copy makes a read past the frame visible to the address sanitizer.
    ExactBytes data(frame);
    InbandRecord record;
    const InbandResult result = build(data.data(), data.size(), &record);
    // Any result other than built has to be the plain "none" with a null pointer, so a test that
    // gets empty bytes has also checked that nothing was handed out.
    if (result != INBAND_BUILT) {
        EXPECT_EQ(result, INBAND_NONE);
        EXPECT_EQ(record.bytes, nullptr);
        return {};
    }
    // Copied before the release: the builder's bytes belong to the caller and go back through
    // FlvMemFree.
    Bytes bytes(record.bytes, record.bytes + record.size);
    FlvMemFree(record.bytes);
    // The copy still holds the released pointer, so callers may read only its counts and size.
    if (counts)
        *counts = record;
    return bytes;
}

// Fixes the builder for AVC, as HevcBuilt does for HEVC, so tests name only the frame and, if
// wanted, the counts.
Bytes AvcBuilt(const Bytes &frame, InbandRecord *counts = nullptr) {
    return Built(InbandBuildAvcRecord, frame, counts);
}

Bytes HevcBuilt(const Bytes &frame, InbandRecord *counts = nullptr) {
    return Built(InbandBuildHevcRecord, frame, counts);
}

}  // namespace

namespace {

TEST(InbandAvcRecord, AnX264KeyFrameGivesTheRecordFfmpegWritesForItsParameterSets) {
    // SEI units stand before and between the parameter sets. As the record has to equal
    // kX264Record byte for byte, neither they nor the slice may leave a trace.
    InbandRecord counts;
    const Bytes record =
        AvcBuilt(NalFrame({kSei, kX264Sps, kX264Pps, kSei, kAvcIdrSlice}), &counts);
    EXPECT_EQ(record, kX264Record);
    EXPECT_EQ(counts.spsCount, 1u);
    EXPECT_EQ(counts.ppsCount, 1u);
    // The parser hands back an object that the test has to release with AvcFreeDecoderConfig, and
    // null on failure, hence the ASSERT before it is used.
    AvcDecoderConfig *config = AvcParseDecoderConfig(record.data(), uint32_t(record.size()));
    ASSERT_NE(config, nullptr);
    // 3 stands for lengths of 4 bytes, the size the frames themselves use.
    EXPECT_EQ(config->lengthSizeMinusOne, 3);
    AvcPicture picture;
    ASSERT_EQ(AvcParseFirstSpsPicture(config, &picture), 1);
    EXPECT_EQ(picture.width, 320);
    EXPECT_EQ(picture.height, 240);
    AvcFreeDecoderConfig(config);
}

TEST(InbandAvcRecord, EveryParameterSetAndExtensionIsKeptInFrameOrder) {
    Bytes secondSps = kX264Sps;
    // Flipping the last bit gives a second SPS of equal length but other content, so the
    // comparison can tell the two apart and see their order.
    secondSps.back() ^= 0x01;
    const Bytes secondPps = {0x68, 0xce, 0x3c, 0x80};
    // 0x6d is type 13, an SPS extension. It arrives before the second SPS, yet has to end up
    // behind the PPS entries.
    const Bytes extension = {0x6d, 0x10, 0x80};
    InbandRecord counts;
    const Bytes record = AvcBuilt(
        NalFrame({kX264Sps, kX264Pps, extension, secondSps, secondPps, kAvcIdrSlice}), &counts);
    // 0xe2 is the reserved ones with two SPS. The tail 0xfd 0xf8 0xf8 is chroma format 1 and two
    // depths of 8 bits, each under its reserved ones, and 0x01 counts the single extension.
    const Bytes expected = fixture::Concat({{0x01, 0x64, 0x00, 0x0d, 0xff, 0xe2},
                                            codec_test::Entry(kX264Sps),
                                            codec_test::Entry(secondSps),
                                            {0x02},
                                            codec_test::Entry(kX264Pps),
                                            codec_test::Entry(secondPps),
                                            {0xfd, 0xf8, 0xf8, 0x01},
                                            codec_test::Entry(extension)});
    EXPECT_EQ(record, expected);
    EXPECT_EQ(counts.spsCount, 2u);
    EXPECT_EQ(counts.ppsCount, 2u);
    AvcDecoderConfig *config = AvcParseDecoderConfig(record.data(), uint32_t(record.size()));
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->numSps, 2u);
    EXPECT_EQ(config->numPps, 2u);
    AvcFreeDecoderConfig(config);
}

// The chroma format and bit depths follow the PPS for the profiles whose SPS carries them.
TEST(InbandAvcRecord, OnlyTheHighProfilesCarryChromaFormatAndBitDepths) {
    struct Case {
        uint32_t profile;
        uint32_t chromaFormat;
        uint32_t bitDepthMinus8;
        // Empty for profiles 66 and 77, whose record ends with the last PPS.
        Bytes tail;  // after the PPS entries
    };
    // The chroma format is set under 0xfc and the depths under 0xf8: profile 244 with format 3 and
    // depth field 6 gives 0xff 0xfe 0xfe. The closing 0x00 says that no SPS extensions follow.
    const Case cases[] = {
        {66, 1, 0, {}},
        {77, 1, 0, {}},
        {100, 1, 0, {0xfd, 0xf8, 0xf8, 0x00}},
        {110, 1, 2, {0xfd, 0xfa, 0xfa, 0x00}},
        {122, 2, 2, {0xfe, 0xfa, 0xfa, 0x00}},
        {244, 3, 6, {0xff, 0xfe, 0xfe, 0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.profile);
        SpsFields fields;
        fields.profileIdc = c.profile;
        // For the first two profiles BuildSps ignores these settings, so the SPS itself has no
        // such fields to copy from.
        fields.chromaFormatIdc = c.chromaFormat;
        fields.bitDepthLumaMinus8 = c.bitDepthMinus8;
        fields.bitDepthChromaMinus8 = c.bitDepthMinus8;
        const Bytes sps = SpsNal(BuildSps(fields));
        const Bytes record = AvcBuilt(NalFrame({sps, kX264Pps, kAvcIdrSlice}));
        // The profile, the 0x00 and the level 30 repeat the first three payload bytes that
        // BuildSps writes.
        const Bytes expected = fixture::Concat({{0x01, uint8_t(c.profile), 0x00, 30, 0xff, 0xe1},
                                                codec_test::Entry(sps),
                                                {0x01},
                                                codec_test::Entry(kX264Pps),
                                                c.tail});
        EXPECT_EQ(record, expected);
    }
}

TEST(InbandHevcRecord, AnX265KeyFrameGivesTheRecordFfmpegWritesForItsParameterSets) {
    const Bytes &original = fixture::kHevcMain10Record;
    // Takes the original record apart, so that the frame below holds the very units it was made of
    // and the rebuilt record can be compared with it whole.
    const std::vector<Bytes> vps = HevcUnits(original, HEVC_NAL_VPS);
    const std::vector<Bytes> sps = HevcUnits(original, HEVC_NAL_SPS);
    const std::vector<Bytes> pps = HevcUnits(original, HEVC_NAL_PPS);
    // Exactly one unit of each kind is needed: the lines below index element 0, and a further unit
    // left out of the frame would make the records differ.
    ASSERT_EQ(vps.size(), 1u);
    ASSERT_EQ(sps.size(), 1u);
    ASSERT_EQ(pps.size(), 1u);
    // 0x4e >> 1 is type 39, a prefix SEI, which the record must not contain.
    const Bytes prefixSei = {0x4e, 0x01, 0x05, 0x02, 0x11, 0x22, 0x80};
    InbandRecord counts;
    const Bytes record =
        HevcBuilt(NalFrame({vps[0], sps[0], pps[0], prefixSei, kHevcIdrSlice}), &counts);
    EXPECT_EQ(record, original);
    EXPECT_EQ(counts.vpsCount, 1u);
    EXPECT_EQ(counts.spsCount, 1u);
    EXPECT_EQ(counts.ppsCount, 1u);
}

TEST(InbandHevcRecord, EveryParameterSetIsKeptInFrameOrderInTheArrayOfItsType) {
    const Bytes &original = fixture::kHevcMain10Record;
    const Bytes vps = HevcUnits(original, HEVC_NAL_VPS)[0];
    const Bytes sps = HevcUnits(original, HEVC_NAL_SPS)[0];
    const Bytes pps = HevcUnits(original, HEVC_NAL_PPS)[0];
    // One byte longer than the first, so the two can be told apart.
    const Bytes secondPps = fixture::Concat({pps, {0x80}});
    InbandRecord counts;
    // The first PPS comes even before the VPS. The frame's order counts only within one type.
    const Bytes record = HevcBuilt(NalFrame({pps, vps, sps, secondPps, kHevcIdrSlice}), &counts);
    EXPECT_EQ(counts.ppsCount, 2u);
    HevcDecoderConfig config;
    ASSERT_EQ(HevcParseDecoderConfig(record.data(), uint32_t(record.size()), &config), 1);
    // Four parameter sets but three arrays: both PPS units share one.
    EXPECT_EQ(config.numArrays, 3u);
    EXPECT_EQ(HevcUnits(record, HEVC_NAL_VPS), std::vector<Bytes>{vps});
    EXPECT_EQ(HevcUnits(record, HEVC_NAL_SPS), std::vector<Bytes>{sps});
    EXPECT_EQ(HevcUnits(record, HEVC_NAL_PPS), (std::vector<Bytes>{pps, secondPps}));
    // The 22 bytes before the array count depend on the VPS and SPS alone here, so the order and
    // the extra PPS leave them as in the original.
    EXPECT_EQ(Bytes(record.begin(), record.begin() + 22),
              Bytes(original.begin(), original.begin() + 22));
}

// numTemporalLayers is the most sub-layers the VPS and the SPS give, a VPS count out of range
// left out.
TEST(InbandHevcRecord, TemporalLayersAreTheMostTheVpsAndSpsGive) {
    const Bytes &original = fixture::kHevcMain10Record;
    const Bytes sps = HevcUnits(original, HEVC_NAL_SPS)[0];
    const Bytes pps = HevcUnits(original, HEVC_NAL_PPS)[0];
    struct Case {
        uint8_t vpsByte;   // vps_max_layers_minus1's low bits, vps_max_sub_layers_minus1, nesting
        uint8_t expected;  // constantFrameRate, numTemporalLayers, temporalIdNested, length size
    };
    // Bits 1 to 3 of the VPS byte hold the sub-layers less one: 0x05 gives 2 + 1 = 3 and 0x0d
    // gives 7. In the result, 0x1f is 3 layers, the nested bit and length size 3. 0x0f would be 8
    // layers, out of range, so the SPS's single layer counts and the byte is 0x0f.
    const Case cases[] = {{0x01, 0x0f}, {0x05, 0x1f}, {0x0d, 0x3f}, {0x0f, 0x0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.vpsByte));
        Bytes vps = HevcUnits(original, HEVC_NAL_VPS)[0];
        // Makes sure that byte 3 is the one meant before it is overwritten: after the two header
        // bytes and one more, with a single sub-layer and the nesting bit set.
        ASSERT_EQ(vps[3], 0x01);
        vps[3] = c.vpsByte;
        const Bytes record = HevcBuilt(NalFrame({vps, sps, pps, kHevcIdrSlice}));
        // Stops the test before byte 21 is read if no record was built.
        ASSERT_GT(record.size(), 21u);
        EXPECT_EQ(record[21], c.expected);
    }
}

// Frames that are no source of parameter sets: lengths that do not add up with 4 bytes each,
// a kind of parameter set missing, a first SPS that cannot be read.
TEST(InbandRecords, FramesThatDoNotAddUpOrLackAParameterSetGiveNone) {
    const Bytes &original = fixture::kHevcMain10Record;
    const Bytes vps = HevcUnits(original, HEVC_NAL_VPS)[0];
    const Bytes sps = HevcUnits(original, HEVC_NAL_SPS)[0];
    const Bytes pps = HevcUnits(original, HEVC_NAL_PPS)[0];
    // Both frames are sound as they are; the cases below each spoil one thing in them or borrow
    // them for the other codec.
    const Bytes avc = NalFrame({kX264Sps, kX264Pps, kAvcIdrSlice});
    const Bytes hevc = NalFrame({vps, sps, pps, kHevcIdrSlice});
    // The last unit's length one more than the bytes left, then one less (a stray byte after).
    Bytes avcLong = avc;
    // Steps back over the slice to the lowest byte of its four-byte length.
    avcLong[avc.size() - kAvcIdrSlice.size() - 1] += 1;
    Bytes avcShort = avc;
    avcShort[avc.size() - kAvcIdrSlice.size() - 1] -= 1;
    Bytes hevcLong = hevc;
    hevcLong[hevc.size() - kHevcIdrSlice.size() - 1] += 1;
    // Annex B start codes instead of lengths.
    Bytes annexB;
    // Read as a length, the start code 00 00 00 01 means a unit of one byte. The next length is
    // then taken from inside the SPS and the frame no longer adds up.
    for (const Bytes &unit : {kX264Sps, kX264Pps, kAvcIdrSlice})
        annexB = fixture::Concat({annexB, {0, 0, 0, 1}, unit});
    // NalFrame writes the length of the shortened unit, so the frame adds up and only reading the
    // SPS can fail. The HEVC one below works the same way.
    const Bytes avcCut(kX264Sps.begin(), kX264Sps.begin() + 6);
    const Bytes hevcCut(sps.begin(), sps.begin() + 12);
    struct Case {
        const char *what;
        Bytes frame;
    };
    // The last case is a sound frame of the other codec. AVC takes the type from the low five
    // bits, so the HEVC SPS header 0x42 reads as type 2 and no SPS is found.
    const Case avcCases[] = {
        {"empty", {}},
        {"a length past the end", avcLong},
        {"a byte after the last unit", avcShort},
        {"two bytes after the last unit", fixture::Concat({avc, {0, 0}})},
        {"a unit of length 0", fixture::Concat({NalFrame({kX264Sps, kX264Pps}), {0, 0, 0, 0}})},
        {"Annex B start codes", annexB},
        {"no PPS", NalFrame({kSei, kX264Sps, kAvcIdrSlice})},
        {"no SPS", NalFrame({kSei, kX264Pps, kAvcIdrSlice})},
        {"an SPS cut short", NalFrame({avcCut, kX264Pps, kAvcIdrSlice})},
        {"an SPS of its header only", NalFrame({{0x67}, kX264Pps, kAvcIdrSlice})},
        {"HEVC units", hevc},
    };
    for (const Case &c : avcCases) {
        SCOPED_TRACE(std::string("AVC: ") + c.what);
        // Built returns empty bytes only after checking for the "none" result and the null
        // pointer.
        EXPECT_TRUE(AvcBuilt(c.frame).empty());
    }
    // Here a missing VPS is enough to refuse the frame, a kind of parameter set that AVC does not
    // have, and a VPS cut to its two header bytes is refused as well.
    const Case hevcCases[] = {
        {"empty", {}},
        {"a length past the end", hevcLong},
        {"two bytes after the last unit", fixture::Concat({hevc, {0, 0}})},
        {"no VPS", NalFrame({sps, pps, kHevcIdrSlice})},
        {"no SPS", NalFrame({vps, pps, kHevcIdrSlice})},
        {"no PPS", NalFrame({vps, sps, kHevcIdrSlice})},
        {"an SPS cut short", NalFrame({vps, hevcCut, pps, kHevcIdrSlice})},
        {"a VPS of its header only", NalFrame({{0x40, 0x01}, sps, pps, kHevcIdrSlice})},
        {"AVC units", avc},
    };
    for (const Case &c : hevcCases) {
        SCOPED_TRACE(std::string("HEVC: ") + c.what);
        EXPECT_TRUE(HevcBuilt(c.frame).empty());
    }
}

}  // namespace
