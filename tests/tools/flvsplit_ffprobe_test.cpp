// flvsplit against ffprobe: for short files that Debian's ffmpeg writes at test time, the
// samples the filter's pins deliver must be exactly the packets ffprobe lists, info must report
// the picture size and sound parameters ffprobe reports, and a run started at a position must
// begin with the last key frame at or before it (without video: the last packet).
//
// The files of the enhanced layouts are made in two steps: Debian's ffmpeg encodes into MP4,
// and FFmpeg 8.1 (tests/support/ffmpeg8.mjs, through node) copies the streams into FLV; 8.1's
// demuxer is then the oracle in ffprobe's place. Of several tracks of one kind only the default
// track (the first stream 8.1 lists of that kind) reaches a pin.
//
// ffprobe lists no packet for the tags before the first media tag (onMetaData and the sequence
// headers), which the filter skips by design: their content travels in the media types. So no
// packet ffprobe lists is left out. The one difference runs the other way: ffmpeg ends its
// H.264 streams with an AVC end-of-sequence tag, which carries no data; the filter passes it on
// as an empty sample, and ffprobe lists no packet for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/external_tools.h"
#include "tests/support/files.h"
#include "tests/tools/json_reader.h"
#include "tests/tools/tool_runner.h"

namespace {

using fixture::Ffmpeg8Available;
using fixture::Ffmpeg8Command;
using fixture::OnPath;
using fixture::ProbeFields;
using fixture::ProbeNumber;
using fixture::RunCommand;
using tooltest::Json;
using tooltest::JsonParser;
using tooltest::RunFlvsplit;
using tooltest::ToolResult;

// Which program writes the FLV file and lists its packets.
enum class Maker {
    kFfmpeg,   // Debian's ffmpeg writes it, ffprobe lists it
    kFfmpeg8,  // Debian's ffmpeg writes MP4, FFmpeg 8.1 copies it into FLV and lists it
};

struct Encoding {
    const char *name;  // of the recipe in tests/support/ffmpeg_recipes.txt
    int seconds;
    Maker maker = Maker::kFfmpeg;
};

// The recipes of the engine's cross-check, video alone, the legacy sound formats and the
// enhanced layouts.
const Encoding kEncodings[] = {
    {"h263_mp3", 3},
    {"h264_aac", 4},
    {"mp3_only", 3},
    {"h264_only", 3},
    {"h264_aac_index", 4},
    {"alaw_only", 3},
    {"h263_mulaw_stereo", 3},
    {"speex_only", 3},
    {"hevc_aac", 3, Maker::kFfmpeg8},
    {"hevc_bframes_opus", 3, Maker::kFfmpeg8},
    {"av1_opus", 3, Maker::kFfmpeg8},
    {"vp9_flac", 3, Maker::kFfmpeg8},
    {"h264_ac3", 3, Maker::kFfmpeg8},
    {"h264_eac3_51", 3, Maker::kFfmpeg8},
    {"h264_aac_51", 3, Maker::kFfmpeg8},
    {"multitrack", 3, Maker::kFfmpeg8},
};

// The JSON lines FFmpeg 8.1 prints for `what` ("packets", "streams") of the file, those of the
// lowest stream of each kind only: the default track.
std::vector<Json> Ffmpeg8Records(const std::string &what, const std::string &path) {
    std::string output;
    EXPECT_TRUE(RunCommand(Ffmpeg8Command(what + " " + fixture::ShellQuote(path)), &output))
        << what << " " << path;
    std::vector<Json> records;
    std::map<std::string, long long> firstStream;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const Json record = JsonParser::Parse(line);
        EXPECT_TRUE(record.valid()) << line;
        const long long stream = record["stream"].Int();
        const auto found = firstStream.emplace(record["type"].text, stream).first;
        if (found->second > stream) {
            found->second = stream;
        }
        records.push_back(record);
    }
    std::vector<Json> kept;
    for (const Json &record : records) {
        if (firstStream[record["type"].text] == record["stream"].Int()) {
            kept.push_back(record);
        }
    }
    return kept;
}

void PrintTo(const Encoding &encoding, std::ostream *out) {
    *out << encoding.name;
}

struct ProbedPacket {
    int64_t ptsMs;
    int64_t dtsMs;
    int64_t pos;
    int64_t size;
    bool key;
};

// A sample as a pin delivered it.
struct Sample {
    int64_t time;
    int64_t size;
    bool sync;
    bool preroll;
    bool discontinuity;

    bool operator==(const Sample &o) const {
        return time == o.time && size == o.size && sync == o.sync && preroll == o.preroll &&
               discontinuity == o.discontinuity;
    }
};

