// The engine against FFmpeg 8.1 on the enhanced layouts: files that Debian's ffmpeg encodes into
// MP4 and 8.1 stream-copies into FLV must open with the streams 8.1 reports, walk through the
// packets 8.1's demuxer lists for the first stream of each kind (track 0), and seek to the key
// frames it places at or before each target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/flv.h"
#include "tests/engine/crosscheck_support.h"
#include "tests/support/external_tools.h"
#include "tests/support/files.h"
#include "tests/support/memory_source.h"

namespace {

using crosscheck::Packet;
using crosscheck::Walk;
using crosscheck::WalkToTheEnd;
using fixture::MemorySource;

// One row of the test matrix. The name becomes the base of the scratch .mp4 and .flv and the
// suffix of the test name, so it must be unique and hold only letters, digits and underscores.
struct Encoding {
    const char *name;
    const char *ffmpegArguments;  // Debian's ffmpeg: inputs and codecs of the MP4
    // Besides going to the remux command, a non-empty value makes the seek test expect that the
    // open keeps a keyframe index, so a flag that writes no index does not fit here.
    const char *flvflags;         // 8.1's FLV muxer flags, or ""
    uint32_t videoCodecId;        // as the tags name the codec
    uint32_t audioCodecId;
    uint32_t channels;  // mono AAC is reported as stereo
};

// These literals are pasted together by adjacency, so the blank at the end of an input keeps it
// apart from the next argument. X265 ends without one because the rows append ":bframes=N" to its
// -x265-params list.
#define TEST_VIDEO "-f lavfi -i testsrc=size=160x120:rate=25:duration=3 "
#define TEST_AUDIO "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=3 "
#define X265 "-c:v libx265 -preset ultrafast -pix_fmt yuv420p -g 25 -x265-params log-level=error"
#define X264 "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 "

// Three seconds at 25 frames per second with -g 25 give 75 frames and a key frame about every
// second, which supplies the three key frames the seek test asks for.
const Encoding kEncodings[] = {
    {"hevc_aac", TEST_VIDEO TEST_AUDIO X265 ":bframes=0 -c:a aac -b:a 64k", "", FLV_FOURCC_HEVC,
     FLV_AUDIO_AAC, 2},
    {"hevc_bframes_opus", TEST_VIDEO TEST_AUDIO X265 ":bframes=3 -c:a libopus -b:a 48k",
     "add_keyframe_index", FLV_FOURCC_HEVC, FLV_FOURCC_OPUS, 1},
    {"av1_opus",
     TEST_VIDEO TEST_AUDIO "-c:v libsvtav1 -preset 12 -g 25 -pix_fmt yuv420p -c:a libopus -ac 2",
     "", FLV_FOURCC_AV1, FLV_FOURCC_OPUS, 2},
    {"vp9_flac",
     TEST_VIDEO TEST_AUDIO "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 25 -pix_fmt "
                           "yuv420p -c:a flac -strict -2",
     "add_keyframe_index", FLV_FOURCC_VP9, FLV_FOURCC_FLAC, 1},
    {"h264_ac3", TEST_VIDEO TEST_AUDIO X264 "-c:a ac3 -b:a 96k", "", FLV_VIDEO_AVC, FLV_FOURCC_AC3,
     1},
    {"h264_eac3_51", TEST_VIDEO TEST_AUDIO X264 "-bf 2 -c:a eac3 -ac 6 -b:a 192k", "",
     FLV_VIDEO_AVC, FLV_FOURCC_EAC3, 6},
    {"h264_aac_51", TEST_VIDEO TEST_AUDIO X264 "-bf 2 -c:a aac -ac 6 -b:a 192k",
     "add_keyframe_index", FLV_VIDEO_AVC, FLV_AUDIO_AAC, 6},
    {"multitrack",
     TEST_VIDEO TEST_AUDIO "-map 0:v -map 0:v -map 1:a -map 1:a -c:v:0 libx264 -preset veryfast "
                           "-pix_fmt yuv420p -g 25 -c:v:1 libx265 -preset ultrafast -x265-params "
                           "log-level=error -c:a:0 aac -c:a:1 libopus",
     "", FLV_VIDEO_AVC, FLV_AUDIO_AAC, 2},
};

// The number after "key": in one JSON line of the oracle.
int64_t JsonNumber(const std::string &line, const std::string &key) {
    // The quotes and the colon belong to the search, so a key never matches inside a longer one.
    // They also make the 3 added below: for "dts":40 found at 0, 0 + 3 + 3 = 6 is the index of the
    // 4. A missing key gives -1.
    const size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos)
        return -1;
    return std::strtoll(line.c_str() + at + key.size() + 3, nullptr, 10);
}

// A plain text match, not a parse: the caller's text must have the oracle's exact spelling, with
// no blank after the colon.
bool JsonHas(const std::string &line, const std::string &text) {
    return line.find(text) != std::string::npos;
}

