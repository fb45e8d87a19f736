// The enhanced layouts that no muxer at hand writes, from the fixture writer: ModEx, OneTrack,
// ManyTracks and ManyTracksManyCodecs, 'avc1' in track 0, CodecID 12 and the legacy sound
// formats; damaged enhanced headers; the probe's choice of track and codec.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/flv.h"
#include "engine/flv_internal.h"
#include "tests/support/flv_writer.h"
#include "tests/support/hevc_record.h"
#include "tests/support/memory_source.h"

namespace {

using fixture::Bytes;
using fixture::Concat;
using fixture::ExAudioByte;
using fixture::ExVideoByte;
using fixture::FlvWriter;
using fixture::FourCc;
using fixture::kHevcMain10Record;
using fixture::MemorySource;
using fixture::ModExNanoOffset;
using fixture::Multitrack;
using fixture::TrackData;

struct Delivery {
    uint32_t kind;
    Bytes payload;
    uint32_t frameType;
    uint32_t isSequenceHeader;
    uint64_t time;
};

struct Recorder {
    std::vector<Delivery> deliveries;

    static int32_t OnVideo(const uint8_t *payload, uint32_t size, uint32_t frameType,
                           uint32_t isSequenceHeader, uint64_t time, void *user) {
        static_cast<Recorder *>(user)->deliveries.push_back(
            {FLV_KIND_VIDEO, Bytes(payload, payload + size), frameType, isSequenceHeader, time});
        return 1;
    }
    static int32_t OnAudio(const uint8_t *payload, uint32_t size, uint32_t isSequenceHeader,
                           uint64_t time, void *user) {
        static_cast<Recorder *>(user)->deliveries.push_back(
            {FLV_KIND_AUDIO, Bytes(payload, payload + size), 0, isSequenceHeader, time});
        return 1;
    }
};

// A parser on one file, after its header, with no stream chosen yet.
class RawReader {
public:
    explicit RawReader(const Bytes &file) : source_(file) {
        std::memset(&parser_, 0, sizeof parser_);
        parser_.source = source_.Source();
        parser_.onVideo = Recorder::OnVideo;
        parser_.onAudio = Recorder::OnAudio;
        parser_.callbackUser = &recorder;
        FlvQueryLength(&parser_);
        EXPECT_EQ(FlvReadFileHeader(&parser_), FLV_OK);
    }
    ~RawReader() { FlvClose(&parser_); }
    FlvParser &parser() { return parser_; }
    Recorder recorder;

private:
    MemorySource source_;
    FlvParser parser_;
};

Bytes U24(uint32_t value) {
    Bytes out;
    fixture::PutU24(out, value);
    return out;
}

const Bytes kFrame = {0x26, 0x01, 0xAF, 0x13, 0x80};

struct LayoutCase {
    const char *name;
    uint32_t tagType;
    Bytes data;
    uint32_t codecId;
    uint32_t trackId;
    uint32_t trackCount;
    uint32_t packetType;
    uint32_t frameType;
    uint32_t isKeyFrame;
    uint64_t time;  // for a tag stamped 1000 ms
    int64_t compositionOffset;
    bool delivered;
    Bytes payload;
};

std::vector<LayoutCase> LayoutCases() {
    const uint32_t hvc1 = FLV_FOURCC_HEVC;
    const Bytes record = {0x01, 0x02, 0x03};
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

Bytes OneTagFile(uint32_t tagType, const Bytes &data) {
    FlvWriter writer;
    writer.Tag(tagType, 1000, data);
    return writer.bytes();
}

TEST(EnhancedTags, EachLayoutReportsItsTrackPacketAndPayload) {
    for (const LayoutCase &c : LayoutCases()) {
        SCOPED_TRACE(c.name);
        RawReader reader(OneTagFile(c.tagType, c.data));
        FlvPacket packet = {};
        ASSERT_EQ(FlvReadPacket(&reader.parser(), 0, &packet, 1), FLV_OK);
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
        ASSERT_EQ(reader.recorder.deliveries.size(), c.delivered ? 1u : 0u);
        if (c.delivered) {
            const Delivery &d = reader.recorder.deliveries[0];
            EXPECT_EQ(d.payload, c.payload);
            EXPECT_EQ(d.isSequenceHeader, c.packetType == FLV_PACKET_SEQUENCE_START ? 1u : 0u);
            EXPECT_EQ(d.time, c.time + uint64_t(c.compositionOffset));
        }
        EXPECT_EQ(reader.parser().position, 9u + 4 + 11 + c.data.size());
    }
}

// A tag whose enhanced header does not add up is read and passed over: nothing is delivered and
// nothing outside the tag is read.
TEST(EnhancedTags, DamagedHeadersArePassedOverWithinTheTag) {
    const Bytes after = Concat({ExVideoByte(1, 3), FourCc("hvc1"), kFrame});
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
        const uint32_t tagType =
            c.second[0] >= 0x90 && c.second[0] < 0xA0 && c.first[0] == 'a' ? 8 : 9;
        FlvWriter writer;
        writer.Tag(tagType, 1000, c.second);
        writer.Tag(9, 1040, after);
        RawReader reader(writer.bytes());
        FlvPacket packet = {};
        ASSERT_EQ(FlvReadPacket(&reader.parser(), 0, &packet, 1), FLV_OK);
        EXPECT_EQ(packet.packetType, FLV_PACKET_UNKNOWN);
        EXPECT_EQ(packet.payloadSize, 0u);
        EXPECT_TRUE(reader.recorder.deliveries.empty());
        ASSERT_EQ(FlvReadPacket(&reader.parser(), 0, &packet, 1), FLV_OK);
        EXPECT_EQ(packet.packetType, FLV_PACKET_CODED_FRAMES);
        ASSERT_EQ(reader.recorder.deliveries.size(), 1u);
        EXPECT_EQ(reader.recorder.deliveries[0].payload, kFrame);
    }
}

TEST(EnhancedTags, LegacySoundFormatsReportTheirOwnRate) {
    struct Case {
        uint8_t byte0;
        uint32_t rate;
    };
    // Rate bits 44 kHz throughout: only PCM, ADPCM, MP3 and Nellymoser take them.
    const Case cases[] = {{0x7E, 8000},  {0x8E, 8000},  {0xBE, 16000}, {0xEE, 8000},  {0x5E, 8000},
                          {0x4E, 16000}, {0x6E, 44100}, {0x1E, 44100}, {0x2A, 22050}, {0x02, 5512}};
    for (const Case &c : cases) {
        RawReader reader(OneTagFile(8, {c.byte0, 0x01, 0x02}));
        FlvPacket packet = {};
        ASSERT_EQ(FlvReadPacket(&reader.parser(), 0, &packet, 1), FLV_OK);
        EXPECT_EQ(packet.sampleRate, c.rate) << int(c.byte0);
        EXPECT_EQ(packet.codecId, uint32_t(c.byte0 >> 4));
    }
}

struct Opened {
    explicit Opened(const Bytes &file) : source(file) {
        source.RecordLog(true);
        std::memset(&parser, 0, sizeof parser);
        const FlvByteSource byteSource = source.Source();
        result = FlvOpen(&byteSource, &parser, &recorder, Recorder::OnVideo, Recorder::OnAudio);
    }
    ~Opened() { FlvClose(&parser); }
    bool Logs(const std::string &line) const {
        for (const std::string &logged : source.logLines())
            if (logged == line)
                return true;
        return false;
    }
    MemorySource source;
    FlvParser parser;
    Recorder recorder;
    uint32_t result;
};

// Track 1 comes first, in HEVC; track 0 is 'avc1' and is the stream. After opening, only
// track 0's frames reach the callbacks, the part of a ManyTracks tag included.
TEST(EnhancedProbe, TrackZeroIsTheStreamAndOnlyItsFramesAreDelivered) {
    FlvWriter w;
    w.Tag(9, 0, Concat({ExVideoByte(1, 6), Multitrack(0, 0, "hvc1", {{1, kHevcMain10Record}})}));
    w.Tag(9, 0,
          Concat({ExVideoByte(1, 6), Multitrack(0, 1, "hvc1", {{1, Concat({U24(0), kFrame})}})}));
    w.Tag(9, 0, Concat({ExVideoByte(1, 0), FourCc("avc1"), fixture::AvcRecord1080p()}));
    const uint64_t first = w.Tag(9, 0, Concat({ExVideoByte(1, 1), FourCc("avc1"), U24(0), kFrame}));
    w.Tag(9, 40,
          Concat({ExVideoByte(2, 6),
                  Multitrack(1, 1, "avc1",
                             {{1, Concat({U24(0), {0x11}})}, {0, Concat({U24(40), {0x22}})}})}));
    w.Tag(9, 80,
          Concat({ExVideoByte(2, 6), Multitrack(0, 1, "hvc1", {{1, Concat({U24(0), {0x33}})}})}));
    w.Tag(9, 80, Concat({{0x27, 0x01}, U24(0), {0x44}}));  // classic AVC: the same codec
    Opened o(w.bytes());
    ASSERT_EQ(o.result, FLV_OK);
    EXPECT_EQ(o.parser.info.videoCodec, FLV_FOURCC_AVC);
    EXPECT_EQ(o.parser.info.videoTrackId, 0u);
    EXPECT_EQ(o.parser.info.width, 1920);
    EXPECT_EQ(o.parser.info.videoConfig, nullptr);
    EXPECT_NE(o.parser.info.avcConfig, nullptr);
    EXPECT_EQ(o.parser.firstMediaPos, first);
    FlvPacket packet;
    while (FlvReadPacket(&o.parser, 0, &packet, 1) == FLV_OK) {
    }
    EXPECT_TRUE(o.Logs("video tracks 1 passed over: the stream is track 0"));
    ASSERT_EQ(o.recorder.deliveries.size(), 3u);
    EXPECT_EQ(o.recorder.deliveries[0].payload, kFrame);
    EXPECT_EQ(o.recorder.deliveries[1].payload, Bytes{0x22});
    EXPECT_EQ(o.recorder.deliveries[1].time, 800000u);
    EXPECT_EQ(o.recorder.deliveries[2].payload, Bytes{0x44});
}

TEST(EnhancedProbe, WithoutTrackZeroTheLowestTrackIsTheStream) {
    FlvWriter w;
    for (uint32_t i = 0; i < 3; ++i) {
        w.Tag(8, i * 20, Concat({ExAudioByte(5), Multitrack(0, 1, "ac-3", {{4, {0x0b, 0x77}}})}));
        w.Tag(8, i * 20, Concat({ExAudioByte(5), Multitrack(0, 1, "ac-3", {{2, {0x0b, 0x77}}})}));
    }
    Opened o(w.bytes());
    ASSERT_EQ(o.result, FLV_OK);
    EXPECT_EQ(o.parser.info.audioCodec, FLV_FOURCC_AC3);
    EXPECT_EQ(o.parser.info.audioTrackId, 2u);
    EXPECT_TRUE(o.Logs("audio tracks 4 passed over: the stream is track 2"));
    EXPECT_EQ(o.parser.firstMediaPos, w.tagPositions()[1]);
    EXPECT_EQ(o.parser.audioFrameDuration, 200000u);
}

// A channel configuration or a metadata tag never completes a discovery, whatever comes first:
// FFmpeg 8.1 writes the channel configuration right after the AAC sequence header.
TEST(EnhancedProbe, TagsWithoutMediaNeverCompleteADiscovery) {
    FlvWriter w;
    w.AacSequenceHeader(0, {0x11, 0xB0});  // AAC LC 48 kHz, six channels
    w.Tag(8, 0, Concat({ExAudioByte(4), FourCc("mp4a"), {0x01, 0x06, 0x00, 0x00, 0x00, 0x3F}}));
    w.Tag(9, 0, Concat({ExVideoByte(1, 0), FourCc("hvc1"), kHevcMain10Record}));
    w.Tag(9, 0,
          Concat({ExVideoByte(5, 4), FourCc("hvc1"),
                  fixture::ScriptData(
                      "colorInfo",
                      fixture::Amf::Object(
                          {{"colorConfig", fixture::Amf::Object(
                                               {{"colorPrimaries", fixture::Amf::Num(9)},
                                                {"transferCharacteristics", fixture::Amf::Num(16)},
                                                {"matrixCoefficients", fixture::Amf::Num(9)}})},
                           {"hdrCll", fixture::Amf::Object({{"maxCLL", fixture::Amf::Num(1000)},
                                                            {"maxFall", fixture::Amf::Num(400)}})},
                           {"hdrMdcv", fixture::Amf::Object(
                                           {{"redX", fixture::Amf::Num(0.708)},
                                            {"whitePointY", fixture::Amf::Num(0.329)},
                                            {"maxLuminance", fixture::Amf::Num(1000)},
                                            {"minLuminance", fixture::Amf::Num(0.005)}})}}))}));
    const uint64_t key = w.Tag(9, 0, Concat({ExVideoByte(1, 1), FourCc("hvc1"), U24(0), kFrame}));
    w.AacRaw(0, {0x21, 0x00});
    w.Tag(9, 40, Concat({ExVideoByte(2, 1), FourCc("hvc1"), U24(0), kFrame}));
    Opened o(w.bytes());
    ASSERT_EQ(o.result, FLV_OK);
    const FlvStreamInfo &info = o.parser.info;
    EXPECT_EQ(info.flags & (FLV_INFO_VIDEO | FLV_INFO_AUDIO), FLV_INFO_VIDEO | FLV_INFO_AUDIO);
    EXPECT_EQ(info.audioCodec, FLV_AUDIO_AAC);
    EXPECT_EQ(info.channels, 6u);
    EXPECT_EQ(info.channelMask, 0x3Fu);
    EXPECT_TRUE(info.flags & FLV_INFO_CHANNEL_MASK);
    EXPECT_EQ(info.videoCodec, FLV_FOURCC_HEVC);
    EXPECT_EQ(info.width, 1920);
    EXPECT_EQ(info.height, 1080);
    EXPECT_NE(info.videoConfig, nullptr);
    EXPECT_EQ(info.colorPrimaries, 9u);
    EXPECT_EQ(info.transferCharacteristics, 16u);
    EXPECT_EQ(info.matrixCoefficients, 9u);
    EXPECT_TRUE(info.flags & FLV_INFO_COLOR);
    EXPECT_EQ(info.maxContentLight, 1000u);
    EXPECT_EQ(info.maxFrameAverageLight, 400u);
    EXPECT_TRUE(info.flags & FLV_INFO_CONTENT_LIGHT);
    EXPECT_DOUBLE_EQ(info.masteringPrimaries[0], 0.708);
    EXPECT_DOUBLE_EQ(info.masteringWhitePoint[1], 0.329);
    EXPECT_DOUBLE_EQ(info.masteringMinLuminance, 0.005);
    EXPECT_TRUE(info.flags & FLV_INFO_MASTERING_DISPLAY);
    EXPECT_EQ(o.parser.firstMediaPos, key);
}

// A new sequence start of the stream's track mid-stream reaches the callback as a sequence
// header, which the filter drops; the stream description keeps the first configuration.
TEST(EnhancedProbe, ALaterSequenceStartIsDeliveredAndTheFirstConfigurationStays) {
    FlvWriter w;
    w.Tag(9, 0, Concat({ExVideoByte(1, 0), FourCc("hvc1"), kHevcMain10Record}));
    w.Tag(9, 0, Concat({ExVideoByte(1, 1), FourCc("hvc1"), U24(0), kFrame}));
    w.Tag(9, 40, Concat({ExVideoByte(1, 0), FourCc("hvc1"), {0x01, 0x02}}));
    w.Tag(9, 40, Concat({ExVideoByte(1, 1), FourCc("hvc1"), U24(0), kFrame}));
    Opened o(w.bytes());
    ASSERT_EQ(o.result, FLV_OK);
    const Bytes first = kHevcMain10Record;
    ASSERT_EQ(o.parser.info.videoConfigSize, first.size());
    FlvPacket packet;
    while (FlvReadPacket(&o.parser, 0, &packet, 1) == FLV_OK) {
    }
    ASSERT_EQ(o.recorder.deliveries.size(), 3u);
    EXPECT_EQ(o.recorder.deliveries[1].isSequenceHeader, 1u);
    EXPECT_EQ(o.recorder.deliveries[1].payload, (Bytes{0x01, 0x02}));
    EXPECT_EQ(Bytes(o.parser.info.videoConfig, o.parser.info.videoConfig + first.size()), first);
}

// FFmpeg 8.1 points the first index entry at the colorInfo tag before the first key frame.
TEST(EnhancedProbe, ADamagedEnhancedTagIsLoggedAndPassedOver) {
    FlvWriter w;
    w.Tag(9, 0, Concat({ExVideoByte(1, 7), {0x20, 0x00}}));
    w.Tag(9, 0, Concat({ExVideoByte(1, 1), FourCc("vp09"), kFrame}));
    Opened o(w.bytes());
    ASSERT_EQ(o.result, FLV_OK);
    EXPECT_EQ(o.parser.firstMediaPos, w.tagPositions()[1]);
    EXPECT_TRUE(
        o.Logs("video tag at byte 13 passed over: its enhanced header does not add up or "
               "names a packet type this reader does not know"));
}

TEST(EnhancedSeek, AnIndexEntryOnTheMetadataBeforeAKeyFrameServes) {
    FlvWriter w;
    Bytes meta = fixture::OnMetaData({{"keyframes", fixture::KeyframesIndex({0, 0}, {0, 2})}});
    w.Script(meta);
    w.Tag(9, 0, Concat({ExVideoByte(1, 0), FourCc("vp09"), Bytes(12, 0)}));
    std::vector<uint64_t> keys;
    for (uint32_t t = 0; t <= 3000; t += 100) {
        if (t % 2000 == 0)
            keys.push_back(
                w.Tag(9, t,
                      Concat({ExVideoByte(5, 4), FourCc("vp09"),
                              fixture::ScriptData("colorInfo", fixture::Amf::Object({}))})));
        w.Tag(9, t, Concat({ExVideoByte(t % 2000 == 0 ? 1 : 2, 1), FourCc("vp09"), kFrame}));
    }
    // The index names the colorInfo tags; rebuild the file with their real positions.
    FlvWriter indexed;
    Bytes fixedMeta = fixture::OnMetaData(
        {{"keyframes",
          fixture::KeyframesIndex({double(keys[0] + 4), double(keys[1] + 4)}, {0, 2})}});
    ASSERT_EQ(fixedMeta.size(), meta.size());
    indexed.Script(fixedMeta);
    indexed.Raw(Bytes(w.bytes().begin() + 9 + 4 + 11 + meta.size() + 4, w.bytes().end()));
    Opened o(indexed.bytes());
    ASSERT_EQ(o.result, FLV_OK);
    ASSERT_NE(o.parser.keyframeTimes, nullptr);
    uint64_t time = 25000000;
    ASSERT_EQ(FlvSeekToTime(&o.parser, &time), FLV_OK);
    EXPECT_EQ(time, 20000000u);
    EXPECT_EQ(o.parser.position, keys[1]);
}

}  // namespace
