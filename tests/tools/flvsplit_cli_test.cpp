// flvsplit as a user runs it: usage and exit statuses, one-line errors that name the file, the
// stream description and media types of info, the samples of packets with and without
// positions, the files of packets --dump, and the registration commands against a private registry
// store.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/flv.h"
#include "platform/platform.h"
#include "tests/support/files.h"
#include "tests/support/flv_writer.h"
#include "tests/tools/json_reader.h"
#include "tests/tools/tool_runner.h"

namespace {

using fixture::Amf;
using fixture::Bytes;
using fixture::Concat;
using fixture::FlvWriter;
using fixture::Repeat;
using fixture::ScratchDirectory;
using tooltest::Json;
using tooltest::JsonParser;
using tooltest::RunFlvsplit;
using tooltest::ToolResult;

// One tag as the tests expect it back from a pin. The writers fill these entries beside the bytes
// of the file, and ExpectedLines and the dump test turn them into the lines flvsplit should print,
// so a change to how a file is written must change its entries too.
struct WrittenTag {
    // The timestamp in the file. The tool prints 100-ns units, so the tests multiply by 10000: 25
    // ms becomes 250000.
    uint32_t ms;
    uint32_t size;  // of the payload the pin delivers
    // Expected as the sync flag of the sample. Video entries set it at key frames, audio entries
    // on every tag.
    bool key;
};

// A generated file with the record of what went into it. The tests use list positions as tag
// numbers, so each list stays in file order and counts its own kind from 0: video tag 20 is
// video[20], however many audio tags lie between.
struct WrittenFile {
    Bytes bytes;
    std::vector<WrittenTag> video;
    std::vector<WrittenTag> audio;
};

// Sorenson H.263 at 320x240 and MP3 at 44.1 kHz, 16 bits, stereo; 2 s, video every 50 ms with
// a key frame every 500 ms, audio every 25 ms; onMetaData gives the frame rate 20 and the
// video data rate.
WrittenFile H263Mp3File() {
    WrittenFile file;
    FlvWriter writer;
    writer.Script(
        fixture::OnMetaData({{"framerate", Amf::Num(20)}, {"videodatarate", Amf::Num(300)}}));
    // This gives 40 video and 80 audio tags; where both share a time the video tag goes first. A
    // video tag's index is ms / 50 and an audio tag's ms / 25, which puts the key frames at 0,
    // 500, 1000 and 1500 ms at video tags 0, 10, 20 and 30. The position tests hard-code these
    // numbers.
    for (uint32_t ms = 0; ms < 2000; ms += 25) {
        if (ms % 50 == 0) {
            const bool key = ms % 500 == 0;
            // The filler grows by a byte per frame from 10 to 22 and then starts again (at 650 ms,
            // 650 / 50 % 13 is 0), so neighbouring frames differ in size and a lost or swapped
            // sample shows in the printed sizes.
            const Bytes body =
                Concat({fixture::H263PictureHeader(5), Repeat(0xA5, 10 + ms / 50 % 13)});
            writer.Video(key ? 1 : 2, 2, ms, body);
            // The size counts the picture header and the filler. The frame type and the codec
            // number go to the writer separately and are not part of what the pin delivers.
            file.video.push_back({ms, uint32_t(body.size()), key});
        }
        // Sizes run from 100 to 116 and repeat after 17 tags. The single filler value lets the
        // dump test compare the whole audio payload file with one repeated byte.
        const Bytes payload = Repeat(0x5A, 100 + ms / 25 % 17);
        writer.Audio(0x2F, ms, payload);
        file.audio.push_back({ms, uint32_t(payload.size()), true});
    }
    file.bytes = writer.bytes();
    return file;
}

// H.264 at 1920x1080 (the 28-byte configuration record of the fixture), no audio.
Bytes AvcFile() {
    // No onMetaData is written, so nothing in the file states a frame rate. The test of the AVC
    // description depends on that: it expects an estimated frame duration for the stream and 0 in
    // the media type.
    FlvWriter writer;
    writer.AvcSequenceHeader(0, fixture::AvcRecord1080p());
    for (uint32_t i = 0; i < 10; i++) {
        writer.AvcNalu(i % 5 == 0 ? 1 : 2, i * 40, 0, Repeat(0x11, 30 + i));
    }
    return writer.bytes();
}

// AAC as audio tracks 0 and 1 in tags of many tracks, their payloads 20 and 30 bytes, every
// 23 ms; onMetaData names track 1.
Bytes TwoAudioTracksFile() {
    FlvWriter writer;
    writer.Script(fixture::OnMetaData(
        {{"audioTrackIdInfoMap",
          Amf::Object({{"1", Amf::Object({{"name", Amf::Str("Kommentar")}})}})}}));
    // Both tracks share this AAC configuration. The metadata leaves track 0 without a name, and
    // the track test expects one built from these properties: AAC, 44100 Hz, stereo.
    const Bytes config = {0x12, 0x10};
    // The configurations of both tracks travel in one tag ahead of the frames. They do not come
    // out as a sample: the track test counts eight samples for the eight tags that follow.
    writer.Tag(8, 0,
               Concat({fixture::ExAudioByte(5),
                       fixture::Multitrack(1, 0, "mp4a", {{0, config}, {1, config}})}));
    for (uint32_t i = 0; i < 8; i++) {
        // The payload sizes tell the tracks apart: a run that plays track 0 lists samples of 20
        // bytes, one that plays track 1 samples of 30.
        writer.Tag(8, i * 23,
                   Concat({fixture::ExAudioByte(5),
                           fixture::Multitrack(1, 1, "mp4a",
                                               {{0, Repeat(0x10, 20)}, {1, Repeat(0x11, 30)}})}));
    }
    return writer.bytes();
}

// Screen video (codec 3), which has no media type.
Bytes ScreenVideoFile() {
    FlvWriter writer;
    for (uint32_t i = 0; i < 5; i++) {
        writer.Video(i == 0 ? 1 : 2, 3, i * 100, Repeat(0x22, 40));
    }
    return writer.bytes();
}

// Screen video, which has no media type, with MP3 beside it.
Bytes ScreenVideoAndMp3File() {
    FlvWriter writer;
    for (uint32_t i = 0; i < 5; i++) {
        // Both kinds share their times, but only the five MP3 tags can come out as samples, since
        // the video gets no pin.
        writer.Video(i == 0 ? 1 : 2, 3, i * 100, Repeat(0x22, 40));
        writer.Audio(0x2F, i * 100, Repeat(0x5A, 50));
    }
    return writer.bytes();
}

// MP3 with onMetaData texts: a title with a line break, an escape and a C1 control in it, an
// artist, and a copyright beyond the bound, no description.
Bytes Mp3WithTextsFile() {
    FlvWriter writer;
    // A hex escape in C++ takes in every hex digit that follows it, so the character after each
    // one here must not be such a digit: the z ends \x9B, where an a would have become part of it.
    writer.Script(fixture::OnMetaData({{"title", Amf::Str("Caf\xC3\xA9\nline\x1B[2J\xC2\x9Bz")},
                                       {"artist", Amf::Str("An artist")},
                                       {"copyright", Amf::Str(std::string(600, 'c'))}}));
    // The audio gives info a stream to describe; a file without audio or video is refused with
    // exit status 2.
    for (uint32_t i = 0; i < 5; i++) {
        writer.Audio(0x2F, i * 100, Repeat(0x5A, 50));
    }
    return writer.bytes();
}

// Builds the line packets --json prints for one sample, with the time in 100-ns units relative to
// the segment start. The tests compare whole strings, so the order of the members and the absence
// of spaces are part of what is checked.
std::string JsonSampleLine(const char *pin, int64_t time, uint32_t size, bool sync, bool preroll,
                           bool discontinuity) {
    auto flag = [](bool value) { return value ? "true" : "false"; };
    return std::string("{\"pin\":\"") + pin + "\",\"time\":" + std::to_string(time) +
           ",\"size\":" + std::to_string(size) + ",\"sync\":" + flag(sync) +
           ",\"preroll\":" + flag(preroll) + ",\"discontinuity\":" + flag(discontinuity) + "}";
}

// The line that closes a pin's output. It carries no time or size, and ExpectedLines adds it even
// when the stop position cuts the samples short.
std::string JsonEndLine(const char *pin) {
    return std::string("{\"pin\":\"") + pin + "\",\"event\":\"end-of-stream\"}";
}

// The lines packets --json prints for the tags of one pin from `first` on, stamped against
// `segmentStart` (milliseconds), the tags after `stopMs` left out.
std::vector<std::string> ExpectedLines(const char *pin, const std::vector<WrittenTag> &tags,
                                       size_t first, int64_t segmentStartMs,
                                       int64_t stopMs = INT64_MAX) {
    std::vector<std::string> lines;
    // The tags are in time order, so the first one past the stop ends the loop. A tag exactly at
    // the stop still counts: with a stop of 500 the video tags 0 to 10 are expected, eleven
    // samples.
    for (size_t i = first; i < tags.size() && tags[i].ms <= stopMs; i++) {
        // Times count from the segment start and may be negative. For a start of 1200 ms the key
        // frame at 1000 ms gets (1000 - 1200) * 10000 = -2000000.
        const int64_t time = (int64_t(tags[i].ms) - segmentStartMs) * 10000;
        // A sample before the segment start is preroll, and the first sample of the run carries
        // the discontinuity flag whatever its index in the file.
        lines.push_back(JsonSampleLine(pin, time, tags[i].size, tags[i].key, time < 0, i == first));
    }
    lines.push_back(JsonEndLine(pin));
    return lines;
}

// packets prints each line as its pin delivers it, so the two pins' lines interleave: the
// lines gathered pin by pin (the heading first, then video, then audio), each pin's in the
// order printed.
std::vector<std::string> ByPin(const std::vector<std::string> &lines) {
    // Gives 1 to video lines, 2 to audio lines and 0 to the rest, such as the heading of the text
    // form. Calling rfind with position 0 tests for a prefix, so a pin name further along a line
    // does not count; both the text and the JSON form are recognised.
    const auto rank = [](const std::string &line) {
        const bool video = line.rfind("video ", 0) == 0 || line.rfind("{\"pin\":\"video\"", 0) == 0;
        const bool audio = line.rfind("audio ", 0) == 0 || line.rfind("{\"pin\":\"audio\"", 0) == 0;
        return video ? 1 : audio ? 2 : 0;
    };
    std::vector<std::string> grouped = lines;
    // The sort has to be stable: lines of one pin compare equal, and a plain std::sort could
    // reorder them and hide or invent a mistake in delivery order.
    std::stable_sort(
        grouped.begin(), grouped.end(),
        [&rank](const std::string &a, const std::string &b) { return rank(a) < rank(b); });
    return grouped;
}

// Takes the first list by value, so the caller's list stays as it was while the second is appended
// to the copy.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class FlvsplitCli : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works with a directory
    // that could not be made.
    void SetUp() override { ASSERT_TRUE(scratch_.ok()); }

