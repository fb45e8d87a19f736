// What opening leaves inside the parser: the stream probe's first media tag and index, the
// PreviousTagSize bias, the frame-duration estimates and the duration scan's record.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "engine/flv.h"
#include "engine/flv_internal.h"
#include "engine/tests/test_parser.h"
#include "tests/support/flv_writer.h"
#include "tests/support/memory_source.h"

namespace {

using fixture::Amf;
using fixture::Bytes;
using fixture::FlvWriter;
using fixture::MemorySource;

const Bytes kMp3Frame = {0xFF, 0xFB, 0x90, 0x44, 0x00, 0x00};
const Bytes kAacConfig = {0x12, 0x10};  // AAC LC, 44100 Hz, stereo

// A parser opened on an in-memory file, closed when it goes; `file` is its file record.
struct OpenedFile {
    explicit OpenedFile(Bytes bytes) : memory(std::move(bytes)) {}
    // Runs before `memory` is destroyed, so the source still exists while the parser closes. After
    // a failed Open the pointer may be null, which FlvClose accepts.
    ~OpenedFile() { FlvClose(parser); }

    // `file` is set on success only. It points into the parser's own record and is valid no longer
    // than the parser.
    uint32_t Open() {
        FlvByteSource source = memory.Source();
        const uint32_t result = FlvOpen(&source, &parser);
        if (result == FLV_OK)
            file = parser->file;
        return result;
    }

