// The time seek on parsers described field by field: the keyframe index, the interpolation
// search and where each ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/memory.h"
#include "engine/flv.h"
#include "engine/flv_internal.h"
#include "engine/tests/test_parser.h"
#include "tests/support/flv_writer.h"
#include "tests/support/memory_source.h"

namespace {

using enginetest::TestParser;
using fixture::Bytes;
using fixture::FlvWriter;
using fixture::MemorySource;
using fixture::Pattern;

// One unit is 100 ns, the unit of every seek target, duration and reported time here: 9982 ms is
// 99820000.
constexpr uint64_t kUnitsPerMs = 10000;

// The clips' tag times all lie below their length, so looking up a media time never matches a
// script tag's entry.
constexpr uint32_t kNotMedia = UINT32_MAX;

// A written file with the time of every tag (kNotMedia for script tags), in the order of
// writer.tagPositions().
struct Clip {
    FlvWriter writer;
    // Runs parallel to writer.tagPositions(): whoever writes a tag must push one entry here, or
    // PositionOf returns the place of another tag.
    std::vector<uint32_t> timesMs;

    // The PreviousTagSize field before the media tag at `timeMs`.
    uint64_t PositionOf(uint32_t timeMs) const {
        for (size_t i = 0; i < timesMs.size(); ++i) {
            if (timesMs[i] == timeMs)
                return writer.tagPositions()[i];
        }
        // ADD_FAILURE marks the test failed without leaving it, which lets a function that returns
        // a value use it; the 0 only completes the call.
        ADD_FAILURE() << "no tag at " << timeMs << " ms";
        return 0;
    }
};

// How frame sizes change over a clip, and so how far a byte position taken in proportion to time
// misses. Over 50 s, Rising goes from 20 bytes to 5000 and Falling from 5020 to 40.
enum class Rate { Even, BigKeyFrames, Rising, Falling };

// A script tag, then AVC frames every `stepMs` below `lengthMs`, a key frame every `keyMs`.
Clip VideoClip(uint32_t lengthMs, uint32_t stepMs, uint32_t keyMs, Rate rate = Rate::Even) {
    Clip clip;
    clip.writer.Script(fixture::OnMetaData({{"duration", fixture::Amf::Num(lengthMs / 1000.0)}}));
    // Keeps the two lists aligned: the script tag is entry 0, so PositionOf(0) finds the first
    // video frame at entry 1.
    clip.timesMs.push_back(kNotMedia);
    for (uint32_t t = 0; t < lengthMs; t += stepMs) {
        // A key frame needs a time that is a multiple of both steps, so keyMs should be a multiple
        // of stepMs, as with 10000 and 200.
        bool key = t % keyMs == 0;
        size_t size = 60;
        if (rate == Rate::BigKeyFrames && key)
            size = 20000;
        if (rate == Rate::Rising)
            size = 20 + t / 10;
        if (rate == Rate::Falling)
            size = 20 + (lengthMs - t) / 10;
        clip.writer.AvcNalu(key ? 1 : 2, t, 0, Pattern(size, t));
        clip.timesMs.push_back(t);
    }
    return clip;
}

// MP3 tags every 23 ms from 0 below `lengthMs`; the tag at `zeroSizeAfterMs` is followed by a
// PreviousTagSize of 0.
Clip AudioClip(uint32_t lengthMs, uint32_t zeroSizeAfterMs = UINT32_MAX) {
    Clip clip;
    for (uint32_t t = 0; t < lengthMs; t += 23) {
        fixture::TagOptions options;
        // Takes effect only for a time that is a multiple of 23, such as 10005 = 435 * 23. The
        // default matches no tag.
        if (t == zeroSizeAfterMs)
            options.previousTagSize = 0;
        clip.writer.Audio(0x2E, t, Pattern(40, t), options);
        clip.timesMs.push_back(t);
    }
    return clip;
}

// A parser taken only through the length query and the file header. Flags, first media tag,
// duration and index are then set by hand, so that a test decides what the seek has to work with.
struct Opened {
    explicit Opened(Bytes bytes, uint64_t available = UINT64_MAX)
        : source(std::move(bytes)), owner(source.Source()) {
        // Has to come before Open, which queries the length.
        source.SetAvailable(available);
        Open();
    }
    // On a byte source of the test's own; `source` stays empty.
    explicit Opened(FlvByteSource byteSource) : source(Bytes{}), owner(byteSource) { Open(); }

