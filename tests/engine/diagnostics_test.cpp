/*
 * Checks the lines the engine logs about its decisions, by building small FLV files in memory,
 * opening them with a recording sink and comparing whole lines. A table of cases pairs a builder,
 * which returns the file and fills in the line to expect, with an action to run after the open.
 * One test runs that table, each case on a parser and source of its own. Two more tests check that
 * a sink leaves the engine's results unchanged and that overlong lines are cut. Expected byte
 * positions come from the writer, so they follow the fixtures when their sizes change.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/flv.h"
#include "tests/support/flv_writer.h"
#include "tests/support/inband_frames.h"
#include "tests/support/memory_source.h"

namespace {

using fixture::Amf;
using fixture::Bytes;
using fixture::FlvWriter;
using fixture::MemorySource;

// The engine's times count units of 100 ns: a seek to 600 ms passes 6,000,000.
constexpr uint64_t kUnitsPerMs = 10000;
constexpr uint32_t kCodecH263 = 2;

// Sorenson H.263 frames every 40 ms, the first a key frame, key frames every `keyEvery`.
void AddH263Frames(FlvWriter &writer, uint32_t count, uint32_t firstMs = 0, uint32_t keyEvery = 5) {
    for (uint32_t i = 0; i < count; ++i) {
        // Frame type 1 is a key frame, 2 an inter frame. With the default of 5, frames 0, 5 and 10
        // are key frames, at 0, 200 and 400 ms; the cases below count on this spacing.
        const uint32_t frameType = i % keyEvery == 0 ? 1 : 2;
        writer.Video(frameType, kCodecH263, firstMs + 40 * i,
                     fixture::Concat({fixture::H263PictureHeader(3), fixture::Pattern(30, i)}));
    }
}

// Works on its own copy, so the writer's bytes and tag positions still describe the file before
// the insertion; whatever stood at `at` or later moves back by the inserted size. `at` must not
// lie past the end.
Bytes Insert(Bytes bytes, uint64_t at, const Bytes &inserted) {
    bytes.insert(bytes.begin() + ptrdiff_t(at), inserted.begin(), inserted.end());
    return bytes;
}

// Opens a file with a sink that keeps every line, then runs the case's action on it.
struct Logged {
    explicit Logged(Bytes bytes) : memory(std::move(bytes)) {
        // Recording starts before the open, because many cases expect a line that the open itself
        // logs.
        memory.RecordLog(true);
        const FlvByteSource source = memory.Source();
        opened = FlvOpen(&source, &parser);
    }
    // The body runs before the members are destroyed, so the parser is closed while the memory it
    // reads from still exists.
    ~Logged() { FlvClose(parser); }

    // Every packet handed on, its payload passed over.
    void PlayToEnd() {
        FlvPacketHeader header;
        // Any result but FLV_OK ends the loop, the end of the data and an error alike; the cases
        // judge by the log, not by this result.
        while (FlvNextPacket(parser, &header) == FLV_OK) {
        }
    }
    void SeekTo(uint64_t ms) {
        // The seek writes the time it landed on back through the pointer, hence a local variable;
        // here that time is dropped.
        uint64_t time = ms * kUnitsPerMs;
        FlvSeekToTime(parser, &time);
    }
    // Compares whole lines, so a changed word or number in a message fails its case; other lines
    // may stand before or after it.
    bool Logs(const std::string &line) const {
        for (const std::string &logged : memory.logLines()) {
            if (logged == line)
                return true;
        }
        return false;
    }
    std::string AllLines() const {
        std::string all;
        for (const std::string &logged : memory.logLines())
            all += "  " + logged + "\n";
        return all;
    }

    MemorySource memory;
    // Stays null if the open sets no parser, as the destructor also runs after an open that
    // failed.
    FlvParser *parser = nullptr;
    uint32_t opened = FLV_E_INVALID_ARG;
};

// A file, what is done with it after the open, and one line the log must hold.
struct LogCase {
    const char *decision;
    // Returns the file and writes the expected line through the pointer, since most lines name
    // byte positions that are known only once the file is written.
    std::function<Bytes(std::string *expected)> build;
    // Takes the file by reference, because its destructor closes the parser.
    std::function<void(Logged &)> act;
};

const std::function<void(Logged &)> kOpenOnly = [](Logged &) {};
const std::function<void(Logged &)> kPlay = [](Logged &file) { file.PlayToEnd(); };

std::vector<LogCase> LogCases() {
    return {
        {"damage passed during playback",
         [](std::string *expected) {
             FlvWriter writer;
             AddH263Frames(writer, 6);
             // A tag position is that of the 4-byte PreviousTagSize field before the tag, so
             // adding 4 gives the tag's type byte. Tag 3 is the frame at 120 ms.
             const uint64_t damageAt = writer.tagPositions()[3] + 4;
             *expected = "damaged tag at byte " + std::to_string(damageAt) +
                         " (type 255, 16777215 bytes): resynchronised at byte " +
                         std::to_string(damageAt + 1000) + ", 1000 bytes skipped";
             // Read as a tag header, the filler gives type 0xFF = 255 and a 3-byte size of
             // 0xFFFFFF = 16777215, the numbers in the expected line. The intact tag 3 now starts
             // 1000 bytes later, where reading must resume.
             return Insert(writer.bytes(), damageAt, Bytes(1000, 0xFF));
         },
         kPlay},
        {"damage that ends the stream",
         [](std::string *expected) {
             FlvWriter writer;
             // The written bytes end with the last tag's PreviousTagSize field, so the filler
             // appended below starts just where a next tag would; Size() needs no 4 added.
             AddH263Frames(writer, 4);
             *expected = "damaged tag at byte " + std::to_string(writer.Size()) +
                         " (type 255, 16777215 bytes): no whole tag follows, the stream ends there";
             return fixture::Concat({writer.bytes(), Bytes(100, 0xFF)});
         },
         kPlay},
        {"no keyframe index",
         [](std::string *expected) {
             FlvWriter writer;
             AddH263Frames(writer, 3);
             *expected = "keyframe index not used: the metadata holds none; seeks search the file";
             return writer.bytes();
         },
         kOpenOnly},
        {"an index whose arrays differ in length",
         [](std::string *expected) {
             FlvWriter writer;
             // Two file positions against one time.
             writer.Script(
                 fixture::OnMetaData({{"keyframes", fixture::KeyframesIndex({100, 200}, {0})}}));
             AddH263Frames(writer, 3);
             *expected =
                 "keyframe index not used: its file positions and times differ in number; "
                 "seeks search the file";
             return writer.bytes();
         },
         kOpenOnly},
        {"an index entry at an inter frame",
         [](std::string *expected) {
             // The second entry names the frame at 40 ms, which is no key frame.
             FlvWriter probe;
             // A first pass with zeros in the index finds where the frames fall. An AMF number
             // takes 8 bytes whatever its value, so the second file, written with the real
             // positions, has the same layout as long as both get the same tags.
             probe.Script(
                 fixture::OnMetaData({{"keyframes", fixture::KeyframesIndex({0, 0}, {0, 0.04})}}));
             AddH263Frames(probe, 10);
             // Tag 0 is the script tag, so tag 1 is the key frame at 0 ms and tag 2 the inter
             // frame at 40 ms.
             const double interFrame = double(probe.tagPositions()[2] + 4);
             const double keyFrame = double(probe.tagPositions()[1] + 4);
             FlvWriter writer;
             // The seek to 100 ms falls past both entries and so tries the later one, at 40 ms;
             // entries count from 0, which makes it entry 1.
             writer.Script(fixture::OnMetaData(
                 {{"keyframes", fixture::KeyframesIndex({keyFrame, interFrame}, {0, 0.04})}}));
             AddH263Frames(writer, 10);
             *expected = "keyframe index entry 1 (byte " + std::to_string(uint64_t(interFrame)) +
                         ") not used: it does not lead to a video key frame; searching the file";
             return writer.bytes();
         },
         [](Logged &file) { file.SeekTo(100); }},
        {"a target far past the index",
         [](std::string *expected) {
             // 700 frames reach 699 * 40 = 27960 ms, so the target of 25000 ms lies within the
             // file but 25 seconds past the index's one entry.
             FlvWriter probe;
             probe.Script(fixture::OnMetaData({{"keyframes", fixture::KeyframesIndex({0}, {0})}}));
             AddH263Frames(probe, 700);
             FlvWriter writer;
             writer.Script(fixture::OnMetaData(
                 {{"keyframes",
                   fixture::KeyframesIndex({double(probe.tagPositions()[1] + 4)}, {0})}}));
             AddH263Frames(writer, 700);
             *expected =
                 "keyframe index not used for 25000 ms: too far past its last entry (0 ms); "
                 "searching the file";
             return writer.bytes();
         },
         [](Logged &file) { file.SeekTo(25000); }},
        {"a probe that finds no stream",
         [](std::string *expected) {
             FlvWriter writer;
             writer.Script(fixture::OnMetaData({{"duration", Amf::Num(1)}}));
             // A video tag without payload counts twice in the expected line, as video and as
             // empty; the three tags are this one, the script tag and the one of type 0x55.
             writer.Tag(9, 0, {});
             writer.Tag(0x55, 0, fixture::Pattern(20, 1));
             *expected =
                 "no audio or video stream in the first 3 tags (1 video, 0 audio, 1 script, "
                 "1 other, 1 empty); the probe stopped at byte " +
                 std::to_string(writer.Size() - 4) + " (end of data)";
             return writer.bytes();
         },
         kOpenOnly},
        {"a tag of unknown type in the probe",
         [](std::string *expected) {
             FlvWriter writer;
             // Tag returns the same kind of position as tagPositions(). The first is 9, right
             // after the file header, so the line names byte 13.
             const uint64_t unknown = writer.Tag(0x55, 0, fixture::Pattern(20, 1));
             AddH263Frames(writer, 3);
             *expected =
                 "tag of unknown type at byte " + std::to_string(unknown + 4) + " passed over";
             return writer.bytes();
         },
         kOpenOnly},
        {"AVC frames without a sequence header",
         [](std::string *expected) {
             FlvWriter writer;
             // Five rounds, at 0 to 160 ms, of two tags each make the 10 tags in the expected
             // line; changing the loop changes that number.
             for (uint32_t t = 0; t < 200; t += 40) {
                 writer.AvcNalu(t == 0 ? 1 : 2, t, 0, fixture::Pattern(40, t));
                 writer.Audio(0x2E, t, fixture::Pattern(30, t));
             }
             *expected =
                 "video codec 7 passed over: no sequence header with a frame after it in "
                 "the first 10 tags";
             return writer.bytes();
         },
         kOpenOnly},
        {"AVC frames without a sequence header or in-band parameter sets",
         [](std::string *expected) {
             FlvWriter writer;
             for (uint32_t t = 0; t < 200; t += 40) {
                 // Unlike the case before, the payload is wrapped by NalFrame, but its one unit is
                 // pattern bytes and no parameter set.
                 writer.AvcNalu(t == 0 ? 1 : 2, t, 0, fixture::NalFrame({fixture::Pattern(40, t)}));
                 writer.Audio(0x2E, t, fixture::Pattern(30, t));
             }
             *expected =
                 "video codec 7: no key frame carries in-band parameter sets (SPS and PPS) that "
                 "give a configuration record either: no video stream is offered";
             return writer.bytes();
         },
         kOpenOnly},
        {"AVC key frames with in-band parameter sets instead of a sequence header",
         [](std::string *expected) {
             FlvWriter writer;
             writer.Audio(0x2E, 0, fixture::Pattern(30, 0));
             // An inter frame comes before the key frame, so the line must name the tag the
             // parameter sets came from and not merely the first video tag.
             writer.AvcNalu(2, 0, 0, fixture::NalFrame({fixture::Pattern(40, 1)}));
             const uint64_t key = writer.AvcNalu(1, 40, 0, fixture::AvcInbandKeyFrame());
             writer.AvcNalu(2, 80, 0, fixture::NalFrame({fixture::Pattern(40, 2)}));
             *expected =
                 "video codec 7: no sequence header; configuration record built from the in-band "
                 "parameter sets of the key frame at byte " +
                 std::to_string(key + 4) + " (1 SPS, 1 PPS)";
             return writer.bytes();
         },
         kOpenOnly},
        {"timestamps going back",
         [](std::string *expected) {
             FlvWriter writer;
             writer.Audio(0x2E, 1000, fixture::Pattern(30, 0));
             writer.Audio(0x2E, 1020, fixture::Pattern(30, 1));
             // The drop comes right after 1020 ms, yet the expected line measures it against 1000
             // ms, the time of the first tag.
             writer.Audio(0x2E, 500, fixture::Pattern(30, 2));
             writer.Audio(0x2E, 1040, fixture::Pattern(30, 3));
             *expected =
                 "audio timestamps go back to 500 ms after 1000 ms: such tags are left out "
                 "of the frame duration estimate";
             return writer.bytes();
         },
         kOpenOnly},
        {"not an FLV file",
         [](std::string *expected) {
             *expected = "not an FLV file: it starts with 46 4C 56 02";
             // The second argument is the version byte, the 02 after the letters FLV (46 4C 56) in
             // the expected line.
             return FlvWriter(9, 2).bytes();
         },
         kOpenOnly},
        {"a data offset inside the header",
         [](std::string *expected) {
             *expected = "not an FLV file: its data offset 5 lies inside the header";
             // The argument is the data offset; an FLV header takes 9 bytes, so 5 points into it.
             return FlvWriter(5).bytes();
         },
         kOpenOnly},
        {"an AVC sequence header that is no decoder configuration",
         [](std::string *expected) {
             FlvWriter writer;
             // Three bytes cannot hold even the fixed fields of an AVC configuration record.
             writer.AvcSequenceHeader(0, {1, 2, 3});
             writer.AvcNalu(1, 0, 0, fixture::Pattern(40, 0));
             *expected =
                 "AVC sequence header of 3 bytes is no decoder configuration: kept, but no "
                 "picture size from it";
             return writer.bytes();
         },
         kOpenOnly},
        {"an AAC sequence header that cannot be read",
         [](std::string *expected) {
             FlvWriter writer;
             // The first five bits, 00010, name AAC LC; the next four, 1111, announce an explicit
             // 24-bit sampling rate, but just 7 bits are left, so the header breaks off.
             writer.AacSequenceHeader(0, {0x17, 0x90});
             writer.AacRaw(0, fixture::Pattern(40, 0));
             *expected =
                 "AAC sequence header of 2 bytes cannot be read (code -2): kept, but no "
                 "sound parameters from it";
             return writer.bytes();
         },
         kOpenOnly},
    };
}

TEST(EngineLog, EachDecisionIsLoggedWithWhereAndWhy) {
    for (const LogCase &c : LogCases()) {
        SCOPED_TRACE(c.decision);
        std::string expected;
        // Building the file fills `expected` before the open starts, so both are ready when the
        // line is looked up.
        Logged file(c.build(&expected));
        c.act(file);
        EXPECT_TRUE(file.Logs(expected)) << "expected: " << expected << "\nlogged:\n"
                                         << file.AllLines();
    }
}

// A sink changes nothing the engine does: the same packets, the same results, in a file with
// damage, an unusable index and a seek.
TEST(EngineLog, LoggingLeavesResultsAlone) {
    FlvWriter writer;
    // Two positions against one time make the index unusable, so the seek has to search the file.
    writer.Script(fixture::OnMetaData({{"keyframes", fixture::KeyframesIndex({7, 8}, {0})}}));
    AddH263Frames(writer, 30);
    // With the script tag as tag 0, tag 10 is the frame at 360 ms, so the damage lies ahead of the
    // 600 ms the seek asks for.
    const Bytes bytes = Insert(writer.bytes(), writer.tagPositions()[10] + 4, Bytes(500, 0xFF));
    std::vector<std::vector<uint64_t>> runs;
    for (bool log : {false, true}) {
        MemorySource memory(bytes);
        memory.RecordLog(log);
        const FlvByteSource source = memory.Source();
        FlvParser *parser = nullptr;
        // Each run becomes one flat list: the results of open and seek, the time and position the
        // seek gave, three values per packet, and the result that ended playback. Comparing two
        // lists then covers them all, the number of packets included.
        std::vector<uint64_t> run = {FlvOpen(&source, &parser)};
        uint64_t time = 600 * kUnitsPerMs;
        run.push_back(FlvSeekToTime(parser, &time));
        run.push_back(time);
        run.push_back(FlvGetPosition(parser));
        uint32_t result;
        FlvPacketHeader header;
        while ((result = FlvNextPacket(parser, &header)) == FLV_OK) {
            run.push_back(FlvGetPosition(parser));
            run.push_back(header.time);
            run.push_back(header.isDiscontinuity);
        }
        run.push_back(result);
        FlvClose(parser);
        // Shows that the two runs really differ in logging; without this, equal lists would prove
        // nothing.
        EXPECT_EQ(memory.logLines().empty(), !log);
        runs.push_back(run);
    }
    EXPECT_EQ(runs[0], runs[1]);
}

// Lines longer than the limit are cut, not overrun: the sink gets at most the limit's bytes.
TEST(EngineLog, LongLinesAreCutToTheLimit) {
    // The file is just a carrier for the sink: no parser is opened, and the line goes straight to
    // FlvLogLine.
    MemorySource memory(FlvWriter().bytes());
    memory.RecordLog(true);
    const FlvByteSource source = memory.Source();
    const std::string longText(2 * FLV_LOG_LINE_LIMIT, 'x');
    FlvLogLine(source.log, source.logUser, "%s", longText.c_str());
    // The long text must arrive as one line, not in pieces; the assertion also guards the index
    // below.
    ASSERT_EQ(memory.logLines().size(), 1u);
    // The limit counts the terminating null, so one character fewer than the limit remains.
    EXPECT_EQ(memory.logLines()[0], longText.substr(0, FLV_LOG_LINE_LIMIT - 1));
}

}  // namespace