std::ostream &operator<<(std::ostream &out, const Sample &s) {
    return out << "time " << s.time << " size " << s.size << (s.sync ? " sync" : "")
               << (s.preroll ? " preroll" : "") << (s.discontinuity ? " discontinuity" : "");
}

// What one pin delivered, its end of stream checked to come last.
struct PinRun {
    std::vector<Sample> samples;
    bool ended = false;
    long long track = -1;  // the track line's, -1 without one
};

std::map<std::string, PinRun> ParsePackets(const ToolResult &result) {
    std::map<std::string, PinRun> pins;
    for (const std::string &line : result.OutLines()) {
        const Json record = JsonParser::Parse(line);
        EXPECT_TRUE(record.valid()) << line;
        PinRun &pin = pins[record["pin"].text];
        EXPECT_FALSE(pin.ended) << "after end of stream: " << line;
        if (record["event"].text == "end-of-stream") {
            pin.ended = true;
            continue;
        }
        if (record["event"].text == "track") {
            EXPECT_TRUE(pin.samples.empty()) << "after the first sample: " << line;
            pin.track = record["track"].Int();
            continue;
        }
        pin.samples.push_back({record["time"].Int(), record["size"].Int(), record["sync"].boolean,
                               record["preroll"].boolean, record["discontinuity"].boolean});
    }
    return pins;
}

// The samples a pin must deliver for `packets`, stamped against the segment start.
std::vector<Sample> Expected(const std::vector<ProbedPacket> &packets, int64_t segmentStart) {
    std::vector<Sample> samples;
    for (const ProbedPacket &p : packets) {
        const int64_t time = p.ptsMs * 10000 - segmentStart;
        samples.push_back({time, p.size, p.key, time < 0, samples.empty()});
    }
    return samples;
}

// Leaves out the empty sample of the AVC end-of-sequence tag (see the top of the file).
std::vector<Sample> WithoutEndOfSequence(std::vector<Sample> samples) {
    if (!samples.empty() && samples.back().size == 0) {
        samples.pop_back();
    }
    for (const Sample &s : samples) {
        EXPECT_NE(s.size, 0) << "an empty sample before the last";
    }
    return samples;
}

class FlvsplitFfprobe : public testing::TestWithParam<Encoding> {
protected:
    static void SetUpTestSuite() {
        available_ = OnPath("ffmpeg") && OnPath("ffprobe");
        ffmpeg8Available_ = Ffmpeg8Available();
        if (available_) {
            directory_ = new fixture::ScratchDirectory("ostrel-flvsplit");
        }
    }

    static void TearDownTestSuite() {
        delete directory_;
        directory_ = nullptr;
    }

    void SetUp() override {
        if (!available_) {
            GTEST_SKIP() << "ffmpeg or ffprobe is not on PATH";
        }
        const bool enhanced = GetParam().maker == Maker::kFfmpeg8;
        if (enhanced && !ffmpeg8Available_) {
            GTEST_SKIP() << "FFmpeg 8.1 (node and build/oracle) is not available";
        }
        ASSERT_TRUE(directory_->ok());
        path_ = directory_->File(std::string(GetParam().name) + ".flv");
        // Encoded once for all the tests of one encoding.
        if (!std::ifstream(path_).good()) {
            const std::string encoded = enhanced ? path_ + ".mp4" : path_;
            std::string output;
            std::string command =
                fixture::FfmpegCommand(fixture::FfmpegRecipe(GetParam().name, GetParam().seconds),
                                       encoded) +
                " 2>&1";
            ASSERT_TRUE(RunCommand(command, &output)) << command << "\n" << output;
            if (enhanced) {
                command = Ffmpeg8Command("remux " + fixture::ShellQuote(encoded) + " " +
                                         fixture::ShellQuote(path_)) +
                          " 2>&1";
                ASSERT_TRUE(RunCommand(command, &output)) << command << "\n" << output;
            }
        }
        if (enhanced) {
            for (const Json &p : Ffmpeg8Records("packets", path_)) {
                packets_[p["type"].text].push_back({p["pts"].Int(), p["dts"].Int(), p["pos"].Int(),
                                                    p["size"].Int(), p["key"].boolean});
            }
            ASSERT_FALSE(packets_.empty());
            return;
        }
        std::vector<ProbeFields> records;
        EXPECT_TRUE(fixture::Probe(path_, "packet=codec_type,pts,dts,pos,size,flags", &records))
            << path_;
        for (const ProbeFields &f : records) {
            packets_[f.at("codec_type")].push_back({ProbeNumber(f, "pts"), ProbeNumber(f, "dts"),
                                                    ProbeNumber(f, "pos"), ProbeNumber(f, "size"),
                                                    f.at("flags").find('K') != std::string::npos});
        }
        ASSERT_FALSE(packets_.empty());
    }

