/*
 * Checks two bit readers against hand-worked values and, for BitReader, also against a slow
 * bit-by-bit reference. BitReader keeps reading past the end of its data: it hands out zeros while
 * its remaining count goes on falling. AvcBitReader instead drops emulation prevention bytes and
 * reports a read it can't satisfy by returning 1. A reader must be initialised over a buffer that
 * stays alive while it is used, and each call depends on the position left by the previous one, so
 * one wrong width upsets the checks that follow.
 */
#include "codec/bit_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/codec/codec_test_support.h"

namespace {

using codec_test::BitWriter;
using codec_test::Bytes;
using codec_test::ExactBytes;

// The bit at `position` of `bytes`, zero past the end.
uint32_t ReferenceBit(const Bytes &bytes, uint64_t position) {
    if (position / 8 >= bytes.size()) {
        return 0;
    }
    return (bytes[position / 8] >> (7 - position % 8)) & 1;
}

// Builds the value from the most significant bit down, so a read crossing the end gets zeros in
// its low bits: 12 bits from the start of the single byte 0x9D give 0x9D0.
uint32_t ReferenceBits(const Bytes &bytes, uint64_t position, uint32_t n) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < n; i++) {
        value = value << 1 | ReferenceBit(bytes, position + i);
    }
    return value;
}

// The count under test is an int8_t, so the difference is reduced modulo 256 and then read as
// signed. Consuming more than the buffer holds wraps the uint64_t, which the mask tolerates: 2
// bytes with 48 bits consumed give 16 - 48, masked to 224, returned as 224 - 256 = -32.
int8_t ReferenceRemaining(uint32_t size, uint64_t consumed) {
    int32_t low = int32_t((8 * uint64_t(size) - consumed) & 0xFF);
    return int8_t(low < 128 ? low : low - 256);
}

// The data splits as 00010 0100 0010 000, giving 2, 4 and 2. The three bits left over are zero as
// well, so the loop must see zeros from its first call, across 40 consumed bits a round.
TEST(BitReader, TwoBytesThenZerosWithoutReadingFurther) {
    ExactBytes data({0x12, 0x10});
    BitReader reader;
    BitReaderInit(&reader, data.data(), data.size());
    EXPECT_EQ(BitReaderGet(&reader, 5), 2u);
    EXPECT_EQ(BitReaderGet(&reader, 4), 4u);
    EXPECT_EQ(BitReaderGet(&reader, 4), 2u);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(BitReaderShow(&reader, 32), 0u);
        EXPECT_EQ(BitReaderGet(&reader, 32), 0u);
        EXPECT_EQ(BitReaderGet1(&reader), 0u);
        EXPECT_EQ(BitReaderGet(&reader, 7), 0u);
    }
}

// Skipping 12 bits of 0xABCDEF01 leaves the 20 bits 0xDEF01. Flushing exactly those loads the next
// word at once, so bitsLeft goes to 32 and not 0.
TEST(BitReader, ShowOfBitsLeftUsesFirstWordAndFlushMovesOn) {
    ExactBytes data({0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89});
    BitReader reader;
    BitReaderInit(&reader, data.data(), data.size());
    BitReaderFlush(&reader, 12);
    ASSERT_EQ(reader.bitsLeft, 20u);
    EXPECT_EQ(BitReaderShow(&reader, 20), 0xDEF01u);
    BitReaderFlush(&reader, 20);
    EXPECT_EQ(reader.bitsLeft, 32u);
    EXPECT_EQ(reader.cacheA, 0x23456789u);
    EXPECT_EQ(BitReaderShow(&reader, 32), 0x23456789u);
}

// The count wraps at 128: 18 bytes less 16 bits is 128, which reads as -128, while 17 bytes give
// 120.
TEST(BitReader, RemainingIsSignedEightBitCount) {
    struct Case {
        uint32_t size;
        uint32_t consumed;
        int8_t expected;
    };
    for (const Case &c : {Case{5, 0, 40}, Case{5, 13, 27}, Case{18, 16, -128}, Case{17, 16, 120},
                          Case{2, 48, -32}}) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, " << c.consumed << " bits");
        ExactBytes data(Bytes(c.size, 0x5A));
        BitReader reader;
        BitReaderInit(&reader, data.data(), data.size());
        // Consumes the total in pieces of at most 13 bits, so 48 goes as 13, 13, 13 and 9.
        for (uint32_t left = c.consumed; left > 0; left -= left < 13 ? left : 13) {
            BitReaderFlush(&reader, left < 13 ? left : 13);
        }
        EXPECT_EQ(BitReaderRemaining(&reader), c.expected);
    }
}

