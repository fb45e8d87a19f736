// Files as live capture, recorders and restreaming servers write them, made by Debian's ffmpeg
// and edited where ffmpeg cannot write the layout: the engine reads what ffprobe reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/flv.h"
#include "tests/engine/crosscheck_support.h"
#include "tests/support/external_tools.h"
#include "tests/support/files.h"
#include "tests/support/flv_writer.h"
#include "tests/support/memory_source.h"

namespace {

using crosscheck::Packet;
using crosscheck::Walk;
using fixture::Bytes;
using fixture::MemorySource;
using fixture::OnPath;
using fixture::ProbeFields;
using fixture::ProbeNumber;

// One tag of a file: where its header starts, its type, data size and time.
struct Tag {
    uint64_t start;
    uint32_t type;
    uint32_t dataSize;
    uint32_t timeMs;
};

std::vector<Tag> TagsOf(const Bytes &bytes) {
    std::vector<Tag> tags;
    for (uint64_t at = 13; at + 11 <= bytes.size();) {
        const Tag tag = {at, bytes[at], crosscheck::BigEndian(bytes, at + 1, 3),
                         crosscheck::BigEndian(bytes, at + 4, 3) | uint32_t(bytes[at + 7]) << 24};
        tags.push_back(tag);
        at += 11 + tag.dataSize + 4;
    }
    return tags;
}

// The file with the data of `tag` replaced by `data`, its DataSize and PreviousTagSize set to fit.
Bytes WithTagData(const Bytes &bytes, const Tag &tag, const Bytes &data) {
    Bytes out(bytes.begin(), bytes.begin() + tag.start + 11);
    const uint32_t size = uint32_t(data.size());
    for (int i = 0; i < 3; ++i)
        out[tag.start + 1 + i] = uint8_t(size >> (16 - 8 * i));
    out.insert(out.end(), data.begin(), data.end());
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t((size + 11) >> (24 - 8 * i)));
    out.insert(out.end(), bytes.begin() + tag.start + 11 + tag.dataSize + 4, bytes.end());
    return out;
}

std::vector<Packet> ProbePackets(const std::string &path) {
    std::vector<ProbeFields> records;
    EXPECT_TRUE(fixture::Probe(path, "packet=codec_type,pts,dts,pos,size,flags", &records)) << path;
    std::vector<Packet> packets;
    for (const ProbeFields &f : records) {
        const uint32_t kind = f.at("codec_type") == "video" ? FLV_KIND_VIDEO : FLV_KIND_AUDIO;
        packets.push_back({kind, ProbeNumber(f, "dts"), ProbeNumber(f, "pts"),
                           ProbeNumber(f, "pos"), ProbeNumber(f, "size"),
                           f.at("flags").find('K') != std::string::npos || kind == FLV_KIND_AUDIO});
    }
    return packets;
}

// A file of a recipe, edited by `edit` (none: as ffmpeg wrote it).
struct CaptureFile {
    const char *name;
    const char *recipe;
    int seconds;
    std::function<Bytes(const Bytes &)> edit;
    const char *logged;  // a log line playback must write once; null for none
};

// The first AAC frame at or after 2 s, cut to the one byte of its sound format.
Bytes CutAacFrameToItsFirstByte(const Bytes &bytes) {
    for (const Tag &tag : TagsOf(bytes))
        if (tag.type == 8 && tag.timeMs >= 2000 && bytes[tag.start + 12] == 1)
            return WithTagData(bytes, tag, {bytes[tag.start + 11]});
    ADD_FAILURE() << "no AAC frame after 2 s";
    return bytes;
}

const CaptureFile kFiles[] = {
    {"audio_lead", "h264_aac_audio_lead", 4, nullptr, nullptr},
    {"aac_frame_cut_short", "h264_aac", 4, CutAacFrameToItsFirstByte,
     "passed over: shorter than its codec header"},
};

class CaptureFiles : public crosscheck::EncodedFileTest<CaptureFile> {
protected:
    static void SetUpTestSuite() {
        OpenScratchDirectory(OnPath("ffmpeg") && OnPath("ffprobe"), "ostrel-capture");
    }