    // Puts the bytes into the scratch directory and returns the full path. The tool gets that path
    // as its argument and the error tests expect it back unchanged in the message.
    std::string Write(const std::string &name, const Bytes &bytes) {
        const std::string path = scratch_.File(name);
        fixture::WriteWholeFile(path, bytes);
        return path;
    }

    // Declared as a member so that it lasts as long as the test; paths from Write and File are
    // meaningful for that time.
    ScratchDirectory scratch_{"ostrel-flvsplit"};
};

// The named files are not created by the test, so status 1 instead of the 2 of a missing file
// shows that the arguments are judged before a file is opened. The cases cover missing values,
// values out of range (track 256 or -1), options that belong to another command, and a wrong
// number of files.
TEST_F(FlvsplitCli, BadUsagePrintsTheUsageAndExitsWith1) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--verbose"},
        {"frobnicate"},
        {"info"},
        {"info", "a.flv", "b.flv"},
        {"info", "--bogus", "a.flv"},
        {"info", "--start", "1", "a.flv"},
        {"packets", "a.flv", "--start"},
        {"packets", "--start", "-1", "a.flv"},
        {"packets", "--stop=soon", "a.flv"},
        {"packets", "--key-frames", "a.flv"},
        {"packets", "a.flv", "--dump"},
        {"packets", "--dump=", "a.flv"},
        {"info", "--dump", "d", "a.flv"},
        {"packets", "--audio-track", "a.flv"},
        {"packets", "--video-track=-1", "a.flv"},
        {"packets", "--audio-track", "256", "a.flv"},
        {"packets", "--audio-track=one", "a.flv"},
        {"info", "--audio-track", "1", "a.flv"},
        {"properties"},
        {"properties", "--start", "1", "a.flv"},
        {"register", "a.flv"},
        {"registry", "--json"},
    };
    for (const auto &arguments : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const ToolResult result = RunFlvsplit(arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        // The text must be on stderr with stdout empty, so that a script reading the output does
        // not take the usage for data.
        EXPECT_NE(result.err.find("usage: flvsplit"), std::string::npos) << result.err;
    }
}

