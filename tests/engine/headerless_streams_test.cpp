// Recordings whose video comes without a sequence header, as live capture and recorders that
// start between sequence headers write them: ffmpeg files with their video sequence-start tags
// taken out. Key frames that carry their parameter sets in-band give the stream the description
// and record the sequence header gave, and playback delivers the packets the oracle lists for
// the file as written; without any parameter sets there is no video stream, and the audio plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "codec/hevc_config.h"
#include "engine/flv.h"
#include "tests/engine/crosscheck_support.h"
#include "tests/support/external_tools.h"
#include "tests/support/files.h"
#include "tests/support/flv_writer.h"
#include "tests/support/memory_source.h"
#include "tests/support/sequence_starts.h"

namespace {

using crosscheck::Packet;
using crosscheck::Walk;
using fixture::Bytes;
using fixture::MemorySource;
using fixture::ProbeFields;
using fixture::ProbeNumber;

struct HeaderlessFile {
    const char *name;
    const char *recipe;
    bool enhanced;       // encoded into MP4, copied into FLV by FFmpeg 8.1, which lists it
    bool parameterSets;  // the key frames carry them in-band
    const char *logged;  // the start of a line the open logs
};

const HeaderlessFile kFiles[] = {
    {"avc_inband", "h264_aac_repeat_headers", false, true,
     "video codec 7: no sequence header; configuration record built from the in-band parameter "
     "sets of the key frame at byte "},
    {"hevc_inband", "hevc_aac_repeat_headers", true, true,
     "video codec 1752589105: no sequence header; configuration record built from the in-band "
     "parameter sets of the key frame at byte "},
    {"avc_without_parameter_sets", "h264_aac", false, false,
     "video codec 7: no key frame carries in-band parameter sets (SPS and PPS) that give a "
     "configuration record either: no video stream is offered"},
};

// The packets of the file as ffprobe, or FFmpeg 8.1 for the enhanced layouts, lists them.
std::vector<Packet> OraclePackets(const std::string &path, bool enhanced) {
    std::vector<Packet> packets;
    if (!enhanced) {
        std::vector<ProbeFields> records;
        EXPECT_TRUE(fixture::Probe(path, "packet=codec_type,pts,dts,pos,size,flags", &records));
        for (const ProbeFields &f : records) {
            const bool video = f.at("codec_type") == "video";
            packets.push_back({video ? FLV_KIND_VIDEO : FLV_KIND_AUDIO, ProbeNumber(f, "dts"),
                               ProbeNumber(f, "pts"), ProbeNumber(f, "pos"), ProbeNumber(f, "size"),
                               !video || f.at("flags").find('K') != std::string::npos});
        }
        return packets;
    }
    std::string output;
    EXPECT_TRUE(fixture::RunCommand(
        fixture::Ffmpeg8Command("packets " + fixture::ShellQuote(path)) + " 2>/dev/null", &output));
    const auto number = [](const std::string &line, const std::string &key) {
        const size_t at = line.find("\"" + key + "\":");
        return at == std::string::npos
                   ? -1
                   : std::strtoll(line.c_str() + at + key.size() + 3, nullptr, 10);
    };
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const bool video = line.find("\"type\":\"video\"") != std::string::npos;
        packets.push_back({video ? FLV_KIND_VIDEO : FLV_KIND_AUDIO, number(line, "dts"),
                           number(line, "pts"), number(line, "pos"), number(line, "size"),
                           !video || line.find("\"key\":true") != std::string::npos});
    }
    return packets;
}

class HeaderlessStreams : public crosscheck::EncodedFileTest<HeaderlessFile> {
protected:
    static void SetUpTestSuite() {
        OpenScratchDirectory(fixture::OnPath("ffmpeg") && fixture::OnPath("ffprobe"),
                             "ostrel-headerless");
        ffmpeg8_ = fixture::Ffmpeg8Available();
    }