// Mixed reads of every width over buffers of every small size, checked bit for bit against a
// reference, past the end of the data as well; the buffers are exact, so any read beyond them is
// reported by the address sanitizer.
TEST(BitReader, MatchesReferenceForEveryWidthAndSize) {
    for (uint32_t size = 1; size <= 11; size++) {
        Bytes bytes;
        for (uint32_t i = 0; i < size; i++) {
            bytes.push_back(uint8_t(i * 37 + 0x9D));
        }
        ExactBytes data(bytes);
        for (uint32_t width = 1; width <= 32; width++) {
            SCOPED_TRACE(testing::Message() << "size " << size << ", width " << width);
            BitReader reader;
            BitReaderInit(&reader, data.data(), data.size());
            uint64_t position = 0;
            // Going 96 bits beyond the data covers three whole 32-bit words of padding. Each round
            // of four steps starts on a byte boundary, takes width + 1 + (33 - width) = 34 bits
            // and aligns to 40, so the next round starts 8 bits further into a 32-bit word.
            for (uint32_t step = 0; position < 8 * size + 96; step++) {
                ASSERT_EQ(BitReaderRemaining(&reader), ReferenceRemaining(size, position));
                switch (step % 4) {
                    case 0:
                        // Show must not consume, so the Get after it is compared at the same
                        // position.
                        ASSERT_EQ(BitReaderShow(&reader, width),
                                  ReferenceBits(bytes, position, width));
                        ASSERT_EQ(BitReaderGet(&reader, width),
                                  ReferenceBits(bytes, position, width));
                        position += width;
                        break;
                    case 1:
                        ASSERT_EQ(BitReaderGet1(&reader), ReferenceBit(bytes, position));
                        position += 1;
                        break;
                    case 2:
                        ASSERT_EQ(BitReaderGet(&reader, 33 - width),
                                  ReferenceBits(bytes, position, 33 - width));
                        position += 33 - width;
                        break;
                    default:
                        BitReaderAlign(&reader);
                        // Rounds up to a byte boundary: 34 becomes 40, and 40 stays 40.
                        position = (position + 7) / 8 * 8;
                        break;
                }
            }
        }
    }
}

// Unlike a flush that uses up the word, single-bit reads leave bitsLeft at 0, and the next call
// has to cope with that state. Show must then return the whole second word, and Get1 must take its
// leading one.
TEST(BitReader, Get1DrainsFirstWordToZeroBitsLeft) {
    ExactBytes data({0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x01});
    BitReader reader;
    BitReaderInit(&reader, data.data(), data.size());
    for (int i = 0; i < 32; i++) {
        ASSERT_EQ(BitReaderGet1(&reader), 1u);
    }
    EXPECT_EQ(reader.bitsLeft, 0u);
    EXPECT_EQ(BitReaderShow(&reader, 32), 0x80000001u);
    EXPECT_EQ(BitReaderGet1(&reader), 1u);
    EXPECT_EQ(BitReaderGet(&reader, 31), 1u);
    EXPECT_EQ(BitReaderRemaining(&reader), 0);
}

// Both a null pointer with a size and a valid pointer with size 0 count as errors. The byte is
// 0xFF so that reading it would show up as ones, and the flush must not take bitsLeft below 0.
TEST(BitReader, EmptyOrAbsentBufferSetsErrorAndYieldsZeros) {
    const uint8_t byte = 0xFF;
    struct Case {
        const uint8_t *data;
        uint32_t size;
    };
    for (const Case &c : {Case{nullptr, 4}, Case{&byte, 0}}) {
        BitReader reader;
        BitReaderInit(&reader, c.data, c.size);
        EXPECT_EQ(reader.error, 1);
        EXPECT_EQ(BitReaderGet(&reader, 8), 0u);
        EXPECT_EQ(BitReaderGet1(&reader), 0u);
        BitReaderFlush(&reader, 5);
        EXPECT_EQ(reader.bitsLeft, 0u);
    }
}

// The reader holds raw pointers into data, the second one past the last byte, so data must outlive
// it. The initialiser is positional and depends on the member order of AvcBitReader.
AvcBitReader AvcReaderOver(const ExactBytes &data) {
    return AvcBitReader{data.data(), data.data() + data.size(), 0, 0, 1, 0};
}

TEST(AvcBitReader, EmulationPreventionAfterExactlyTwoZeros) {
    ExactBytes data({0x00, 0x00, 0x03, 0x01});
    AvcBitReader reader = AvcReaderOver(data);
    uint32_t value = 0;
    ASSERT_EQ(AvcReadBits(&reader, 24, &value), 0u);
    EXPECT_EQ(value, 0x000001u);

    struct Case {
        Bytes bytes;
        Bytes decoded;
    };
    // A 0x03 goes only after exactly two zeros. Three zeros keep it, one zero keeps it, and
    // dropping one restarts the count, so 00 00 03 00 03 loses the first 0x03 and keeps the
    // second.
    for (const Case &c : {
             Case{{0x00, 0x00, 0x00, 0x03}, {0x00, 0x00, 0x00, 0x03}},
             Case{{0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x7F}, {0x00, 0x00, 0x00, 0x00, 0x7F}},
             Case{{0x00, 0x00, 0x03, 0x00, 0x03}, {0x00, 0x00, 0x00, 0x03}},
             Case{{0x01, 0x00, 0x03, 0x00}, {0x01, 0x00, 0x03, 0x00}},
         }) {
        ExactBytes input(c.bytes);
        AvcBitReader bytes = AvcReaderOver(input);
        Bytes decoded;
        while (AvcReadBits(&bytes, 8, &value) == 0) {
            decoded.push_back(uint8_t(value));
        }
        EXPECT_EQ(decoded, c.decoded);
    }
}

