// The engine against ffmpeg: short files that ffmpeg writes at test time must open with the
// streams ffprobe reports, walk tag by tag through the packets ffprobe lists, and seek to the
// key frames (audio only: the packets) ffprobe places at or before each target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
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
using fixture::OnPath;
using fixture::ProbeFields;
using fixture::ProbeNumber;

// One recipe to encode and what to expect of it. The names also label the tests, so they must be
// unique and free of characters other than letters, digits and underscores.
struct Encoding {
    const char *name;  // of the recipe in tests/support/ffmpeg_recipes.txt
    int seconds;
    bool indexed;  // onMetaData carries a keyframe index
};

const Encoding kEncodings[] = {
    {"h263_mp3", 3, false},      {"h263_pcm_index", 3, true}, {"h264_aac", 4, false},
    {"h264_aac_index", 4, true}, {"alaw", 3, false},          {"mulaw", 3, false},
    {"speex", 3, false},         {"nellymoser_8k", 3, false}, {"nellymoser", 3, false},
    {"adpcm", 3, false},         {"mp3_only", 3, false},
};

// Takes the packets of all streams in the order ffprobe lists them, with no choice of track. A
// failed probe is recorded and leaves the callers to stop on too few packets.
std::vector<Packet> ProbePackets(const std::string &path) {
    std::vector<ProbeFields> records;
    EXPECT_TRUE(fixture::Probe(path, "packet=codec_type,pts,dts,pos,size,flags", &records)) << path;
    std::vector<Packet> packets;
    for (const ProbeFields &f : records) {
        const uint32_t kind = f.at("codec_type") == "video" ? FLV_KIND_VIDEO : FLV_KIND_AUDIO;
        // The dts goes before the pts, the reverse of the order in the query. A K anywhere in the
        // flags, as in "K__", marks a key frame.
        packets.push_back({kind, ProbeNumber(f, "dts"), ProbeNumber(f, "pts"),
                           ProbeNumber(f, "pos"), ProbeNumber(f, "size"),
                           f.at("flags").find('K') != std::string::npos});
    }
    return packets;
}

uint32_t VideoCodecId(const std::string &name) {
    return name == "flv1" ? FLV_VIDEO_H263 : name == "h264" ? FLV_VIDEO_AVC : 0;
}

// The rate matters for Nellymoser alone, where one ffprobe name covers two FLV codec ids: 8000 Hz
// gives the 8K id, any other rate the general one.
uint32_t AudioCodecId(const std::string &name, int64_t sampleRate) {
    if (name == "mp3")
        return FLV_AUDIO_MP3;
    if (name == "pcm_alaw")
        return FLV_AUDIO_G711_ALAW;
    if (name == "pcm_mulaw")
        return FLV_AUDIO_G711_MULAW;
    if (name == "speex")
        return FLV_AUDIO_SPEEX;
    if (name == "adpcm_swf")
        return FLV_AUDIO_ADPCM;
    if (name == "nellymoser")
        return sampleRate == 8000 ? FLV_AUDIO_NELLYMOSER_8K : FLV_AUDIO_NELLYMOSER;
    if (name == "pcm_s16le")
        return FLV_AUDIO_PCM_LE;
    return name == "aac" ? FLV_AUDIO_AAC : 0;
}

class FfmpegCrossCheck : public crosscheck::EncodedFileTest<Encoding> {
protected:
    static void SetUpTestSuite() {
        // Both tools are needed: ffmpeg writes the files and ffprobe supplies the expected values.
        OpenScratchDirectory(OnPath("ffmpeg") && OnPath("ffprobe"), "ostrel-ff");
    }

    void SetUp() override {
        if (!available_)
            GTEST_SKIP() << "ffmpeg or ffprobe is not on PATH";
        ASSERT_TRUE(directory_->ok());
        path_ = directory_->File(std::string(GetParam().name) + ".flv");
        // Encoded once for all the tests of one encoding.
        if (!std::filesystem::exists(path_)) {
            std::string output;
            // The recipe text is looked up by the row's name and filled in with its length; stderr
            // is joined to the output so that a failure shows ffmpeg's own message.
            const std::string command =
                fixture::FfmpegCommand(fixture::FfmpegRecipe(GetParam().name, GetParam().seconds),
                                       path_) +
                " 2>&1";
            ASSERT_TRUE(fixture::RunCommand(command, &output)) << command << "\n" << output;
        }
        // Outside the branch above, so that a test which finds the file already encoded still
        // loads it.
        ReadEncodedFile();
    }
};

TEST_P(FfmpegCrossCheck, StreamsMatchFfprobe) {
    MemorySource memory(bytes_);
    const FlvByteSource source = memory.Source();
    FlvParser *parser = nullptr;
    ASSERT_EQ(FlvOpen(&source, &parser), FLV_OK);
    FlvStreamInfo info;
    ASSERT_EQ(FlvGetStreamInfo(parser, &info), FLV_OK);
    std::vector<ProbeFields> streams;
    EXPECT_TRUE(fixture::Probe(
        path_, "stream=codec_type,codec_name,width,height,sample_rate,channels", &streams))
        << path_;
    // Collected from the streams ffprobe lists, so the final comparison catches both a stream the
    // engine misses and one it makes up. An audio-only file ends with FLV_INFO_AUDIO alone.
    uint32_t expectedFlags = 0;
    for (const ProbeFields &stream : streams) {
        const std::string &name = stream.at("codec_name");
        SCOPED_TRACE(name);
        if (stream.at("codec_type") == "video") {
            expectedFlags |= FLV_INFO_VIDEO;
            EXPECT_EQ(info.videoCodecId, VideoCodecId(name));
            EXPECT_EQ(info.width, ProbeNumber(stream, "width"));
            EXPECT_EQ(info.height, ProbeNumber(stream, "height"));
        } else {
            // Any stream that is not video is taken as audio, which holds for the files these
            // recipes write.
            expectedFlags |= FLV_INFO_AUDIO;
            EXPECT_EQ(info.audioCodecId, AudioCodecId(name, ProbeNumber(stream, "sample_rate")));
            EXPECT_EQ(info.sampleRate, ProbeNumber(stream, "sample_rate"));
            EXPECT_EQ(info.channels, ProbeNumber(stream, "channels"));
        }
    }
    EXPECT_EQ(info.flags & (FLV_INFO_VIDEO | FLV_INFO_AUDIO), expectedFlags);
    FlvFreeStreamInfo(&info);
    FlvClose(parser);
}