    void SetUp() override {
        if (!available_)
            GTEST_SKIP() << "ffmpeg or ffprobe is not on PATH";
        if (GetParam().enhanced && !ffmpeg8_)
            GTEST_SKIP() << "FFmpeg 8.1 (scripts/install-deps) is missing";
        ASSERT_TRUE(directory_->ok());
        path_ = directory_->File(std::string(GetParam().name) + ".flv");
        if (!std::filesystem::exists(path_)) {
            const std::string encoded = GetParam().enhanced ? path_ + ".mp4" : path_;
            std::string output;
            std::string command =
                fixture::FfmpegCommand(fixture::FfmpegRecipe(GetParam().recipe, 4), encoded) +
                " 2>&1";
            ASSERT_TRUE(fixture::RunCommand(command, &output)) << command << "\n" << output;
            if (GetParam().enhanced) {
                command = fixture::Ffmpeg8Command("remux " + fixture::ShellQuote(encoded) + " " +
                                                  fixture::ShellQuote(path_)) +
                          " 2>&1";
                ASSERT_TRUE(fixture::RunCommand(command, &output)) << command << "\n" << output;
            }
        }
        ReadEncodedFile();
        headerless_ = fixture::WithoutVideoSequenceStarts(bytes_);
        ASSERT_EQ(headerless_.removed.size(), 1u);
    }

    static inline bool ffmpeg8_ = false;
    fixture::EditedFile headerless_;
};

// A file opened over memory, its log kept.
struct Opened {
    explicit Opened(const Bytes &bytes) : memory(bytes) {
        memory.RecordLog(true);
        const FlvByteSource source = memory.Source();
        result = FlvOpen(&source, &parser);
        if (result == FLV_OK) {
            EXPECT_EQ(FlvGetStreamInfo(parser, &info), FLV_OK);
        }
    }
    ~Opened() {
        FlvFreeStreamInfo(&info);
        FlvClose(parser);
    }

    MemorySource memory;
    FlvParser *parser = nullptr;
    FlvStreamInfo info = {};
    uint32_t result = FLV_E_INVALID_ARG;
};

Bytes VideoRecord(const FlvStreamInfo &info) {
    return info.videoConfig ? Bytes(info.videoConfig, info.videoConfig + info.videoConfigSize)
                            : Bytes();
}

Bytes HevcUnits(const Bytes &record, uint32_t nalType) {
    HevcDecoderConfig config;
    EXPECT_EQ(HevcParseDecoderConfig(record.data(), uint32_t(record.size()), &config), 1);
    Bytes units(HevcCopyNalUnits(&config, nalType, nullptr));
    HevcCopyNalUnits(&config, nalType, units.data());
    return units;
}

void ExpectSameVideo(const FlvStreamInfo &built, const FlvStreamInfo &original) {
    EXPECT_EQ(built.videoCodec, original.videoCodec);
    EXPECT_EQ(built.videoCodecId, original.videoCodecId);
    EXPECT_EQ(built.videoTrackId, original.videoTrackId);
    EXPECT_EQ(built.width, original.width);
    EXPECT_EQ(built.height, original.height);
    EXPECT_EQ(built.sarX, original.sarX);
    EXPECT_EQ(built.sarY, original.sarY);
    EXPECT_EQ(built.frameDuration, original.frameDuration);
    EXPECT_EQ(built.videoBitrate, original.videoBitrate);
    EXPECT_EQ(built.videoProfile, original.videoProfile);
    EXPECT_EQ(built.videoLevel, original.videoLevel);
    EXPECT_EQ(built.bitDepth, original.bitDepth);
    EXPECT_EQ(built.chromaFormat, original.chromaFormat);
    EXPECT_EQ(built.colorPrimaries, original.colorPrimaries);
    EXPECT_EQ(built.transferCharacteristics, original.transferCharacteristics);
    EXPECT_EQ(built.matrixCoefficients, original.matrixCoefficients);
    EXPECT_EQ(built.fullRange, original.fullRange);
}

void ExpectSameAudio(const FlvStreamInfo &headerless, const FlvStreamInfo &original) {
    EXPECT_EQ(headerless.audioCodec, original.audioCodec);
    EXPECT_EQ(headerless.sampleRate, original.sampleRate);
    EXPECT_EQ(headerless.bitsPerSample, original.bitsPerSample);
    EXPECT_EQ(headerless.channels, original.channels);
    EXPECT_EQ(headerless.audioBitrate, original.audioBitrate);
    EXPECT_EQ(Bytes(headerless.audioConfig, headerless.audioConfig + headerless.audioConfigSize),
              Bytes(original.audioConfig, original.audioConfig + original.audioConfigSize));
}

