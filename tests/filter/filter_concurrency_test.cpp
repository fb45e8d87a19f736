// Duration queries, position queries and seeks from other threads while the demux thread plays a
// file that grows and jumps back in its stamps (a reconnected live recording): the duration
// scan has a parser of its own, so none of this disturbs playback, and the run that follows
// delivers every frame on one time line.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "tests/filter/filter_test_support.h"

namespace fixture {
namespace {

constexpr uint32_t kPartMs = 5000;

// Two recordings of kPartMs each, the second stamped from 0 again.
TestFile ReconnectedRecording() {
    TestFile first = H263Mp3File(kPartMs);
    TestFile second = H263Mp3File(kPartMs);
    FlvWriter writer;
    writer.Raw(Bytes(first.bytes.begin() + FLV_FILE_HEADER_SIZE + FLV_TAG_SIZE_FIELD_SIZE,
                     first.bytes.end()));
    writer.Raw(Bytes(second.bytes.begin() + FLV_FILE_HEADER_SIZE + FLV_TAG_SIZE_FIELD_SIZE,
                     second.bytes.end()));
    TestFile joined;
    joined.bytes = writer.bytes();
    joined.video = first.video;
    joined.video.insert(joined.video.end(), second.video.begin(), second.video.end());
    joined.audio = first.audio;
    joined.audio.insert(joined.audio.end(), second.audio.begin(), second.audio.end());
    return joined;
}

// Every call is a few seconds on from the last, so every duration query is due for a rescan;
// it starts at the calendar time the filter's open scanned at.
std::atomic<int64_t> g_seconds{static_cast<int64_t>(std::time(nullptr))};
int64_t AdvancingClock() {
    return g_seconds.fetch_add(3) + 3;
}

TEST(FilterConcurrency, QueriesAndSeeksWhileAGrowingFilePlaysLeaveOneTimeLine) {
    const TestFile file = ReconnectedRecording();
    SplitterGraph g(file.bytes);
    g.source->SetLengthResult(VFW_S_ESTIMATED);
    g.source->SetAvailable(file.bytes.size() / 4);
    g.ConnectAll();
    g.splitter->SetClockForTesting(AdvancingClock);
    Watchdog watchdog(120, "queries and seeks during a growing download");
    const ComPtr<IMediaSeeking> videoSeeking = SplitterGraph::SeekingOf(g.VideoPin());
    const ComPtr<IMediaSeeking> audioSeeking = SplitterGraph::SeekingOf(g.AudioPin());
    ASSERT_EQ(g.graph.Run(), S_OK);

    std::atomic<bool> stop{false};
    std::atomic<bool> shrank{false};
    std::thread queries([&] {
        LONGLONG last = 0;
        while (!stop) {
            LONGLONG duration = 0;
            LONGLONG current = 0;
            LONGLONG earliest = 0;
            LONGLONG latest = 0;
            videoSeeking->GetDuration(&duration);
            audioSeeking->GetCurrentPosition(&current);
            audioSeeking->GetAvailable(&earliest, &latest);
            if (duration < last) {
                shrank = true;
            }
            last = duration;
        }
    });
    std::thread seeks([&] {
        for (int i = 0; i < 12 && !stop; i++) {
            LONGLONG start = LONGLONG(i % 4) * 1000 * kMs;
            videoSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                       AM_SEEKING_NoPositioning);
            Sleep(40);
        }
    });
    const uint64_t total = file.bytes.size();
    for (int step = 2; step <= 8; step++) {
        Sleep(60);
        g.source->SetAvailable(total * uint64_t(step) / 8);
    }
    seeks.join();
    g.source->SetLengthResult(S_OK);
    Sleep(100);
    stop = true;
    queries.join();
    EXPECT_FALSE(shrank);

    // Whatever the threads did, a run from the start now delivers the whole file in order.
    LONGLONG start = 0;
    ASSERT_EQ(videoSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                         AM_SEEKING_NoPositioning),
              S_OK);
    ASSERT_TRUE(g.video->WaitForEndOfStream(kWaitMs * 4));
    ASSERT_TRUE(g.audio->WaitForEndOfStream(kWaitMs * 4));
    const std::vector<SinkEvent> videoRun = EventsOfCurrentRun(*g.video.Get());
    const std::vector<SinkEvent> audioRun = EventsOfCurrentRun(*g.audio.Get());
    std::vector<SinkSample> video;
    std::vector<SinkSample> audio;
    for (const SinkEvent &event : videoRun) {
        if (event.kind == SinkEventKind::Sample) {
            video.push_back(event.sample);
        }
    }
    for (const SinkEvent &event : audioRun) {
        if (event.kind == SinkEventKind::Sample) {
            audio.push_back(event.sample);
        }
    }
    ASSERT_EQ(video.size(), file.video.size());
    ASSERT_EQ(audio.size(), file.audio.size());
    for (size_t i = 0; i < video.size(); i++) {
        EXPECT_EQ(video[i].data, file.video[i].data) << i;
        if (i > 0) {
            EXPECT_GT(video[i].start, video[i - 1].start) << i;
        }
    }
    for (size_t i = 0; i < audio.size(); i++) {
        EXPECT_EQ(audio[i].data, file.audio[i].data) << i;
    }
    // The second recording continues the time line after the first.
    const size_t firstPart = file.video.size() / 2;
    EXPECT_GE(video[firstPart].start, REFERENCE_TIME(kPartMs - 40) * kMs);
    EXPECT_TRUE(video[firstPart].discontinuity);

    // Both recordings: the run passed the jump, and the scan reads the end of the file again.
    LONGLONG duration = 0;
    ASSERT_EQ(videoSeeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, video.back().start + 40 * kMs);
    ASSERT_EQ(g.graph.Stop(), S_OK);
}

}  // namespace
}  // namespace fixture
