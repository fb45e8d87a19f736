// The codecs beyond the classic set in Wine's DirectShow: files written by FFmpeg 8.1 (HEVC,
// AV1, VP9, Opus, FLAC, AC-3, E-AC-3, AAC 5.1, several tracks) and by Debian's ffmpeg (G.711,
// Speex), played through File Source (Async.), the splitter and a Sample Grabber on each pin.
// Each pin offers its types with the values at the SDK offsets, delivers exactly the packets
// the oracle lists for the default track, and a start set before the run begins at the last
// key frame at or before it.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/windows/wine_support.h"

// After the SDK headers wine_support.h includes.
#include <dvdmedia.h>

namespace {

using namespace winetest;

constexpr DWORD kPlaybackTimeoutMs = 30000;

// The files scripts/wine-test makes for this program: NAME.flv, NAME.packets, NAME.format and
// NAME.streams (codec_type, codec_name, width, height, sample_rate, channels, profile, level of
// the default track of each kind).
const char *const kCodecEncodings[] = {
    "hevc_aac",  "hevc_bframes_opus", "av1_opus",    "vp9_flac",
    "h264_ac3",  "h264_eac3_51",      "h264_aac_51", "multitrack",
    "alaw_only", "h263_mulaw_stereo", "speex_only",
};

using Fields = std::map<std::string, std::string>;

std::map<std::string, Fields> LoadStreams(const std::string &name) {
    std::map<std::string, Fields> streams;
    std::ifstream in(DataPath(Widen(name + ".streams")).c_str());
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        Fields fields;
        std::istringstream parts(line);
        for (std::string part; std::getline(parts, part, '|');) {
            const size_t equals = part.find('=');
            if (equals != std::string::npos) {
                fields[part.substr(0, equals)] = part.substr(equals + 1);
            }
        }
        if (fields.count("codec_type") != 0) {
            streams[fields["codec_type"]] = fields;
        }
    }
    return streams;
}

long long Number(const Fields &fields, const char *key) {
    const auto found = fields.find(key);
    return found == fields.end() ? -1 : std::strtoll(found->second.c_str(), nullptr, 10);
}

// A little-endian field of a format block.
long long Field(const AM_MEDIA_TYPE &mt, size_t offset, size_t size) {
    if (mt.pbFormat == nullptr || offset + size > mt.cbFormat) {
        ADD_FAILURE() << "format block of " << mt.cbFormat << " bytes, field at " << offset;
        return -1;
    }
    long long value = 0;
    for (size_t i = 0; i < size; i++) {
        value |= (long long)(mt.pbFormat[offset + i]) << (8 * i);
    }
    return value;
}

