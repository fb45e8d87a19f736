// Opening a parser: the streams the probe finds, what it reads, and what a failed open leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/flv.h"
#include "tests/support/flv_writer.h"
#include "tests/support/live_blocks.h"
#include "tests/support/memory_source.h"

namespace {

using fixture::Amf;
using fixture::Bytes;
using fixture::FlvWriter;
using fixture::MemorySource;

// The same bytes go under sound bytes that give different rates and channel counts, so the
// parameters a test expects must come from the tag, not from this frame.
const Bytes kMp3Frame = {0xFF, 0xFB, 0x90, 0x44, 0x00, 0x00};
const Bytes kAacConfig = {0x12, 0x10};  // AAC LC, 44100 Hz, stereo

// A parser opened on an in-memory file, closed when it goes, and the stream description it
// gives.
struct OpenedFile {
    explicit OpenedFile(Bytes bytes) : memory(std::move(bytes)) {}
    // This also runs after a failed open, with `info` still zeroed and `parser` null, so both
    // calls have to accept that state. `memory` is a member and is destroyed after this body, so
    // the source outlives the parser.
    ~OpenedFile() {
        FlvFreeStreamInfo(&info);
        FlvClose(parser);
    }

    // Call it once per object: a second call would overwrite `parser`, and the destructor closes
    // only the last one. The description is fetched only after a successful open; if the fetch
    // fails, the test is marked failed but FLV_OK is still returned.
    uint32_t Open() {
        FlvByteSource source = memory.Source();
        const uint32_t result = FlvOpen(&source, &parser);
        if (result == FLV_OK) {
            EXPECT_EQ(FlvGetStreamInfo(parser, &info), FLV_OK);
        }
        return result;
    }

