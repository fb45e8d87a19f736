// Seeks on opened files: through the keyframe index and by the search, to the key frame at or
// before the target, which delivery then starts with.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/flv.h"
#include "tests/support/flv_writer.h"
#include "tests/support/memory_source.h"

namespace {

using fixture::FlvWriter;
using fixture::MemorySource;
using fixture::Pattern;

// Converts clip times to parser times: 9982 ms is 99820000. Its 64-bit type also widens products
// with 32-bit times, which could otherwise wrap.
constexpr uint64_t kUnitsPerMs = 10000;

// Seeks to `target`, `*position` receiving where the parser stands; the parser must then hand
// the packet of the tag it reports first.
uint32_t SeekAndCheck(FlvParser *parser, uint64_t target, uint64_t *reported, uint64_t *position) {
    *reported = target;
    uint32_t result = FlvSeekToTime(parser, reported);
    *position = FlvGetPosition(parser);
    if (result == FLV_OK) {
        FlvPacketHeader header;
        EXPECT_EQ(FlvNextPacket(parser, &header), FLV_OK);
        EXPECT_EQ(header.time, *reported);
    }
    return result;
}

bool LogsUnusedIndex(const MemorySource &source) {
    for (const std::string &line : source.logLines())
        if (line.rfind("keyframe index not used:", 0) == 0)
            return true;
    return false;
}

// onMetaData, an AVC sequence header, then a video frame (a key frame every 2 s) and an MP3 tag
// every 40 ms for 20 s. With `index`, onMetaData lists the key frames at the starts of their
// tags; the metadata has the same size whatever positions it holds.
FlvWriter OpenableFile(bool index, const std::vector<double> &keyPositions) {
    FlvWriter writer;
    std::vector<double> times;
    for (int second = 0; second < 20; second += 2)
        times.push_back(second);
    std::vector<std::pair<std::string, fixture::Amf>> meta = {{"duration", fixture::Amf::Num(20)}};
    if (index) {
        std::vector<double> positions = keyPositions;
        // Pads the list to ten entries, so a first pass without positions writes metadata as large
        // as the final one and the tags keep their places.
        positions.resize(times.size(), 0);
        meta.push_back({"keyframes", fixture::KeyframesIndex(positions, times)});
    }
    writer.Script(fixture::OnMetaData(meta));
    writer.AvcSequenceHeader(0, fixture::AvcRecord1080p());
    for (uint32_t t = 0; t < 20000; t += 40) {
        writer.AvcNalu(t % 2000 == 0 ? 1 : 2, t, 0, Pattern(t % 2000 == 0 ? 900 : 120, t));
        writer.Audio(0x2E, t, Pattern(100, t + 1));
    }
    return writer;
}

TEST(SeekToTime, MissingArgumentsAreRefused) {
    MemorySource source(OpenableFile(false, {}).bytes());
    const FlvByteSource byteSource = source.Source();
    FlvParser *parser = nullptr;
    ASSERT_EQ(FlvOpen(&byteSource, &parser), FLV_OK);
    uint64_t target = 0;
    EXPECT_EQ(FlvSeekToTime(nullptr, &target), FLV_E_INVALID_ARG);
    EXPECT_EQ(FlvSeekToTime(parser, nullptr), FLV_E_INVALID_ARG);
    FlvClose(parser);
}

TEST(SeekToTime, OpenedFileSeeksToTheKeyFrameBeforeTheTarget) {
    std::vector<double> keyPositions;
    FlvWriter layout = OpenableFile(true, {});
    for (size_t i = 2; i < layout.tagPositions().size(); i += 100)
        keyPositions.push_back(double(layout.tagPositions()[i] + 4));
    for (bool index : {true, false}) {
        SCOPED_TRACE(index ? "keyframe index" : "search");
        FlvWriter writer = OpenableFile(index, keyPositions);
        MemorySource source(writer.bytes());
        source.RecordLog(true);
        FlvByteSource byteSource = source.Source();
        FlvParser *parser = nullptr;
        ASSERT_EQ(FlvOpen(&byteSource, &parser), FLV_OK);
        EXPECT_EQ(LogsUnusedIndex(source), !index);
        for (uint64_t targetMs : {5000, 13990, 0}) {
            SCOPED_TRACE(targetMs);
            uint64_t reported;
            uint64_t position;
            ASSERT_EQ(SeekAndCheck(parser, targetMs * kUnitsPerMs, &reported, &position), FLV_OK);
            uint64_t keyMs = targetMs / 2000 * 2000;
            EXPECT_EQ(reported, keyMs * kUnitsPerMs);
            EXPECT_EQ(position, writer.tagPositions()[2 + keyMs / 40 * 2]);
        }
        FlvClose(parser);
    }
}

}  // namespace
