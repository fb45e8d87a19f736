// H.264 decoder configuration: the AVCDecoderConfigurationRecord of an AVC sequence header and
// the part of its first sequence parameter set that gives picture size, aspect ratio, bit depth,
// chroma format and colour description.
#ifndef OSTREL_CODEC_AVC_CONFIG_H
#define OSTREL_CODEC_AVC_CONFIG_H

#include <cstdint>

#include "codec/bit_reader.h"

struct AvcDecoderConfig {
    uint32_t configurationVersion;
    uint32_t profileIndication;
    uint32_t profileCompatibility;
    uint32_t levelIndication;
    int32_t lengthSizeMinusOne;
    uint32_t numSps;
    // Every SPS entry, then every PPS entry, each a 2-byte big-endian length and the NAL unit.
    uint8_t *parameterSets;
    uint32_t spsBytes;
    uint32_t numPps;
    uint8_t *ppsStart;  // inside parameterSets; absent without PPS
    int32_t ppsBytes;
};

struct AvcSpsInfo {
    uint8_t profileIdc;
    uint8_t constraintFlags;
    uint8_t levelIdc;
    int32_t chromaFormatIdc;
    int32_t picWidthInMbsMinus1;
    int32_t picHeightInMapUnitsMinus1;
    uint8_t frameMbsOnlyFlag : 1;
    int32_t frameCropLeftOffset;
    int32_t frameCropRightOffset;
    int32_t frameCropTopOffset;
    int32_t frameCropBottomOffset;
    uint16_t sarWidth;
    uint16_t sarHeight;
    uint32_t bitDepthLuma;  // 8 unless a high profile's SPS says otherwise
    uint32_t bitDepthChroma;
    // The VUI's video signal type; the colour description's code points (ISO/IEC 23091-2) are
    // 2, unspecified, without one.
    uint32_t videoFullRange;
    uint32_t colourDescriptionPresent;
    uint32_t colourPrimaries;
    uint32_t transferCharacteristics;
    uint32_t matrixCoefficients;
};

// What a record's first SPS says of the picture: its displayed size after cropping, its sample
// aspect ratio, its luma bit depth and chroma format (chroma_format_idc) and its colour
// description, as AvcSpsInfo has them.
struct AvcPicture {
    int32_t width;
    int32_t height;
    uint16_t sarWidth;
    uint16_t sarHeight;
    uint32_t bitDepth;
    uint32_t chromaFormat;
    uint32_t colourDescriptionPresent;
    uint32_t videoFullRange;
    uint32_t colourPrimaries;
    uint32_t transferCharacteristics;
    uint32_t matrixCoefficients;
};

struct AvcRatio {
    uint16_t x;
    uint16_t y;
};

// Sample aspect ratio by aspect_ratio_idc 0 to 16.
extern const AvcRatio AvcSarTable[17];
// Horizontal and vertical crop units by chroma_format_idc 0 to 3.
extern const AvcRatio AvcCropUnitTable[4];

// A new record, or none when the data is not a usable decoder configuration.
AvcDecoderConfig *AvcParseDecoderConfig(const uint8_t *data, uint32_t size);
void AvcFreeDecoderConfig(AvcDecoderConfig *config);
// `data` is the SPS after its NAL header byte. 1 when read as far as the aspect ratio, else 0;
// `sps` must be cleared by the caller. The VUI's video signal type and colour description
// after the aspect ratio are taken when the SPS carries them whole.
int32_t AvcParseSps(const uint8_t *data, uint32_t size, AvcSpsInfo *sps);
// Whether an SPS of the profile carries chroma_format_idc, the bit depths and the scaling matrix
// (and a decoder configuration of it the chroma format and bit depths after its PPS).
bool AvcIsHighProfile(uint32_t profileIdc);
// Reads past one scaling_list() of `count` entries; 0 or the reader's failure result.
uint32_t AvcSkipScalingList(AvcBitReader *reader, uint32_t count);
// 1 when the record's first SPS reads as far as the aspect ratio and its picture size fits the
// signed 32-bit range, else 0 with `picture` unchanged.
int32_t AvcParseFirstSpsPicture(const AvcDecoderConfig *config, AvcPicture *picture);

#endif
