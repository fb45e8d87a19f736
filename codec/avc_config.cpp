/*
 * Copies the parameter sets of an AVC decoder configuration record into one owned block, then
 * decodes the first SPS in it into a picture description. AvcParseDecoderConfig checks each length
 * against the input and grows the block entry by entry; AvcFreeDecoderConfig releases it along
 * with the struct. AvcParseFirstSpsPicture passes the first entry to AvcParseSps, whose helpers
 * share one AvcBitReader and must run in syntax order, since a field missed or read twice would
 * shift everything after it. ComputePictureSize then turns macroblock counts and crop offsets into
 * pixels.
 */
#include "codec/avc_config.h"

#include <cstdint>
#include <cstring>

#include "codec/bit_reader.h"
#include "codec/memory.h"

// Index 0 means "unspecified" in the standard and is given here as square samples, so no entry
// holds a zero term.
const AvcRatio AvcSarTable[17] = {
    {1, 1},   {1, 1},   {12, 11}, {10, 11}, {16, 11},  {40, 33}, {24, 11}, {20, 11}, {32, 11},
    {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1},
};

// In order: monochrome, 4:2:0, 4:2:2, 4:4:4. The doubling of vertical units for field coding is
// not in the table; ComputePictureSize multiplies it in.
const AvcRatio AvcCropUnitTable[4] = {{1, 1}, {2, 2}, {2, 1}, {1, 1}};

static uint32_t ReadU16(const uint8_t *bytes) {
    return uint32_t(bytes[0]) << 8 | bytes[1];
}

// Appends one length-prefixed parameter set at data[*position]; false when the entry runs past
// `size` or the buffer cannot grow.
static bool AppendParameterSet(AvcDecoderConfig *config, uint32_t *filled, const uint8_t *data,
                               uint32_t size, uint32_t *position) {
    // The caller keeps *position at or below size, so this unsigned difference cannot wrap.
    if (size - *position < 2) {
        return false;
    }
    uint32_t length = ReadU16(data + *position);
    // Compared by subtraction, after the check above has ensured two bytes are left, so that no
    // sum of position and length can overflow.
    if (length > size - *position - 2) {
        return false;
    }
    uint32_t entry = 2 + length;
    // The result goes to a local first: on failure config->parameterSets still holds the old
    // block, which the caller releases through AvcFreeDecoderConfig.
    uint8_t *grown = static_cast<uint8_t *>(FlvMemRealloc(config->parameterSets, *filled + entry));
    if (!grown) {
        return false;
    }
    config->parameterSets = grown;
    // The 2-byte length is copied along with the NAL unit, so readers of the block can step from
    // entry to entry.
    std::memcpy(grown + *filled, data + *position, entry);
    *filled += entry;
    *position += entry;
    return true;
}

AvcDecoderConfig *AvcParseDecoderConfig(const uint8_t *data, uint32_t size) {
    // Twelve bytes cover the six header bytes read below and put the starting position of 6 inside
    // the data, as AppendParameterSet requires.
    if (!data || size < 12) {
        return nullptr;
    }
    AvcDecoderConfig *config = static_cast<AvcDecoderConfig *>(FlvMemAlloc(sizeof *config));
    if (!config) {
        return nullptr;
    }
    // Zeroing gives a null parameterSets for the first reallocation to start from, and leaves
    // ppsStart null when the record has no PPS.
    std::memset(config, 0, sizeof *config);
    config->configurationVersion = data[0];
    config->profileIndication = data[1];
    config->profileCompatibility = data[2];
    config->levelIndication = data[3];
    // The low two bits hold the size of the NAL length field less one: 0xFF gives 3, for 4-byte
    // lengths.
    config->lengthSizeMinusOne = data[4] & 3;
    // Five bits, so at most 31 sets; the upper three bits are reserved.
    config->numSps = data[5] & 0x1F;

    uint32_t position = 6;
    uint32_t filled = 0;
    for (uint32_t i = 0; i < config->numSps; i++) {
        if (!AppendParameterSet(config, &filled, data, size, &position)) {
            AvcFreeDecoderConfig(config);
            return nullptr;
        }
    }
    // Marks where the PPS entries begin. With one 25-byte SPS and one 4-byte PPS, filled is 27
    // here and 33 at the end, giving spsBytes 27 and ppsBytes 6.
    config->spsBytes = filled;
    // The PPS count byte has to be present, even if it is 0; a record that stops right after its
    // SPS entries is refused.
    if (position >= size) {
        AvcFreeDecoderConfig(config);
        return nullptr;
    }
    config->numPps = data[position++];
    for (uint32_t i = 0; i < config->numPps; i++) {
        if (!AppendParameterSet(config, &filled, data, size, &position)) {
            AvcFreeDecoderConfig(config);
            return nullptr;
        }
        // Recomputed after every append because the reallocation may have moved the block, which
        // would leave an earlier pointer dangling.
        config->ppsStart = config->parameterSets + config->spsBytes;
    }
    config->ppsBytes = int32_t(filled - config->spsBytes);
    return config;
}