    MemorySource memory;
    FlvParser *parser = nullptr;
    FlvStreamInfo info = {};
};

// A header without tags is well formed, so the result must differ from FLV_E_NOT_FLV for a bad
// header and FLV_E_IO for one cut short.
TEST(OpenTest, HeaderOnlyFileHasNoStreams) {
    OpenedFile file(FlvWriter().bytes());
    EXPECT_EQ(file.Open(), FLV_E_NO_STREAMS);
}

// The probe reads the payloads its handlers use (metadata, sequence headers) and no other: an
// open over large frames reads little more than the tags' headers and the duration scan's
// window at the end.
TEST(OpenTest, TheProbeReadsNoPayloadItIgnores) {
    FlvWriter w;
    w.Script(fixture::OnMetaData({{"duration", Amf::Num(1)}}));
    w.AvcSequenceHeader(0, fixture::AvcRecord1080p());
    w.AacSequenceHeader(0, kAacConfig);
    size_t frames = 0;
    // Ten rounds, t from 0 to 360, write 10 * 100000 = 1000000 bytes of video. `frames` counts
    // only those and serves only the failure message.
    for (uint32_t t = 0; t < 400; t += 40, frames += 100000) {
        w.AvcNalu(t == 0 ? 1 : 2, t, 0, fixture::Repeat(0x41, 100000));
        w.AacRaw(t, fixture::Repeat(0x21, 1000));
    }
    OpenedFile file(w.bytes());
    ASSERT_EQ(file.Open(), FLV_OK);
    EXPECT_EQ(file.info.flags, FLV_INFO_VIDEO | FLV_INFO_AUDIO | FLV_INFO_FRAME_ESTIMATE);
    ASSERT_NE(file.info.videoConfig, nullptr);
    ASSERT_NE(file.info.audioConfig, nullptr);
    // onMetaData holds just the duration and the frames are filler, so the width has to come from
    // the AVC record.
    EXPECT_EQ(file.info.width, 1920);
    // The 4096 bytes leave room for headers and the small payloads. On top of a fully read window,
    // even one 100000-byte frame would break the limit.
    EXPECT_LT(file.memory.bytesRead(), FLV_DURATION_WINDOW + 4096)
        << "of " << frames << " bytes of frames";
}

TEST(OpenTest, Mp3ParametersComeFromTheFirstAudioByte) {
    struct Case {
        uint8_t soundByte;
        uint32_t sampleRate, bitsPerSample, channels;
    };
    // The low four bits hold the rate (two bits), the sample size and the channel type. 0x2A ends
    // in 1010: rate 2 is 22050 Hz, then 1 for 16 bits and 0 for mono. 0x24 ends in 0100: rate 1 is
    // 11025 Hz, 8 bits, mono.
    const Case cases[] = {{0x2A, 22050, 16, 1}, {0x2F, 44100, 16, 2}, {0x24, 11025, 8, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.soundByte);
        FlvWriter w;
        w.Audio(c.soundByte, 0, kMp3Frame);
        // 0x2E means 44100 Hz, 16 bits, mono, which differs from each case in at least one value,
        // so a parser that took the last tag's parameters would fail all three.
        w.Audio(0x2E, 26, kMp3Frame);  // later tags do not change the parameters
        OpenedFile file(w.bytes());
        ASSERT_EQ(file.Open(), FLV_OK);
        EXPECT_EQ(file.info.flags, FLV_INFO_AUDIO);
        EXPECT_EQ(file.info.audioCodec, FLV_CODEC_MP3);
        EXPECT_EQ(file.info.audioCodecId, FLV_AUDIO_MP3);
        EXPECT_EQ(file.info.sampleRate, c.sampleRate);
        EXPECT_EQ(file.info.bitsPerSample, c.bitsPerSample);
        EXPECT_EQ(file.info.channels, c.channels);
    }
}

TEST(OpenTest, H263SizeComesFromThePictureHeader) {
    struct Case {
        uint32_t pictureSize, customWidth, customHeight;
        int32_t width, height;
    };
    // Codes 0 and 1 carry the size in the header, in 8 and 16 bits per dimension: 100x80 fits the
    // first, 640x360 needs the second. Codes 3 and 5 stand for fixed sizes, so their custom values
    // are 0.
    const Case cases[] = {
        {0, 100, 80, 100, 80}, {1, 640, 360, 640, 360}, {3, 0, 0, 176, 144}, {5, 0, 0, 320, 240}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pictureSize);
        FlvWriter w;
        w.Video(1, FLV_VIDEO_H263, 0,
                fixture::H263PictureHeader(c.pictureSize, c.customWidth, c.customHeight));
        OpenedFile file(w.bytes());
        ASSERT_EQ(file.Open(), FLV_OK);
        EXPECT_EQ(file.info.flags, FLV_INFO_VIDEO | FLV_INFO_FRAME_ESTIMATE);
        EXPECT_EQ(file.info.videoCodec, FLV_CODEC_H263);
        EXPECT_EQ(file.info.videoCodecId, FLV_VIDEO_H263);
        EXPECT_EQ(file.info.width, c.width);
        EXPECT_EQ(file.info.height, c.height);
    }
}

// Discovery is bounded by the bytes of tags it reads, not by their count: a frame after many
// small tags is found, one after 8 MiB of tags is not.
TEST(OpenTest, DiscoveryIsBoundedByBytesNotByTags) {
    struct Case {
        int scriptTags;
        size_t scriptSize;
        uint32_t result;
    };
    // A `scriptSize` of 0 selects small cue point tags. In the last case the eight payloads alone
    // add up to FLV_DISCOVERY_BYTES, so with the tag headers the audio frame lies beyond the
    // limit.
    const Case cases[] = {{31, 0, FLV_OK},
                          {33, 0, FLV_OK},
                          {400, 0, FLV_OK},
                          {8, FLV_DISCOVERY_BYTES / 8, FLV_E_NO_STREAMS}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scriptTags);
        FlvWriter w;
        for (int i = 0; i < c.scriptTags; ++i) {
            if (c.scriptSize)
                w.Tag(18, 0, Bytes(c.scriptSize, 0));
            else
                w.Script(fixture::ScriptData("onCuePoint", Amf::Num(i)));
        }
        w.Audio(0x2E, 0, kMp3Frame);
        OpenedFile file(w.bytes());
        EXPECT_EQ(file.Open(), c.result);
    }
}

