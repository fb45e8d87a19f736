// The time line: times count from the first media tag, jumps in the tag times start stretches
// that continue it, and seeks and the duration follow it. Seeks through a keyframe index use
// only entries within the data and report the time of the tag the parser stands before. Beside
// what playback hands on, the stretches and the index as the parser keeps them.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "engine/flv.h"
#include "engine/flv_internal.h"
#include "tests/support/flv_writer.h"
#include "tests/support/memory_source.h"
#include "tests/support/play_packets.h"

namespace {

using fixture::Amf;
using fixture::Bytes;
using fixture::FlvWriter;
using fixture::MemorySource;
using fixture::Pattern;

constexpr uint64_t kMs = 10000;
constexpr uint32_t kVideoStepMs = 40;
constexpr uint32_t kAudioStepMs = 26;

struct Sample {
    uint32_t kind;
    uint64_t time;
    bool discontinuity;
};

// One part of a file: H.263 at 25 frames per second with a key frame every 10 frames and MP3
// every 26 ms, stamped from `startMs` for `lengthMs`. Without video or audio when asked.
struct Part {
    uint32_t startMs;
    uint32_t lengthMs;
    bool video = true;
    bool audio = true;
    size_t videoSize = 300;
};

// The time line times the parts' samples must come out with: each part continues one video
// frame (or, without video, one audio frame) after the last sample of the part before.
struct Expected {
    std::vector<uint64_t> video;
    std::vector<uint64_t> audio;
    // Where each part's samples begin among the stream's samples.
    std::vector<size_t> videoStarts;
    std::vector<size_t> audioStarts;
    uint64_t end = 0;  // the last sample's time on the line, plus one frame
};

void WritePart(FlvWriter &w, const Part &part, uint64_t lineStart, Expected *expected) {
    const uint64_t frame = (part.video ? kVideoStepMs : kAudioStepMs) * kMs;
    uint64_t last = lineStart;
    uint32_t audioMs = 0;
    uint32_t frameIndex = 0;
    if (part.video)
        expected->videoStarts.push_back(expected->video.size());
    if (part.audio)
        expected->audioStarts.push_back(expected->audio.size());
    for (uint32_t videoMs = 0; videoMs < part.lengthMs; videoMs += kVideoStepMs, frameIndex++) {
        while (part.audio && audioMs <= videoMs) {
            w.Audio(0x2E, part.startMs + audioMs, Pattern(120, audioMs));
            expected->audio.push_back(lineStart + audioMs * kMs);
            last = std::max(last, lineStart + audioMs * kMs);
            audioMs += kAudioStepMs;
        }
        if (part.video) {
            const bool key = frameIndex % 10 == 0;
            w.Video(key ? 1 : 2, FLV_VIDEO_H263, part.startMs + videoMs,
                    fixture::Concat({fixture::H263PictureHeader(5),
                                     Pattern(part.videoSize + frameIndex % 7, frameIndex)}));
            expected->video.push_back(lineStart + videoMs * kMs);
            last = std::max(last, lineStart + videoMs * kMs);
        }
    }
    expected->end = last + frame;
}

// The parts one after the other, the file's tags in that order.
Bytes WriteParts(const std::vector<Part> &parts, Expected *expected) {
    FlvWriter w;
    for (const Part &part : parts)
        WritePart(w, part, expected->end, expected);
    return w.bytes();
}

struct Player {
    explicit Player(Bytes bytes) : memory(std::move(bytes)) {}
    ~Player() { FlvClose(parser); }

