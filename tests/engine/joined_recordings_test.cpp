// Recordings joined after a reconnection: a sequence start that brings another configuration
// is handed as a new one, described as the stream would be had it begun with it; identical
// repeats change nothing, and a seek finds the configuration in force where it lands.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/flv.h"
#include "tests/support/external_tools.h"
#include "tests/support/flv_join.h"
#include "tests/support/memory_source.h"
#include "tests/support/play_packets.h"

namespace {

using fixture::Bytes;
using fixture::MemorySource;

// Engine times count 10,000 units to the millisecond, so one unit is 100 ns and 2500 * kMs is
// 25,000,000.
constexpr uint64_t kMs = 10000;

// A parser over a file, closed with the object.
class Opened {
public:
    // Seeks to the start, as the filter's run does.
    explicit Opened(const Bytes &bytes) : source_(bytes) {
        // This struct is a local of the constructor, while the bytes behind it sit in source_,
        // which lives as long as the parser does.
        const FlvByteSource source = source_.Source();
        result_ = FlvOpen(&source, &parser_);
        uint64_t start = 0;
        // The seek runs only on an opened parser, and its code replaces that of the open. One
        // check of result() therefore covers both steps.
        if (result_ == FLV_OK)
            result_ = FlvSeekToTime(parser_, &start);
    }
    // The body runs before the members are destroyed, so the parser is closed while source_ still
    // exists. It also runs after a failed open.
    ~Opened() { FlvClose(parser_); }
    // A copy would hold the same parser pointer and close it a second time.
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;