    bool HasVideo() const { return packets_.count("video") != 0; }

    // Plays the file from `target` (milliseconds) and checks that each pin begins at the
    // landing the engine must choose and then delivers every later packet.
    void CheckStart(int64_t targetMs, bool keyFrame) {
        const std::vector<ProbedPacket> &landings =
            HasVideo() ? packets_.at("video") : packets_.at("audio");
        const ProbedPacket *landing = nullptr;
        for (const ProbedPacket &p : landings) {
            if ((p.key || !HasVideo()) && p.dtsMs <= targetMs) {
                landing = &p;
            }
        }
        ASSERT_NE(landing, nullptr);
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%lld.%03lld", (long long)(targetMs / 1000),
                      (long long)(targetMs % 1000));
        SCOPED_TRACE(testing::Message() << "start " << seconds << (keyFrame ? " key frame" : "")
                                        << ", landing at " << landing->pos);
        std::vector<std::string> arguments = {"packets", "--json", "--start", seconds};
        if (keyFrame) {
            arguments.push_back("--key-frame");
        }
        arguments.push_back(path_);
        const ToolResult result = RunFlvsplit(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        std::map<std::string, PinRun> pins = ParsePackets(result);

        // The segment starts at the landing tag's time with --key-frame, else at the target.
        const int64_t segmentStart = (keyFrame ? landing->dtsMs : targetMs) * 10000;
        for (const auto &[type, all] : packets_) {
            std::vector<ProbedPacket> later;
            for (const ProbedPacket &p : all) {
                // The landing tag and every tag after it in the file.
                if (p.pos >= landing->pos) {
                    later.push_back(p);
                }
            }
            SCOPED_TRACE(type);
            EXPECT_TRUE(pins[type].ended);
            EXPECT_EQ(WithoutEndOfSequence(pins[type].samples), Expected(later, segmentStart));
        }
    }

    // The stream fields the info test compares: ffprobe's names, from either oracle.
    std::vector<ProbeFields> Streams() const {
        std::vector<ProbeFields> streams;
        if (GetParam().maker == Maker::kFfmpeg8) {
            for (const Json &s : Ffmpeg8Records("streams", path_)) {
                streams.push_back({{"codec_type", s["type"].text},
                                   {"width", s["width"].text},
                                   {"height", s["height"].text},
                                   {"sample_rate", s["sampleRate"].text},
                                   {"channels", s["channels"].text},
                                   {"codec_name", s["codec"].text},
                                   {"profile", s["profile"].text},
                                   {"level", s["level"].text},
                                   {"bit_rate", s["bitRate"].text},
                                   {"avg_frame_rate", s["avgFrameRate"].text}});
            }
            return streams;
        }
        EXPECT_TRUE(fixture::Probe(
            path_, "stream=codec_type,width,height,sample_rate,channels,bit_rate,avg_frame_rate",
            &streams))
            << path_;
        return streams;
    }

    // Where the filter's time line ends by the oracle's packets: one frame after the last tag by
    // its decoding time (a frame: the shortest step between the tags of its stream), counted
    // from the first tag of the file; and the shortest frame of the streams, in 100-ns units.
    void TimeLineEnd(int64_t *end, int64_t *shortestFrame) const {
        int64_t first = INT64_MAX;
        int64_t last = INT64_MIN;
        int64_t shortestOfAll = INT64_MAX;
        for (const auto &[type, packets] : packets_) {
            int64_t shortest = 0;
            for (size_t i = 1; i < packets.size(); i++) {
                const int64_t step = packets[i].dtsMs - packets[i - 1].dtsMs;
                if (step > 0 && (shortest == 0 || step < shortest)) {
                    shortest = step;
                }
            }
            first = std::min(first, packets.front().dtsMs);
            last = std::max(last, packets.back().dtsMs + shortest);
            shortestOfAll = std::min(shortestOfAll, shortest);
        }
        *end = (last - first) * 10000;
        *shortestFrame = shortestOfAll * 10000;
    }

    static bool available_;
    static bool ffmpeg8Available_;
    static fixture::ScratchDirectory *directory_;
    std::string path_;
    std::map<std::string, std::vector<ProbedPacket>> packets_;  // by codec type, in file order
};

bool FlvsplitFfprobe::available_ = false;
bool FlvsplitFfprobe::ffmpeg8Available_ = false;
fixture::ScratchDirectory *FlvsplitFfprobe::directory_ = nullptr;