    uint32_t Open() {
        const FlvByteSource source = memory.Source();
        return FlvOpen(&source, &parser);
    }
    uint64_t Seek(uint64_t target) {
        uint64_t time = target;
        EXPECT_EQ(FlvSeekToTime(parser, &time), FLV_OK);
        return time;
    }
    void PlayToEnd() {
        fixture::PlayPackets(parser, [this](const FlvPacketHeader &header, const Bytes &) {
            Record(header);
            return true;
        });
    }
    // Plays until one sample is recorded; the result of the read that ended it.
    uint32_t PlayOne() {
        const size_t before = samples.size();
        return fixture::PlayPackets(parser,
                                    [this, before](const FlvPacketHeader &header, const Bytes &) {
                                        Record(header);
                                        return samples.size() == before;
                                    });
    }
    // The duration as a scan reads it now, after what playback found.
    uint64_t Duration() {
        FlvDurationScan *scan = nullptr;
        EXPECT_EQ(FlvOpenDurationScan(parser, &scan), FLV_OK);
        uint64_t duration = 0;
        EXPECT_EQ(FlvUpdateDuration(scan, std::time(nullptr), &duration), FLV_OK);
        FlvCloseDurationScan(scan);
        return duration;
    }
    std::vector<uint64_t> Times(uint32_t kind) const {
        std::vector<uint64_t> times;
        for (const Sample &sample : samples) {
            if (sample.kind == kind)
                times.push_back(sample.time);
        }
        return times;
    }
    // The samples of `kind` that follow a jump, by their index among that stream's samples.
    std::vector<size_t> Breaks(uint32_t kind) const {
        std::vector<size_t> breaks;
        size_t index = 0;
        for (const Sample &sample : samples) {
            if (sample.kind != kind)
                continue;
            if (sample.discontinuity)
                breaks.push_back(index);
            index++;
        }
        return breaks;
    }

    void Record(const FlvPacketHeader &header) {
        if (header.isSequenceStart == 0)
            samples.push_back({header.kind, header.time, header.isDiscontinuity != 0});
    }