    MemorySource memory;
    FlvParser *parser = nullptr;
    FlvFile *file = nullptr;
};

// The data is one codec byte and a 16-byte picture header, 17 bytes in all; the bias tests build
// their stored sizes from that number.
uint64_t H263Tag(FlvWriter &writer, uint32_t timestampMs, uint32_t frameType = 1,
                 const fixture::TagOptions &options = {}) {
    return writer.Video(frameType, FLV_VIDEO_H263, timestampMs, fixture::H263PictureHeader(3),
                        options);
}

// onMetaData with a keyframe index, AVC and AAC sequence headers, then frames.
struct AvcAacFile {
    FlvWriter writer;
    // Position of the first tag with a real frame, behind the script tag and both sequence
    // headers.
    uint64_t firstFrame;
};

AvcAacFile MakeAvcAacFile() {
    AvcAacFile file;
    FlvWriter &w = file.writer;
    // The keyframe index has one entry, which is the single file position the opening test expects
    // to find.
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

TEST(OpenTest, AvcAndAacAreFoundAfterTheirSequenceHeaders) {
    AvcAacFile made = MakeAvcAacFile();
    OpenedFile file(made.writer.bytes());
    ASSERT_EQ(file.Open(), FLV_OK);
    const FlvFile &p = *file.file;
    // An exact comparison: the metadata has no frame rate or audio bit rate, so no flag for them
    // may appear.
    EXPECT_EQ(p.info.flags, FLV_INFO_VIDEO | FLV_INFO_AUDIO);
    EXPECT_EQ(p.info.videoCodec, FLV_CODEC_AVC);
    EXPECT_EQ(p.info.videoCodecId, FLV_VIDEO_AVC);
    EXPECT_EQ(p.info.audioCodec, FLV_CODEC_AAC);
    EXPECT_EQ(p.info.audioCodecId, FLV_AUDIO_AAC);
    // Sequence headers are consumed for their configuration and do not count as media, so delivery
    // starts at the first frame.
    EXPECT_EQ(p.firstMediaPos, made.firstFrame);
    EXPECT_EQ(file.parser->position, made.firstFrame);
    const Bytes record = fixture::AvcRecord1080p();
    ASSERT_NE(p.info.videoConfig, nullptr);
    EXPECT_EQ(Bytes(p.info.videoConfig, p.info.videoConfig + p.info.videoConfigSize), record);
    ASSERT_NE(p.info.audioConfig, nullptr);
    EXPECT_EQ(Bytes(p.info.audioConfig, p.info.audioConfig + p.info.audioConfigSize), kAacConfig);
    EXPECT_EQ(p.info.width, 1920);
    EXPECT_EQ(p.info.height, 1080);
    EXPECT_EQ(p.info.sampleRate, 44100u);
    EXPECT_EQ(p.info.channels, 2u);
    EXPECT_EQ(p.info.bitsPerSample, 16u);
    EXPECT_EQ(p.filePositionCount, 1u);
}

// Runs the bias detection alone, as FlvOpen does right after the header.
int32_t DetectBias(MemorySource &memory) {
    enginetest::TestParser parser(memory.Source());
    // The header can only be passed once the available length is known, so the order of these
    // calls matters.
    FlvQueryLength(parser.get());
    EXPECT_EQ(FlvReadFileHeader(parser.get()), FLV_OK);
    EXPECT_EQ(FlvDetectTagSizeBias(parser.get()), FLV_OK);
    // Detection reads ahead through the tags and must put the position back, or whatever reads
    // next would miss the tags looked at.
    EXPECT_EQ(parser->position, parser.file().dataOffset);
    return parser.file().tagSizeBias;
}

// Changes only the size stored behind a tag. The tag itself stays correct, so reading forwards is
// unaffected.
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
    // The bias is what must be added to a stored size to get 11 + DataSize. For 17 bytes of data
    // the true size is 28: a stored 17 gives 11, and a stored 32 gives -4. In the last case 50 of
    // the tag's 101 data bytes have arrived, so its stored size cannot be read yet and the bias
    // stays 0.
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
    // This audio tag comes first and so decides the bias: 11 + 7 bytes of data, stored as 7, gives
    // 11. The video tags after it store their sizes in the same way.
    w.Audio(0x2E, 0, kMp3Frame, StoredSize(1 + kMp3Frame.size()));
    for (uint32_t t = 0; t < 200; t += 40)
        H263Tag(w, t, 1, StoredSize(1 + 16));
    OpenedFile file(w.bytes());
    ASSERT_EQ(file.Open(), FLV_OK);
    EXPECT_EQ(file.file->tagSizeBias, 11);
    // Stands on the size field behind the last tag. It holds 17; with the bias of 11 that makes
    // 28, the header and data to step back over. Without the bias the step would end inside the
    // tag.
    ASSERT_EQ(FlvSetPosition(file.parser, w.Size() - 4), FLV_OK);
    std::vector<uint64_t> visited;
    // The 1 selects reading backwards, and no packet is asked for. The loop ends at the first read
    // that fails, so the comparison below also shows that no tag was left out.
    while (FlvReadPacket(file.parser, 1, nullptr) == FLV_OK)
        visited.push_back(file.parser->position);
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
    // The estimate divides the time covered by the number of steps between different timestamps:
    // audio at 0, 0, 23, 23, 46 has two steps over 46 ms, so 230000. Video tags earlier than the
    // first one are left out: 80, 0, 40, 120, 160 counts as 80, 120, 160. A single tag has no step
    // and gives 0. With a metadata rate of 25 the 100 ms spacing of the tags is ignored.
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
        const FlvFile &p = *file.file;
        EXPECT_EQ(c.kind == FLV_KIND_VIDEO ? p.videoFrameDuration : p.audioFrameDuration,
                  c.duration);
        // Estimating reads on through the file, and the position has to return to the first media
        // tag before delivery.
        EXPECT_EQ(file.parser->position, p.firstMediaPos);
    }
}

TEST(DurationScanTest, ShortFileIsScannedFromItsFirstTag) {
    FlvWriter w;
    w.Audio(0x2E, 9000, kMp3Frame);  // the latest end time, on the very first tag
    for (uint32_t t = 0; t <= 120; t += 40)
        H263Tag(w, t);
    OpenedFile file(w.bytes());
    ASSERT_EQ(file.Open(), FLV_OK);
    EXPECT_EQ(file.file->videoFrameDuration, 400000u);
    EXPECT_EQ(file.file->audioFrameDuration, 0u);
    // The audio tag ends at 9000 ms plus its estimate of 0, later than the last video tag at 120 +
    // 40 ms. The result is therefore the latest end of either stream, not the end of the last tag.
    EXPECT_EQ(file.file->duration, 90000000u);
    EXPECT_EQ(file.file->scannedLength, w.Size());
}