    void Open() {
        FlvQueryLength(&parser);
        EXPECT_EQ(FlvReadFileHeader(&parser), FLV_OK);
        // Stands until Describe replaces it; a parser that is never described, like the probe of
        // the resync test, keeps it.
        file.firstMediaPos = file.dataOffset;
    }
    // The duration is in 100 ns units and need not be true: tests pass wrong ones to move the
    // search's estimate, and 0 to have it scan linearly. The parser is left at the first media
    // tag.
    void Describe(uint32_t flags, uint64_t firstMediaPos, uint64_t duration) {
        file.info.flags = flags;
        file.firstMediaPos = firstMediaPos;
        file.duration = duration;
        parser.position = firstMediaPos;
    }
    // Fills both arrays with their own counts, so they may differ in length. Call it once per
    // file: it overwrites the pointers without freeing what they held.
    void SetIndex(const std::vector<uint64_t> &positions, const std::vector<uint64_t> &times) {
        file.filePositions = Copy(positions);
        file.filePositionCount = uint32_t(positions.size());
        file.keyframeTimes = Copy(times);
        file.keyframeTimeCount = uint32_t(times.size());
    }
    // The file record holds these arrays as raw pointers, so they come from FlvMemAlloc, the
    // counterpart of the FlvMemFree that releases them.
    static uint64_t *Copy(const std::vector<uint64_t> &values) {
        auto *out = static_cast<uint64_t *>(FlvMemAlloc(values.size() * sizeof(uint64_t)));
        std::memcpy(out, values.data(), values.size() * sizeof(uint64_t));
        return out;
    }

