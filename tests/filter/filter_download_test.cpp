// Playback that catches up with a download: the demux thread waits at the end of the available
// data while the source's total is larger, plays on as the data arrives, ends the run when the
// download stalls, and a stop or a seek ends the wait at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/filter/filter_test_support.h"

namespace fixture {
namespace {

using Clock = std::chrono::steady_clock;

int64_t MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Every sample the sink got matches the file's payloads from the first on, in order.
void ExpectPrefixOf(const std::vector<SinkSample> &samples, const std::vector<Payload> &payloads) {
    ASSERT_LE(samples.size(), payloads.size());
    for (size_t i = 0; i < samples.size(); i++) {
        EXPECT_EQ(samples[i].start, payloads[i].time) << i;
        EXPECT_EQ(samples[i].data, payloads[i].data) << i;
        EXPECT_EQ(samples[i].discontinuity, i == 0) << i;
    }
}

// Makes more of the file available in equal steps, one every `intervalMs`, until all is.
class StepwiseDownload {
public:
    StepwiseDownload(TestAsyncSource *source, int steps, DWORD intervalMs)
        : m_thread([this, source, steps, intervalMs] {
              const uint64_t start = source->Available();
              const uint64_t total = source->Total();
              for (int step = 1; step <= steps && !m_stop; step++) {
                  Sleep(intervalMs);
                  source->SetAvailable(start + (total - start) * uint64_t(step) / uint64_t(steps));
              }
          }) {}
    StepwiseDownload(const StepwiseDownload &) = delete;
    StepwiseDownload &operator=(const StepwiseDownload &) = delete;
    ~StepwiseDownload() {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(FilterDownload, PlaybackWaitsForADownloadGrowingInStepsAndDeliversEverything) {
    const TestFile file = H263Mp3File(3000);
    // A downloading source reports its lengths as estimates, a local one as exact.
    for (HRESULT lengthResult : {S_OK, VFW_S_ESTIMATED}) {
        SCOPED_TRACE(lengthResult);
        SplitterGraph g(file.bytes);
        g.source->SetLengthResult(lengthResult);
        g.source->SetAvailable(file.bytes.size() / 5);
        g.ConnectAll();
        Watchdog watchdog(60, "a growing download");
        ASSERT_EQ(g.graph.Run(), S_OK);
        {
            // Each step lands while the thread waits: the pauses are longer than its longest
            // wait between two looks at the length.
            StepwiseDownload download(g.source.Get(), 4, 600);
            ASSERT_TRUE(g.video->WaitForEndOfStream(kWaitMs * 2));
            ASSERT_TRUE(g.audio->WaitForEndOfStream(kWaitMs * 2));
        }
        EXPECT_EQ(g.video->Count(SinkEventKind::EndOfStream), 1u);
        EXPECT_EQ(g.audio->Count(SinkEventKind::EndOfStream), 1u);
        const std::vector<SinkSample> video = g.video->Samples();
        const std::vector<SinkSample> audio = g.audio->Samples();
        EXPECT_EQ(video.size(), file.video.size());
        EXPECT_EQ(audio.size(), file.audio.size());
        ExpectPrefixOf(video, file.video);
        ExpectPrefixOf(audio, file.audio);
        ASSERT_EQ(g.graph.Stop(), S_OK);
    }
}

TEST(FilterDownload, AStalledDownloadEndsTheRunAfterTheStallLimit) {
    const TestFile file = H263Mp3File(3000);
    struct Case {
        const char *name;
        uint64_t available;  // bytes available, of a source whose total is the whole file
        uint64_t total;      // bytes the source holds at all
        DWORD stallLimitMs;
        int64_t earliestEndMs;  // end of stream not before
    };
    const uint64_t size = file.bytes.size();
    const Case cases[] = {
        {"a download that stops growing", size / 3, size, 700, 700},
        // Total and available length agree: the file ends where its data ends, at once.
        {"a cut file", size / 3, size / 3, CFilter::kDownloadStallLimitMs, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SplitterGraph g(Bytes(file.bytes.begin(), file.bytes.begin() + ptrdiff_t(c.total)));
        g.source->SetAvailable(c.available);
        g.ConnectAll();
        g.splitter->SetDownloadStallLimitForTesting(c.stallLimitMs);
        const Clock::time_point start = Clock::now();
        ASSERT_EQ(g.graph.Run(), S_OK);
        ASSERT_TRUE(g.video->WaitForEndOfStream(kWaitMs));
        ASSERT_TRUE(g.audio->WaitForEndOfStream(kWaitMs));
        const int64_t elapsed = MillisecondsSince(start);
        EXPECT_GE(elapsed, c.earliestEndMs);
        EXPECT_LT(elapsed, c.earliestEndMs + 2000);
        const std::vector<SinkSample> video = g.video->Samples();
        ASSERT_FALSE(video.empty());
        EXPECT_LT(video.size(), file.video.size());
        ExpectPrefixOf(video, file.video);
        ExpectPrefixOf(g.audio->Samples(), file.audio);
        ASSERT_EQ(g.graph.Stop(), S_OK);
    }
}

// The thread has delivered everything available and waits: nothing more arrives for a while.
bool WaitsAtTheDownloadPoint(TestSink &sink) {
    size_t before = 0;
    for (int look = 0; look < 50; look++) {
        const size_t now = sink.Samples().size();
        if (now > 0 && now == before) {
            return true;
        }
        before = now;
        Sleep(100);
    }
    return false;
}

TEST(FilterDownload, AStopOrASeekEndsTheWaitAtOnce) {
    const TestFile file = H263Mp3File(3000);
    for (bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stop" : "seek");
        SplitterGraph g(file.bytes);
        g.source->SetAvailable(file.bytes.size() / 3);
        g.ConnectAll();
        Watchdog watchdog(20, "ending a download wait");
        ASSERT_EQ(g.graph.Run(), S_OK);
        ASSERT_TRUE(WaitsAtTheDownloadPoint(*g.video.Get()));
        const Clock::time_point start = Clock::now();
        if (stop) {
            ASSERT_EQ(g.graph.Stop(), S_OK);
            EXPECT_LT(MillisecondsSince(start), 1000);
            EXPECT_EQ(g.video->Count(SinkEventKind::EndOfStream), 0u);
            continue;
        }
        ComPtr<IMediaSeeking> seeking = SplitterGraph::SeekingOf(g.VideoPin());
        LONGLONG position = 0;
        ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                        AM_SEEKING_NoPositioning),
                  S_OK);
        EXPECT_LT(MillisecondsSince(start), 1000);
        SinkEvent segment;
        SinkSample first;
        ASSERT_TRUE(FirstSampleOfRun(*g.video.Get(), &segment, &first));
        EXPECT_EQ(first.start, 0);
        EXPECT_TRUE(first.discontinuity);
        // The new run waits at the download point again and plays on once the rest arrives.
        ASSERT_TRUE(WaitsAtTheDownloadPoint(*g.video.Get()));
        EXPECT_FALSE(g.video->WaitForEndOfStream(0));
        g.source->SetAvailable(file.bytes.size());
        ASSERT_TRUE(g.video->WaitForEndOfStream(kWaitMs));
        std::vector<SinkSample> run;
        for (const SinkEvent &event : EventsOfCurrentRun(*g.video.Get())) {
            if (event.kind == SinkEventKind::Sample) {
                run.push_back(event.sample);
            }
        }
        EXPECT_EQ(run.size(), file.video.size());
        ExpectPrefixOf(run, file.video);
        ASSERT_EQ(g.graph.Stop(), S_OK);
    }
}

}  // namespace
}  // namespace fixture