    uint32_t result() const { return result_; }
    FlvParser *parser() const { return parser_; }

private:
    MemorySource source_;
    FlvParser *parser_ = nullptr;
    uint32_t result_ = FLV_E_INVALID_ARG;
};

// A packet handed as a new configuration, with the description the engine gives then.
struct Change {
    uint32_t kind;
    uint64_t time;
    uint32_t isSequenceStart;
    // Set while the packet's codec is not the one in the stream description: 1 for HEVC inside an
    // AVC file, 0 again once AVC returns.
    uint32_t isOtherCodec;
    FlvCodec codec;
    int32_t width;
    int32_t height;
    uint32_t sampleRate;
    uint32_t channels;
    // A copy of the configuration bytes, empty when the engine gives none, so it stays valid after
    // the engine's description is freed.
    Bytes record;
};

// What one playback showed. The arrays are indexed directly by the packet's kind, which must
// therefore stay below 3.
struct Walk {
    std::vector<Change> changes;
    uint32_t sequenceStarts[3] = {};  // by kind
    uint32_t packets[3] = {};
    uint32_t otherCodec = 0;
};

// Asks for the configuration in use for the packet's kind, so it has to be called while that
// packet is being handled, before a later one can bring another. A failed query is recorded
// without stopping the test and leaves the zeroed fields and an empty record.
Change Describe(FlvParser *parser, const FlvPacketHeader &header) {
    FlvStreamInfo info = {};
    EXPECT_EQ(FlvGetConfigurationInfo(parser, header.kind, &info), FLV_OK);
    const bool video = header.kind == FLV_KIND_VIDEO;
    const uint8_t *record = video ? info.videoConfig : info.audioConfig;
    const uint32_t size = video ? info.videoConfigSize : info.audioConfigSize;
    // The record is copied here because the next statement releases the memory it points into.
    // Picture and sound fields are both taken whatever the kind; the tests read those that suit
    // it.
    Change change = {header.kind,
                     header.time,
                     header.isSequenceStart,
                     header.isOtherCodec,
                     video ? info.videoCodec : info.audioCodec,
                     info.width,
                     info.height,
                     info.sampleRate,
                     info.channels,
                     record ? Bytes(record, record + size) : Bytes()};
    FlvFreeStreamInfo(&info);
    return change;
}

// Plays from where the parser stands to the end, or `count` packets.
Walk Play(FlvParser *parser, size_t count = SIZE_MAX) {
    Walk walk;
    size_t played = 0;
    fixture::PlayPackets(parser, [&](const FlvPacketHeader &header, const std::vector<uint8_t> &) {
        walk.packets[header.kind]++;
        // The flags are added as numbers, which counts packets as long as each flag is 0 or 1.
        walk.sequenceStarts[header.kind] += header.isSequenceStart;
        walk.otherCodec += header.isOtherCodec;
        if (header.isNewConfiguration)
            walk.changes.push_back(Describe(parser, header));
        // The count goes up before the comparison, so with a count of 4 the fourth packet is still
        // recorded and then ends the playback. A count of 0 would still take one packet.
        return ++played < count;
    });
    return walk;
}

// The stream description of a file of its own.
FlvStreamInfo InfoOf(const Bytes &bytes) {
    // This parser is closed on return, so callers use the description after its parser is gone and
    // must release it with FlvFreeStreamInfo. Failures here are non-fatal checks, since a fatal
    // one cannot be used in a function that returns a value; the description then stays zeroed.
    Opened file(bytes);
    FlvStreamInfo info = {};
    EXPECT_EQ(file.result(), FLV_OK);
    if (file.result() == FLV_OK) {
        EXPECT_EQ(FlvGetStreamInfo(file.parser(), &info), FLV_OK);
    }
    return info;
}

// A missing record becomes an empty one, so it can be compared with Change::record, which follows
// the same rule.
Bytes Record(const uint8_t *record, uint32_t size) {
    return record ? Bytes(record, record + size) : Bytes();
}

// SetUp tries one recipe only. If another cannot be written, the test fails here instead of being
// skipped, and goes on with empty bytes.
Bytes Recipe(const char *name) {
    const Bytes bytes = fixture::RecipeFile(name, 2);
    if (bytes.empty())
        ADD_FAILURE() << "ffmpeg did not write " << name;
    return bytes;
}

class JoinedRecordings : public ::testing::Test {
protected:
    // A skip raised in SetUp keeps the test body from running, so a machine without a usable
    // ffmpeg reports skipped tests and not failed ones.
    void SetUp() override {
        if (fixture::RecipeFile("h264_aac", 2).empty())
            GTEST_SKIP() << "ffmpeg cannot write the recordings";
    }
};

TEST_F(JoinedRecordings, OtherPictureSizeIsANewConfigurationDescribedAsItsOwnFile) {
    const Bytes first = Recipe("h264_aac");
    const Bytes second = Recipe("h264_aac_640x360");
    Opened joined(fixture::JoinRecordings(first, second));
    ASSERT_EQ(joined.result(), FLV_OK);
    const Walk walk = Play(joined.parser());

    // The second recording opened alone is the yardstick: after the join its configuration must
    // have the same bytes as here.
    FlvStreamInfo own = InfoOf(second);
    ASSERT_EQ(walk.changes.size(), 1u) << "the AAC configuration is the same in both parts";
    const Change &change = walk.changes[0];
    EXPECT_EQ(change.kind, FLV_KIND_VIDEO);
    EXPECT_EQ(change.isSequenceStart, 1u);
    EXPECT_EQ(change.isOtherCodec, 0u);
    EXPECT_EQ(change.codec, FLV_CODEC_AVC);
    EXPECT_EQ(change.width, 640);
    EXPECT_EQ(change.height, 360);
    EXPECT_EQ(change.record, Record(own.videoConfig, own.videoConfigSize));
    EXPECT_EQ(walk.sequenceStarts[FLV_KIND_VIDEO], 1u) << "the file's own is read by the open";
    EXPECT_EQ(walk.otherCodec, 0u);
    FlvFreeStreamInfo(&own);

    // Asked after playing to the end, when the 640x360 configuration is in use, to show that the
    // two queries stay apart.
    FlvStreamInfo info = {};
    ASSERT_EQ(FlvGetStreamInfo(joined.parser(), &info), FLV_OK);
    EXPECT_EQ(info.width, 320) << "the stream description keeps the first configuration";
    EXPECT_EQ(info.height, 240);
    FlvFreeStreamInfo(&info);
}

TEST_F(JoinedRecordings, OtherSoundFormatIsANewConfigurationDescribedAsItsOwnFile) {
    const Bytes second = Recipe("aac_22k_mono");
    Opened joined(fixture::JoinRecordings(Recipe("aac_44k_stereo"), second));
    ASSERT_EQ(joined.result(), FLV_OK);
    const Walk walk = Play(joined.parser());

    FlvStreamInfo own = InfoOf(second);
    ASSERT_EQ(walk.changes.size(), 1u);
    const Change &change = walk.changes[0];
    EXPECT_EQ(change.kind, FLV_KIND_AUDIO);
    EXPECT_EQ(change.codec, FLV_CODEC_AAC);
    EXPECT_EQ(change.sampleRate, 22050u);
    // Compared with the file's own description, not with 1, because the engine does not report the
    // channel count of the recording as it stands.
    EXPECT_EQ(change.channels, own.channels) << "mono is offered as stereo";
    EXPECT_EQ(change.record, Record(own.audioConfig, own.audioConfigSize));
    FlvFreeStreamInfo(&own);
}

// Recorders that send the sequence starts before every key frame, and x264 repeating its
// parameter sets inside the key frames: nothing changes.
TEST_F(JoinedRecordings, IdenticalRepeatsAreNoChange) {
    struct Case {
        const char *name;
        Bytes bytes;
        uint32_t starts;  // of each kind, handed after those the open reads
    };
    const Bytes plain = Recipe("h264_aac");
    const Bytes repeated = fixture::RepeatSequenceStarts(plain);
    uint32_t videoStarts = 0;
    // Byte 11 is the first after the 11-byte tag header. For a video tag (type 9), 0x17 there
    // means a key frame in AVC, and a following 0 means a sequence header instead of a picture.
    for (const fixture::FileTag &tag : fixture::TagsOfFile(repeated))
        videoStarts += tag.type == 9 && tag.bytes[11] == 0x17 && tag.bytes[12] == 0 ? 1 : 0;
    // Guards the premise: with fewer starts the first case would hardly exercise repetition.
    ASSERT_GE(videoStarts, 3u);
    // The open consumes the first start of each kind, so five in the file would leave four to be
    // handed. Parameter sets inside key frames are not sequence starts, hence 0, and a recording
    // joined to itself hands just those of its second half.
    const Case cases[] = {
        {"sequence starts before every key frame", repeated, videoStarts - 1},
        {"x264 repeat-headers", Recipe("h264_aac_repeat_headers"), 0},
        {"the same recording joined to itself", fixture::JoinRecordings(plain, plain), 1},
    };
    for (const Case &c : cases) {
        Opened file(c.bytes);
        ASSERT_EQ(file.result(), FLV_OK) << c.name;
        const Walk walk = Play(file.parser());
        EXPECT_TRUE(walk.changes.empty()) << c.name;
        EXPECT_EQ(walk.sequenceStarts[FLV_KIND_VIDEO], c.starts) << c.name;
        EXPECT_EQ(walk.sequenceStarts[FLV_KIND_AUDIO], c.starts) << c.name;
    }
}

TEST_F(JoinedRecordings, SeekFindsTheConfigurationInForce) {
    const Bytes small = Recipe("h264_aac");
    const Bytes large = Recipe("h264_aac_640x360");
    Opened joined(fixture::JoinRecordings(fixture::JoinRecordings(small, large), small));
    ASSERT_EQ(joined.result(), FLV_OK);
    // Playing through first also sets the starting point for the cases below: the small
    // configuration is the one in use.
    ASSERT_EQ(Play(joined.parser()).changes.size(), 2u) << "to the large part and back";

    struct Case {
        uint64_t time;
        int32_t width;  // of the new configuration; 0 for none
    };
    // Played through, the parser stands in the last part: the small one is in use.
    const Case cases[] = {
        {2500 * kMs, 640}, {2600 * kMs, 0}, {500 * kMs, 320}, {4500 * kMs, 0}, {2500 * kMs, 640},
    };
    for (const Case &c : cases) {
        // The seek takes the time through a non-const pointer, so it gets a copy and the messages
        // below keep the requested time.
        uint64_t time = c.time;
        ASSERT_EQ(FlvSeekToTime(joined.parser(), &time), FLV_OK);
        // Four packets show what the seek itself brings. Playing on from 2500 ms to the end would
        // enter the last part and add a second change.
        const Walk walk = Play(joined.parser(), 4);
        if (c.width == 0) {
            EXPECT_TRUE(walk.changes.empty()) << "at " << c.time / kMs << " ms";
            continue;
        }
        ASSERT_EQ(walk.changes.size(), 1u) << "at " << c.time / kMs << " ms";
        EXPECT_EQ(walk.changes[0].kind, FLV_KIND_VIDEO);
        EXPECT_EQ(walk.changes[0].width, c.width) << "at " << c.time / kMs << " ms";
    }
}

// The return to AVC counts as a change even though the file began with AVC, because the comparison
// is with the HEVC configuration in use just before it.
TEST(ConfigurationChange, OtherCodecIsANewConfigurationUntilTheStreamsCodecReturns) {
    Opened file(fixture::CodecChangeFile());
    ASSERT_EQ(file.result(), FLV_OK);
    const Walk walk = Play(file.parser());
    ASSERT_EQ(walk.changes.size(), 2u);
    EXPECT_EQ(walk.changes[0].codec, FLV_CODEC_HEVC);
    EXPECT_EQ(walk.changes[0].isOtherCodec, 1u);
    EXPECT_EQ(walk.changes[0].width, 1920);
    EXPECT_EQ(walk.changes[0].height, 1080);
    EXPECT_EQ(walk.changes[0].time, 1000 * kMs);
    EXPECT_EQ(walk.changes[1].codec, FLV_CODEC_AVC);
    EXPECT_EQ(walk.changes[1].isOtherCodec, 0u);
    EXPECT_EQ(walk.changes[1].record, fixture::AvcRecord1080p());
    EXPECT_EQ(walk.changes[1].time, 2000 * kMs);
    EXPECT_EQ(walk.otherCodec, 26u) << "the HEVC part: its sequence start and 25 frames";

    FlvStreamInfo info = {};
    ASSERT_EQ(FlvGetStreamInfo(file.parser(), &info), FLV_OK);
    EXPECT_EQ(info.videoCodec, FLV_CODEC_AVC);
    FlvFreeStreamInfo(&info);
}

// Nothing has been played here, so the configuration in use must still be the one the open found.
TEST(ConfigurationChange, FirstConfigurationIsTheStreamDescription) {
    Opened file(fixture::CodecChangeFile());
    ASSERT_EQ(file.result(), FLV_OK);
    FlvStreamInfo stream = {};
    FlvStreamInfo inUse = {};
    ASSERT_EQ(FlvGetStreamInfo(file.parser(), &stream), FLV_OK);
    ASSERT_EQ(FlvGetConfigurationInfo(file.parser(), FLV_KIND_VIDEO, &inUse), FLV_OK);
    EXPECT_EQ(inUse.width, stream.width);
    EXPECT_EQ(Record(inUse.videoConfig, inUse.videoConfigSize),
              Record(stream.videoConfig, stream.videoConfigSize));
    // Script data has no configuration to describe, so this kind is refused.
    EXPECT_EQ(FlvGetConfigurationInfo(file.parser(), FLV_KIND_SCRIPT, &inUse), FLV_E_INVALID_ARG);
    FlvFreeStreamInfo(&stream);
    FlvFreeStreamInfo(&inUse);
}

}  // namespace
