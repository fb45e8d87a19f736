// The track list on files of the fixture writer: every track of both kinds the probe sees, each
// described from its own tags, in the order players list them; a kind's stream switched to
// another track.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/flv.h"
#include "tests/support/flv_writer.h"
#include "tests/support/hevc_record.h"
#include "tests/support/memory_source.h"
#include "tests/support/play_packets.h"

namespace {

using fixture::Bytes;
using fixture::Concat;
using fixture::ExAudioByte;
using fixture::ExVideoByte;
using fixture::FlvWriter;
using fixture::FourCc;
using fixture::MemorySource;
using fixture::Multitrack;

// Only 0 is passed here, as the composition time offset that stands before the frame bytes in an
// HEVC coded-frames tag. The expected payloads begin with 0x20, so delivery has to take these
// three bytes off.
Bytes U24(uint32_t value) {
    Bytes out;
    fixture::PutU24(out, value);
    return out;
}

// OpusHead: version 1, one channel, pre-skip 312, 48 kHz input, gain 0, mapping family 0.
const Bytes kOpusHead = {'O',  'p',  'u',  's',  'H', 'e', 'a', 'd', 1, 1,
                         0x38, 0x01, 0x80, 0xBB, 0,   0,   0,   0,   0};
// MPEG-1 layer III, 128 kb/s, 32 kHz, mono.
const Bytes kMp3Frame = {0xFF, 0xFB, 0x98, 0xC4, 0x00, 0x00};

// Classic AVC and AAC as tracks 0, OneTrack tags of HEVC (video 1), Opus (audio 2) and MP3
// (audio 5) before their first frames, and a track (video 7) whose first tag lies past the
// probe: it is not listed.
Bytes MultitrackFile() {
    // The first tags of the tracks come in the order kListed expects. The classic AVC and AAC tags
    // carry no track id and count as track 0 of their kind.
    FlvWriter w;
    w.AvcSequenceHeader(0, fixture::AvcRecord1080p());
    w.Tag(9, 0,
          Concat({ExVideoByte(1, 6), Multitrack(0, 0, "hvc1", {{1, fixture::kHevcMain10Record}})}));
    w.AacSequenceHeader(0, {0x12, 0x10});  // AAC LC 44.1 kHz stereo
    w.Tag(8, 0, Concat({ExAudioByte(5), Multitrack(0, 0, "Opus", {{2, kOpusHead}})}));
    // MP3 has no sequence header, so this tag holds a coded frame, and the sample rate and channel
    // count have to come from the frame's own header. That is why kListed gives this track a
    // config size of 0.
    w.Tag(8, 0, Concat({ExAudioByte(5), Multitrack(0, 1, ".mp3", {{5, kMp3Frame}})}));
    // Four rounds at 0, 40, 80 and 120 ms. Each frame is two bytes, a mark for its track and the
    // round i, so a played packet shows which track and which round it came from. Only round 0 has
    // video key frames.
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t time = i * 40;
        w.AvcNalu(i == 0 ? 1 : 2, time, 0, {0x10, uint8_t(i)});
        w.Tag(9, time,
              Concat({ExVideoByte(i == 0 ? 1 : 2, 6),
                      Multitrack(0, 1, "hvc1", {{1, Concat({U24(0), {0x20, uint8_t(i)}})}})}));
        w.AacRaw(time, {0x30, uint8_t(i)});
        w.Tag(8, time,
              Concat({ExAudioByte(5), Multitrack(0, 1, "Opus", {{2, {0x40, uint8_t(i)}}})}));
    }
    // This tag has to stay last. If the probe saw it, video 7 would become index 2 and every audio
    // index the tests use would move up by one.
    w.Tag(9, 200, Concat({ExVideoByte(1, 6), Multitrack(0, 1, "vp09", {{7, {0x50, 0x00, 0x00}}})}));
    return w.bytes();
}

// Holds a file open for the length of a test. The destructor body closes the parser before the
// members are destroyed, so the source is still there while the parser is in use. Tests check
// result before they use parser.
struct Opened {
    explicit Opened(const Bytes &file) : source(file) {
        const FlvByteSource byteSource = source.Source();
        result = FlvOpen(&byteSource, &parser);
    }
    ~Opened() { FlvClose(parser); }
    MemorySource source;
    FlvParser *parser = nullptr;
    uint32_t result;
};

// The values of one track's FlvStreamInfo that the tests compare, without its pointers, so an
// entry stays usable after the info is freed. Fields that belong to the other kind are 0.
struct ListedTrack {
    uint32_t flags;
    uint32_t trackId;
    FlvCodec codec;
    int32_t width;
    int32_t height;
    uint32_t sampleRate;
    uint32_t channels;
    uint32_t configSize;
};