// Video every 40 ms to 10 s, audio every 23 ms and a last audio tag at 10.01 s; well over the
// scan window. `strayAt`, when not 0, is the tag index of a video tag stamped 50 s.
Bytes TenSecondFile(size_t strayAt = 0) {
    FlvWriter w;
    // The padding matters for the size only: it makes the file longer than two scan windows.
    const Bytes video = fixture::Concat({fixture::H263PictureHeader(3), fixture::Repeat(7, 300)});
    const Bytes audio = fixture::Repeat(0xFF, 150);
    std::vector<uint32_t> audioTimes;
    for (uint32_t t = 0; t <= 10000; t += 23)
        audioTimes.push_back(t);
    audioTimes.push_back(10010);
    size_t nextAudio = 0;
    for (uint32_t v = 0; v <= 10000; v += 40) {
        // Writes the audio due up to this video time first, which keeps the regular tags in time
        // order.
        for (; nextAudio < audioTimes.size() && audioTimes[nextAudio] <= v; ++nextAudio)
            w.Audio(0x2E, audioTimes[nextAudio], audio);
        if (strayAt && w.tagPositions().size() >= strayAt) {
            w.Video(2, FLV_VIDEO_H263, 50000, video);
            // Clearing the index makes sure the stray tag is written once.
            strayAt = 0;
        }
        w.Video(v % 1000 == 0 ? 1 : 2, FLV_VIDEO_H263, v, video);
    }
    // Writes what is left after the last video frame, namely the audio tag at 10010 ms.
    for (; nextAudio < audioTimes.size(); ++nextAudio)
        w.Audio(0x2E, audioTimes[nextAudio], audio);
    return w.bytes();
}

TEST(DurationScanTest, LongFileIsScannedNearItsEnd) {
    OpenedFile file(TenSecondFile(100));
    ASSERT_GT(file.memory.data().size(), 2 * FLV_DURATION_WINDOW);
    ASSERT_EQ(file.Open(), FLV_OK);
    EXPECT_EQ(file.file->videoFrameDuration, 400000u);
    EXPECT_EQ(file.file->audioFrameDuration, 230000u);
    // Video ends at 10000 + 40 ms and audio at 10010 + 23 ms, so video decides. Counting the stray
    // tag would have given 500400000.
    EXPECT_EQ(file.file->duration, 100400000u);  // the stray 50 s tag lies outside the window
}

// A scan object of its own over the open parser's file; closed before the parser.
struct Scan {
    // Uses EXPECT because gtest's ASSERT macros return from the function, which a constructor does
    // not allow.
    explicit Scan(FlvParser *parser) { EXPECT_EQ(FlvOpenDurationScan(parser, &scan), FLV_OK); }
    ~Scan() { FlvCloseDurationScan(scan); }
    // The caller supplies the time, so the tests can cross the rescan interval without waiting.
    uint32_t Update(int64_t now, uint64_t *duration) {
        return FlvUpdateDuration(scan, now, duration);
    }
    FlvDurationScan *scan = nullptr;
};

