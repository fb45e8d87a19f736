// The demux thread against downstream pins that are slow, blocked, refusing or failing: seeks
// and stops always complete, and a long run of random seeks, pauses and stops leaves nothing
// hanging or leaking.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>

#include "tests/filter/filter_test_support.h"

namespace fixture {
namespace {

constexpr DWORD kAbsolute = AM_SEEKING_AbsolutePositioning;

HRESULT SeekTo(const ComPtr<IMediaSeeking> &seeking, REFERENCE_TIME start,
               DWORD flags = kAbsolute) {
    return seeking->SetPositions(&start, flags, nullptr, 0);
}

// True once the source has not been read for a while: the demux thread waits for room.
bool WaitForReadsToSettle(const TestAsyncSource &source) {
    uint64_t reads = source.ReadCount();
    int stableFor = 0;
    for (int i = 0; i < 500 && stableFor < 10; i++) {
        Sleep(10);
        const uint64_t now = source.ReadCount();
        stableFor = now == reads ? stableFor + 1 : 0;
        reads = now;
    }
    return stableFor >= 10;
}

TEST(FilterThreads, SeekCompletesWhileTheDemuxThreadWaitsForQueueRoom) {
    // Far more video than one queue holds.
    const TestFile file = H263Mp3File(5000, 10, 20000);
    SplitterGraph g(file.bytes);
    g.ConnectAll();
    g.video->SetReceiveMode(ReceiveMode::Block, 1);
    ASSERT_EQ(g.graph.Run(), S_OK);
    ASSERT_TRUE(g.video->WaitForBlockedReceive(kWaitMs));
    ASSERT_TRUE(WaitForReadsToSettle(*g.source.Get()));
    ASSERT_TRUE(g.splitter->ThreadExists());
    {
        Watchdog dog(10, "a seek against a full queue");
        ASSERT_EQ(SeekTo(SplitterGraph::SeekingOf(g.VideoPin()), 2000 * kMs), S_OK);
    }
    // The interrupted run ended without end of stream. (The flush made the sink accept
    // again, so the new run may already be complete.)
    const std::vector<SinkEvent> events = g.video->Events();
    for (size_t i = 0; i < events.size() && events[i].kind != SinkEventKind::BeginFlush; i++) {
        EXPECT_NE(events[i].kind, SinkEventKind::EndOfStream) << i;
    }
    ASSERT_TRUE(g.video->WaitForEndOfStream(kWaitMs));
    ASSERT_TRUE(g.audio->WaitForEndOfStream(kWaitMs));
    const std::vector<SinkEvent> run = EventsOfCurrentRun(*g.video.Get());
    EXPECT_EQ(CountOf(run, SinkEventKind::EndOfStream), 1u);
    ASSERT_GE(run.size(), 2u);
    EXPECT_EQ(run[0].segmentStart, 2000 * kMs);
    EXPECT_TRUE(run[1].sample.syncPoint);
    EXPECT_EQ(run[1].sample.start, 0);
    EXPECT_TRUE(run[1].sample.discontinuity);
}

TEST(FilterThreads, StopReturnsAfterTheDemuxThreadHasEnded) {
    const TestFile file = H263Mp3File(10000, 10, 8000);
    SplitterGraph g(file.bytes);
    g.ConnectAll();
    g.video->SetReceiveDelay(2);
    ASSERT_EQ(g.graph.Run(), S_OK);
    ASSERT_TRUE(g.video->WaitForSamples(5, kWaitMs));
    {
        Watchdog dog(10, "stopping during playback");
        ASSERT_EQ(g.graph.Stop(), S_OK);
    }
    EXPECT_FALSE(g.splitter->ThreadExists());
    const uint64_t reads = g.source->ReadCount();
    Sleep(50);
    EXPECT_EQ(g.source->ReadCount(), reads);
    EXPECT_EQ(g.video->Count(SinkEventKind::EndOfStream), 0u);
}

// Lets the sink take `accepted` samples (after a flush, which makes it accept again: any
// number) and then puts it in `mode`; returns once a Receive met that mode. A refused or
// failed Receive leaves no trace in the log, so that case waits past the sink's delay.
bool MakeTrouble(TestSink &sink, ReceiveMode mode, uint32_t accepted) {
    sink.SetReceiveMode(mode, accepted);
    if (mode == ReceiveMode::Block) {
        return sink.WaitForBlockedReceive(kWaitMs);
    }
    const size_t before = sink.Count(SinkEventKind::Sample);
    const bool met = sink.WaitUntil(
        [before, accepted](const SinkLog &log) {
            const size_t samples = CountOf(log.events, SinkEventKind::Sample);
            return samples >= before + accepted && log.receiveCalls > samples;
        },
        kWaitMs);
    Sleep(20);
    return met;
}

TEST(FilterThreads, DownstreamTroubleHangsNeitherSeekNorStop) {
    struct Case {
        const char *name;
        ReceiveMode mode;
    };
    const Case cases[] = {
        {"blocking", ReceiveMode::Block},
        {"refusing", ReceiveMode::Refuse},
        {"failing", ReceiveMode::Fail},
    };
    const TestFile file = H263Mp3File(5000, 10, 20000);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SplitterGraph g(file.bytes);
        g.ConnectAll();
        // Slow enough that a run is still delivering when the trouble is set again after a
        // flush, which makes the sink accept.
        g.video->SetReceiveDelay(1);
        ASSERT_EQ(g.graph.Run(), S_OK);
        ASSERT_TRUE(MakeTrouble(*g.video.Get(), c.mode, 2));
        Watchdog dog(20, c.name);
        for (REFERENCE_TIME target : {1000 * kMs, 3000 * kMs}) {
            ASSERT_EQ(SeekTo(SplitterGraph::SeekingOf(g.AudioPin()), target), S_OK);
            MakeTrouble(*g.video.Get(), c.mode, 0);
        }
        ASSERT_EQ(g.graph.Stop(), S_OK);
        EXPECT_FALSE(g.splitter->ThreadExists());
        ASSERT_EQ(g.graph.Pause(), S_OK);
        ASSERT_EQ(g.graph.Stop(), S_OK);
    }
}

// What a decoder does when it passes seeking upstream from its streaming thread: every
// position query of the splitter's IMediaSeeking, from inside Receive.
void QueryPositionsUpstream(IPin *upstream) {
    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(upstream->QueryInterface(IID_IMediaSeeking, seeking.ReceiveVoid()), S_OK);
    LONGLONG duration = 0;
    LONGLONG stop = 0;
    LONGLONG current = 0;
    double rate = 0;
    EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(seeking->GetStopPosition(&stop), S_OK);
    EXPECT_EQ(seeking->GetPositions(nullptr, &stop), S_OK);
    EXPECT_EQ(seeking->GetRate(&rate), S_OK);
    EXPECT_EQ(seeking->GetCurrentPosition(&current), E_NOTIMPL);
    EXPECT_EQ(rate, 1.0);
}

// Sinks that query the splitter's positions from every Receive while this thread seeks,
// pauses, runs and stops: a seek or stop waits for the delivery threads while it holds the
// filter lock, so none of these queries may wait for that lock.
TEST(FilterThreads, PositionQueriesFromReceiveHangNeitherSeekNorStop) {
    const TestFile file = H263Mp3File(20000, 25, 8000);
    SplitterGraph g(file.bytes);
    g.ConnectAll();
    g.video->SetReceiveCallback(QueryPositionsUpstream);
    g.audio->SetReceiveCallback(QueryPositionsUpstream);
    // Slow enough that the demux thread often waits for room in the video queue.
    g.video->SetReceiveDelay(1);
    ComPtr<IMediaSeeking> seeking[2] = {SplitterGraph::SeekingOf(g.VideoPin()),
                                        SplitterGraph::SeekingOf(g.AudioPin())};

    Watchdog dog(60, "seeks, pauses and stops against sinks that query positions");
    std::mt19937 random(20261224);
    const auto begin = std::chrono::steady_clock::now();
    int operations = 0;
    uint64_t receivesBefore = 0;
    for (; std::chrono::steady_clock::now() - begin < std::chrono::seconds(3); operations++) {
        const uint32_t choice = random() % 100;
        if (choice < 60) {
            const REFERENCE_TIME target = REFERENCE_TIME(random() % 19000) * kMs;
            ASSERT_EQ(SeekTo(seeking[random() % 2], target), S_OK);
        } else if (choice < 80) {
            ASSERT_EQ(random() % 2 == 0 ? g.graph.Run() : g.graph.Pause(), S_OK);
        } else {
            ASSERT_EQ(g.graph.Stop(), S_OK);
        }
        // Let the delivery threads reach their sinks before the next change.
        g.video->WaitUntil(
            [receivesBefore](const SinkLog &log) { return log.receiveCalls > receivesBefore; }, 20);
        receivesBefore = g.video->Log().receiveCalls;
    }
    ASSERT_EQ(g.graph.Stop(), S_OK);
    EXPECT_GE(operations, 50);
    EXPECT_GT(g.video->Log().receiveCalls, 0u);
    EXPECT_GT(g.audio->Log().receiveCalls, 0u);
}

int64_t FastClock() {
    // Every other duration query rescans.
    static std::atomic<int64_t> seconds{4000000000LL};
    return seconds.fetch_add(1);
}

// Random seeks through either pin, pauses, runs and stops against a playing graph, while
// another thread keeps asking for the duration. After every flush the first video sample is
// the key frame at or before the target.
TEST(FilterThreads, RandomSeeksPausesAndStops) {
    const LONG objectsBefore = CBaseObject::ObjectsActive();
    {
        // Big enough pictures and a slow enough video sink that the demux thread often waits
        // for room in the video queue.
        const TestFile file = H263Mp3File(20000, 25, 8000);
        SplitterGraph g(file.bytes);
        g.ConnectAll();
        g.video->SetReceiveDelay(1);
        g.splitter->SetClockForTesting(FastClock);
        ComPtr<IMediaSeeking> seeking[2] = {SplitterGraph::SeekingOf(g.VideoPin()),
                                            SplitterGraph::SeekingOf(g.AudioPin())};

        std::atomic<bool> done{false};
        std::thread poller([&] {
            while (!done) {
                LONGLONG duration = 0;
                EXPECT_EQ(seeking[1]->GetDuration(&duration), S_OK);
                EXPECT_EQ(duration, 20000 * kMs);
                Sleep(1);
            }
        });

        Watchdog dog(60, "the random seek run");
        std::mt19937 random(20240601);
        ASSERT_EQ(g.graph.Pause(), S_OK);
        const auto begin = std::chrono::steady_clock::now();
        int operations = 0;
        int checkedSeeks = 0;
        for (; operations < 400; operations++) {
            if (std::chrono::steady_clock::now() - begin > std::chrono::seconds(4)) {
                break;
            }
            const uint32_t choice = random() % 100;
            if (choice < 70) {
                const REFERENCE_TIME target = REFERENCE_TIME(random() % 19000) * kMs;
                const bool toKeyFrame = random() % 2 == 0;
                const DWORD flags = kAbsolute | (toKeyFrame ? AM_SEEKING_SeekToKeyFrame : 0);
                g.video->ClearLog();
                ASSERT_EQ(SeekTo(seeking[random() % 2], target, flags), S_OK);
                if (g.graph.State() == State_Stopped ||
                    g.video->Count(SinkEventKind::EndFlush) == 0) {
                    continue;
                }
                SinkEvent segment;
                SinkSample first;
                ASSERT_TRUE(FirstSampleOfRun(*g.video.Get(), &segment, &first)) << operations;
                const REFERENCE_TIME key = KeyFrameAtOrBefore(file, target);
                EXPECT_EQ(segment.segmentStart, toKeyFrame ? key : target) << operations;
                EXPECT_TRUE(first.syncPoint) << operations;
                EXPECT_EQ(segment.segmentStart + first.start, key) << operations;
                checkedSeeks++;
            } else if (choice < 85) {
                ASSERT_EQ(random() % 2 == 0 ? g.graph.Run() : g.graph.Pause(), S_OK);
            } else {
                ASSERT_EQ(g.graph.Stop(), S_OK);
                EXPECT_FALSE(g.splitter->ThreadExists());
                if (random() % 2 == 0) {
                    ASSERT_EQ(g.graph.Pause(), S_OK);
                }
            }
        }
        EXPECT_GE(operations, 100);
        EXPECT_GE(checkedSeeks, operations / 4);
        std::printf("%d operations, %d seeks checked\n", operations, checkedSeeks);
        done = true;
        poller.join();
    }
    EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore);
}

}  // namespace
}  // namespace fixture