// Each case pairs the arguments with the start of the expected text; the rest of the help may
// change without touching the test. The case with whatever.flv shows that a request for help wins
// over a file that was not created.
TEST_F(FlvsplitCli, HelpGoesToStdoutAndExitsWith0) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--help"}, "usage: flvsplit COMMAND"},
        {{"help"}, "usage: flvsplit COMMAND"},
        {{"info", "--help"}, "usage: flvsplit info"},
        {{"packets", "-h", "whatever.flv"}, "usage: flvsplit packets"},
        {{"properties", "--help"}, "usage: flvsplit properties"},
        {{"register", "--help"}, "usage: flvsplit register"},
        {{"unregister", "--help"}, "usage: flvsplit unregister"},
        {{"install", "--help"}, "usage: flvsplit install"},
        {{"uninstall", "--help"}, "usage: flvsplit uninstall"},
        {{"registry", "--help"}, "usage: flvsplit registry"},
    };
    for (const auto &[arguments, start] : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const ToolResult result = RunFlvsplit(arguments);
        EXPECT_EQ(result.status, 0);
        // Compares just the first start.size() characters, so the usage line must be the first
        // thing printed.
        EXPECT_EQ(result.out.compare(0, start.size(), start), 0) << result.out;
        EXPECT_EQ(result.err, "");
    }
}

TEST_F(FlvsplitCli, FileProblemsAreOneLineNamingTheFileAndExit2) {
    struct Case {
        const char *name;
        Bytes bytes;
        bool create;
        const char *reason;
    };
    // The first reason ends in the system's own text for a missing file, the others come from the
    // contents. The header cases differ on purpose: a wrong signature or version is not FLV, two
    // correct bytes are a truncated header, and a complete header without tags has no stream.
    const Case cases[] = {
        {"missing.flv", {}, false, "cannot open: No such file or directory"},
        {"empty.flv", {}, true, "empty file"},
        {"text.flv", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, true, "not an FLV file"},
        {"version2.flv", Bytes{'F', 'L', 'V', 2, 5, 0, 0, 0, 9, 0, 0, 0, 0}, true,
         "not an FLV file"},
        {"short.flv", Bytes{'F', 'L'}, true, "truncated: the file ends inside the FLV header"},
        {"header-only.flv", FlvWriter().bytes(), true, "no audio or video stream found"},
        {"screen.flv", ScreenVideoFile(), true,
         "no stream the filter can offer (video: Screen video (codec 3))"},
    };
    for (const Case &c : cases) {
        // With create unset, the path is formed but nothing is written, which is how the missing
        // file stays missing.
        const std::string path = c.create ? Write(c.name, c.bytes) : scratch_.File(c.name);
        // The shell's properties need no media type.
        const bool offers = std::string(c.name) != "screen.flv";
        for (const char *command : {"info", "packets", "properties"}) {
            if (!offers && std::string(command) == "properties") {
                continue;
            }
            SCOPED_TRACE(std::string(command) + " " + c.name);
            const ToolResult result = RunFlvsplit({command, path});
            EXPECT_EQ(result.status, 2);
            EXPECT_EQ(result.out, "");
            // An exact comparison, not a search: it also proves that the message is a single line
            // and that nothing else reaches stderr.
            EXPECT_EQ(result.err, "flvsplit: " + path + ": " + c.reason + "\n");
        }
    }
    // A directory exists and yet cannot be read as a file, so it takes another route to the open
    // error than a missing name does.
    const std::string directory = scratch_.File("directory.flv");
    std::filesystem::create_directory(directory);
    const ToolResult result = RunFlvsplit({"info", directory});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "flvsplit: " + directory + ": cannot open: Is a directory\n");
}

// --verbose, before or after the command, adds the filter's diagnostics to stderr and changes
// nothing else; a file the filter never opens gets the engine's lines before the failure.
TEST_F(FlvsplitCli, VerbosePrintsTheDiagnosticsOfAnyCommand) {
    FlvWriter writer;
    for (uint32_t i = 0; i < 20; i++) {
        writer.Video(i % 5 == 0 ? 1 : 2, 2, i * 40,
                     Concat({fixture::H263PictureHeader(5), Repeat(0xA5, 20)}));
    }
    // The damage has to start where the parser expects a tag header, which lies four bytes after
    // the recorded position. Read as a header, the inserted 0xFF bytes give type 255 and the
    // three-byte size 0xFFFFFF, 16777215, as the diagnostic line reports.
    const uint64_t damageAt = writer.tagPositions()[8] + 4;
    Bytes damaged = writer.bytes();
    // Insertion moves the rest of the file back without overwriting any of it, so the next good
    // tag begins exactly 700 bytes later and all twenty frames survive.
    damaged.insert(damaged.begin() + ptrdiff_t(damageAt), 700, 0xFF);
    const std::string clean = Write("clean.flv", writer.bytes());
    const std::string path = Write("damaged.flv", damaged);
    const std::string damageLine = "Ostrel FLV Splitter: damaged tag at byte " +
                                   std::to_string(damageAt) +
                                   " (type 255, 16777215 bytes): resynchronised at byte " +
                                   std::to_string(damageAt + 700) + ", 700 bytes skipped\n";

    // The undamaged file supplies the reference output. The runs over the damaged one must print
    // the same samples with the same flags, so passing over the damage costs no frame.
    const ToolResult quiet = RunFlvsplit({"packets", "--json", clean});
    ASSERT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(RunFlvsplit({"packets", "--json", path}).err, "");
    for (const auto &arguments : std::vector<std::vector<std::string>>{
             {"packets", "--json", "--verbose", path}, {"--verbose", "packets", "--json", path}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const ToolResult result = RunFlvsplit(arguments);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, quiet.out);
        EXPECT_NE(result.err.find(damageLine), std::string::npos) << result.err;
    }

    const ToolResult screen =
        RunFlvsplit({"info", "--verbose", Write("screen.flv", ScreenVideoFile())});
    EXPECT_EQ(screen.status, 2);
    // Searched for and not compared whole, because the ordinary error line is on stderr as well.
    EXPECT_NE(screen.err.find("Ostrel FLV Splitter: video codec 3: no media type (0x80004005), no "
                              "Video pin\n"),
              std::string::npos)
        << screen.err;

    const std::string headerOnly = Write("header-only.flv", FlvWriter().bytes());
    const ToolResult empty = RunFlvsplit({"--verbose", "info", headerOnly});
    EXPECT_EQ(empty.status, 2);
    // Here the whole of stderr is fixed: the probe's line first, then the failure that is printed
    // without --verbose too. Byte 9 is the end of the FLV header, where a file without tags has
    // nothing more to probe.
    EXPECT_EQ(empty.err, "flvsplit: " + headerOnly +
                             ": no audio or video stream in the first 0 tags (0 video, 0 audio, 0 "
                             "script, 0 other, 0 empty); the probe stopped at byte 9 (end of "
                             "data)\nflvsplit: " +
                             headerOnly + ": no audio or video stream found\n");
}