void AvcFreeDecoderConfig(AvcDecoderConfig *config) {
    if (!config) {
        return;
    }
    // Freed before the struct that holds the pointer. ppsStart points into this same block and
    // must not be freed by itself.
    FlvMemFree(config->parameterSets);
    FlvMemFree(config);
}

uint32_t AvcSkipScalingList(AvcBitReader *reader, uint32_t count) {
    // 64-bit so that a hostile delta_scale cannot overflow the sum.
    int64_t lastScale = 8;
    int64_t nextScale = 8;
    // A nextScale of 0 ends the coded deltas early: the remaining entries repeat the last scale
    // and take no bits, so reading on would eat into the next field.
    for (uint32_t i = 0; i < count && nextScale != 0; i++) {
        int32_t deltaScale = 0;
        uint32_t result = AvcReadSe(reader, &deltaScale);
        if (result != 0) {
            return result;
        }
        // From a lastScale of 8, a delta of -10 wraps to 254, while a delta of -8 gives 0 and ends
        // the list.
        nextScale = (lastScale + deltaScale + 256) % 256;
        if (nextScale != 0) {
            lastScale = nextScale;
        }
    }
    return 0;
}

// Reads a ue(v) that the caller only needs to get past.
static bool SkipUe(AvcBitReader *reader) {
    uint32_t value = 0;
    return AvcReadUe(reader, &value) == 0;
}

static bool SkipSe(AvcBitReader *reader) {
    int32_t value = 0;
    return AvcReadSe(reader, &value) == 0;
}

static bool ReadFlag(AvcBitReader *reader, uint32_t *flag) {
    return AvcReadBits(reader, 1, flag) == 0;
}

// A ue(v) stored in a signed field; values beyond the signed range make the SPS unreadable.
static bool ReadSignedUe(AvcBitReader *reader, int32_t *out) {
    uint32_t value = 0;
    // A failed read or an oversized value leaves *out untouched.
    if (AvcReadUe(reader, &value) != 0 || value > uint32_t(INT32_MAX)) {
        return false;
    }
    *out = int32_t(value);
    return true;
}

// Every profile whose SPS carries chroma_format_idc and the scaling matrix: the high profiles,
// High 4:4:4 Predictive (244, x264's choice for RGB input) and the scalable, multiview and
// depth profiles of the H.264 standard, besides the withdrawn High 4:4:4 (144).
bool AvcIsHighProfile(uint32_t profileIdc) {
    switch (profileIdc) {
        case 100:
        case 110:
        case 122:
        case 144:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
        case 134:
        case 135:
        case 138:
        case 139:
            return true;
        // Baseline (66), Main (77) and Extended (88) end up here, and AvcParseSps keeps its preset
        // 4:2:0 and 8 bits for them.
        default:
            return false;
    }
}

// The largest bit_depth_luma_minus8 and bit_depth_chroma_minus8: 14 bits.
constexpr uint32_t kMaxBitDepthMinus8 = 6;

