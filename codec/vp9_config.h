// VP9 codec configuration: the VPCodecConfigurationRecord (vpcC) of a VP9 sequence start, and
// the uncompressed header of a key frame, which alone carries the picture size.
#ifndef OSTREL_CODEC_VP9_CONFIG_H
#define OSTREL_CODEC_VP9_CONFIG_H

#include <cstdint>

struct Vp9CodecConfig {
    uint32_t version;  // of the box; the fields below version 1 carries
    uint32_t profile;
    uint32_t level;  // 10 times the level number
    uint32_t bitDepth;
    uint32_t chromaSubsampling;  // 0 4:2:0 vertical, 1 4:2:0 colocated, 2 4:2:2, 3 4:4:4
    uint32_t videoFullRange;
    uint32_t colourPrimaries;
    uint32_t transferCharacteristics;
    uint32_t matrixCoefficients;
};

struct Vp9FrameHeader {
    uint32_t profile;
    uint32_t bitDepth;
    uint32_t colorSpace;  // VP9's own color_space code, 7 for RGB
    uint32_t colorRange;  // 1 full range
    uint32_t subsamplingX;
    uint32_t subsamplingY;
    uint32_t width;
    uint32_t height;
    uint32_t renderWidth;
    uint32_t renderHeight;
};

// 1 for a vpcC body of version 1 (version and flags first, then at least the eight fixed bytes).
int32_t Vp9ParseCodecConfig(const uint8_t *data, uint32_t size, Vp9CodecConfig *config);
// 1 when `data` starts with the uncompressed header of a key frame that could be read as far
// as its render size; 0 for other frames and damaged headers.
int32_t Vp9ParseKeyFrameHeader(const uint8_t *data, uint32_t size, Vp9FrameHeader *header);

#endif
