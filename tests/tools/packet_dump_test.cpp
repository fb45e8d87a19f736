// The dump of one pin, fed records as the null sink hands them over: the index line of each
// sample, the type files of a type a sample carries, the payloads back to back, and the
// failures that name the path.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/files.h"
#include "tests/tools/json_reader.h"
#include "tools/packet_dump.h"

namespace {

using flvsplit::PinDump;
using flvsplit::SinkRecord;
using tooltest::Json;
using tooltest::JsonParser;

// "FLV1", by the FOURCC rule.
const GUID kSubtype = {
    0x31564C46, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

CMediaType VideoType(LONG width) {
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&kSubtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    // The zeroed fields make two blocks of the same width equal byte for byte, which the
    // comparison with the .format file relies on.
    VIDEOINFOHEADER info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = 2;
    mt.SetFormat(reinterpret_cast<BYTE *>(&info), sizeof info);
    return mt;
}

// The record borrows the payload's bytes, so the string must outlive every use of the record. No
// stop time is set, which the index shows as "-".
SinkRecord Sample(const std::string &payload, REFERENCE_TIME time, bool sync) {
    SinkRecord record;
    record.hasTime = true;
    record.time = time;
    record.size = LONG(payload.size());
    record.data = reinterpret_cast<const BYTE *>(payload.data());
    record.syncPoint = sync;
    return record;
}

// A final newline adds no empty entry: "a\nb\n" gives two lines.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(PinDump, WritesTheIndexTheTypesAndThePayloads) {
    fixture::ScratchDirectory scratch("ostrel-dump");
    ASSERT_TRUE(scratch.ok());
    const std::string directory = scratch.File("out");
    PinDump dump;
    std::string error;
    ASSERT_TRUE(dump.Open(directory, "video", VideoType(4), &error)) << error;

    const std::string first = "abc", second = "defgh";
    // The new segment leaves no line in the index and takes no number: the first sample after it
    // is still number 0.
    SinkRecord segment;
    segment.kind = SinkRecord::kNewSegment;
    dump.Write(segment);
    SinkRecord record = Sample(first, 0, true);
    record.hasStop = true;
    record.stop = 400000;
    record.discontinuity = true;
    dump.Write(record);
    const CMediaType changed = VideoType(8);
    // Assigning a fresh record clears the stop time and the discontinuity of the first sample. The
    // start of -400000 units is 40 ms before zero and checks that the sign survives.
    record = Sample(second, -400000, false);
    record.preroll = true;
    // Only the address is stored, so `changed` has to live until Write returns.
    record.mediaType = &changed;
    dump.Write(record);
    SinkRecord end;
    end.kind = SinkRecord::kEndOfStream;
    dump.Write(end);
    // The files are read only after Close, which also reports an error through its result.
    ASSERT_TRUE(dump.Close(&error)) << error;

    // The second sample's offset of 3 is the length of "abc", and its 5 is the length of "defgh".
    // The last column is "-" for a sample without a type and otherwise names the type's file.
    EXPECT_EQ(Lines(fixture::ReadWholeFile(directory + "/video.samples")),
              (std::vector<std::string>{
                  "# the samples of the video pin in delivery order; times in 100-ns units",
                  "# number start stop sync preroll discontinuity size offset type",
                  "0 0 400000 1 0 1 3 0 -",
                  "1 -400000 - 0 1 0 5 3 video-type-1.json",
                  "# end of stream",
              }));
    EXPECT_EQ(fixture::ReadWholeFile(directory + "/video.bin"), first + second);
    // Type 0 is the one given to Open, 4 pixels wide, and type 1 the one the second sample
    // carried, 8 wide. No sample refers to type 0 in the index.
    for (int n : {0, 1}) {
        SCOPED_TRACE(n);
        const std::string name = directory + "/video-type-" + std::to_string(n);
        const Json type = JsonParser::Parse(fixture::ReadWholeFile(name + ".json"));
        ASSERT_TRUE(type.valid());
        EXPECT_EQ(type["formatTypeName"].text, "FORMAT_VideoInfo");
        EXPECT_EQ(type["videoInfo"]["bitmap"]["width"].Int(), n == 0 ? 4 : 8);
        const CMediaType mt = VideoType(n == 0 ? 4 : 8);
        // The .format file holds the raw format block and nothing else, so it is compared with a
        // block built anew.
        EXPECT_EQ(fixture::ReadWholeFile(name + ".format"),
                  std::string(reinterpret_cast<const char *>(mt.Format()), mt.FormatLength()));
    }
}

// Both obstacles are of the wrong file kind rather than lacking permissions, so the test also
// holds when run as root.
TEST(PinDump, AFileThatCannotBeWrittenIsReportedWithItsPath) {
    fixture::ScratchDirectory scratch("ostrel-dump");
    ASSERT_TRUE(scratch.ok());
    // A directory where the payload file would go, and a file where the dump directory would.
    const std::string blocked = scratch.File("video.bin");
    ASSERT_EQ(mkdir(blocked.c_str(), 0777), 0);
    fixture::WriteWholeFile(scratch.File("file"), {});
    PinDump dump;
    std::string error;
    // The dump directory exists already, which is no error in itself; Open gets past it and fails
    // on the payload file.
    EXPECT_FALSE(dump.Open(scratch.path(), "video", VideoType(4), &error));
    EXPECT_EQ(error, "cannot write " + blocked + ": Is a directory");
    // A new PinDump keeps the first failure out of this case, and the exact match below shows that
    // the message replaces the earlier one in `error`.
    EXPECT_FALSE(PinDump().Open(scratch.File("file"), "video", VideoType(4), &error));
    EXPECT_EQ(error, "cannot create the directory " + scratch.File("file") + ": Not a directory");
}

}  // namespace
