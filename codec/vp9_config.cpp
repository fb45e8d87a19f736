/*
 * Reads VP9 parameters from two independent sources: the byte-aligned fields of a vpcC body and
 * the bit-packed start of a key frame. The frame path uses one StickyBitReader, so the F calls
 * must stay in bitstream order, and those whose result is dropped still move the position.
 * ReadColorConfig needs the header cleared and its profile set beforehand.
 */
#include "codec/vp9_config.h"

#include <cstdint>
#include <cstring>

#include "codec/bit_reader.h"

namespace {

constexpr uint32_t kConfigSizeV1 = 4 + 8;  // FullBox version and flags, then the fixed fields
constexpr uint32_t kFrameMarker = 2;
constexpr uint32_t kSyncCode = 0x498342;
constexpr uint32_t kColorSpaceRgb = 7;

using FrameReader = StickyBitReader;

// The syntax descriptor f(n).
uint32_t F(FrameReader *r, uint32_t n) {
    return StickyReadBits(r, n);
}

void ReadColorConfig(FrameReader *r, Vp9FrameHeader *header) {
    // The depth bit exists only in profiles 2 and 3; the lower ones are 8-bit.
    header->bitDepth = header->profile >= 2 ? (F(r, 1) ? 12 : 10) : 8;
    header->colorSpace = F(r, 3);
    bool oddProfile = header->profile == 1 || header->profile == 3;
    if (header->colorSpace != kColorSpaceRgb) {
        header->colorRange = F(r, 1);
        if (oddProfile) {
            header->subsamplingX = F(r, 1);
            header->subsamplingY = F(r, 1);
            F(r, 1);  // reserved_zero
        } else {
            // Profiles 0 and 2 carry no subsampling bits and imply 4:2:0.
            header->subsamplingX = 1;
            header->subsamplingY = 1;
        }
        return;
    }
    // RGB sends no range bit, and its subsampling stays at the cleared 0.
    header->colorRange = 1;
    if (oddProfile)
        F(r, 1);  // reserved_zero
}

}  // namespace

int32_t Vp9ParseCodecConfig(const uint8_t *data, uint32_t size, Vp9CodecConfig *config) {
    if (!data || !config || size < kConfigSizeV1)
        return 0;
    std::memset(config, 0, sizeof *config);
    config->version = data[0];
    if (config->version != 1)
        return 0;
    const uint8_t *fields = data + 4;
    config->profile = fields[0];
    config->level = fields[1];
    // One byte holds 4 bits of depth, 3 of chroma and 1 of range: 0x82 gives 8, 1 and 0.
    config->bitDepth = fields[2] >> 4;
    config->chromaSubsampling = (fields[2] >> 1) & 7;
    config->videoFullRange = fields[2] & 1;
    config->colourPrimaries = fields[3];
    config->transferCharacteristics = fields[4];
    config->matrixCoefficients = fields[5];
    return 1;
}

int32_t Vp9ParseKeyFrameHeader(const uint8_t *data, uint32_t size, Vp9FrameHeader *header) {
    if (!data || !header || size == 0)
        return 0;
    std::memset(header, 0, sizeof *header);
    // Emulation removal is off: in VP9 the bytes 00 00 03 are plain data.
    FrameReader r = {{data, data + size, 0, 0, 0, 0}, false};
    if (F(&r, 2) != kFrameMarker)
        return 0;
    uint32_t low = F(&r, 1);
    uint32_t high = F(&r, 1);
    // The low bit is sent first, so bits 0 then 1 mean profile 2.
    header->profile = (high << 1) | low;
    if (header->profile == 3 && F(&r, 1) != 0)
        return 0;
    if (F(&r, 1))  // show_existing_frame: no header of its own
        return 0;
    uint32_t frameType = F(&r, 1);
    F(&r, 1);  // show_frame
    F(&r, 1);  // error_resilient_mode
    if (r.failed || frameType != 0 || F(&r, 24) != kSyncCode)
        return 0;
    ReadColorConfig(&r, header);
    // Sizes are stored minus one: 1919 means 1920.
    header->width = F(&r, 16) + 1;
    header->height = F(&r, 16) + 1;
    header->renderWidth = header->width;
    header->renderHeight = header->height;
    if (F(&r, 1)) {  // render_and_frame_size_different
        header->renderWidth = F(&r, 16) + 1;
        header->renderHeight = F(&r, 16) + 1;
    }
    return r.failed ? 0 : 1;
}
