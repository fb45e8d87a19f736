#include "codec/bit_reader.h"

#include <cstddef>
#include <cstdint>

static uint32_t LowMask(uint32_t n) {
    return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
}

// Past the end of the data nextWord keeps stepping by a word so that the consumed-bit count stays
// right; pointer arithmetic out there would be undefined, so it steps as an address.
static const uint8_t *StepWord(const uint8_t *word) {
    return reinterpret_cast<const uint8_t *>(reinterpret_cast<uintptr_t>(word) + 4);
}

// Assembles the next word big-endian from the bytes still unloaded: a full word, the last one
// to three bytes in the high positions, or zero once nothing is left.
static uint32_t LoadWord(BitReader *reader) {
    uint32_t count = reader->bytesLeft < 4 ? reader->bytesLeft : 4;
    uint32_t word = 0;
    for (uint32_t i = 0; i < count; i++) {
        word |= uint32_t(reader->nextWord[i]) << (24 - 8 * i);
    }
    reader->bytesLeft -= count;
    reader->nextWord = StepWord(reader->nextWord);
    return word;
}

void BitReaderInit(BitReader *reader, const uint8_t *data, uint32_t size) {
    if (!reader) {
        return;
    }
    if (size == 0 || !data) {
        // Cleared so that the meaningless values it returns are at least defined zeros.
        *reader = BitReader{};
        reader->error = 1;
        return;
    }
    reader->buffer = data;
    reader->size = size;
    reader->bytesLeft = size;
    reader->start = data;
    reader->nextWord = data;
    reader->cacheA = LoadWord(reader);
    reader->cacheB = LoadWord(reader);
    reader->bitsLeft = 32;
    reader->error = 0;
}

uint32_t BitReaderShow(const BitReader *reader, uint32_t n) {
    if (n == 0 || n > 32) {
        return 0;
    }
    if (n <= reader->bitsLeft) {
        return (reader->cacheA >> (reader->bitsLeft - n)) & LowMask(n);
    }
    uint32_t fromB = n - reader->bitsLeft;
    uint32_t high =
        reader->bitsLeft == 0 ? 0 : (reader->cacheA & LowMask(reader->bitsLeft)) << fromB;
    return high | (reader->cacheB >> (32 - fromB));
}

void BitReaderFlush(BitReader *reader, uint32_t n) {
    if (reader->error || n == 0 || n > 32) {
        return;
    }
    if (n < reader->bitsLeft) {
        reader->bitsLeft -= n;
        return;
    }
    reader->cacheA = reader->cacheB;
    reader->cacheB = LoadWord(reader);
    reader->bitsLeft = reader->bitsLeft + 32 - n;
}

uint32_t BitReaderGet(BitReader *reader, uint32_t n) {
    uint32_t value = BitReaderShow(reader, n);
    BitReaderFlush(reader, n);
    return value;
}

uint32_t BitReaderGet1(BitReader *reader) {
    if (reader->bitsLeft > 0) {
        reader->bitsLeft--;
        return (reader->cacheA >> reader->bitsLeft) & 1;
    }
    return BitReaderGet(reader, 1);
}

void BitReaderAlign(BitReader *reader) {
    uint32_t misalignment = (32 - reader->bitsLeft) % 8;
    if (misalignment != 0) {
        BitReaderFlush(reader, 8 - misalignment);
    }
}

int8_t BitReaderRemaining(const BitReader *reader) {
    // Unsigned arithmetic wraps, which keeps the low 8 bits exact for any buffer size.
    uint32_t loaded = uint32_t(reinterpret_cast<uintptr_t>(reader->nextWord) -
                               reinterpret_cast<uintptr_t>(reader->start));
    uint32_t consumed = 8 * loaded - 32 - reader->bitsLeft;
    uint32_t low = (8 * reader->size - consumed) & 0xFF;
    return low < 128 ? int8_t(low) : int8_t(int32_t(low) - 256);
}

// Loads the next byte into curByte, dropping an emulation-prevention byte after two zeros.
static uint32_t AvcFetchByte(AvcBitReader *reader) {
    if (reader->cur >= reader->end) {
        return 1;
    }
    uint8_t byte = *reader->cur++;
    if (reader->removeEmulation && reader->zeroRun == 2 && byte == 0x03) {
        if (reader->cur >= reader->end) {
            return 1;
        }
        byte = *reader->cur++;
        reader->zeroRun = 0;
    }
    reader->zeroRun = byte != 0 ? 0 : reader->zeroRun + 1;
    reader->curByte = byte;
    reader->bitsLeft = 8;
    return 0;
}

uint32_t AvcReadBits(AvcBitReader *reader, uint32_t n, uint32_t *out) {
    if (n == 0) {
        *out = 0;
        return 0;
    }
    if (n > reader->bitsLeft) {
        size_t needed = (n - reader->bitsLeft + 7) / 8;
        if (size_t(reader->end - reader->cur) < needed) {
            return 1;
        }
    }
    uint32_t value = 0;
    uint32_t wanted = n;
    while (wanted > 0) {
        // A dropped emulation byte can still exhaust the data the check above counted on.
        if (reader->bitsLeft == 0 && AvcFetchByte(reader) != 0) {
            return 1;
        }
        uint32_t take = reader->bitsLeft < wanted ? reader->bitsLeft : wanted;
        value = (value << take) | (uint32_t(reader->curByte) >> (8 - take));
        reader->curByte = uint8_t(reader->curByte << take);
        reader->bitsLeft -= take;
        wanted -= take;
    }
    *out = value;
    return 0;
}

uint32_t AvcReadUe(AvcBitReader *reader, uint32_t *out) {
    uint32_t leadingZeros = 0;
    for (;;) {
        uint32_t bit = 0;
        if (AvcReadBits(reader, 1, &bit) != 0) {
            return 1;
        }
        if (bit == 1) {
            break;
        }
        // 32 zeros or more: the value no longer fits 32 bits.
        if (++leadingZeros == 32) {
            return 1;
        }
    }
    uint32_t suffix = 0;
    if (AvcReadBits(reader, leadingZeros, &suffix) != 0) {
        return 1;
    }
    *out = (1u << leadingZeros) - 1 + suffix;
    return 0;
}

uint32_t AvcReadSe(AvcBitReader *reader, int32_t *out) {
    uint32_t code = 0;
    if (AvcReadUe(reader, &code) != 0) {
        return 1;
    }
    // (code + 1) / 2, at most 2^31 - 1 for any code AvcReadUe yields.
    int32_t magnitude = int32_t(code / 2 + (code & 1));
    *out = (code & 1) ? magnitude : -magnitude;
    return 0;
}

uint32_t StickyReadBits(StickyBitReader *reader, uint32_t n) {
    uint32_t value = 0;
    if (!reader->failed && AvcReadBits(&reader->bits, n, &value) != 0)
        reader->failed = true;
    return reader->failed ? 0 : value;
}

uint32_t StickyReadUe(StickyBitReader *reader) {
    uint32_t value = 0;
    if (!reader->failed && AvcReadUe(&reader->bits, &value) != 0)
        reader->failed = true;
    return reader->failed ? 0 : value;
}

int32_t StickyReadSe(StickyBitReader *reader) {
    int32_t value = 0;
    if (!reader->failed && AvcReadSe(&reader->bits, &value) != 0)
        reader->failed = true;
    return reader->failed ? 0 : value;
}
