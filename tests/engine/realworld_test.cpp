// Files as real muxers lay them out: playback from the start delivers every payload from the
// first media tag on, a seek through a keyframe index that names audio tags or sequence headers
// still lands on a key frame, and playback goes on past a damaged stretch. Built with the
// fixture writer, and cross-checked on files that flvmeta and GStreamer write at test time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/flv.h"
#include "tests/support/external_tools.h"
#include "tests/support/files.h"
#include "tests/support/flv_writer.h"
#include "tests/support/memory_source.h"
#include "tests/support/play_packets.h"

namespace {

using fixture::Amf;
using fixture::Bytes;
using fixture::FlvWriter;
using fixture::MemorySource;
using fixture::OnPath;
using fixture::Pattern;
using fixture::ProbeFields;
using fixture::ShellQuote;

constexpr uint64_t kUnitsPerMs = 10000;

// Bytes with every value in them, 8 and 9 (tag types the resync looks for) included.
Bytes Junk(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes out(size);
    for (uint8_t &byte : out)
        byte = uint8_t(random());
    return out;
}

// A payload as the filter queues it: sequence headers, command frames and empty payloads are
// dropped there.
struct Sample {
    uint32_t kind;
    int64_t timeMs;  // the delivered time: video tags add their composition offset
    uint32_t size;
    bool key;

    bool operator==(const Sample &o) const {
        return kind == o.kind && timeMs == o.timeMs && size == o.size && key == o.key;
    }
};

std::ostream &operator<<(std::ostream &out, const Sample &s) {
    return out << (s.kind == FLV_KIND_VIDEO ? "video" : "audio") << " at " << s.timeMs << " ms, "
               << s.size << " bytes" << (s.key ? ", key" : "");
}

// An opened file with the payloads the playback loop delivered.
struct Player {
    explicit Player(Bytes bytes) : memory(std::move(bytes)) { memory.RecordLog(true); }
    ~Player() { FlvClose(parser); }

    uint32_t Open() {
        const FlvByteSource source = memory.Source();
        return FlvOpen(&source, &parser);
    }

    // As the demux loop runs plain playback: a seek to 0, then reads until the engine stops.
    uint32_t PlayFromStart() {
        uint64_t time = 0;
        FlvSeekToTime(parser, &time);
        return PlayOn();
    }

    uint32_t PlayOn() {
        return fixture::PlayPackets(parser,
                                    [this](const FlvPacketHeader &header, const Bytes &payload) {
                                        Record(header, payload);
                                        return true;
                                    });
    }

    // Every byte is read, so a payload that overruns its buffer shows under the sanitizer.
    void Record(const FlvPacketHeader &header, const Bytes &payload) {
        if (header.isSequenceStart || (header.kind == FLV_KIND_VIDEO &&
                                       (header.frameType == FLV_FRAME_COMMAND || payload.empty())))
            return;
        for (uint8_t byte : payload)
            checksum = checksum * 31 + byte;
        const bool key = header.kind == FLV_KIND_AUDIO || header.frameType == FLV_FRAME_KEY;
        delivered.push_back(
            {header.kind, int64_t(header.time / kUnitsPerMs), uint32_t(payload.size()), key});
    }

    // The open kept the keyframe index: it logged none left unused.
    bool HasIndex() const {
        for (const std::string &line : memory.logLines())
            if (line.rfind("keyframe index not used:", 0) == 0)
                return false;
        return true;
    }

