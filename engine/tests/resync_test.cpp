/*
 * Builds small FLV files in memory, places a parser at a chosen byte and checks where FlvResync
 * and FlvResyncNearest leave it. Build lays out the tags and FileBytes may cut the end. Opened
 * then queries the length and reads the file header, after which a test sets the parser's position
 * itself and starts the scan. Expected places come from the writer's tagPositions(), so a row
 * names a tag number and not a byte offset. A boundary is accepted when the stored sizes agree
 * with the tags around it, which is why tag data is filled with false starts.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/flv.h"
#include "engine/flv_internal.h"
#include "engine/tests/test_parser.h"
#include "tests/support/flv_writer.h"
#include "tests/support/memory_source.h"

namespace {

using enginetest::TestParser;
using fixture::Bytes;
using fixture::FlvWriter;
using fixture::MemorySource;
using fixture::TagOptions;

// 4 bytes of PreviousTagSize plus 11 of tag header, so offset kDataStart + 20 is the 21st data
// byte.
constexpr uint64_t kDataStart = 15;  // from a tag's PreviousTagSize field to its data

// Mostly zeros with bytes 8 and 9 every seventh byte: each of them starts a header with StreamID
// 0 and survives the first checks, but the PreviousTagSize that would follow it never matches.
Bytes Decoys(size_t size) {
    Bytes out(size, 0);
    // Offsets 3, 17 and 31 get 8, offsets 10, 24 and 38 get 9, so a scan in either direction meets
    // both tag types.
    for (size_t i = 3; i < size; i += 7)
        out[i] = (i / 7) % 2 ? 9 : 8;
    return out;
}

enum class Layout { Plain, NoTrailingSize, Bias11, BiasMinus4, DamagedTag2, HugeTag1 };

// Five tags (audio, video, script, audio, video) whose data is full of decoys; HugeTag1 has
// three tags, the middle one with 300,000 bytes of zeros.
FlvWriter Build(Layout layout) {
    int32_t bias = layout == Layout::Bias11 ? 11 : layout == Layout::BiasMinus4 ? -4 : 0;
    FlvWriter writer;
    auto add = [&](uint32_t tagType, uint32_t timestampMs, const Bytes &data) {
        TagOptions options;
        // The stored size is off by the bias, so adding the bias gives 11 + data size back. For 65
        // data bytes Plain stores 76, Bias11 stores 65 and BiasMinus4 stores 80.
        options.previousTagSize = int64_t(11 + data.size()) - bias;
        writer.Tag(tagType, timestampMs, data, options);
    };
    if (layout == Layout::HugeTag1) {
        add(8, 0, Decoys(64));
        add(8, 23, Bytes(300000, 0));
        add(8, 46, Decoys(64));
        return writer;
    }
    // The data sizes are 65, 50, 40, 65 and 50 bytes. Changing them moves what the fixed offsets
    // in the test rows hit.
    add(8, 0, fixture::Concat({{0x2E}, Decoys(64)}));
    add(9, 40, fixture::Concat({{0x14, 0x00}, Decoys(48)}));
    // 0x55 is neither audio, video nor script, while the sizes around this tag stay right, so its
    // type alone spoils it as a neighbour.
    add(layout == Layout::DamagedTag2 ? 0x55 : 18, 60, Decoys(40));
    add(8, 80, fixture::Concat({{0x2E}, Decoys(64)}));
    add(9, 120, fixture::Concat({{0x24, 0x00}, Decoys(48)}));
    return writer;
}

struct Opened {
    explicit Opened(Bytes bytes) : source(std::move(bytes)), owner(source.Source()) {
        FlvQueryLength(&parser);
        EXPECT_EQ(FlvReadFileHeader(&parser), FLV_OK);
    }
    // Declaration order matters: owner is built from source, and parser is bound to what owner
    // holds. Destruction runs the other way, so the parser goes before its source.
    MemorySource source;
    TestParser owner;
    FlvParser &parser = *owner.get();
};

Bytes FileBytes(const FlvWriter &writer, Layout layout) {
    Bytes bytes = writer.bytes();
    // Drops the PreviousTagSize after the last tag, which leaves that tag with nothing behind it
    // to confirm its size.
    if (layout == Layout::NoTrailingSize)
        bytes.resize(bytes.size() - 4);
    return bytes;
}

struct ResyncCase {
    const char *name;
    Layout layout;
    int32_t bias;     // tagSizeBias the parser works with
    size_t startTag;  // the scan starts at this tag's PreviousTagSize field ...
    uint64_t offset;  // ... plus this many bytes
    int backward;
    uint32_t result;
    size_t foundTag;  // on FLV_OK, position is this tag's PreviousTagSize field
};

// A script tag can confirm its neighbours but is not a landing place: forward from inside tag 2
// the scan ends at tag 3. In the damaged-tag row tags 1 and 3 both touch tag 2, so the first
// boundary left is tag 4. In the budget rows the next tag is 299,984 bytes ahead (300,015 - 31),
// and the backward start is 150,000 bytes past the field it would have to reach.
TEST(Resync, FindsTheTagBoundaryConfirmedByItsNeighbours) {
    const uint64_t inPayload = kDataStart + 20;
    const ResyncCase cases[] = {
        {"on the field before the first tag", Layout::Plain, 0, 0, 0, 0, FLV_OK, 0},
        {"on the field before a video tag", Layout::Plain, 0, 1, 0, 0, FLV_OK, 1},
        {"on the field before the last tag", Layout::Plain, 0, 4, 0, 0, FLV_OK, 4},
        {"forward out of a payload of decoys", Layout::Plain, 0, 0, inPayload, 0, FLV_OK, 1},
        {"forward over a script tag", Layout::Plain, 0, 2, inPayload, 0, FLV_OK, 3},
        {"backward to the first tag, not checked against a tag before it", Layout::Plain, 0, 0,
         inPayload, 1, FLV_OK, 0},
        {"backward to a tag after a script tag", Layout::Plain, 0, 3, inPayload, 1, FLV_OK, 3},
        {"forward inside the last tag reaches the end", Layout::Plain, 0, 4, inPayload, 0,
         FLV_E_END, 0},
        {"backward inside the last tag", Layout::Plain, 0, 4, inPayload, 1, FLV_OK, 4},
        // Past the last tag's 50 data bytes and its PreviousTagSize; a decoy lies among the
        // last 11 bytes, too close to the end for a whole header.
        {"backward from the end of the data", Layout::Plain, 0, 4, kDataStart + 50 + 4, 1, FLV_OK,
         4},
        {"forward inside the last tag, file cut after its data", Layout::NoTrailingSize, 0, 4,
         inPayload, 0, FLV_E_END, 0},
        {"backward inside the unconfirmed last tag", Layout::NoTrailingSize, 0, 4, inPayload, 1,
         FLV_OK, 3},
        {"bias 11: forward to the second tag", Layout::Bias11, 11, 0, inPayload, 0, FLV_OK, 1},
        {"bias 11: backward", Layout::Bias11, 11, 3, inPayload, 1, FLV_OK, 3},
        {"bias -4: forward to the second tag", Layout::BiasMinus4, -4, 0, inPayload, 0, FLV_OK, 1},
        {"bias -4: backward", Layout::BiasMinus4, -4, 4, inPayload, 1, FLV_OK, 4},
        {"bias 11 file read without the bias", Layout::Bias11, 0, 0, inPayload, 0, FLV_E_END, 0},
        {"the tags on both sides of a damaged tag are refused", Layout::DamagedTag2, 0, 1, 0, 0,
         FLV_OK, 4},
        {"forward budget used up inside a large tag", Layout::HugeTag1, 0, 1, kDataStart + 16, 0,
         FLV_E_NOSYNC, 0},
        {"backward budget used up inside a large tag", Layout::HugeTag1, 0, 1, 150000, 1,
         FLV_E_NOSYNC, 0},
    };
    for (const ResyncCase &c : cases) {
        SCOPED_TRACE(c.name);
        FlvWriter writer = Build(c.layout);
        Opened opened(FileBytes(writer, c.layout));
        FlvParser &parser = opened.parser;
        // The bias comes from the row and need not match the layout: one row reads a Bias11 file
        // with bias 0, and then no sizes agree up to the end.
        opened.owner.file().tagSizeBias = c.bias;
        parser.position = writer.tagPositions()[c.startTag] + c.offset;
        ASSERT_EQ(FlvResync(&parser, c.backward), c.result);
        if (c.result == FLV_OK) {
            EXPECT_EQ(parser.position, writer.tagPositions()[c.foundTag]);
            // The right offset alone is not enough: a packet must also be readable from there,
            // with the position on the PreviousTagSize field and not on the tag's type byte.
            FlvPacket packet;
            EXPECT_EQ(FlvReadPacket(&parser, 0, &packet), FLV_OK);
        }
    }
}

TEST(Resync, BackwardScanEndsAtTheStartOfTheFile) {
    FlvWriter writer = Build(Layout::Plain);
    Opened opened(writer.bytes());
    // After FLV's 9-byte file header the first tag's type byte is at offset 13, so no tag starts
    // at 12 or below.
    opened.parser.position = 12;
    // Opening the file has already made reads, so they are counted as a difference. Offsets 12
    // down to 0 are 13 bytes, hence the bound of 13 reads.
    uint64_t readsBefore = opened.source.reads();
    EXPECT_EQ(FlvResync(&opened.parser, 1), FLV_E_NOSYNC);
    EXPECT_LE(opened.source.reads() - readsBefore, 13u);
}

TEST(Resync, StopsWhenAByteCannotBeRead) {
    FlvWriter writer = Build(Layout::Plain);
    Opened opened(writer.bytes());
    opened.parser.position = writer.tagPositions()[1] + 30;
    // Set after Opened, whose header read has to succeed. A failed read gives FLV_E_END backward
    // too, where reaching the start of the file gives FLV_E_NOSYNC.
    opened.source.FailAllReads(true);
    EXPECT_EQ(FlvResync(&opened.parser, 0), FLV_E_END);
    EXPECT_EQ(FlvResync(&opened.parser, 1), FLV_E_END);
}

struct NearestCase {
    const char *name;
    Layout layout;
    size_t startTag;
    uint64_t offset;
    uint32_t result;
    size_t foundTag;
};

// In the second row a forward scan alone would give FLV_E_END, so FLV_OK shows that the backward
// scan ran. In the last row the start is 150,000 bytes after tag 1's field and 150,015 before tag
// 2's, and neither scan gets that far.
TEST(ResyncNearest, TriesForwardThenBackwardFromTheSameStart) {
    const NearestCase cases[] = {
        {"forward succeeds, passing over the script tag", Layout::Plain, 1, kDataStart + 20, FLV_OK,
         3},
        {"forward reaches the end, backward finds the last tag", Layout::Plain, 4, kDataStart + 20,
         FLV_OK, 4},
        {"no boundary in reach either way", Layout::HugeTag1, 1, 150000, FLV_E_NOSYNC, 0},
    };
    for (const NearestCase &c : cases) {
        SCOPED_TRACE(c.name);
        FlvWriter writer = Build(c.layout);
        Opened opened(writer.bytes());
        opened.parser.position = writer.tagPositions()[c.startTag] + c.offset;
        ASSERT_EQ(FlvResyncNearest(&opened.parser), c.result);
        if (c.result == FLV_OK) {
            EXPECT_EQ(opened.parser.position, writer.tagPositions()[c.foundTag]);
        }
    }
}

}  // namespace
