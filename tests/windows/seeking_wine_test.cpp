// Seeking through the IMediaSeeking of Wine's filter graph manager, which reaches the splitter
// through the renderers and grabbers on each output pin: the duration, the capabilities, and
// a position change while the graph runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/windows/wine_support.h"

namespace {

using namespace winetest;

constexpr REFERENCE_TIME kSeekTarget = 5000 * kUnitsPerMs;
constexpr DWORD kFirstSamplesTimeoutMs = 10000;
constexpr DWORD kPlaybackTimeoutMs = 30000;

// The shortest step between successive presentation times of the file's first stream.
REFERENCE_TIME FrameDuration(const Probe &probe) {
    std::vector<int64_t> times;
    for (const ProbedPacket &packet : probe.Stream(probe.HasVideo())) {
        times.push_back(packet.ptsMs);
    }
    std::sort(times.begin(), times.end());
    int64_t shortest = 0;
    for (size_t i = 1; i < times.size(); i++) {
        const int64_t step = times[i] - times[i - 1];
        if (step > 0 && (shortest == 0 || step < shortest)) {
            shortest = step;
        }
    }
    return shortest * kUnitsPerMs;
}

// Where a seek to target lands: with video the last key frame whose tag time is at or before
// it, without video the last tag at or before it. Playback goes on from that tag.
const ProbedPacket *Landing(const Probe &probe, REFERENCE_TIME target) {
    const bool hasVideo = probe.HasVideo();
    const ProbedPacket *landing = nullptr;
    for (const ProbedPacket &packet : probe.packets) {
        if (packet.video == hasVideo && (packet.key || !hasVideo) &&
            packet.dtsMs * kUnitsPerMs <= target) {
            landing = &packet;
        }
    }
    return landing;
}

std::vector<RecordedSample> ExpectedAfterSeek(const Probe &probe, bool video,
                                              const ProbedPacket &landing, REFERENCE_TIME start) {
    std::vector<RecordedSample> expected;
    for (const ProbedPacket &packet : probe.Stream(video)) {
        if (packet.pos >= landing.pos) {
            expected.push_back(ExpectedSample(packet, start));
        }
    }
    return expected;
}

// The samples of the last run: from the last one that follows a break.
std::vector<RecordedSample> LastRun(const std::vector<RecordedSample> &samples, size_t *runs) {
    size_t begin = 0;
    *runs = 0;
    for (size_t i = 0; i < samples.size(); i++) {
        if (samples[i].discontinuity) {
            begin = i;
            ++*runs;
        }
    }
    std::vector<RecordedSample> last(samples.begin() + begin, samples.end());
    if (!last.empty() && last.back().size == 0) {
        last.pop_back();  // the H.264 end of sequence, which ffprobe does not list
    }
    return last;
}

bool EveryPinDelivered(SplitterGraph &graph, DWORD timeoutMs) {
    const DWORD begin = GetTickCount();
    for (;;) {
        bool all = true;
        for (SampleRecorder *recorder : graph.recorders) {
            all = all && recorder->Count() > 0;
        }
        if (all) {
            return true;
        }
        if (GetTickCount() - begin >= timeoutMs) {
            return false;
        }
        Sleep(5);
    }
}

class WineSeeking : public testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(LoadProbe(GetParam(), &probe_, &error)) << error;
        const HRESULT hr = graph_.Build(FlvPath(GetParam()));
        ASSERT_EQ(hr, S_OK) << HrText(hr);
        ASSERT_EQ(graph_.graph.As(&seeking_), S_OK);
    }

    Probe probe_;
    SplitterGraph graph_;
    ComPtr<IMediaSeeking> seeking_;
};

TEST_P(WineSeeking, DurationAgreesWithFfprobeWithinOneFrame) {
    LONGLONG duration = 0;
    ASSERT_EQ(seeking_->GetDuration(&duration), S_OK);
    const REFERENCE_TIME probed = REFERENCE_TIME(probe_.durationSeconds * 1e7 + 0.5);
    EXPECT_LE(std::llabs(duration - probed), FrameDuration(probe_))
        << "duration " << duration << ", ffprobe " << probed;
}

TEST_P(WineSeeking, GraphReportsTheFilterCapabilities) {
    DWORD capabilities = 0;
    ASSERT_EQ(seeking_->GetCapabilities(&capabilities), S_OK);
    EXPECT_EQ(capabilities, 0x37u);
}

