#include "mediatype/video_color.h"

namespace {

// Bit positions of the extended format's fields; the low 8 bits belong to the control flags.
constexpr unsigned NOMINAL_RANGE_SHIFT = 12;
constexpr unsigned TRANSFER_MATRIX_SHIFT = 15;
constexpr unsigned PRIMARIES_SHIFT = 22;
constexpr unsigned TRANSFER_FUNCTION_SHIFT = 27;

constexpr uint32_t NOMINAL_RANGE_0_255 = 1;
constexpr uint32_t NOMINAL_RANGE_16_235 = 2;

uint32_t PrimariesFromCodePoint(uint32_t codePoint) {
    switch (codePoint) {
        case 1:
            return 2;  // BT.709
        case 4:
            return 3;  // BT.470 System M
        case 5:
            return 4;  // BT.470 System B, G
        case 6:
            return 5;  // SMPTE 170M
        case 7:
            return 6;  // SMPTE 240M
        case 9:
            return 9;  // BT.2020
        case 10:
            return 10;  // SMPTE ST 428 (CIE XYZ)
        case 11:
            return 11;  // SMPTE RP 431 (DCI-P3)
        case 22:
            return 7;  // EBU Tech. 3213
        default:
            return 0;
    }
}

uint32_t TransferFromCodePoint(uint32_t codePoint) {
    switch (codePoint) {
        case 1:  // BT.709
        case 6:
            return 5;  // SMPTE 170M: the same curve
        case 4:
            return 4;  // gamma 2.2
        case 5:
            return 8;  // gamma 2.8
        case 7:
            return 6;  // SMPTE 240M
        case 8:
            return 1;  // linear
        case 9:
            return 9;  // logarithmic, 100:1
        case 10:
            return 10;  // logarithmic, 316:1
        case 13:
            return 7;  // sRGB
        case 14:       // BT.2020, 10 bits
        case 15:
            return 13;  // BT.2020, 12 bits
        case 16:
            return 15;  // SMPTE ST 2084 (PQ)
        case 18:
            return 16;  // ARIB STD-B67 (HLG)
        default:
            return 0;
    }
}

uint32_t MatrixFromCodePoint(uint32_t codePoint, uint32_t bitDepth) {
    switch (codePoint) {
        case 1:
            return 1;  // BT.709
        case 5:        // BT.470 System B, G
        case 6:
            return 2;  // SMPTE 170M: both BT.601
        case 7:
            return 3;  // SMPTE 240M
        case 9:        // BT.2020 non-constant luminance
        case 10:       // BT.2020 constant luminance
            return bitDepth > 10 ? 5 : 4;
        default:
            return 0;
    }
}

}  // namespace

ExtendedFormat ExtendedFormatFromColor(const VideoColor &color, uint32_t bitDepth) {
    ExtendedFormat format = {};
    if (!color.present) {
        return format;
    }
    format.nominalRange = color.fullRange ? NOMINAL_RANGE_0_255 : NOMINAL_RANGE_16_235;
    format.transferMatrix = MatrixFromCodePoint(color.matrix, bitDepth);
    format.primaries = PrimariesFromCodePoint(color.primaries);
    format.transferFunction = TransferFromCodePoint(color.transfer);
    return format;
}

DWORD ColorControlFlags(const VideoColor &color, uint32_t bitDepth) {
    if (!color.present) {
        return 0;
    }
    const ExtendedFormat format = ExtendedFormatFromColor(color, bitDepth);
    return DWORD(AMCONTROL_USED | AMCONTROL_COLORINFO_PRESENT) |
           DWORD(format.nominalRange) << NOMINAL_RANGE_SHIFT |
           DWORD(format.transferMatrix) << TRANSFER_MATRIX_SHIFT |
           DWORD(format.primaries) << PRIMARIES_SHIFT |
           DWORD(format.transferFunction) << TRANSFER_FUNCTION_SHIFT;
}