// chroma_format_idc to the scaling matrix of the high profiles.
static bool ReadHighProfileFields(AvcBitReader *reader, AvcSpsInfo *sps) {
    uint32_t flag = 0;
    // The limit of 3 also keeps the value a valid index into AvcCropUnitTable later on.
    if (!ReadSignedUe(reader, &sps->chromaFormatIdc) || sps->chromaFormatIdc > 3) {
        return false;
    }
    // separate_colour_plane_flag, present for 4:4:4 alone. Its value can be dropped because the
    // crop unit is 1 by 1 with or without separate planes.
    if (sps->chromaFormatIdc == 3 && !ReadFlag(reader, &flag)) {
        return false;
    }
    uint32_t lumaMinus8 = 0;
    uint32_t chromaMinus8 = 0;
    if (AvcReadUe(reader, &lumaMinus8) != 0 || AvcReadUe(reader, &chromaMinus8) != 0 ||
        lumaMinus8 > kMaxBitDepthMinus8 || chromaMinus8 > kMaxBitDepthMinus8) {
        return false;
    }
    sps->bitDepthLuma = lumaMinus8 + 8;
    sps->bitDepthChroma = chromaMinus8 + 8;
    uint32_t scalingMatrixPresent = 0;
    // The first flag, qpprime_y_zero_transform_bypass_flag, is read just to get past it.
    if (!ReadFlag(reader, &flag) || !ReadFlag(reader, &scalingMatrixPresent)) {
        return false;
    }
    if (!scalingMatrixPresent) {
        return true;
    }
    // 4:4:4 adds the Cb and Cr 8x8 lists.
    const uint32_t listCount = sps->chromaFormatIdc == 3 ? 12 : 8;
    // Each list has its own presence flag, and an absent list takes no further bits. The first six
    // are 4x4 lists of 16 entries, the others 8x8 lists of 64.
    for (uint32_t i = 0; i < listCount; i++) {
        uint32_t listPresent = 0;
        if (!ReadFlag(reader, &listPresent)) {
            return false;
        }
        if (listPresent && AvcSkipScalingList(reader, i < 6 ? 16 : 64) != 0) {
            return false;
        }
    }
    return true;
}

static bool SkipPicOrderCount(AvcBitReader *reader) {
    uint32_t type = 0;
    // log2_max_frame_num_minus4 comes before the type.
    if (!SkipUe(reader) || AvcReadUe(reader, &type) != 0) {
        return false;
    }
    if (type == 0) {
        return SkipUe(reader);
    }
    // Type 2, like any value other than 0 and 1, is taken to have no further fields.
    if (type != 1) {
        return true;
    }
    uint32_t flag = 0;
    uint32_t cycleLength = 0;
    // Type 1 has a flag, two signed offsets and the number of per-frame offsets that follow.
    if (!ReadFlag(reader, &flag) || !SkipSe(reader) || !SkipSe(reader) ||
        AvcReadUe(reader, &cycleLength) != 0) {
        return false;
    }
    // Every offset takes at least one bit, so a huge count ends with the data.
    for (uint32_t i = 0; i < cycleLength; i++) {
        if (!SkipSe(reader)) {
            return false;
        }
    }
    return true;
}

// max_num_ref_frames to the frame cropping offsets.
static bool ReadPictureSize(AvcBitReader *reader, AvcSpsInfo *sps) {
    uint32_t flag = 0;
    // flag is filled twice in this chain: first with gaps_in_frame_num_value_allowed_flag, which
    // is dropped, then with frame_mbs_only_flag, which is the value stored below.
    if (!SkipUe(reader) || !ReadFlag(reader, &flag) ||
        !ReadSignedUe(reader, &sps->picWidthInMbsMinus1) ||
        !ReadSignedUe(reader, &sps->picHeightInMapUnitsMinus1) || !ReadFlag(reader, &flag)) {
        return false;
    }
    sps->frameMbsOnlyFlag = flag & 1;
    // mb_adaptive_frame_field_flag is in the stream just when field coding is possible.
    if (!sps->frameMbsOnlyFlag && !ReadFlag(reader, &flag)) {
        return false;
    }
    uint32_t cropping = 0;
    // The dropped flag is direct_8x8_inference_flag.
    if (!ReadFlag(reader, &flag) || !ReadFlag(reader, &cropping)) {
        return false;
    }
    // Without cropping the offsets keep the zeros the caller put there.
    if (!cropping) {
        return true;
    }
    return ReadSignedUe(reader, &sps->frameCropLeftOffset) &&
           ReadSignedUe(reader, &sps->frameCropRightOffset) &&
           ReadSignedUe(reader, &sps->frameCropTopOffset) &&
           ReadSignedUe(reader, &sps->frameCropBottomOffset);
}

