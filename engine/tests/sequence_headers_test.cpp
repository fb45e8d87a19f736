// The sequence-header handlers the probe gives AVC and AAC configurations to: the first
// configuration of each stream is kept, and the stream description takes what the codec
// parsers read in it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec/avc_config.h"
#include "engine/flv.h"
#include "engine/flv_internal.h"
#include "engine/sequence_headers.h"
#include "engine/tests/test_parser.h"
#include "tests/codec/avc_records.h"
#include "tests/codec/codec_test_support.h"
#include "tests/support/flv_writer.h"

namespace {

using codec_test::BuildSps;
using codec_test::Bytes;
using codec_test::ExactBytes;
using codec_test::kPps;
using codec_test::Record;
using codec_test::SpsCase;
using codec_test::SpsCases;
using codec_test::SpsCodingCase;
using codec_test::SpsCodingCases;
using codec_test::SpsNal;
using enginetest::TestParser;

// Hands AVC payloads to FlvDescribeVideoPayload and reads the outcome from the parser's stream
// description. The defaults of Deliver describe an ordinary sequence header; tests override them
// to show which deliveries are passed over.
class AvcHandler : public testing::Test {
protected:
    uint32_t Deliver(const Bytes &payload, uint32_t frameType = 1, bool isSequenceStart = true) {
        // The buffer is local to this call, so the configuration that Stored() reads later must
        // not point into it.
        ExactBytes data(payload);
        return FlvDescribeVideoPayload(parser_.get(), FLV_CODEC_AVC, data.data(), data.size(),
                                       frameType, isSequenceStart);
    }
    Bytes Stored() const {
        const FlvStreamInfo &info = parser_.file().info;
        // Absent and empty both come back as empty Bytes, so tests that care about the difference
        // look at the pointer itself.
        return info.videoConfig ? Bytes(info.videoConfig, info.videoConfig + info.videoConfigSize)
                                : Bytes();
    }
    void PresetPicture() {
        // Unusual values, so that a picture left alone can be told from one that was zeroed or set
        // to a default such as 1:1.
        parser_.file().info.width = 176;
        parser_.file().info.height = 144;
        parser_.file().info.sarX = 7;
        parser_.file().info.sarY = 5;
    }
    void ExpectPicture(int32_t width, int32_t height, uint32_t sarX, uint32_t sarY) const {
        EXPECT_EQ(parser_.file().info.width, width);
        EXPECT_EQ(parser_.file().info.height, height);
        EXPECT_EQ(parser_.file().info.sarX, sarX);
        EXPECT_EQ(parser_.file().info.sarY, sarY);
    }

