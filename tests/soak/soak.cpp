// Soak: plays, seeks and stops a set of clips in a loop for a given time, each read from a file
// that grows while it plays, with read faults and failing, refusing and blocking sinks thrown
// in. After every seek the first video sample must be the last key frame at or before the
// target; a run that starts with the whole file available and meets no fault must deliver the
// rest of the file. Reports iterations, faults injected and anything lost, and fails on any
// loss, wrong key frame, leaked object or hang.
//   soak [SECONDS [SEED]]   (60 s and a seed from the clock by default)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "tests/filter/filter_test_support.h"
#include "tests/filter/run_match.h"
#include "tests/support/clips.h"

namespace fixture {
namespace {

int gSeconds = 60;
uint32_t gSeed = 0;

using Clock = std::chrono::steady_clock;
using ull = unsigned long long;

struct Totals {
    uint64_t iterations = 0;
    uint64_t operations = 0;
    uint64_t seeksChecked = 0;
    uint64_t restartsChecked = 0;  // runs started by Pause after a Stop
    uint64_t wholeRunsChecked = 0;
    uint64_t readFaults = 0;
    uint64_t sinkFaults[3] = {};  // failing, refusing, blocking
    uint64_t noFirstSample = 0;
    uint64_t wrongKeyFrames = 0;
    uint64_t payloadsLost = 0;
    uint64_t foreignSamples = 0;
    uint64_t leakedObjects = 0;
    uint64_t durationWentBack = 0;
};

const ReceiveMode kTroubles[3] = {ReceiveMode::Fail, ReceiveMode::Refuse, ReceiveMode::Block};

// Makes more of the file available every few milliseconds until all of it is.
class GrowingFile {
public:
    GrowingFile(TestAsyncSource *source, uint64_t step)
        : m_thread([this, source, step] {
              while (!m_stop && source->Available() < source->Total()) {
                  Sleep(2);
                  source->SetAvailable(source->Available() + step);
              }
          }) {}
    GrowingFile(const GrowingFile &) = delete;
    GrowingFile &operator=(const GrowingFile &) = delete;
    ~GrowingFile() {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Asks for the duration over and over, as a player's position display does; it grows with the
// file and never goes back.
class DurationPoller {
public:
    DurationPoller(ComPtr<IMediaSeeking> seeking, uint64_t *wentBack)
        : m_thread([this, seeking, wentBack] {
              LONGLONG last = 0;
              while (!m_stop) {
                  LONGLONG duration = 0;
                  if (seeking->GetDuration(&duration) == S_OK) {
                      *wentBack += duration < last ? 1 : 0;
                      last = duration;
                  }
                  Sleep(3);
              }
          }) {}
    DurationPoller(const DurationPoller &) = delete;
    DurationPoller &operator=(const DurationPoller &) = delete;
    ~DurationPoller() {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// One graph over one clip, driven by random operations.
class Session {
public:
    Session(const Clip &clip, std::mt19937 &random, Totals &totals)
        : m_clip(clip), m_random(random), m_totals(totals), m_g(clip.bytes) {}

    void Run(int operations) {
        const uint64_t total = m_clip.bytes.size();
        m_g.source->SetAvailable(total * (25 + m_random() % 50) / 100);
        m_g.ConnectAll();
        if (!m_g.VideoPin() || !m_g.AudioPin()) {
            ADD_FAILURE() << m_clip.name << ": a pin is missing";
            return;
        }
        GrowingFile growing(m_g.source.Get(), total / 150 + 1);
        {
            DurationPoller poller(SplitterGraph::SeekingOf(m_g.AudioPin()),
                                  &m_totals.durationWentBack);
            EXPECT_EQ(m_g.graph.Run(), S_OK);
            for (int i = 0; i < operations; i++) {
                Operate();
                m_totals.operations++;
            }
        }
        EXPECT_EQ(m_g.graph.Stop(), S_OK);
    }

private:
    void Operate() {
        const uint32_t choice = m_random() % 100;
        if (choice < 40) {
            Seek();
        } else if (choice < 50) {
            Seek();
            InjectReadFault(30, false);
        } else if (choice < 60) {
            InjectReadFault(10, true);
        } else if (choice < 75) {
            Seek();
            MakeTrouble();
        } else if (choice < 87) {
            EXPECT_EQ(m_random() % 2 == 0 ? m_g.graph.Run() : m_g.graph.Pause(), S_OK);
        } else {
            StopAndRestart();
        }
    }

    // A target as a player picks one: within the duration the splitter reports, and with its
    // key frame and the tags up to it in the available data.
    REFERENCE_TIME ChooseTarget(bool *whole) {
        const uint64_t available = m_g.source->Available();
        *whole = available == m_clip.bytes.size();
        LONGLONG duration = 0;
        EXPECT_EQ(SplitterGraph::SeekingOf(m_g.VideoPin())->GetDuration(&duration), S_OK);
        REFERENCE_TIME latest = 0;
        for (const ClipPayload &video : m_clip.video) {
            if (video.end <= available && video.time <= duration) {
                latest = video.time;
            }
        }
        return REFERENCE_TIME(m_random() % uint64_t(latest / kMs + 1)) * kMs;
    }

    std::string Describe() {
        std::string text = " (available " + std::to_string(m_g.source->Available()) + " of " +
                           std::to_string(m_clip.bytes.size()) + "; video run:";
        for (const SinkEvent &event : m_g.video->Events()) {
            static const char *const kKinds[] = {"S", "NS", "EOS", "BF", "EF"};
            text += std::string(" ") + kKinds[int(event.kind)];
            if (event.kind == SinkEventKind::Sample) {
                text +=
                    std::to_string(event.sample.start / kMs) + (event.sample.syncPoint ? "k" : "");
            }
            if (event.kind == SinkEventKind::NewSegment) {
                text += std::to_string(event.segmentStart / kMs);
            }
        }
        return text + ")";
    }

    void ClearLogs() {
        m_g.video->ClearLog();
        m_g.audio->ClearLog();
    }

    void Seek(bool check = true) {
        bool whole = false;
        const REFERENCE_TIME target = ChooseTarget(&whole);
        ClearLogs();
        LONGLONG start = target;
        // The same position through the other pin is only recorded, so a repeat goes through
        // the pin that asked last.
        if (target != m_target) {
            m_seekThroughVideo = m_random() % 2 == 0;
        }
        const ComPtr<IPin> pin = m_seekThroughVideo ? m_g.VideoPin() : m_g.AudioPin();
        EXPECT_EQ(SplitterGraph::SeekingOf(pin)->SetPositions(
                      &start, AM_SEEKING_AbsolutePositioning, nullptr, 0),
                  S_OK);
        m_target = target;
        if (!check || m_g.graph.State() == State_Stopped) {
            return;
        }
        m_totals.seeksChecked++;
        CheckRun(whole);
    }

    // The current run starts at the key frame for m_target and, when the whole file was there
    // from its start, delivers the rest of the file to both sinks.
    void CheckRun(bool whole) {
        const size_t key = m_clip.KeyFrameAtOrBefore(m_target);
        SinkEvent segment;
        SinkSample first;
        if (!FirstSampleOfRun(*m_g.video.Get(), &segment, &first)) {
            m_totals.noFirstSample++;
            ADD_FAILURE() << m_clip.name << ": no sample after a seek to " << m_target
                          << Describe();
            return;
        }
        if (segment.segmentStart + first.start != m_clip.video[key].time || !first.syncPoint) {
            m_totals.wrongKeyFrames++;
            ADD_FAILURE() << m_clip.name << ": seek to " << m_target << " started at "
                          << segment.segmentStart + first.start << ", not "
                          << m_clip.video[key].time << Describe();
        }
        if (!whole) {
            return;
        }
        m_totals.wholeRunsChecked++;
        const bool ended =
            m_g.video->WaitForEndOfStream(kWaitMs) && m_g.audio->WaitForEndOfStream(kWaitMs);
        EXPECT_TRUE(ended) << m_clip.name << ": no end of stream";
        CountLosses(*m_g.video.Get(), m_clip.video, key);
        CountLosses(*m_g.audio.Get(), m_clip.audio, m_clip.audioAfterVideo[key]);
    }

    void CountLosses(const TestSink &sink, const std::vector<ClipPayload> &payloads, size_t first) {
        const RunMatch run = MatchRun(sink, payloads);
        const size_t expected = payloads.size() - first;
        m_totals.payloadsLost += run.samples < expected ? expected - run.samples : 0;
        m_totals.foreignSamples += run.foreign;
        EXPECT_TRUE(run.Whole(expected) && run.first == first)
            << m_clip.name << ": a run from payload " << first << " delivered " << run.samples
            << " of " << expected << " (first " << run.first << ", lost " << run.lost
            << ", foreign " << run.foreign << ")";
    }

    // One of the next `within` reads fails, with a seek right after the fault is set when
    // `thenSeek`; waits until the read has failed, or until the run has stopped reading.
    void InjectReadFault(uint32_t within, bool thenSeek) {
        TestAsyncSource &source = *m_g.source.Get();
        const uint64_t failing = source.ReadCount() + 1 + m_random() % within;
        source.FailReadNumber(failing - source.ReadCount());
        if (thenSeek) {
            // The seek's own reads may fail; where that leaves the run is not checked, the
            // next seek is.
            Seek(false);
        }
        const auto deadline = Clock::now() + std::chrono::milliseconds(500);
        while (source.ReadCount() < failing && Clock::now() < deadline &&
               !(m_g.video->WaitForEndOfStream(0) && m_g.audio->WaitForEndOfStream(0))) {
            Sleep(1);
        }
        source.FailReadNumber(0);
        m_totals.readFaults += source.ReadCount() >= failing ? 1 : 0;
    }

    // One sink fails, refuses or blocks after a few more samples, until the next flush or stop.
    void MakeTrouble() {
        TestSink &sink = m_random() % 2 == 0 ? *m_g.video.Get() : *m_g.audio.Get();
        const int kind = int(m_random() % 3);
        const size_t before = sink.Log().receiveCalls;
        const uint32_t accepted = m_random() % 4;
        sink.SetReceiveMode(kTroubles[kind], accepted);
        const bool met = sink.WaitUntil(
            [before, accepted](const SinkLog &log) {
                return log.receiveCalls > before + accepted || log.blockedReceives > 0;
            },
            200);
        m_totals.sinkFaults[kind] += met ? 1 : 0;
    }

    // Stop; then, half the time, a new run from the last target, which must start at its key
    // frame as a seek does.
    void StopAndRestart() {
        EXPECT_EQ(m_g.graph.Stop(), S_OK);
        EXPECT_FALSE(m_g.splitter->ThreadExists());
        m_g.video->Unblock();
        m_g.audio->Unblock();
        if (m_random() % 2 == 0) {
            return;
        }
        bool whole = m_g.source->Available() == m_clip.bytes.size();
        ClearLogs();
        EXPECT_EQ(m_random() % 2 == 0 ? m_g.graph.Run() : m_g.graph.Pause(), S_OK);
        m_totals.restartsChecked++;
        CheckRun(whole);
    }

    const Clip &m_clip;
    std::mt19937 &m_random;
    Totals &m_totals;
    SplitterGraph m_g;
    REFERENCE_TIME m_target = 0;
    bool m_seekThroughVideo = true;
};

void Report(const Totals &t, double seconds) {
    std::printf(
        "soak: %.1f s, seed %u: %llu iterations (%.1f per minute), %llu operations\n"
        "  checked: %llu seeks, %llu restarts after a stop, %llu whole runs\n"
        "  faults injected: %llu read, %llu failing sink, %llu refusing sink, %llu blocking "
        "sink\n"
        "  lost: %llu payloads, %llu foreign samples, %llu wrong key frames, %llu runs without "
        "a sample, %llu leaked objects, duration went back %llu times\n",
        seconds, gSeed, ull(t.iterations), t.iterations * 60.0 / seconds, ull(t.operations),
        ull(t.seeksChecked), ull(t.restartsChecked), ull(t.wholeRunsChecked), ull(t.readFaults),
        ull(t.sinkFaults[0]), ull(t.sinkFaults[1]), ull(t.sinkFaults[2]), ull(t.payloadsLost),
        ull(t.foreignSamples), ull(t.wrongKeyFrames), ull(t.noFirstSample), ull(t.leakedObjects),
        ull(t.durationWentBack));
}

TEST(Soak, PlaySeekStopGrowingFiles) {
    std::vector<Clip> clips = {
        MakeClip(ClipCodecs::H263Mp3, 4000, 10, 3000),
        MakeClip(ClipCodecs::AvcAacIndex, 4000, 12, 2500),
        MakeClip(ClipCodecs::AvcAac, 4000, 8, 2500),
        // Far more video than a pin's queue holds: the demux thread waits for room.
        MakeClip(ClipCodecs::H263Mp3, 3000, 25, 20000),
    };
    clips.back().name += " (large pictures)";
    std::mt19937 random(gSeed);
    Totals totals;
    const auto begin = Clock::now();
    const auto end = begin + std::chrono::seconds(gSeconds);
    while (Clock::now() < end) {
        const Clip &clip = clips[totals.iterations % clips.size()];
        const LONG objectsBefore = CBaseObject::ObjectsActive();
        {
            Watchdog dog(120, "a soak iteration");
            Session session(clip, random, totals);
            session.Run(8 + int(random() % 8));
        }
        const LONG objectsAfter = CBaseObject::ObjectsActive();
        totals.leakedObjects += objectsAfter > objectsBefore ? objectsAfter - objectsBefore : 0;
        totals.iterations++;
        if (testing::Test::HasFatalFailure()) {
            break;
        }
    }
    Report(totals, std::chrono::duration<double>(Clock::now() - begin).count());
    EXPECT_GT(totals.iterations, 0u);
    EXPECT_EQ(totals.payloadsLost + totals.foreignSamples, 0u);
    EXPECT_EQ(totals.wrongKeyFrames + totals.noFirstSample, 0u);
    EXPECT_EQ(totals.leakedObjects, 0u);
    EXPECT_EQ(totals.durationWentBack, 0u);
}

}  // namespace
}  // namespace fixture

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc > 1) {
        fixture::gSeconds = std::atoi(argv[1]);
    }
    fixture::gSeed = argc > 2 ? uint32_t(std::strtoul(argv[2], nullptr, 10))
                              : uint32_t(std::chrono::system_clock::now().time_since_epoch() /
                                         std::chrono::milliseconds(1));
    if (fixture::gSeconds <= 0) {
        std::fprintf(stderr, "usage: soak [SECONDS [SEED]]\n");
        return 2;
    }
    return RUN_ALL_TESTS();
}
