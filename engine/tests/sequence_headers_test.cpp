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

using codec_test::Bytes;
using codec_test::ExactBytes;
using codec_test::kPps;
using codec_test::Record;
using codec_test::SpsCase;
using codec_test::SpsCases;
using codec_test::SpsNal;
using enginetest::TestParser;

class AvcHandler : public testing::Test {
protected:
    int32_t Deliver(const Bytes &payload, uint32_t frameType = 1, uint32_t isSequenceHeader = 1) {
        ExactBytes data(payload);
        return FlvOnAvcSequenceHeader(data.data(), data.size(), frameType, isSequenceHeader, 0,
                                      parser_.get());
    }
    Bytes Stored() const {
        const FlvStreamInfo &info = parser_.file().info;
        return info.avcConfig ? Bytes(info.avcConfig, info.avcConfig + info.avcConfigSize)
                              : Bytes();
    }
    void PresetPicture() {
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

TEST_F(AvcHandler, SpsGivesPictureSizeAndAspectRatio) {
    for (const SpsCase &c : SpsCases()) {
        SCOPED_TRACE(c.name);
        ExactBytes data(c.payload);
        AvcSpsInfo sps = {};
        EXPECT_EQ(AvcParseSps(data.data(), data.size(), &sps), c.parses);

        parser_.Reset();
        PresetPicture();
        const Bytes record = Record({SpsNal(c.payload)}, {kPps});
        ASSERT_EQ(Deliver(record), 1);
        EXPECT_EQ(Stored(), record);
        if (c.picture) {
            const std::vector<int64_t> &p = *c.picture;
            ExpectPicture(int32_t(p[0]), int32_t(p[1]), uint32_t(p[2]), uint32_t(p[3]));
        } else {
            ExpectPicture(176, 144, 7, 5);
        }
    }
}

TEST_F(AvcHandler, HighPredictiveRecordFromAnEncoder) {
    // x264 picks High 4:4:4 Predictive (profile 244) for RGB input: 96 x 64, 4:4:4.
    const Bytes record = {0x01, 0xF4, 0x00, 0x0A, 0xFF, 0xE1, 0x00, 0x17, 0x67, 0xF4, 0x00,
                          0x0A, 0x91, 0x9B, 0x28, 0xC4, 0xD8, 0x08, 0x80, 0x00, 0x00, 0x03,
                          0x00, 0x80, 0x00, 0x00, 0x0F, 0x07, 0x89, 0x12, 0xCB, 0x01, 0x00,
                          0x06, 0x68, 0xEA, 0xE3, 0xC4, 0x48, 0x44, 0xFF, 0xF8, 0xF8, 0x00};
    ASSERT_EQ(Deliver(record), 1);
    ExpectPicture(96, 64, 1, 1);
}

TEST_F(AvcHandler, OnlyTheFirstSequenceHeaderCounts) {
    const Bytes first = fixture::AvcRecord1080p();
    const Bytes second = Record({SpsNal({0x42, 0xC0, 0x1E, 0xDA, 0x01, 0x40, 0x16, 0xE4})}, {kPps});
    ASSERT_EQ(Deliver(second, 5), 1);
    ASSERT_EQ(Deliver(second, 1, 0), 1);
    EXPECT_EQ(parser_.file().info.avcConfig, nullptr);
    ASSERT_EQ(Deliver(first), 1);
    ASSERT_EQ(Deliver(second), 1);
    EXPECT_EQ(Stored(), first);
    EXPECT_EQ(parser_.file().info.avcConfigSize, 28u);
    ExpectPicture(1920, 1080, 1, 1);
}

TEST_F(AvcHandler, EmptyOrAbsentPayload) {
    EXPECT_EQ(FlvOnAvcSequenceHeader(nullptr, 28, 1, 1, 0, parser_.get()), 0);
    EXPECT_EQ(Deliver({}), 1);
    EXPECT_EQ(parser_.file().info.avcConfig, nullptr);
    EXPECT_EQ(parser_.file().info.avcConfigSize, 0u);
}

TEST_F(AvcHandler, UnusableRecordKeepsBytesAndPicture) {
    Bytes emptySps = fixture::AvcRecord1080p();
    emptySps.erase(emptySps.begin() + 8, emptySps.begin() + 21);
    emptySps[7] = 0;
    Bytes headerOnlySps = Record({{0x67}}, {kPps});
    std::vector<Bytes> payloads = {emptySps, headerOnlySps, Record({}, {kPps})};
    const Bytes good = fixture::AvcRecord1080p();
    for (size_t length = 1; length < good.size(); length++) {
        payloads.emplace_back(good.begin(), good.begin() + length);
    }
    for (const Bytes &payload : payloads) {
        SCOPED_TRACE(testing::Message() << payload.size() << " bytes");
        parser_.Reset();
        PresetPicture();
        ASSERT_EQ(Deliver(payload), 1);
        EXPECT_EQ(Stored(), payload);
        ExpectPicture(176, 144, 7, 5);
    }
}

const Bytes kSyncExtension = {0x13, 0x10, 0x56, 0xE5, 0x98};

class AacHandler : public testing::Test {
protected:
    int32_t Deliver(const Bytes &payload, uint32_t isSequenceHeader = 1) {
        ExactBytes data(payload);
        return FlvOnAacSequenceHeader(data.data(), data.size(), isSequenceHeader, 0, parser_.get());
    }
    Bytes Stored() const {
        const FlvStreamInfo &info = parser_.file().info;
        return info.aacConfig ? Bytes(info.aacConfig, info.aacConfig + info.aacConfigSize)
                              : Bytes();
    }
    void ExpectSound(uint32_t sampleRate, uint32_t channels, uint32_t bitsPerSample) const {
        EXPECT_EQ(parser_.file().info.sampleRate, sampleRate);
        EXPECT_EQ(parser_.file().info.channels, channels);
        EXPECT_EQ(parser_.file().info.bitsPerSample, bitsPerSample);
    }

    TestParser parser_;
};

TEST_F(AacHandler, StoresBytesAndSoundParameters) {
    struct Case {
        Bytes payload;
        uint32_t sampleRate, channels, bitsPerSample;
    };
    for (const Case &c :
         {Case{{0x12, 0x10}, 44100, 2, 16}, Case{{0x12, 0x08}, 44100, 2, 16},
          Case{{0x13, 0x90}, 44100, 2, 16}, Case{kSyncExtension, 48000, 2, 16},
          Case{{0x17, 0x90}, 0, 0, 0}, Case{{0x12, 0x40}, 0, 0, 0}, Case{{0x1A}, 0, 0, 0}}) {
        parser_.Reset();
        ASSERT_EQ(Deliver(c.payload), 1);
        EXPECT_EQ(Stored(), c.payload);
        ExpectSound(c.sampleRate, c.channels, c.bitsPerSample);
    }
}

TEST_F(AacHandler, OnlyTheFirstSequenceHeaderCounts) {
    ASSERT_EQ(Deliver({0x13, 0x90}, 0), 1);
    EXPECT_EQ(parser_.file().info.aacConfig, nullptr);
    ASSERT_EQ(Deliver({0x12, 0x10}), 1);
    ASSERT_EQ(Deliver(kSyncExtension), 1);
    EXPECT_EQ(Stored(), Bytes({0x12, 0x10}));
    ExpectSound(44100, 2, 16);
}

TEST_F(AacHandler, EmptyOrAbsentPayloadFails) {
    EXPECT_EQ(Deliver({}), 0);
    EXPECT_EQ(FlvOnAacSequenceHeader(nullptr, 2, 1, 0, parser_.get()), 0);
    EXPECT_EQ(parser_.file().info.aacConfig, nullptr);
    ExpectSound(0, 0, 0);
}

}  // namespace