    TestParser parser_;
};

// Runs the SPS parser by itself first, then the same SPS inside a record through the handler. The
// handler's result does not depend on the SPS: even when it gives no picture, the call returns
// FLV_OK and the record is stored byte for byte.
TEST_F(AvcHandler, SpsGivesPictureSizeAndAspectRatio) {
    for (const SpsCase &c : SpsCases()) {
        SCOPED_TRACE(c.name);
        ExactBytes data(c.payload);
        AvcSpsInfo sps = {};
        EXPECT_EQ(AvcParseSps(data.data(), data.size(), &sps), c.parses);

        // Needed for each case, because a parser that already has a configuration ignores the next
        // one.
        parser_.Reset();
        PresetPicture();
        const Bytes record = Record({SpsNal(c.payload)}, {kPps});
        ASSERT_EQ(Deliver(record), FLV_OK);
        EXPECT_EQ(Stored(), record);
        // The expected values are width, height, then the two aspect ratio terms. Without them the
        // preset picture has to survive.
        if (c.picture) {
            const std::vector<int64_t> &p = *c.picture;
            ExpectPicture(int32_t(p[0]), int32_t(p[1]), uint32_t(p[2]), uint32_t(p[3]));
        } else {
            ExpectPicture(176, 144, 7, 5);
        }
    }
}

TEST_F(AvcHandler, SpsGivesBitDepthChromaFormatAndColour) {
    for (const SpsCodingCase &c : SpsCodingCases()) {
        SCOPED_TRACE(c.name);
        parser_.Reset();
        ASSERT_EQ(Deliver(Record({SpsNal(BuildSps(c.fields))}, {kPps})), FLV_OK);
        const FlvStreamInfo &info = parser_.file().info;
        EXPECT_EQ(info.bitDepth, c.bitDepth);
        EXPECT_EQ(info.chromaFormat, c.chromaFormat);
        EXPECT_EQ((info.flags & FLV_INFO_COLOR) != 0, c.colour);
        // The code points and the range are compared only when the flag is set, since the flag is
        // what says that they were given.
        if (c.colour) {
            EXPECT_EQ((std::vector<uint32_t>{info.colorPrimaries, info.transferCharacteristics,
                                             info.matrixCoefficients}),
                      c.codePoints);
            EXPECT_EQ(info.fullRange, c.fullRange);
        }
    }
}

TEST_F(AvcHandler, HighPredictiveRecordFromAnEncoder) {
    // x264 picks High 4:4:4 Predictive (profile 244) for RGB input: 96 x 64, 4:4:4.
    const Bytes record = {0x01, 0xF4, 0x00, 0x0A, 0xFF, 0xE1, 0x00, 0x17, 0x67, 0xF4, 0x00,
                          0x0A, 0x91, 0x9B, 0x28, 0xC4, 0xD8, 0x08, 0x80, 0x00, 0x00, 0x03,
                          0x00, 0x80, 0x00, 0x00, 0x0F, 0x07, 0x89, 0x12, 0xCB, 0x01, 0x00,
                          0x06, 0x68, 0xEA, 0xE3, 0xC4, 0x48, 0x44, 0xFF, 0xF8, 0xF8, 0x00};
    ASSERT_EQ(Deliver(record), FLV_OK);
    ExpectPicture(96, 64, 1, 1);
}

TEST_F(AvcHandler, OnlyTheFirstSequenceHeaderCounts) {
    const Bytes first = fixture::AvcRecord1080p();
    const Bytes second = Record({SpsNal({0x42, 0xC0, 0x1E, 0xDA, 0x01, 0x40, 0x16, 0xE4})}, {kPps});
    // Frame type 5 and a payload that is no sequence start are both accepted and passed over. They
    // must not count as the first configuration, or the real one after them would be ignored.
    ASSERT_EQ(Deliver(second, 5), FLV_OK);
    ASSERT_EQ(Deliver(second, 1, false), FLV_OK);
    EXPECT_EQ(parser_.file().info.videoConfig, nullptr);
    ASSERT_EQ(Deliver(first), FLV_OK);
    // Also returns FLV_OK, so the unchanged bytes and the 1920 x 1080 picture are what show that
    // it was ignored.
    ASSERT_EQ(Deliver(second), FLV_OK);
    EXPECT_EQ(Stored(), first);
    EXPECT_EQ(parser_.file().info.videoConfigSize, 28u);
    ExpectPicture(1920, 1080, 1, 1);
}

TEST_F(AvcHandler, EmptyOrAbsentPayload) {
    // A null pointer is an error even with a plausible size, while an empty payload is accepted
    // and stores nothing.
    EXPECT_EQ(FlvDescribeVideoPayload(parser_.get(), FLV_CODEC_AVC, nullptr, 28, 1, true),
              FLV_E_INVALID_ARG);
    EXPECT_EQ(Deliver({}), FLV_OK);
    EXPECT_EQ(parser_.file().info.videoConfig, nullptr);
    EXPECT_EQ(parser_.file().info.videoConfigSize, 0u);
}

TEST_F(AvcHandler, UnusableRecordKeepsBytesAndPicture) {
    Bytes emptySps = fixture::AvcRecord1080p();
    // Bytes 6 and 7 hold the SPS length and the 13 SPS bytes follow from offset 8. Removing them
    // and clearing byte 7 leaves a 15-byte record whose length fields still agree, with an SPS of
    // zero bytes.
    emptySps.erase(emptySps.begin() + 8, emptySps.begin() + 21);
    emptySps[7] = 0;
    Bytes headerOnlySps = Record({{0x67}}, {kPps});
    std::vector<Bytes> payloads = {emptySps, headerOnlySps, Record({}, {kPps})};
    const Bytes good = fixture::AvcRecord1080p();
    // Cuts the 28-byte record to 1 up to 27 bytes. From 21 bytes on the SPS is whole (8 + 13), yet
    // the picture must stay as it was, because the record breaks off before the end of its PPS.
    // Length 0 is left out since nothing would be stored for it.
    for (size_t length = 1; length < good.size(); length++) {
        payloads.emplace_back(good.begin(), good.begin() + length);
    }
    for (const Bytes &payload : payloads) {
        SCOPED_TRACE(testing::Message() << payload.size() << " bytes");
        parser_.Reset();
        PresetPicture();
        ASSERT_EQ(Deliver(payload), FLV_OK);
        EXPECT_EQ(Stored(), payload);
        ExpectPicture(176, 144, 7, 5);
    }
}

// Gives 48000 Hz, unlike the 44100 Hz of the configuration it is sent after below, so a wrong
// replacement would show in the rate as well as in the bytes.
const Bytes kSyncExtension = {0x13, 0x10, 0x56, 0xE5, 0x98};

class AacHandler : public testing::Test {
protected:
    uint32_t Deliver(const Bytes &payload, bool isSequenceStart = true) {
        // As for video, the buffer ends with this call and the stored configuration has to outlive
        // it.
        ExactBytes data(payload);
        return FlvDescribeAudioPayload(parser_.get(), FLV_CODEC_AAC, data.data(), data.size(),
                                       isSequenceStart);
    }
    Bytes Stored() const {
        const FlvStreamInfo &info = parser_.file().info;
        return info.audioConfig ? Bytes(info.audioConfig, info.audioConfig + info.audioConfigSize)
                                : Bytes();
    }
    void ExpectSound(uint32_t sampleRate, uint32_t channels, uint32_t bitsPerSample) const {
        EXPECT_EQ(parser_.file().info.sampleRate, sampleRate);
        EXPECT_EQ(parser_.file().info.channels, channels);
        EXPECT_EQ(parser_.file().info.bitsPerSample, bitsPerSample);
    }