// 8.1's packets of the first video and the first audio stream, in file order.
// Where the engine's time line begins: the earliest of the streams' first tags. Delivery times
// and seek positions count from it; tag times stay as stored.
int64_t StartMs(const std::vector<Packet> &packets) {
    int64_t start = INT64_MAX;
    bool seen[2] = {false, false};
    for (const Packet &p : packets) {
        const int slot = p.kind == FLV_KIND_VIDEO ? 0 : 1;
        // Only the first packet of each kind counts, even if a later one has a smaller stamp.
        // First tags at 40 ms for video and 21 ms for audio give 21; no packets at all give 0.
        if (!seen[slot]) {
            seen[slot] = true;
            start = std::min(start, p.dtsMs);
        }
    }
    return start == INT64_MAX ? 0 : start;
}

// Works in two passes, because the stream with the lowest index need not be the first to appear in
// the file: the first pass finds the lowest index of each kind, the second keeps only those two
// streams. A failed command is recorded but does not stop the test here; the callers' checks on
// the packet count do.
std::vector<Packet> OraclePackets(const std::string &path) {
    std::string output;
    EXPECT_TRUE(fixture::RunCommand(
        fixture::Ffmpeg8Command("packets " + fixture::ShellQuote(path)) + " 2>/dev/null", &output));
    std::vector<std::string> all;
    int64_t firstVideo = -1;
    int64_t firstAudio = -1;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const int64_t stream = JsonNumber(line, "stream");
        // The reference picks which minimum this line updates; whatever is not video counts as
        // audio. A negative value means that no stream of the kind has been seen yet.
        int64_t &first = JsonHas(line, "\"type\":\"video\"") ? firstVideo : firstAudio;
        if (first < 0 || stream < first)
            first = stream;
        all.push_back(line);
    }
    std::vector<Packet> packets;
    for (const std::string &line : all) {
        const bool video = JsonHas(line, "\"type\":\"video\"");
        if (JsonNumber(line, "stream") != (video ? firstVideo : firstAudio))
            continue;
        // The dts goes before the pts, and the oracle's "pos" becomes the tagStart that the tests
        // compare with the parser's position.
        packets.push_back({video ? FLV_KIND_VIDEO : FLV_KIND_AUDIO, JsonNumber(line, "dts"),
                           JsonNumber(line, "pts"), JsonNumber(line, "pos"),
                           JsonNumber(line, "size"), JsonHas(line, "\"key\":true")});
    }
    return packets;
}

class Ffmpeg8CrossCheck : public crosscheck::EncodedFileTest<Encoding> {
protected:
    static void SetUpTestSuite() {
        OpenScratchDirectory(fixture::OnPath("ffmpeg") && fixture::Ffmpeg8Available(),
                             "ostrel-ff8");
    }

    void SetUp() override {
        // A skip in SetUp returns at once and keeps the test body from running, so nothing below
        // needs the tools to exist.
        if (!available_)
            GTEST_SKIP() << "ffmpeg or FFmpeg 8.1 (scripts/install-deps) is missing";
        ASSERT_TRUE(directory_->ok());
        path_ = directory_->File(std::string(GetParam().name) + ".flv");
        // The scratch directory belongs to the suite, so the first test of an encoding makes the
        // file and the others reuse it. It takes two steps: the encoder writes an MP4, then FFmpeg
        // 8.1 copies its streams into FLV.
        if (!std::filesystem::exists(path_)) {
            const std::string mp4 = directory_->File(std::string(GetParam().name) + ".mp4");
            std::string output;
            std::string command = fixture::FfmpegCommand(GetParam().ffmpegArguments, mp4) + " 2>&1";
            ASSERT_TRUE(fixture::RunCommand(command, &output)) << command << "\n" << output;
            command =
                fixture::Ffmpeg8Command("remux " + fixture::ShellQuote(mp4) + " " +
                                        fixture::ShellQuote(path_) + " " + GetParam().flvflags) +
                " 2>&1";
            ASSERT_TRUE(fixture::RunCommand(command, &output)) << command << "\n" << output;
        }
        ReadEncodedFile();
    }
};

TEST_P(Ffmpeg8CrossCheck, StreamsAreTrackZeroWithTheirParameters) {
    MemorySource memory(bytes_);
    const FlvByteSource source = memory.Source();
    FlvParser *parser = nullptr;
    ASSERT_EQ(FlvOpen(&source, &parser), FLV_OK);
    FlvStreamInfo info;
    ASSERT_EQ(FlvGetStreamInfo(parser, &info), FLV_OK);
    // Other flags may be set as well; the mask limits the check to the presence of both streams.
    EXPECT_EQ(info.flags & (FLV_INFO_VIDEO | FLV_INFO_AUDIO), FLV_INFO_VIDEO | FLV_INFO_AUDIO);
    EXPECT_EQ(info.videoCodecId, GetParam().videoCodecId);
    EXPECT_EQ(info.audioCodecId, GetParam().audioCodecId);
    EXPECT_EQ(info.videoTrackId, 0u);
    EXPECT_EQ(info.audioTrackId, 0u);
    EXPECT_EQ(info.width, 160);
    EXPECT_EQ(info.height, 120);
    EXPECT_EQ(info.sampleRate, 48000u);
    EXPECT_EQ(info.channels, GetParam().channels);
    FlvFreeStreamInfo(&info);
    FlvClose(parser);
}

