// onMetaData's texts: kept as well-formed UTF-8 within a bound, whatever bytes the file holds,
// so that every reader can convert them without checking them again.
#include <cstring>

#include "engine/flv.h"
#include "engine/flv_internal.h"

namespace {

// U+FFFD REPLACEMENT CHARACTER.
constexpr uint8_t kReplacement[] = {0xEF, 0xBF, 0xBD};

bool IsContinuation(uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed sequence at `bytes` (of `available`), or 0 with the length of
// the maximal part of one in *invalid (at least 1), which one U+FFFD replaces.
uint32_t SequenceLength(const uint8_t *bytes, uint32_t available, uint32_t *invalid) {
    const uint8_t lead = bytes[0];
    if (lead < 0x80)
        return 1;
    uint32_t continuations = 0;
    // The range of the second byte; the later ones are any continuation byte.
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong forms
        else if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    } else {
        *invalid = 1;
        return 0;
    }
    for (uint32_t i = 1; i <= continuations; ++i) {
        const bool fits = i < available &&
                          (i == 1 ? bytes[i] >= low && bytes[i] <= high : IsContinuation(bytes[i]));
        if (!fits) {
            *invalid = i;
            return 0;
        }
    }
    return continuations + 1;
}

}  // namespace

void FlvKeepMetadataText(FlvFile *file, uint32_t which, const uint8_t *bytes, uint32_t length) {
    if (which < FLV_META_TEXT_COUNT)
        FlvKeepText(file->metadataText[which], FLV_META_TEXT_LIMIT, bytes, length);
}

void FlvKeepText(char *text, uint32_t limit, const uint8_t *bytes, uint32_t length) {
    if (text[0] != '\0')
        return;
    uint32_t kept = 0;
    uint32_t at = 0;
    while (at < length && bytes[at] != 0) {
        uint32_t invalid = 0;
        const uint32_t valid = SequenceLength(bytes + at, length - at, &invalid);
        const uint8_t *piece = valid != 0 ? bytes + at : kReplacement;
        const uint32_t pieceLength = valid != 0 ? valid : uint32_t(sizeof kReplacement);
        if (kept + pieceLength > limit)
            break;
        std::memcpy(text + kept, piece, pieceLength);
        kept += pieceLength;
        at += valid != 0 ? valid : invalid;
    }
    text[kept] = '\0';
}

uint32_t FlvGetMetadataText(const FlvParser *parser, uint32_t which, char *buffer, uint32_t size) {
    if (!parser || which >= FLV_META_TEXT_COUNT || !buffer || size == 0)
        return FLV_E_INVALID_ARG;
    return FlvCopyText(parser->file->metadataText[which], buffer, size);
}

uint32_t FlvCopyText(const char *text, char *buffer, uint32_t size) {
    uint32_t length = uint32_t(std::strlen(text));
    if (length >= size) {
        length = size - 1;
        while (length > 0 && IsContinuation(uint8_t(text[length])))
            --length;
    }
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return text[0] != '\0' ? FLV_OK : FLV_E_NO_ENTRY;
}