// The description the sequence header gave: the same fields, and for H.264 the same avcC. The
// hvcC built holds the VPS, SPS and PPS arrays after the same fixed part; FFmpeg's record adds
// an array of the SEI its encoder put beside them.
TEST_P(HeaderlessStreams, DescriptionIsTheOneTheSequenceHeaderGave) {
    Opened original(bytes_);
    Opened headerless(headerless_.bytes);
    ASSERT_EQ(original.result, FLV_OK);
    ASSERT_EQ(headerless.result, FLV_OK);
    ExpectSameAudio(headerless.info, original.info);
    if (!GetParam().parameterSets) {
        EXPECT_EQ(headerless.info.flags & (FLV_INFO_VIDEO | FLV_INFO_AUDIO), FLV_INFO_AUDIO);
        EXPECT_EQ(headerless.info.videoConfig, nullptr);
        return;
    }
    EXPECT_EQ(headerless.info.flags, original.info.flags);
    ExpectSameVideo(headerless.info, original.info);
    const Bytes built = VideoRecord(headerless.info);
    const Bytes written = VideoRecord(original.info);
    ASSERT_GE(built.size(), 23u);
    if (headerless.info.videoCodec == FLV_CODEC_AVC) {
        EXPECT_EQ(built, written);
        return;
    }
    EXPECT_EQ(Bytes(built.begin(), built.begin() + 22),
              Bytes(written.begin(), written.begin() + 22));
    EXPECT_EQ(built[22], 3u);
    for (uint32_t type : {HEVC_NAL_VPS, HEVC_NAL_SPS, HEVC_NAL_PPS})
        EXPECT_EQ(HevcUnits(built, type), HevcUnits(written, type)) << "NAL type " << type;
}

// Every packet the oracle lists for the file as written, at its place in the edited file, and
// the line the open logs; without parameter sets the audio packets.
TEST_P(HeaderlessStreams, PlaybackDeliversThePacketsOfTheFileAsWritten) {
    std::vector<Packet> expected;
    for (Packet p : OraclePackets(path_, GetParam().enhanced)) {
        if (!GetParam().parameterSets && p.kind == FLV_KIND_VIDEO)
            continue;
        p.tagStart = headerless_.Moved(p.tagStart);
        expected.push_back(p);
    }
    ASSERT_FALSE(expected.empty());
    int64_t startMs = INT64_MAX;
    for (const Packet &p : expected)
        startMs = std::min(startMs, p.dtsMs);
    for (Packet &p : expected)
        p.ptsMs -= startMs;
    Opened headerless(headerless_.bytes);
    ASSERT_EQ(headerless.result, FLV_OK);
    size_t logged = 0;
    for (const std::string &line : headerless.memory.logLines())
        logged += line.rfind(GetParam().logged, 0) == 0;
    EXPECT_EQ(logged, 1u);
    EXPECT_EQ(int64_t(FlvGetPosition(headerless.parser)) + 4, expected.front().tagStart);
    Walk walk;
    EXPECT_EQ(crosscheck::WalkToTheEnd(headerless.parser, headerless_.bytes, &walk), FLV_E_END);
    // The tags of a video stream the description leaves out reach no pin: the clients offer
    // the streams the description holds.
    if (!GetParam().parameterSets)
        walk.delivered.erase(
            std::remove_if(walk.delivered.begin(), walk.delivered.end(),
                           [](const Packet &p) { return p.kind == FLV_KIND_VIDEO; }),
            walk.delivered.end());
    ASSERT_EQ(walk.delivered.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(walk.delivered[i], expected[i]) << "packet " << i;
}

INSTANTIATE_TEST_SUITE_P(Files, HeaderlessStreams, testing::ValuesIn(kFiles),
                         [](const testing::TestParamInfo<HeaderlessFile> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