    // The order of these four members matters. The owner is built on the source, and the two
    // references on the owner; on destruction the parser is closed while its source still exists.
    MemorySource source;
    TestParser owner;
    FlvParser &parser = *owner.get();
    FlvFile &file = owner.file();
};

// Seeks to `target`; the parser must then read the tag it reports.
uint32_t SeekAndCheck(FlvParser &parser, uint64_t target, uint64_t *reported) {
    *reported = target;
    // The second argument works both ways: the target goes in, the time of the tag the parser now
    // stands before comes out.
    uint32_t result = FlvSeekToTime(&parser, reported);
    if (result == FLV_OK) {
        // Reading a packet moves the parser, so the position is put back afterwards for the
        // callers, which compare it with the expected tag.
        uint64_t position = parser.position;
        FlvPacket packet;
        EXPECT_EQ(FlvReadPacket(&parser, 0, &packet), FLV_OK);
        EXPECT_EQ(packet.time, *reported);
        parser.position = position;
    }
    return result;
}

// Complete keeps both arrays, PositionsShort drops the last position, and PositionsRejected has no
// position array at all although its count stays set.
enum class Index { Complete, PositionsShort, PositionsRejected };

struct IndexCase {
    const char *name;
    std::vector<uint32_t> entriesMs;  // key frame times; each entry points at that tag's start
    Index index;
    uint64_t targetMs;
    // The key frame the seek must end on: one of entriesMs when the index is used, otherwise the
    // one a search of the 2 s key frames finds.
    uint32_t foundMs;
};

TEST(SeekToTime, UsesTheKeyframeIndexWhenItCoversTheTarget) {
    // The file has a key frame every 2 s, the index names only some of them, so the key frame
    // found tells the index from the search.
    const IndexCase cases[] = {
        {"between entries", {0, 10000, 20000}, Index::Complete, 13000, 10000},
        {"less than 20 s past the last entry", {0, 10000, 20000}, Index::Complete, 39000, 20000},
        {"20 s past the last entry searches", {0, 10000, 20000}, Index::Complete, 40000, 40000},
        {"far past the last entry searches", {0, 10000, 20000}, Index::Complete, 50000, 50000},
        {"every entry later than the target", {6000, 8000}, Index::Complete, 1000, 6000},
        {"a single later entry searches", {6000}, Index::Complete, 1000, 0},
        {"arrays of different lengths search",
         {0, 10000, 20000},
         Index::PositionsShort,
         13000,
         12000},
        {"rejected filepositions search",
         {0, 10000, 20000},
         Index::PositionsRejected,
         13000,
         12000},
    };
    // With key frames at every even second, a target of 13 s ends on 10 s through the index but on
    // 12 s through a search. Likewise 39 s gives 20 s from the index, where a search would give 38
    // s.
    Clip clip = VideoClip(60000, 500, 2000);
    for (const IndexCase &c : cases) {
        SCOPED_TRACE(c.name);
        Opened opened(clip.writer.bytes());
        opened.Describe(FLV_INFO_VIDEO, clip.PositionOf(0), 60000 * kUnitsPerMs);
        std::vector<uint64_t> times, positions;
        for (uint32_t ms : c.entriesMs) {
            times.push_back(ms * kUnitsPerMs);
            // PositionOf gives the 4-byte PreviousTagSize field, while an index entry names the
            // tag behind it. The parser must end before the field, so the check on its position
            // below adds nothing.
            positions.push_back(clip.PositionOf(ms) + 4);
        }
        if (c.index == Index::PositionsShort)
            positions.pop_back();
        opened.SetIndex(positions, times);
        if (c.index == Index::PositionsRejected) {
            FlvMemFree(opened.file.filePositions);
            // Cleared so that the file record no longer refers to the freed array.
            opened.file.filePositions = nullptr;
        }
        uint64_t reported;
        ASSERT_EQ(SeekAndCheck(opened.parser, c.targetMs * kUnitsPerMs, &reported), FLV_OK);
        EXPECT_EQ(opened.parser.position, clip.PositionOf(c.foundMs));
        EXPECT_EQ(reported, c.foundMs * kUnitsPerMs);
    }
}

TEST(SeekToTime, AudioOnlyEndsOnTheLastTagAtOrBeforeTheTarget) {
    // Tags every 23 ms: 9.982 s is the last one at or before 10 s, whatever the duration says.
    const uint64_t durationsMs[] = {20010, 0, 12000, 60000};
    // The last tag is at 19987 ms, so 20010 is the true length with one more 23 ms frame. The
    // other durations are absent, too short and too long.
    Clip clip = AudioClip(20000);
    for (uint64_t durationMs : durationsMs) {
        SCOPED_TRACE(durationMs);
        Opened opened(clip.writer.bytes());
        opened.Describe(FLV_INFO_AUDIO, clip.PositionOf(0), durationMs * kUnitsPerMs);
        uint64_t reported;
        ASSERT_EQ(SeekAndCheck(opened.parser, 10000 * kUnitsPerMs, &reported), FLV_OK);
        EXPECT_EQ(opened.parser.position, clip.PositionOf(9982));
        EXPECT_EQ(reported, 99820000u);
    }
}

struct LandingCase {
    Rate rate;
    // What the parser is told, not the clip's length, which is 50 s in every case.
    uint64_t durationMs;
};

// Key frames lie 10 s apart, so a target of 25 s must end on 20 s in every case. In proportion to
// the duration, 25000 puts the estimate at the end of the data and 1000000 at a fortieth of it.
TEST(SeekToTime, VideoEndsOnTheKeyFrameBeforeTheTargetWhereverTheEstimateLands) {
    // The duration and the bit rate move the estimates: early and late first tags, several
    // bound moves, the end of the data, a linear scan for duration 0.
    const LandingCase cases[] = {
        {Rate::Even, 50000},         {Rate::Even, 0},
        {Rate::Even, 25000},         {Rate::Even, 30000},
        {Rate::Even, 80000},         {Rate::Even, 200000},
        {Rate::Even, 1000000},       {Rate::BigKeyFrames, 50000},
        {Rate::BigKeyFrames, 27000}, {Rate::BigKeyFrames, 90000},
        {Rate::Rising, 50000},       {Rate::Rising, 26000},
        {Rate::Rising, 500000},
    };
    for (const LandingCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << int(c.rate) << ", duration " << c.durationMs);
        Clip clip = VideoClip(50000, 200, 10000, c.rate);
        Opened opened(clip.writer.bytes());
        opened.Describe(FLV_INFO_VIDEO, clip.PositionOf(0), c.durationMs * kUnitsPerMs);
        uint64_t reported;
        ASSERT_EQ(SeekAndCheck(opened.parser, 25000 * kUnitsPerMs, &reported), FLV_OK);
        EXPECT_EQ(opened.parser.position, clip.PositionOf(20000));
        EXPECT_EQ(reported, 200000000u);
    }
}

