/*
 * Feeds hand-written four-byte MPEG audio headers to MpegAudioParseFrameHeader and checks both of
 * its answers, 1 for a header it understands and 0 for one it refuses. Accepted headers come from
 * a table and are parsed twice, first alone and then with filler behind them, with ExpectHeader
 * comparing the fields after each parse. Refused inputs go through a second table, which also
 * checks that the caller's bit rate survives the failed call. The tests share no mutable state, so
 * a new row affects no other.
 */
#include "codec/mpeg_audio_header.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/codec/codec_test_support.h"

namespace {

using codec_test::Bytes;
using codec_test::ExactBytes;

struct HeaderCase {
    const char *name;
    Bytes bytes;
    // Filled by position in the table below, so its values must stay in the declaration order of
    // MpegAudioFrameHeader.
    MpegAudioFrameHeader expected;
};

// version, layer, bit rate, sample rate, channel mode, channels, samples, padding, length
const HeaderCase kHeaders[] = {
    {"MPEG-1 layer III 44100 Hz stereo 128 kbit/s",
     {0xFF, 0xFB, 0x90, 0x00},
     {MPEG_AUDIO_VERSION_1, 3, 128000, 44100, MPEG_AUDIO_STEREO, 2, 1152, 0, 417}},
    // The padding slot is the frame's, not the stream's: the length leaves it out.
    {"the same padded",
     {0xFF, 0xFB, 0x92, 0x00},
     {MPEG_AUDIO_VERSION_1, 3, 128000, 44100, MPEG_AUDIO_STEREO, 2, 1152, 1, 417}},
    {"MPEG-1 layer III 48000 Hz joint stereo 320 kbit/s with a CRC",
     {0xFF, 0xFA, 0xE4, 0x40},
     {MPEG_AUDIO_VERSION_1, 3, 320000, 48000, MPEG_AUDIO_JOINT_STEREO, 2, 1152, 0, 960}},
    {"MPEG-1 layer III 32000 Hz mono 64 kbit/s",
     {0xFF, 0xFB, 0x58, 0xC0},
     {MPEG_AUDIO_VERSION_1, 3, 64000, 32000, MPEG_AUDIO_MONO, 1, 1152, 0, 288}},
    {"MPEG-2 layer III 22050 Hz mono 32 kbit/s",
     {0xFF, 0xF3, 0x40, 0xC0},
     {MPEG_AUDIO_VERSION_2, 3, 32000, 22050, MPEG_AUDIO_MONO, 1, 576, 0, 104}},
    {"MPEG-2 layer III 16000 Hz stereo 160 kbit/s",
     {0xFF, 0xF3, 0xE8, 0x00},
     {MPEG_AUDIO_VERSION_2, 3, 160000, 16000, MPEG_AUDIO_STEREO, 2, 576, 0, 720}},
    {"MPEG-2.5 layer III 8000 Hz mono 8 kbit/s",
     {0xFF, 0xE3, 0x18, 0xC4},
     {MPEG_AUDIO_VERSION_2_5, 3, 8000, 8000, MPEG_AUDIO_MONO, 1, 576, 0, 72}},
    {"MPEG-2.5 layer III 11025 Hz dual channel 24 kbit/s padded",
     {0xFF, 0xE3, 0x32, 0x80},
     {MPEG_AUDIO_VERSION_2_5, 3, 24000, 11025, MPEG_AUDIO_DUAL_CHANNEL, 2, 576, 1, 156}},
    {"MPEG-1 layer II 48000 Hz dual channel 192 kbit/s",
     {0xFF, 0xFD, 0xA4, 0x80},
     {MPEG_AUDIO_VERSION_1, 2, 192000, 48000, MPEG_AUDIO_DUAL_CHANNEL, 2, 1152, 0, 576}},
    {"MPEG-2 layer II 22050 Hz stereo 160 kbit/s",
     {0xFF, 0xF5, 0xE0, 0x00},
     {MPEG_AUDIO_VERSION_2, 2, 160000, 22050, MPEG_AUDIO_STEREO, 2, 1152, 0, 1044}},
    // Layer I counts in 4-byte slots.
    {"MPEG-1 layer I 44100 Hz stereo 32 kbit/s",
     {0xFF, 0xFF, 0x10, 0x00},
     {MPEG_AUDIO_VERSION_1, 1, 32000, 44100, MPEG_AUDIO_STEREO, 2, 384, 0, 32}},
    {"MPEG-1 layer I 32000 Hz stereo 448 kbit/s",
     {0xFF, 0xFF, 0xE8, 0x00},
     {MPEG_AUDIO_VERSION_1, 1, 448000, 32000, MPEG_AUDIO_STEREO, 2, 384, 0, 672}},
    {"MPEG-2 layer I 24000 Hz mono 256 kbit/s",
     {0xFF, 0xF7, 0xE4, 0xC0},
     {MPEG_AUDIO_VERSION_2, 1, 256000, 24000, MPEG_AUDIO_MONO, 1, 384, 0, 512}},
};

// Uses EXPECT throughout, so one wrong header reports all its differing fields at once. A field
// added to the struct goes unchecked until it gets a line here.
void ExpectHeader(const MpegAudioFrameHeader &actual, const MpegAudioFrameHeader &expected) {
    EXPECT_EQ(actual.version, expected.version);
    EXPECT_EQ(actual.layer, expected.layer);
    EXPECT_EQ(actual.bitrate, expected.bitrate);
    EXPECT_EQ(actual.sampleRate, expected.sampleRate);
    EXPECT_EQ(actual.channelMode, expected.channelMode);
    EXPECT_EQ(actual.channels, expected.channels);
    EXPECT_EQ(actual.samplesPerFrame, expected.samplesPerFrame);
    EXPECT_EQ(actual.padding, expected.padding);
    EXPECT_EQ(actual.frameLength, expected.frameLength);
}

TEST(MpegAudioFrameHeader, GivesEveryVersionAndLayer) {
    for (const HeaderCase &c : kHeaders) {
        SCOPED_TRACE(c.name);
        ExactBytes exact(c.bytes);
        MpegAudioFrameHeader header;
        // ASSERT rather than EXPECT, because the header is uninitialised until a parse succeeds
        // and comparing it after a failure would read indeterminate values.
        ASSERT_EQ(MpegAudioParseFrameHeader(exact.data(), exact.size(), &header), 1);
        ExpectHeader(header, c.expected);
        // The frame's data after the header changes nothing.
        Bytes frame = c.bytes;
        frame.resize(64, 0x55);
        ExactBytes longer(frame);
        ASSERT_EQ(MpegAudioParseFrameHeader(longer.data(), longer.size(), &header), 1);
        ExpectHeader(header, c.expected);
    }
}

// Most rows alter a few bits of the accepted FF FB 90 00. For example, 0xEB sets the version bits
// to the reserved 01, and 0xF9 clears the layer bits, as the ADTS row's 0xF1 does too.
TEST(MpegAudioFrameHeader, RefusesWhatIsNoFrameOfAKnownLength) {
    const struct {
        const char *name;
        Bytes bytes;
    } cases[] = {
        {"no sync", {0xFE, 0xFB, 0x90, 0x00}},
        {"sync cut to ten bits", {0xFF, 0xDB, 0x90, 0x00}},
        {"reserved version", {0xFF, 0xEB, 0x90, 0x00}},
        {"reserved layer", {0xFF, 0xF9, 0x90, 0x00}},
        {"free format", {0xFF, 0xFB, 0x00, 0x00}},
        {"bit rate index 15", {0xFF, 0xFB, 0xF0, 0x00}},
        {"reserved sample rate", {0xFF, 0xFB, 0x9C, 0x00}},
        {"an AAC ADTS header", {0xFF, 0xF1, 0x50, 0x80}},
        {"header cut", {0xFF, 0xFB, 0x90}},
        {"empty", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ExactBytes exact(c.bytes);
        MpegAudioFrameHeader header = {};
        // A marker value: if it is still there after the call, the refused parse did not write the
        // bit rate.
        header.bitrate = 12345;
        EXPECT_EQ(MpegAudioParseFrameHeader(exact.data(), exact.size(), &header), 0);
        EXPECT_EQ(header.bitrate, 12345u);
    }
    // A null pointer with a plausible size must be refused as well. This header can stay
    // uninitialised because nothing reads it afterwards.
    MpegAudioFrameHeader header;
    EXPECT_EQ(MpegAudioParseFrameHeader(nullptr, 4, &header), 0);
}

}  // namespace