    MemorySource memory;
    FlvParser *parser = nullptr;
    std::vector<Sample> delivered;
    uint32_t checksum = 0;
};

// Where a seek left the parser: the first packet handed from there that is no sequence header,
// and the PreviousTagSize field before its tag, found from the one after it in `bytes`.
struct Landing {
    uint64_t field;
    FlvPacketHeader packet;
};

Landing LandingOf(FlvParser *parser, const Bytes &bytes) {
    Landing landing = {};
    do {
        if (FlvNextPacket(parser, &landing.packet) != FLV_OK) {
            ADD_FAILURE() << "no media tag after the seek";
            break;
        }
    } while (landing.packet.isSequenceStart);
    const uint64_t after = FlvGetPosition(parser);
    uint32_t tagSize = 0;
    for (int i = 0; i < 4; ++i)
        tagSize = tagSize << 8 | bytes[after + i];
    landing.field = after - tagSize - 4;
    return landing;
}

// A file as one muxer lays it out: the payloads playback must deliver, the key frames, and the
// keyframe index the muxer would write.
struct KeyFrame {
    uint64_t field;  // the PreviousTagSize field before the tag
    uint32_t timeMs;
};

struct Muxed {
    FlvWriter writer;
    std::vector<Sample> samples;
    std::vector<KeyFrame> keyFrames;
    std::vector<double> indexTimes;
    std::vector<double> indexPositions;

