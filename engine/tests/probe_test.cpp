// Opening a parser: stream probe, PreviousTagSize bias, frame-duration estimate, duration scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/flv.h"
#include "engine/flv_internal.h"
#include "tests/support/flv_writer.h"
#include "tests/support/memory_source.h"

namespace {

using fixture::Amf;
using fixture::Bytes;
using fixture::FlvWriter;
using fixture::MemorySource;

const Bytes kMp3Frame = {0xFF, 0xFB, 0x90, 0x44, 0x00, 0x00};
const Bytes kAacConfig = {0x12, 0x10};  // AAC LC, 44100 Hz, stereo

// A parser opened on an in-memory file, closed when it goes.
struct OpenedFile {
    explicit OpenedFile(Bytes bytes) : memory(std::move(bytes)) {}
    ~OpenedFile() { FlvClose(&parser); }

    uint32_t Open(void *user = nullptr, FlvVideoCallback onVideo = nullptr,
                  FlvAudioCallback onAudio = nullptr) {
        FlvByteSource source = memory.Source();
        return FlvOpen(&source, &parser, user, onVideo, onAudio);
    }

    MemorySource memory;
    FlvParser parser = {};
};

uint64_t H263Tag(FlvWriter &writer, uint32_t timestampMs, uint32_t frameType = 1,
                 const fixture::TagOptions &options = {}) {
    return writer.Video(frameType, FLV_VIDEO_H263, timestampMs, fixture::H263PictureHeader(3),
                        options);
}

// onMetaData with a keyframe index, AVC and AAC sequence headers, then frames.
struct AvcAacFile {
    FlvWriter writer;
    uint64_t firstFrame;
};

AvcAacFile MakeAvcAacFile() {
    AvcAacFile file;
    FlvWriter &w = file.writer;
    w.Script(fixture::OnMetaData(
        {{"duration", Amf::Num(0.1)}, {"keyframes", fixture::KeyframesIndex({400}, {0})}}));
    w.AvcSequenceHeader(0, fixture::AvcRecord1080p());
    w.AacSequenceHeader(0, kAacConfig);
    file.firstFrame = w.AvcNalu(1, 0, 40, {0, 0, 0, 2, 0x65, 0x88});
    w.AacRaw(0, {0x21, 0x10});
    w.AvcNalu(2, 40, 40, {0, 0, 0, 2, 0x41, 0x9A});
    w.AacRaw(23, {0x21, 0x10});
    return file;
}

TEST(OpenTest, HeaderOnlyFileHasNoStreams) {
    OpenedFile file(FlvWriter().bytes());
    EXPECT_EQ(file.Open(), FLV_E_NO_STREAMS);
}

TEST(OpenTest, AvcAndAacAreFoundAfterTheirSequenceHeaders) {
    AvcAacFile made = MakeAvcAacFile();
    OpenedFile file(made.writer.bytes());
    ASSERT_EQ(file.Open(), FLV_OK);
    const FlvParser &p = file.parser;
    EXPECT_EQ(p.info.flags, FLV_INFO_VIDEO | FLV_INFO_AUDIO);
    EXPECT_EQ(p.info.videoCodec, FLV_VIDEO_AVC);
    EXPECT_EQ(p.info.audioCodec, FLV_AUDIO_AAC);
    EXPECT_EQ(p.firstMediaPos, made.firstFrame);
    EXPECT_EQ(p.position, made.firstFrame);
    const Bytes record = fixture::AvcRecord1080p();
    ASSERT_NE(p.info.avcConfig, nullptr);
    EXPECT_EQ(Bytes(p.info.avcConfig, p.info.avcConfig + p.info.avcConfigSize), record);
    ASSERT_NE(p.info.aacConfig, nullptr);
    EXPECT_EQ(Bytes(p.info.aacConfig, p.info.aacConfig + p.info.aacConfigSize), kAacConfig);
    EXPECT_EQ(p.info.width, 1920);
    EXPECT_EQ(p.info.height, 1080);
    EXPECT_EQ(p.info.sampleRate, 44100u);
    EXPECT_EQ(p.info.channels, 2u);
    EXPECT_EQ(p.info.bitsPerSample, 16u);
    EXPECT_EQ(p.filePositionCount, 1u);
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
    for (uint32_t t = 0; t < 400; t += 40, frames += 100000) {
        w.AvcNalu(t == 0 ? 1 : 2, t, 0, fixture::Repeat(0x41, 100000));
        w.AacRaw(t, fixture::Repeat(0x21, 1000));
    }
    OpenedFile file(w.bytes());
    ASSERT_EQ(file.Open(), FLV_OK);
    EXPECT_EQ(file.parser.info.flags, FLV_INFO_VIDEO | FLV_INFO_AUDIO);
    ASSERT_NE(file.parser.info.avcConfig, nullptr);
    ASSERT_NE(file.parser.info.aacConfig, nullptr);
    EXPECT_EQ(file.parser.info.width, 1920);
    EXPECT_LT(file.memory.bytesRead(), FLV_DURATION_WINDOW + 4096)
        << "of " << frames << " bytes of frames";
}

int32_t IgnoreVideo(const uint8_t *, uint32_t, uint32_t, uint32_t, uint64_t, void *) {
    return 1;
}
int32_t IgnoreAudio(const uint8_t *, uint32_t, uint32_t, uint64_t, void *) {
    return 1;
}

TEST(OpenTest, InstallsTheGivenPayloadCallbacks) {
    OpenedFile file(MakeAvcAacFile().writer.bytes());
    int user = 0;
    ASSERT_EQ(file.Open(&user, IgnoreVideo, IgnoreAudio), FLV_OK);
    EXPECT_EQ(file.parser.onVideo, &IgnoreVideo);
    EXPECT_EQ(file.parser.onAudio, &IgnoreAudio);
    EXPECT_EQ(file.parser.onScript, nullptr);
    EXPECT_EQ(file.parser.callbackUser, &user);
}

TEST(OpenTest, Mp3ParametersComeFromTheFirstAudioByte) {
    struct Case {
        uint8_t soundByte;
        uint32_t sampleRate, bitsPerSample, channels;
    };
    const Case cases[] = {{0x2A, 22050, 16, 1}, {0x2F, 44100, 16, 2}, {0x24, 11025, 8, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.soundByte);
        FlvWriter w;
        w.Audio(c.soundByte, 0, kMp3Frame);
        w.Audio(0x2E, 26, kMp3Frame);  // later tags do not change the parameters
        OpenedFile file(w.bytes());
        ASSERT_EQ(file.Open(), FLV_OK);
        EXPECT_EQ(file.parser.info.flags, FLV_INFO_AUDIO);
        EXPECT_EQ(file.parser.info.audioCodec, FLV_AUDIO_MP3);
        EXPECT_EQ(file.parser.info.sampleRate, c.sampleRate);
        EXPECT_EQ(file.parser.info.bitsPerSample, c.bitsPerSample);
        EXPECT_EQ(file.parser.info.channels, c.channels);
    }
}

TEST(OpenTest, H263SizeComesFromThePictureHeader) {
    struct Case {
        uint32_t pictureSize, customWidth, customHeight;
        int32_t width, height;
    };
    const Case cases[] = {
        {0, 100, 80, 100, 80}, {1, 640, 360, 640, 360}, {3, 0, 0, 176, 144}, {5, 0, 0, 320, 240}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pictureSize);
        FlvWriter w;
        w.Video(1, FLV_VIDEO_H263, 0,
                fixture::H263PictureHeader(c.pictureSize, c.customWidth, c.customHeight));
        OpenedFile file(w.bytes());
        ASSERT_EQ(file.Open(), FLV_OK);
        EXPECT_EQ(file.parser.info.flags, FLV_INFO_VIDEO);
        EXPECT_EQ(file.parser.info.videoCodec, FLV_VIDEO_H263);
        EXPECT_EQ(file.parser.info.width, c.width);
        EXPECT_EQ(file.parser.info.height, c.height);
    }
}

