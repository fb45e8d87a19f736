// AV1 codec configuration: the AV1CodecConfigurationRecord (av1C) of an AV1 sequence start and
// the sequence header OBU it carries.
#ifndef OSTREL_CODEC_AV1_CONFIG_H
#define OSTREL_CODEC_AV1_CONFIG_H

#include <cstdint>

struct Av1CodecConfig {
    uint32_t version;
    uint32_t seqProfile;
    uint32_t seqLevelIdx0;
    uint32_t seqTier0;
    uint32_t bitDepth;  // 8, 10 or 12
    uint32_t monochrome;
    uint32_t chromaSubsamplingX;
    uint32_t chromaSubsamplingY;
    // The configOBUs after the four fixed bytes; point into the parsed data.
    const uint8_t *configObus;
    uint32_t configObusSize;
};

struct Av1SequenceHeader {
    uint32_t seqProfile;
    uint32_t stillPicture;
    uint32_t seqLevelIdx0;
    uint32_t seqTier0;
    uint32_t maxFrameWidth;
    uint32_t maxFrameHeight;
    uint32_t bitDepth;
    uint32_t monochrome;
    uint32_t subsamplingX;
    uint32_t subsamplingY;
    uint32_t colorDescriptionPresent;
    uint32_t colorPrimaries;  // 2 (unspecified) without a colour description
    uint32_t transferCharacteristics;
    uint32_t matrixCoefficients;
    uint32_t colorRange;  // 1 full range
};

constexpr uint32_t AV1_OBU_SEQUENCE_HEADER = 1;

// 1 when `data` holds the four fixed bytes with the marker bit set and version 1.
int32_t Av1ParseCodecConfig(const uint8_t *data, uint32_t size, Av1CodecConfig *config);
// Finds the first sequence header OBU among the OBUs in `data` (low-overhead format: each with
// its size field, the last one may lack it) and reads it. 1 when found and read.
int32_t Av1FindSequenceHeader(const uint8_t *data, uint32_t size, Av1SequenceHeader *header);
// Reads the payload of a sequence header OBU. 1 when read as far as the colour configuration.
int32_t Av1ParseSequenceHeader(const uint8_t *data, uint32_t size, Av1SequenceHeader *header);

#endif
