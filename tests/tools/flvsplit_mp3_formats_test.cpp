// The MP3 pin's format blocks against ffprobe: MP3 that Debian's ffmpeg writes at several rates,
// channel modes and bit rates, in FLV where ffmpeg writes it and, for 8 kHz, which ffmpeg does not
// write into FLV, its frames in the fixture writer's tags of the legacy 8 kHz sound format and of
// the enhanced layout. The MPEGLAYER3WAVEFORMAT and the plain WAVEFORMATEX carry the rate,
// channels and bit rate ffprobe reads in the frames, and nBlockSize the unpadded frame length.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/mpeg_audio_header.h"
#include "engine/flv_format.h"
#include "tests/support/external_tools.h"
#include "tests/support/files.h"
#include "tests/support/flv_writer.h"
#include "tests/tools/json_reader.h"
#include "tests/tools/tool_runner.h"

namespace {

using fixture::Bytes;
using fixture::FlvWriter;
using fixture::OnPath;
using fixture::ProbeFields;
using fixture::ProbeNumber;
using fixture::RunCommand;
using tooltest::Json;
using tooltest::JsonParser;
using tooltest::RunFlvsplit;
using tooltest::ToolResult;

struct Mp3Encoding {
    const char *name;
    uint32_t sampleRate;
    uint32_t channels;
    const char *bitrate;  // ffmpeg's -b:a
    uint32_t blockSize;   // the unpadded frame length
};

const Mp3Encoding kFlvEncodings[] = {
    // MPEG-2: 576 samples a frame.
    {"mpeg2_22050_mono_32k", 22050, 1, "32k", 104},
    {"mpeg1_44100_stereo_128k", 44100, 2, "128k", 417},
    // The tag's rate bits can say no more than 44 kHz: the frames tell 48 kHz.
    {"mpeg1_48000_stereo_192k", 48000, 2, "192k", 576},
    {"mpeg2_5_11025_mono_24k", 11025, 1, "24k", 156},
};

std::string LameArguments(uint32_t sampleRate, uint32_t channels, const char *bitrate) {
    return "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(sampleRate) +
           ":duration=2 -c:a libmp3lame -ar " + std::to_string(sampleRate) + " -ac " +
           std::to_string(channels) + " -b:a " + bitrate;
}

class Mp3Formats : public testing::Test {
protected:
    void SetUp() override {
        if (!OnPath("ffmpeg") || !OnPath("ffprobe")) {
            GTEST_SKIP() << "ffmpeg or ffprobe is not on PATH";
        }
        ASSERT_TRUE(directory_.ok());
    }

    std::string Encode(const std::string &arguments, const std::string &name) {
        const std::string path = directory_.File(name);
        std::string output;
        const std::string command = fixture::FfmpegCommand(arguments, path) + " 2>&1";
        EXPECT_TRUE(RunCommand(command, &output)) << command << "\n" << output;
        return path;
    }

    static ProbeFields AudioStream(const std::string &path) {
        std::vector<ProbeFields> streams;
        EXPECT_TRUE(fixture::Probe(path, "stream=sample_rate,channels,bit_rate", &streams));
        return streams.empty() ? ProbeFields{} : streams[0];
    }

    // The audio pin's two types carry what ffprobe reads in the frames.
    static void ExpectFormats(const std::string &flv, const ProbeFields &probed,
                              uint32_t blockSize) {
        const ToolResult result = RunFlvsplit({"info", "--json", flv});
        ASSERT_EQ(result.status, 0) << result.err;
        const Json info = JsonParser::Parse(result.out);
        ASSERT_TRUE(info.valid()) << result.out;
        const Json *audio = nullptr;
        for (const Json &pin : info["pins"].elements) {
            if (pin["name"].text == "Audio") {
                audio = &pin;
            }
        }
        ASSERT_NE(audio, nullptr) << result.out;
        ASSERT_EQ((*audio)["mediaTypes"].elements.size(), 2u);
        for (const Json &type : (*audio)["mediaTypes"].elements) {
            const Json &wave = type["waveFormat"];
            EXPECT_EQ(wave["formatTag"].Int(), 0x55);
            EXPECT_EQ(wave["channels"].Int(), ProbeNumber(probed, "channels"));
            EXPECT_EQ(wave["samplesPerSec"].Int(), ProbeNumber(probed, "sample_rate"));
            EXPECT_EQ(wave["avgBytesPerSec"].Int() * 8, ProbeNumber(probed, "bit_rate"));
        }
        // nBlockSize: 6 bytes into the 12 after the WAVEFORMATEX, little endian.
        const std::string layer3 = (*audio)["mediaTypes"][0]["configuration"].text;
        ASSERT_EQ(layer3.size(), 24u);
        EXPECT_EQ(std::stoul(layer3.substr(14, 2) + layer3.substr(12, 2), nullptr, 16), blockSize);
    }