TEST(SeekToTime, TargetZeroStartsAtTheFirstMediaTag) {
    Clip clip = VideoClip(20000, 40, 2000);
    for (uint64_t durationMs : {uint64_t(20000), uint64_t(0)}) {
        SCOPED_TRACE(durationMs);
        Opened opened(clip.writer.bytes());
        opened.Describe(FLV_INFO_VIDEO, clip.PositionOf(0), durationMs * kUnitsPerMs);
        // Moves the parser away from the start, so that the checks below prove the seek goes back
        // and does not merely leave the position alone.
        opened.parser.position = clip.PositionOf(8000);
        uint64_t reported;
        ASSERT_EQ(SeekAndCheck(opened.parser, 0, &reported), FLV_OK);
        EXPECT_EQ(opened.parser.position, opened.file.firstMediaPos);
        EXPECT_EQ(reported, 0u);
    }
}

TEST(SeekToTime, WithoutAWayBackStandsBeforeTheLastTagItKnows) {
    // Video: the first tag of the file is no key frame and nothing lies before it.
    FlvWriter video;
    video.AvcNalu(2, 100, 0, Pattern(60, 1));
    video.AvcNalu(2, 1000, 0, Pattern(60, 2));
    // The only key frame lies after the 3 s target, so it must not be chosen. Going back from
    // there meets only the frames at 1000 and 100 ms, and the seek ends on the latter.
    video.AvcNalu(1, 5000, 0, Pattern(60, 3));
    video.AvcNalu(2, 6000, 0, Pattern(60, 4));
    Opened first(video.bytes());
    first.Describe(FLV_INFO_VIDEO, video.tagPositions()[0], 0);
    uint64_t reported;
    ASSERT_EQ(SeekAndCheck(first.parser, 3000 * kUnitsPerMs, &reported), FLV_OK);
    EXPECT_EQ(first.parser.position, video.tagPositions()[0]);
    EXPECT_EQ(reported, 1000000u);

    // Audio: the tag that reached the target cannot be read backward (PreviousTagSize 0).
    Clip audio = AudioClip(20000, 10005);
    Opened second(audio.writer.bytes());
    second.Describe(FLV_INFO_AUDIO, audio.PositionOf(0), 0);
    // Without the zero size the seek would step back from 10005 to 9982 ms. Here it stays on the
    // tag it reached, 5 ms after the target.
    ASSERT_EQ(SeekAndCheck(second.parser, 10000 * kUnitsPerMs, &reported), FLV_OK);
    EXPECT_EQ(second.parser.position, audio.PositionOf(10005));
    EXPECT_EQ(reported, 100050000u);
}

// Forwards to a MemorySource until `failFrom` reads have been made, then fails every read.
struct CutoffSource {
    // Hands out a pointer to this object, which must therefore stay in place and outlive every
    // parser opened on it.
    FlvByteSource Source() { return FlvByteSource{&Read, &GetLength, this, nullptr, nullptr}; }
    static uint32_t Read(uint32_t low, uint32_t high, uint32_t length, void *buffer, void *user) {
        auto *self = static_cast<CutoffSource *>(user);
        // The count goes up before the comparison, so read number failFrom is the first to fail:
        // with 5, four reads succeed.
        if (++self->reads >= self->failFrom)
            return FLV_E_IO;
        return self->inner.read(low, high, length, buffer, self->inner.user);
    }
    // Length queries are passed on without being counted and never fail.
    static uint32_t GetLength(uint64_t *total, uint64_t *available, void *user) {
        auto *self = static_cast<CutoffSource *>(user);
        return self->inner.getLength(total, available, self->inner.user);
    }
    FlvByteSource inner;
    uint64_t reads = 0;
    // The default lets the reads of opening through; the test sets the real limit afterwards.
    uint64_t failFrom = UINT64_MAX;
};