// The module's property handler over the file: each value the file gives, in the handler's
// order, with its canonical name and type; and as text, one line each.
TEST_F(FlvsplitCli, PropertiesListTheShellsValues) {
    const std::string path = Write("h263.flv", H263Mp3File().bytes);
    const ToolResult result = RunFlvsplit({"properties", "--json", path});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const Json listed = JsonParser::Parse(result.out);
    ASSERT_TRUE(listed.valid()) << result.out;
    EXPECT_EQ(listed["file"].text, path);
    // The values follow from the file's figures in the units of the shell: 2 s are 20000000 units
    // of 100 ns, 20 frames per second are 20000 thousandths, and a videodatarate of 300 kbit/s is
    // 300000 bit/s. The metadata has no audio data rate, and no audio bit rate is listed.
    const struct {
        const char *name;
        const char *type;
        const char *value;
    } kExpected[] = {
        {"System.Media.Duration", "VT_UI8", "20000000"},
        {"System.Video.FrameWidth", "VT_UI4", "320"},
        {"System.Video.FrameHeight", "VT_UI4", "240"},
        {"System.Video.FrameRate", "VT_UI4", "20000"},
        {"System.Video.Compression", "VT_LPWSTR", "{31564C46-0000-0010-8000-00AA00389B71}"},
        {"System.Video.EncodingBitrate", "VT_UI4", "300000"},
        {"System.Audio.SampleRate", "VT_UI4", "44100"},
        {"System.Audio.ChannelCount", "VT_UI4", "2"},
        {"System.Audio.Format", "VT_LPWSTR", "{00000055-0000-0010-8000-00AA00389B71}"},
    };
    const std::vector<Json> &properties = listed["properties"].elements;
    // Fatal, because the loop below indexes both lists by the same number; it also catches a
    // property that should not be there.
    ASSERT_EQ(properties.size(), std::size(kExpected));
    for (size_t i = 0; i < properties.size(); i++) {
        SCOPED_TRACE(kExpected[i].name);
        EXPECT_EQ(properties[i]["name"].text, kExpected[i].name);
        EXPECT_EQ(properties[i]["type"].text, kExpected[i].type);
        EXPECT_EQ(properties[i]["value"].text, kExpected[i].value);
    }

    const ToolResult text = RunFlvsplit({"properties", path});
    ASSERT_EQ(text.status, 0) << text.err;
    const std::vector<std::string> lines = text.OutLines();
    // The extra line is the file name, so property i of the table stands at lines[i + 1]: the
    // frame rate, entry 3, is lines[4].
    ASSERT_EQ(lines.size(), 1 + std::size(kExpected));
    EXPECT_EQ(lines[0], "File                           " + path);
    EXPECT_EQ(lines[1], "System.Media.Duration          20000000 (2.0000000 s)");
    EXPECT_EQ(lines[4], "System.Video.FrameRate         20000 (20.000 frames/s)");
    EXPECT_EQ(lines[5], "System.Video.Compression       {31564C46-0000-0010-8000-00AA00389B71}");
}