TEST_P(FlvsplitFfprobe, PinsDeliverExactlyThePacketsFfprobeLists) {
    const ToolResult result = RunFlvsplit({"packets", "--json", path_});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::map<std::string, PinRun> pins = ParsePackets(result);
    EXPECT_EQ(pins.size(), packets_.size());
    for (const auto &[type, packets] : packets_) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(pins[type].ended);
        const std::vector<Sample> delivered = WithoutEndOfSequence(pins[type].samples);
        const std::vector<Sample> expected = Expected(packets, 0);
        ASSERT_EQ(delivered.size(), expected.size());
        for (size_t i = 0; i < expected.size(); i++) {
            ASSERT_EQ(delivered[i], expected[i]) << "packet " << i;
        }
    }
}

TEST_P(FlvsplitFfprobe, InfoReportsThePictureAndSoundFfprobeReports) {
    const ToolResult result = RunFlvsplit({"info", "--json", path_});
    ASSERT_EQ(result.status, 0) << result.err;
    const Json info = JsonParser::Parse(result.out);
    ASSERT_TRUE(info.valid()) << result.out;
    std::map<std::string, const Json *> pins;
    for (const Json &pin : info["pins"].elements) {
        pins[pin["name"].text] = &pin;
    }
    const std::vector<ProbeFields> streams = Streams();
    for (const ProbeFields &stream : streams) {
        const std::string &type = stream.at("codec_type");
        SCOPED_TRACE(type);
        if (type == "video") {
            const Json &video = info["stream"]["video"];
            EXPECT_EQ(video["width"].Int(), ProbeNumber(stream, "width"));
            EXPECT_EQ(video["height"].Int(), ProbeNumber(stream, "height"));
            ASSERT_EQ(pins.count("Video"), 1u);
            for (const Json &format : (*pins["Video"])["mediaTypes"].elements) {
                const Json &header = format["videoInfo"].valid()    ? format["videoInfo"]
                                     : format["videoInfo2"].valid() ? format["videoInfo2"]
                                                                    : format["mpeg2VideoInfo"];
                EXPECT_EQ(header["bitmap"]["width"].Int(), ProbeNumber(stream, "width"));
                EXPECT_EQ(header["bitmap"]["height"].Int(), ProbeNumber(stream, "height"));
                // FFmpeg reports the profile and level the configuration record gives.
                const std::string codec = stream.count("codec_name") ? stream.at("codec_name") : "";
                if (codec == "hevc" || codec == "h264") {
                    EXPECT_EQ(header["profile"].Int(), ProbeNumber(stream, "profile"));
                    EXPECT_EQ(header["level"].Int(), ProbeNumber(stream, "level"));
                }
            }
        } else {
            const Json &audio = info["stream"]["audio"];
            EXPECT_EQ(audio["sampleRate"].Int(), ProbeNumber(stream, "sample_rate"));
            EXPECT_EQ(audio["channels"].Int(), ProbeNumber(stream, "channels"));
            ASSERT_EQ(pins.count("Audio"), 1u);
            for (const Json &type : (*pins["Audio"])["mediaTypes"].elements) {
                EXPECT_EQ(type["waveFormat"]["samplesPerSec"].Int(),
                          ProbeNumber(stream, "sample_rate"));
                EXPECT_EQ(type["waveFormat"]["channels"].Int(), ProbeNumber(stream, "channels"));
            }
        }
    }
    EXPECT_EQ(info["stream"]["video"].IsNull(), !HasVideo());
    EXPECT_EQ(info["stream"]["audio"].IsNull(), packets_.count("audio") == 0);
    // The duration is the end of the last tag by its time stamp, the decoding time.
    int64_t lastDts = 0;
    for (const auto &entry : packets_) {
        for (const ProbedPacket &p : entry.second) {
            lastDts = std::max(lastDts, p.dtsMs);
        }
    }
    EXPECT_GT(info["duration"].Int(), lastDts * 10000);
    EXPECT_LT(info["duration"].Int(), (lastDts + 1000) * 10000);
}

// `flvsplit properties --json`: each property's type and value by its name.
std::map<std::string, Json> PropertiesOf(const std::string &path) {
    const ToolResult result = RunFlvsplit({"properties", "--json", path});
    EXPECT_EQ(result.status, 0) << result.err;
    const Json parsed = JsonParser::Parse(result.out);
    EXPECT_TRUE(parsed.valid()) << result.out;
    std::map<std::string, Json> properties;
    for (const Json &property : parsed["properties"].elements) {
        EXPECT_TRUE(properties.emplace(property["name"].text, property).second)
            << "listed twice: " << property["name"].text;
    }
    return properties;
}

// An unsigned number of the type given, or -1.
long long Number(const std::map<std::string, Json> &properties, const std::string &name,
                 const char *type) {
    const auto found = properties.find(name);
    if (found == properties.end()) {
        return -1;
    }
    EXPECT_EQ(found->second["type"].text, type) << name;
    return found->second["value"].Int();
}