TEST(SeekToTime, NoTagReadableAfterTheResyncStartsAtTheFirstMediaTag) {
    Clip clip = VideoClip(40000, 200, 10000);
    const uint64_t firstMedia = clip.PositionOf(0);
    const uint64_t duration = 40000 * kUnitsPerMs;
    const uint64_t target = 25000 * kUnitsPerMs;

    // Count the reads of the resync the search makes at its first estimate.
    Opened probe(clip.writer.bytes());
    uint64_t length = clip.writer.Size();
    // The target is 25 s of 40 s, so the estimate lies five eighths into the media data. The clip
    // is small enough for the plain product to fit in 64 bits.
    probe.parser.position = firstMedia + target * (length - firstMedia) / duration;
    uint64_t readsBefore = probe.source.reads();
    ASSERT_EQ(FlvResync(&probe.parser, 0), FLV_OK);
    // The resync must end elsewhere than at the first media tag; otherwise the final position
    // would not show that the seek fell back to it.
    ASSERT_NE(probe.parser.position, firstMedia);
    uint64_t resyncReads = probe.source.reads() - readsBefore;

    MemorySource memory(clip.writer.bytes());
    CutoffSource cutoff{memory.Source()};
    Opened opened(cutoff.Source());
    opened.Describe(FLV_INFO_VIDEO, firstMedia, duration);
    // The reads so far include those of opening. All reads of the resync succeed and the very next
    // one, the first for a tag, fails.
    cutoff.failFrom = cutoff.reads + resyncReads + 1;
    uint64_t reported = target;
    // Called directly, not through SeekAndCheck, whose packet read would fail because the source
    // stays cut off. The seek itself must still return FLV_OK.
    ASSERT_EQ(FlvSeekToTime(&opened.parser, &reported), FLV_OK);
    EXPECT_EQ(opened.parser.position, firstMedia);
    EXPECT_EQ(reported, 0u);
}

TEST(SeekToTime, IndexEntryWithoutATagBoundaryInReachStartsAtTheFirstMediaTag) {
    FlvWriter writer;
    writer.AvcNalu(1, 0, 0, Pattern(60, 1));
    // The zero payload gives a resync no tag to recognise. The second index entry points to its
    // middle, with about 150000 zero bytes on either side.
    writer.AvcNalu(1, 1000, 0, Bytes(300000, 0));
    writer.AvcNalu(1, 2000, 0, Pattern(60, 2));
    Opened opened(writer.bytes());
    opened.Describe(FLV_INFO_VIDEO, writer.tagPositions()[0], 0);
    // The first entry is correct and the second is not. A target of 1500 ms selects the second, at
    // 1000 ms, and the seek must then fall back to the start of the media.
    opened.SetIndex({writer.tagPositions()[0] + 4, writer.tagPositions()[1] + 150000},
                    {0, 1000 * kUnitsPerMs});
    uint64_t reported;
    ASSERT_EQ(SeekAndCheck(opened.parser, 1500 * kUnitsPerMs, &reported), FLV_OK);
    EXPECT_EQ(opened.parser.position, writer.tagPositions()[0]);
    EXPECT_EQ(reported, 0u);
}