// The FOURCC-rule subtype of a tag or FOURCC.
GUID FourccSubtype(DWORD fourcc) {
    return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

const GUID kDolbyDigitalPlus = {
    0xA7FB87AF, 0x2D02, 0x42FB, {0xA4, 0xD4, 0x05, 0xCD, 0x93, 0x84, 0x3B, 0xDD}};

struct ExpectedFirstType {
    GUID subtype;
    GUID formattype;
};

// What the first type of each codec must be, by FFmpeg's codec name.
bool FirstTypeFor(const std::string &codec, ExpectedFirstType *expected) {
    static const std::map<std::string, ExpectedFirstType> kTypes = {
        {"hevc", {FourccSubtype(MAKEFOURCC('H', 'V', 'C', '1')), FORMAT_MPEG2Video}},
        {"h264", {FourccSubtype(MAKEFOURCC('A', 'V', 'C', '1')), FORMAT_MPEG2Video}},
        {"av1", {FourccSubtype(MAKEFOURCC('A', 'V', '0', '1')), FORMAT_VideoInfo2}},
        {"vp9", {FourccSubtype(MAKEFOURCC('V', 'P', '9', '0')), FORMAT_VideoInfo2}},
        {"flv1", {FourccSubtype(MAKEFOURCC('F', 'L', 'V', '1')), FORMAT_VideoInfo}},
        {"aac", {FourccSubtype(MAKEFOURCC('M', 'P', '4', 'A')), FORMAT_WaveFormatEx}},
        {"opus", {FourccSubtype(0x704F), FORMAT_WaveFormatEx}},
        {"flac", {FourccSubtype(0xF1AC), FORMAT_WaveFormatEx}},
        {"ac3", {MEDIASUBTYPE_DOLBY_AC3, FORMAT_WaveFormatEx}},
        {"eac3", {kDolbyDigitalPlus, FORMAT_WaveFormatEx}},
        {"pcm_alaw", {FourccSubtype(0x0006), FORMAT_WaveFormatEx}},
        {"pcm_mulaw", {FourccSubtype(0x0007), FORMAT_WaveFormatEx}},
        {"speex", {FourccSubtype(0xA109), FORMAT_WaveFormatEx}},
    };
    const auto found = kTypes.find(codec);
    if (found == kTypes.end()) {
        return false;
    }
    *expected = found->second;
    return true;
}

// The media types an output pin offers, as its enumerator gives them.
std::vector<AM_MEDIA_TYPE *> OfferedTypes(IPin *pin) {
    std::vector<AM_MEDIA_TYPE *> types;
    ComPtr<IEnumMediaTypes> types_enum;
    if (FAILED(pin->EnumMediaTypes(&types_enum))) {
        return types;
    }
    AM_MEDIA_TYPE *mt = nullptr;
    while (types_enum->Next(1, &mt, nullptr) == S_OK) {
        types.push_back(mt);
    }
    return types;
}

void FreeType(AM_MEDIA_TYPE *mt) {
    CoTaskMemFree(mt->pbFormat);
    if (mt->pUnk != nullptr) {
        mt->pUnk->Release();
    }
    CoTaskMemFree(mt);
}

// The offered types carry what the oracle reports, at the offsets of the SDK structures.
void ExpectTypesMatch(IPin *pin, bool video, const Fields &stream) {
    const std::string codec = stream.count("codec_name") ? stream.at("codec_name") : "";
    ExpectedFirstType expected;
    ASSERT_TRUE(FirstTypeFor(codec, &expected)) << codec;
    std::vector<AM_MEDIA_TYPE *> types = OfferedTypes(pin);
    ASSERT_FALSE(types.empty());
    EXPECT_TRUE(IsEqualGUID(types[0]->subtype, expected.subtype)) << codec;
    EXPECT_TRUE(IsEqualGUID(types[0]->formattype, expected.formattype)) << codec;
    for (AM_MEDIA_TYPE *mt : types) {
        EXPECT_TRUE(IsEqualGUID(mt->majortype, video ? MEDIATYPE_Video : MEDIATYPE_Audio));
        if (video) {
            const size_t bitmap = IsEqualGUID(mt->formattype, FORMAT_VideoInfo)
                                      ? offsetof(VIDEOINFOHEADER, bmiHeader)
                                      : offsetof(VIDEOINFOHEADER2, bmiHeader);
            EXPECT_EQ(Field(*mt, bitmap + offsetof(BITMAPINFOHEADER, biWidth), 4),
                      Number(stream, "width"));
            EXPECT_EQ(Field(*mt, bitmap + offsetof(BITMAPINFOHEADER, biHeight), 4),
                      Number(stream, "height"));
            EXPECT_EQ(Field(*mt, bitmap + offsetof(BITMAPINFOHEADER, biCompression), 4),
                      (long long)mt->subtype.Data1);
            if (IsEqualGUID(mt->formattype, FORMAT_MPEG2Video)) {
                EXPECT_EQ(Field(*mt, offsetof(MPEG2VIDEOINFO, dwProfile), 4),
                          Number(stream, "profile"));
                EXPECT_EQ(Field(*mt, offsetof(MPEG2VIDEOINFO, dwLevel), 4),
                          Number(stream, "level"));
                EXPECT_EQ(Field(*mt, offsetof(MPEG2VIDEOINFO, cbSequenceHeader), 4),
                          (long long)(mt->cbFormat - offsetof(MPEG2VIDEOINFO, dwSequenceHeader)));
            }
        } else {
            EXPECT_EQ(Field(*mt, offsetof(WAVEFORMATEX, nChannels), 2), Number(stream, "channels"));
            EXPECT_EQ(Field(*mt, offsetof(WAVEFORMATEX, nSamplesPerSec), 4),
                      Number(stream, "sample_rate"));
            EXPECT_EQ(Field(*mt, offsetof(WAVEFORMATEX, cbSize), 2),
                      (long long)(mt->cbFormat - sizeof(WAVEFORMATEX)));
        }
        FreeType(mt);
    }
}

std::vector<RecordedSample> WithoutTrailingEmptySample(std::vector<RecordedSample> samples) {
    if (!samples.empty() && samples.back().size == 0) {
        samples.pop_back();
    }
    return samples;
}

// Runs the graph with no clock until every pin has ended.
void PlayToCompletion(SplitterGraph *graph) {
    ASSERT_EQ(graph->RemoveClock(), S_OK);
    ComPtr<IMediaControl> control;
    ASSERT_EQ(graph->graph.As(&control), S_OK);
    const HRESULT hr = control->Run();
    ASSERT_TRUE(SUCCEEDED(hr)) << HrText(hr);
    EXPECT_EQ(WaitForCompletion(graph->graph.Get(), kPlaybackTimeoutMs), EC_COMPLETE);
    EXPECT_EQ(control->Stop(), S_OK);
}

class WineCodecs : public testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(LoadProbe(GetParam(), &probe_, &error)) << error;
        streams_ = LoadStreams(GetParam());
        ASSERT_FALSE(streams_.empty()) << "no stream list for " << GetParam();
        const HRESULT hr = graph_.Build(FlvPath(GetParam()));
        ASSERT_EQ(hr, S_OK) << HrText(hr);
    }

    ComPtr<IPin> OutputPin(const std::wstring &name) {
        for (const ComPtr<IPin> &pin : PinsOf(graph_.splitter.Get(), PINDIR_OUTPUT)) {
            if (PinName(pin.Get()) == name) {
                return pin;
            }
        }
        return ComPtr<IPin>();
    }

    // Every packet of each pin's stream from `landing` on, stamped against `segmentStart`.
    void ExpectDelivered(const ProbedPacket *landing, REFERENCE_TIME segmentStart) {
        const std::vector<std::wstring> expectedPins =
            probe_.HasVideo() ? std::vector<std::wstring>{L"Video", L"Audio"}
                              : std::vector<std::wstring>{L"Audio"};
        ASSERT_EQ(graph_.pinNames, expectedPins);
        for (const std::wstring &pin : graph_.pinNames) {
            SCOPED_TRACE(Narrow(pin));
            const bool video = pin == L"Video";
            std::vector<RecordedSample> expected;
            for (const ProbedPacket &packet : probe_.Stream(video)) {
                if (landing == nullptr || packet.pos >= landing->pos) {
                    expected.push_back(ExpectedSample(packet, segmentStart));
                }
            }
            EXPECT_TRUE(DeliveredAsExpected(
                WithoutTrailingEmptySample(graph_.Recorder(pin)->Samples()), expected));
        }
    }

    Probe probe_;
    std::map<std::string, Fields> streams_;
    SplitterGraph graph_;
};