// Frames per 1,000 s of ffprobe's "num/den", rounded.
long long FramesPerThousandSeconds(const std::string &rate) {
    const size_t slash = rate.find('/');
    const long long num = std::atoll(rate.c_str());
    const long long den = slash == std::string::npos ? 0 : std::atoll(rate.c_str() + slash + 1);
    return den > 0 ? (num * 1000 + den / 2) / den : -1;
}

// A little-endian field of a format block, as the SDK structures lay it out.
int64_t Field(const std::vector<uint8_t> &block, size_t offset, size_t size) {
    if (offset + size > block.size()) {
        ADD_FAILURE() << "format block of " << block.size() << " bytes, field at " << offset;
        return -1;
    }
    int64_t value = 0;
    for (size_t i = 0; i < size; i++) {
        value |= int64_t(block[offset + i]) << (8 * i);
    }
    return value;
}

std::vector<uint8_t> FromHex(const std::string &hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

TEST_P(FlvsplitFfprobe, FormatBlocksCarryTheValuesAtTheirSdkOffsets) {
    const ToolResult result = RunFlvsplit({"info", "--json", path_});
    ASSERT_EQ(result.status, 0) << result.err;
    const Json info = JsonParser::Parse(result.out);
    ASSERT_TRUE(info.valid()) << result.out;
    std::map<std::string, ProbeFields> streams;
    for (const ProbeFields &stream : Streams()) {
        streams[stream.at("codec_type")] = stream;
    }
    for (const Json &pin : info["pins"].elements) {
        const bool video = pin["name"].text == "Video";
        const ProbeFields &stream = streams[video ? "video" : "audio"];
        const std::string codec = stream.count("codec_name") ? stream.at("codec_name") : "";
        for (const Json &type : pin["mediaTypes"].elements) {
            const std::vector<uint8_t> block = FromHex(type["formatBlock"].text);
            const std::string format = type["formatTypeName"].text;
            SCOPED_TRACE(pin["name"].text + " " + type["subtype"].text + " " + format);
            if (!video) {
                // WAVEFORMATEX: nChannels 2, nSamplesPerSec 4, cbSize 16, the extra bytes 18.
                EXPECT_EQ(Field(block, 2, 2), ProbeNumber(stream, "channels"));
                EXPECT_EQ(Field(block, 4, 4), ProbeNumber(stream, "sample_rate"));
                EXPECT_EQ(Field(block, 16, 2), int64_t(block.size()) - 18);
                if (codec == "opus") {
                    EXPECT_EQ(std::string(block.begin() + 18, block.begin() + 26), "OpusHead");
                }
                if (codec == "flac") {
                    EXPECT_EQ(block.size(), 18u + 34u);
                }
                continue;
            }
            // bmiHeader at 48 (VIDEOINFOHEADER) or 72 (VIDEOINFOHEADER2 and MPEG2VIDEOINFO);
            // biWidth, biHeight 4 and 8 bytes into it, biCompression 16.
            const size_t bitmap = format == "FORMAT_VideoInfo" ? 48 : 72;
            EXPECT_EQ(Field(block, bitmap + 4, 4), ProbeNumber(stream, "width"));
            EXPECT_EQ(Field(block, bitmap + 8, 4), ProbeNumber(stream, "height"));
            // The subtype's first field is the FOURCC, which is the compression too.
            EXPECT_EQ(Field(block, bitmap + 16, 4),
                      int64_t(std::stoul(type["subtype"].text.substr(1, 8), nullptr, 16)));
            if (format == "FORMAT_VideoInfo") {
                continue;
            }
            // biSizeImage, 20 bytes into the bitmap header: one raw picture, and every encoding
            // here is 8-bit 4:2:0 (the recipes' yuv420p).
            EXPECT_EQ(Field(block, bitmap + 20, 4),
                      ProbeNumber(stream, "width") * ProbeNumber(stream, "height") * 3 / 2);
            if (format != "FORMAT_MPEG2Video") {
                continue;
            }
            // dwProfile 120, dwLevel 124, dwFlags (the NAL length size) 128, the parameter
            // sets from 132, each after a 2-byte big-endian length.
            if (codec == "hevc" || codec == "h264") {
                EXPECT_EQ(Field(block, 120, 4), ProbeNumber(stream, "profile"));
                EXPECT_EQ(Field(block, 124, 4), ProbeNumber(stream, "level"));
            }
            EXPECT_EQ(Field(block, 128, 4), 4);
            EXPECT_EQ(Field(block, 116, 4), int64_t(block.size()) - 132);
            size_t at = 132;
            std::vector<uint32_t> nalTypes;
            while (at + 2 < block.size()) {
                const size_t length = size_t(block[at]) << 8 | block[at + 1];
                nalTypes.push_back(codec == "hevc" ? (block[at + 2] >> 1) & 0x3F
                                                   : block[at + 2] & 0x1F);
                at += 2 + length;
            }
            EXPECT_EQ(at, block.size());
            const std::vector<uint32_t> expected =
                codec == "hevc" ? std::vector<uint32_t>{32, 33, 34} : std::vector<uint32_t>{7, 8};
            EXPECT_EQ(nalTypes, expected);
        }
    }
}

// The JSON lines FFmpeg 8.1 prints for `what` ("packets", "streams") of the file, every
// stream's in its order.
std::vector<Json> Ffmpeg8AllRecords(const std::string &what, const std::string &path) {
    std::string output;
    EXPECT_TRUE(RunCommand(Ffmpeg8Command(what + " " + fixture::ShellQuote(path)), &output))
        << what << " " << path;
    std::vector<Json> records;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        records.push_back(JsonParser::Parse(line));
        EXPECT_TRUE(records.back().valid()) << line;
    }
    return records;
}

