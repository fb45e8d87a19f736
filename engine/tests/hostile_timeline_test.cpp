// The time line on hostile input, seen from inside the parser: whatever the tag times, the
// damage and the seeks, the stretches follow each other through the file and along the time
// line, the first at 0, and a seek reports the time line time of the first frame delivery
// starts with. tests/engine/hostile_input_test.cpp runs such files through the public interface.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <random>
#include <vector>

#include "engine/flv.h"
#include "engine/flv_internal.h"
#include "engine/timeline.h"
#include "tests/support/flv_writer.h"
#include "tests/support/memory_source.h"

namespace {

using fixture::Bytes;
using fixture::FlvWriter;
using fixture::MemorySource;

class TimelineExerciser {
public:
    explicit TimelineExerciser(const Bytes &bytes) : memory_(bytes) {}
    ~TimelineExerciser() {
        FlvCloseDurationScan(scan_);
        FlvClose(parser_);
    }

    void Run() {
        const FlvByteSource source = memory_.Source();
        if (FlvOpen(&source, &parser_) != FLV_OK)
            return;
        ExpectSoundTimeline();
        SeekEverywhere();
        ASSERT_EQ(FlvOpenDurationScan(parser_, &scan_), FLV_OK);
        uint64_t duration = 0;
        FlvUpdateDuration(scan_, int64_t(std::time(nullptr)) + FLV_DURATION_RESCAN_SECONDS,
                          &duration);
        ExpectSoundTimeline();
        SeekEverywhere();
    }

private:
    void SeekEverywhere() {
        const uint64_t d = FlvGetDuration(parser_);
        for (uint64_t target : {uint64_t(0), uint64_t(5000000), d / 2, d, d + 300000000,
                                std::numeric_limits<uint64_t>::max()}) {
            uint64_t time = target;
            if (FlvSeekToTime(parser_, &time) != FLV_OK)
                continue;
            ExpectReportedTimeOfTheNextFrame(time);
            Play(40);
            ExpectSoundTimeline();
        }
    }

    // Stretches follow each other through the file and along the time line, the first at 0.
    void ExpectSoundTimeline() {
        const FlvTimeline &timeline = parser_->file->timeline;
        ASSERT_GE(timeline.count, 1u);
        ASSERT_LE(timeline.count, FLV_STRETCH_LIMIT);
        EXPECT_EQ(timeline.stretches[0].lineStart, 0u);
        for (uint32_t i = 1; i < timeline.count; ++i) {
            EXPECT_GT(timeline.stretches[i].position, timeline.stretches[i - 1].position) << i;
            EXPECT_GE(timeline.stretches[i].lineStart, timeline.stretches[i - 1].lineStart) << i;
        }
    }

    // The time a seek reports is that of the first frame delivery starts with, when there is
    // one within the tags a seek looks at.
    void ExpectReportedTimeOfTheNextFrame(uint64_t reported) {
        const uint64_t start = parser_->position;
        for (uint32_t read = 0; read < FLV_PROBE_TAG_LIMIT; ++read) {
            const uint64_t field = parser_->position;
            FlvPacket packet;
            if (FlvReadPacket(parser_, 0, &packet) != FLV_OK)
                break;
            if (FlvIsTimedTag(parser_, &packet)) {
                EXPECT_EQ(reported, FlvTimelineTime(parser_, field, packet.time));
                break;
            }
        }
        parser_->position = start;
    }

    void Play(int packets) {
        for (int i = 0; i < packets; ++i) {
            FlvPacketHeader header;
            if (FlvNextPacket(parser_, &header) != FLV_OK)
                return;
            std::vector<uint8_t> payload(header.payloadSize);
            EXPECT_EQ(FlvReadPacketPayload(parser_, payload.data()), FLV_OK);
        }
    }

    MemorySource memory_;
    FlvParser *parser_ = nullptr;
    FlvDurationScan *scan_ = nullptr;
};

void Exercise(const Bytes &bytes) {
    TimelineExerciser(bytes).Run();
}

// H.263 frames at `videoTimes`, a key frame every tenth, and MP3 every 46 ms of the first
// two seconds between them.
Bytes JumpingFile(const std::vector<uint32_t> &videoTimes) {
    FlvWriter w;
    uint32_t audio = 0;
    for (size_t i = 0; i < videoTimes.size(); ++i) {
        for (; audio <= videoTimes[i] && audio < 2000; audio += 46)
            w.Audio(0x2E, audio, fixture::Repeat(uint8_t(audio), 6));
        w.Video(i % 10 == 0 ? 1 : 2, FLV_VIDEO_H263, videoTimes[i],
                fixture::Concat({fixture::H263PictureHeader(3), fixture::Repeat(0x65, 12)}));
    }
    return w.bytes();
}

TEST(HostileTimeline, TimestampsThatJump) {
    std::vector<uint32_t> everyTag;
    for (uint32_t i = 0; i < 2 * FLV_STRETCH_LIMIT + 6; ++i)
        everyTag.push_back(i % 2 ? 900000 : 0);
    const std::vector<uint32_t> cases[] = {
        {0, 1000, 500, 2000, 100, 3000, 50, 4000},
        {1900, 1800, 1700, 1600, 1500, 1400, 1300, 1200, 1100, 1000, 900},
        {0xFFFFFF00, 0, 0xFFFFFFFF, 100, 0x00FFFFFF, 0x01000000},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        everyTag,  // more jumps than stretches are kept
        {0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0xFFFFFFFF, 4000, 0x80000000, 0x7FFFFFFF},
    };
    for (const std::vector<uint32_t> &times : cases) {
        SCOPED_TRACE(times[1]);
        const Bytes bytes = JumpingFile(times);
        Exercise(bytes);
        for (uint32_t seed = 1; seed <= 20; ++seed) {
            SCOPED_TRACE(seed);
            std::mt19937 random(seed);
            Bytes damaged = bytes;
            for (uint32_t flips = 1 + random() % 8; flips > 0; --flips)
                damaged[13 + random() % (damaged.size() - 13)] = uint8_t(random());
            Exercise(damaged);
        }
    }
}

// Tags with random types, sizes, times, codec bytes and PreviousTagSize fields that are right
// most of the time, so that files open and the time line sees nonsense.
TEST(HostileTimeline, RandomTags) {
    static const uint8_t kTypes[] = {8, 9, 18, 8, 9, 0x28};
    static const uint8_t kFirstBytes[] = {0x17, 0x27, 0x12, 0x22, 0x14, 0x15, 0x57, 0xAF, 0x2E};
    static const uint8_t kTagLike[] = {0, 0, 0, 8, 9, 18, 0xFF, 0x17, 0xAF};
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        FlvWriter w;
        for (uint32_t tags = 1 + random() % 60; tags > 0; --tags) {
            Bytes data(random() % 40);
            for (uint8_t &byte : data)
                byte = kTagLike[random() % sizeof kTagLike];
            if (!data.empty())
                data[0] = kFirstBytes[random() % sizeof kFirstBytes];
            if (data.size() > 1 && random() % 2)
                data[1] = uint8_t(random() % 3);
            fixture::TagOptions options;
            if (random() % 8 == 0)
                options.previousTagSize = random() % 64;
            if (random() % 16 == 0)
                options.dataSize = random() % 64;
            // Times far apart now and then, for jumps both ways.
            const uint32_t time = random() % 4 == 0 ? random() : random() % 3000;
            w.Tag(kTypes[random() % sizeof kTypes], time, data, options);
        }
        Exercise(w.bytes());
    }
}

}  // namespace