    void Index(double seconds, uint64_t field) {
        indexTimes.push_back(seconds);
        indexPositions.push_back(double(field + 4));
    }
};

void WriteMetadata(Muxed &m, const std::vector<double> &times,
                   const std::vector<double> &positions) {
    m.writer.Script(fixture::OnMetaData(
        {{"duration", Amf::Num(3)}, {"keyframes", fixture::KeyframesIndex(positions, times)}}));
}

void WriteH263(Muxed &m, uint32_t timeMs, bool key) {
    const Bytes body =
        fixture::Concat({fixture::H263PictureHeader(3), Pattern(key ? 700 : 90, timeMs)});
    const uint64_t field = m.writer.Video(key ? 1 : 2, FLV_VIDEO_H263, timeMs, body);
    m.samples.push_back({FLV_KIND_VIDEO, timeMs, uint32_t(body.size()), key});
    if (key)
        m.keyFrames.push_back({field, timeMs});
}

uint64_t WriteAvc(Muxed &m, uint32_t timeMs, int32_t compositionMs, bool key) {
    const Bytes payload = Pattern(key ? 900 : 120, timeMs);
    const uint64_t field = m.writer.AvcNalu(key ? 1 : 2, timeMs, compositionMs, payload);
    m.samples.push_back({FLV_KIND_VIDEO, timeMs + compositionMs, uint32_t(payload.size()), key});
    if (key)
        m.keyFrames.push_back({field, timeMs});
    return field;
}

uint64_t WriteMp3(Muxed &m, uint32_t timeMs) {
    const Bytes payload = Pattern(104, timeMs + 1);
    m.samples.push_back({FLV_KIND_AUDIO, timeMs, uint32_t(payload.size()), true});
    return m.writer.Audio(0x2E, timeMs, payload);
}

uint64_t WriteAac(Muxed &m, uint32_t timeMs) {
    const Bytes payload = Pattern(150, timeMs + 2);
    m.samples.push_back({FLV_KIND_AUDIO, timeMs, uint32_t(payload.size()), true});
    return m.writer.AacRaw(timeMs, payload);
}

const Bytes kAacConfig = {0x12, 0x10};

// flvmeta -U over an H.263 + MP3 file: the encoder delay stamps the first MP3 frames before
// the first key frame, and the index starts at that key frame.
Muxed FlvmetaH263Mp3(const std::vector<double> &times, const std::vector<double> &positions) {
    Muxed m;
    WriteMetadata(m, times, positions);
    uint32_t audioMs = 0;
    for (uint32_t frame = 0; frame < 75; ++frame) {
        const uint32_t videoMs = 25 + frame * 40;
        for (; audioMs <= videoMs; audioMs += 26)
            WriteMp3(m, audioMs);
        WriteH263(m, videoMs, frame % 12 == 0);
        if (frame % 12 == 0)
            m.Index(videoMs / 1000.0, m.keyFrames.back().field);
    }
    return m;
}

// GStreamer's flvmux: the first video frames come before the first audio tag, and the index
// lists audio tags, the one at 0 ms among them, with each key frame entered at its
// presentation time, so that its times are out of order.
Muxed GstreamerAvcAac(const std::vector<double> &times, const std::vector<double> &positions) {
    Muxed m;
    WriteMetadata(m, times, positions);
    m.writer.AvcSequenceHeader(0, fixture::AvcRecord1080p());
    m.writer.AacSequenceHeader(0, kAacConfig);
    uint32_t audioMs = 0;
    uint32_t audioTags = 0;
    for (uint32_t frame = 0; frame < 75; ++frame) {
        const uint32_t videoMs = frame * 40;
        for (; frame >= 3 && audioMs <= videoMs; audioMs += 23, ++audioTags) {
            const uint64_t field = WriteAac(m, audioMs);
            if (audioTags % 2 == 0)
                m.Index(audioMs / 1000.0, field);
        }
        const bool key = frame % 25 == 0;
        const int32_t compositionMs = frame == 0 ? 0 : 80;
        const uint64_t field = WriteAvc(m, videoMs, compositionMs, key);
        if (key)
            m.Index((videoMs + compositionMs) / 1000.0, field);
    }
    return m;
}

// yamdi and flvmeta over an H.264 file: the first index entry is the AVC sequence header, the
// others are the key frames.
Muxed YamdiAvcAac(const std::vector<double> &times, const std::vector<double> &positions) {
    Muxed m;
    WriteMetadata(m, times, positions);
    m.Index(0, m.writer.AvcSequenceHeader(0, fixture::AvcRecord1080p()));
    m.writer.AacSequenceHeader(0, kAacConfig);
    uint32_t audioMs = 0;
    for (uint32_t frame = 0; frame < 75; ++frame) {
        const uint32_t videoMs = frame * 40;
        const bool key = frame % 25 == 0;
        const uint64_t field = WriteAvc(m, videoMs, 0, key);
        if (key && frame > 0)
            m.Index(videoMs / 1000.0, field);
        for (; audioMs < videoMs + 40; audioMs += 23)
            WriteAac(m, audioMs);
    }
    return m;
}

using Layout = Muxed (*)(const std::vector<double> &, const std::vector<double> &);

// The index holds fixed-size numbers: once its length is known, the tags stay where they are.
Muxed Build(Layout layout) {
    Muxed draft = layout({}, {});
    draft = layout(draft.indexTimes, std::vector<double>(draft.indexTimes.size(), 0));
    return layout(draft.indexTimes, draft.indexPositions);
}

struct LayoutCase {
    const char *name;
    Layout layout;
};

const LayoutCase kLayouts[] = {
    {"flvmeta H.263 + MP3", FlvmetaH263Mp3},
    {"GStreamer H.264 + AAC", GstreamerAvcAac},
    {"yamdi H.264 + AAC", YamdiAvcAac},
};

TEST(RealWorldLayouts, PlaybackFromTheStartDeliversEveryPayload) {
    for (const LayoutCase &c : kLayouts) {
        SCOPED_TRACE(c.name);
        Muxed muxed = Build(c.layout);
        Player player(muxed.writer.bytes());
        ASSERT_EQ(player.Open(), FLV_OK);
        ASSERT_TRUE(player.HasIndex());
        EXPECT_EQ(player.PlayFromStart(), FLV_E_END);
        EXPECT_EQ(player.delivered, muxed.samples);
    }
}

TEST(RealWorldLayouts, SeeksLandOnTheLastKeyFrameAtOrBeforeTheTarget) {
    for (const LayoutCase &c : kLayouts) {
        SCOPED_TRACE(c.name);
        Muxed muxed = Build(c.layout);
        Player player(muxed.writer.bytes());
        ASSERT_EQ(player.Open(), FLV_OK);
        // On past the end of the data, where the last key frame serves.
        for (uint32_t targetMs = muxed.keyFrames.front().timeMs + 1; targetMs < 4000;
             targetMs += 37) {
            SCOPED_TRACE(testing::Message() << "target " << targetMs << " ms");
            const KeyFrame *expected = nullptr;
            for (const KeyFrame &key : muxed.keyFrames)
                if (key.timeMs <= targetMs)
                    expected = &key;
            uint64_t time = targetMs * kUnitsPerMs;
            ASSERT_EQ(FlvSeekToTime(player.parser, &time), FLV_OK);
            const Landing landing = LandingOf(player.parser, player.memory.data());
            EXPECT_EQ(landing.field, expected->field);
            EXPECT_EQ(landing.packet.kind, FLV_KIND_VIDEO);
            EXPECT_EQ(landing.packet.frameType, FLV_FRAME_KEY);
            // An index time in seconds may come out a fraction of a millisecond early.
            const uint64_t reportedMs = (time + kUnitsPerMs / 2) / kUnitsPerMs;
            EXPECT_GE(reportedMs, expected->timeMs);
            EXPECT_LE(reportedMs, targetMs);
        }
    }
}

TEST(RealWorldLayouts, AnIndexThatLeadsToKeyFramesIsUsed) {
    // Through the index the seek stands before the entry's tag, the sequence header included;
    // the search would stand before the key frame itself.
    Muxed muxed = Build(YamdiAvcAac);
    Player player(muxed.writer.bytes());
    ASSERT_EQ(player.Open(), FLV_OK);
    const uint64_t sequenceHeader = uint64_t(muxed.indexPositions.front()) - 4;
    ASSERT_NE(sequenceHeader, muxed.keyFrames.front().field);
    uint64_t time = 500 * kUnitsPerMs;
    ASSERT_EQ(FlvSeekToTime(player.parser, &time), FLV_OK);
    EXPECT_EQ(FlvGetPosition(player.parser), sequenceHeader);
    EXPECT_EQ(time, 0u);
    time = 1500 * kUnitsPerMs;
    ASSERT_EQ(FlvSeekToTime(player.parser, &time), FLV_OK);
    EXPECT_EQ(FlvGetPosition(player.parser), muxed.keyFrames[1].field);
    EXPECT_EQ(time, 1000 * kUnitsPerMs);
}

// A plain H.263 + MP3 file without index, and the ways it may be damaged or merely unusual.
struct Plain {
    Bytes bytes;
    std::vector<uint64_t> fields;  // the PreviousTagSize field before each media tag
    std::vector<Sample> samples;   // in the order of `fields`
};

constexpr size_t kMediaTags = 60;
constexpr size_t kDamagedTag = 40;  // well after what the probe reads

Plain PlainFile() {
    Muxed m;
    m.writer.Script(fixture::OnMetaData({{"duration", Amf::Num(2)}}));
    for (uint32_t frame = 0; frame < kMediaTags / 2; ++frame) {
        WriteH263(m, frame * 40, frame % 10 == 0);
        WriteMp3(m, frame * 40 + 5);
    }
    const std::vector<uint64_t> &all = m.writer.tagPositions();
    return {m.writer.bytes(), std::vector<uint64_t>(all.begin() + 1, all.end()), m.samples};
}

void PutU32At(Bytes &bytes, uint64_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = uint8_t(value >> (24 - 8 * i));
}

uint32_t DataSizeAt(const Bytes &bytes, uint64_t field) {
    return uint32_t(bytes[field + 5]) << 16 | uint32_t(bytes[field + 6]) << 8 | bytes[field + 7];
}

// Rewrites every PreviousTagSize after a tag as `stored(DataSize)`.
void RewriteTagSizes(Plain &file, uint32_t (*stored)(uint32_t dataSize)) {
    std::vector<uint64_t> after(file.fields.begin() + 1, file.fields.end());
    after.push_back(file.bytes.size() - 4);
    for (size_t i = 0; i < file.fields.size(); ++i)
        PutU32At(file.bytes, after[i], stored(DataSizeAt(file.bytes, file.fields[i])));
}

void Insert(Plain &file, uint64_t at, const Bytes &bytes) {
    file.bytes.insert(file.bytes.begin() + ptrdiff_t(at), bytes.begin(), bytes.end());
}

// A whole tag of another type with its PreviousTagSize field, ready to insert after a field.
Bytes OtherTag(uint8_t tagType, size_t dataSize) {
    FlvWriter tag;
    tag.Tag(tagType, 0, Pattern(dataSize, tagType));
    return Bytes(tag.bytes().begin() + 13, tag.bytes().end());
}

struct DamageCase {
    const char *name;
    void (*change)(Plain &file);
    std::vector<size_t> lost;  // indices of media tags playback cannot deliver
    uint32_t result;
};

TEST(PlaybackRead, PlaysThroughDamageAndKeepsWellFormedFiles) {
    const DamageCase cases[] = {
        {"well formed", [](Plain &) {}, {}, FLV_E_END},
        {"1000 junk bytes between a PreviousTagSize field and its tag",
         [](Plain &f) { Insert(f, f.fields[kDamagedTag] + 4, Junk(1000, 1)); },
         {},
         FLV_E_END},
        {"1000 junk bytes between a tag and its PreviousTagSize field",
         [](Plain &f) { Insert(f, f.fields[kDamagedTag], Junk(1000, 2)); },
         {},
         FLV_E_END},
        {"junk in place of a tag header",
         [](Plain &f) {
             const Bytes junk = Junk(11, 3);
             std::copy(junk.begin(), junk.end(),
                       f.bytes.begin() + ptrdiff_t(f.fields[kDamagedTag] + 4));
         },
         {kDamagedTag},
         FLV_E_END},
        {"a DataSize running past the end of the file",
         [](Plain &f) {
             f.bytes[f.fields[kDamagedTag] + 5] = 0xFF;
             f.bytes[f.fields[kDamagedTag] + 6] = 0xFF;
         },
         {kDamagedTag},
         FLV_E_END},
        {"PreviousTagSize fields all 0",
         [](Plain &f) { RewriteTagSizes(f, [](uint32_t) { return 0u; }); },
         {},
         FLV_E_END},
        {"PreviousTagSize fields holding DataSize only",
         [](Plain &f) { RewriteTagSizes(f, [](uint32_t size) { return size; }); },
         {},
         FLV_E_END},
        {"PreviousTagSize fields 4 too large",
         [](Plain &f) { RewriteTagSizes(f, [](uint32_t size) { return size + 15; }); },
         {},
         FLV_E_END},
        {"consistent tags of other types",
         [](Plain &f) {
             Insert(f, f.fields[kDamagedTag] + 4, OtherTag(0x28, 30));
             Insert(f, f.fields[kDamagedTag - 5] + 4, OtherTag(0x0F, 0));
         },
         {},
         FLV_E_END},
        {"a truncated last tag",
         [](Plain &f) { f.bytes.resize(f.fields.back() + 30); },
         {kMediaTags - 1},
         FLV_E_IO},
    };
    for (const DamageCase &c : cases) {
        SCOPED_TRACE(c.name);
        Plain file = PlainFile();
        c.change(file);
        Player player(file.bytes);
        ASSERT_EQ(player.Open(), FLV_OK);
        EXPECT_EQ(player.PlayFromStart(), c.result);
        std::vector<Sample> expected;
        for (size_t i = 0; i < file.samples.size(); ++i)
            if (std::find(c.lost.begin(), c.lost.end(), i) == c.lost.end())
                expected.push_back(file.samples[i]);
        EXPECT_EQ(player.delivered, expected);
        // The run ended before the last tag it could not read, so it can be read again.
        const uint64_t end = c.result == FLV_E_END ? file.bytes.size() - 4 : file.fields.back();
        EXPECT_EQ(FlvGetPosition(player.parser), end);
    }
}

TEST(PlaybackRead, WithoutATagAfterTheDamageTheStreamEndsThere) {
    Plain file = PlainFile();
    file.bytes.resize(file.fields[kDamagedTag] + 4);
    const Bytes junk = Junk(5000, 4);
    file.bytes.insert(file.bytes.end(), junk.begin(), junk.end());
    Player player(file.bytes);
    ASSERT_EQ(player.Open(), FLV_OK);
    EXPECT_NE(player.PlayFromStart(), FLV_OK);
    EXPECT_EQ(player.delivered,
              std::vector<Sample>(file.samples.begin(), file.samples.begin() + kDamagedTag));
    EXPECT_EQ(FlvGetPosition(player.parser), file.fields[kDamagedTag]);
}

TEST(PlaybackRead, DataNotYetAvailableIsNoDamage) {
    // The tag runs past the data downloaded so far: the run ends before it, and goes on with it
    // once the file has grown.
    Plain file = PlainFile();
    Player player(file.bytes);
    player.memory.SetAvailable(file.fields[kDamagedTag] + 100);
    ASSERT_EQ(player.Open(), FLV_OK);
    EXPECT_EQ(player.PlayFromStart(), FLV_E_IO);
    EXPECT_EQ(FlvGetPosition(player.parser), file.fields[kDamagedTag]);
    EXPECT_EQ(player.delivered.size(), kDamagedTag);
    player.memory.SetAvailable(file.bytes.size());
    EXPECT_EQ(player.PlayOn(), FLV_E_END);
    EXPECT_EQ(player.delivered, file.samples);
}

TEST(PlaybackRead, RandomDamageEndsWithinBoundedWork) {
    const Plain file = PlainFile();
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        Bytes bytes = file.bytes;
        for (int hit = 0; hit < 12; ++hit) {
            const size_t at = 13 + random() % (bytes.size() - 13);
            bytes[at] = uint8_t(random());
        }
        Player player(bytes);
        if (player.Open() != FLV_OK)
            continue;
        uint64_t time = 0;
        FlvSeekToTime(player.parser, &time);
        uint32_t result = FLV_OK;
        // Every read that succeeds moves past at least one tag of 15 bytes or more.
        for (size_t reads = 0; result == FLV_OK && reads <= bytes.size() / 15; ++reads) {
            const uint64_t before = FlvGetPosition(player.parser);
            FlvPacketHeader header;
            result = FlvNextPacket(player.parser, &header);
            if (result == FLV_OK) {
                ASSERT_GT(FlvGetPosition(player.parser), before);
                Bytes payload(header.payloadSize);
                ASSERT_EQ(FlvReadPacketPayload(player.parser, payload.data()), FLV_OK);
            } else if (result == FLV_E_MALFORMED) {
                // A tag that does not add up, passed over with the tags before it.
                ASSERT_GT(FlvGetPosition(player.parser), before);
                result = FLV_OK;
            } else {
                ASSERT_EQ(FlvGetPosition(player.parser), before);
            }
        }
        EXPECT_NE(result, FLV_OK) << "round " << round;
        EXPECT_LE(player.memory.reads(), 2000000u);
    }
}

