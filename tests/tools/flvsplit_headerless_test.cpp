// flvsplit on recordings whose video comes without a sequence header (ffmpeg files with their
// video sequence-start tags taken out): with parameter sets in the key frames, the pins offer
// the media types of the file as written, format blocks byte for byte, and deliver the packets
// ffprobe (FFmpeg 8.1 for the enhanced layout) lists for it; without any, there is no Video pin,
// the Audio pin plays, and the verbose log says why.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/external_tools.h"
#include "tests/support/files.h"
#include "tests/support/sequence_starts.h"
#include "tests/tools/json_reader.h"
#include "tests/tools/tool_runner.h"

namespace {

using fixture::ProbeFields;
using fixture::ProbeNumber;
using fixture::RunCommand;
using tooltest::Json;
using tooltest::JsonParser;
using tooltest::RunFlvsplit;
using tooltest::ToolResult;

struct HeaderlessFile {
    const char *name;
    const char *recipe;
    bool enhanced;       // encoded into MP4, copied into FLV by FFmpeg 8.1, which lists it
    bool parameterSets;  // the key frames carry them in-band
};

const HeaderlessFile kFiles[] = {
    {"avc_inband", "h264_aac_repeat_headers", false, true},
    {"hevc_inband", "hevc_aac_repeat_headers", true, true},
    {"avc_without_parameter_sets", "h264_aac", false, false},
};

void PrintTo(const HeaderlessFile &file, std::ostream *out) {
    *out << file.name;
}

// Where two values differ, as a path of member names and indexes; empty when they do not.
std::string Difference(const Json &a, const Json &b, const std::string &path = "") {
    if (a.type != b.type || a.boolean != b.boolean || a.text != b.text ||
        a.elements.size() != b.elements.size() || a.members.size() != b.members.size())
        return path.empty() ? "/" : path;
    for (size_t i = 0; i < a.elements.size(); ++i) {
        const std::string inner =
            Difference(a.elements[i], b.elements[i], path + "/" + std::to_string(i));
        if (!inner.empty())
            return inner;
    }
    for (size_t i = 0; i < a.members.size(); ++i) {
        if (a.members[i].first != b.members[i].first)
            return path + "/" + a.members[i].first;
        const std::string inner =
            Difference(a.members[i].second, b.members[i].second, path + "/" + a.members[i].first);
        if (!inner.empty())
            return inner;
    }
    return "";
}

// A sample as a pin delivered it, or as it must for an oracle's packet.
struct Sample {
    int64_t time;
    int64_t size;
    bool sync;
    bool discontinuity;

    bool operator==(const Sample &o) const {
        return time == o.time && size == o.size && sync == o.sync &&
               discontinuity == o.discontinuity;
    }
};

std::ostream &operator<<(std::ostream &out, const Sample &s) {
    return out << "time " << s.time << " size " << s.size << (s.sync ? " sync" : "")
               << (s.discontinuity ? " discontinuity" : "");
}

using PinSamples = std::map<std::string, std::vector<Sample>>;

// Each pin's samples up to its end of stream, the empty sample of an AVC end-of-sequence tag
// (which the oracles list no packet for) left out.
PinSamples Delivered(const ToolResult &result) {
    PinSamples pins;
    for (const std::string &line : result.OutLines()) {
        const Json record = JsonParser::Parse(line);
        EXPECT_TRUE(record.valid()) << line;
        if (record["event"].text == "end-of-stream" || record["size"].Int() == 0)
            continue;
        EXPECT_FALSE(record["preroll"].boolean) << line;
        pins[record["pin"].text].push_back({record["time"].Int(), record["size"].Int(),
                                            record["sync"].boolean,
                                            record["discontinuity"].boolean});
    }
    return pins;
}

// The samples the pins must deliver for the file as written, by pin, from ffprobe's or 8.1's
// packets.
PinSamples Expected(const std::string &path, bool enhanced) {
    PinSamples pins;
    const auto add = [&pins](const std::string &type, int64_t ptsMs, int64_t size, bool key) {
        std::vector<Sample> &samples = pins[type];
        samples.push_back({ptsMs * 10000, size, key || type == "audio", samples.empty()});
    };
    if (!enhanced) {
        std::vector<ProbeFields> records;
        EXPECT_TRUE(fixture::Probe(path, "packet=codec_type,pts,size,flags", &records)) << path;
        for (const ProbeFields &f : records)
            add(f.at("codec_type"), ProbeNumber(f, "pts"), ProbeNumber(f, "size"),
                f.at("flags").find('K') != std::string::npos);
        return pins;
    }
    std::string output;
    EXPECT_TRUE(
        RunCommand(fixture::Ffmpeg8Command("packets " + fixture::ShellQuote(path)), &output));
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const Json p = JsonParser::Parse(line);
        EXPECT_TRUE(p.valid()) << line;
        add(p["type"].text, p["pts"].Int(), p["size"].Int(), p["key"].boolean);
    }
    return pins;
}

class FlvsplitHeaderless : public testing::TestWithParam<HeaderlessFile> {
protected:
    static void SetUpTestSuite() {
        available_ = fixture::OnPath("ffmpeg") && fixture::OnPath("ffprobe");
        ffmpeg8_ = fixture::Ffmpeg8Available();
        if (available_)
            directory_ = new fixture::ScratchDirectory("ostrel-flvsplit-headerless");
    }

    static void TearDownTestSuite() {
        delete directory_;
        directory_ = nullptr;
    }