TEST(OpenTest, OnlyTheFirst32TagsAreProbed) {
    struct Case {
        int scriptTags;
        uint32_t result;
    };
    const Case cases[] = {{31, FLV_OK}, {32, FLV_E_NO_STREAMS}, {33, FLV_E_NO_STREAMS}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scriptTags);
        FlvWriter w;
        for (int i = 0; i < c.scriptTags; ++i)
            w.Script(fixture::ScriptData("onCuePoint", Amf::Num(i)));
        w.Audio(0x2E, 0, kMp3Frame);
        OpenedFile file(w.bytes());
        EXPECT_EQ(file.Open(), c.result);
    }
}

bool HoldsNoBuffer(const FlvParser &p) {
    return !p.payloadBuffer && !p.filePositions && !p.keyframeTimes && !p.info.avcConfig &&
           !p.info.aacConfig;
}

TEST(OpenTest, FailedOpenLeavesTheParserClosed) {
    FlvWriter configOnly;  // allocates configuration and index, but no frame follows
    configOnly.Script(fixture::OnMetaData({{"keyframes", fixture::KeyframesIndex({1}, {0})}}));
    configOnly.AvcSequenceHeader(0, fixture::AvcRecord1080p());
    configOnly.AacSequenceHeader(0, kAacConfig);
    struct Case {
        const char *name;
        Bytes bytes;
        uint32_t result;
    };
    const Case cases[] = {
        {"no stream found", configOnly.bytes(), FLV_E_NO_STREAMS},
        {"version 2", FlvWriter(9, 2).bytes(), FLV_E_NOT_FLV},
        {"DataOffset 8", FlvWriter(8).bytes(), FLV_E_NOT_FLV},
        {"shorter than the signature", {'F', 'L', 'V'}, FLV_E_IO},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Reopening a parser that holds buffers from an earlier file.
        OpenedFile file(MakeAvcAacFile().writer.bytes());
        ASSERT_EQ(file.Open(), FLV_OK);
        MemorySource bad(c.bytes);
        FlvByteSource source = bad.Source();
        EXPECT_EQ(FlvOpen(&source, &file.parser, nullptr, IgnoreVideo, IgnoreAudio), c.result);
        EXPECT_TRUE(HoldsNoBuffer(file.parser));
        EXPECT_EQ(file.parser.onVideo, nullptr);
    }
}

