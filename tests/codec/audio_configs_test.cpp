/*
 * Checks the OpusHead, FLAC STREAMINFO and AC-3/E-AC-3 frame header parsers against headers from
 * real encoders and altered copies of them. Each parser takes a pointer and a size, fills an info
 * struct and returns 1, or 0 when it refuses the input. The tests share only the byte constants
 * and Join(), and depend on no order among themselves. Most also shorten their input to settle how
 * many bytes a parser needs.
 */
#include "codec/audio_configs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/codec/codec_test_support.h"

namespace {

using codec_test::Bytes;
using codec_test::ExactBytes;

// OpusHead written by libopus and FFmpeg for 5.1: mapping family 1, four streams, two coupled.
const Bytes kOpusHead51 = {0x4f, 0x70, 0x75, 0x73, 0x48, 0x65, 0x61, 0x64, 0x01,
                           0x06, 0x38, 0x01, 0x80, 0xbb, 0x00, 0x00, 0x00, 0x00,
                           0x01, 0x04, 0x02, 0x00, 0x04, 0x01, 0x02, 0x03, 0x05};

// STREAMINFO FFmpeg's FLAC encoder wrote for 44.1 kHz stereo 24-bit, bare as FFmpeg 8.1 puts it
// into FLV.
const Bytes kStreamInfo = {0x12, 0x00, 0x12, 0x00, 0x00, 0x13, 0x2f, 0x00, 0x13, 0x2f, 0x0a, 0xc4,
                           0x43, 0x70, 0x00, 0x00, 0x11, 0x3a, 0x94, 0x10, 0x93, 0x3e, 0x95, 0xfb,
                           0x8c, 0x76, 0x90, 0xb4, 0x0c, 0xef, 0xe7, 0xa5, 0x83, 0x65};

Bytes Join(const Bytes &a, const Bytes &b) {
    Bytes joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    return joined;
}

TEST(OpusHead, ARealHeaderGivesChannelsAndPreSkip) {
    ExactBytes head(kOpusHead51);
    OpusHeadInfo info;
    ASSERT_EQ(OpusParseHead(head.data(), head.size(), &info), 1);
    EXPECT_EQ(info.channels, 6u);
    EXPECT_EQ(info.preSkip, 312u);
    EXPECT_EQ(info.inputSampleRate, 48000u);
    EXPECT_EQ(info.mappingFamily, 1u);
    EXPECT_EQ(info.streamCount, 4u);
    EXPECT_EQ(info.coupledCount, 2u);
    // Losing just the last byte of the mapping table is enough for the header to be refused.
    for (size_t length = 0; length < kOpusHead51.size(); ++length) {
        ExactBytes cut(kOpusHead51, length);
        EXPECT_EQ(OpusParseHead(cut.data(), cut.size(), &info), 0) << length;
    }
}

TEST(OpusHead, FamilyZeroIsMonoOrStereoWithoutATable) {
    // The first 19 bytes end with the mapping family. Byte 9 is the channel count and byte 18 the
    // family, so these edits make a complete family 0 header.
    Bytes stereo(kOpusHead51.begin(), kOpusHead51.begin() + 19);
    stereo[9] = 2;
    stereo[18] = 0;
    ExactBytes exact(stereo);
    OpusHeadInfo info;
    ASSERT_EQ(OpusParseHead(exact.data(), exact.size(), &info), 1);
    EXPECT_EQ(info.channels, 2u);
    // Family 0 has no stream counts in its bytes, so the parser derives them: stereo is one
    // coupled stream.
    EXPECT_EQ(info.coupledCount, 1u);
    Bytes wide = stereo;
    wide[9] = 3;
    Bytes none = stereo;
    none[9] = 0;
    Bytes future = stereo;
    // Version 16 has a non-zero upper half, which marks an incompatible layout, so it is refused.
    future[8] = 16;
    Bytes magic = stereo;
    magic[0] = 'o';
    for (const Bytes &bad : {wide, none, future, magic}) {
        ExactBytes bytes(bad);
        EXPECT_EQ(OpusParseHead(bytes.data(), bytes.size(), &info), 0);
    }
}

TEST(FlacStreamInfo, BareMarkedAndBlockHeaderFormsGiveTheSameValues) {
    const Bytes header = {0x80, 0x00, 0x00, 0x22};  // last block, STREAMINFO, 34 bytes
    const Bytes marker = {'f', 'L', 'a', 'C'};
    // The wrappers add four or eight bytes, giving 34, 38, 42 and 38 bytes. The marker directly
    // before the bare block, without a block header, is accepted as well.
    const Bytes forms[] = {kStreamInfo, Join(header, kStreamInfo),
                           Join(marker, Join(header, kStreamInfo)), Join(marker, kStreamInfo)};
    for (const Bytes &form : forms) {
        ExactBytes exact(form);
        FlacStreamInfo info;
        ASSERT_EQ(FlacParseStreamInfo(exact.data(), exact.size(), &info), 1) << form.size();
        EXPECT_EQ(info.sampleRate, 44100u);
        EXPECT_EQ(info.channels, 2u);
        EXPECT_EQ(info.bitsPerSample, 24u);
        EXPECT_EQ(info.minBlockSize, 4608u);
        EXPECT_EQ(info.totalSamples, 4410u);
        for (size_t length = 0; length < form.size(); ++length) {
            ExactBytes cut(form, length);
            // The result is left open here, because a wrapped form cut to 34 bytes is as long as a
            // complete bare one. Only cuts of the bare form are required to fail, in the loop
            // further down.
            FlacParseStreamInfo(cut.data(), cut.size(), &info);
        }
    }
    for (size_t length = 0; length < kStreamInfo.size(); ++length) {
        ExactBytes cut(kStreamInfo, length);
        FlacStreamInfo info;
        EXPECT_EQ(FlacParseStreamInfo(cut.data(), cut.size(), &info), 0) << length;
    }
}

TEST(Ac3Frame, SyncFramesGiveRateChannelsAndSize) {
    struct Case {
        Bytes header;
        uint32_t isEac3, sampleRate, channels, bitrate, frameSize;
    };
    // The first bytes of frames FFmpeg's encoders wrote.
    const Case cases[] = {
        {{0x0b, 0x77, 0x42, 0x23, 0x5c, 0x40, 0xeb, 0xf8}, 0, 44100, 6, 384000, 1670},
        {{0x0b, 0x77, 0x93, 0xe6, 0x8c, 0x40, 0x43, 0xe1}, 0, 32000, 2, 96000, 576},
        {{0x0b, 0x77, 0x03, 0x7f, 0x3f, 0x87, 0xc0, 0x00}, 1, 48000, 6, 0, 1792},
        {{0x0b, 0x77, 0x00, 0xff, 0xd6, 0x80, 0x00, 0x00}, 1, 22050, 3, 0, 512},
    };
    for (const Case &c : cases) {
        ExactBytes exact(c.header);
        Ac3FrameInfo frame;
        ASSERT_EQ(Ac3ParseFrameHeader(exact.data(), exact.size(), &frame), 1) << c.sampleRate;
        EXPECT_EQ(frame.isEac3, c.isEac3);
        EXPECT_EQ(frame.sampleRate, c.sampleRate);
        EXPECT_EQ(frame.channels, c.channels);
        EXPECT_EQ(frame.bitrate, c.bitrate);
        EXPECT_EQ(frame.frameSize, c.frameSize);
    }
}

TEST(Ac3Frame, BadSyncRateOrStreamIdIsRejected) {
    // The third entry is accepted although the others fail: bsid 11 switches to the E-AC-3
    // reading, in which the same bits are valid. Its seven bytes are enough, while the last entry
    // has six and is refused.
    const Bytes cases[] = {
        {0x0b, 0x78, 0x42, 0x23, 0x5c, 0x40, 0xeb},  // sync word
        {0x0b, 0x77, 0x42, 0x23, 0xdc, 0x40, 0xeb},  // AC-3 fscod 3
        {0x0b, 0x77, 0x42, 0x23, 0x5c, 0x58, 0xeb},  // bsid 11 with AC-3 fields: E-AC-3 fscod 1
        {0x0b, 0x77, 0x00, 0xff, 0xf0, 0x80, 0x00},  // E-AC-3 fscod 3, fscod2 3
        {0x0b, 0x77, 0x42, 0x23, 0x5c, 0x88, 0xeb},  // bsid 17
        {0x0b, 0x77, 0x42, 0x23, 0x5c, 0x40},        // short
    };
    for (const Bytes &bytes : cases) {
        ExactBytes exact(bytes);
        Ac3FrameInfo frame;
        // The one success is picked out as cases[2], so inserting or moving entries before it
        // changes which input is expected to parse.
        EXPECT_EQ(Ac3ParseFrameHeader(exact.data(), exact.size(), &frame),
                  bytes == cases[2] ? 1 : 0);
    }
}

}  // namespace
