/*
 * Checks the AV1 and VP9 configuration parsers with bytes from real encoders and with headers
 * built bit by bit. For AV1 the data goes through two steps: Av1ParseCodecConfig reads the four
 * fixed bytes and hands on the OBUs behind them, which Av1FindSequenceHeader then searches. For
 * VP9 the configuration record and the key frame header are parsed independently of each other.
 * The parsers return 1 on success and 0 otherwise, and malformed or shortened inputs have to give
 * 0.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec/av1_config.h"
#include "codec/vp9_config.h"
#include "tests/codec/codec_test_support.h"

namespace {

using codec_test::BitWriter;
using codec_test::Bytes;
using codec_test::ExactBytes;

// av1C written by SVT-AV1 and FFmpeg for 426x240 Main 10-bit, BT.709, full range: the four
// fixed bytes and the sequence header OBU with its size field.
const Bytes kAv1Record = {0x81, 0x00, 0x4c, 0x00, 0x0a, 0x0e, 0x00, 0x00, 0x00, 0x04,
                          0x3e, 0xa7, 0xbc, 0x02, 0xf8, 0x50, 0x10, 0x10, 0x18, 0x40};

// The start of a key frame libvpx wrote for 352x288 profile 0, BT.709, studio range.
const Bytes kVp9KeyFrame = {0x82, 0x49, 0x83, 0x42, 0x40, 0x15, 0xf0, 0x11, 0xf6, 0x08, 0x38, 0x24,
                            0x1c, 0x18, 0x4a, 0x00, 0x09, 0x60, 0x7f, 0xd9, 0xfa, 0x3e, 0x8b, 0xe7};

TEST(Av1Config, TheRecordOfARealStreamGivesItsSequenceHeader) {
    ExactBytes record(kAv1Record);
    Av1CodecConfig config;
    ASSERT_EQ(Av1ParseCodecConfig(record.data(), record.size(), &config), 1);
    EXPECT_EQ(config.seqProfile, 0u);
    EXPECT_EQ(config.bitDepth, 10u);
    EXPECT_EQ(config.chromaSubsamplingX, 1u);
    EXPECT_EQ(config.chromaSubsamplingY, 1u);
    Av1SequenceHeader header;
    // The picture size is not in the fixed bytes, so it takes this second call on the OBUs the
    // record handed over.
    ASSERT_EQ(Av1FindSequenceHeader(config.configObus, config.configObusSize, &header), 1);
    EXPECT_EQ(header.maxFrameWidth, 426u);
    EXPECT_EQ(header.maxFrameHeight, 240u);
    EXPECT_EQ(header.bitDepth, 10u);
    EXPECT_EQ(header.subsamplingX, 1u);
    EXPECT_EQ(header.subsamplingY, 1u);
    EXPECT_EQ(header.colorDescriptionPresent, 1u);
    EXPECT_EQ(header.colorPrimaries, 1u);
    EXPECT_EQ(header.transferCharacteristics, 1u);
    EXPECT_EQ(header.matrixCoefficients, 1u);
    EXPECT_EQ(header.colorRange, 1u);
}

TEST(Av1Config, EveryTruncationFailsWithoutReadingPastIt) {
    for (size_t length = 0; length < kAv1Record.size(); ++length) {
        ExactBytes record(kAv1Record, length);
        Av1CodecConfig config;
        Av1SequenceHeader header;
        // The && keeps config from being read when the first call fails and may not have filled
        // it. A cut after the four fixed bytes may pass the first call, so it is the pair that has
        // to fail.
        bool parsed = Av1ParseCodecConfig(record.data(), record.size(), &config) == 1 &&
                      Av1FindSequenceHeader(config.configObus, config.configObusSize, &header) == 1;
        EXPECT_FALSE(parsed) << length;
    }
}

TEST(Av1Config, TheMarkerAndVersionAreRequired) {
    // 0x01 has the right version without the marker bit; 0x82 has the marker with version 2.
    for (uint8_t first : {uint8_t(0x01), uint8_t(0x82)}) {
        Bytes bytes = kAv1Record;
        bytes[0] = first;
        ExactBytes record(bytes);
        Av1CodecConfig config;
        EXPECT_EQ(Av1ParseCodecConfig(record.data(), record.size(), &config), 0) << int(first);
    }
}

// A reduced still-picture sequence header OBU without a size field, after a padding OBU.
TEST(Av1Config, OtherObusArePassedAndTheLastMayLackItsSize) {
    BitWriter w;
    w.Bits(3, 1).Bits(1, 1).Bits(1, 1).Bits(5, 8);  // profile 1, still, reduced, level 8
    // The first two fields give the widths of the next two, minus one: 10 means 11 bits. The sizes
    // are stored minus one as well, so 1999 and 1079 stand for 2000 and 1080.
    w.Bits(4, 10).Bits(4, 10).Bits(11, 1999).Bits(11, 1079);
    w.Bits(3, 0).Bits(3, 0);  // superblock and intra tools; superres, cdef, restoration
    w.Bits(1, 0).Bits(1, 0);  // 8-bit, no colour description (profile 1 has no mono bit)
    // Profile 1 is 4:4:4 by definition, so no subsampling bits are written between these two, and
    // the parser has to report 0 and 0 by itself.
    w.Bits(1, 1).Bits(1, 0);  // full range, separate_uv_delta_q
    Bytes payload = w.Data();
    // 0x7A is OBU type 15 with a size field, so the search has to step over its two bytes. 0x08 is
    // type 1 without a size field and therefore reaches to the end of the data.
    Bytes obus = {0x7A, 0x02, 0xAA, 0xBB, 0x08};  // padding OBU of two bytes, then a bare header
    obus.insert(obus.end(), payload.begin(), payload.end());
    ExactBytes exact(obus);
    Av1SequenceHeader header;
    ASSERT_EQ(Av1FindSequenceHeader(exact.data(), exact.size(), &header), 1);
    EXPECT_EQ(header.seqProfile, 1u);
    EXPECT_EQ(header.seqLevelIdx0, 8u);
    EXPECT_EQ(header.maxFrameWidth, 2000u);
    EXPECT_EQ(header.maxFrameHeight, 1080u);
    EXPECT_EQ(header.subsamplingX, 0u);
    EXPECT_EQ(header.subsamplingY, 0u);
    EXPECT_EQ(header.colorRange, 1u);
    // Without a colour description the primaries default to 2, unspecified.
    EXPECT_EQ(header.colorPrimaries, 2u);
}

TEST(Av1Config, ASizeRunningPastTheDataIsRejected) {
    // In the first entry 0x20 claims 32 bytes where one is left. In the second each size byte has
    // its continuation bit set, so the size never ends within the eight bytes it may take.
    const Bytes cases[] = {
        {0x0A, 0x20, 0x00},                                      // size beyond the data
        {0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // leb128 without an end
        {0x8A, 0x01, 0x00},                                      // forbidden bit
        {0x0E},                                                  // extension byte missing
    };
    for (const Bytes &bytes : cases) {
        ExactBytes exact(bytes);
        Av1SequenceHeader header;
        EXPECT_EQ(Av1FindSequenceHeader(exact.data(), exact.size(), &header), 0);
    }
}

TEST(Vp9Config, TheKeyFrameOfARealStreamGivesItsSize) {
    ExactBytes frame(kVp9KeyFrame);
    Vp9FrameHeader header;
    ASSERT_EQ(Vp9ParseKeyFrameHeader(frame.data(), frame.size(), &header), 1);
    EXPECT_EQ(header.profile, 0u);
    EXPECT_EQ(header.bitDepth, 8u);
    EXPECT_EQ(header.colorSpace, 2u);
    EXPECT_EQ(header.colorRange, 0u);
    EXPECT_EQ(header.width, 352u);
    EXPECT_EQ(header.height, 288u);
    // The flag for a separate render size is clear in this frame, so the render width is taken
    // from the frame width.
    EXPECT_EQ(header.renderWidth, 352u);
    // The header up to the render size takes 70 bits.
    for (size_t length = 0; length < 9; ++length) {
        ExactBytes cut(kVp9KeyFrame, length);
        EXPECT_EQ(Vp9ParseKeyFrameHeader(cut.data(), cut.size(), &header), 0) << length;
    }
}

TEST(Vp9Config, InterFramesAndShownExistingFramesCarryNoSize) {
    Bytes inter = kVp9KeyFrame;
    // 0x82 is the frame marker 10, two zero profile bits, show_existing_frame 0, frame_type 0,
    // show_frame 1 and a last zero. Setting one bit gives 0x86 or 0x88; 0x42 changes the marker
    // itself to 01.
    inter[0] = 0x86;  // frame_type 1
    Bytes existing = kVp9KeyFrame;
    existing[0] = 0x88;  // show_existing_frame
    Bytes marker = kVp9KeyFrame;
    marker[0] = 0x42;
    for (const Bytes &bytes : {inter, existing, marker}) {
        ExactBytes frame(bytes);
        Vp9FrameHeader header;
        EXPECT_EQ(Vp9ParseKeyFrameHeader(frame.data(), frame.size(), &header), 0);
    }
}

TEST(Vp9Config, AHighBitDepthFourFourFourKeyFrameWithItsRenderSize) {
    BitWriter w;
    // The low profile bit comes before the high one; both are set, which makes 3. Only profile 3
    // has the reserved zero bit after them.
    w.Bits(2, 2).Bits(1, 1).Bits(1, 1).Bits(1, 0);  // profile 3 and its reserved bit
    w.Bits(1, 0).Bits(1, 0).Bits(1, 1).Bits(1, 0).Bits(24, 0x498342);
    // From profile 2 on, the first bit chooses between 10 and 12 bits. Profile 3 also writes its
    // subsampling bits, both zero here for 4:4:4, and a reserved bit.
    w.Bits(1, 1).Bits(3, 1).Bits(1, 1).Bits(1, 0).Bits(1, 0).Bits(1, 0);  // 12-bit, 4:4:4
    // Sizes are stored minus one. The single set bit announces a render size of its own, so 1439
    // gives a render width of 1440 beside a frame width of 1920.
    w.Bits(16, 1919).Bits(16, 1079).Bits(1, 1).Bits(16, 1439).Bits(16, 1079);
    ExactBytes frame(w.Data());
    Vp9FrameHeader header;
    ASSERT_EQ(Vp9ParseKeyFrameHeader(frame.data(), frame.size(), &header), 1);
    EXPECT_EQ(header.profile, 3u);
    EXPECT_EQ(header.bitDepth, 12u);
    EXPECT_EQ(header.subsamplingX, 0u);
    EXPECT_EQ(header.colorRange, 1u);
    EXPECT_EQ(header.width, 1920u);
    EXPECT_EQ(header.renderWidth, 1440u);
    EXPECT_EQ(header.renderHeight, 1080u);
}

TEST(Vp9Config, TheRecordGivesProfileLevelDepthAndColour) {
    // The first four bytes are the version and its flags. 0xA3 splits into depth 10, chroma
    // subsampling 1 and the full range bit. The last two bytes are the length of the
    // initialization data, here zero.
    const Bytes record = {0x01, 0x00, 0x00, 0x00, 0x02, 0x1F, 0xA3, 0x09, 0x10, 0x09, 0x00, 0x00};
    ExactBytes exact(record);
    Vp9CodecConfig config;
    ASSERT_EQ(Vp9ParseCodecConfig(exact.data(), exact.size(), &config), 1);
    EXPECT_EQ(config.profile, 2u);
    EXPECT_EQ(config.level, 31u);
    EXPECT_EQ(config.bitDepth, 10u);
    EXPECT_EQ(config.chromaSubsampling, 1u);
    EXPECT_EQ(config.videoFullRange, 1u);
    EXPECT_EQ(config.colourPrimaries, 9u);
    EXPECT_EQ(config.transferCharacteristics, 16u);
    EXPECT_EQ(config.matrixCoefficients, 9u);
    // The cut removes half of that zero length, so the field is required even when no data follows
    // it.
    ExactBytes cut(record, record.size() - 1);
    EXPECT_EQ(Vp9ParseCodecConfig(cut.data(), cut.size(), &config), 0);
    Bytes version0 = record;
    version0[0] = 0;
    ExactBytes old(version0);
    EXPECT_EQ(Vp9ParseCodecConfig(old.data(), old.size(), &config), 0);
}

}  // namespace
