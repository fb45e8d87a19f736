// flvsplit against ffprobe: for short files that Debian's ffmpeg writes at test time, the
// samples the filter's pins deliver must be exactly the packets ffprobe lists, info must report
// the picture size and sound parameters ffprobe reports, and a run started at a position must
// begin with the last key frame at or before it (without video: the last packet).
//
// ffprobe lists no packet for the tags before the first media tag (onMetaData and the sequence
// headers), which the filter skips by design: their content travels in the media types. So no
// packet ffprobe lists is left out. The one difference runs the other way: ffmpeg ends its
// H.264 streams with an AVC end-of-sequence tag, which carries no data; the filter passes it on
// as an empty sample, and ffprobe lists no packet for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/external_tools.h"
#include "tests/support/files.h"
#include "tests/tools/json_reader.h"
#include "tests/tools/tool_runner.h"

namespace {

using fixture::OnPath;
using fixture::ProbeFields;
using fixture::ProbeNumber;
using fixture::RunCommand;
using tooltest::Json;
using tooltest::JsonParser;
using tooltest::RunFlvsplit;
using tooltest::ToolResult;

struct Encoding {
    const char *name;  // of the recipe in tests/support/ffmpeg_recipes.txt
    int seconds;
};

// The recipes of the engine's cross-check, and video alone.
const Encoding kEncodings[] = {
    {"h263_mp3", 3}, {"h264_aac", 4}, {"mp3_only", 3}, {"h264_only", 3}, {"h264_aac_index", 4},
};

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
        ASSERT_TRUE(directory_->ok());
        path_ = directory_->File(std::string(GetParam().name) + ".flv");
        // Encoded once for all the tests of one encoding.
        if (!std::ifstream(path_).good()) {
            std::string output;
            const std::string command =
                fixture::FfmpegCommand(fixture::FfmpegRecipe(GetParam().name, GetParam().seconds),
                                       path_) +
                " 2>&1";
            ASSERT_TRUE(RunCommand(command, &output)) << command << "\n" << output;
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

    static bool available_;
    static fixture::ScratchDirectory *directory_;
    std::string path_;
    std::map<std::string, std::vector<ProbedPacket>> packets_;  // by codec type, in file order
};

bool FlvsplitFfprobe::available_ = false;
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
    std::vector<ProbeFields> streams;
    EXPECT_TRUE(
        fixture::Probe(path_, "stream=codec_type,width,height,sample_rate,channels", &streams))
        << path_;
    for (const ProbeFields &stream : streams) {
        const std::string &type = stream.at("codec_type");
        SCOPED_TRACE(type);
        if (type == "video") {
            const Json &video = info["stream"]["video"];
            EXPECT_EQ(video["width"].Int(), ProbeNumber(stream, "width"));
            EXPECT_EQ(video["height"].Int(), ProbeNumber(stream, "height"));
            ASSERT_EQ(pins.count("Video"), 1u);
            const Json &format = (*pins["Video"])["mediaTypes"][0];
            const Json &bitmap = format["videoInfo"].valid() ? format["videoInfo"]["bitmap"]
                                                             : format["mpeg2VideoInfo"]["bitmap"];
            EXPECT_EQ(bitmap["width"].Int(), ProbeNumber(stream, "width"));
            EXPECT_EQ(bitmap["height"].Int(), ProbeNumber(stream, "height"));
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

INSTANTIATE_TEST_SUITE_P(Encodings, FlvsplitFfprobe, testing::ValuesIn(kEncodings),
                         [](const testing::TestParamInfo<Encoding> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
