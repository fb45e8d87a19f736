/*
 * Rewrites NAL units that are preceded by a big-endian length so that a 00 00 00 01 start code
 * precedes each instead. One function converts the stored parameter sets, and its result can serve
 * as the prefix that the other puts before a sample.
 */
#include "mfsource/annex_b.h"

#include <cstring>

namespace {

constexpr uint8_t kStartCode[ANNEX_B_START_CODE_BYTES] = {0, 0, 0, 1};

size_t ReadLength(const uint8_t *p, uint32_t lengthSize) {
    size_t length = 0;
    for (uint32_t i = 0; i < lengthSize; ++i) {
        length = length << 8 | p[i];
    }
    return length;
}

}  // namespace

bool AnnexBFromRecordUnits(const uint8_t *units, size_t size, std::vector<uint8_t> *out) {
    // Units collect in a local vector, so out stays untouched on failure.
    std::vector<uint8_t> bytes;
    size_t at = 0;
    while (at < size) {
        if (size - at < 2) {
            return false;
        }
        const size_t length = ReadLength(units + at, 2);
        at += 2;
        if (size - at < length) {
            return false;
        }
        bytes.insert(bytes.end(), kStartCode, kStartCode + ANNEX_B_START_CODE_BYTES);
        bytes.insert(bytes.end(), units + at, units + at + length);
        at += length;
    }
    out->swap(bytes);
    return true;
}

size_t WriteAnnexBSample(const uint8_t *payload, size_t size, uint32_t lengthSize,
                         const uint8_t *prefix, size_t prefixSize, uint8_t *out) {
    size_t written = 0;
    if (prefixSize != 0) {
        if (out != nullptr) {
            memcpy(out, prefix, prefixSize);
        }
        written = prefixSize;
    }
    if (lengthSize < 1 || lengthSize > 4) {
        return written;
    }
    size_t at = 0;
    // at never passes size, so the subtraction cannot wrap. A remainder of lengthSize bytes or
    // fewer cannot hold a unit with content and is dropped.
    while (size - at > lengthSize) {
        const size_t length = ReadLength(payload + at, lengthSize);
        at += lengthSize;
        if (size - at < length) {
            break;
        }
        if (out != nullptr) {
            memcpy(out + written, kStartCode, ANNEX_B_START_CODE_BYTES);
            memcpy(out + written + ANNEX_B_START_CODE_BYTES, payload + at, length);
        }
        // With 2-byte lengths a unit grows by 2, hence the counting pass.
        written += ANNEX_B_START_CODE_BYTES + length;
        at += length;
    }
    return written;
}