TEST_F(FlvsplitCli, InfoJsonDescribesTheStreamsDurationAndMediaTypes) {
    const std::string path = Write("h263.flv", H263Mp3File().bytes);
    const ToolResult result = RunFlvsplit({"info", "--json", path});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const Json info = JsonParser::Parse(result.out);
    ASSERT_TRUE(info.valid()) << result.out;

    EXPECT_EQ(info["file"].text, path);
    // The last video tag at 1950 ms plus its 50 ms, as the last audio tag at 1975 ms plus 25.
    EXPECT_EQ(info["duration"].Int(), 20000000);
    const Json &video = info["stream"]["video"];
    EXPECT_EQ(video["codec"].text, "Sorenson H.263");
    EXPECT_EQ(video["codecId"].Int(), 2);
    EXPECT_EQ(video["width"].Int(), 320);
    EXPECT_EQ(video["height"].Int(), 240);
    // In 100-ns units, from the metadata rate: 10000000 / 20 = 500000, or 50 ms, which is also the
    // spacing of the video tags.
    EXPECT_EQ(video["frameDuration"].Int(), 500000);
    EXPECT_EQ(video["frameDurationSource"].text, "metadata");
    EXPECT_EQ(video["bitrate"].Int(), 300000);
    const Json &audio = info["stream"]["audio"];
    EXPECT_EQ(audio["codec"].text, "MP3");
    EXPECT_EQ(audio["sampleRate"].Int(), 44100);
    EXPECT_EQ(audio["bitsPerSample"].Int(), 16);
    EXPECT_EQ(audio["channels"].Int(), 2);
    // A rate the file does not state is reported as null and not as 0; onMetaData here gives a
    // data rate for the video alone.
    EXPECT_TRUE(audio["bitrate"].IsNull());

    const Json &pins = info["pins"];
    ASSERT_EQ(pins.elements.size(), 2u);
    EXPECT_EQ(pins[0]["name"].text, "Video");
    ASSERT_EQ(pins[0]["mediaTypes"].elements.size(), 1u);
    const Json &videoType = pins[0]["mediaTypes"][0];
    EXPECT_EQ(videoType["majorTypeName"].text, "MEDIATYPE_Video");
    EXPECT_EQ(videoType["subtype"].text, "{31564C46-0000-0010-8000-00AA00389B71}");
    EXPECT_EQ(videoType["fourcc"].text, "FLV1");
    EXPECT_EQ(videoType["formatTypeName"].text, "FORMAT_VideoInfo");
    // A VIDEOINFOHEADER with nothing after it: 48 bytes up to the bitmap header and the 40 bytes
    // of the BITMAPINFOHEADER.
    EXPECT_EQ(videoType["formatSize"].Int(), 88);
    EXPECT_EQ(videoType["videoInfo"]["avgTimePerFrame"].Int(), 500000);
    EXPECT_EQ(videoType["videoInfo"]["bitmap"]["width"].Int(), 320);
    EXPECT_EQ(videoType["videoInfo"]["bitmap"]["height"].Int(), 240);
    EXPECT_EQ(videoType["videoInfo"]["bitmap"]["compression"].text, "FLV1");

    EXPECT_EQ(pins[1]["name"].text, "Audio");
    ASSERT_EQ(pins[1]["mediaTypes"].elements.size(), 2u);
    // The MPEGLAYER3WAVEFORMAT first, its 12 bytes after the WAVEFORMATEX: the MPEG identifier,
    // ISO padding, no frame size without a bit rate, one frame per block, a delay of 1393.
    const Json &layer3Type = pins[1]["mediaTypes"][0];
    EXPECT_EQ(layer3Type["fourcc"].text, "0x00000055");
    // The 18 bytes of a WAVEFORMATEX and the 12 that extraSize announces. The second type offers
    // the same audio as the bare 18 bytes.
    EXPECT_EQ(layer3Type["formatSize"].Int(), 30);
    EXPECT_EQ(layer3Type["waveFormat"]["blockAlign"].Int(), 1);
    EXPECT_EQ(layer3Type["waveFormat"]["bitsPerSample"].Int(), 0);
    EXPECT_EQ(layer3Type["waveFormat"]["extraSize"].Int(), 12);
    // The fields are little-endian: 0100 is the identifier 1, then come four bytes of flags and
    // two of block size, all zero, 0100 for one frame per block, and 7105, which is 0x0571 or
    // 1393.
    EXPECT_EQ(layer3Type["configuration"].text, "010000000000000001007105");
    const Json &audioType = pins[1]["mediaTypes"][1];
    for (const Json *type : {&layer3Type, &audioType}) {
        EXPECT_EQ((*type)["formatTypeName"].text, "FORMAT_WaveFormatEx");
        EXPECT_EQ((*type)["waveFormat"]["formatTag"].Int(), 0x55);
        EXPECT_EQ((*type)["waveFormat"]["channels"].Int(), 2);
        EXPECT_EQ((*type)["waveFormat"]["samplesPerSec"].Int(), 44100);
    }
    EXPECT_EQ(audioType["fourcc"].text, "0x00000055");
    EXPECT_EQ(audioType["formatSize"].Int(), 18);
    EXPECT_EQ(audioType["configuration"].text, "");
}

TEST_F(FlvsplitCli, InfoJsonReportsTheAvcParameterSetsAndAspect) {
    const ToolResult result = RunFlvsplit({"info", "--json", Write("avc.flv", AvcFile())});
    ASSERT_EQ(result.status, 0) << result.err;
    const Json info = JsonParser::Parse(result.out);
    ASSERT_TRUE(info.valid()) << result.out;
    EXPECT_TRUE(info["stream"]["audio"].IsNull());
    EXPECT_EQ(info["stream"]["video"]["width"].Int(), 1920);
    EXPECT_EQ(info["stream"]["video"]["height"].Int(), 1080);
    EXPECT_EQ(info["stream"]["video"]["frameDurationSource"].text, "estimate");
    // Configurations are printed in hex, two characters to a byte, hence the factor of 2 before
    // the 28 bytes of the record.
    EXPECT_EQ(info["stream"]["video"]["configuration"].text.size(), 2 * 28u);
    ASSERT_EQ(info["pins"].elements.size(), 1u);
    const Json &type = info["pins"][0]["mediaTypes"][0];
    EXPECT_EQ(type["fourcc"].text, "AVC1");
    EXPECT_EQ(type["formatTypeName"].text, "FORMAT_MPEG2Video");
    // The fixed part of an MPEG2VIDEOINFO is 132 bytes and the parameter sets take 21. Those 21
    // are the 28-byte record less its five leading bytes and its two set counts; each set keeps
    // its two-byte length in front.
    EXPECT_EQ(type["formatSize"].Int(), 153);
    const Json &mpeg2 = type["mpeg2VideoInfo"];
    EXPECT_EQ(mpeg2["profile"].Int(), 100);
    EXPECT_EQ(mpeg2["level"].Int(), 40);
    EXPECT_EQ(mpeg2["nalLengthSize"].Int(), 4);
    EXPECT_EQ(mpeg2["sequenceHeaderSize"].Int(), 21);
    // 1920x1080 reduced by the common factor 120 gives 16:9.
    EXPECT_EQ(mpeg2["pictureAspectRatio"]["x"].Int(), 16);
    EXPECT_EQ(mpeg2["pictureAspectRatio"]["y"].Int(), 9);
    EXPECT_EQ(mpeg2["bitmap"]["width"].Int(), 1920);
    // Without a frame rate in the metadata the estimate does not reach the media type.
    EXPECT_EQ(mpeg2["avgTimePerFrame"].Int(), 0);
    ASSERT_EQ(mpeg2["parameterSets"].elements.size(), 2u);
    EXPECT_EQ(mpeg2["parameterSets"][0]["type"].text, "SPS");
    EXPECT_EQ(mpeg2["parameterSets"][1]["type"].text, "PPS");
    EXPECT_FALSE(mpeg2["parameterSetsMalformed"].boolean);
    EXPECT_EQ(type["configuration"].text.size(), 2 * 21u);
}

TEST_F(FlvsplitCli, AStreamWithoutMediaTypeIsDescribedButHasNoPin) {
    const std::string path = Write("screen-mp3.flv", ScreenVideoAndMp3File());
    ToolResult result = RunFlvsplit({"info", "--json", path});
    ASSERT_EQ(result.status, 0) << result.err;
    const Json info = JsonParser::Parse(result.out);
    ASSERT_TRUE(info.valid()) << result.out;
    EXPECT_EQ(info["stream"]["video"]["codec"].text, "Screen video");
    EXPECT_EQ(info["stream"]["video"]["codecId"].Int(), 3);
    ASSERT_EQ(info["pins"].elements.size(), 1u);
    EXPECT_EQ(info["pins"][0]["name"].text, "Audio");

    result = RunFlvsplit({"info", path});
    EXPECT_NE(result.out.find("Video       Screen video (codec 3), no media type: no Video pin"),
              std::string::npos)
        << result.out;
    result = RunFlvsplit({"packets", "--json", path});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = result.OutLines();
    // Five samples and the end of stream. The first line is already a sample, so a file with
    // ordinary tags gets no line naming a track.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines.front(), JsonSampleLine("audio", 0, 50, true, false, true));
    EXPECT_EQ(lines.back(), JsonEndLine("audio"));
}

