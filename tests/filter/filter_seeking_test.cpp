// Seeking through the output pins' IMediaSeeking: one position change for both pins, the new
// run at the key frame, the flag and argument checks, the getters a delivery thread may call
// while the filter lock is held, and the duration of a growing file.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "tests/filter/filter_test_support.h"

namespace fixture {
namespace {

// Drives the splitter's seeking calls and judges them by two kinds of evidence: the events logged
// by the recording sinks, and the values the getters return. Tests that need an earlier run start
// from a graph already played to its end, while tests of flags, stored positions and getters
// mostly connect the input alone and never start streaming. Tables of cases run either on a fresh
// graph per case, where a previous request would change the result, or on one shared graph, where
// carrying state forward is the point. The growing-file tests replace the splitter's clock with a
// global the test sets, so rescans come due without waiting.
constexpr DWORD kAbsolute = AM_SEEKING_AbsolutePositioning;

// A started graph with both sinks past their first segment.
struct PlayingGraph : SplitterGraph {
    // The graph is paused, not running, and both streams have reached their end, so a seek made
    // afterwards has to bring finished streams back to life. The checks are EXPECT because a gtest
    // ASSERT returns from the enclosing function with a void expression, which a constructor does
    // not allow; a failed setup is therefore reported but the test body still runs.
    explicit PlayingGraph(const TestFile &file) : SplitterGraph(file.bytes) {
        ConnectAll();
        EXPECT_EQ(graph.Pause(), S_OK);
        EXPECT_TRUE(video->WaitForEndOfStream(kWaitMs));
        EXPECT_TRUE(audio->WaitForEndOfStream(kWaitMs));
        videoSeeking = SeekingOf(VideoPin());
        audioSeeking = SeekingOf(AudioPin());
    }
    ComPtr<IMediaSeeking> videoSeeking;
    ComPtr<IMediaSeeking> audioSeeking;
};

// Changes the start only: a null stop with flags 0 leaves the stored stop as it was. The start is
// taken by value, so anything the call writes back through the pointer ends in the local copy and
// is not seen by the caller.
HRESULT SeekTo(IMediaSeeking *seeking, REFERENCE_TIME start, DWORD flags = kAbsolute) {
    return seeking->SetPositions(&start, flags, nullptr, 0);
}

// The first sample of the current run and the segment it belongs to.
struct RunStart {
    SinkEvent segment;
    SinkSample first;
};

// Uses EXPECT since ASSERT cannot be used in a function that returns a value. When no first sample
// turns up, the failure is recorded and the caller goes on with whatever the result then holds.
RunStart WaitForRunStart(TestSink &sink) {
    RunStart result;
    EXPECT_TRUE(FirstSampleOfRun(sink, &result.segment, &result.first));
    return result;
}

// A player typically sends the same seek to each output pin, and that must move the stream once.
// The splitter tells a repeat from a new request by the position and by the pins that have already
// asked for it: the same position from the other pin is absorbed, while the same position from a
// pin that already asked seeks again.
TEST(FilterSeeking, OneRequestThroughBothPinsSeeksOnce) {
    enum PinChoice { V, A };
    struct Step {
        PinChoice pin;
        REFERENCE_TIME start;
        DWORD flags;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        // Flush pairs expected at each sink. The initial run adds none, so the number equals the
        // seeks actually carried out.
        size_t flushes;
    };
    const DWORD relative = AM_SEEKING_RelativePositioning;
    // In "recorded pin asks again", V seeks to 1000 ms, A's copy is absorbed but A is now recorded
    // too, so A's second request is a new seek: 2 flushes. Relative requests are compared after
    // they are resolved: 0 relative to 1000 ms is 1000 ms again, so from the other pin it counts
    // as the same request.
    const Case cases[] = {
        {"both pins, same position", {{V, 1000 * kMs, kAbsolute}, {A, 1000 * kMs, kAbsolute}}, 1},
        {"same pin twice", {{V, 1000 * kMs, kAbsolute}, {V, 1000 * kMs, kAbsolute}}, 2},
        {"other pin, other position", {{V, 1000 * kMs, kAbsolute}, {A, 2000 * kMs, kAbsolute}}, 2},
        {"recorded pin asks again",
         {{V, 1000 * kMs, kAbsolute}, {A, 1000 * kMs, kAbsolute}, {A, 1000 * kMs, kAbsolute}},
         2},
        {"relative 0 from the other pin", {{V, 1000 * kMs, kAbsolute}, {A, 0, relative}}, 1},
        {"relative 0 from the same pin", {{V, 1000 * kMs, kAbsolute}, {V, 0, relative}}, 2},
    };
    const TestFile file = H263Mp3File(3000);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh graph for each case, because the last position and the pins that asked for it
        // are kept between requests and would leak into the next case's count.
        PlayingGraph g(file);
        for (const Step &step : c.steps) {
            IMediaSeeking *seeking = step.pin == V ? g.videoSeeking.Get() : g.audioSeeking.Get();
            ASSERT_EQ(SeekTo(seeking, step.start, step.flags), S_OK);
        }
        // Both sinks are checked whichever pin asked, since one seek flushes and restarts both
        // streams. Waiting for the end of stream also shows that the last restart played through.
        for (TestSink *sink : {g.video.Get(), g.audio.Get()}) {
            EXPECT_EQ(sink->Count(SinkEventKind::BeginFlush), c.flushes);
            EXPECT_EQ(sink->Count(SinkEventKind::EndFlush), c.flushes);
            EXPECT_TRUE(sink->WaitForEndOfStream(kWaitMs));
        }
    }
}

// Delivery has to begin at a key frame even when the target lies between two. The flag decides
// only where the segment starts: at the key frame, or at the target with the earlier frames marked
// as preroll.
TEST(FilterSeeking, NewRunStartsAtTheKeyFrame) {
    const TestFile file = H263Mp3File(4000);
    const REFERENCE_TIME target = 1000 * kMs;
    const REFERENCE_TIME key = KeyFrameAtOrBefore(file, target);
    // Keeps the target strictly between key frames. If the file's layout changed so that 1000 ms
    // were itself a key frame, the two cases below would no longer differ.
    ASSERT_EQ(key, 800 * kMs);
    struct Case {
        const char *name;
        DWORD flags;
        REFERENCE_TIME segmentStart;
    };
    // With the key-frame flag the segment starts at 800 ms, so the first sample starts at 800 -
    // 800 = 0 and is not preroll. Without it the segment starts at 1000 ms, so the same sample
    // starts at 800 - 1000 = -200 ms and is preroll. The later request from the audio pin, still
    // for 1000 ms, differs from 800 ms in the first case (2 flushes) and matches in the second (1
    // flush).
    const Case cases[] = {
        {"seek to the key frame", kAbsolute | AM_SEEKING_SeekToKeyFrame, key},
        {"start at the target", kAbsolute, target},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PlayingGraph g(file);
        ASSERT_EQ(SeekTo(g.videoSeeking.Get(), target, c.flags), S_OK);
        const RunStart run = WaitForRunStart(*g.video.Get());
        EXPECT_EQ(run.segment.segmentStart, c.segmentStart);
        EXPECT_EQ(run.segment.segmentStop, OPEN_ENDED_STOP);
        EXPECT_TRUE(run.first.syncPoint);
        EXPECT_TRUE(run.first.discontinuity);
        EXPECT_EQ(run.first.start, key - c.segmentStart);
        EXPECT_EQ(run.first.preroll, key < c.segmentStart);

        // The other pin's copy of the request no longer matches a start moved to the key
        // frame, so it seeks again.
        ASSERT_EQ(SeekTo(g.audioSeeking.Get(), target, c.flags), S_OK);
        EXPECT_EQ(g.video->Count(SinkEventKind::BeginFlush), key == c.segmentStart ? 2u : 1u);
    }
}

// Without a run there is nothing to flush, so the request is only stored and the sinks stay
// untouched until Pause opens a segment with both the stored start and stop.
TEST(FilterSeeking, PositionsSetWhileStoppedAreUsedByTheNextPause) {
    const TestFile file = H263Mp3File(4000);
    SplitterGraph g(file.bytes);
    g.ConnectAll();
    ComPtr<IMediaSeeking> seeking = SplitterGraph::SeekingOf(g.VideoPin());
    LONGLONG start = 2100 * kMs;
    LONGLONG stop = 3000 * kMs;
    ASSERT_EQ(seeking->SetPositions(&start, kAbsolute, &stop, kAbsolute), S_OK);
    EXPECT_TRUE(g.video->Events().empty());

    ASSERT_EQ(g.graph.Pause(), S_OK);
    const RunStart run = WaitForRunStart(*g.video.Get());
    EXPECT_EQ(run.segment.segmentStart, start);
    EXPECT_EQ(run.segment.segmentStop, stop);
    // Sample times are relative to the segment start, so a key frame before 2100 ms gets a
    // negative start.
    EXPECT_EQ(run.first.start, KeyFrameAtOrBefore(file, start) - start);
    EXPECT_TRUE(run.first.preroll);
    ASSERT_TRUE(g.video->WaitForEndOfStream(kWaitMs));
    // Nothing after the stop time is delivered.
    for (const SinkSample &sample : g.video->Samples()) {
        // The bound is relative as well: 3000 - 2100 = 900 ms after the segment start.
        EXPECT_LE(sample.start, stop - start);
    }
}

// A start before the beginning plays from the beginning, also after a run that reached the
// end of the file; the samples keep their place in the segment that starts before 0.
TEST(FilterSeeking, NegativeStartPlaysFromTheBeginning) {
    const TestFile file = H263Mp3File(2000);
    // Sample times are computed as payload time minus start, so a very low start makes them very
    // large. Half of the minimum leaves room for that subtraction; the minimum itself has no
    // positive counterpart in 64 bits and would overflow.
    const std::vector<LONGLONG> starts = {-1000 * kMs, -1,
                                          std::numeric_limits<LONGLONG>::min() / 2};
    for (LONGLONG start : starts) {
        SCOPED_TRACE(start);
        PlayingGraph g(file);
        ASSERT_EQ(SeekTo(g.videoSeeking.Get(), start), S_OK);
        ASSERT_TRUE(g.video->WaitForEndOfStream(kWaitMs));
        const std::vector<SinkEvent> events = EventsOfCurrentRun(*g.video.Get());
        // The full count proves that no payload was skipped at the beginning. It also guarantees
        // that events[1] exists: the run's log opens with its segment, and the first sample
        // follows it.
        ASSERT_EQ(CountOf(events, SinkEventKind::Sample), file.video.size());
        EXPECT_EQ(events.front().segmentStart, start);
        const SinkSample &first = events[1].sample;
        EXPECT_EQ(first.data, file.video.front().data);
        EXPECT_FALSE(first.preroll);
    }
}

// Start and stop accept different flags: extra flags on the start are tolerated next to a
// positioning flag, while the stop takes positioning flags alone. A rejected call must leave
// nothing behind, which is checked by reading the stop after every case.
TEST(FilterSeeking, PositionFlagsAndArgumentsAreChecked) {
    struct Case {
        const char *name;
        DWORD currentFlags;
        bool withCurrent;
        DWORD stopFlags;
        bool withStop;
        HRESULT expected;
    };
    const DWORD ignored = AM_SEEKING_ReturnTime | AM_SEEKING_Segment | AM_SEEKING_NoFlush;
    const Case cases[] = {
        {"absolute start without a pointer", kAbsolute, false, 0, true, E_POINTER},
        {"incremental start", AM_SEEKING_IncrementalPositioning, true, 0, true, E_INVALIDARG},
        {"key-frame flag alone", AM_SEEKING_SeekToKeyFrame, true, 0, true, E_INVALIDARG},
        {"start flags without positioning", AM_SEEKING_ReturnTime, true, 0, true, E_INVALIDARG},
        {"ignored start flags", kAbsolute | ignored, true, 0, true, S_OK},
        {"key-frame flag on the stop", 0, true, kAbsolute | AM_SEEKING_SeekToKeyFrame, true,
         E_INVALIDARG},
        {"other stop flags", 0, true, kAbsolute | AM_SEEKING_ReturnTime, true, E_INVALIDARG},
        {"absolute stop without a pointer", 0, true, kAbsolute, false, E_POINTER},
        {"no positioning at all", 0, false, 0, false, S_OK},
    };
    SplitterGraph g(H263Mp3File(1000).bytes);
    ASSERT_EQ(g.ConnectInput(), S_OK);
    ComPtr<IMediaSeeking> seeking = SplitterGraph::SeekingOf(g.VideoPin());
    LONGLONG duration = 0;
    ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
    // All cases share one graph, so a stop stored by mistake would show up at once as 700 ms in
    // place of the duration. The accepted cases pass stop flags of 0, which means the stop pointer
    // is given but its value is not used.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LONGLONG current = 500 * kMs;
        LONGLONG stop = 700 * kMs;
        EXPECT_EQ(seeking->SetPositions(c.withCurrent ? &current : nullptr, c.currentFlags,
                                        c.withStop ? &stop : nullptr, c.stopFlags),
                  c.expected);
        // Still no stop set: the duration stands in for it.
        LONGLONG storedStop = 0;
        EXPECT_EQ(seeking->GetStopPosition(&storedStop), S_OK);
        EXPECT_EQ(storedStop, duration);
    }
    LONGLONG start = 0;
    // A request has to name the pin it comes from, because repeats are told apart by pin. The
    // filter's own SetPositions carries no pin and is refused.
    EXPECT_EQ(g.splitter->SetPositionsFromPin(nullptr, &start, kAbsolute, nullptr, 0), E_POINTER);
    EXPECT_EQ(g.splitter->SetPositions(&start, kAbsolute, nullptr, 0), E_NOTIMPL);
}

