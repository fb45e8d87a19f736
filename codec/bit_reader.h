// Bit readers for codec configuration records, most significant bit first.
// BitReader (AAC configuration) never fails and yields zero bits past the end of its buffer.
// AvcBitReader (H.264 parameter sets) drops emulation-prevention bytes and reports running out
// of data. Neither owns or changes the buffer it reads.
#ifndef OSTREL_CODEC_BIT_READER_H
#define OSTREL_CODEC_BIT_READER_H

#include <cstdint>

struct BitReader {
    uint32_t cacheA;  // unread bits are the low bitsLeft bits
    uint32_t cacheB;  // the word after cacheA
    uint32_t bitsLeft;
    uint32_t size;
    uint32_t bytesLeft;  // bytes not yet loaded into either word
    uint8_t error;       // set up over an empty or absent buffer
    const uint8_t *nextWord;
    const uint8_t *start;
    const uint8_t *buffer;
};

// n is 1 to 32 for Show, Flush and Get; other widths read nothing and give 0.
void BitReaderInit(BitReader *reader, const uint8_t *data, uint32_t size);
uint32_t BitReaderShow(const BitReader *reader, uint32_t n);
void BitReaderFlush(BitReader *reader, uint32_t n);
uint32_t BitReaderGet(BitReader *reader, uint32_t n);
uint32_t BitReaderGet1(BitReader *reader);
void BitReaderAlign(BitReader *reader);
// Bits not yet consumed, reduced to 8 bits and read as signed (callers rely on that form).
int8_t BitReaderRemaining(const BitReader *reader);

struct AvcBitReader {
    const uint8_t *cur;
    const uint8_t *end;
    uint32_t bitsLeft;         // unread bits of curByte, 0 to 8
    uint8_t curByte;           // unread bits at the top
    uint32_t removeEmulation;  // drop 0x03 after two zero bytes
    uint32_t zeroRun;          // zero bytes fetched just before cur
};

// Each returns 0 on success and 1 when the data runs out; out is written only on success.
uint32_t AvcReadBits(AvcBitReader *reader, uint32_t n, uint32_t *out);
uint32_t AvcReadUe(AvcBitReader *reader, uint32_t *out);
uint32_t AvcReadSe(AvcBitReader *reader, int32_t *out);

// An AvcBitReader that keeps its first failure: every read after it fails too and yields 0, so
// a parser can read a whole syntax structure and test `failed` once.
struct StickyBitReader {
    AvcBitReader bits;
    bool failed;
};

uint32_t StickyReadBits(StickyBitReader *reader, uint32_t n);
uint32_t StickyReadUe(StickyBitReader *reader);
int32_t StickyReadSe(StickyBitReader *reader);

#endif