TEST(SeekToTime, TargetBeyondTheDataEndsOnTheLastKeyFrameBeforeIt) {
    struct Case {
        const char *name;
        Rate rate;
        uint32_t availableUpToMs;  // the tag from which on nothing has arrived, 0 for none
        uint32_t durationMs;
        uint32_t targetMs;
        uint32_t landingMs;
    };
    const Case cases[] = {
        {"past the end of the file", Rate::Even, 0, 50000, 60000, 40000},
        {"past the data downloaded so far", Rate::Even, 25000, 25000, 40000, 20000},
        // The duration dates from before the file grew; extrapolated from the dense start,
        // the estimate lies beyond the data.
        {"in data that arrived after the duration scan", Rate::Falling, 0, 25000, 40000, 40000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Clip clip = VideoClip(50000, 200, 10000, c.rate);
        // Data ends just before the named tag: with 25000 the last readable frame is at 24800 ms,
        // and the last key frame at 20000.
        const uint64_t available =
            c.availableUpToMs ? clip.PositionOf(c.availableUpToMs) : clip.writer.Size();
        Opened opened(clip.writer.bytes(), available);
        opened.Describe(FLV_INFO_VIDEO, clip.PositionOf(0), c.durationMs * kUnitsPerMs);
        uint64_t reported;
        ASSERT_EQ(SeekAndCheck(opened.parser, c.targetMs * kUnitsPerMs, &reported), FLV_OK);
        EXPECT_EQ(opened.parser.position, clip.PositionOf(c.landingMs));
        // A key frame exactly at the target counts as reached: in the last case both target and
        // landing are 40000 ms.
        EXPECT_EQ(reported, c.landingMs * kUnitsPerMs);
    }
}

TEST(SeekToTime, TargetPastTheEndWithoutVideoEndsOnTheLastTag) {
    Clip clip = AudioClip(20000);
    Opened opened(clip.writer.bytes());
    opened.Describe(FLV_INFO_AUDIO, clip.PositionOf(0), 20000 * kUnitsPerMs);
    uint64_t reported;
    ASSERT_EQ(SeekAndCheck(opened.parser, 30000 * kUnitsPerMs, &reported), FLV_OK);
    // With no video flag any tag will do as a landing place, so this is the very last one, at
    // 19987 ms.
    EXPECT_EQ(opened.parser.position, clip.PositionOf(clip.timesMs.back()));
    EXPECT_EQ(reported, clip.timesMs.back() * kUnitsPerMs);
}

struct HugeCase {
    uint64_t target;
    uint64_t duration;
    // The index ends at 10 s, far before any of these targets, so the seek has to leave it and
    // search.
    bool withIndex;
};

TEST(SeekToTime, HugeTargetsEndOnTheLastKeyFrame) {
    // A negative start from the filter arrives as a target above INT64_MAX.
    const uint64_t length = 50000 * kUnitsPerMs;
    // As an unsigned value, -1 is UINT64_MAX. INT64_MAX against a duration of UINT64_MAX puts the
    // estimate near the middle of the data, from where the search still has to reach the end.
    const HugeCase cases[] = {
        {UINT64_MAX, length, false},
        {UINT64_MAX - 10000000, length, false},
        {UINT64_MAX, 0, false},
        {UINT64_MAX, 0, true},
        {UINT64_MAX, UINT64_MAX, false},
        {UINT64_MAX - 10000000, UINT64_MAX, false},
        {uint64_t(INT64_MAX), UINT64_MAX, false},
        {uint64_t(INT64_MAX) + 1, UINT64_MAX, false},
        {uint64_t(INT64_MAX) + 50000000, UINT64_MAX, true},
    };
    // Frames run to 49800 ms with key frames every 10 s, so the last key frame is at 40000 ms
    // whatever the target.
    Clip clip = VideoClip(50000, 200, 10000);
    for (const HugeCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.target << " with duration " << c.duration);
        Opened opened(clip.writer.bytes());
        opened.Describe(FLV_INFO_VIDEO, clip.PositionOf(0), c.duration);
        if (c.withIndex) {
            opened.SetIndex({clip.PositionOf(0) + 4, clip.PositionOf(10000) + 4},
                            {0, 10000 * kUnitsPerMs});
        }
        uint64_t reported;
        ASSERT_EQ(SeekAndCheck(opened.parser, c.target, &reported), FLV_OK);
        EXPECT_EQ(opened.parser.position, clip.PositionOf(40000));
        EXPECT_EQ(reported, 400000000u);
    }
}

struct MulDivCase {
    uint64_t a, b, c, quotient;
};

// The product may need up to 128 bits, and the quotient is rounded down: 15 / 2 gives 7. A
// quotient too large for 64 bits becomes UINT64_MAX, as with 2^80 / 2^10 = 2^70. The ten-hour case
// has a product of 3.6e21, beyond 64 bits, yet must give exactly half the file.
TEST(MultiplyDivide, KeepsTheFullProduct) {
    const uint64_t two63 = uint64_t(1) << 63;
    const MulDivCase cases[] = {
        {3, 5, 2, 7},
        {0, UINT64_MAX, 1, 0},
        {UINT64_MAX, 1, 1, UINT64_MAX},
        {UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX},
        {two63, 4, 8, uint64_t(1) << 62},
        {UINT64_MAX, 2, 3, 12297829382473034410u},
        // Ten hours into a 10 GB file of twenty hours.
        {360000000000u, 10000000000u, 720000000000u, 5000000000u},
        {uint64_t(1) << 40, uint64_t(1) << 40, 1024, UINT64_MAX},
        {two63, 2, 1, UINT64_MAX},
    };
    for (const MulDivCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " * " << c.b << " / " << c.c);
        EXPECT_EQ(FlvMultiplyDivide(c.a, c.b, c.c), c.quotient);
    }
}

}  // namespace