    void SetUp() override {
        if (!available_)
            GTEST_SKIP() << "ffmpeg or ffprobe is not on PATH";
        if (GetParam().enhanced && !ffmpeg8_)
            GTEST_SKIP() << "FFmpeg 8.1 (node and build/oracle) is not available";
        ASSERT_TRUE(directory_->ok());
        original_ = directory_->File(std::string(GetParam().name) + ".flv");
        headerless_ = directory_->File(std::string(GetParam().name) + ".headerless.flv");
        if (std::ifstream(headerless_).good())
            return;
        const std::string encoded = GetParam().enhanced ? original_ + ".mp4" : original_;
        std::string output;
        std::string command =
            fixture::FfmpegCommand(fixture::FfmpegRecipe(GetParam().recipe, 3), encoded) + " 2>&1";
        ASSERT_TRUE(RunCommand(command, &output)) << command << "\n" << output;
        if (GetParam().enhanced) {
            command = fixture::Ffmpeg8Command("remux " + fixture::ShellQuote(encoded) + " " +
                                              fixture::ShellQuote(original_)) +
                      " 2>&1";
            ASSERT_TRUE(RunCommand(command, &output)) << command << "\n" << output;
        }
        const std::string written = fixture::ReadWholeFile(original_);
        const fixture::EditedFile edited = fixture::WithoutVideoSequenceStarts(
            std::vector<uint8_t>(written.begin(), written.end()));
        ASSERT_EQ(edited.removed.size(), 1u);
        fixture::WriteWholeFile(headerless_, edited.bytes);
    }

    static Json Info(const std::string &path) {
        const ToolResult result = RunFlvsplit({"info", "--json", path});
        EXPECT_EQ(result.status, 0) << result.err;
        const Json info = JsonParser::Parse(result.out);
        EXPECT_TRUE(info.valid()) << result.out;
        return info;
    }

    static inline bool available_ = false;
    static inline bool ffmpeg8_ = false;
    static inline fixture::ScratchDirectory *directory_ = nullptr;
    std::string original_;
    std::string headerless_;
};

// The pins and their media types, format blocks included, and the tracks and the duration are
// those of the file as written, and so is the stream description but for the record: FFmpeg's
// hvcC holds an array of its encoder's SEI besides the parameter sets. Without parameter sets the
// Audio pin alone, as the file as written offers it.
TEST_P(FlvsplitHeaderless, PinsOfferTheMediaTypesOfTheFileAsWritten) {
    const Json original = Info(original_);
    const Json headerless = Info(headerless_);
    EXPECT_EQ(Difference(headerless["stream"]["audio"], original["stream"]["audio"]), "");
    const Json &pins = headerless["pins"];
    if (!GetParam().parameterSets) {
        EXPECT_TRUE(headerless["stream"]["video"].IsNull());
        ASSERT_EQ(pins.elements.size(), 1u);
        EXPECT_EQ(pins[0]["name"].text, "Audio");
        ASSERT_EQ(original["pins"][1]["name"].text, "Audio");
        EXPECT_EQ(Difference(pins[0], original["pins"][1]), "");
        return;
    }
    EXPECT_EQ(Difference(headerless["duration"], original["duration"]), "");
    EXPECT_EQ(Difference(pins, original["pins"]), "");
    EXPECT_EQ(Difference(headerless["tracks"], original["tracks"]), "");
    const Json &video = headerless["stream"]["video"];
    const Json &writtenVideo = original["stream"]["video"];
    ASSERT_EQ(video.members.size(), writtenVideo.members.size());
    for (size_t i = 0; i < video.members.size(); ++i) {
        const std::string &name = video.members[i].first;
        if (name == "configuration" && GetParam().enhanced)
            continue;
        EXPECT_EQ(Difference(video.members[i].second, writtenVideo[name]), "") << name;
    }
}

TEST_P(FlvsplitHeaderless, PinsDeliverThePacketsTheOracleListsForTheFileAsWritten) {
    const ToolResult result = RunFlvsplit({"packets", "--json", headerless_});
    ASSERT_EQ(result.status, 0) << result.err;
    const PinSamples delivered = Delivered(result);
    PinSamples expected = Expected(original_, GetParam().enhanced);
    // Without a video stream the time line starts at the first audio frame.
    if (!GetParam().parameterSets) {
        expected.erase("video");
        const int64_t start = expected["audio"].front().time;
        for (Sample &sample : expected["audio"])
            sample.time -= start;
    }
    ASSERT_EQ(delivered.size(), expected.size());
    for (const auto &[pin, samples] : expected) {
        SCOPED_TRACE(pin);
        ASSERT_EQ(delivered.count(pin), 1u);
        ASSERT_EQ(delivered.at(pin).size(), samples.size());
        for (size_t i = 0; i < samples.size(); ++i)
            ASSERT_EQ(delivered.at(pin)[i], samples[i]) << "sample " << i;
    }
}

// The engine's line about the record, or about the stream it leaves out, among the diagnostics.
TEST_P(FlvsplitHeaderless, TheVerboseLogSaysWhereTheRecordCameFrom) {
    const ToolResult result = RunFlvsplit({"--verbose", "info", headerless_});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string expected =
        GetParam().parameterSets
            ? ": no sequence header; configuration record built from the in-band parameter sets "
              "of the key frame at byte "
            : "video codec 7: no key frame carries in-band parameter sets (SPS and PPS) that give "
              "a configuration record either: no video stream is offered\n";
    EXPECT_NE(result.err.find(expected), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Files, FlvsplitHeaderless, testing::ValuesIn(kFiles),
                         [](const testing::TestParamInfo<HeaderlessFile> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