// EXPECT_EQ on the vectors uses this. A field added to ListedTrack has to be compared here as
// well, or a difference in it goes unnoticed.
bool operator==(const ListedTrack &a, const ListedTrack &b) {
    return a.flags == b.flags && a.trackId == b.trackId && a.codec == b.codec &&
           a.width == b.width && a.height == b.height && a.sampleRate == b.sampleRate &&
           a.channels == b.channels && a.configSize == b.configSize;
}

// GoogleTest finds this through the argument's namespace, so it has to stay in the same one as
// ListedTrack.
void PrintTo(const ListedTrack &t, std::ostream *out) {
    *out << "flags " << t.flags << " track " << t.trackId << " codec " << t.codec << " " << t.width
         << "x" << t.height << " " << t.sampleRate << " Hz " << t.channels << " channels, config "
         << t.configSize;
}

ListedTrack Listed(const FlvStreamInfo &info) {
    // The other flag bits are masked off. An entry with both kind bits or neither takes the audio
    // return below, but keeps that odd value in flags and so equals no row of kListed.
    const uint32_t kinds = info.flags & (FLV_INFO_VIDEO | FLV_INFO_AUDIO);
    if (kinds == FLV_INFO_VIDEO)
        return {kinds, info.videoTrackId,   info.videoCodec, info.width, info.height, 0,
                0,     info.videoConfigSize};
    return {kinds, info.audioTrackId, info.audioCodec, 0,
            0,     info.sampleRate,   info.channels,   info.audioConfigSize};
}

std::vector<ListedTrack> TrackList(FlvParser *parser) {
    std::vector<ListedTrack> tracks;
    for (uint32_t i = 0; i < FlvGetTrackCount(parser); ++i) {
        FlvStreamInfo info = {};
        // An ASSERT macro cannot stand in a function that returns a value, so a failed call is
        // recorded and the loop goes on.
        EXPECT_EQ(FlvGetTrackInfo(parser, i, &info), FLV_OK);
        tracks.push_back(Listed(info));
        FlvFreeStreamInfo(&info);
    }
    return tracks;
}

const uint32_t kHevcRecordSize = uint32_t(fixture::kHevcMain10Record.size());

// A row's position is the index FlvGetTrackInfo and FlvSelectTrack take, and it differs from the
// track id: index 3 is audio track 2, index 4 audio track 5.
const std::vector<ListedTrack> kListed = {
    {FLV_INFO_VIDEO, 0, FLV_CODEC_AVC, 1920, 1080, 0, 0, 28},
    {FLV_INFO_VIDEO, 1, FLV_CODEC_HEVC, 1920, 1080, 0, 0, kHevcRecordSize},
    {FLV_INFO_AUDIO, 0, FLV_CODEC_AAC, 0, 0, 44100, 2, 2},
    {FLV_INFO_AUDIO, 2, FLV_CODEC_OPUS, 0, 0, 48000, 1, 19},
    {FLV_INFO_AUDIO, 5, FLV_CODEC_MP3, 0, 0, 32000, 1, 0},
};

TEST(TrackList, ListsEveryTrackTheProbeSawVideoFirstEachKindByTrackId) {
    Opened o(MultitrackFile());
    ASSERT_EQ(o.result, FLV_OK);
    EXPECT_EQ(TrackList(o.parser), kListed);
    // The streams stay tracks 0.
    FlvStreamInfo info = {};
    ASSERT_EQ(FlvGetStreamInfo(o.parser, &info), FLV_OK);
    EXPECT_EQ(info.videoTrackId, 0u);
    EXPECT_EQ(info.videoCodec, FLV_CODEC_AVC);
    EXPECT_EQ(info.audioTrackId, 0u);
    EXPECT_EQ(info.audioCodec, FLV_CODEC_AAC);
    FlvFreeStreamInfo(&info);
}

// The payloads' first bytes: 0x10 AVC, 0x20 HEVC, 0x30 AAC, 0x40 Opus.
std::vector<uint32_t> PlayedFromStart(FlvParser *parser) {
    // Going back to time 0 makes each call independent of what was played before it.
    uint64_t time = 0;
    EXPECT_EQ(FlvSeekToTime(parser, &time), FLV_OK);
    std::vector<uint32_t> played;
    fixture::PlayPackets(parser, [&](const FlvPacketHeader &header, const Bytes &payload) {
        // Sequence starts hold configuration, not frames. A kept payload is packed as mark and
        // round, so {0x20, 3} becomes 0x2003; reading payload[1] relies on the two-byte frames of
        // MultitrackFile.
        if (!header.isSequenceStart && !payload.empty())
            played.push_back(uint32_t(payload[0]) << 8 | payload[1]);
        return true;
    });
    return played;
}

