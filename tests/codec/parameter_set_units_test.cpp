// Parameter sets of avcC and hvcC records as length-prefixed NAL units.
#include <gtest/gtest.h>

#include <vector>

#include "codec/parameter_set_units.h"
#include "tests/codec/avc_records.h"
#include "tests/support/hevc_record.h"

namespace {

using codec_test::Bytes;

// The low five bits of 0x67 are 7, the AVC unit type of an SPS. Its six bytes enter the sizes and
// cut positions worked out below.
const Bytes kSps = {0x67, 0x64, 0x00, 0x1E, 0xAC, 0xD9};

// Each unit after a big-endian length field of `lengthSize` bytes.
Bytes Prefixed(const std::vector<Bytes> &units, uint32_t lengthSize) {
    // Builds the expected output independently of the code under test.
    Bytes out;
    for (const Bytes &unit : units) {
        // Most significant byte first: with lengthSize 2 the shifts are 8 and 0, so a 6-byte unit
        // is preceded by 00 06. A unit too large for the field would lose its high bytes here, so
        // callers pass only sizes that fit.
        for (uint32_t i = 0; i < lengthSize; ++i)
            out.push_back(uint8_t(unit.size() >> (8 * (lengthSize - 1 - i))));
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// Calls twice, as a caller would: a null buffer with room 0 only measures, then a buffer of
// exactly that size is filled. Both calls must return the same size.
Bytes Units(ParameterSetRecord kind, const Bytes &record, uint32_t lengthSize) {
    const uint32_t size =
        ParameterSetUnits(kind, record.data(), uint32_t(record.size()), lengthSize, nullptr, 0);
    Bytes out(size);
    EXPECT_EQ(ParameterSetUnits(kind, record.data(), uint32_t(record.size()), lengthSize,
                                out.data(), size),
              size);
    return out;
}

TEST(ParameterSetUnits, AvcRecordGivesSpsThenPpsWithEachLengthSize) {
    const Bytes record = codec_test::Record({kSps}, {codec_test::kPps});
    for (uint32_t lengthSize : {1u, 2u, 3u, 4u}) {
        EXPECT_EQ(Units(PARAMETER_SETS_AVC, record, lengthSize),
                  Prefixed({kSps, codec_test::kPps}, lengthSize))
            << lengthSize << "-byte lengths";
    }
    // This is the length size stored in the record itself, which is independent of the one
    // requested for the output above.
    EXPECT_EQ(RecordNalLengthSize(PARAMETER_SETS_AVC, record.data(), uint32_t(record.size())), 4u);
}

TEST(ParameterSetUnits, HevcRecordGivesItsArraysInOrder) {
    const Bytes &record = fixture::kHevcMain10Record;
    // The fixed part of hvcC takes 23 bytes, and each array puts 5 bytes before its first unit:
    // type, two-byte count, two-byte length. So the VPS starts at 28, and the SPS at 28 + 24 + 5 =
    // 57.
    const Bytes vps(record.begin() + 28, record.begin() + 28 + 24);
    const Bytes sps(record.begin() + 57, record.begin() + 57 + 48);
    const Bytes pps(record.end() - 6, record.end());
    // The HEVC unit type sits in bits 1 to 6 of the first byte; 32, 33 and 34 are VPS, SPS and
    // PPS. These checks catch wrong offsets above if the fixture changes.
    EXPECT_EQ(vps[0] >> 1 & 0x3F, 32);
    EXPECT_EQ(sps[0] >> 1 & 0x3F, 33);
    EXPECT_EQ(pps[0] >> 1 & 0x3F, 34);
    EXPECT_EQ(Units(PARAMETER_SETS_HEVC, record, 4), Prefixed({vps, sps, pps}, 4));
    EXPECT_EQ(RecordNalLengthSize(PARAMETER_SETS_HEVC, record.data(), uint32_t(record.size())), 4u);
}

TEST(ParameterSetUnits, TooLittleRoomIsMeasuredAndLeftUnwritten) {
    const Bytes record = codec_test::Record({kSps}, {codec_test::kPps});
    // Four bytes would hold just the first length field, so a partial write would show in the 0xEE
    // filling. The needed size is still returned: 4 + 6 for the SPS and 4 + 4 for the PPS make 18.
    Bytes out(4, 0xEE);
    EXPECT_EQ(ParameterSetUnits(PARAMETER_SETS_AVC, record.data(), uint32_t(record.size()), 4,
                                out.data(), uint32_t(out.size())),
              18u);
    EXPECT_EQ(out, Bytes(4, 0xEE));
}

TEST(ParameterSetUnits, RecordsThatDoNotHoldTogetherGiveNone) {
    const Bytes avc = codec_test::Record({kSps}, {codec_test::kPps});
    const Bytes large = codec_test::Record({Bytes(300, 0x67)}, {codec_test::kPps});
    struct Case {
        const char *name;
        ParameterSetRecord kind;
        Bytes record;
        uint32_t lengthSize;
    };
    // The cuts follow the avcC layout: six bytes up to the SPS count, then a two-byte length and
    // the SPS. Ten bytes therefore keep two of the SPS's six, and 6 + 2 + 6 = 14 end just before
    // the PPS count.
    const Case cases[] = {
        {"AVC cut inside its SPS", PARAMETER_SETS_AVC, Bytes(avc.begin(), avc.begin() + 10), 4},
        {"AVC without its PPS count", PARAMETER_SETS_AVC,
         Bytes(avc.begin(), avc.begin() + 6 + 2 + kSps.size()), 4},
        {"AVC of another version", PARAMETER_SETS_AVC,
         fixture::Concat({{0x02}, Bytes(avc.begin() + 1, avc.end())}), 4},
        {"AVC without parameter sets", PARAMETER_SETS_AVC, codec_test::Record({}, {}), 4},
        {"a unit too large for 1-byte lengths", PARAMETER_SETS_AVC, large, 1},
        {"length size 0", PARAMETER_SETS_AVC, avc, 0},
        {"length size 5", PARAMETER_SETS_AVC, avc, 5},
        {"HEVC cut inside its arrays", PARAMETER_SETS_HEVC,
         Bytes(fixture::kHevcMain10Record.begin(), fixture::kHevcMain10Record.end() - 1), 4},
        {"HEVC shorter than its fixed part", PARAMETER_SETS_HEVC,
         Bytes(fixture::kHevcMain10Record.begin(), fixture::kHevcMain10Record.begin() + 22), 4},
    };
    // Zero is the answer for failure and also for a well-formed record without units, so a caller
    // cannot tell the two apart by the size.
    for (const Case &c : cases) {
        EXPECT_EQ(ParameterSetUnits(c.kind, c.record.data(), uint32_t(c.record.size()),
                                    c.lengthSize, nullptr, 0),
                  0u)
            << c.name;
    }
    // The same record works with two-byte lengths, which shows that the one-byte row failed
    // because 300 exceeds 255 and not because of the record.
    EXPECT_EQ(
        ParameterSetUnits(PARAMETER_SETS_AVC, large.data(), uint32_t(large.size()), 2, nullptr, 0),
        2u + 300u + 2u + codec_test::kPps.size());
    EXPECT_EQ(RecordNalLengthSize(PARAMETER_SETS_HEVC, avc.data(), uint32_t(avc.size())), 0u);
}

}  // namespace
