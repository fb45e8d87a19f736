// Faults around the splitter: the reader failing its Nth read for every N of a small file, and
// downstream pins that fail, refuse or block. Every run ends with end of stream or is ended by
// the trouble downstream; Stop, seeks and disconnects return; afterwards the file plays again
// with nothing lost.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/filter/filter_test_support.h"
#include "tests/filter/run_match.h"
#include "tests/support/clips.h"

namespace fixture {
namespace {

using ull = unsigned long long;

HRESULT SeekTo(const ComPtr<IPin> &pin, REFERENCE_TIME start) {
    return SplitterGraph::SeekingOf(pin)->SetPositions(&start, AM_SEEKING_AbsolutePositioning,
                                                       nullptr, 0);
}

// The sinks of a graph with the payloads each must get.
struct Stream {
    const char *name;
    TestSink *sink;
    const std::vector<ClipPayload> *payloads;
};

std::vector<Stream> StreamsOf(SplitterGraph &g, const Clip &clip) {
    return {{"video", g.video.Get(), &clip.video}, {"audio", g.audio.Get(), &clip.audio}};
}

struct ReaderCase {
    ClipCodecs codecs;
};

// What the failing reads did, summed over every N.
struct ReaderTally {
    uint64_t refused = 0;    // the connection failed
    uint64_t connected = 0;  // the fault hit while connecting, and the file played
    uint64_t partial = 0;    // the fault hit while connecting, and the open found one stream
    uint64_t played = 0;     // the fault hit during playback
    uint64_t cutShort = 0;   // runs that ended before the end of the file
};

class ReaderFaults : public testing::TestWithParam<ReaderCase> {};

// Read number N fails, for every N until the connection and a whole run need fewer reads. A
// fault while connecting fails the connection or is passed over; a fault during playback ends
// the run early. Every run ends with end of stream, after a gapless stretch of the file from
// its start, and a seek to the start then plays the whole file.
TEST_P(ReaderFaults, EveryFailedReadEndsTheRunWithEndOfStream) {
    const Clip clip = MakeClip(GetParam().codecs, 4000, 5, 6000);
    ReaderTally tally;
    for (uint64_t n = 1;; n++) {
        SCOPED_TRACE(testing::Message() << "read " << n << " fails");
        Watchdog dog(30, "a run with a failing read");
        SplitterGraph g(clip.bytes);
        g.source->FailReadNumber(n);
        const HRESULT connect = g.ConnectInput();
        if (FAILED(connect)) {
            EXPECT_GE(g.source->ReadCount(), n) << "refused without a fault";
            EXPECT_EQ(g.splitter->GetPinCount(), 1);
            tally.refused++;
            continue;
        }
        ASSERT_EQ(connect, S_OK);
        const bool faultWhileConnecting = g.source->ReadCount() >= n;
        ASSERT_EQ(g.ConnectVideo(), S_OK);
        if (faultWhileConnecting && g.splitter->GetPinCount() == 2) {
            // The probe keeps what it found before the failed read: the video stream, whose
            // tags come first.
            tally.partial++;
            continue;
        }
        ASSERT_EQ(g.ConnectAudio(), S_OK);
        ASSERT_EQ(g.graph.Pause(), S_OK);
        const std::vector<Stream> streams = StreamsOf(g, clip);
        bool whole = true;
        for (const Stream &stream : streams) {
            SCOPED_TRACE(stream.name);
            ASSERT_TRUE(stream.sink->WaitForEndOfStream(kWaitMs));
            EXPECT_EQ(stream.sink->Count(SinkEventKind::EndOfStream), 1u);
            const RunMatch run = MatchRun(*stream.sink, *stream.payloads);
            EXPECT_EQ(run.foreign, 0u) << "a sample that is not the file's";
            EXPECT_EQ(run.lost, 0u);
            EXPECT_EQ(run.first, 0u);
            whole = whole && run.Whole(stream.payloads->size());
        }
        if (g.source->ReadCount() < n) {
            // No read failed: the whole file came.
            EXPECT_TRUE(whole);
            break;
        }
        (faultWhileConnecting ? tally.connected : tally.played)++;
        tally.cutShort += whole ? 0 : 1;
        // The fault is behind: from the start every payload comes.
        ASSERT_EQ(SeekTo(g.VideoPin(), 0), S_OK);
        for (const Stream &stream : streams) {
            SCOPED_TRACE(std::string(stream.name) + " after the seek");
            ASSERT_TRUE(stream.sink->WaitForEndOfStream(kWaitMs));
            EXPECT_TRUE(MatchRun(*stream.sink, *stream.payloads).Whole(stream.payloads->size()));
        }
        ASSERT_EQ(g.graph.Stop(), S_OK);
    }
    const uint64_t total = tally.refused + tally.partial + tally.connected + tally.played;
    std::printf(
        "[ faults   ] %s: %llu read faults injected: %llu refused the connection, %llu left one "
        "stream, %llu while connecting were passed over, %llu during playback (%llu ended the "
        "run early)\n",
        clip.name.c_str(), ull(total), ull(tally.refused), ull(tally.partial), ull(tally.connected),
        ull(tally.played), ull(tally.cutShort));
    RecordProperty("read_faults", std::to_string(total));
    EXPECT_GT(tally.refused, 0u);
    EXPECT_GT(tally.cutShort, 0u);
}

INSTANTIATE_TEST_SUITE_P(Clips, ReaderFaults,
                         testing::Values(ReaderCase{ClipCodecs::H263Mp3},
                                         ReaderCase{ClipCodecs::AvcAacIndex}),
                         [](const testing::TestParamInfo<ReaderCase> &info) {
                             return std::string(ClipCodecsName(info.param.codecs));
                         });

struct DownstreamCase {
    const char *name;
    bool onVideo;  // the troubled sink; the other one takes every sample
    ReceiveMode mode;
};

// Waits until the troubled sink has taken `accepted` samples and met the trouble once.
bool WaitForTrouble(TestSink &sink, ReceiveMode mode, size_t accepted) {
    if (mode == ReceiveMode::Block) {
        return sink.WaitForBlockedReceive(kWaitMs);
    }
    return sink.WaitUntil([accepted](const SinkLog &log) { return log.receiveCalls > accepted; },
                          kWaitMs);
}

class DownstreamFaults : public testing::TestWithParam<DownstreamCase> {};

// One sink fails, refuses or blocks after a few samples. The other pin still delivers the
// whole file, unless a blocked video pin's full queue holds the demux thread. Disconnecting
// any pin while the graph runs is refused at once; a seek through the troubled pin returns and
// its run delivers the rest of the file to both sinks; Stop returns with the trouble back;
// afterwards the input disconnects, reconnects and plays the whole file.
TEST_P(DownstreamFaults, StopSeeksAndDisconnectsReturn) {
    const DownstreamCase &c = GetParam();
    constexpr uint32_t kAccepted = 3;
    // Far more video than a pin's queue holds.
    const Clip clip = MakeClip(ClipCodecs::H263Mp3, 3000, 10, 20000);
    Watchdog dog(60, c.name);
    SplitterGraph g(clip.bytes);
    g.ConnectAll();
    TestSink &troubled = c.onVideo ? *g.video.Get() : *g.audio.Get();
    TestSink &other = c.onVideo ? *g.audio.Get() : *g.video.Get();
    const std::vector<ClipPayload> &otherPayloads = c.onVideo ? clip.audio : clip.video;
    ComPtr<IPin> troubledPin = c.onVideo ? g.VideoPin() : g.AudioPin();
    uint64_t faults = 0;

    troubled.SetReceiveMode(c.mode, kAccepted);
    ASSERT_EQ(g.graph.Run(), S_OK);
    ASSERT_TRUE(WaitForTrouble(troubled, c.mode, kAccepted));
    if (c.mode != ReceiveMode::Block || !c.onVideo) {
        ASSERT_TRUE(other.WaitForEndOfStream(kWaitMs));
        EXPECT_TRUE(MatchRun(other, otherPayloads).Whole(otherPayloads.size()));
    }
    if (c.mode != ReceiveMode::Block) {
        // The troubled pin's run ended at the refusal: nothing more, no end of stream.
        const SinkLog log = troubled.Log();
        EXPECT_EQ(CountOf(log.events, SinkEventKind::Sample), kAccepted);
        EXPECT_EQ(log.receiveCalls, kAccepted + 1);
        EXPECT_EQ(CountOf(log.events, SinkEventKind::EndOfStream), 0u);
    }

    for (const ComPtr<IPin> &pin : {g.InputPin(), g.VideoPin(), g.AudioPin()}) {
        EXPECT_EQ(g.graph.Disconnect(pin.Get()), VFW_E_NOT_STOPPED);
        ComPtr<IPin> peer;
        EXPECT_EQ(pin->ConnectedTo(peer.Receive()), S_OK);
    }

    faults += troubled.Log().receiveCalls - troubled.Count(SinkEventKind::Sample);
    const REFERENCE_TIME target = 1500 * kMs;
    ASSERT_EQ(SeekTo(troubledPin, target), S_OK);
    const size_t key = clip.KeyFrameAtOrBefore(target);
    ASSERT_TRUE(g.video->WaitForEndOfStream(kWaitMs));
    ASSERT_TRUE(g.audio->WaitForEndOfStream(kWaitMs));
    const RunMatch video = MatchRun(*g.video.Get(), clip.video);
    const RunMatch audio = MatchRun(*g.audio.Get(), clip.audio);
    EXPECT_TRUE(video.Whole(clip.video.size() - key));
    EXPECT_EQ(video.first, key);
    EXPECT_TRUE(audio.Whole(clip.audio.size() - clip.audioAfterVideo[key]));
    EXPECT_EQ(audio.first, clip.audioAfterVideo[key]);

    ASSERT_EQ(g.graph.Stop(), S_OK);
    troubled.ClearLog();
    troubled.SetReceiveMode(c.mode, kAccepted);
    ASSERT_EQ(g.graph.Run(), S_OK);
    ASSERT_TRUE(WaitForTrouble(troubled, c.mode, kAccepted));
    ASSERT_EQ(g.graph.Stop(), S_OK);
    EXPECT_FALSE(g.splitter->ThreadExists());
    faults += troubled.Log().receiveCalls - troubled.Count(SinkEventKind::Sample);

    // The output pins go with the input's connection.
    troubledPin.Reset();
    ASSERT_EQ(g.graph.Disconnect(g.InputPin().Get()), S_OK);
    EXPECT_EQ(g.splitter->GetPinCount(), 1);
    troubled.SetReceiveMode(ReceiveMode::Accept);
    g.video->ClearLog();
    g.audio->ClearLog();
    g.ConnectAll();
    ASSERT_EQ(g.graph.Run(), S_OK);
    ASSERT_TRUE(g.video->WaitForEndOfStream(kWaitMs));
    ASSERT_TRUE(g.audio->WaitForEndOfStream(kWaitMs));
    EXPECT_TRUE(MatchRun(*g.video.Get(), clip.video).Whole(clip.video.size()));
    EXPECT_TRUE(MatchRun(*g.audio.Get(), clip.audio).Whole(clip.audio.size()));
    ASSERT_EQ(g.graph.Stop(), S_OK);

    std::printf("[ faults   ] %s: %llu downstream faults injected\n", c.name, ull(faults));
    RecordProperty("downstream_faults", std::to_string(faults));
}

INSTANTIATE_TEST_SUITE_P(Sinks, DownstreamFaults,
                         testing::Values(DownstreamCase{"VideoFails", true, ReceiveMode::Fail},
                                         DownstreamCase{"VideoRefuses", true, ReceiveMode::Refuse},
                                         DownstreamCase{"VideoBlocks", true, ReceiveMode::Block},
                                         DownstreamCase{"AudioFails", false, ReceiveMode::Fail},
                                         DownstreamCase{"AudioRefuses", false, ReceiveMode::Refuse},
                                         DownstreamCase{"AudioBlocks", false, ReceiveMode::Block}),
                         [](const testing::TestParamInfo<DownstreamCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace fixture
