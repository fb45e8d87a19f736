#include "codec/parameter_set_units.h"

#include <cstring>

namespace {

constexpr uint32_t kAvcFixedSize = 6;    // up to numOfSequenceParameterSets
constexpr uint32_t kHevcFixedSize = 23;  // up to numOfArrays

// Walks the record's units; each goes to `emit` (unit, size). False when the record does not
// hold together.
template <class Emit>
bool WalkUnits(ParameterSetRecord kind, const uint8_t *record, uint32_t size, Emit emit) {
    uint32_t at = 0;
    auto unit = [&]() {
        if (size - at < 2)
            return false;
        const uint32_t length = uint32_t(record[at]) << 8 | record[at + 1];
        at += 2;
        if (size - at < length)
            return false;
        emit(record + at, length);
        at += length;
        return true;
    };
    if (kind == PARAMETER_SETS_AVC) {
        if (size < kAvcFixedSize || record[0] != 1)
            return false;
        at = kAvcFixedSize;
        for (uint32_t sps = record[5] & 0x1F; sps > 0; --sps) {
            if (!unit())
                return false;
        }
        if (at >= size)
            return false;
        for (uint32_t pps = record[at++]; pps > 0; --pps) {
            if (!unit())
                return false;
        }
        return true;
    }
    if (size < kHevcFixedSize || record[0] != 1)
        return false;
    at = kHevcFixedSize;
    for (uint32_t arrays = record[22]; arrays > 0; --arrays) {
        if (size - at < 3)
            return false;
        uint32_t units = uint32_t(record[at + 1]) << 8 | record[at + 2];
        at += 3;
        for (; units > 0; --units) {
            if (!unit())
                return false;
        }
    }
    return true;
}

}  // namespace

uint32_t RecordNalLengthSize(ParameterSetRecord kind, const uint8_t *record, uint32_t size) {
    if (!record)
        return 0;
    if (kind == PARAMETER_SETS_AVC)
        return size >= kAvcFixedSize && record[0] == 1 ? (record[4] & 3) + 1u : 0;
    return size >= kHevcFixedSize && record[0] == 1 ? (record[21] & 3) + 1u : 0;
}

uint32_t ParameterSetUnits(ParameterSetRecord kind, const uint8_t *record, uint32_t size,
                           uint32_t lengthSize, uint8_t *out, uint32_t capacity) {
    if (!record || lengthSize < 1 || lengthSize > 4)
        return 0;
    const uint64_t largest = (uint64_t(1) << (8 * lengthSize)) - 1;
    uint64_t total = 0;
    bool fits = true;
    const bool walked = WalkUnits(kind, record, size, [&](const uint8_t *, uint32_t length) {
        fits = fits && length <= largest;
        total += lengthSize + length;
    });
    if (!walked || !fits || total == 0 || total > UINT32_MAX)
        return 0;
    if (!out || total > capacity)
        return uint32_t(total);
    uint8_t *write = out;
    WalkUnits(kind, record, size, [&](const uint8_t *unit, uint32_t length) {
        for (uint32_t i = 0; i < lengthSize; ++i)
            write[i] = uint8_t(length >> (8 * (lengthSize - 1 - i)));
        std::memcpy(write + lengthSize, unit, length);
        write += lengthSize + length;
    });
    return uint32_t(total);
}