TEST(PlaybackRead, MissingParserIsRefused) {
    FlvPacketHeader header;
    EXPECT_EQ(FlvNextPacket(nullptr, &header), FLV_E_INVALID_ARG);
}

// Files that flvmeta and GStreamer write, against ffprobe's packet lists.

bool HasGstElements(std::initializer_list<const char *> elements) {
    if (!OnPath("gst-launch-1.0") || !OnPath("gst-inspect-1.0"))
        return false;
    for (const char *element : elements)
        if (std::system((std::string("gst-inspect-1.0 --exists ") + element).c_str()) != 0)
            return false;
    return true;
}

// A packet as ffprobe lists it: what playback must deliver, and where its tag starts.
struct Probed {
    Sample sample;
    int64_t dtsMs;
    uint64_t tagStart;
};

std::vector<Probed> ProbePackets(const std::string &path) {
    std::vector<ProbeFields> records;
    EXPECT_TRUE(fixture::Probe(path, "packet=codec_type,pts,dts,pos,size,flags", &records)) << path;
    std::vector<Probed> packets;
    for (ProbeFields &f : records) {
        if (f.count("codec_type") == 0)
            continue;
        const uint32_t kind = f["codec_type"] == "video" ? FLV_KIND_VIDEO : FLV_KIND_AUDIO;
        const bool key = kind == FLV_KIND_AUDIO || f["flags"].find('K') != std::string::npos;
        packets.push_back({{kind, std::stoll(f["pts"]), uint32_t(std::stoul(f["size"])), key},
                           std::stoll(f["dts"]),
                           std::stoull(f["pos"])});
    }
    return packets;
}