// FFmpeg's codec names against the engine's.
std::string EngineCodecName(const std::string &ffmpegName) {
    static const std::map<std::string, std::string> kNames = {
        {"h264", "H.264"}, {"hevc", "HEVC"}, {"av1", "AV1"},   {"vp9", "VP9"},  {"aac", "AAC"},
        {"mp3", "MP3"},    {"opus", "Opus"}, {"flac", "FLAC"}, {"ac3", "AC-3"}, {"eac3", "E-AC-3"}};
    const auto found = kNames.find(ffmpegName);
    return found != kNames.end() ? found->second : std::string();
}

// Every stream the oracle lists is a track of info's list, of each kind in the oracle's order,
// with the picture size or the sound parameters the oracle reads; the first of each kind plays.
TEST_P(FlvsplitFfprobe, InfoListsEveryTrackTheOracleLists) {
    const ToolResult result = RunFlvsplit({"info", "--json", path_});
    ASSERT_EQ(result.status, 0) << result.err;
    const Json info = JsonParser::Parse(result.out);
    ASSERT_TRUE(info.valid()) << result.out;
    std::vector<ProbeFields> streams;
    if (GetParam().maker == Maker::kFfmpeg8) {
        for (const Json &s : Ffmpeg8AllRecords("streams", path_)) {
            streams.push_back({{"codec_type", s["type"].text},
                               {"codec_name", s["codec"].text},
                               {"width", s["width"].text},
                               {"height", s["height"].text},
                               {"sample_rate", s["sampleRate"].text},
                               {"channels", s["channels"].text}});
        }
    } else {
        ASSERT_TRUE(fixture::Probe(
            path_, "stream=codec_type,codec_name,width,height,sample_rate,channels", &streams));
    }
    std::stable_sort(streams.begin(), streams.end(),
                     [](const ProbeFields &a, const ProbeFields &b) {
                         return a.at("codec_type") == "video" && b.at("codec_type") != "video";
                     });
    const std::vector<Json> &tracks = info["tracks"].elements;
    ASSERT_EQ(tracks.size(), streams.size());
    std::map<std::string, int> ofKind;
    for (size_t i = 0; i < streams.size(); i++) {
        const ProbeFields &stream = streams[i];
        const Json &track = tracks[i];
        const std::string &type = stream.at("codec_type");
        SCOPED_TRACE(testing::Message() << "track " << i << " " << type);
        EXPECT_EQ(track["kind"].text, type);
        EXPECT_EQ(track["playing"].boolean, ofKind[type]++ == 0);
        const std::string codec = EngineCodecName(stream.at("codec_name"));
        if (!codec.empty()) {
            EXPECT_EQ(track["codec"].text.substr(0, codec.size()), codec);
        }
        if (type == "video") {
            EXPECT_EQ(track["width"].Int(), ProbeNumber(stream, "width"));
            EXPECT_EQ(track["height"].Int(), ProbeNumber(stream, "height"));
        } else {
            EXPECT_EQ(track["sampleRate"].Int(), ProbeNumber(stream, "sample_rate"));
            EXPECT_EQ(track["channels"].Int(), ProbeNumber(stream, "channels"));
        }
    }
}