// The start is applied before the stop within one call, and an incremental stop counts from that
// new start, while a relative stop counts from the previous stop.
TEST(FilterSeeking, StopPositionsFollowTheirFlags) {
    const LONGLONG max = std::numeric_limits<LONGLONG>::max();
    const LONGLONG min = std::numeric_limits<LONGLONG>::min();
    struct Case {
        const char *name;
        LONGLONG start;
        DWORD startFlags;
        LONGLONG stop;
        DWORD stopFlags;
        LONGLONG expectedStop;
    };
    // Each case follows the one before it: positions are kept between calls.
    const Case cases[] = {
        {"absolute start, incremental stop", 5000 * kMs, kAbsolute, 1000 * kMs,
         AM_SEEKING_IncrementalPositioning, 6000 * kMs},
        {"relative start shows in an incremental stop", 2000 * kMs, AM_SEEKING_RelativePositioning,
         0, AM_SEEKING_IncrementalPositioning, 7000 * kMs},
        {"relative stop", 0, 0, -500 * kMs, AM_SEEKING_RelativePositioning, 6500 * kMs},
        {"absolute stop", 0, 0, 100 * kMs, kAbsolute, 100 * kMs},
        {"stop kept", 3 * kMs, kAbsolute, 0, 0, 100 * kMs},
        {"sums wrap", max, kAbsolute, 1, AM_SEEKING_IncrementalPositioning, min},
    };
    SplitterGraph g(H263Mp3File(1000).bytes);
    ASSERT_EQ(g.ConnectInput(), S_OK);
    ComPtr<IMediaSeeking> seeking = SplitterGraph::SeekingOf(g.AudioPin());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LONGLONG start = c.start;
        LONGLONG stop = c.stop;
        ASSERT_EQ(seeking->SetPositions(&start, c.startFlags, &stop, c.stopFlags), S_OK);
        LONGLONG stored = 0;
        EXPECT_EQ(seeking->GetStopPosition(&stored), S_OK);
        EXPECT_EQ(stored, c.expectedStop);
        EXPECT_EQ(seeking->GetPositions(nullptr, &stored), S_OK);
        EXPECT_EQ(stored, c.expectedStop);
    }
}