TEST(TrackList, ASelectedTrackIsItsKindsStreamAndOnlyItsFramesArePlayed) {
    Opened o(MultitrackFile());
    ASSERT_EQ(o.result, FLV_OK);
    // Indexes 1 and 3 are video track 1 and audio track 2. Each call switches only its own kind,
    // so the second leaves the video choice in place.
    ASSERT_EQ(FlvSelectTrack(o.parser, 1), FLV_OK);
    ASSERT_EQ(FlvSelectTrack(o.parser, 3), FLV_OK);
    FlvStreamInfo info = {};
    ASSERT_EQ(FlvGetStreamInfo(o.parser, &info), FLV_OK);
    EXPECT_EQ(info.videoTrackId, 1u);
    EXPECT_EQ(info.videoCodec, FLV_CODEC_HEVC);
    EXPECT_EQ(info.videoConfigSize, kHevcRecordSize);
    EXPECT_EQ(info.audioTrackId, 2u);
    EXPECT_EQ(info.audioCodec, FLV_CODEC_OPUS);
    EXPECT_EQ(info.sampleRate, 48000u);
    EXPECT_EQ(info.audioPreSkip, 312u);
    FlvFreeStreamInfo(&info);
    // The list describes every track as before, the ones switched away from included.
    EXPECT_EQ(TrackList(o.parser), kListed);
    const std::vector<uint32_t> played = PlayedFromStart(o.parser);
    // Video comes before audio in every round, as the tags were written, and nothing of the AVC or
    // AAC tracks may appear.
    const std::vector<uint32_t> expected = {0x2000, 0x4000, 0x2001, 0x4001,
                                            0x2002, 0x4002, 0x2003, 0x4003};
    EXPECT_EQ(played, expected);

    // Back to tracks 0.
    ASSERT_EQ(FlvSelectTrack(o.parser, 0), FLV_OK);
    ASSERT_EQ(FlvSelectTrack(o.parser, 2), FLV_OK);
    EXPECT_EQ(TrackList(o.parser), kListed);
    const std::vector<uint32_t> again = {0x1000, 0x3000, 0x1001, 0x3001,
                                         0x1002, 0x3002, 0x1003, 0x3003};
    EXPECT_EQ(PlayedFromStart(o.parser), again);
}

TEST(TrackList, BadIndexesAndKindsWithoutAStreamChangeNothing) {
    Opened o(MultitrackFile());
    ASSERT_EQ(o.result, FLV_OK);
    FlvStreamInfo info = {};
    // The list has five entries, so index 5 is the first one out of range.
    EXPECT_EQ(FlvGetTrackInfo(o.parser, uint32_t(kListed.size()), &info), FLV_E_INVALID_ARG);
    EXPECT_EQ(FlvGetTrackInfo(nullptr, 0, &info), FLV_E_INVALID_ARG);
    EXPECT_EQ(FlvSelectTrack(o.parser, uint32_t(kListed.size())), FLV_E_INVALID_ARG);
    EXPECT_EQ(FlvSelectTrack(nullptr, 0), FLV_E_INVALID_ARG);
    // Choosing the track that is already the stream succeeds and leaves the list as it was.
    EXPECT_EQ(FlvSelectTrack(o.parser, 0), FLV_OK);
    EXPECT_EQ(TrackList(o.parser), kListed);

    // Audio only: a video track without a stream of its kind cannot be chosen.
    FlvWriter w;
    // Video track 3 has a sequence start but no frame. It is therefore listed, as index 0 ahead of
    // the MP3 track, while the file opens with an audio stream only.
    w.Tag(9, 0, Concat({ExVideoByte(1, 6), Multitrack(0, 0, "av01", {{3, {0x81, 0x00}}})}));
    for (uint32_t i = 0; i < 3; ++i)
        w.Audio(0x2E, i * 26, kMp3Frame);
    Opened audioOnly(w.bytes());
    ASSERT_EQ(audioOnly.result, FLV_OK);
    ASSERT_EQ(FlvGetTrackCount(audioOnly.parser), 2u);
    EXPECT_EQ(FlvSelectTrack(audioOnly.parser, 0), FLV_E_NO_STREAMS);
}

}  // namespace