TEST_P(FfmpegCrossCheck, WalkDeliversThePacketsFfprobeLists) {
    const std::vector<Packet> probed = ProbePackets(path_);
    ASSERT_FALSE(probed.empty());
    MemorySource memory(bytes_);
    const FlvByteSource source = memory.Source();
    FlvParser *parser = nullptr;
    Walk walk = {};
    ASSERT_EQ(FlvOpen(&source, &parser), FLV_OK);
    // The open leaves the parser on the first media tag, where the walk starts.
    EXPECT_EQ(int64_t(FlvGetPosition(parser)) + 4, probed.front().tagStart);

    EXPECT_EQ(WalkToTheEnd(parser, bytes_, &walk), FLV_E_END);
    // At the end the parser stands on the last four bytes, the size field FLV puts after each tag.
    // The same field explains the + 4 used elsewhere: the position is that of the field before a
    // tag, while ffprobe gives the tag itself.
    EXPECT_EQ(FlvGetPosition(parser), bytes_.size() - 4);
    ASSERT_EQ(walk.delivered.size(), probed.size());
    for (size_t i = 0; i < probed.size(); ++i) {
        // Unlike the FFmpeg 8.1 test, no start time is subtracted, so the comparison relies on
        // files whose time line begins at 0.
        Packet expected = probed[i];
        // The walk marks every audio packet as a key, so ffprobe's flag decides for video only.
        expected.key = expected.key || expected.kind == FLV_KIND_AUDIO;
        ASSERT_EQ(walk.delivered[i], expected) << "packet " << i;
    }
    // A lower bound only, since the duration may also cover the length of the last packet. A last
    // dts of 2960 ms asks for at least 29600000 units of 100 ns.
    EXPECT_GE(FlvGetDuration(parser), uint64_t(probed.back().dtsMs) * 10000);
    FlvClose(parser);
}

TEST_P(FfmpegCrossCheck, SeekLandsWhereFfprobePlacesTheTarget) {
    const std::vector<Packet> probed = ProbePackets(path_);
    bool hasVideo = false;
    int64_t lastDts = 0;
    for (const Packet &p : probed) {
        // One video packet anywhere is enough to change the rule for the landings, so the whole
        // list has to be read before they are chosen.
        hasVideo = hasVideo || p.kind == FLV_KIND_VIDEO;
        lastDts = std::max(lastDts, p.dtsMs);
    }
    // With video the engine lands on a key frame, without on any packet.
    std::vector<Packet> landings;
    for (const Packet &p : probed)
        if (!hasVideo || (p.kind == FLV_KIND_VIDEO && p.key))
            landings.push_back(p);
    // The targets below read landings[1], so a shorter list must stop the test here.
    ASSERT_GE(landings.size(), 3u);

    MemorySource memory(bytes_);
    memory.RecordLog(true);
    const FlvByteSource source = memory.Source();
    FlvParser *parser = nullptr;
    ASSERT_EQ(FlvOpen(&source, &parser), FLV_OK);
    EXPECT_EQ(crosscheck::KeptIndex(memory.logLines()), GetParam().indexed);
    // Covers a target exactly on the first and second landing, one just behind the second, and the
    // latest stamp in the file. Audio packets lie close together, so without video the 1 ms step
    // shows that the seek does not round up to the next packet.
    std::vector<int64_t> targets = {landings.front().dtsMs, landings[1].dtsMs,
                                    landings[1].dtsMs + 1, lastDts};
    for (int percent : {13, 30, 50, 71, 90, 99})
        targets.push_back(lastDts * percent / 100);
    for (int64_t targetMs : targets) {
        // Stays null when no landing lies at or before the target, and that target is then
        // skipped. Otherwise the last match wins, which needs landings in rising dts order.
        const Packet *expected = nullptr;
        for (const Packet &p : landings)
            if (p.dtsMs <= targetMs)
                expected = &p;
        if (!expected)
            continue;
        SCOPED_TRACE(testing::Message() << "target " << targetMs << " ms, expected " << *expected);
        // The variable carries the target in and the landing time out, both in 100 ns units: a
        // target of 1001 ms goes in as 10010000 and comes back as 10000000 if the landing is at
        // 1000 ms.
        uint64_t time = uint64_t(targetMs) * 10000;
        ASSERT_EQ(FlvSeekToTime(parser, &time), FLV_OK);
        EXPECT_EQ(time, uint64_t(expected->dtsMs) * 10000);
        // Here the parser must stand directly at the landing's tag, with no packets read first to
        // reach it.
        EXPECT_EQ(int64_t(FlvGetPosition(parser)) + 4, expected->tagStart);
    }
    FlvClose(parser);
}

INSTANTIATE_TEST_SUITE_P(Encodings, FfmpegCrossCheck, testing::ValuesIn(kEncodings),
                         [](const testing::TestParamInfo<Encoding> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
