// The samples of H.264 and HEVC for the system's decoders: lengths replaced by start codes, the
// parameter sets in front, and damage that ends a sample where its last whole unit ends.
#include "mfsource/annex_b.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Already in start-code form, two units of two bytes behind 4-byte start codes, so these 12 bytes
// are expected unchanged in front of a key frame.
const Bytes kParameterSets = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE};

// A length-prefixed sample, the width of its length fields in bytes, and the output expected. The
// writer is not told about key frames; keyFrame decides whether the test passes it a prefix.
struct SampleCase {
    const char *name;
    Bytes payload;
    uint32_t lengthSize;
    bool keyFrame;
    Bytes expected;
};

// The output size follows from the units: 7 bytes with two 2-byte lengths become 7 + 2 x 2 = 11.
// Damage keeps the whole units before it, so a length of 9 with one byte left drops that unit but
// not the first.
const SampleCase kSampleCases[] = {
    {"4-byte lengths, a key frame gets the parameter sets first",
     {0, 0, 0, 3, 0x65, 0x88, 0x84, 0, 0, 0, 1, 0x06},
     4,
     true,
     {0, 0, 0, 1, 0x67, 0x42, 0,    0, 0, 1, 0x68, 0xCE,
      0, 0, 0, 1, 0x65, 0x88, 0x84, 0, 0, 0, 1,    0x06}},
    {"4-byte lengths, a frame that is no key frame",
     {0, 0, 0, 2, 0x41, 0x9A},
     4,
     false,
     {0, 0, 0, 1, 0x41, 0x9A}},
    {"2-byte lengths grow by two bytes a unit",
     {0, 2, 0x41, 0x9A, 0, 1, 0x0C},
     2,
     false,
     {0, 0, 0, 1, 0x41, 0x9A, 0, 0, 0, 1, 0x0C}},
    {"1-byte lengths", {2, 0x41, 0x9A}, 1, false, {0, 0, 0, 1, 0x41, 0x9A}},
    {"3-byte lengths", {0, 0, 2, 0x41, 0x9A}, 3, false, {0, 0, 0, 1, 0x41, 0x9A}},
    {"a length past the end ends the sample after the last whole unit",
     {0, 0, 0, 2, 0x41, 0x9A, 0, 0, 0, 9, 0x41},
     4,
     false,
     {0, 0, 0, 1, 0x41, 0x9A}},
    {"a cut length field is passed over",
     {0, 0, 0, 2, 0x41, 0x9A, 0, 0},
     4,
     false,
     {0, 0, 0, 1, 0x41, 0x9A}},
    {"an empty key frame still carries the parameter sets", {}, 4, true, kParameterSets},
    {"a length size out of range converts nothing", {0, 0, 0, 2, 0x41, 0x9A}, 5, false, {}},
};

TEST(AnnexBSample, WritesStartCodesAndTheParameterSetsOfKeyFrames) {
    for (const SampleCase &c : kSampleCases) {
        SCOPED_TRACE(c.name);
        const uint8_t *prefix = c.keyFrame ? kParameterSets.data() : nullptr;
        const size_t prefixSize = c.keyFrame ? kParameterSets.size() : 0;
        // A null output only counts, which lets a caller size the buffer before the second call
        // with the same arguments.
        const size_t counted = WriteAnnexBSample(c.payload.data(), c.payload.size(), c.lengthSize,
                                                 prefix, prefixSize, nullptr);
        EXPECT_EQ(counted, c.expected.size());
        // The 8 extra bytes reveal an overrun and keep out.data() non-null when the count is 0, so
        // the second call is a real write.
        Bytes out(counted + 8, 0xAA);
        const size_t written = WriteAnnexBSample(c.payload.data(), c.payload.size(), c.lengthSize,
                                                 prefix, prefixSize, out.data());
        EXPECT_EQ(written, counted);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + written), c.expected);
        // Nothing is written past what was counted.
        EXPECT_EQ(Bytes(out.begin() + written, out.end()), Bytes(8, 0xAA));
    }
}

struct RecordCase {
    const char *name;
    Bytes units;
    bool read;
    Bytes expected;
};

// Lengths here are 2 bytes, high byte first. Unlike a sample, a damaged list yields nothing, even
// when its first unit is whole.
const RecordCase kRecordCases[] = {
    {"each unit after a start code",
     {0, 2, 0x67, 0x42, 0, 1, 0x68},
     true,
     {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68}},
    {"nothing at all", {}, true, {}},
    {"a unit past the end", {0, 2, 0x67, 0x42, 0, 3, 0x68}, false, {}},
    {"a cut length", {0, 2, 0x67, 0x42, 0}, false, {}},
};

TEST(AnnexBRecordUnits, EachUnitAfterAStartCode) {
    for (const RecordCase &c : kRecordCases) {
        SCOPED_TRACE(c.name);
        // The old content shows both outcomes: success replaces it, even with an empty result, and
        // failure leaves it as it was.
        Bytes out = {0x55};
        EXPECT_EQ(AnnexBFromRecordUnits(c.units.data(), c.units.size(), &out), c.read);
        EXPECT_EQ(out, c.read ? c.expected : Bytes{0x55});
    }
}

}  // namespace