enum class Muxer { Flvmeta, Gstreamer };

struct Encoding {
    const char *name;
    Muxer muxer;
    // flvmeta: the ffmpeg recipe (tests/support/ffmpeg_recipes.txt) of 3 s it rewrites;
    // GStreamer: the pipeline
    const char *arguments;
};

const Encoding kEncodings[] = {
    {"flvmeta_h263_mp3", Muxer::Flvmeta, "h263_mp3"},
    {"flvmeta_h264_aac", Muxer::Flvmeta, "h264_aac"},
    {"gstreamer_h264_aac", Muxer::Gstreamer,
     "videotestsrc num-buffers=90 ! video/x-raw,width=320,height=240,framerate=25/1 ! "
     "x264enc key-int-max=25 ! flvmux name=mux ! filesink location=OUT "
     "audiotestsrc num-buffers=160 samplesperbuffer=1024 ! audio/x-raw,rate=44100 ! "
     "avenc_aac ! mux."},
    {"gstreamer_h264_mp3", Muxer::Gstreamer,
     "videotestsrc num-buffers=90 ! video/x-raw,width=320,height=240,framerate=25/1 ! "
     "x264enc key-int-max=25 ! flvmux name=mux ! filesink location=OUT "
     "audiotestsrc num-buffers=160 samplesperbuffer=1024 ! audio/x-raw,rate=44100 ! "
     "audioconvert ! lamemp3enc ! mpegaudioparse ! mux."},
};