    MemorySource memory;
    FlvParser *parser = nullptr;
    std::vector<Sample> samples;
};

TEST(Timeline, TimesCountFromTheFirstMediaTag) {
    struct Case {
        const char *name;
        uint32_t startMs;
    };
    const Case cases[] = {
        {"a file that starts at 0", 0},
        {"an audio priming shift", 23},
        {"a live recording", 1000000},
        {"a recording near the end of the 32-bit times", 0xFFF00000u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Expected expected;
        Player player(WriteParts({{c.startMs, 4000}}, &expected));
        ASSERT_EQ(player.Open(), FLV_OK);
        EXPECT_EQ(FlvGetDuration(player.parser), expected.end);
        EXPECT_EQ(player.Seek(0), 0u);
        player.PlayToEnd();
        EXPECT_EQ(player.Times(FLV_KIND_VIDEO), expected.video);
        EXPECT_EQ(player.Times(FLV_KIND_AUDIO), expected.audio);
        EXPECT_TRUE(player.Breaks(FLV_KIND_VIDEO).empty());
        // A seek to 2 s goes to the key frame stamped 2 s after the start.
        EXPECT_EQ(player.Seek(2100 * kMs), 2000 * kMs);
        FlvPacket packet;
        ASSERT_EQ(FlvReadPacket(player.parser, 0, &packet), FLV_OK);
        EXPECT_EQ(packet.time, (uint64_t(c.startMs) + 2000) * kMs);
    }
}

TEST(Timeline, TheEarlierStreamSetsTheStartForBoth) {
    // Video leads by 60 ms: the audio stream's first tag is the start, and video samples come
    // out 60 ms after it, as they lie in the file.
    FlvWriter w;
    for (uint32_t t = 0; t < 1000; t += kVideoStepMs) {
        w.Video(t == 0 ? 1 : 2, FLV_VIDEO_H263, 500060 + t,
                fixture::Concat({fixture::H263PictureHeader(5), Pattern(200, t)}));
        w.Audio(0x2E, 500000 + t, Pattern(100, t));
    }
    Player player(w.bytes());
    ASSERT_EQ(player.Open(), FLV_OK);
    player.Seek(0);
    player.PlayToEnd();
    ASSERT_FALSE(player.Times(FLV_KIND_VIDEO).empty());
    EXPECT_EQ(player.Times(FLV_KIND_VIDEO).front(), 60 * kMs);
    EXPECT_EQ(player.Times(FLV_KIND_AUDIO).front(), 0u);
}

struct JumpCase {
    const char *name;
    std::vector<Part> parts;
    // The duration at open covers every part when each jump goes back before the start of the
    // stretch it leaves; other jumps are found when playback passes them.
    bool durationAtOpen;
};

TEST(Timeline, AJumpStartsAStretchThatContinuesTheTimeLine) {
    const JumpCase cases[] = {
        {"files joined byte-wise: back to 0", {{1000000, 4000}, {0, 4000}}, true},
        {"a reconnect: forward by hours", {{0, 4000}, {3 * 3600 * 1000, 4000}}, false},
        {"a long first part: back to 0 far from the end",
         {{1000000, 20000, true, true, 2000}, {0, 10000, true, true, 2000}},
         true},
        {"audio only: back by just over the limit",
         {{10000, 4000, false}, {10000, 4000, false}},
         false},
        {"audio only: forward by just over the limit",
         {{0, 4000, false}, {4000 + 300001, 4000, false}},
         false},
        {"three stretches", {{5000000, 3000}, {0, 3000}, {2000000, 3000}}, false},
    };
    for (const JumpCase &c : cases) {
        SCOPED_TRACE(c.name);
        Expected expected;
        Player player(WriteParts(c.parts, &expected));
        player.memory.RecordLog(true);
        ASSERT_EQ(player.Open(), FLV_OK);
        if (c.durationAtOpen) {
            EXPECT_EQ(FlvGetDuration(player.parser), expected.end);
        }
        player.Seek(0);
        player.PlayToEnd();
        EXPECT_EQ(player.Times(FLV_KIND_VIDEO), expected.video);
        EXPECT_EQ(player.Times(FLV_KIND_AUDIO), expected.audio);
        // Playback marked the duration stale at each jump; the scan reads its window again.
        EXPECT_EQ(player.Duration(), expected.end);
        // The log sink hears of every jump once.
        size_t jumpLines = 0;
        for (const std::string &line : player.memory.logLines())
            jumpLines += line.find("tag times jump") != std::string::npos ? 1 : 0;
        EXPECT_EQ(jumpLines, c.parts.size() - 1);

        // Every stream's first sample after each jump carries the flag, and no other.
        for (uint32_t kind : {FLV_KIND_VIDEO, FLV_KIND_AUDIO}) {
            std::vector<size_t> breaks =
                kind == FLV_KIND_VIDEO ? expected.videoStarts : expected.audioStarts;
            if (!breaks.empty() && breaks.front() == 0)
                breaks.erase(breaks.begin());
            EXPECT_EQ(player.Breaks(kind), breaks) << kind;
        }

        // A seek into the last stretch lands there, on the time line.
        const uint64_t lastStart = c.parts.back().video
                                       ? expected.video[expected.videoStarts.back()]
                                       : expected.audio[expected.audioStarts.back()];
        const uint64_t target = lastStart + 1000 * kMs;
        const uint64_t reported = player.Seek(target);
        EXPECT_LE(reported, target);
        EXPECT_GE(reported, lastStart);
        player.samples.clear();
        ASSERT_EQ(player.PlayOne(), FLV_OK);
        ASSERT_FALSE(player.samples.empty());
        EXPECT_EQ(player.samples.front().time, reported);
        EXPECT_FALSE(player.samples.front().discontinuity);
    }
}

TEST(Timeline, OrdinaryGapsAndWobblesAreNoJumps) {
    struct Case {
        const char *name;
        std::vector<std::pair<uint32_t, uint32_t>> tags;  // kind and time in ms, in file order
    };
    std::vector<std::pair<uint32_t, uint32_t>> slideShow;
    for (uint32_t t = 0; t <= 600000; t += 60000)
        slideShow.push_back({FLV_KIND_VIDEO, t});
    std::vector<std::pair<uint32_t, uint32_t>> silence;
    for (uint32_t t = 0; t < 2000; t += kAudioStepMs)
        silence.push_back({FLV_KIND_AUDIO, t});
    for (uint32_t t = 2000 + 299000; t < 2000 + 299000 + 2000; t += kAudioStepMs)
        silence.push_back({FLV_KIND_AUDIO, t});
    const std::vector<std::pair<uint32_t, uint32_t>> wobble = {
        {FLV_KIND_AUDIO, 0},    {FLV_KIND_AUDIO, 26},   {FLV_KIND_AUDIO, 5000},
        {FLV_KIND_AUDIO, 2100}, {FLV_KIND_AUDIO, 5100}, {FLV_KIND_AUDIO, 5126}};
    const Case cases[] = {
        {"a slide show with one frame a minute", slideShow},
        {"audio with a silence of almost five minutes", silence},
        {"a stream stepping back by less than three seconds", wobble},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FlvWriter w;
        std::vector<uint64_t> times;
        for (const auto &tag : c.tags) {
            if (tag.first == FLV_KIND_VIDEO)
                w.Video(1, FLV_VIDEO_H263, tag.second,
                        fixture::Concat({fixture::H263PictureHeader(5), Pattern(100, tag.second)}));
            else
                w.Audio(0x2E, tag.second, Pattern(100, tag.second));
            times.push_back(tag.second * kMs);
        }
        Player player(w.bytes());
        ASSERT_EQ(player.Open(), FLV_OK);
        player.Seek(0);
        player.PlayToEnd();
        std::vector<uint64_t> delivered;
        for (const Sample &sample : player.samples) {
            delivered.push_back(sample.time);
            EXPECT_FALSE(sample.discontinuity);
        }
        EXPECT_EQ(delivered, times);
        EXPECT_EQ(player.parser->file->timeline.count, 1u);
    }
}

// Key frames every 2 s for 40 s, an onMetaData index naming each of them.
Bytes IndexedFile(uint32_t startMs, std::vector<uint64_t> *keyPositions) {
    auto write = [startMs](const std::vector<double> &positions, std::vector<uint64_t> *keys) {
        std::vector<double> times;
        for (uint32_t t = 0; t < 40000; t += 2000)
            times.push_back(t / 1000.0);
        std::vector<double> entries = positions;
        entries.resize(times.size(), 0);
        FlvWriter w;
        w.Script(fixture::OnMetaData(
            {{"duration", Amf::Num(40)}, {"keyframes", fixture::KeyframesIndex(entries, times)}}));
        for (uint32_t t = 0; t < 40000; t += kVideoStepMs) {
            const bool key = t % 2000 == 0;
            const uint64_t field = w.Video(
                key ? 1 : 2, FLV_VIDEO_H263, startMs + t,
                fixture::Concat({fixture::H263PictureHeader(5), Pattern(key ? 2000 : 300, t)}));
            if (key)
                keys->push_back(field);
        }
        return w.bytes();
    };
    std::vector<uint64_t> first;
    write({}, &first);
    // The index holds as many numbers either way, so the tags stay where they were.
    std::vector<double> positions;
    for (uint64_t field : first)
        positions.push_back(double(field + 4));
    return write(positions, keyPositions);
}

TEST(Timeline, AnIndexSeekUsesOnlyEntriesWithinTheDataAndReportsTheTagItStandsBefore) {
    struct Case {
        const char *name;
        uint32_t startMs;
        bool half;  // only half of the file available
        uint64_t targetMs;
        uint64_t expectedMs;  // the key frame reported; for half a file, one before the data's end
    };
    const Case cases[] = {
        {"the whole file", 0, false, 30500, 30000},
        {"half of a file still downloading", 0, true, 30500, 0},
        {"an index counted from the start of a live recording", 1000000, false, 30500, 30000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint64_t> keys;
        const Bytes bytes = IndexedFile(c.startMs, &keys);
        Player player(bytes);
        if (c.half)
            player.memory.SetAvailable(bytes.size() / 2);
        ASSERT_EQ(player.Open(), FLV_OK);
        ASSERT_EQ(player.parser->file->keyframeTimeCount, keys.size());
        const uint64_t reported = player.Seek(c.targetMs * kMs);
        if (c.expectedMs != 0)
            EXPECT_EQ(reported, c.expectedMs * kMs);
        else
            EXPECT_LT(reported, c.targetMs * kMs);
        // The tag the parser stands before is a key frame stamped with the reported time, and it
        // lies in the data.
        player.samples.clear();
        ASSERT_EQ(player.PlayOne(), FLV_OK);
        ASSERT_EQ(player.samples.size(), 1u);
        EXPECT_EQ(player.samples.front().time, reported);
        EXPECT_GT(reported, 0u);
    }
}

}  // namespace