    TestParser parser_;
};

// Storing and parsing are separate here too: the last three payloads give no sound parameters,
// which stay 0, but their bytes are kept and the call returns FLV_OK.
TEST_F(AacHandler, StoresBytesAndSoundParameters) {
    struct Case {
        Bytes payload;
        uint32_t sampleRate, channels, bitsPerSample;
    };
    for (const Case &c :
         {Case{{0x12, 0x10}, 44100, 2, 16}, Case{{0x12, 0x08}, 44100, 2, 16},
          Case{{0x13, 0x90}, 44100, 2, 16}, Case{kSyncExtension, 48000, 2, 16},
          Case{{0x17, 0x90}, 0, 0, 0}, Case{{0x12, 0x40}, 0, 0, 0}, Case{{0x1A}, 0, 0, 0}}) {
        // Without a fresh parser the first row's configuration would stay for the whole loop.
        parser_.Reset();
        ASSERT_EQ(Deliver(c.payload), FLV_OK);
        EXPECT_EQ(Stored(), c.payload);
        ExpectSound(c.sampleRate, c.channels, c.bitsPerSample);
    }
}

TEST_F(AacHandler, OnlyTheFirstSequenceHeaderCounts) {
    // Passed over because it is no sequence start, and it must leave the place free for the
    // configuration that follows.
    ASSERT_EQ(Deliver({0x13, 0x90}, false), FLV_OK);
    EXPECT_EQ(parser_.file().info.audioConfig, nullptr);
    ASSERT_EQ(Deliver({0x12, 0x10}), FLV_OK);
    ASSERT_EQ(Deliver(kSyncExtension), FLV_OK);
    EXPECT_EQ(Stored(), Bytes({0x12, 0x10}));
    ExpectSound(44100, 2, 16);
}

// Differs from the AVC handler, which returns FLV_OK for an empty payload: here empty and null are
// both FLV_E_INVALID_ARG, and neither changes the stream description.
TEST_F(AacHandler, EmptyOrAbsentPayloadFails) {
    EXPECT_EQ(Deliver({}), FLV_E_INVALID_ARG);
    EXPECT_EQ(FlvDescribeAudioPayload(parser_.get(), FLV_CODEC_AAC, nullptr, 2, true),
              FLV_E_INVALID_ARG);
    EXPECT_EQ(parser_.file().info.audioConfig, nullptr);
    ExpectSound(0, 0, 0);
}

}  // namespace
