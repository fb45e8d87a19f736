#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/flv.h"
#include "engine/flv_internal.h"
#include "tests/support/flv_writer.h"
#include "tests/support/memory_source.h"

namespace {

using fixture::Bytes;
using fixture::FlvWriter;
using fixture::MemorySource;

FlvParser ParserOn(MemorySource &source) {
    FlvParser parser;
    std::memset(&parser, 0, sizeof parser);
    parser.source = source.Source();
    return parser;
}

struct HeaderCase {
    const char *name;
    Bytes file;
    uint32_t result;
    uint64_t position;  // checked on success
};

Bytes HeaderBytes(uint8_t version, uint32_t dataOffset) {
    return FlvWriter(dataOffset, version).bytes();
}

TEST(FileHeader, AcceptsVersionOneWithDataOffsetOfAtLeastNine) {
    Bytes badSignature = HeaderBytes(1, 9);
    badSignature[2] = 'X';
    const HeaderCase cases[] = {
        {"version 2", HeaderBytes(2, 9), FLV_E_NOT_FLV, 0},
        {"signature FLX", badSignature, FLV_E_NOT_FLV, 0},
        {"DataOffset 8", HeaderBytes(1, 8), FLV_E_NOT_FLV, 0},
        {"DataOffset 9", HeaderBytes(1, 9), FLV_OK, 9},
        {"DataOffset 20 skips the extra bytes", HeaderBytes(1, 20), FLV_OK, 20},
        {"signature cut short", Bytes{'F', 'L', 'V'}, FLV_E_IO, 0},
        {"DataOffset missing", Bytes{'F', 'L', 'V', 1, 5, 0, 0}, FLV_E_NOT_FLV, 0},
        {"DataOffset beyond the data", Bytes{'F', 'L', 'V', 1, 5, 0, 0, 0, 64}, FLV_E_IO, 0},
    };
    for (const HeaderCase &c : cases) {
        SCOPED_TRACE(c.name);
        MemorySource source(c.file);
        FlvParser parser = ParserOn(source);
        FlvQueryLength(&parser);
        ASSERT_EQ(FlvReadFileHeader(&parser), c.result);
        if (c.result != FLV_OK)
            continue;
        EXPECT_EQ(parser.dataOffset, c.position);
        EXPECT_EQ(parser.position, c.position);
        EXPECT_EQ(source.bytesRead(), 9u);
    }
}

TEST(FileHeader, LengthFailingAtOpenIsAskedAgainWhenPositioning) {
    MemorySource source(HeaderBytes(1, 9));
    FlvParser parser = ParserOn(source);
    source.FailLength(true);
    FlvQueryLength(&parser);
    EXPECT_EQ(parser.availableLength, 0u);
    EXPECT_EQ(parser.totalLength, 0u);
    EXPECT_EQ(FlvReadFileHeader(&parser), FLV_E_IO);

    source.FailLength(false);
    EXPECT_EQ(FlvReadFileHeader(&parser), FLV_OK);
    EXPECT_EQ(parser.availableLength, 13u);
    EXPECT_EQ(parser.totalLength, 13u);
    EXPECT_EQ(parser.position, 9u);
}

TEST(SetPosition, BoundedByTheAvailableLengthAskedAgainBeyondIt) {
    MemorySource source(fixture::Repeat(0, 100));
    source.SetAvailable(40);
    FlvParser parser = ParserOn(source);
    FlvQueryLength(&parser);
    uint64_t calls = source.lengthCalls();

    EXPECT_EQ(FlvSetPosition(&parser, 40), FLV_OK);
    EXPECT_EQ(parser.position, 40u);
    EXPECT_EQ(source.lengthCalls(), calls);

    EXPECT_EQ(FlvSetPosition(&parser, 41), FLV_E_IO);
    EXPECT_EQ(parser.position, 40u);
    EXPECT_EQ(source.lengthCalls(), calls + 1);

    source.SetAvailable(60);
    EXPECT_EQ(FlvSetPosition(&parser, 41), FLV_OK);
    EXPECT_EQ(parser.position, 41u);
    EXPECT_EQ(parser.availableLength, 60u);
    EXPECT_EQ(parser.totalLength, 100u);
}

TEST(Readers, BigEndianValuesAndFailuresThatKeepThePosition) {
    MemorySource source(Bytes{0x12, 0x34, 0x56, 0x78, 0x9A});
    FlvParser parser = ParserOn(source);
    uint32_t status = FLV_E_IO;
    EXPECT_EQ(FlvReadU8(&parser, &status), 0x12u);
    EXPECT_EQ(status, FLV_OK);
    EXPECT_EQ(FlvReadU24(&parser, &status), 0x345678u);
    EXPECT_EQ(parser.position, 4u);

    EXPECT_EQ(FlvReadU32(&parser, &status), 0u);
    EXPECT_EQ(status, FLV_E_IO);
    EXPECT_EQ(parser.position, 4u);
    EXPECT_EQ(FlvReadU8(&parser, nullptr), 0x9Au);

    parser.position = 0;
    EXPECT_EQ(FlvReadU32(&parser, nullptr), 0x12345678u);
}

TEST(Readers, ReadEndingPastTwoToTheSixtyFourFailsWithoutAskingTheSource) {
    MemorySource source(Bytes{1, 2, 3, 4});
    FlvParser parser = ParserOn(source);
    parser.position = UINT64_MAX - 1;
    uint8_t buffer[4];
    EXPECT_EQ(FlvReadBytes(&parser, buffer, sizeof buffer), FLV_E_IO);
    EXPECT_EQ(parser.position, UINT64_MAX - 1);
    EXPECT_EQ(source.reads(), 0u);
}

uint8_t *Allocated(const Bytes &bytes) {
    auto *buffer = static_cast<uint8_t *>(std::malloc(bytes.size()));
    std::memcpy(buffer, bytes.data(), bytes.size());
    return buffer;
}

TEST(Close, ReleasesOwnedBuffersAndKeepsTheCounts) {
    FlvParser parser;
    std::memset(&parser, 0, sizeof parser);
    parser.payloadBuffer = Allocated({1, 2, 3});
    parser.payloadCapacity = 3;
    parser.filePositions = static_cast<uint64_t *>(std::malloc(2 * sizeof(uint64_t)));
    parser.filePositionCount = 2;
    parser.keyframeTimes = static_cast<uint64_t *>(std::malloc(2 * sizeof(uint64_t)));
    parser.keyframeTimeCount = 2;
    parser.info.avcConfig = Allocated({4, 5});
    parser.info.avcConfigSize = 2;
    parser.info.aacConfig = Allocated({6});
    parser.info.aacConfigSize = 1;

    FlvClose(&parser);
    EXPECT_EQ(parser.payloadBuffer, nullptr);
    EXPECT_EQ(parser.filePositions, nullptr);
    EXPECT_EQ(parser.keyframeTimes, nullptr);
    EXPECT_EQ(parser.info.avcConfig, nullptr);
    EXPECT_EQ(parser.info.aacConfig, nullptr);
    EXPECT_EQ(parser.payloadCapacity, 3u);
    EXPECT_EQ(parser.filePositionCount, 2u);
    EXPECT_EQ(parser.info.avcConfigSize, 2u);
    FlvClose(&parser);
    FlvClose(nullptr);
}

TEST(StreamInfo, CopiesOwnConfigurationBuffers) {
    FlvParser parser;
    std::memset(&parser, 0, sizeof parser);
    FlvStreamInfo out;
    ASSERT_EQ(FlvGetStreamInfo(&parser, &out), FLV_OK);
    EXPECT_EQ(out.avcConfig, nullptr);
    EXPECT_EQ(out.aacConfig, nullptr);

    const Bytes avc = fixture::AvcRecord1080p();
    const Bytes aac = {0x12, 0x10};
    parser.info.avcConfig = Allocated(avc);
    parser.info.avcConfigSize = uint32_t(avc.size());
    parser.info.aacConfig = Allocated(aac);
    parser.info.aacConfigSize = uint32_t(aac.size());
    ASSERT_EQ(FlvGetStreamInfo(&parser, &out), FLV_OK);
    ASSERT_NE(out.avcConfig, nullptr);
    ASSERT_NE(out.aacConfig, nullptr);
    EXPECT_NE(out.avcConfig, parser.info.avcConfig);
    EXPECT_NE(out.aacConfig, parser.info.aacConfig);
    EXPECT_EQ(Bytes(out.avcConfig, out.avcConfig + out.avcConfigSize), avc);
    EXPECT_EQ(Bytes(out.aacConfig, out.aacConfig + out.aacConfigSize), aac);

    EXPECT_EQ(FlvFreeStreamInfo(&out), FLV_OK);
    EXPECT_EQ(out.avcConfig, nullptr);
    EXPECT_EQ(out.aacConfig, nullptr);
    EXPECT_EQ(FlvFreeStreamInfo(&out), FLV_OK);
    EXPECT_EQ(parser.info.avcConfig[0], avc[0]);
    FlvClose(&parser);
}

TEST(StreamInfo, MissingArguments) {
    FlvParser parser;
    std::memset(&parser, 0, sizeof parser);
    FlvStreamInfo out;
    EXPECT_EQ(FlvGetStreamInfo(nullptr, &out), FLV_E_INVALID_ARG);
    EXPECT_EQ(FlvGetStreamInfo(&parser, nullptr), FLV_E_INVALID_ARG);
    EXPECT_EQ(FlvFreeStreamInfo(nullptr), FLV_E_INVALID_ARG);
}

struct DerivedCase {
    const char *name;
    uint32_t flags;
    int64_t frameDuration;
    uint32_t metaFlags;
    uint32_t metaSampleSize;  // 1/1024 units
    uint32_t metaSampleRate;
    uint32_t audioBitrate;
    uint32_t expectedFlags;
    int64_t expectedFrameDuration;
    uint32_t expectedAudioBitrate;
};

TEST(StreamInfo, DerivesFrameEstimateAndAudioBitrateInTheCopyOnly) {
    const uint32_t both = FLV_META_SAMPLE_RATE | FLV_META_SAMPLE_SIZE;
    const uint32_t video = FLV_INFO_VIDEO;
    const uint32_t audio = FLV_INFO_AUDIO;
    const DerivedCase cases[] = {
        {"video without frame rate takes the estimate", video, 0, 0, 0, 0, 0,
         video | FLV_INFO_FRAME_ESTIMATE, 333667, 0},
        {"metadata frame rate 25 stands", video | FLV_INFO_FRAME_RATE, 400000, 0, 0, 0, 0,
         video | FLV_INFO_FRAME_RATE, 400000, 0},
        {"22050 Hz 8 bit gives 176400", audio, 0, both, 8 * 1024, 22050, 0,
         audio | FLV_INFO_AUDIO_BITRATE, 0, 176400},
        {"16 bit 44100 Hz gives 705600", audio, 0, both, 16 * 1024, 44100, 0,
         audio | FLV_INFO_AUDIO_BITRATE, 0, 705600},
        {"nothing derived without audio", video | FLV_INFO_FRAME_RATE, 400000, both, 8 * 1024,
         22050, 0, video | FLV_INFO_FRAME_RATE, 400000, 0},
        {"metadata audio rate stands", audio | FLV_INFO_AUDIO_BITRATE, 0, both, 8 * 1024, 22050,
         128000, audio | FLV_INFO_AUDIO_BITRATE, 0, 128000},
        {"sample size alone derives nothing", audio, 0, FLV_META_SAMPLE_SIZE, 8 * 1024, 22050, 0,
         audio, 0, 0},
        {"zero rate sets no flag", audio, 0, both, 8 * 1024, 0, 0, audio, 0, 0},
    };
    for (const DerivedCase &c : cases) {
        SCOPED_TRACE(c.name);
        FlvParser parser;
        std::memset(&parser, 0, sizeof parser);
        parser.info.flags = c.flags;
        parser.info.frameDuration = c.frameDuration;
        parser.info.audioBitrate = c.audioBitrate;
        parser.videoFrameDuration = 333667;
        parser.metaFlags = c.metaFlags;
        parser.metaSampleSize = c.metaSampleSize;
        parser.metaSampleRate = c.metaSampleRate;
        FlvStreamInfo out;
        ASSERT_EQ(FlvGetStreamInfo(&parser, &out), FLV_OK);
        EXPECT_EQ(out.flags, c.expectedFlags);
        EXPECT_EQ(out.frameDuration, c.expectedFrameDuration);
        EXPECT_EQ(out.audioBitrate, c.expectedAudioBitrate);
        EXPECT_EQ(parser.info.flags, c.flags);
        EXPECT_EQ(parser.info.frameDuration, c.frameDuration);
        EXPECT_EQ(parser.info.audioBitrate, c.audioBitrate);
        FlvFreeStreamInfo(&out);
    }
}

}  // namespace