// The shell's properties: picture size, sample rate and channels as ffprobe reports them (FFmpeg
// 8.1 for the enhanced layouts), the frame rate its average rate in frames per 1,000 s. The bit
// rates are onMetaData's, which FFmpeg writes in units of 1024 b/s and reads back so, and the
// engine in units of 1000 b/s: ffprobe's bit_rate x 1000 / 1024, and none where it has none.
// The compression and format are the first subtype each pin offers, the duration the one the
// filter reports, which is where the oracle's packets end on the filter's time line (from the
// first tag to one frame after the last) within the shortest frame of the file: the engine
// estimates a frame's duration from the first tags.
TEST_P(FlvsplitFfprobe, PropertiesAreTheValuesFfprobeReports) {
    const std::map<std::string, Json> properties = PropertiesOf(path_);
    const ToolResult result = RunFlvsplit({"info", "--json", path_});
    ASSERT_EQ(result.status, 0) << result.err;
    const Json info = JsonParser::Parse(result.out);
    ASSERT_TRUE(info.valid()) << result.out;
    std::map<std::string, std::string> firstSubtypes;
    for (const Json &pin : info["pins"].elements) {
        firstSubtypes[pin["name"].text] = pin["mediaTypes"][0]["subtype"].text;
    }
    const long long duration = Number(properties, "System.Media.Duration", "VT_UI8");
    EXPECT_EQ(duration, info["duration"].Int());
    int64_t end = 0;
    int64_t frame = 0;
    TimeLineEnd(&end, &frame);
    EXPECT_LE(std::llabs(duration - end), frame) << "the packets end at " << end;
    std::map<std::string, ProbeFields> streams;
    for (const ProbeFields &stream : Streams()) {
        streams[stream.at("codec_type")] = stream;
    }
    const auto bitrate = [](const ProbeFields &stream) {
        const long long probed = ProbeNumber(stream, "bit_rate");
        return probed > 0 ? (probed * 1000 + 512) / 1024 : -1;
    };
    const ProbeFields none;
    const bool video = streams.count("video") != 0;
    const ProbeFields &v = video ? streams.at("video") : none;
    EXPECT_EQ(Number(properties, "System.Video.FrameWidth", "VT_UI4"),
              video ? ProbeNumber(v, "width") : -1);
    EXPECT_EQ(Number(properties, "System.Video.FrameHeight", "VT_UI4"),
              video ? ProbeNumber(v, "height") : -1);
    EXPECT_EQ(Number(properties, "System.Video.FrameRate", "VT_UI4"),
              video ? FramesPerThousandSeconds(v.at("avg_frame_rate")) : -1);
    EXPECT_EQ(Number(properties, "System.Video.EncodingBitrate", "VT_UI4"),
              video ? bitrate(v) : -1);
    const bool audio = streams.count("audio") != 0;
    const ProbeFields &a = audio ? streams.at("audio") : none;
    EXPECT_EQ(Number(properties, "System.Audio.SampleRate", "VT_UI4"),
              audio ? ProbeNumber(a, "sample_rate") : -1);
    EXPECT_EQ(Number(properties, "System.Audio.ChannelCount", "VT_UI4"),
              audio ? ProbeNumber(a, "channels") : -1);
    EXPECT_EQ(Number(properties, "System.Audio.EncodingBitrate", "VT_UI4"),
              audio ? bitrate(a) : -1);
    const struct {
        const char *property;
        const char *pin;
    } kSubtypes[] = {{"System.Video.Compression", "Video"}, {"System.Audio.Format", "Audio"}};
    for (const auto &subtype : kSubtypes) {
        SCOPED_TRACE(subtype.property);
        const auto found = properties.find(subtype.property);
        ASSERT_EQ(found != properties.end(), firstSubtypes.count(subtype.pin) != 0);
        if (found != properties.end()) {
            EXPECT_EQ(found->second["type"].text, "VT_LPWSTR");
            EXPECT_EQ(found->second["value"].text, firstSubtypes[subtype.pin]);
        }
    }
    for (const char *text :
         {"System.Title", "System.Author", "System.Copyright", "System.Comment"}) {
        EXPECT_EQ(properties.count(text), 0u) << text;
    }
}

TEST_P(FlvsplitFfprobe, StartsBeginAtTheLastKeyFrameAtOrBeforeTheTarget) {
    const std::vector<ProbedPacket> &reference =
        HasVideo() ? packets_.at("video") : packets_.at("audio");
    std::vector<int64_t> keyDts;
    int64_t lastDts = 0;
    for (const ProbedPacket &p : reference) {
        if (p.key) {
            keyDts.push_back(p.dtsMs);
        }
        lastDts = std::max(lastDts, p.dtsMs);
    }
    ASSERT_GE(keyDts.size(), 2u);
    std::vector<int64_t> targets = {keyDts[1], keyDts[1] + 1};
    for (int percent : {13, 30, 50, 71, 90}) {
        targets.push_back(lastDts * percent / 100);
    }
    for (int64_t target : targets) {
        CheckStart(target, false);
    }
    CheckStart(lastDts / 2, true);
}

