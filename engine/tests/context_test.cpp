/*
 * Drives the lowest layer of the parser by hand: reading the file header, moving and reading
 * within the source, closing, and copying out the stream description. A MemorySource supplies the
 * bytes and counts reads and length queries, so the tests can check how an answer was obtained as
 * well as the answer. A TestParser holds a parser and its file record, whose fields the tests set
 * directly instead of opening a file. Header tests call FlvQueryLength before FlvReadFileHeader,
 * because the available length bounds where the position may go. Ownership is checked by comparing
 * counts of live blocks.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "codec/memory.h"
#include "engine/flv.h"
#include "engine/flv_internal.h"
#include "engine/tests/test_parser.h"
#include "tests/support/flv_writer.h"
#include "tests/support/live_blocks.h"
#include "tests/support/memory_source.h"

namespace {

using enginetest::TestParser;
using fixture::Bytes;
using fixture::FlvWriter;
using fixture::MemorySource;

struct HeaderCase {
    const char *name;
    Bytes file;
    uint32_t result;
    uint64_t position;  // checked on success
};

// No tag is added, so the result is the header up to dataOffset and the four bytes that follow it:
// 13 bytes for a dataOffset of 9.
Bytes HeaderBytes(uint8_t version, uint32_t dataOffset) {
    return FlvWriter(dataOffset, version).bytes();
}

TEST(FileHeader, AcceptsVersionOneWithDataOffsetOfAtLeastNine) {
    Bytes badSignature = HeaderBytes(1, 9);
    badSignature[2] = 'X';
    // Three bytes fail with FLV_E_IO, but seven, which hold the signature and version and only
    // part of DataOffset, fail with FLV_E_NOT_FLV. A DataOffset of 64 in a file of nine bytes is
    // acceptable in itself, so that failure is FLV_E_IO again.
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
        TestParser parser(source.Source());
        FlvQueryLength(parser.get());
        ASSERT_EQ(FlvReadFileHeader(parser.get()), c.result);
        if (c.result != FLV_OK)
            continue;
        EXPECT_EQ(parser.file().dataOffset, c.position);
        EXPECT_EQ(parser->position, c.position);
        // The count is nine even for a DataOffset of 20: the eleven extra bytes are passed by
        // moving the position, not by reading them.
        EXPECT_EQ(source.bytesRead(), 9u);
    }
}

TEST(FileHeader, LengthFailingAtOpenIsAskedAgainWhenPositioning) {
    MemorySource source(HeaderBytes(1, 9));
    TestParser parser(source.Source());
    source.FailLength(true);
    FlvQueryLength(parser.get());
    EXPECT_EQ(parser.file().availableLength, 0u);
    EXPECT_EQ(parser.file().totalLength, 0u);
    // Offset 9 lies beyond the available length of 0, so the length is asked again; that query
    // fails too and ends the header read.
    EXPECT_EQ(FlvReadFileHeader(parser.get()), FLV_E_IO);

    source.FailLength(false);
    // The earlier failure does not stick: once the source answers, the same parser reads the
    // header and fills in both lengths on the way. 13 is the 9-byte header plus the 4 bytes after
    // it.
    EXPECT_EQ(FlvReadFileHeader(parser.get()), FLV_OK);
    EXPECT_EQ(parser.file().availableLength, 13u);
    EXPECT_EQ(parser.file().totalLength, 13u);
    EXPECT_EQ(parser->position, 9u);
}

TEST(SetPosition, BoundedByTheAvailableLengthAskedAgainBeyondIt) {
    MemorySource source(fixture::Repeat(0, 100));
    source.SetAvailable(40);
    TestParser parser(source.Source());
    FlvQueryLength(parser.get());
    uint64_t calls = source.lengthCalls();

    // The end of the available data is itself a valid position, and a target within the known
    // length costs no query.
    EXPECT_EQ(FlvSetPosition(parser.get(), 40), FLV_OK);
    EXPECT_EQ(parser->position, 40u);
    EXPECT_EQ(source.lengthCalls(), calls);

    // One byte past the known length triggers exactly one new query. The answer is still 40, so
    // the move fails and the old position stays.
    EXPECT_EQ(FlvSetPosition(parser.get(), 41), FLV_E_IO);
    EXPECT_EQ(parser->position, 40u);
    EXPECT_EQ(source.lengthCalls(), calls + 1);

    source.SetAvailable(60);
    EXPECT_EQ(FlvSetPosition(parser.get(), 41), FLV_OK);
    EXPECT_EQ(parser->position, 41u);
    EXPECT_EQ(parser.file().availableLength, 60u);
    EXPECT_EQ(parser.file().totalLength, 100u);
}

TEST(Readers, BigEndianValuesAndFailuresThatKeepThePosition) {
    MemorySource source(Bytes{0x12, 0x34, 0x56, 0x78, 0x9A});
    TestParser parser(source.Source());
    // Starts as a failure so that the check for FLV_OK proves the reader writes the status on
    // success too.
    uint32_t status = FLV_E_IO;
    EXPECT_EQ(FlvReadU8(parser.get(), &status), 0x12u);
    EXPECT_EQ(status, FLV_OK);
    EXPECT_EQ(FlvReadU24(parser.get(), &status), 0x345678u);
    EXPECT_EQ(parser->position, 4u);

    // Only one of the four bytes needed is left. The value is 0, which a successful read could
    // also return, so the status is what tells them apart; the unmoved position lets the last byte
    // still be read below.
    EXPECT_EQ(FlvReadU32(parser.get(), &status), 0u);
    EXPECT_EQ(status, FLV_E_IO);
    EXPECT_EQ(parser->position, 4u);
    EXPECT_EQ(FlvReadU8(parser.get(), nullptr), 0x9Au);

    parser->position = 0;
    EXPECT_EQ(FlvReadU32(parser.get(), nullptr), 0x12345678u);
}

TEST(Readers, ReadEndingPastTwoToTheSixtyFourFailsWithoutAskingTheSource) {
    MemorySource source(Bytes{1, 2, 3, 4});
    TestParser parser(source.Source());
    // Adding 4 to this position wraps round to 2, which would look like a valid end in a 4-byte
    // source. The end must therefore be checked for overflow before it is compared with the
    // length.
    parser->position = UINT64_MAX - 1;
    uint8_t buffer[4];
    EXPECT_EQ(FlvReadBytes(parser.get(), buffer, sizeof buffer), FLV_E_IO);
    EXPECT_EQ(parser->position, UINT64_MAX - 1);
    EXPECT_EQ(source.reads(), 0u);
}

// Uses the library's own allocator because the block is handed to a parser or file field, and
// closing the parser releases it from there.
uint8_t *Allocated(const Bytes &bytes) {
    auto *buffer = static_cast<uint8_t *>(FlvMemAlloc(bytes.size()));
    std::memcpy(buffer, bytes.data(), bytes.size());
    return buffer;
}

TEST(Close, ReleasesTheParserAndEverythingItsFileOwns) {
    // Taken before the parser exists, so the count after the inner scope also covers the blocks
    // TestParser creates.
    const int64_t before = fixture::LiveBlocks();
    {
        TestParser parser;
        parser->payloadBuffer = Allocated({1, 2, 3});
        parser->payloadCapacity = 3;
        FlvFile &file = parser.file();
        file.filePositions = static_cast<uint64_t *>(FlvMemAlloc(2 * sizeof(uint64_t)));
        file.filePositionCount = 2;
        file.keyframeTimes = static_cast<uint64_t *>(FlvMemAlloc(2 * sizeof(uint64_t)));
        file.keyframeTimeCount = 2;
        file.info.videoConfig = Allocated({7});
        file.info.videoConfigSize = 1;
        file.info.audioConfig = Allocated({8, 9});
        file.info.audioConfigSize = 2;
        // Five of the seven blocks are the buffers attached above; the other two come from
        // TestParser itself.
        EXPECT_EQ(fixture::LiveBlocks(), before + 7);
    }
    EXPECT_EQ(fixture::LiveBlocks(), before);
    FlvClose(nullptr);
}

// A parser that does not own its file record (the duration scan's cursor) leaves it alone.
TEST(Close, LeavesAFileRecordItDoesNotOwn) {
    TestParser owner;
    owner.file().info.videoConfig = Allocated({4, 5});
    owner.file().info.videoConfigSize = 2;
    // Counted after the owner's buffer exists, so only the two blocks made for the reader have to
    // disappear again.
    const int64_t before = fixture::LiveBlocks();
    // Built in memory from FlvMemAlloc because FlvClose releases the parser as well. The empty
    // braces value-initialise it, so members not assigned below hold no stray pointers.
    FlvParser *reader = new (FlvMemAlloc(sizeof(FlvParser))) FlvParser{};
    reader->file = &owner.file();
    reader->payloadBuffer = Allocated({1});
    FlvClose(reader);
    EXPECT_EQ(fixture::LiveBlocks(), before);
    EXPECT_EQ(owner.file().info.videoConfig[1], 5);
}

TEST(StreamInfo, CopiesOwnConfigurationBuffers) {
    TestParser parser;
    FlvStreamInfo out;
    // `out` is not initialised, so the null pointers checked below must have been written by the
    // call.
    ASSERT_EQ(FlvGetStreamInfo(parser.get(), &out), FLV_OK);
    EXPECT_EQ(out.videoConfig, nullptr);
    EXPECT_EQ(out.audioConfig, nullptr);

    const Bytes avc = fixture::AvcRecord1080p();
    const Bytes aac = {0x12, 0x10};
    FlvStreamInfo &info = parser.file().info;
    info.videoConfig = Allocated(avc);
    info.videoConfigSize = uint32_t(avc.size());
    info.audioConfig = Allocated(aac);
    info.audioConfigSize = uint32_t(aac.size());
    ASSERT_EQ(FlvGetStreamInfo(parser.get(), &out), FLV_OK);
    ASSERT_NE(out.videoConfig, nullptr);
    ASSERT_NE(out.audioConfig, nullptr);
    // Different addresses with equal contents: the caller gets buffers of its own and can free
    // them while the parser goes on using its originals.
    EXPECT_NE(out.videoConfig, info.videoConfig);
    EXPECT_NE(out.audioConfig, info.audioConfig);
    EXPECT_EQ(Bytes(out.videoConfig, out.videoConfig + out.videoConfigSize), avc);
    EXPECT_EQ(Bytes(out.audioConfig, out.audioConfig + out.audioConfigSize), aac);

    EXPECT_EQ(FlvFreeStreamInfo(&out), FLV_OK);
    EXPECT_EQ(out.videoConfig, nullptr);
    EXPECT_EQ(out.audioConfig, nullptr);
    // The first call cleared both pointers, which makes a repeated call harmless. The parser's own
    // buffer is still readable afterwards.
    EXPECT_EQ(FlvFreeStreamInfo(&out), FLV_OK);
    EXPECT_EQ(info.videoConfig[0], avc[0]);
}

TEST(StreamInfo, MissingArguments) {
    TestParser parser;
    FlvStreamInfo out;
    EXPECT_EQ(FlvGetStreamInfo(nullptr, &out), FLV_E_INVALID_ARG);
    EXPECT_EQ(FlvGetStreamInfo(parser.get(), nullptr), FLV_E_INVALID_ARG);
    EXPECT_EQ(FlvFreeStreamInfo(nullptr), FLV_E_INVALID_ARG);
}

// The fields up to audioBitrate are put into the file record; the expected ones are compared with
// the copy handed out. Frame durations count 100 ns units, so 25 frames a second is 400000.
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
    // The bit rate is the sample size in bits times the sample rate: 8 * 1024 in 1/1024 units is 8
    // bits, and 8 * 22050 = 176400. It needs both metadata flags, an audio stream, a nonzero rate
    // and no bit rate already given.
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
        TestParser parser;
        FlvFile &file = parser.file();
        file.info.flags = c.flags;
        file.info.frameDuration = c.frameDuration;
        file.info.audioBitrate = c.audioBitrate;
        // The same estimate is present in each case, so the audio-only cases also show that it is
        // not reported without video.
        file.videoFrameDuration = 333667;
        file.metaFlags = c.metaFlags;
        file.metaSampleSize = c.metaSampleSize;
        file.metaSampleRate = c.metaSampleRate;
        FlvStreamInfo out;
        ASSERT_EQ(FlvGetStreamInfo(parser.get(), &out), FLV_OK);
        EXPECT_EQ(out.flags, c.expectedFlags);
        EXPECT_EQ(out.frameDuration, c.expectedFrameDuration);
        EXPECT_EQ(out.audioBitrate, c.expectedAudioBitrate);
        // The derived values must not flow back into the record, or a later call would take an
        // estimate for something the file itself had stated.
        EXPECT_EQ(file.info.flags, c.flags);
        EXPECT_EQ(file.info.frameDuration, c.frameDuration);
        EXPECT_EQ(file.info.audioBitrate, c.audioBitrate);
        FlvFreeStreamInfo(&out);
    }
}

}  // namespace