TEST_P(Ffmpeg8CrossCheck, WalkDeliversThePacketsOfTrackZero) {
    const std::vector<Packet> oracle = OraclePackets(path_);
    ASSERT_FALSE(oracle.empty());
    MemorySource memory(bytes_);
    const FlvByteSource source = memory.Source();
    FlvParser *parser = nullptr;
    Walk walk = {};
    ASSERT_EQ(FlvOpen(&source, &parser), FLV_OK);
    // The open leaves the parser on the first media tag, where the walk starts.
    EXPECT_EQ(int64_t(FlvGetPosition(parser)) + 4, oracle.front().tagStart);
    EXPECT_EQ(WalkToTheEnd(parser, bytes_, &walk), FLV_E_END);
    // This must be an ASSERT: the loop below indexes both lists with one counter.
    ASSERT_EQ(walk.delivered.size(), oracle.size());
    const int64_t startMs = StartMs(oracle);
    for (size_t i = 0; i < oracle.size(); ++i) {
        Packet expected = oracle[i];
        // The walk reports every audio packet as a key, whatever flag the oracle gives it.
        expected.key = expected.key || expected.kind == FLV_KIND_AUDIO;
        // Only the presentation time moves to the engine's time line; dtsMs is compared as stored.
        // With a start of 21 ms, a pts of 101 is expected as 80.
        expected.ptsMs -= startMs;
        ASSERT_EQ(walk.delivered[i], expected) << "packet " << i;
    }
    FlvClose(parser);
}

TEST_P(Ffmpeg8CrossCheck, SeekLandsOnTheKeyFrameAtOrBeforeTheTarget) {
    const std::vector<Packet> oracle = OraclePackets(path_);
    std::vector<Packet> keys;
    int64_t lastDts = 0;
    for (const Packet &p : oracle) {
        // A maximum rather than the last packet's stamp, since audio and video are interleaved and
        // the last tag need not be the latest.
        lastDts = std::max(lastDts, p.dtsMs);
        if (p.kind == FLV_KIND_VIDEO && p.key)
            keys.push_back(p);
    }
    ASSERT_GE(keys.size(), 3u);
    MemorySource memory(bytes_);
    // Recording has to be on before the open, because the lines KeptIndex looks through are those
    // logged by then.
    memory.RecordLog(true);
    const FlvByteSource source = memory.Source();
    FlvParser *parser = nullptr;
    ASSERT_EQ(FlvOpen(&source, &parser), FLV_OK);
    EXPECT_EQ(crosscheck::KeptIndex(memory.logLines()), GetParam().flvflags[0] != '\0');
    // On a key frame, 1 ms behind it, and at the latest stamp of the file; the percentages below
    // add places in between. With lastDts 2960, 50 percent is 1480, which expects the key frame at
    // 1000 if they stand a second apart.
    std::vector<int64_t> targets = {keys[1].dtsMs, keys[1].dtsMs + 1, lastDts};
    for (int percent : {13, 30, 50, 71, 90, 99})
        targets.push_back(lastDts * percent / 100);
    for (int64_t targetMs : targets) {
        // Starting from the first key frame covers targets that lie before it. The loop keeps the
        // last match, so it relies on key frames listed in rising dts order.
        const Packet *expected = &keys.front();
        for (const Packet &p : keys)
            if (p.dtsMs <= targetMs)
                expected = &p;
        SCOPED_TRACE(testing::Message() << "target " << targetMs << " ms, expected " << *expected);
        const int64_t startMs = StartMs(oracle);
        // Seek times count in units of 100 ns, 10000 to the millisecond: 1480 ms is 14800000. The
        // clamp comes before the cast, since a negative difference would turn into a huge unsigned
        // time.
        uint64_t time = uint64_t(std::max<int64_t>(targetMs - startMs, 0)) * 10000;
        ASSERT_EQ(FlvSeekToTime(parser, &time), FLV_OK);
        // The seek overwrites its argument with the time it landed on, which is the key frame's
        // and not the target's.
        EXPECT_EQ(time, uint64_t(expected->dtsMs - startMs) * 10000);
        // An index entry may stand on the tags that precede the key frame.
        FlvPacketHeader packet;
        // Passes over audio, sequence headers and the second video track of the multitrack file.
        // The ASSERT inside also ends the loop if the file runs out before a key frame comes.
        do {
            ASSERT_EQ(FlvNextPacket(parser, &packet), FLV_OK);
        } while (packet.kind != FLV_KIND_VIDEO || packet.isSequenceStart || packet.trackId != 0);
        // Reading the packet has moved the parser on, so the start of its tag is looked up
        // backwards from the current position.
        EXPECT_EQ(int64_t(crosscheck::TagStartBefore(bytes_, FlvGetPosition(parser))),
                  expected->tagStart);
    }
    FlvClose(parser);
}

INSTANTIATE_TEST_SUITE_P(Encodings, Ffmpeg8CrossCheck, testing::ValuesIn(kEncodings),
                         [](const testing::TestParamInfo<Encoding> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