// A renderer asks for the stop from a pin's delivery thread when the stream ends, while Stop may
// hold the filter lock waiting for that very thread: the stop and rate getters answer whoever
// holds the filter lock.
TEST(FilterSeeking, StopAndRateAnswerWhileTheFilterLockIsHeld) {
    SplitterGraph g(H263Mp3File(1000).bytes);
    ASSERT_EQ(g.ConnectInput(), S_OK);
    ComPtr<IMediaSeeking> seeking = SplitterGraph::SeekingOf(g.VideoPin());
    std::mutex mutex;
    std::condition_variable changed;
    bool answered = false;
    std::thread asker;
    {
        // The getters have to be called from another thread: a Windows critical section can be
        // entered again by the thread that owns it, so calls made here would succeed even if they
        // took the filter lock.
        CAutoLock filterLock(g.splitter);
        asker = std::thread([&] {
            LONGLONG duration = 0;
            LONGLONG stop = 0;
            LONGLONG positionsStop = 0;
            double rate = 0;
            EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
            EXPECT_EQ(seeking->GetStopPosition(&stop), S_OK);
            EXPECT_EQ(seeking->GetPositions(nullptr, &positionsStop), S_OK);
            EXPECT_EQ(seeking->GetRate(&rate), S_OK);
            // No stop set: the duration stands for it.
            EXPECT_EQ(stop, duration);
            EXPECT_EQ(positionsStop, duration);
            EXPECT_EQ(rate, 1.0);
            std::lock_guard<std::mutex> lock(mutex);
            answered = true;
            changed.notify_all();
        });
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers an answer that arrives before the wait begins. The wait is bounded
        // so that a getter blocked on the filter lock fails the test instead of hanging it.
        EXPECT_TRUE(
            changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return answered; }));
    }
    // Joined only after the block has released the filter lock. Joining inside it would deadlock
    // if a getter were waiting for that lock.
    asker.join();
}