// In the four-byte case 16 raw bits remain after the first read, but dropping 0x03 leaves only 8
// usable ones. Counting raw bytes alone would let the second read run past the end.
TEST(AvcBitReader, DroppedByteAtEndFailsInsteadOfReadingPastIt) {
    for (const Bytes &bytes : {Bytes{0x00, 0x00, 0x03}, Bytes{0x00, 0x00, 0x03, 0x01}}) {
        ExactBytes data(bytes);
        AvcBitReader reader = AvcReaderOver(data);
        uint32_t value = 0;
        ASSERT_EQ(AvcReadBits(&reader, 16, &value), 0u);
        EXPECT_EQ(AvcReadBits(&reader, 16, &value), 1u);
    }
}

// A failed read must change neither the output nor the position, so the caller can retry with
// fewer bits. 0xA5 is 1 0100101, hence 0x25 for the last seven. A read of zero bits succeeds even
// at the end.
TEST(AvcBitReader, ReadBitsPastEndFailsAndLeavesReader) {
    ExactBytes data({0xA5});
    AvcBitReader reader = AvcReaderOver(data);
    uint32_t value = 0;
    ASSERT_EQ(AvcReadBits(&reader, 1, &value), 0u);
    ASSERT_EQ(reader.bitsLeft, 7u);
    const AvcBitReader before = reader;
    value = 0xDEAD;
    EXPECT_EQ(AvcReadBits(&reader, 8, &value), 1u);
    EXPECT_EQ(value, 0xDEADu);
    EXPECT_EQ(reader.cur, before.cur);
    EXPECT_EQ(reader.bitsLeft, before.bitsLeft);
    EXPECT_EQ(reader.curByte, before.curByte);
    ASSERT_EQ(AvcReadBits(&reader, 7, &value), 0u);
    EXPECT_EQ(value, 0x25u);
    ASSERT_EQ(AvcReadBits(&reader, 0, &value), 0u);
    EXPECT_EQ(value, 0u);
}

// With k leading zeros the value is 2^k - 1 plus the k bits after the one: 0x38 starts 00111, so 3
// + 3 = 6. The longest accepted prefix is 31 zeros, giving 0xFFFFFFFE. The case with 32 zeros has
// enough bits after it, so it must fail on the prefix length, while 00 01 fails for lack of a
// suffix. Failure leaves value alone.
TEST(AvcBitReader, ExpGolombCodes) {
    struct Case {
        Bytes bytes;
        uint32_t result;
        uint32_t ue;
    };
    for (const Case &c : {
             Case{{0x00}, 1, 0},
             Case{{0x80}, 0, 0},
             Case{{0x40}, 0, 1},
             Case{{0x60}, 0, 2},
             Case{{0x20}, 0, 3},
             Case{{0x38}, 0, 6},
             Case{{0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFE}, 0, 0xFFFFFFFE},
             Case{{0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00}, 1, 0},
             Case{Bytes(64, 0x00), 1, 0},
             Case{{0x00, 0x01}, 1, 0},
         }) {
        ExactBytes data(c.bytes);
        AvcBitReader reader = AvcReaderOver(data);
        uint32_t value = 0xDEAD;
        ASSERT_EQ(AvcReadUe(&reader, &value), c.result);
        EXPECT_EQ(value, c.result == 0 ? c.ue : 0xDEADu);
    }
}

// Positive v is coded as 2v - 1 and the others as -2v, so -2147483647 uses 4294967294, the largest
// unsigned code. The codes sit back to back, so a wrong length in one spoils the next.
TEST(AvcBitReader, SignedExpGolombCodes) {
    const std::vector<int32_t> expected = {0, 1, -1, 2, -2, 1000, -1000, 2147483647, -2147483647};
    BitWriter writer;
    for (int32_t value : expected) {
        writer.Se(value);
    }
    ExactBytes data(writer.Nal());
    AvcBitReader reader = AvcReaderOver(data);
    for (int32_t value : expected) {
        int32_t read = 0;
        ASSERT_EQ(AvcReadSe(&reader, &read), 0u);
        EXPECT_EQ(read, value);
    }
}

}  // namespace