// aspect_ratio_idc, and the sample aspect it stands for or gives.
static bool ReadAspectRatio(AvcBitReader *reader, AvcSpsInfo *sps) {
    uint32_t index = 0;
    if (AvcReadBits(reader, 8, &index) != 0) {
        return false;
    }
    // 255 announces an explicit 16-bit width and height. Values 17 to 254 match neither branch and
    // leave the 1:1 that ReadVui set beforehand.
    if (index == 255) {
        uint32_t width = 0;
        uint32_t height = 0;
        if (AvcReadBits(reader, 16, &width) != 0 || AvcReadBits(reader, 16, &height) != 0) {
            return false;
        }
        sps->sarWidth = uint16_t(width);
        sps->sarHeight = uint16_t(height);
    } else if (index <= 16) {
        sps->sarWidth = AvcSarTable[index].x;
        sps->sarHeight = AvcSarTable[index].y;
    }
    return true;
}

// The VUI after the aspect ratio, as far as the colour description; a VUI cut short before its
// end leaves what it does not carry whole unset.
static void ReadVideoSignalType(AvcBitReader *reader, AvcSpsInfo *sps) {
    uint32_t overscanInfo = 0;
    uint32_t flag = 0;
    if (!ReadFlag(reader, &overscanInfo) || (overscanInfo && !ReadFlag(reader, &flag))) {
        return;
    }
    uint32_t present = 0;
    uint32_t videoFormat = 0;
    uint32_t fullRange = 0;
    uint32_t colourDescription = 0;
    if (!ReadFlag(reader, &present) || !present || AvcReadBits(reader, 3, &videoFormat) != 0 ||
        !ReadFlag(reader, &fullRange) || !ReadFlag(reader, &colourDescription)) {
        return;
    }
    // Stored before the colour description is tried, so the range flag survives when the
    // description is absent or cut short.
    sps->videoFullRange = fullRange;
    uint32_t primaries = 0;
    uint32_t transfer = 0;
    uint32_t matrix = 0;
    // The three codes are read into locals and stored together, so a description that breaks off
    // halfway cannot mix its values with the presets.
    if (!colourDescription || AvcReadBits(reader, 8, &primaries) != 0 ||
        AvcReadBits(reader, 8, &transfer) != 0 || AvcReadBits(reader, 8, &matrix) != 0) {
        return;
    }
    sps->colourDescriptionPresent = 1;
    sps->colourPrimaries = primaries;
    sps->transferCharacteristics = transfer;
    sps->matrixCoefficients = matrix;
}

// vui_parameters_present_flag, the aspect ratio, then what ReadVideoSignalType reads.
static bool ReadVui(AvcBitReader *reader, AvcSpsInfo *sps) {
    // Set before the first read, so an SPS without a VUI or without an aspect ratio reports square
    // samples.
    sps->sarWidth = 1;
    sps->sarHeight = 1;
    uint32_t present = 0;
    if (!ReadFlag(reader, &present)) {
        return false;
    }
    if (!present) {
        return true;
    }
    if (!ReadFlag(reader, &present)) {
        return false;
    }
    if (present && !ReadAspectRatio(reader, sps)) {
        return false;
    }
    // Returns no status on purpose of the contract: once the aspect ratio is read, a shortened
    // remainder does not fail the SPS.
    ReadVideoSignalType(reader, sps);
    return true;
}