TEST_P(WineCodecs, PinsOfferTheTypesWithTheOraclesValues) {
    for (const std::wstring &name : graph_.pinNames) {
        SCOPED_TRACE(Narrow(name));
        const bool video = name == L"Video";
        ComPtr<IPin> pin = OutputPin(name);
        ASSERT_TRUE(pin);
        ExpectTypesMatch(pin.Get(), video, streams_[video ? "video" : "audio"]);
    }
}

// Stamped from the file's first tag, which in the multitrack file lies after 0.
TEST_P(WineCodecs, EveryPinDeliversTheDefaultTracksPackets) {
    PlayToCompletion(&graph_);
    ExpectDelivered(nullptr, probe_.TimeLineStart());
}

TEST_P(WineCodecs, AStartBeginsAtTheLastKeyFrameAtOrBeforeIt) {
    // Half way, on the stream that decides the landing.
    const bool hasVideo = probe_.HasVideo();
    const std::vector<ProbedPacket> reference = probe_.Stream(hasVideo);
    ASSERT_FALSE(reference.empty());
    const REFERENCE_TIME target = reference.back().dtsMs * kUnitsPerMs / 2;
    const ProbedPacket *landing = nullptr;
    for (const ProbedPacket &packet : probe_.packets) {
        if (packet.video == hasVideo && (packet.key || !hasVideo) &&
            packet.dtsMs * kUnitsPerMs <= target) {
            landing = &packet;
        }
    }
    ASSERT_NE(landing, nullptr);
    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(graph_.graph.As(&seeking), S_OK);
    // Positions count from the file's first tag.
    LONGLONG start = target - probe_.TimeLineStart();
    const HRESULT hr = seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                             AM_SEEKING_NoPositioning);
    ASSERT_EQ(hr, S_OK) << HrText(hr);
    PlayToCompletion(&graph_);
    ExpectDelivered(landing, target);
}

INSTANTIATE_TEST_SUITE_P(Encodings, WineCodecs, testing::ValuesIn(kCodecEncodings),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

}  // namespace