TEST(OpenTest, MissingArgumentsTouchNothing) {
    MemorySource memory(MakeAvcAacFile().writer.bytes());
    const FlvByteSource good = memory.Source();
    FlvByteSource noRead = good;
    noRead.read = nullptr;
    FlvByteSource noLength = good;
    noLength.getLength = nullptr;
    FlvParser parser;
    std::memset(&parser, 0x5A, sizeof parser);  // pointers FlvClose must not be given
    FlvParser before;
    std::memcpy(&before, &parser, sizeof parser);
    EXPECT_EQ(FlvOpen(&good, nullptr, nullptr, nullptr, nullptr), FLV_E_INVALID_ARG);
    for (const FlvByteSource *source :
         {static_cast<const FlvByteSource *>(nullptr), static_cast<const FlvByteSource *>(&noRead),
          static_cast<const FlvByteSource *>(&noLength)}) {
        EXPECT_EQ(FlvOpen(source, &parser, nullptr, nullptr, nullptr), FLV_E_INVALID_ARG);
        EXPECT_EQ(std::memcmp(&parser, &before, sizeof parser), 0);
    }
    EXPECT_EQ(memory.reads(), 0u);
}

// Runs the bias detection alone, as FlvOpen does right after the header.
int32_t DetectBias(MemorySource &memory) {
    FlvParser parser = {};
    parser.source = memory.Source();
    FlvQueryLength(&parser);
    EXPECT_EQ(FlvReadFileHeader(&parser), FLV_OK);
    EXPECT_EQ(FlvDetectTagSizeBias(&parser), FLV_OK);
    EXPECT_EQ(parser.position, parser.dataOffset);
    FlvClose(&parser);
    return parser.tagSizeBias;
}

fixture::TagOptions StoredSize(int64_t value) {
    fixture::TagOptions options;
    options.previousTagSize = value;
    return options;
}