TEST_F(FlvsplitCli, InfoTextNamesCodecsPinsAndFormatFields) {
    const ToolResult result = RunFlvsplit({"info", Write("h263.flv", H263Mp3File().bytes)});
    ASSERT_EQ(result.status, 0) << result.err;
    // The pieces are searched for separately, so their order is not checked. Video and audio
    // codecs are numbered apart, which is why Sorenson H.263 and MP3 both appear as codec 2.
    for (const char *expected :
         {"Duration    2.0000000 s (20000000)", "Video       Sorenson H.263 (codec 2)",
          "  picture          320x240", "from the metadata frame rate", "Audio       MP3 (codec 2)",
          "Pin \"Video\"", "Pin \"Audio\"",
          "subtype      FLV1 {31564C46-0000-0010-8000-00AA00389B71}",
          "wave format  tag 0x0055, 2 channels, 44100 Hz, 16 bits"}) {
        EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\n" << result.out;
    }
}

// The texts of the filter's IAMMediaContent: as they are in JSON, with null for one the file
// lacks; as text with control characters escaped, and nothing for a file without any.
TEST_F(FlvsplitCli, InfoListsTheMetadataTexts) {
    const std::string path = Write("texts.flv", Mp3WithTextsFile());
    ToolResult result = RunFlvsplit({"info", "--json", path});
    ASSERT_EQ(result.status, 0) << result.err;
    const Json info = JsonParser::Parse(result.out);
    ASSERT_TRUE(info.valid()) << result.out;
    const Json &metadata = info["metadata"];
    EXPECT_EQ(metadata["title"].text, "Caf\xC3\xA9\nline\x1B[2J\xC2\x9Bz");
    // The file has no author entry; its artist text is the one reported here.
    EXPECT_EQ(metadata["author"].text, "An artist");
    // The file holds 600 characters and the reported text ends at the limit. The text form below
    // must show the same cut.
    EXPECT_EQ(metadata["copyright"].text, std::string(FLV_META_TEXT_LIMIT, 'c'));
    EXPECT_TRUE(metadata["description"].IsNull());

    result = RunFlvsplit({"info", path});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = result.OutLines();
    const auto section = std::find(lines.begin(), lines.end(), "Metadata");
    ASSERT_LE(section + 4, lines.end()) << result.out;
    EXPECT_EQ(section[1], "  title            Caf\xC3\xA9\\x0Aline\\x1B[2J\\u009Bz");
    EXPECT_EQ(section[2], "  author           An artist");
    EXPECT_EQ(section[3], "  copyright        " + std::string(FLV_META_TEXT_LIMIT, 'c'));
    EXPECT_EQ(section[4], "");

    const std::string plain = Write("plain.flv", H263Mp3File().bytes);
    result = RunFlvsplit({"info", plain});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.find("Metadata"), std::string::npos) << result.out;
    result = RunFlvsplit({"info", "--json", plain});
    const Json none = JsonParser::Parse(result.out);
    ASSERT_TRUE(none.valid()) << result.out;
    for (const char *name : {"title", "author", "copyright", "description"}) {
        EXPECT_TRUE(none["metadata"][name].IsNull()) << name;
    }
}

TEST_F(FlvsplitCli, PacketsJsonListsEachPinsSamplesThenItsEndOfStream) {
    const WrittenFile file = H263Mp3File();
    const ToolResult result = RunFlvsplit({"packets", "--json", Write("h263.flv", file.bytes)});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Only the printed lines need sorting by pin; the expected ones are built with video ahead of
    // audio. How the pins interleave is left open, while order, times, sizes and flags within a
    // pin are exact.
    EXPECT_EQ(ByPin(result.OutLines()), Join(ExpectedLines("video", file.video, 0, 0),
                                             ExpectedLines("audio", file.audio, 0, 0)));
}

