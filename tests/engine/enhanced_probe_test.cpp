// The probe on the enhanced layouts that no muxer at hand writes, from the fixture writer: the
// choice of track and codec, the tags that never complete a discovery, a later sequence start
// and a damaged enhanced tag; an index entry on the metadata before a key frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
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
using fixture::kHevcMain10Record;
using fixture::MemorySource;
using fixture::Multitrack;

struct Delivery {
    uint32_t kind;
    Bytes payload;
    uint32_t isSequenceHeader;
    uint64_t time;
};

Bytes U24(uint32_t value) {
    Bytes out;
    fixture::PutU24(out, value);
    return out;
}

const Bytes kFrame = {0x26, 0x01, 0xAF, 0x13, 0x80};

// A parser opened on one file with a log sink, its stream description, and what playback hands
// on from where the open left it.
struct Opened {
    explicit Opened(const Bytes &file) : source(file) {
        source.RecordLog(true);
        const FlvByteSource byteSource = source.Source();
        result = FlvOpen(&byteSource, &parser);
        if (result == FLV_OK) {
            EXPECT_EQ(FlvGetStreamInfo(parser, &info), FLV_OK);
        }
    }
    ~Opened() {
        FlvFreeStreamInfo(&info);
        FlvClose(parser);
    }
    void PlayToEnd() {
        fixture::PlayPackets(parser, [this](const FlvPacketHeader &header, const Bytes &payload) {
            deliveries.push_back({header.kind, payload, header.isSequenceStart, header.time});
            return true;
        });
    }
    bool Logs(const std::string &line) const {
        for (const std::string &logged : source.logLines())
            if (logged == line)
                return true;
        return false;
    }
    bool LogsUnusedIndex() const {
        for (const std::string &logged : source.logLines())
            if (logged.rfind("keyframe index not used:", 0) == 0)
                return true;
        return false;
    }
    MemorySource source;
    FlvParser *parser = nullptr;
    FlvStreamInfo info = {};
    std::vector<Delivery> deliveries;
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
    EXPECT_EQ(o.info.videoCodec, FLV_CODEC_AVC);
    EXPECT_EQ(o.info.videoCodecId, FLV_FOURCC_AVC);
    EXPECT_EQ(o.info.videoTrackId, 0u);
    EXPECT_EQ(o.info.width, 1920);
    // Track 0's record, not track 1's.
    ASSERT_NE(o.info.videoConfig, nullptr);
    EXPECT_EQ(Bytes(o.info.videoConfig, o.info.videoConfig + o.info.videoConfigSize),
              fixture::AvcRecord1080p());
    EXPECT_EQ(FlvGetPosition(o.parser), first);
    o.PlayToEnd();
    EXPECT_TRUE(o.Logs("video tracks 1 passed over: the stream is track 0"));
    ASSERT_EQ(o.deliveries.size(), 3u);
    EXPECT_EQ(o.deliveries[0].payload, kFrame);
    EXPECT_EQ(o.deliveries[1].payload, Bytes{0x22});
    EXPECT_EQ(o.deliveries[1].time, 800000u);
    EXPECT_EQ(o.deliveries[2].payload, Bytes{0x44});
}

