// The enhanced layouts that no muxer at hand writes, from the fixture writer, as the tag reader
// decodes them: ModEx, OneTrack, ManyTracks and ManyTracksManyCodecs, 'avc1' in track 0,
// CodecID 12 and the legacy sound formats; damaged enhanced headers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/flv.h"
#include "engine/flv_internal.h"
#include "engine/tests/tag_reader.h"
#include "tests/support/flv_writer.h"

namespace {

using enginetest::Delivery;
using enginetest::Reader;
using fixture::Bytes;
using fixture::Concat;
using fixture::ExAudioByte;
using fixture::ExVideoByte;
using fixture::FlvWriter;
using fixture::FourCc;
using fixture::ModExNanoOffset;
using fixture::Multitrack;

// Serves for composition times, in milliseconds, and for track sizes: U24(40) as a composition
// time is reported as 400000.
Bytes U24(uint32_t value) {
    Bytes out;
    fixture::PutU24(out, value);
    return out;
}

// The tests compare this payload byte by byte, so a header field counted as payload, or a payload
// byte taken for header, makes them fail.
const Bytes kFrame = {0x26, 0x01, 0xAF, 0x13, 0x80};

// `tagType` and `data` are the input and the other fields after the name are what the reader must
// report. Times and offsets count 100 ns units, so the 1000 ms stamp becomes 10000000.
struct LayoutCase {
    const char *name;
    uint32_t tagType;
    Bytes data;
    uint32_t codecId;
    uint32_t trackId;
    uint32_t trackCount;
    uint32_t packetType;
    // This field and isKeyFrame are compared for video tags only; audio cases leave them at 0.
    uint32_t frameType;
    uint32_t isKeyFrame;
    uint64_t time;  // for a tag stamped 1000 ms
    int64_t compositionOffset;
    // When false, the packet is still read and reported, but no delivery may follow and `payload`
    // is not looked at.
    bool delivered;
    Bytes payload;
};

// Composition times are signed 24-bit milliseconds: 0xFFFFD8 is -40, reported as -400000. They are
// present for hvc1 and avc1 with packet type 1 and absent with type 3; vp09 and av01 have none, so
// the bytes after their FourCC are payload at once. A sequence start is never a key frame,
// although its frame type is 1. A command frame ends before any FourCC, which is why its codec and
// track count are 0.
std::vector<LayoutCase> LayoutCases() {
    const uint32_t hvc1 = FLV_FOURCC_HEVC;
    // In the many-tracks cases this goes to the track that must not be delivered. That track comes
    // first in the tag, so taking the first one instead of the lowest id would show up as the
    // wrong payload.
    const Bytes record = {0x01, 0x02, 0x03};
    // ModEx nanoseconds are cut down to 100 ns units: 567800 adds 5678 to the time and 999 adds 9.
    // A ModEx size is stored less one, and 0xFF announces a 16-bit size: 0x012B is 299, so 300
    // bytes follow. The byte after them, 0x13, holds the ModEx type in its high half and the next
    // packet type, 3, in its low half. A ModEx type of no interest is skipped without touching the
    // time.
    return {
        {"hevc coded frames", 9, Concat({ExVideoByte(1, 1), FourCc("hvc1"), U24(40), kFrame}), hvc1,
         0, 1, FLV_PACKET_CODED_FRAMES, 1, 1, 10000000, 400000, true, kFrame},
        {"hevc coded frames without composition time", 9,
         Concat({ExVideoByte(2, 3), FourCc("hvc1"), kFrame}), hvc1, 0, 1, FLV_PACKET_CODED_FRAMES,
         2, 0, 10000000, 0, true, kFrame},
        {"negative composition time", 9,
         Concat({ExVideoByte(2, 1), FourCc("avc1"), U24(0xFFFFD8), kFrame}), FLV_FOURCC_AVC, 0, 1,
         FLV_PACKET_CODED_FRAMES, 2, 0, 10000000, -400000, true, kFrame},
        {"av1 sequence start", 9, Concat({ExVideoByte(1, 0), FourCc("av01"), record}),
         FLV_FOURCC_AV1, 0, 1, FLV_PACKET_SEQUENCE_START, 1, 0, 10000000, 0, true, record},
        {"vp9 frames carry no composition time", 9,
         Concat({ExVideoByte(1, 1), FourCc("vp09"), kFrame}), FLV_FOURCC_VP9, 0, 1,
         FLV_PACKET_CODED_FRAMES, 1, 1, 10000000, 0, true, kFrame},
        {"modex nanosecond offset", 9,
         Concat({ExVideoByte(1, 7), ModExNanoOffset(567800, 1), FourCc("hvc1"), U24(0), kFrame}),
         hvc1, 0, 1, FLV_PACKET_CODED_FRAMES, 1, 1, 10005678, 0, true, kFrame},
        {"modex of another type with a 16-bit size", 9,
         Concat({ExVideoByte(1, 7),
                 {0xFF, 0x01, 0x2B},
                 Bytes(300, 0xEE),
                 {0x13},
                 FourCc("hvc1"),
                 kFrame}),
         hvc1, 0, 1, FLV_PACKET_CODED_FRAMES, 1, 1, 10000000, 0, true, kFrame},
        {"metadata",
         9,
         Concat({ExVideoByte(5, 4), FourCc("hvc1"), kFrame}),
         hvc1,
         0,
         1,
         FLV_PACKET_METADATA,
         0,
         0,
         10000000,
         0,
         false,
         {}},
        {"command frame",
         9,
         Concat({ExVideoByte(5, 1), {0x01}}),
         0,
         0,
         0,
         FLV_PACKET_COMMAND,
         5,
         0,
         10000000,
         0,
         false,
         {}},
        {"sequence end",
         9,
         Concat({ExVideoByte(1, 2), FourCc("hvc1")}),
         hvc1,
         0,
         1,
         FLV_PACKET_SEQUENCE_END,
         1,
         0,
         10000000,
         0,
         false,
         {}},
        {"video one track", 9, Concat({ExVideoByte(1, 6), Multitrack(0, 3, "av01", {{3, kFrame}})}),
         FLV_FOURCC_AV1, 3, 1, FLV_PACKET_CODED_FRAMES, 1, 1, 10000000, 0, true, kFrame},
        {"video many tracks: the lowest id", 9,
         Concat({ExVideoByte(1, 6),
                 Multitrack(1, 1, "hvc1",
                            {{2, Concat({U24(0), record})}, {1, Concat({U24(40), kFrame})}})}),
         hvc1, 1, 2, FLV_PACKET_CODED_FRAMES, 1, 1, 10000000, 400000, true, kFrame},
        {"audio many tracks, many codecs", 8,
         Concat({ExAudioByte(5),
                 Multitrack(2, 1, nullptr, {{1, record, "mp4a"}, {0, kFrame, "Opus"}})}),
         FLV_FOURCC_OPUS, 0, 2, FLV_PACKET_CODED_FRAMES, 0, 0, 10000000, 0, true, kFrame},
        {"opus sequence start", 8, Concat({ExAudioByte(0), FourCc("Opus"), record}),
         FLV_FOURCC_OPUS, 0, 1, FLV_PACKET_SEQUENCE_START, 0, 0, 10000000, 0, true, record},
        {"channel configuration",
         8,
         Concat({ExAudioByte(4), FourCc("mp4a"), {0x01, 0x06, 0x00, 0x00, 0x00, 0x3F}}),
         FLV_FOURCC_AAC,
         0,
         1,
         FLV_PACKET_CHANNEL_CONFIG,
         0,
         0,
         10000000,
         0,
         false,
         {}},
        {"audio modex", 8,
         Concat({ExAudioByte(7), ModExNanoOffset(999, 1), FourCc("ac-3"), kFrame}), FLV_FOURCC_AC3,
         0, 1, FLV_PACKET_CODED_FRAMES, 0, 0, 10000009, 0, true, kFrame},
        {"codec 12 in the avc layout", 9, Concat({{0x1C, 0x01}, U24(40), kFrame}), FLV_VIDEO_HEVC,
         0, 1, FLV_PACKET_CODED_FRAMES, 1, 1, 10000000, 400000, true, kFrame},
        {"codec 12 sequence start", 9, Concat({{0x1C, 0x00}, U24(0), record}), FLV_VIDEO_HEVC, 0, 1,
         FLV_PACKET_SEQUENCE_START, 1, 0, 10000000, 0, true, record},
        {"codec 12 sequence end",
         9,
         Concat({{0x1C, 0x02}, U24(0)}),
         FLV_VIDEO_HEVC,
         0,
         1,
         FLV_PACKET_SEQUENCE_END,
         1,
         0,
         10000000,
         0,
         false,
         {}},
    };
}

// The stamp of 1000 ms is what the expected times in LayoutCases are based on; changing it means
// changing them too.
Bytes OneTagFile(uint32_t tagType, const Bytes &data) {
    FlvWriter writer;
    writer.Tag(tagType, 1000, data);
    return writer.bytes();
}

TEST(EnhancedTags, EachLayoutReportsItsTrackPacketAndPayload) {
    for (const LayoutCase &c : LayoutCases()) {
        SCOPED_TRACE(c.name);
        Reader reader(OneTagFile(c.tagType, c.data));
        FlvPacket packet = {};
        ASSERT_EQ(reader.Read(&packet), FLV_OK);
        EXPECT_EQ(packet.codecId, c.codecId);
        EXPECT_EQ(packet.trackId, c.trackId);
        EXPECT_EQ(packet.trackCount, c.trackCount);
        EXPECT_EQ(packet.packetType, c.packetType);
        if (c.tagType == 9) {
            EXPECT_EQ(packet.frameType, c.frameType);
            EXPECT_EQ(packet.isKeyFrame, c.isKeyFrame);
        }
        EXPECT_EQ(packet.time, c.time);
        EXPECT_EQ(packet.compositionOffset, c.compositionOffset);
        ASSERT_EQ(reader.deliveries.size(), c.delivered ? 1u : 0u);
        if (c.delivered) {
            const Delivery &d = reader.deliveries[0];
            EXPECT_EQ(d.payload, c.payload);
            // The flag must follow the packet type, whether the sequence start came in an enhanced
            // layout or in the older one used for codec 12.
            EXPECT_EQ(d.isSequenceHeader, c.packetType == FLV_PACKET_SEQUENCE_START ? 1u : 0u);
            // A delivery carries the presentation time, the packet the decoding time. The cast
            // keeps negative offsets right through unsigned wraparound: 10000000 - 400000 =
            // 9600000.
            EXPECT_EQ(d.time, c.time + uint64_t(c.compositionOffset));
        }
        // File header, first size field, tag header and data. The position stops in front of the
        // tag's own trailing size field, and does so even when nothing was delivered.
        EXPECT_EQ(reader.parser().position, 9u + 4 + 11 + c.data.size());
    }
}

// A tag whose enhanced header does not add up is read and passed over: nothing is delivered and
// nothing outside the tag is read.
TEST(EnhancedTags, DamagedHeadersArePassedOverWithinTheTag) {
    // An intact tag placed behind each damaged one; reading it correctly proves that the reader
    // left the damaged tag at its true end.
    const Bytes after = Concat({ExVideoByte(1, 3), FourCc("hvc1"), kFrame});
    // The sizes are chosen to miss by a little. ModEx size 0x20 asks for 33 bytes where one is
    // left; size 0x02 takes the last three, leaving none for the type byte. A track of 100 bytes
    // is announced with five present, and the extra {0x01, 0x00} is a track id with one of its
    // three size bytes.
    const std::vector<std::pair<const char *, Bytes>> cases = {
        {"modex size past the tag", Concat({ExVideoByte(1, 7), {0x20, 0x00}})},
        {"modex without its type byte", Concat({ExVideoByte(1, 7), {0x02, 0x00, 0x00, 0x01}})},
        {"fourcc cut short", Concat({ExVideoByte(1, 1), {'h', 'v'}})},
        {"composition time cut short", Concat({ExVideoByte(1, 1), FourCc("hvc1"), {0x00}})},
        {"track size past the tag",
         Concat({ExVideoByte(1, 6), {0x11}, FourCc("hvc1"), {0x00}, U24(100), kFrame})},
        {"track sizes that do not add up",
         Concat({ExVideoByte(1, 6), Multitrack(1, 3, "hvc1", {{0, kFrame}}), {0x01, 0x00}})},
        {"multitrack type 3", Concat({ExVideoByte(1, 6), {0x33}, FourCc("hvc1"), {0x00}, kFrame})},
        {"multitrack inside multitrack", Concat({ExVideoByte(1, 6), {0x06}, FourCc("hvc1")})},
        {"mpeg-2 ts sequence start", Concat({ExVideoByte(1, 5), FourCc("av01"), kFrame})},
        {"packet type 9", Concat({ExVideoByte(1, 9), FourCc("hvc1"), kFrame})},
        {"audio packet type 3", Concat({ExAudioByte(3), FourCc("Opus"), kFrame})},
        {"audio multitrack cut short", Concat({ExAudioByte(5), {0x10}, FourCc("Opus"), {0x00}})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        // The first byte cannot decide alone, since enhanced audio and enhanced video with frame
        // type 1 both lie in 0x90 to 0x9F. The first letter of the name settles it: audio cases
        // have to begin with 'a' and video cases must not.
        const uint32_t tagType =
            c.second[0] >= 0x90 && c.second[0] < 0xA0 && c.first[0] == 'a' ? 8 : 9;
        FlvWriter writer;
        writer.Tag(tagType, 1000, c.second);
        writer.Tag(9, 1040, after);
        Reader reader(writer.bytes());
        FlvPacket packet = {};
        ASSERT_EQ(reader.Read(&packet), FLV_OK);
        // Damage inside a tag is not an error of the read. The call returns FLV_OK with an unknown
        // packet type and an empty payload, so a caller can simply go on.
        EXPECT_EQ(packet.packetType, FLV_PACKET_UNKNOWN);
        EXPECT_EQ(packet.payloadSize, 0u);
        EXPECT_EQ(packet.isDelivered, 0u);
        EXPECT_TRUE(reader.deliveries.empty());
        ASSERT_EQ(reader.Read(&packet), FLV_OK);
        EXPECT_EQ(packet.packetType, FLV_PACKET_CODED_FRAMES);
        // The count covers both reads, so the single delivery belongs to the intact tag.
        ASSERT_EQ(reader.deliveries.size(), 1u);
        EXPECT_EQ(reader.deliveries[0].payload, kFrame);
    }
}

TEST(EnhancedTags, LegacySoundFormatsReportTheirOwnRate) {
    struct Case {
        // The high half is the sound format and the two bits below it the rate. 0x2A is format 2
        // with rate bits 2, giving 22050; 0x7E has rate bits 3, yet format 7 reports 8000.
        uint8_t byte0;
        uint32_t rate;
    };
    // Rate bits 44 kHz throughout: only PCM, ADPCM, MP3 and Nellymoser take them.
    const Case cases[] = {{0x7E, 8000},  {0x8E, 8000},  {0xBE, 16000}, {0xEE, 8000},  {0x5E, 8000},
                          {0x4E, 16000}, {0x6E, 44100}, {0x1E, 44100}, {0x2A, 22050}, {0x02, 5512}};
    for (const Case &c : cases) {
        Reader reader(OneTagFile(8, {c.byte0, 0x01, 0x02}));
        FlvPacket packet = {};
        ASSERT_EQ(reader.Read(&packet), FLV_OK);
        EXPECT_EQ(packet.sampleRate, c.rate) << int(c.byte0);
        EXPECT_EQ(packet.codecId, uint32_t(c.byte0 >> 4));
    }
}

}  // namespace
