#include "codec/inband_parameter_sets.h"

#include <cstdint>
#include <cstring>

#include "codec/avc_config.h"
#include "codec/hevc_config.h"
#include "codec/memory.h"

namespace {

constexpr uint32_t kNalLengthSize = 4;
constexpr uint32_t kMaxEntrySize = 0xFFFF;  // a record's 16-bit entry length

constexpr uint32_t AVC_NAL_SPS = 7;
constexpr uint32_t AVC_NAL_PPS = 8;
constexpr uint32_t AVC_NAL_SPS_EXTENSION = 13;
constexpr uint32_t kAvcMaxSps = 31;  // numOfSequenceParameterSets is 5 bits
constexpr uint32_t kAvcMaxPps = 255;
constexpr uint32_t kAvcMaxSpsExtensions = 255;

constexpr uint32_t kHevcMaxUnits = 0xFFFF;  // numNalus is 16 bits
constexpr uint32_t kHevcRecordHeaderSize = 23;
// general_profile_space to general_level_idc of the SPS's profile_tier_level.
constexpr uint32_t kHevcGeneralPtlSize = 12;
constexpr uint32_t kHevcMaxSubLayersMinus1 = 6;

// The NAL units of one kind in a frame: where the first is, how many, the bytes their record
// entries (a 2-byte length and the unit) take.
struct Units {
    const uint8_t *first;
    uint32_t firstSize;
    uint32_t count;
    uint32_t entryBytes;
};

uint32_t ReadU32(const uint8_t *bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

// Calls visit(unit, unitSize) for each NAL unit of the frame; false when a length is 0 or the
// lengths do not cover the frame exactly.
template <class Visit>
bool WalkFrame(const uint8_t *frame, uint32_t size, Visit visit) {
    if (!frame || size == 0)
        return false;
    uint32_t position = 0;
    while (position < size) {
        if (size - position < kNalLengthSize)
            return false;
        const uint32_t length = ReadU32(frame + position);
        position += kNalLengthSize;
        if (length == 0 || length > size - position)
            return false;
        visit(frame + position, length);
        position += length;
    }
    return true;
}

// False when the unit does not fit a record entry or the kind has `limit` units already.
bool Note(Units *units, const uint8_t *unit, uint32_t unitSize, uint32_t limit) {
    if (unitSize > kMaxEntrySize || units->count >= limit)
        return false;
    if (units->count == 0) {
        units->first = unit;
        units->firstSize = unitSize;
    }
    ++units->count;
    units->entryBytes += 2 + unitSize;
    return true;
}

// Appends the entry of each unit of `nalType` in the frame, a 2-byte length and the unit.
template <class TypeOf>
uint8_t *PutEntries(uint8_t *out, const uint8_t *frame, uint32_t size, uint32_t nalType,
                    TypeOf typeOf) {
    WalkFrame(frame, size, [&](const uint8_t *unit, uint32_t unitSize) {
        if (typeOf(unit) != nalType)
            return;
        *out++ = uint8_t(unitSize >> 8);
        *out++ = uint8_t(unitSize);
        std::memcpy(out, unit, unitSize);
        out += unitSize;
    });
    return out;
}

InbandResult Allocate(uint32_t size, InbandRecord *record) {
    record->bytes = static_cast<uint8_t *>(FlvMemAlloc(size));
    if (!record->bytes)
        return INBAND_NO_MEMORY;
    record->size = size;
    return INBAND_BUILT;
}

uint32_t AvcTypeOf(const uint8_t *unit) {
    return unit[0] & 0x1F;
}

uint32_t HevcTypeOf(const uint8_t *unit) {
    return (unit[0] >> 1) & 0x3F;
}

// The first `count` bytes of the unit's payload after its `headerSize`-byte header, with the
// emulation-prevention bytes dropped; false when the unit is shorter.
bool Unescape(const Units &units, uint32_t headerSize, uint8_t *out, uint32_t count) {
    uint32_t zeros = 0;
    uint32_t filled = 0;
    for (uint32_t i = headerSize; i < units.firstSize && filled < count; ++i) {
        const uint8_t byte = units.first[i];
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        out[filled++] = byte;
    }
    return filled == count;
}

}  // namespace

InbandResult InbandBuildAvcRecord(const uint8_t *frame, uint32_t size, InbandRecord *record) {
    if (!record)
        return INBAND_NONE;
    *record = {};
    Units sps = {}, pps = {}, extensions = {};
    bool fits = true;
    const bool addsUp = WalkFrame(frame, size, [&](const uint8_t *unit, uint32_t unitSize) {
        const uint32_t type = AvcTypeOf(unit);
        if (type == AVC_NAL_SPS)
            fits = fits && Note(&sps, unit, unitSize, kAvcMaxSps);
        else if (type == AVC_NAL_PPS)
            fits = fits && Note(&pps, unit, unitSize, kAvcMaxPps);
        else if (type == AVC_NAL_SPS_EXTENSION)
            fits = fits && Note(&extensions, unit, unitSize, kAvcMaxSpsExtensions);
    });
    if (!addsUp || !fits || sps.count == 0 || pps.count == 0 || sps.firstSize < 4)
        return INBAND_NONE;
    AvcSpsInfo info = {};
    if (AvcParseSps(sps.first + 1, sps.firstSize - 1, &info) != 1)
        return INBAND_NONE;
    const bool high = AvcIsHighProfile(info.profileIdc);
    const uint32_t total =
        6 + sps.entryBytes + 1 + pps.entryBytes + (high ? 4 + extensions.entryBytes : 0);
    const InbandResult allocated = Allocate(total, record);
    if (allocated != INBAND_BUILT)
        return allocated;
    uint8_t *out = record->bytes;
    *out++ = 1;  // configurationVersion
    *out++ = sps.first[1];
    *out++ = sps.first[2];
    *out++ = sps.first[3];
    *out++ = 0xFC | (kNalLengthSize - 1);
    *out++ = uint8_t(0xE0 | sps.count);
    out = PutEntries(out, frame, size, AVC_NAL_SPS, AvcTypeOf);
    *out++ = uint8_t(pps.count);
    out = PutEntries(out, frame, size, AVC_NAL_PPS, AvcTypeOf);
    if (high) {
        *out++ = uint8_t(0xFC | info.chromaFormatIdc);
        *out++ = uint8_t(0xF8 | (info.bitDepthLuma - 8));
        *out++ = uint8_t(0xF8 | (info.bitDepthChroma - 8));
        *out++ = uint8_t(extensions.count);
        PutEntries(out, frame, size, AVC_NAL_SPS_EXTENSION, AvcTypeOf);
    }
    record->spsCount = sps.count;
    record->ppsCount = pps.count;
    return INBAND_BUILT;
}

InbandResult InbandBuildHevcRecord(const uint8_t *frame, uint32_t size, InbandRecord *record) {
    if (!record)
        return INBAND_NONE;
    *record = {};
    Units vps = {}, sps = {}, pps = {};
    bool fits = true;
    const bool addsUp = WalkFrame(frame, size, [&](const uint8_t *unit, uint32_t unitSize) {
        const uint32_t type = HevcTypeOf(unit);
        if (type == HEVC_NAL_VPS)
            fits = fits && Note(&vps, unit, unitSize, kHevcMaxUnits);
        else if (type == HEVC_NAL_SPS)
            fits = fits && Note(&sps, unit, unitSize, kHevcMaxUnits);
        else if (type == HEVC_NAL_PPS)
            fits = fits && Note(&pps, unit, unitSize, kHevcMaxUnits);
    });
    if (!addsUp || !fits || vps.count == 0 || sps.count == 0 || pps.count == 0)
        return INBAND_NONE;
    HevcSpsInfo info;
    uint8_t spsStart[1 + kHevcGeneralPtlSize];
    uint8_t vpsStart[2];
    if (HevcParseSps(sps.first, sps.firstSize, &info) != 1 ||
        !Unescape(sps, 2, spsStart, sizeof spsStart) || !Unescape(vps, 2, vpsStart, 2))
        return INBAND_NONE;
    // The most sub-layers the VPS and SPS give; the SPS parser took its count as in range, a
    // VPS count out of range counts for nothing.
    const uint32_t spsSubLayersMinus1 = (spsStart[0] >> 1) & 7;
    const uint32_t vpsSubLayersMinus1 = (vpsStart[1] >> 1) & 7;
    uint32_t temporalLayers = spsSubLayersMinus1 + 1;
    if (vpsSubLayersMinus1 <= kHevcMaxSubLayersMinus1 && vpsSubLayersMinus1 >= temporalLayers)
        temporalLayers = vpsSubLayersMinus1 + 1;
    const uint32_t temporalIdNested = spsStart[0] & 1;
    const uint32_t total =
        kHevcRecordHeaderSize + 3 * 3 + vps.entryBytes + sps.entryBytes + pps.entryBytes;
    const InbandResult allocated = Allocate(total, record);
    if (allocated != INBAND_BUILT)
        return allocated;
    uint8_t *out = record->bytes;
    *out++ = 1;  // configurationVersion
    std::memcpy(out, spsStart + 1, kHevcGeneralPtlSize);
    out += kHevcGeneralPtlSize;
    *out++ = 0xF0;  // min_spatial_segmentation_idc 0: unknown
    *out++ = 0x00;
    *out++ = 0xFC;  // parallelismType 0: unknown
    *out++ = uint8_t(0xFC | info.chromaFormatIdc);
    *out++ = uint8_t(0xF8 | (info.bitDepthLuma - 8));
    *out++ = uint8_t(0xF8 | (info.bitDepthChroma - 8));
    *out++ = 0;  // avgFrameRate: unspecified
    *out++ = 0;
    // constantFrameRate 0, numTemporalLayers, temporalIdNested, lengthSizeMinusOne.
    *out++ = uint8_t(temporalLayers << 3 | temporalIdNested << 2 | (kNalLengthSize - 1));
    *out++ = 3;  // numOfArrays
    const Units *arrays[3] = {&vps, &sps, &pps};
    const uint32_t types[3] = {HEVC_NAL_VPS, HEVC_NAL_SPS, HEVC_NAL_PPS};
    for (uint32_t i = 0; i < 3; ++i) {
        *out++ = uint8_t(types[i]);  // array_completeness 0: more may follow in-band
        *out++ = uint8_t(arrays[i]->count >> 8);
        *out++ = uint8_t(arrays[i]->count);
        out = PutEntries(out, frame, size, types[i], HevcTypeOf);
    }
    record->vpsCount = vps.count;
    record->spsCount = sps.count;
    record->ppsCount = pps.count;
    return INBAND_BUILT;
}