TEST_F(FlvsplitCli, PacketsFollowTheStartStopAndKeyFramePositions) {
    const WrittenFile file = H263Mp3File();
    const std::string path = Write("h263.flv", file.bytes);
    // Video tag 20 is the key frame at 1000 ms; audio tag 40, at 1000 ms too, follows it. The
    // key frames are every 10 video tags, 20 audio tags.
    struct Case {
        // The options are followed by what they should lead to: the first tag of each pin as an
        // index into the written lists, then the segment start and the stop in file time.
        std::vector<std::string> options;
        size_t firstVideo;
        size_t firstAudio;
        int64_t segmentStartMs;
        int64_t stopMs;
    };
    // The first two rows differ in the segment start alone. A start of 1.2 s keeps 1200 ms, so the
    // key frame at 1000 ms gets a negative time; with --key-frame the segment itself moves to 1000
    // ms and the same frame is at 0 without preroll. In the last row the frame at 1500 ms gets
    // (1500 - 60000) * 10000 = -585000000.
    const Case cases[] = {
        // The samples from the key frame up to the start come out as preroll.
        {{"--start", "1.2"}, 20, 40, 1200, INT64_MAX},
        {{"--start=1.2", "--key-frame"}, 20, 40, 1000, INT64_MAX},
        {{"--start", "1"}, 20, 40, 1000, INT64_MAX},
        // The first payload past the stop ends each pin's stream.
        {{"--stop", "0.5"}, 0, 0, 0, 500},
        {{"--start", "0.6", "--stop", "1.3"}, 10, 20, 600, 1300},
        // Past the end the run starts at the last key frame: everything comes out as preroll.
        {{"--start", "60"}, 30, 60, 60000, INT64_MAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        std::vector<std::string> arguments = {"packets", "--json"};
        // The options go between the command and the file, where both spellings, --start 1.2 and
        // --start=1.2, must leave the path as the one remaining argument.
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(path);
        const ToolResult result = RunFlvsplit(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(
            ByPin(result.OutLines()),
            Join(ExpectedLines("video", file.video, c.firstVideo, c.segmentStartMs, c.stopMs),
                 ExpectedLines("audio", file.audio, c.firstAudio, c.segmentStartMs, c.stopMs)));
    }
}

// The track options play the track asked for, the JSON names it first; info names every track,
// by the file's name or one built from the track.
TEST_F(FlvsplitCli, TrackOptionsPlayTheTrackAndInfoNamesEveryTrack) {
    const std::string path = Write("two-tracks.flv", TwoAudioTracksFile());
    for (const char *track : {"0", "1"}) {
        SCOPED_TRACE(track);
        const ToolResult result = RunFlvsplit({"packets", "--json", "--audio-track", track, path});
        ASSERT_EQ(result.status, 0) << result.err;
        const std::vector<std::string> lines = result.OutLines();
        // One line naming the track, eight samples and the end of stream. Samples of the other
        // track must not appear, or the count would be higher.
        ASSERT_EQ(lines.size(), 10u);
        EXPECT_EQ(lines[0],
                  std::string("{\"pin\":\"audio\",\"event\":\"track\",\"track\":") + track + "}");
        // Size and time together identify the track's own samples: line i holds sample i - 1, at
        // 23 ms or 230000 units for each step.
        const uint32_t size = track[0] == '0' ? 20 : 30;
        for (size_t i = 1; i < 9; i++) {
            EXPECT_EQ(lines[i],
                      JsonSampleLine("audio", int64_t(i - 1) * 230000, size, true, false, i == 1));
        }
        EXPECT_EQ(lines[9], JsonEndLine("audio"));
    }
    // Without the option the file's default track, named as well.
    EXPECT_EQ(RunFlvsplit({"packets", "--json", path}).OutLines()[0],
              "{\"pin\":\"audio\",\"event\":\"track\",\"track\":0}");
    // Asking for a track the file lacks counts as a problem of the file, status 2, unlike a track
    // number that is malformed or out of range, which is a usage error with status 1.
    const ToolResult missing = RunFlvsplit({"packets", "--video-track", "0", path});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "flvsplit: " + path + ": no video track 0 in the file\n");

    const ToolResult info = RunFlvsplit({"info", "--json", path});
    ASSERT_EQ(info.status, 0) << info.err;
    // Kept as a value: the parsed document is a temporary that ends with this statement, so a
    // reference into it must not be held.
    const Json tracks = JsonParser::Parse(info.out)["tracks"];
    ASSERT_EQ(tracks.elements.size(), 2u);
    EXPECT_EQ(tracks[0]["name"].text, "Audio 0: AAC 44100 Hz stereo");
    EXPECT_EQ(tracks[1]["name"].text, "Kommentar");
    const ToolResult text = RunFlvsplit({"info", path});
    EXPECT_NE(
        text.out.find(
            "  audio 1   AAC (enhanced) (codec 'mp4a'), 44100 Hz, 2 channels, \"Kommentar\"\n"),
        std::string::npos)
        << text.out;
}

TEST_F(FlvsplitCli, PacketsTextIsOneAlignedLinePerSample) {
    const WrittenFile file = H263Mp3File();
    const ToolResult result =
        RunFlvsplit({"packets", "--start", "0.1", Write("h263.flv", file.bytes)});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = ByPin(result.OutLines());
    // A heading, then per pin its segment, its samples and its end of stream.
    ASSERT_EQ(lines.size(), 1 + file.video.size() + 2 + file.audio.size() + 2);
    EXPECT_EQ(lines[0], "pin            time (s)      size  flags");
    EXPECT_EQ(lines[1], "video  new segment: start 0.1000000 s, stop none, rate 1");
    // The run begins at the key frame at 0 ms, which is 0.1 s before the requested start. The
    // sizes 26, 27 and 28 are the picture header with 10, 11 and 12 bytes of filler; the frame at
    // the start itself has no flag left to print.
    EXPECT_EQ(lines[2], "video        -0.1000000        26  sync preroll discontinuity");
    EXPECT_EQ(lines[3], "video        -0.0500000        27  preroll");
    EXPECT_EQ(lines[4], "video         0.0000000        28");
    EXPECT_EQ(lines[2 + file.video.size()], "video  end of stream");
    EXPECT_EQ(lines.back(), "audio  end of stream");
}

// Each pin's index lists its samples in delivery order with their offsets in its payload file;
// its type files hold the type info --json reports and that type's format block.
TEST_F(FlvsplitCli, PacketsDumpWritesEachPinsTypesIndexAndPayloads) {
    const WrittenFile file = H263Mp3File();
    const std::string path = Write("h263.flv", file.bytes);
    const std::string dump = scratch_.File("dump");
    const ToolResult result = RunFlvsplit({"packets", "--dump", dump, path});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Dumping must leave the listing unchanged. Both sides are grouped by pin because the two runs
    // may interleave their pins differently.
    EXPECT_EQ(ByPin(result.OutLines()), ByPin(RunFlvsplit({"packets", path}).OutLines()));
    const ToolResult info = RunFlvsplit({"info", "--json", path});
    const Json pins = JsonParser::Parse(info.out)["pins"];
    ASSERT_EQ(pins.elements.size(), 2u) << info.out;

    // The order has to match the pins in the JSON, since the loop uses k for both this list and
    // pins[k].
    const std::vector<std::pair<std::string, const std::vector<WrittenTag> *>> kinds = {
        {"video", &file.video}, {"audio", &file.audio}};
    for (size_t k = 0; k < kinds.size(); k++) {
        const std::string &pin = kinds[k].first;
        const std::vector<WrittenTag> &tags = *kinds[k].second;
        SCOPED_TRACE(pin);
        std::vector<std::string> expected = {
            "# the samples of the " + pin + " pin in delivery order; times in 100-ns units",
            "# number start stop sync preroll discontinuity size offset type"};
        uint64_t offset = 0;
        for (size_t i = 0; i < tags.size(); i++) {
            // The second audio tag, for instance, becomes "1 250000 - 1 0 0 101 100 -": no stop
            // time, sync set, 101 bytes that start at offset 100 after the first payload, and no
            // type of its own.
            expected.push_back(std::to_string(i) + " " + std::to_string(tags[i].ms * 10000ull) +
                               " - " + (tags[i].key ? "1" : "0") + " 0 " + (i == 0 ? "1" : "0") +
                               " " + std::to_string(tags[i].size) + " " + std::to_string(offset) +
                               " -");
            offset += tags[i].size;
        }
        expected.push_back("# end of stream");
        std::vector<std::string> index;
        std::istringstream lines(fixture::ReadWholeFile(dump + "/" + pin + ".samples"));
        for (std::string line; std::getline(lines, line);) {
            index.push_back(line);
        }
        EXPECT_EQ(index, expected);
        const std::string payloads = fixture::ReadWholeFile(dump + "/" + pin + ".bin");
        // The offset has grown to the sum of all sizes, so an equal file length shows that the
        // payloads lie end to end with nothing added between them.
        EXPECT_EQ(payloads.size(), offset);
        // The audio payloads are one repeated byte and can be compared whole. The video bodies
        // also hold picture headers, so for them the length is checked and not the content.
        if (pin == "audio") {
            EXPECT_EQ(payloads, std::string(offset, '\x5A'));
        }

        const Json type =
            JsonParser::Parse(fixture::ReadWholeFile(dump + "/" + pin + "-type-0.json"));
        // The samples begin with the type offered first, so the type file numbered 0 is compared
        // with media type 0 of the same pin.
        const Json &offered = pins[k]["mediaTypes"][0];
        ASSERT_TRUE(type.valid());
        for (const char *member : {"majorType", "subtype", "formatType", "formatBlock"}) {
            EXPECT_EQ(type[member].text, offered[member].text) << member;
        }
        std::string formatHex;
        // Read as unsigned char because plain char may be signed, and a byte of 0x80 or more would
        // then give a negative index into the digits.
        for (unsigned char c : fixture::ReadWholeFile(dump + "/" + pin + "-type-0.format")) {
            static const char kDigits[] = "0123456789abcdef";
            formatHex += {kDigits[c >> 4], kDigits[c & 15]};
        }
        EXPECT_EQ(formatHex, type["formatBlock"].text);
        // Two empty strings would pass the comparison before this, so the format block must also
        // have content.
        EXPECT_FALSE(formatHex.empty());
    }
}

TEST_F(FlvsplitCli, ADumpDirectoryThatCannotBeMadeIsAFailure) {
    const std::string path = Write("h263.flv", H263Mp3File().bytes);
    // The parent of the requested directory is the FLV file itself, a regular file, so creating it
    // fails with the system's "Not a directory" whatever rights the user has.
    const std::string inside = path + "/dump";
    const ToolResult result = RunFlvsplit({"packets", "--dump", inside, path});
    // Status 3 sets this apart from a faulty input file, which gives 2. The empty stdout shows
    // that the directory is made before any sample is printed.
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "flvsplit: " + path + ": cannot create the directory " + inside +
                              ": Not a directory\n");
}

