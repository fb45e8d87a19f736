// HEVC decoder configuration: the HEVCDecoderConfigurationRecord (hvcC) of an HEVC sequence start
// and the part of its first sequence parameter set that gives picture size, sample aspect
// ratio, bit depth and colour description.
#ifndef OSTREL_CODEC_HEVC_CONFIG_H
#define OSTREL_CODEC_HEVC_CONFIG_H

#include <cstdint>

struct HevcDecoderConfig {
    uint32_t configurationVersion;
    uint32_t profileSpace;
    uint32_t tierFlag;
    uint32_t profileIdc;
    uint32_t levelIdc;  // 30 times the level number
    uint32_t chromaFormat;
    uint32_t bitDepthLuma;
    uint32_t bitDepthChroma;
    uint32_t lengthSizeMinusOne;
    uint32_t numArrays;
    // The first SPS NAL unit of the record, header included; points into the parsed data.
    const uint8_t *sps;
    uint32_t spsSize;
    // The numArrays arrays of NAL units after the fixed part, within the parsed data.
    const uint8_t *arrays;
    uint32_t arraysSize;
};

struct HevcSpsInfo {
    uint32_t profileIdc;
    uint32_t tierFlag;
    uint32_t levelIdc;
    uint32_t chromaFormatIdc;
    uint32_t separateColourPlane;
    uint32_t picWidth;  // in luma samples, before the conformance window
    uint32_t picHeight;
    uint32_t confWinLeft, confWinRight, confWinTop, confWinBottom;  // in chroma units
    uint32_t width;                                                 // the conformance window
    uint32_t height;
    uint32_t bitDepthLuma;
    uint32_t bitDepthChroma;
    uint32_t sarWidth;  // 1:1 without VUI aspect ratio
    uint32_t sarHeight;
    uint32_t colourDescriptionPresent;
    uint32_t videoFullRange;
    uint32_t colourPrimaries;  // 2 (unspecified) without a colour description
    uint32_t transferCharacteristics;
    uint32_t matrixCoefficients;
};

constexpr uint32_t HEVC_NAL_VPS = 32;
constexpr uint32_t HEVC_NAL_SPS = 33;
constexpr uint32_t HEVC_NAL_PPS = 34;

// 1 when `data` holds a usable record: the fixed 23-byte part and every array entry within
// `size`. `config` is filled; its `sps` is absent when the record has no SPS.
int32_t HevcParseDecoderConfig(const uint8_t *data, uint32_t size, HevcDecoderConfig *config);
// Every NAL unit of the record's arrays of `nalType`, in record order, each after its 2-byte
// big-endian length as the record stores it, copied to `out` when given: the bytes they take.
uint32_t HevcCopyNalUnits(const HevcDecoderConfig *config, uint32_t nalType, uint8_t *out);
// `data` is an SPS NAL unit, its two-byte header included. 1 when read as far as the colour
// description of the VUI (or the end of what it carries), else 0.
int32_t HevcParseSps(const uint8_t *data, uint32_t size, HevcSpsInfo *sps);

#endif