// Played against the graph's clock, so that the first run is still going when the position
// changes.
TEST_P(WineSeeking, SetPositionsWhileRunningRestartsAtTheKeyFrame) {
    const ProbedPacket *landing = Landing(probe_, kSeekTarget);
    ASSERT_NE(landing, nullptr);
    ComPtr<IMediaControl> control;
    ASSERT_EQ(graph_.graph.As(&control), S_OK);
    HRESULT hr = control->Run();
    ASSERT_TRUE(SUCCEEDED(hr)) << HrText(hr);
    ASSERT_TRUE(EveryPinDelivered(graph_, kFirstSamplesTimeoutMs));

    LONGLONG start = kSeekTarget;
    hr = seeking_->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                AM_SEEKING_NoPositioning);
    EXPECT_EQ(hr, S_OK) << HrText(hr);
    EXPECT_EQ(WaitForCompletion(graph_.graph.Get(), kPlaybackTimeoutMs), EC_COMPLETE);
    EXPECT_EQ(control->Stop(), S_OK);

    for (const std::wstring &pin : graph_.pinNames) {
        SCOPED_TRACE(Narrow(pin));
        const bool video = pin == L"Video";
        size_t runs = 0;
        const std::vector<RecordedSample> last = LastRun(graph_.Recorder(pin)->Samples(), &runs);
        // One run from the start, one from the new position: the request that reaches the
        // splitter through both pins restarts it once.
        EXPECT_EQ(runs, 2u);
        EXPECT_TRUE(
            DeliveredAsExpected(last, ExpectedAfterSeek(probe_, video, *landing, kSeekTarget)));
    }
}

// A live recording whose stamps start at 1000 s: the duration, the positions and the sample
// times count from its first tag, the earliest of the streams' first tags.
class WineRecording : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(LoadProbe(kRecordingEncoding, &probe_, &error)) << error;
        ASSERT_GT(probe_.startSeconds, 999.0);
        ASSERT_TRUE(probe_.HasVideo());
        start_ = probe_.TimeLineStart();
        const HRESULT hr = graph_.Build(FlvPath(kRecordingEncoding));
        ASSERT_EQ(hr, S_OK) << HrText(hr);
        ASSERT_EQ(graph_.graph.As(&seeking_), S_OK);
    }

    // Plays from `position` (on the recording's own time line) to the end, without a clock.
    void PlayFrom(REFERENCE_TIME position) {
        LONGLONG current = position;
        const HRESULT hr = seeking_->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr,
                                                  AM_SEEKING_NoPositioning);
        ASSERT_EQ(hr, S_OK) << HrText(hr);
        PlayToCompletion(&graph_, kPlaybackTimeoutMs);
    }

    Probe probe_;
    REFERENCE_TIME start_ = 0;  // the first tag's stamp
    SplitterGraph graph_;
    ComPtr<IMediaSeeking> seeking_;
};

// Not the 1007 s of the last stamp: the recording's length, as ffprobe measures it.
TEST_F(WineRecording, DurationCountsFromTheFirstTag) {
    LONGLONG duration = 0;
    ASSERT_EQ(seeking_->GetDuration(&duration), S_OK);
    const REFERENCE_TIME probed = REFERENCE_TIME(probe_.durationSeconds * 1e7 + 0.5);
    EXPECT_LE(std::llabs(duration - probed), FrameDuration(probe_))
        << "duration " << duration << ", ffprobe " << probed;
}

TEST_F(WineRecording, PlaybackFromZeroAndASeekTwoSecondsIn) {
    struct Case {
        const char *name;
        REFERENCE_TIME position;
    };
    for (const Case &c : {Case{"from zero", 0}, Case{"two seconds in", 2000 * kUnitsPerMs}}) {
        SCOPED_TRACE(c.name);
        PlayFrom(c.position);
        const ProbedPacket *landing = Landing(probe_, start_ + c.position);
        ASSERT_NE(landing, nullptr);
        for (const std::wstring &pin : graph_.pinNames) {
            SCOPED_TRACE(Narrow(pin));
            size_t runs = 0;
            const std::vector<RecordedSample> last =
                LastRun(graph_.Recorder(pin)->Samples(), &runs);
            EXPECT_TRUE(DeliveredAsExpected(
                last, ExpectedAfterSeek(probe_, pin == L"Video", *landing, start_ + c.position)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, WineSeeking, testing::ValuesIn(kEncodings),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

}  // namespace
