// Recordings joined after a reconnection through the splitter: the first sample after a new
// configuration carries the type a pin built from the second part alone offers, H.264 and HEVC
// key frames after it carry the new parameter sets in-band, identical repeats change nothing,
// and a codec downstream refuses never reaches the pin.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "codec/parameter_set_units.h"
#include "register/splitter_contract.h"
#include "tests/filter/filter_test_support.h"
#include "tests/support/external_tools.h"
#include "tests/support/flv_join.h"
#include "tests/support/hevc_record.h"

namespace fixture {
namespace {

constexpr REFERENCE_TIME kGapMs = 40;

// What each pin delivered, and the first type each pin offered.
struct Played {
    std::vector<SinkSample> video;
    std::vector<SinkSample> audio;
    CMediaType videoType;
    CMediaType audioType;
};

CMediaType FirstType(const ComPtr<IPin> &pin) {
    CMediaType type;
    ComPtr<IEnumMediaTypes> types;
    AM_MEDIA_TYPE *first = nullptr;
    ULONG fetched = 0;
    if (pin && SUCCEEDED(pin->EnumMediaTypes(types.Receive())) &&
        types->Next(1, &first, &fetched) == S_OK) {
        type = *first;
        DeleteMediaType(first);
    }
    return type;
}

// Plays the whole file; with `refuse`, each sink takes the pin's first type only.
Played Play(const Bytes &bytes, bool refuse = false) {
    Played played;
    SplitterGraph g(bytes);
    EXPECT_EQ(g.ConnectInput(), S_OK);
    played.videoType = FirstType(g.VideoPin());
    played.audioType = FirstType(g.AudioPin());
    if (refuse) {
        g.video->AcceptOnly(played.videoType);
        g.audio->AcceptOnly(played.audioType);
    }
    if (g.VideoPin()) {
        EXPECT_EQ(g.ConnectVideo(), S_OK);
    }
    if (g.AudioPin()) {
        EXPECT_EQ(g.ConnectAudio(), S_OK);
    }
    EXPECT_EQ(g.graph.Run(), S_OK);
    if (g.VideoPin()) {
        EXPECT_TRUE(g.video->WaitForEndOfStream(kWaitMs));
        played.video = g.video->Samples();
    }
    if (g.AudioPin()) {
        EXPECT_TRUE(g.audio->WaitForEndOfStream(kWaitMs));
        played.audio = g.audio->Samples();
    }
    EXPECT_EQ(g.graph.Stop(), S_OK);
    return played;
}

// The stream's bit rate comes from the joined file's onMetaData, not the part's own.
CMediaType WithoutBitRate(CMediaType type) {
    if (type.formattype == FORMAT_VideoInfo2 || type.formattype == FORMAT_MPEG2Video) {
        reinterpret_cast<VIDEOINFOHEADER2 *>(type.Format())->dwBitRate = 0;
    } else if (type.formattype == FORMAT_VideoInfo) {
        reinterpret_cast<VIDEOINFOHEADER *>(type.Format())->dwBitRate = 0;
    }
    return type;
}

// The indices of the samples that carry a type.
std::vector<size_t> Carrying(const std::vector<SinkSample> &samples) {
    std::vector<size_t> carrying;
    for (size_t i = 0; i < samples.size(); i++) {
        if (samples[i].hasMediaType) {
            carrying.push_back(i);
        }
    }
    return carrying;
}

// The record the type's format block ends with: MPEG2VIDEOINFO's parameter sets are not the
// record, so the record comes from the part's own file.
Bytes RecordOfFile(const Bytes &file) {
    for (const FileTag &tag : TagsOfFile(file)) {
        if (tag.type == 9 && (tag.bytes[11] & 0x0F) == 7 && tag.bytes[12] == 0) {
            return Bytes(tag.bytes.begin() + 16, tag.bytes.end());
        }
    }
    return {};
}

Bytes UnitsOf(ParameterSetRecord kind, const Bytes &record) {
    const uint32_t lengthSize = RecordNalLengthSize(kind, record.data(), uint32_t(record.size()));
    Bytes units(
        ParameterSetUnits(kind, record.data(), uint32_t(record.size()), lengthSize, nullptr, 0));
    ParameterSetUnits(kind, record.data(), uint32_t(record.size()), lengthSize, units.data(),
                      uint32_t(units.size()));
    return units;
}

// The first sample of `part` after the change, as the joined file's pin must deliver it.
void ExpectSameSamples(const std::vector<SinkSample> &joined, size_t from,
                       const std::vector<SinkSample> &part, REFERENCE_TIME offset,
                       const Bytes &prefix = {}) {
    ASSERT_GE(joined.size(), from + part.size());
    for (size_t i = 0; i < part.size(); i++) {
        SCOPED_TRACE(from + i);
        const SinkSample &sample = joined[from + i];
        EXPECT_EQ(sample.start, part[i].start + offset);
        EXPECT_EQ(sample.syncPoint, part[i].syncPoint);
        EXPECT_EQ(sample.data, i == 0 ? Concat({prefix, part[i].data}) : part[i].data);
        if (i != 0) {
            EXPECT_FALSE(sample.hasMediaType);
        }
    }
}

// Where the second part starts on the joined file's time line.
REFERENCE_TIME SecondPartOffset(const Bytes &first) {
    uint32_t last = 0;
    for (const FileTag &tag : TagsOfFile(first)) {
        last = std::max(last, tag.timeMs);
    }
    return (REFERENCE_TIME(last) + kGapMs) * kMs;
}

class JoinedPlayback : public ::testing::Test {
protected:
    void SetUp() override {
        if (RecipeFile("h264_aac", 2).empty()) {
            GTEST_SKIP() << "ffmpeg cannot write the recordings";
        }
    }
};

TEST_F(JoinedPlayback, PictureSizeChangeCarriesTheSecondPartsTypeAndParameterSets) {
    const Bytes first = RecipeFile("h264_aac", 2);
    const Bytes second = RecipeFile("h264_aac_640x360", 2);
    const Played one = Play(first);
    const Played two = Play(second);
    const REFERENCE_TIME offset = SecondPartOffset(first);
    const Bytes units = UnitsOf(PARAMETER_SETS_AVC, RecordOfFile(second));
    ASSERT_FALSE(units.empty());

    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "downstream refuses the new type" : "downstream takes it");
        const Played joined = Play(JoinRecordings(first, second), refuse);
        ASSERT_EQ(joined.video.size(), one.video.size() + two.video.size());
        ASSERT_EQ(joined.audio.size(), one.audio.size() + two.audio.size());
        ExpectSameSamples(joined.video, 0, one.video, 0);
        ExpectSameSamples(joined.video, one.video.size(), two.video, offset, units);
        ExpectSameSamples(joined.audio, 0, one.audio, 0);
        ExpectSameSamples(joined.audio, one.audio.size(), two.audio, offset);
        EXPECT_TRUE(Carrying(joined.audio).empty()) << "the same AAC configuration";
        if (refuse) {
            EXPECT_TRUE(Carrying(joined.video).empty());
            continue;
        }
        ASSERT_EQ(Carrying(joined.video), std::vector<size_t>{one.video.size()});
        const SinkSample &changed = joined.video[one.video.size()];
        EXPECT_EQ(WithoutBitRate(changed.mediaType), WithoutBitRate(two.videoType));
        EXPECT_GE(changed.bufferSize, 640 * 360 * 3 / 2) << "buffers for the larger pictures";
    }
}