bool MuxerAvailable(Muxer muxer) {
    if (!OnPath("ffprobe"))
        return false;
    if (muxer == Muxer::Flvmeta)
        return OnPath("ffmpeg") && OnPath("flvmeta");
    return HasGstElements({"videotestsrc", "x264enc", "flvmux", "audiotestsrc", "avenc_aac",
                           "audioconvert", "lamemp3enc", "mpegaudioparse"});
}

std::string Encode(const Encoding &encoding, const fixture::ScratchDirectory &directory) {
    const std::string out = directory.File(std::string(encoding.name) + ".flv");
    std::string command;
    if (encoding.muxer == Muxer::Flvmeta) {
        const std::string raw = directory.File(std::string(encoding.name) + "_raw.flv");
        command = fixture::FfmpegCommand(fixture::FfmpegRecipe(encoding.arguments, 3), raw) +
                  " && flvmeta -U " + ShellQuote(raw) + " " + ShellQuote(out);
    } else {
        std::string pipeline = encoding.arguments;
        pipeline.replace(pipeline.find("OUT"), 3, ShellQuote(out));
        command = "gst-launch-1.0 -q " + pipeline;
    }
    std::string output;
    EXPECT_TRUE(fixture::RunCommand(command + " 2>&1", &output)) << command << "\n" << output;
    return out;
}