// Runs the registration commands against a store file in the test's own scratch directory, so the
// tests neither read nor change the registry of the user who runs them.
class FlvsplitRegistration : public FlvsplitCli {
protected:
    void SetUp() override {
        // The base comes first because it checks the scratch directory in which the store is
        // placed.
        FlvsplitCli::SetUp();
        store_ = scratch_.File("registry");
    }

    ToolResult Run(const std::string &command) {
        // The store reaches the tool through its environment. It is read from store_ at each call,
        // so successive commands in one test share their entries, and a test may point store_
        // elsewhere before it calls Run.
        return RunFlvsplit({command}, {"OSTREL_REGISTRY=" + store_});
    }

    std::string store_;
};

TEST_F(FlvsplitRegistration, CommandsCallTheExportsAndRegistryShowsTheirEntries) {
    const std::string server = "[HKEY_CLASSES_ROOT\\CLSID\\{6A3F2C1D-8E47-4B90-A5D2-3C71E9F04B68}]";
    const std::string extension = "[HKEY_CLASSES_ROOT\\Media Type\\Extensions\\.flv]";
    // The module lies beside the flvsplit binary. Its path is made canonical, with links resolved,
    // because the registered path is compared as text; std::filesystem::canonical throws if the
    // module does not exist.
    const std::string module =
        std::filesystem::canonical(std::filesystem::path(FLVSPLIT_PATH).parent_path() /
                                   "ostrelflv.so")
            .string();

    ToolResult result = Run("registry");
    ASSERT_EQ(result.status, 0) << result.err;
    // Shows that the store starts without the entries, so those found later can only come from
    // register and install.
    EXPECT_EQ(result.out.find("CLSID"), std::string::npos) << result.out;

    result = Run("register");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("DllRegisterServer in "), std::string::npos) << result.out;
    result = Run("registry");
    EXPECT_NE(result.out.find(server + "\n@=\"Ostrel FLV Splitter\""), std::string::npos)
        << result.out;
    // The path and the threading model are matched as neighbouring lines, which ties both to the
    // same key.
    EXPECT_NE(result.out.find("@=\"" + module + "\"\n\"ThreadingModel\"=\"Both\""),
              std::string::npos)
        << result.out;

    // The store starts without the keys a DirectShow installation provides; install adds them.
    result = Run("install");
    ASSERT_EQ(result.status, 0) << result.err;
    result = Run("registry");
    EXPECT_NE(result.out.find("[HKEY_CLASSES_ROOT\\Media Type\\Extensions]"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(extension), std::string::npos) << result.out;
    // DirectShow's form for recognising a file by its bytes: offset 0, length 4, an empty mask and
    // the value 464C5601, which is "FLV" followed by the version byte 1.
    EXPECT_NE(result.out.find("\"0\"=\"0,4,,464C5601\""), std::string::npos) << result.out;

    // Undone in reverse order, install before register. The checks that follow look for the tool's
    // own entries and ask nothing about the shared Extensions key.
    ASSERT_EQ(Run("uninstall").status, 0);
    ASSERT_EQ(Run("unregister").status, 0);
    result = Run("registry");
    EXPECT_EQ(result.out.find(extension), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("0,4,,464C5601"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find(server), std::string::npos) << result.out;
}

TEST_F(FlvsplitRegistration, AStoreThatCannotBeReadIsAFailure) {
    // /dev/null is not a directory, so a path below it cannot be opened, even by root, and no file
    // has to be prepared for the failure.
    store_ = "/dev/null/registry";
    const ToolResult result = Run("registry");
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "");
    // Only the start is fixed: the message has to name the store, while the reason after it is
    // left open.
    EXPECT_EQ(result.err.rfind("flvsplit: /dev/null/registry: ", 0), 0u) << result.err;
}

}  // namespace