TEST(EnhancedProbe, WithoutTrackZeroTheLowestTrackIsTheStream) {
    FlvWriter w;
    for (uint32_t i = 0; i < 3; ++i) {
        w.Tag(8, i * 20, Concat({ExAudioByte(5), Multitrack(0, 1, "ac-3", {{4, {0x0b, 0x77}}})}));
        w.Tag(8, i * 20, Concat({ExAudioByte(5), Multitrack(0, 1, "ac-3", {{2, {0x0b, 0x77}}})}));
    }
    Opened o(w.bytes());
    ASSERT_EQ(o.result, FLV_OK);
    EXPECT_EQ(o.info.audioCodec, FLV_CODEC_AC3);
    EXPECT_EQ(o.info.audioCodecId, FLV_FOURCC_AC3);
    EXPECT_EQ(o.info.audioTrackId, 2u);
    EXPECT_TRUE(o.Logs("audio tracks 4 passed over: the stream is track 2"));
    EXPECT_EQ(FlvGetPosition(o.parser), w.tagPositions()[1]);
    // The last tag at 40 ms lasts the audio frame duration the probe estimated, 20 ms.
    EXPECT_EQ(FlvGetDuration(o.parser), 400000u + 200000u);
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
    const FlvStreamInfo &info = o.info;
    EXPECT_EQ(info.flags & (FLV_INFO_VIDEO | FLV_INFO_AUDIO), FLV_INFO_VIDEO | FLV_INFO_AUDIO);
    EXPECT_EQ(info.audioCodec, FLV_CODEC_AAC);
    EXPECT_EQ(info.audioCodecId, FLV_AUDIO_AAC);
    EXPECT_EQ(info.channels, 6u);
    EXPECT_EQ(info.channelMask, 0x3Fu);
    EXPECT_TRUE(info.flags & FLV_INFO_CHANNEL_MASK);
    EXPECT_EQ(info.videoCodec, FLV_CODEC_HEVC);
    EXPECT_EQ(info.videoCodecId, FLV_FOURCC_HEVC);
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
    EXPECT_EQ(FlvGetPosition(o.parser), key);
}

// A new sequence start of the stream's track mid-stream is handed on flagged as one, and the
// filter drops it; the stream description keeps the first configuration.
TEST(EnhancedProbe, ALaterSequenceStartIsDeliveredAndTheFirstConfigurationStays) {
    FlvWriter w;
    w.Tag(9, 0, Concat({ExVideoByte(1, 0), FourCc("hvc1"), kHevcMain10Record}));
    w.Tag(9, 0, Concat({ExVideoByte(1, 1), FourCc("hvc1"), U24(0), kFrame}));
    w.Tag(9, 40, Concat({ExVideoByte(1, 0), FourCc("hvc1"), {0x01, 0x02}}));
    w.Tag(9, 40, Concat({ExVideoByte(1, 1), FourCc("hvc1"), U24(0), kFrame}));
    Opened o(w.bytes());
    ASSERT_EQ(o.result, FLV_OK);
    const Bytes first = kHevcMain10Record;
    ASSERT_EQ(o.info.videoConfigSize, first.size());
    o.PlayToEnd();
    ASSERT_EQ(o.deliveries.size(), 3u);
    EXPECT_EQ(o.deliveries[1].isSequenceHeader, 1u);
    EXPECT_EQ(o.deliveries[1].payload, (Bytes{0x01, 0x02}));
    FlvStreamInfo after = {};
    ASSERT_EQ(FlvGetStreamInfo(o.parser, &after), FLV_OK);
    EXPECT_EQ(Bytes(after.videoConfig, after.videoConfig + after.videoConfigSize), first);
    FlvFreeStreamInfo(&after);
}

// FFmpeg 8.1 points the first index entry at the colorInfo tag before the first key frame.
TEST(EnhancedProbe, ADamagedEnhancedTagIsLoggedAndPassedOver) {
    FlvWriter w;
    w.Tag(9, 0, Concat({ExVideoByte(1, 7), {0x20, 0x00}}));
    w.Tag(9, 0, Concat({ExVideoByte(1, 1), FourCc("vp09"), kFrame}));
    Opened o(w.bytes());
    ASSERT_EQ(o.result, FLV_OK);
    EXPECT_EQ(FlvGetPosition(o.parser), w.tagPositions()[1]);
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
    ASSERT_FALSE(o.LogsUnusedIndex());
    uint64_t time = 25000000;
    ASSERT_EQ(FlvSeekToTime(o.parser, &time), FLV_OK);
    EXPECT_EQ(time, 20000000u);
    EXPECT_EQ(FlvGetPosition(o.parser), keys[1]);
}

}  // namespace