TEST(TagSizeBiasTest, DecidedByTheFirstMediaTagWithAStoredSize) {
    const uint32_t h263DataSize = 1 + 16;
    struct Case {
        const char *name;
        std::function<void(FlvWriter &)> build;
        uint64_t available;  // 0: the whole file
        int32_t bias;
    };
    const Case cases[] = {
        {"well formed",
         [](FlvWriter &w) {
             H263Tag(w, 0);
             H263Tag(w, 40);
         },
         0, 0},
        {"DataSize only", [&](FlvWriter &w) { H263Tag(w, 0, 1, StoredSize(h263DataSize)); }, 0, 11},
        {"11 + DataSize + 4",
         [&](FlvWriter &w) { H263Tag(w, 0, 1, StoredSize(11 + h263DataSize + 4)); }, 0, -4},
        {"script tags never decide",
         [&](FlvWriter &w) {
             w.Script(fixture::ScriptData("onCuePoint", Amf::Num(1)), StoredSize(1));
             H263Tag(w, 0, 1, StoredSize(h263DataSize));
         },
         0, 11},
        {"a zero size is passed over",
         [&](FlvWriter &w) {
             H263Tag(w, 0, 1, StoredSize(0));
             H263Tag(w, 40, 1, StoredSize(h263DataSize));
         },
         0, 11},
        {"first media tag not complete yet",
         [](FlvWriter &w) { w.Video(1, FLV_VIDEO_H263, 0, fixture::Repeat(0x55, 100)); },
         9 + 4 + 11 + 50, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FlvWriter w;
        c.build(w);
        MemorySource memory(w.bytes());
        if (c.available)
            memory.SetAvailable(c.available);
        EXPECT_EQ(DetectBias(memory), c.bias);
    }
}

TEST(TagSizeBiasTest, BackwardReadsLandOnTagStarts) {
    FlvWriter w;
    w.Audio(0x2E, 0, kMp3Frame, StoredSize(1 + kMp3Frame.size()));
    for (uint32_t t = 0; t < 200; t += 40)
        H263Tag(w, t, 1, StoredSize(1 + 16));
    OpenedFile file(w.bytes());
    ASSERT_EQ(file.Open(), FLV_OK);
    EXPECT_EQ(file.parser.tagSizeBias, 11);
    ASSERT_EQ(FlvSetPosition(&file.parser, w.Size() - 4), FLV_OK);
    std::vector<uint64_t> visited;
    while (FlvReadPacket(&file.parser, 1, nullptr, 0) == FLV_OK)
        visited.push_back(file.parser.position);
    std::vector<uint64_t> expected = w.tagPositions();
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(visited, expected);
}

TEST(FrameDurationTest, AverageStepBetweenDistinctTimestamps) {
    struct Case {
        const char *name;
        uint32_t kind;
        std::vector<uint32_t> timestamps;
        double framerate;  // onMetaData "framerate"; 0: none
        uint64_t duration;
    };
    const Case cases[] = {
        {"video every 40 ms", FLV_KIND_VIDEO, {0, 40, 80, 120}, 0, 400000},
        {"single video tag", FLV_KIND_VIDEO, {0}, 0, 0},
        {"video stamped before the base time", FLV_KIND_VIDEO, {80, 0, 40, 120, 160}, 0, 400000},
        {"last video tag before the base time", FLV_KIND_VIDEO, {80, 120, 40}, 0, 400000},
        {"metadata frame rate wins", FLV_KIND_VIDEO, {0, 100, 200}, 25, 400000},
        {"audio with repeated timestamps", FLV_KIND_AUDIO, {0, 0, 23, 23, 46}, 0, 230000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FlvWriter w;
        if (c.framerate > 0)
            w.Script(fixture::OnMetaData({{"framerate", Amf::Num(c.framerate)}}));
        for (uint32_t t : c.timestamps) {
            if (c.kind == FLV_KIND_VIDEO)
                H263Tag(w, t, t == c.timestamps[0] ? 1 : 2);
            else
                w.Audio(0x2E, t, kMp3Frame);
        }
        OpenedFile file(w.bytes());
        ASSERT_EQ(file.Open(), FLV_OK);
        const FlvParser &p = file.parser;
        EXPECT_EQ(c.kind == FLV_KIND_VIDEO ? p.videoFrameDuration : p.audioFrameDuration,
                  c.duration);
        EXPECT_EQ(p.position, p.firstMediaPos);
    }
}

TEST(DurationScanTest, ShortFileIsScannedFromItsFirstTag) {
    FlvWriter w;
    w.Audio(0x2E, 9000, kMp3Frame);  // the latest end time, on the very first tag
    for (uint32_t t = 0; t <= 120; t += 40)
        H263Tag(w, t);
    OpenedFile file(w.bytes());
    ASSERT_EQ(file.Open(), FLV_OK);
    EXPECT_EQ(file.parser.videoFrameDuration, 400000u);
    EXPECT_EQ(file.parser.audioFrameDuration, 0u);
    EXPECT_EQ(file.parser.duration, 90000000u);
    EXPECT_EQ(file.parser.scannedLength, w.Size());
}

// Video every 40 ms to 10 s, audio every 23 ms and a last audio tag at 10.01 s; well over the
// scan window. `strayAt`, when not 0, is the tag index of a video tag stamped 50 s.
Bytes TenSecondFile(size_t strayAt = 0) {
    FlvWriter w;
    const Bytes video = fixture::Concat({fixture::H263PictureHeader(3), fixture::Repeat(7, 300)});
    const Bytes audio = fixture::Repeat(0xFF, 150);
    std::vector<uint32_t> audioTimes;
    for (uint32_t t = 0; t <= 10000; t += 23)
        audioTimes.push_back(t);
    audioTimes.push_back(10010);
    size_t nextAudio = 0;
    for (uint32_t v = 0; v <= 10000; v += 40) {
        for (; nextAudio < audioTimes.size() && audioTimes[nextAudio] <= v; ++nextAudio)
            w.Audio(0x2E, audioTimes[nextAudio], audio);
        if (strayAt && w.tagPositions().size() >= strayAt) {
            w.Video(2, FLV_VIDEO_H263, 50000, video);
            strayAt = 0;
        }
        w.Video(v % 1000 == 0 ? 1 : 2, FLV_VIDEO_H263, v, video);
    }
    for (; nextAudio < audioTimes.size(); ++nextAudio)
        w.Audio(0x2E, audioTimes[nextAudio], audio);
    return w.bytes();
}

TEST(DurationScanTest, LongFileIsScannedNearItsEnd) {
    OpenedFile file(TenSecondFile(100));
    ASSERT_GT(file.memory.data().size(), 2 * FLV_DURATION_WINDOW);
    ASSERT_EQ(file.Open(), FLV_OK);
    EXPECT_EQ(file.parser.videoFrameDuration, 400000u);
    EXPECT_EQ(file.parser.audioFrameDuration, 230000u);
    EXPECT_EQ(file.parser.duration, 100400000u);  // the stray 50 s tag lies outside the window
}

TEST(DurationScanTest, FollowsAGrowingFile) {
    OpenedFile file(TenSecondFile());
    const uint64_t size = file.memory.data().size();
    file.memory.SetAvailable(size / 2);
    ASSERT_EQ(file.Open(), FLV_OK);
    FlvParser &p = file.parser;
    const uint64_t partial = p.duration;
    EXPECT_GT(partial, 0u);
    EXPECT_LT(partial, 100400000u);
    EXPECT_EQ(p.scannedLength, size / 2);

    const uint64_t reads = file.memory.reads();
    const uint64_t lengthCalls = file.memory.lengthCalls();
    EXPECT_EQ(FlvScanDurationAt(&p, 1000), FLV_OK);
    EXPECT_EQ(file.memory.reads(), reads);
    EXPECT_EQ(file.memory.lengthCalls(), lengthCalls + 1);
    EXPECT_EQ(p.scanTime, 1000);
    EXPECT_EQ(p.duration, partial);

    file.memory.SetAvailable(size);
    const uint64_t position = p.position;
    EXPECT_EQ(FlvScanDurationAt(&p, 1002), FLV_OK);
    EXPECT_EQ(p.duration, 100400000u);
    EXPECT_EQ(p.scannedLength, size);
    EXPECT_EQ(p.position, position);
}

TEST(DurationScanTest, NoTagBoundaryNearTheEndKeepsThePreviousResult) {
    const Bytes valid = TenSecondFile();
    OpenedFile file(fixture::Concat({valid, fixture::Repeat(0xFF, 0x40000)}));
    file.memory.SetAvailable(valid.size());
    ASSERT_EQ(file.Open(), FLV_OK);
    FlvParser &p = file.parser;
    ASSERT_EQ(p.duration, 100400000u);
    file.memory.SetAvailable(file.memory.data().size());
    const uint64_t position = p.position;
    for (int64_t now : {77, 78}) {
        const uint64_t reads = file.memory.reads();
        EXPECT_EQ(FlvScanDurationAt(&p, now), FLV_E_NOSYNC);
        EXPECT_GT(file.memory.reads(), reads);  // not taken for an unchanged length
        EXPECT_EQ(p.scanTime, now);
        EXPECT_EQ(p.duration, 100400000u);
        EXPECT_EQ(p.scannedLength, valid.size());
        EXPECT_EQ(p.position, position);
    }
}

}  // namespace