    void SetUp() override {
        if (!available_)
            GTEST_SKIP() << "ffmpeg or ffprobe is not on PATH";
        ASSERT_TRUE(directory_->ok());
        path_ = directory_->File(std::string(GetParam().name) + ".flv");
        if (!std::filesystem::exists(path_)) {
            const std::string raw = path_ + ".raw.flv";
            std::string output;
            const std::string command =
                fixture::FfmpegCommand(fixture::FfmpegRecipe(GetParam().recipe, GetParam().seconds),
                                       raw) +
                " 2>&1";
            ASSERT_TRUE(fixture::RunCommand(command, &output)) << command << "\n" << output;
            const std::string written = fixture::ReadWholeFile(raw);
            Bytes bytes(written.begin(), written.end());
            if (GetParam().edit)
                bytes = GetParam().edit(bytes);
            fixture::WriteWholeFile(path_, bytes);
        }
        ReadEncodedFile();
    }
};

// The streams ffprobe finds, with their picture size and sound format.
TEST_P(CaptureFiles, StreamsAreThoseFfprobeFinds) {
    std::vector<ProbeFields> streams;
    ASSERT_TRUE(
        fixture::Probe(path_, "stream=codec_type,width,height,sample_rate,channels", &streams));
    MemorySource memory(bytes_);
    const FlvByteSource source = memory.Source();
    FlvParser *parser = nullptr;
    ASSERT_EQ(FlvOpen(&source, &parser), FLV_OK);
    FlvStreamInfo info;
    ASSERT_EQ(FlvGetStreamInfo(parser, &info), FLV_OK);
    uint32_t expected = 0;
    for (const ProbeFields &stream : streams) {
        if (stream.at("codec_type") == "video") {
            expected |= FLV_INFO_VIDEO;
            EXPECT_EQ(info.width, ProbeNumber(stream, "width"));
            EXPECT_EQ(info.height, ProbeNumber(stream, "height"));
        } else {
            expected |= FLV_INFO_AUDIO;
            EXPECT_EQ(info.sampleRate, ProbeNumber(stream, "sample_rate"));
            EXPECT_EQ(info.channels, ProbeNumber(stream, "channels"));
        }
    }
    EXPECT_EQ(info.flags & (FLV_INFO_VIDEO | FLV_INFO_AUDIO), expected);
    EXPECT_LE(memory.bytesRead(), 256u * 1024);
    FlvFreeStreamInfo(&info);
    FlvClose(parser);
}

// Every packet ffprobe lists, in its order, and nothing else; a tag passed over is logged.
TEST_P(CaptureFiles, PlaybackDeliversThePacketsFfprobeLists) {
    const std::vector<Packet> probed = ProbePackets(path_);
    ASSERT_FALSE(probed.empty());
    MemorySource memory(bytes_);
    memory.RecordLog(true);
    const FlvByteSource source = memory.Source();
    FlvParser *parser = nullptr;
    ASSERT_EQ(FlvOpen(&source, &parser), FLV_OK);
    const size_t openLines = memory.logLines().size();
    Walk walk;
    EXPECT_EQ(crosscheck::WalkToTheEnd(parser, bytes_, &walk), FLV_E_END);
    ASSERT_EQ(walk.delivered.size(), probed.size());
    for (size_t i = 0; i < probed.size(); ++i)
        ASSERT_EQ(walk.delivered[i], probed[i]) << "packet " << i;
    size_t logged = 0;
    for (size_t i = openLines; i < memory.logLines().size(); ++i)
        logged +=
            GetParam().logged && memory.logLines()[i].find(GetParam().logged) != std::string::npos;
    EXPECT_EQ(logged, GetParam().logged ? 1u : 0u);
    FlvClose(parser);
}

INSTANTIATE_TEST_SUITE_P(Files, CaptureFiles, testing::ValuesIn(kFiles),
                         [](const testing::TestParamInfo<CaptureFile> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