    fixture::ScratchDirectory directory_{"ostrel-mp3"};
};

TEST_F(Mp3Formats, FfmpegFilesGiveTheFrameHeadersValues) {
    for (const Mp3Encoding &e : kFlvEncodings) {
        SCOPED_TRACE(e.name);
        const std::string flv = Encode(LameArguments(e.sampleRate, e.channels, e.bitrate),
                                       std::string(e.name) + ".flv");
        const ProbeFields probed = AudioStream(flv);
        ASSERT_EQ(ProbeNumber(probed, "sample_rate"), int64_t(e.sampleRate));
        ExpectFormats(flv, probed, e.blockSize);
    }
}

// The frames of an MP3 file, each with its padding slot.
std::vector<Bytes> Frames(const std::string &text) {
    const Bytes bytes(text.begin(), text.end());
    std::vector<Bytes> frames;
    size_t at = 0;
    MpegAudioFrameHeader header;
    while (at < bytes.size() && MpegAudioParseFrameHeader(
                                    bytes.data() + at, uint32_t(bytes.size() - at), &header) == 1) {
        const size_t length = header.frameLength + header.padding;
        if (at + length > bytes.size()) {
            break;
        }
        frames.emplace_back(bytes.begin() + at, bytes.begin() + at + length);
        at += length;
    }
    return frames;
}

TEST_F(Mp3Formats, EightKilohertzFramesInLegacyAndEnhancedTags) {
    // MPEG-2.5, 576 samples at 8 kHz: 72 ms a frame.
    const std::string mp3 = Encode(
        LameArguments(8000, 1, "16k") + " -f mp3 -write_xing 0 -id3v2_version 0 -write_id3v1 0",
        "legacy.mp3");
    const ProbeFields probed = AudioStream(mp3);
    ASSERT_EQ(ProbeNumber(probed, "sample_rate"), 8000);
    const std::vector<Bytes> frames = Frames(fixture::ReadWholeFile(mp3));
    ASSERT_GT(frames.size(), 10u);

    // Sound format 14, 16-bit mono.
    FlvWriter legacy(9, 1, 4);
    FlvWriter enhanced(9, 1, 4);
    for (size_t i = 0; i < frames.size(); ++i) {
        const uint32_t ms = uint32_t(i * 72);
        legacy.Audio(uint8_t(FLV_AUDIO_MP3_8K << 4 | 0x02), ms, frames[i]);
        enhanced.Tag(
            FLV_TAG_AUDIO, ms,
            fixture::Concat({fixture::ExAudioByte(1), fixture::FourCc(".mp3"), frames[i]}));
    }
    const std::string legacyPath = directory_.File("legacy.flv");
    const std::string enhancedPath = directory_.File("enhanced.flv");
    fixture::WriteWholeFile(legacyPath, legacy.bytes());
    fixture::WriteWholeFile(enhancedPath, enhanced.bytes());
    for (const std::string &flv : {legacyPath, enhancedPath}) {
        SCOPED_TRACE(flv);
        ExpectFormats(flv, probed, 144);
    }
    // The enhanced layout has no sound bits: the stream's rate is the frames'.
    const ToolResult result = RunFlvsplit({"info", "--json", enhancedPath});
    ASSERT_EQ(result.status, 0) << result.err;
    const Json info = JsonParser::Parse(result.out);
    EXPECT_EQ(info["stream"]["audio"]["sampleRate"].Int(), 8000);
    EXPECT_EQ(info["stream"]["audio"]["channels"].Int(), 1);
}

}  // namespace