// The kind not yet found is looked for until 10 s of media time past the first frame found:
// video after a long audio lead is found within that, not after it, and the log tells where
// discovery gave up.
TEST(OpenTest, DiscoveryLooksForALateStreamForTenSeconds) {
    struct Case {
        uint32_t videoStartMs;
        bool found;
    };
    const Case cases[] = {{2000, true}, {9900, true}, {10100, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.videoStartMs);
        FlvWriter w;
        uint64_t firstLate = 0;
        for (uint32_t ms = 0; ms < c.videoStartMs + 400; ms += 26) {
            // True for one tick only, the first at or after the start: 2000 gives 2002, 9900 gives
            // 9906 and 10100 gives 10114. The first audio frame is at 0 ms, so only the last is
            // past the 10 s.
            if (ms >= c.videoStartMs && ms - c.videoStartMs < 26)
                w.Video(1, FLV_VIDEO_H263, ms, fixture::H263PictureHeader(5));
            const uint64_t at = w.Audio(0x2E, ms, kMp3Frame);
            // Zero can mean "not set" because the file header precedes every tag, so no tag
            // position is 0.
            if (ms > 10000 && firstLate == 0)
                firstLate = at;
        }
        OpenedFile file(w.bytes());
        file.memory.RecordLog(true);
        ASSERT_EQ(file.Open(), FLV_OK);
        EXPECT_EQ((file.info.flags & FLV_INFO_VIDEO) != 0, c.found);
        EXPECT_NE(file.info.flags & FLV_INFO_AUDIO, 0u);
        // The writer returns the position of the size field before a tag, hence the + 4 to reach
        // the tag. 10000 / 26 is 384, so the first late tag is at 385 * 26 = 10010 ms, and the 385
        // tags counted are those from 0 to 9984 ms before it.
        const std::string gaveUp = "discovery gave up on video at byte " +
                                   std::to_string(firstLate + 4) + " (tag time " +
                                   std::to_string((10000 / 26 + 1) * 26) +
                                   " ms, 385 tags): 10 s of media past the first frame found";
        const std::vector<std::string> &lines = file.memory.logLines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), gaveUp), c.found ? 0 : 1);
    }
}

// Discovery stops once audio is found when neither the file header nor onMetaData names video;
// a header or onMetaData that names it keeps discovery looking.
TEST(OpenTest, DiscoveryStopsWhenTheOtherKindIsNamedNowhere) {
    struct Case {
        const char *name;
        uint8_t typeFlags;
        bool metadataNamesVideo;
        bool stopsAtOnce;
    };
    const Case cases[] = {{"audio flag, no video keys", 4, false, true},
                          {"video flag", 5, false, false},
                          {"video keys in onMetaData", 4, true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FlvWriter w(9, 1, c.typeFlags);
        std::vector<std::pair<std::string, Amf>> meta = {{"audiocodecid", Amf::Num(2)}};
        if (c.metadataNamesVideo)
            meta.push_back({"videocodecid", Amf::Num(2)});
        w.Script(fixture::OnMetaData(meta));
        std::vector<uint64_t> audio;
        // 116 audio tags, the last at 115 * 26 = 2990 ms; with the script tag that makes 117. The
        // file stays well under 10 s, so the media time limit cannot be what ends discovery.
        for (uint32_t ms = 0; ms < 3000; ms += 26)
            audio.push_back(w.Audio(0x2E, ms, kMp3Frame));
        OpenedFile file(w.bytes());
        file.memory.RecordLog(true);
        ASSERT_EQ(file.Open(), FLV_OK);
        EXPECT_EQ(file.info.flags & FLV_INFO_VIDEO, 0u);
        // No case contains video, so the flags are alike and only the log tells an early stop from
        // a full scan. The early stop comes after the script tag and first audio tag, at the start
        // of the second audio tag.
        const std::string stop =
            c.stopsAtOnce ? "discovery gave up on video at byte " + std::to_string(audio[1] + 4) +
                                " (tag time 0 ms, 2 tags): neither the file header nor "
                                "onMetaData names such a stream"
                          : "discovery gave up on video at byte " + std::to_string(w.Size()) +
                                " (tag time 2990 ms, 117 tags): end of data";
        const std::vector<std::string> &lines = file.memory.logLines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), stop), 1) << stop;
    }
}