class MuxerCrossCheck : public testing::TestWithParam<Encoding> {
protected:
    static void SetUpTestSuite() {
        available_[Muxer::Flvmeta] = MuxerAvailable(Muxer::Flvmeta);
        available_[Muxer::Gstreamer] = MuxerAvailable(Muxer::Gstreamer);
        directory_ = new fixture::ScratchDirectory("ostrel-rw");
    }

    static void TearDownTestSuite() {
        delete directory_;
        directory_ = nullptr;
    }

    void SetUp() override {
        if (!available_[GetParam().muxer])
            GTEST_SKIP() << "the tools for " << GetParam().name << " are not installed";
        ASSERT_TRUE(directory_->ok());
        std::string &path = paths_[GetParam().name];
        if (path.empty())
            path = Encode(GetParam(), *directory_);
        const std::string file = fixture::ReadWholeFile(path);
        bytes_.assign(file.begin(), file.end());
        ASSERT_GT(bytes_.size(), 1000u);
        probed_ = ProbePackets(path);
        ASSERT_GT(probed_.size(), 100u);
        for (const Probed &p : probed_)
            expected_.push_back(p.sample);
    }

    static std::map<Muxer, bool> available_;
    static fixture::ScratchDirectory *directory_;
    static std::map<std::string, std::string> paths_;  // encoded once for all the tests
    Bytes bytes_;
    std::vector<Probed> probed_;
    std::vector<Sample> expected_;
};