TEST(DurationScanTest, FollowsAGrowingFile) {
    OpenedFile file(TenSecondFile());
    const uint64_t size = file.memory.data().size();
    file.memory.SetAvailable(size / 2);
    ASSERT_EQ(file.Open(), FLV_OK);
    FlvFile &p = *file.file;
    const uint64_t partial = p.duration;
    EXPECT_GT(partial, 0u);
    EXPECT_LT(partial, 100400000u);
    EXPECT_EQ(p.scannedLength, size / 2);

    // Declared after `file` and therefore destroyed first, which closes the scan while the parser
    // it was opened on still exists.
    Scan scan(file.parser);
    // Times from that of the scan at open, which took the calendar's.
    const int64_t now = p.scanTime + 1000;
    uint64_t reads = file.memory.reads();
    uint64_t lengthCalls = file.memory.lengthCalls();
    uint64_t duration = 0;
    // Enough time has passed to ask for the length, but it has not changed, so no tag is read and
    // the old result is returned. The scan time still moves on.
    EXPECT_EQ(scan.Update(now, &duration), FLV_OK);
    EXPECT_EQ(file.memory.reads(), reads);
    EXPECT_EQ(file.memory.lengthCalls(), lengthCalls + 1);
    EXPECT_EQ(p.scanTime, now);
    EXPECT_EQ(duration, partial);

    // Within FLV_DURATION_RESCAN_SECONDS of the last scan nothing is asked.
    file.memory.SetAvailable(size);
    const uint64_t position = FlvGetPosition(file.parser);
    reads = file.memory.reads();
    lengthCalls = file.memory.lengthCalls();
    // One second short of the interval: neither the length nor any data is requested, although the
    // file has grown by now.
    EXPECT_EQ(scan.Update(now + FLV_DURATION_RESCAN_SECONDS - 1, &duration), FLV_OK);
    EXPECT_EQ(file.memory.reads(), reads);
    EXPECT_EQ(file.memory.lengthCalls(), lengthCalls);
    EXPECT_EQ(duration, partial);

    // The interval is complete, so the length is asked, found to have grown, and the end is
    // scanned again.
    EXPECT_EQ(scan.Update(now + FLV_DURATION_RESCAN_SECONDS, &duration), FLV_OK);
    EXPECT_EQ(duration, 100400000u);
    EXPECT_EQ(p.duration, 100400000u);
    EXPECT_EQ(p.scannedLength, size);
    // The scan reads through a cursor of its own; updating the duration during playback must not
    // move the playing parser.
    EXPECT_EQ(FlvGetPosition(file.parser), position);
}

TEST(DurationScanTest, NoTagBoundaryNearTheEndKeepsThePreviousResult) {
    const Bytes valid = TenSecondFile();
    // The added bytes outnumber the valid part, which itself exceeds two scan windows, so the
    // window at the new end holds nothing but 0xFF and no tag start.
    OpenedFile file(fixture::Concat({valid, fixture::Repeat(0xFF, 0x40000)}));
    file.memory.SetAvailable(valid.size());
    ASSERT_EQ(file.Open(), FLV_OK);
    FlvFile &p = *file.file;
    ASSERT_EQ(p.duration, 100400000u);
    file.memory.SetAvailable(file.memory.data().size());
    const uint64_t position = FlvGetPosition(file.parser);
    Scan scan(file.parser);
    const int64_t opened = p.scanTime;
    // The second time is exactly one interval after the first, the earliest moment at which
    // another attempt is allowed.
    for (int64_t now : {opened + 77, opened + 77 + FLV_DURATION_RESCAN_SECONDS}) {
        const uint64_t reads = file.memory.reads();
        uint64_t duration = 0;
        // The status reports the failure while `duration` still receives the last good value, so a
        // caller has a usable number either way.
        EXPECT_EQ(scan.Update(now, &duration), FLV_E_NOSYNC);
        EXPECT_GT(file.memory.reads(), reads);  // not taken for an unchanged length
        // A failed attempt counts for the interval too, so an unreadable end is not scanned again
        // on each call.
        EXPECT_EQ(p.scanTime, now);
        EXPECT_EQ(duration, 100400000u);
        EXPECT_EQ(p.duration, 100400000u);
        // Keeping the old scanned length leaves it different from the current one, and that is
        // what makes the next attempt scan again.
        EXPECT_EQ(p.scannedLength, valid.size());
        EXPECT_EQ(FlvGetPosition(file.parser), position);
    }
}

}  // namespace
