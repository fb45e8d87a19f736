// Playback in a graph built by hand under Wine's DirectShow: File Source (Async.), the splitter,
// and a Sample Grabber in front of a Null Renderer on each output pin. Every pin must deliver
// exactly the packets ffprobe lists for its stream, stamped with their presentation times.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/parameter_set_units.h"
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
// Live capture: the sound 2 s ahead of the first picture.
INSTANTIATE_TEST_SUITE_P(Capture, WinePlayback, testing::Values(kAudioLeadEncoding),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

// Where the second part's sequence start lies in a recording that reconnected (the second
// H.264 sequence start), and the bytes its parameter sets take in-band; false without one.
bool SecondSequenceStart(const std::wstring &path, int64_t *position, long *inBandBytes) {
    FILE *file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr) {
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    for (size_t read; (read = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        bytes.insert(bytes.end(), buffer, buffer + read);
    }
    std::fclose(file);
    int starts = 0;
    for (size_t at = 13; at + 16 <= bytes.size();) {
        const size_t size =
            size_t(bytes[at + 1]) << 16 | size_t(bytes[at + 2]) << 8 | bytes[at + 3];
        if (at + 11 + size > bytes.size()) {
            break;
        }
        if (bytes[at] == 9 && bytes[at + 11] == 0x17 && bytes[at + 12] == 0 && ++starts == 2) {
            const uint8_t *record = bytes.data() + at + 16;
            const uint32_t recordSize = uint32_t(size - 5);
            *position = int64_t(at);
            *inBandBytes = long(ParameterSetUnits(
                PARAMETER_SETS_AVC, record, recordSize,
                RecordNalLengthSize(PARAMETER_SETS_AVC, record, recordSize), nullptr, 0));
            return *inBandBytes > 0;
        }
        at += 11 + size + 4;
    }
    return false;
}

// A recording that reconnected with a larger picture plays to its end: every packet ffprobe
// lists, the first key frame after the change with the new parameter sets in front, and that
// sample with the new type.
TEST(WineResolutionChange, PlaysToTheEndWithTheNewTypeOnTheFirstSampleAfterTheChange) {
    Probe probe;
    std::string error;
    ASSERT_TRUE(LoadProbe(kResolutionChangeEncoding, &probe, &error)) << error;
    const std::wstring path = FlvPath(kResolutionChangeEncoding);
    int64_t change = 0;
    long inBand = 0;
    ASSERT_TRUE(SecondSequenceStart(path, &change, &inBand));

    SplitterGraph graph;
    const HRESULT hr = graph.Build(path);
    ASSERT_EQ(hr, S_OK) << HrText(hr);
    PlayToCompletion(&graph, kPlaybackTimeoutMs);
    ASSERT_EQ(graph.pinNames, (std::vector<std::wstring>{L"Video", L"Audio"}));

    std::vector<RecordedSample> expected = Expected(probe.Stream(true));
    size_t first = expected.size();
    const std::vector<ProbedPacket> video = probe.Stream(true);
    for (size_t i = 0; i < video.size() && first == expected.size(); i++) {
        if (video[i].pos > change) {
            first = i;
        }
    }
    ASSERT_LT(first, expected.size());
    expected[first].size += inBand;
    // Each part ends with an H.264 end-of-sequence tag, an empty sample ffprobe does not list.
    std::vector<RecordedSample> delivered;
    for (const RecordedSample &sample : graph.Recorder(L"Video")->Samples()) {
        if (sample.size != 0) {
            delivered.push_back(sample);
        }
    }
    EXPECT_TRUE(DeliveredAsExpected(delivered, expected));
    std::vector<size_t> typed;
    for (size_t i = 0; i < delivered.size(); i++) {
        if (delivered[i].carriesType) {
            typed.push_back(i);
        }
    }
    ASSERT_EQ(typed, std::vector<size_t>{first});
    EXPECT_EQ(delivered[first].typeWidth, 640);
    EXPECT_TRUE(
        DeliveredAsExpected(graph.Recorder(L"Audio")->Samples(), Expected(probe.Stream(false))));
}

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