std::map<Muxer, bool> MuxerCrossCheck::available_;
fixture::ScratchDirectory *MuxerCrossCheck::directory_ = nullptr;
std::map<std::string, std::string> MuxerCrossCheck::paths_;

TEST_P(MuxerCrossCheck, PlaybackFromZeroDeliversThePacketsFfprobeLists) {
    Player player(bytes_);
    ASSERT_EQ(player.Open(), FLV_OK);
    EXPECT_EQ(player.PlayFromStart(), FLV_E_END);
    ASSERT_EQ(player.delivered.size(), expected_.size());
    for (size_t i = 0; i < expected_.size(); ++i)
        ASSERT_EQ(player.delivered[i], expected_[i]) << "packet " << i;
}

TEST_P(MuxerCrossCheck, SeeksLandOnTheKeyFrameFfprobePlacesBeforeTheTarget) {
    std::vector<const Probed *> keys;
    int64_t lastDts = 0;
    for (const Probed &p : probed_) {
        if (p.sample.kind == FLV_KIND_VIDEO && p.sample.key)
            keys.push_back(&p);
        lastDts = std::max(lastDts, p.dtsMs);
    }
    ASSERT_GE(keys.size(), 3u);
    Player player(bytes_);
    ASSERT_EQ(player.Open(), FLV_OK);
    for (int64_t targetMs = keys.front()->dtsMs + 1; targetMs <= lastDts; targetMs += 97) {
        const Probed *expected = nullptr;
        for (const Probed *key : keys)
            if (key->dtsMs <= targetMs)
                expected = key;
        SCOPED_TRACE(testing::Message() << "target " << targetMs << " ms");
        uint64_t time = uint64_t(targetMs) * kUnitsPerMs;
        ASSERT_EQ(FlvSeekToTime(player.parser, &time), FLV_OK);
        const Landing landing = LandingOf(player.parser, player.memory.data());
        EXPECT_EQ(landing.field + 4, expected->tagStart);
        EXPECT_LE(time, uint64_t(targetMs) * kUnitsPerMs);
    }
}

TEST_P(MuxerCrossCheck, JunkBetweenTwoTagsIsPlayedThrough) {
    const Probed &middle = probed_[probed_.size() / 2];
    Bytes damaged = bytes_;
    const Bytes junk = Junk(1000, 5);
    damaged.insert(damaged.begin() + ptrdiff_t(middle.tagStart), junk.begin(), junk.end());
    Player player(damaged);
    ASSERT_EQ(player.Open(), FLV_OK);
    EXPECT_EQ(player.PlayFromStart(), FLV_E_END);
    ASSERT_EQ(player.delivered.size(), expected_.size());
    for (size_t i = 0; i < expected_.size(); ++i)
        ASSERT_EQ(player.delivered[i], expected_[i]) << "packet " << i;
}

INSTANTIATE_TEST_SUITE_P(Muxers, MuxerCrossCheck, testing::ValuesIn(kEncodings),
                         [](const testing::TestParamInfo<Encoding> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