// Covers the parts of the interface that do not move the stream. They need only a connected input,
// so no sink is attached.
TEST(FilterSeeking, CapabilitiesFormatsAndRate) {
    SplitterGraph g(H263Mp3File(1000).bytes);
    ASSERT_EQ(g.ConnectInput(), S_OK);
    ComPtr<IMediaSeeking> s = SplitterGraph::SeekingOf(g.VideoPin());

    struct CapabilityCase {
        DWORD asked;
        HRESULT expected;
        DWORD kept;
    };
    // CheckCapabilities reduces the mask to what is supported and reports how much was left: all
    // of it S_OK, part of it S_FALSE, none of it E_FAIL. Asking for nothing also counts as none.
    const CapabilityCase capabilityCases[] = {
        {AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration, S_OK,
         AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration},
        {AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanSeekAbsolute, S_FALSE,
         AM_SEEKING_CanSeekAbsolute},
        {AM_SEEKING_CanGetCurrentPos, E_FAIL, 0},
        {0, E_FAIL, 0},
    };
    for (const CapabilityCase &c : capabilityCases) {
        DWORD caps = c.asked;
        EXPECT_EQ(s->CheckCapabilities(&caps), c.expected);
        EXPECT_EQ(caps, c.kept);
    }
    EXPECT_EQ(s->CheckCapabilities(nullptr), E_POINTER);
    EXPECT_EQ(s->GetCapabilities(nullptr), E_POINTER);

    GUID format = GUID_NULL;
    EXPECT_EQ(s->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(s->IsFormatSupported(&TIME_FORMAT_FRAME), S_FALSE);
    EXPECT_EQ(s->IsFormatSupported(nullptr), E_POINTER);
    EXPECT_EQ(s->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(s->IsUsingTimeFormat(&TIME_FORMAT_BYTE), S_FALSE);
    EXPECT_EQ(s->QueryPreferredFormat(&format), S_OK);
    EXPECT_EQ(format, TIME_FORMAT_MEDIA_TIME);
    // Cleared so that the next check sees what GetTimeFormat writes and not the value left by
    // QueryPreferredFormat.
    format = GUID_NULL;
    EXPECT_EQ(s->GetTimeFormat(&format), S_OK);
    EXPECT_EQ(format, TIME_FORMAT_MEDIA_TIME);
    EXPECT_EQ(s->GetTimeFormat(nullptr), E_POINTER);
    EXPECT_EQ(s->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(s->SetTimeFormat(&TIME_FORMAT_FRAME), E_INVALIDARG);
    EXPECT_EQ(s->SetTimeFormat(nullptr), E_POINTER);

    LONGLONG value = 0;
    // A null format stands for the current one, media time, so this converts between equal formats
    // and the value passes through unchanged.
    EXPECT_EQ(s->ConvertTimeFormat(&value, nullptr, 1234, &TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(value, 1234);
    EXPECT_EQ(s->ConvertTimeFormat(&value, &TIME_FORMAT_FRAME, 1, nullptr), E_INVALIDARG);
    EXPECT_EQ(s->ConvertTimeFormat(&value, nullptr, 1, &TIME_FORMAT_FRAME), E_INVALIDARG);
    EXPECT_EQ(s->ConvertTimeFormat(nullptr, nullptr, 1, nullptr), E_POINTER);

    EXPECT_EQ(s->GetCurrentPosition(&value), E_NOTIMPL);
    LONGLONG stop = 0;
    // The current position is not available, so asking for it fails the whole call, even with a
    // valid stop pointer. Callers that want the stop pass null for the first argument, as the
    // other tests here do.
    EXPECT_EQ(s->GetPositions(&value, &stop), E_NOTIMPL);
    EXPECT_EQ(s->GetPositions(nullptr, nullptr), S_OK);
    EXPECT_EQ(s->GetStopPosition(nullptr), E_POINTER);
    EXPECT_EQ(s->GetPreroll(&value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(s->GetPreroll(nullptr), E_POINTER);

    // NaN is listed because every ordered comparison with it is false: a check that only rejects
    // rates below or above some limit would let it through.
    for (double rate : {2.0, 0.0, -1.0, 0.5, std::nan("")}) {
        EXPECT_EQ(s->SetRate(rate), E_INVALIDARG) << rate;
    }
    EXPECT_EQ(s->SetRate(1.0), S_OK);
    double rate = 0;
    EXPECT_EQ(s->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 1.0);
    EXPECT_EQ(s->GetRate(nullptr), E_POINTER);
}

// The reported duration follows the input connection: 3 before an input is connected, the file's
// length while it is, and 3 again after it is disconnected. The seeking interface obtained earlier
// stays usable across the disconnect.
TEST(FilterSeeking, DurationIsTheEnginesOrThreeWithoutOne) {
    CFilter *splitter = nullptr;
    ComPtr<IBaseFilter> filter = CreateSplitter(&splitter);
    LONGLONG duration = 0;
    EXPECT_EQ(splitter->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 3);
    EXPECT_EQ(splitter->GetDuration(nullptr), E_POINTER);

    SplitterGraph g(H263Mp3File(2000).bytes);
    ASSERT_EQ(g.ConnectInput(), S_OK);
    ComPtr<IMediaSeeking> seeking = SplitterGraph::SeekingOf(g.VideoPin());
    // The last video frame at 1960 ms lasts 40 ms.
    EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 2000 * kMs);
    // Starts at -1 so that the expected 0 can only come from the call.
    LONGLONG earliest = -1;
    LONGLONG latest = 0;
    EXPECT_EQ(seeking->GetAvailable(&earliest, &latest), S_OK);
    EXPECT_EQ(earliest, 0);
    EXPECT_EQ(latest, 2000 * kMs);
    EXPECT_EQ(seeking->GetAvailable(nullptr, nullptr), S_OK);

    ASSERT_EQ(g.graph.Disconnect(g.InputPin().Get()), S_OK);
    EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 3);
}

// Time as the splitter sees it once TestClock is installed. It is global because TestClock takes
// no arguments, and its value survives from one test to the next, so each test sets it before its
// first duration query.
int64_t g_clock = 0;
int64_t TestClock() {
    return g_clock;
}

// Between rescans the last duration is returned even though more data has arrived. The clock alone
// decides when the file is looked at again.
TEST(FilterSeeking, DurationOfAGrowingFileIsRescannedEveryTwoSeconds) {
    const Bytes bytes = H263Mp3File(4000).bytes;
    // A downloading source reports its lengths as estimates.
    for (HRESULT lengthResult : {S_OK, VFW_S_ESTIMATED}) {
        SCOPED_TRACE(lengthResult);
        SplitterGraph g(bytes);
        g.source->SetLengthResult(lengthResult);
        // Has to come before ConnectInput, which opens the file: the first duration must be taken
        // from half of the bytes.
        g.source->SetAvailable(bytes.size() / 2);
        ASSERT_EQ(g.ConnectInput(), S_OK);
        g.splitter->SetClockForTesting(TestClock);
        ComPtr<IMediaSeeking> seeking = SplitterGraph::SeekingOf(g.AudioPin());

        // Well after the scan made while opening.
        g_clock = 4000000000LL;
        LONGLONG first = 0;
        ASSERT_EQ(seeking->GetDuration(&first), S_OK);
        EXPECT_GT(first, 0);
        EXPECT_LT(first, 3000 * kMs);

        g.source->SetAvailable(bytes.size());
        struct Step {
            int64_t clock;
            bool grown;
        };
        // Both times are computed here, before the loop moves g_clock, so they count from the
        // query that produced the first duration: 1 later is too early for a rescan, 2 later is
        // due.
        const Step steps[] = {{g_clock + 1, false}, {g_clock + 2, true}};
        for (const Step &step : steps) {
            g_clock = step.clock;
            LONGLONG duration = 0;
            ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
            EXPECT_EQ(duration, step.grown ? 4000 * kMs : first) << step.clock;
        }
        LONGLONG latest = 0;
        EXPECT_EQ(seeking->GetAvailable(nullptr, &latest), S_OK);
        EXPECT_EQ(latest, 4000 * kMs);
    }
}

// A rescan that finds a longer duration tells the graph once, from outside the filter lock, and
// the stop reported while none is set follows the duration; the segment keeps "no stop".
TEST(FilterSeeking, ALongerDurationIsAnnouncedAndTheReportedStopFollowsIt) {
    const Bytes bytes = H263Mp3File(4000).bytes;
    SplitterGraph g(bytes);
    g.source->SetAvailable(bytes.size() / 2);
    g.ConnectAll();
    g.splitter->SetClockForTesting(TestClock);
    ComPtr<IMediaSeeking> seeking = SplitterGraph::SeekingOf(g.VideoPin());
    GraphEventSink &events = g.graph.Events();
    std::atomic<int> lockFreeNotifications{0};
    // The hook runs on the thread that sends the notification, so it can show whether that thread
    // still holds the filter lock. If it did, the helper thread could not finish and the join
    // would not return.
    events.SetHook([&](const GraphEvent &event) {
        if (event.code != EC_LENGTH_CHANGED) {
            return;
        }
        // Another thread takes the filter lock at once unless this thread holds it.
        std::thread other([&] {
            g.splitter->GetPinCount();
            lockFreeNotifications++;
        });
        other.join();
    });

    g_clock = 4000000000LL;
    LONGLONG first = 0;
    ASSERT_EQ(seeking->GetDuration(&first), S_OK);
    EXPECT_LT(first, 3000 * kMs);
    LONGLONG stop = 0;
    EXPECT_EQ(seeking->GetStopPosition(&stop), S_OK);
    EXPECT_EQ(stop, first);
    // The first query saw the same half of the file as the opening scan, so there was no longer
    // duration to announce.
    EXPECT_EQ(events.Count(EC_LENGTH_CHANGED), 0u);

    g.source->SetAvailable(bytes.size());
    struct Step {
        const char *name;
        int64_t clock;
        LONGLONG reported;
        size_t announcements;
    };
    // The intervals count from the last rescan: the one at +2 finds the full file, so the next is
    // due at +4, where an unchanged duration adds no second announcement.
    const Step steps[] = {
        {"rescan not due", g_clock + 1, first, 0},
        {"rescan finds more", g_clock + 2, 4000 * kMs, 1},
        {"rescan finds nothing new", g_clock + 4, 4000 * kMs, 1},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        g_clock = step.clock;
        // The stop queries are the ones that rescan here.
        EXPECT_EQ(seeking->GetPositions(nullptr, &stop), S_OK);
        EXPECT_EQ(stop, step.reported);
        // The clock has not moved since the query above, so this one answers from the stored
        // duration and cannot add another announcement.
        EXPECT_EQ(seeking->GetStopPosition(&stop), S_OK);
        EXPECT_EQ(stop, step.reported);
        EXPECT_EQ(events.Count(EC_LENGTH_CHANGED), step.announcements);
    }
    EXPECT_EQ(lockFreeNotifications, 1);
    for (const GraphEvent &event : events.Events()) {
        if (event.code == EC_LENGTH_CHANGED) {
            EXPECT_EQ(event.param1, 0);
            EXPECT_EQ(event.param2, 0);
        }
    }

    ASSERT_EQ(g.graph.Pause(), S_OK);
    RunStart run = WaitForRunStart(*g.video.Get());
    EXPECT_EQ(run.segment.segmentStop, OPEN_ENDED_STOP);
}

}  // namespace
}  // namespace fixture