// Each track of a kind with more than one, chosen with --video-track or --audio-track, plays
// exactly the oracle's packets of its stream, the other pin its default track; the track line of
// each pin names what it plays.
TEST_P(FlvsplitFfprobe, EveryTrackPlaysTheOraclesPacketsOfItsStream) {
    if (GetParam().maker != Maker::kFfmpeg8) {
        GTEST_SKIP() << "one track of each kind";
    }
    // The oracle's streams of each kind in stream order are the tracks 0, 1, ... of the kind.
    std::map<std::string, std::map<long long, std::vector<ProbedPacket>>> streams;
    for (const Json &p : Ffmpeg8AllRecords("packets", path_)) {
        streams[p["type"].text][p["stream"].Int()].push_back(
            {p["pts"].Int(), p["dts"].Int(), p["pos"].Int(), p["size"].Int(), p["key"].boolean});
    }
    for (const auto &[type, ofKind] : streams) {
        if (ofKind.size() < 2) {
            continue;
        }
        long long trackId = 0;
        for (const auto &[stream, packets] : ofKind) {
            SCOPED_TRACE(testing::Message() << type << " track " << trackId);
            const std::string option = type == "video" ? "--video-track" : "--audio-track";
            const ToolResult result =
                RunFlvsplit({"packets", "--json", option, std::to_string(trackId), path_});
            ASSERT_EQ(result.status, 0) << result.err;
            std::map<std::string, PinRun> pins = ParsePackets(result);
            EXPECT_EQ(pins[type].track, trackId);
            EXPECT_TRUE(pins[type].ended);
            const std::vector<Sample> delivered = WithoutEndOfSequence(pins[type].samples);
            const std::vector<Sample> expected = Expected(packets, 0);
            ASSERT_EQ(delivered.size(), expected.size());
            for (size_t i = 0; i < expected.size(); i++) {
                ASSERT_EQ(delivered[i], expected[i]) << "packet " << i;
            }
            const std::string other = type == "video" ? "audio" : "video";
            if (packets_.count(other) != 0) {
                EXPECT_EQ(pins[other].track, 0);
                EXPECT_EQ(WithoutEndOfSequence(pins[other].samples).size(),
                          packets_.at(other).size());
            }
            ++trackId;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, FlvsplitFfprobe, testing::ValuesIn(kEncodings),
                         [](const testing::TestParamInfo<Encoding> &info) {
                             return std::string(info.param.name);
                         });

// onMetaData's texts as ffmpeg writes them from -metadata, against ffprobe's tags of the file:
// UTF-8 beyond the basic plane, the author from "artist", the comment from "comment".
TEST(FlvsplitProperties, TextsAreTheTagsFfprobeReports) {
    if (!OnPath("ffmpeg") || !OnPath("ffprobe")) {
        GTEST_SKIP() << "ffmpeg or ffprobe is not on PATH";
    }
    fixture::ScratchDirectory directory("ostrel-properties");
    ASSERT_TRUE(directory.ok());
    const std::string path = directory.File("tags.flv");
    const std::string command =
        fixture::FfmpegCommand(fixture::FfmpegRecipe("mp3_only", 1) + " -metadata " +
                                   fixture::ShellQuote("title=Caf\xC3\xA9 \xF0\x9D\x84\x9E") +
                                   " -metadata artist=Band -metadata " +
                                   fixture::ShellQuote("copyright=(c) 2025 Someone") +
                                   " -metadata " + fixture::ShellQuote("comment=Some notes"),
                               path) +
        " 2>&1";
    std::string output;
    ASSERT_TRUE(RunCommand(command, &output)) << command << "\n" << output;
    std::vector<ProbeFields> tags;
    ASSERT_TRUE(fixture::Probe(path, "format_tags=title,artist,copyright,comment", &tags));
    ASSERT_EQ(tags.size(), 1u);
    const std::map<std::string, Json> properties = PropertiesOf(path);
    const struct {
        const char *property;
        const char *type;
        const char *tag;
    } kTexts[] = {{"System.Title", "VT_LPWSTR", "tag:title"},
                  {"System.Author", "VT_VECTOR|VT_LPWSTR", "tag:artist"},
                  {"System.Copyright", "VT_LPWSTR", "tag:copyright"},
                  {"System.Comment", "VT_LPWSTR", "tag:comment"}};
    for (const auto &text : kTexts) {
        SCOPED_TRACE(text.property);
        ASSERT_EQ(properties.count(text.property), 1u);
        const Json &property = properties.at(text.property);
        EXPECT_EQ(property["type"].text, text.type);
        const Json &value =
            property["value"].elements.empty() ? property["value"] : property["value"][0];
        EXPECT_EQ(value.text, tags[0].at(text.tag));
    }
    EXPECT_EQ(properties.at("System.Title")["value"].text, "Caf\xC3\xA9 \xF0\x9D\x84\x9E");
}

}  // namespace