TEST_F(JoinedPlayback, SoundFormatChangeCarriesTheSecondPartsType) {
    const Bytes first = RecipeFile("aac_44k_stereo", 2);
    const Bytes second = RecipeFile("aac_22k_mono", 2);
    const Played one = Play(first);
    const Played two = Play(second);
    const Played joined = Play(JoinRecordings(first, second));
    ASSERT_EQ(joined.audio.size(), one.audio.size() + two.audio.size());
    ExpectSameSamples(joined.audio, 0, one.audio, 0);
    ExpectSameSamples(joined.audio, one.audio.size(), two.audio, SecondPartOffset(first));
    ASSERT_EQ(Carrying(joined.audio), std::vector<size_t>{one.audio.size()});
    EXPECT_EQ(joined.audio[one.audio.size()].mediaType, two.audioType);
    EXPECT_NE(two.audioType, one.audioType);
}

// A seek to the other side of the change from where the last run stopped reading has the first
// sample of the run carry the type of the part it lands in; one to the same side carries none. (A
// seek forward across the change after reading stopped before it is the engine's test.)
TEST_F(JoinedPlayback, SeekCarriesTheTypeInForceWhereItLands) {
    const Bytes first = RecipeFile("h264_aac", 2);
    const Bytes second = RecipeFile("h264_aac_640x360", 2);
    const CMediaType small = WithoutBitRate(Play(first).videoType);
    const CMediaType large = WithoutBitRate(Play(second).videoType);
    SplitterGraph g(JoinRecordings(first, second));
    g.ConnectAll();
    ASSERT_EQ(g.graph.Pause(), S_OK);
    ASSERT_TRUE(g.video->WaitForEndOfStream(kWaitMs));
    ComPtr<IMediaSeeking> seeking = SplitterGraph::SeekingOf(g.VideoPin());
    struct Case {
        REFERENCE_TIME start;
        const CMediaType *carried;  // null for none
    };
    // Each run reads to the end of the file, where the large part's type is the connected one.
    const Case cases[] = {
        {500 * kMs, &small}, {2500 * kMs, nullptr}, {1000 * kMs, &small}, {3000 * kMs, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start / kMs);
        LONGLONG start = c.start;
        ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
        SinkEvent segment;
        SinkSample sample;
        ASSERT_TRUE(FirstSampleOfRun(*g.video.Get(), &segment, &sample));
        ASSERT_EQ(sample.hasMediaType, c.carried != nullptr);
        if (c.carried != nullptr) {
            EXPECT_EQ(WithoutBitRate(sample.mediaType), *c.carried);
        }
        ASSERT_TRUE(g.video->WaitForEndOfStream(kWaitMs));
    }
}