int32_t AvcParseSps(const uint8_t *data, uint32_t size, AvcSpsInfo *sps) {
    // Three fixed bytes, plus at least one for the Exp-Golomb fields that start at data + 3.
    if (!sps || !data || size < 4) {
        return 0;
    }
    sps->profileIdc = data[0];
    sps->constraintFlags = data[1];
    sps->levelIdc = data[2];
    // These presets stand for SPSs that do not code the fields; ReadHighProfileFields and
    // ReadVideoSignalType overwrite them when they do.
    sps->chromaFormatIdc = 1;
    sps->bitDepthLuma = 8;
    sps->bitDepthChroma = 8;
    sps->colourPrimaries = 2;
    sps->transferCharacteristics = 2;
    sps->matrixCoefficients = 2;

    // Zero unread bits make the first read fetch a byte, and the 1 switches on the removal of
    // emulation-prevention bytes.
    AvcBitReader reader = {data + 3, data + size, 0, 0, 1, 0};
    if (!SkipUe(&reader)) {
        return 0;
    }
    // Other profiles do not carry these fields, and trying to read them would misplace every later
    // one.
    if (AvcIsHighProfile(sps->profileIdc) && !ReadHighProfileFields(&reader, sps)) {
        return 0;
    }
    if (!SkipPicOrderCount(&reader) || !ReadPictureSize(&reader, sps) || !ReadVui(&reader, sps)) {
        return 0;
    }
    return 1;
}

// The displayed picture size after cropping. Every input is non-negative and every factor at
// least 1, so the four terms bound all partial results; false when one leaves the signed 32-bit
// range, in which the two differences then always fit.
static bool ComputePictureSize(const AvcSpsInfo *sps, int32_t *width, int32_t *height) {
    // The index is in range: it is either the preset 1 or a value ReadHighProfileFields limited to
    // 3.
    const AvcRatio unit = AvcCropUnitTable[sps->chromaFormatIdc];
    // Without frame_mbs_only_flag a map unit spans two macroblock rows of the frame, so both
    // height and vertical crop double. For 1080 lines in 4:2:0, 68 units less a bottom crop of 4
    // give 1088 - 8; with field coding, 34 units less a crop of 2 give the same.
    const int64_t fieldFactor = 2 - sps->frameMbsOnlyFlag;
    const int64_t codedWidth = (int64_t(sps->picWidthInMbsMinus1) + 1) * 16;
    const int64_t cropWidth =
        (int64_t(sps->frameCropLeftOffset) + sps->frameCropRightOffset) * unit.x;
    const int64_t codedHeight = (int64_t(sps->picHeightInMapUnitsMinus1) + 1) * fieldFactor * 16;
    const int64_t cropHeight =
        (int64_t(sps->frameCropTopOffset) + sps->frameCropBottomOffset) * unit.y * fieldFactor;
    if (codedWidth > INT32_MAX || cropWidth > INT32_MAX || codedHeight > INT32_MAX ||
        cropHeight > INT32_MAX) {
        return false;
    }
    *width = int32_t(codedWidth - cropWidth);
    *height = int32_t(codedHeight - cropHeight);
    return true;
}

int32_t AvcParseFirstSpsPicture(const AvcDecoderConfig *config, AvcPicture *picture) {
    // Must come before the length is read, because parameterSets is null when no set was appended.
    // config itself must not be null.
    if (config->numSps == 0) {
        return 0;
    }
    // An SPS entry of length 0 has not even its NAL header byte.
    uint32_t length = ReadU16(config->parameterSets);
    if (length == 0) {
        return 0;
    }
    // Cleared because AvcParseSps leaves the crop offsets and the video signal flags alone when
    // the stream lacks them.
    AvcSpsInfo sps = {};
    int32_t width = 0;
    int32_t height = 0;
    // The 3 skips the 2-byte length and the NAL header byte; that header byte is also taken off
    // the length, which is at least 1 here.
    if (AvcParseSps(config->parameterSets + 3, length - 1, &sps) != 1 ||
        !ComputePictureSize(&sps, &width, &height)) {
        return 0;
    }
    *picture = {width,
                height,
                sps.sarWidth,
                sps.sarHeight,
                sps.bitDepthLuma,
                uint32_t(sps.chromaFormatIdc),
                sps.colourDescriptionPresent,
                sps.videoFullRange,
                sps.colourPrimaries,
                sps.transferCharacteristics,
                sps.matrixCoefficients};
    return 1;
}
