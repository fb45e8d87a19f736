// Playback in a graph built by hand under Wine's DirectShow: File Source (Async.), the splitter,
// and a Sample Grabber in front of a Null Renderer on each output pin. Every pin must deliver
// exactly the packets ffprobe lists for its stream, stamped with their presentation times.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/windows/wine_support.h"

namespace {

using namespace winetest;

constexpr DWORD kPlaybackTimeoutMs = 30000;

// The empty payload of an H.264 end-of-sequence tag reaches the decoder as an empty sample;
// ffprobe lists no packet for it.
std::vector<RecordedSample> WithoutTrailingEmptySample(std::vector<RecordedSample> samples) {
    if (!samples.empty() && samples.back().size == 0) {
        samples.pop_back();
    }
    return samples;
}

std::vector<RecordedSample> Expected(const std::vector<ProbedPacket> &probed) {
    std::vector<RecordedSample> expected;
    for (const ProbedPacket &packet : probed) {
        expected.push_back(ExpectedSample(packet, 0));
    }
    return expected;
}

class WinePlayback : public testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(LoadProbe(GetParam(), &probe_, &error)) << error;
        path_ = FlvPath(GetParam());
    }

    void ExpectPinsDeliveredTheProbedPackets(SplitterGraph &graph) {
        const bool hasVideo = probe_.HasVideo();
        const std::vector<std::wstring> expectedPins =
            hasVideo ? std::vector<std::wstring>{L"Video", L"Audio"}
                     : std::vector<std::wstring>{L"Audio"};
        ASSERT_EQ(graph.pinNames, expectedPins);
        for (const std::wstring &pin : graph.pinNames) {
            SCOPED_TRACE(Narrow(pin));
            const bool video = pin == L"Video";
            std::vector<RecordedSample> delivered = graph.Recorder(pin)->Samples();
            if (video) {
                delivered = WithoutTrailingEmptySample(delivered);
            }
            EXPECT_TRUE(DeliveredAsExpected(delivered, Expected(probe_.Stream(video))));
        }
    }

    Probe probe_;
    std::wstring path_;
};

TEST_P(WinePlayback, EveryPinDeliversWhatFfprobeLists) {
    SplitterGraph graph;
    const HRESULT hr = graph.Build(path_);
    ASSERT_EQ(hr, S_OK) << HrText(hr);
    PlayToCompletion(&graph, kPlaybackTimeoutMs);
    ExpectPinsDeliveredTheProbedPackets(graph);
}

INSTANTIATE_TEST_SUITE_P(Encodings, WinePlayback, testing::ValuesIn(kEncodings),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

// The engine reads headers a few bytes at a time, and through File Source (Async.) every read
// is a call into the reader. Counted between the splitter and the real reader while the
// H.264 + AAC file plays, with the samples still checked against ffprobe.
TEST(WineReaderCalls, ReadsPerDeliveredTag) {
    Probe probe;
    std::string error;
    ASSERT_TRUE(LoadProbe("h264_aac", &probe, &error)) << error;
    SplitterGraph graph;
    const HRESULT hr = graph.Build(FlvPath("h264_aac"), true);
    ASSERT_EQ(hr, S_OK) << HrText(hr);
    const LONG openReads = graph.counter->Reads();
    const LONGLONG openBytes = graph.counter->BytesRead();
    graph.counter->ResetCounts();

    PlayToCompletion(&graph, kPlaybackTimeoutMs);
    size_t delivered = 0;
    for (SampleRecorder *recorder : graph.recorders) {
        delivered += recorder->Count();
    }
    ASSERT_GT(delivered, 0u);
    ASSERT_EQ(graph.pinNames.size(), 2u);
    EXPECT_TRUE(DeliveredAsExpected(WithoutTrailingEmptySample(graph.Recorder(L"Video")->Samples()),
                                    Expected(probe.Stream(true))));
    EXPECT_TRUE(
        DeliveredAsExpected(graph.Recorder(L"Audio")->Samples(), Expected(probe.Stream(false))));

    const double perTag = double(graph.counter->Reads()) / double(delivered);
    std::printf(
        "SyncRead calls while playing h264_aac.flv: %ld for %u delivered samples, %.2f per "
        "tag, %lld bytes; %ld length queries; opening: %ld reads, %lld bytes\n",
        long(graph.counter->Reads()), unsigned(delivered), perTag,
        static_cast<long long>(graph.counter->BytesRead()), long(graph.counter->LengthQueries()),
        long(openReads), static_cast<long long>(openBytes));
    RecordProperty("ReadsPerDeliveredTag", std::to_string(perTag));
}

}  // namespace