// Sequence starts before every key frame, x264's parameter sets in every key frame, a recording
// joined to itself: each sample as the file without the repeats delivers it, and no type.
TEST_F(JoinedPlayback, IdenticalRepeatsChangeNothing) {
    const Bytes plain = RecipeFile("h264_aac", 2);
    const Played once = Play(plain);
    const Played repeated = Play(RepeatSequenceStarts(plain));
    ExpectSameSamples(repeated.video, 0, once.video, 0);
    ExpectSameSamples(repeated.audio, 0, once.audio, 0);
    EXPECT_EQ(repeated.video.size(), once.video.size());
    EXPECT_EQ(repeated.audio.size(), once.audio.size());

    const Played twice = Play(JoinRecordings(plain, plain));
    ASSERT_EQ(twice.video.size(), 2 * once.video.size());
    ExpectSameSamples(twice.video, once.video.size(), once.video, SecondPartOffset(plain));
    EXPECT_TRUE(Carrying(twice.video).empty());
    EXPECT_TRUE(Carrying(twice.audio).empty());

    const Played inBand = Play(RecipeFile("h264_aac_repeat_headers", 2));
    EXPECT_EQ(inBand.video.size(), once.video.size());
    EXPECT_TRUE(Carrying(inBand.video).empty());
}

// The frames of a classic-layout H.264 or HEVC file as the tags carry them.
std::vector<Bytes> FramesOf(const Bytes &file) {
    std::vector<Bytes> frames;
    for (const FileTag &tag : TagsOfFile(file)) {
        if (tag.type == 9 && tag.bytes[12] == 1) {
            frames.emplace_back(tag.bytes.begin() + 16, tag.bytes.end());
        }
    }
    return frames;
}

// The HEVC part of a file that changes from H.264 to HEVC and back, alone.
Bytes HevcPartAlone() {
    const Bytes file = CodecChangeFile();
    std::vector<FileTag> part;
    for (const FileTag &tag : TagsOfFile(file)) {
        if (tag.type == 9 && (tag.bytes[11] & 0x0F) == 12) {
            part.push_back(tag);
        }
    }
    return FileOf(FileHeaderOf(file), part);
}

TEST(CodecChangePlayback, OtherCodecGetsItsTypeOrNeverReachesThePin) {
    const Bytes file = CodecChangeFile();
    const std::vector<Bytes> frames = FramesOf(file);
    ASSERT_EQ(frames.size(), 75u);
    const Bytes hevcUnits = UnitsOf(PARAMETER_SETS_HEVC, kHevcMain10Record);
    const Bytes avcUnits = UnitsOf(PARAMETER_SETS_AVC, AvcRecord1080p());
    const Played hevc = Play(HevcPartAlone());

    const Played taken = Play(file);
    ASSERT_EQ(taken.video.size(), 75u) << "every frame of the three parts";
    ASSERT_EQ(Carrying(taken.video), (std::vector<size_t>{25, 50}));
    EXPECT_EQ(taken.video[25].mediaType, hevc.videoType);
    EXPECT_EQ(taken.video[50].mediaType, taken.videoType) << "the first type again";
    for (size_t i = 0; i < 75; i++) {
        const Bytes &prefix = i == 25 ? hevcUnits : i == 50 ? avcUnits : Bytes();
        EXPECT_EQ(taken.video[i].data, Concat({prefix, frames[i]})) << "sample " << i;
    }

    const Played refused = Play(file, true);
    ASSERT_EQ(refused.video.size(), 50u) << "the HEVC part passed over";
    EXPECT_TRUE(Carrying(refused.video).empty());
    for (size_t i = 0; i < refused.video.size(); i++) {
        const size_t frame = i < 25 ? i : i + 25;
        EXPECT_TRUE(refused.video[i].start < 1000 * kMs || refused.video[i].start >= 2000 * kMs)
            << "sample " << i;
        // Its own type did not change back, but the parameter sets still go in-band.
        EXPECT_EQ(refused.video[i].data, Concat({frame == 50 ? avcUnits : Bytes(), frames[frame]}))
            << "sample " << i;
    }
}

TEST(CodecChangePlayback, PassingOverStartsAndEndsWithALogLine) {
    setenv(LOG_ENVIRONMENT_VARIABLE, "stderr", 1);
    testing::internal::CaptureStderr();
    const Played refused = Play(CodecChangeFile(), true);
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv(LOG_ENVIRONMENT_VARIABLE);
    EXPECT_EQ(refused.video.size(), 50u);
    EXPECT_NE(err.find("Ostrel FLV Splitter: video packets of HEVC passed over: downstream takes "
                       "no type of it (0x8004022A), the pin stays H.264\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Ostrel FLV Splitter: video packets of H.264 delivered again after 25 "
                       "passed over\n"),
              std::string::npos)
        << err;
}

}  // namespace
}  // namespace fixture