TEST(OpenTest, FailedOpenLeavesNoParserAndKeepsNothing) {
    FlvWriter configOnly;  // allocates configuration and index, but no frame follows
    configOnly.Script(fixture::OnMetaData({{"keyframes", fixture::KeyframesIndex({1}, {0})}}));
    configOnly.AvcSequenceHeader(0, fixture::AvcRecord1080p());
    configOnly.AacSequenceHeader(0, kAacConfig);
    struct Case {
        const char *name;
        Bytes bytes;
        uint32_t result;
    };
    // Sequence headers alone do not count as streams. The three-byte file has the right signature
    // but not a whole header, so it is a read failure and not a format error.
    const Case cases[] = {
        {"no stream found", configOnly.bytes(), FLV_E_NO_STREAMS},
        {"version 2", FlvWriter(9, 2).bytes(), FLV_E_NOT_FLV},
        {"DataOffset 8", FlvWriter(8).bytes(), FLV_E_NOT_FLV},
        {"shorter than the signature", {'F', 'L', 'V'}, FLV_E_IO},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Counted before `bad` exists and compared while it is alive, so the check relies on
        // LiveBlocks leaving out any blocks the source holds.
        const int64_t before = fixture::LiveBlocks();
        MemorySource bad(c.bytes);
        FlvByteSource source = bad.Source();
        char earlier = 0;
        // Starting from a non-null value shows that a failed open itself writes null; the pointer
        // is never dereferenced here.
        FlvParser *parser = reinterpret_cast<FlvParser *>(&earlier);  // overwritten
        EXPECT_EQ(FlvOpen(&source, &parser), c.result);
        EXPECT_EQ(parser, nullptr);
        EXPECT_EQ(fixture::LiveBlocks(), before);
    }
}

TEST(OpenTest, MissingArgumentsTouchNothing) {
    FlvWriter w;
    w.Audio(0x2E, 0, kMp3Frame);
    MemorySource memory(w.bytes());
    const FlvByteSource good = memory.Source();
    FlvByteSource noRead = good;
    noRead.read = nullptr;
    FlvByteSource noLength = good;
    noLength.getLength = nullptr;
    const int64_t before = fixture::LiveBlocks();
    EXPECT_EQ(FlvOpen(&good, nullptr), FLV_E_INVALID_ARG);
    // The casts give the list one element type, which a bare nullptr beside pointers to non-const
    // would not.
    for (const FlvByteSource *source :
         {static_cast<const FlvByteSource *>(nullptr), static_cast<const FlvByteSource *>(&noRead),
          static_cast<const FlvByteSource *>(&noLength)}) {
        char earlier = 0;
        FlvParser *parser = reinterpret_cast<FlvParser *>(&earlier);  // overwritten
        EXPECT_EQ(FlvOpen(source, &parser), FLV_E_INVALID_ARG);
        EXPECT_EQ(parser, nullptr);
    }
    // Each incomplete source keeps its other callback working, so a call made before the arguments
    // were checked would show in these counters.
    EXPECT_EQ(memory.reads(), 0u);
    EXPECT_EQ(memory.lengthCalls(), 0u);
    EXPECT_EQ(fixture::LiveBlocks(), before);
}

}  // namespace
