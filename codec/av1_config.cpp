/*
 * Reads the AV1 configuration record and the sequence header OBU, the source of picture size, bit
 * depth and colour format. Av1ParseCodecConfig splits off the OBUs behind the fixed bytes,
 * Av1FindSequenceHeader walks such a run of OBUs, and Av1ParseSequenceHeader decodes the payload
 * it finds. AV1 sequence headers have no field offsets, so the helpers must run in bitstream order
 * and consume even the fields nobody wants. They share one reader whose failed flag is checked at
 * the end instead of after each read.
 */
#include "codec/av1_config.h"

#include <cstdint>
#include <cstring>

#include "codec/bit_reader.h"

namespace {

constexpr uint32_t kConfigFixedSize = 4;
constexpr uint32_t kLeb128MaxBytes = 8;
constexpr uint32_t kColorPrimariesBt709 = 1;
constexpr uint32_t kTransferSrgb = 13;
constexpr uint32_t kMatrixIdentity = 0;

using ObuReader = StickyBitReader;

// The syntax descriptor f(n).
uint32_t F(ObuReader *r, uint32_t n) {
    return StickyReadBits(r, n);
}

// uvlc(): only skipped here; values of 32 leading zeros or more are out of range.
void SkipUvlc(ObuReader *r) {
    // The zeros are counted up to the first 1 bit, which the loop consumes, and as many value bits
    // follow: 00101 is two zeros, the 1 and two more bits. Setting failed here makes
    // Av1ParseSequenceHeader return 0.
    uint32_t leadingZeros = 0;
    while (!r->failed && F(r, 1) == 0) {
        if (++leadingZeros >= 32) {
            r->failed = true;
            return;
        }
    }
    F(r, leadingZeros);
}

// leb128() at data[*position]; false when it runs past `size` or past eight bytes.
bool ReadLeb128(const uint8_t *data, uint32_t size, uint32_t *position, uint64_t *value) {
    *value = 0;
    // Each byte adds seven bits, lowest group first, and a clear top bit ends the number: 0xAC
    // 0x02 is 44 + (2 << 7) = 300. Eight bytes give at most 56 bits, so the shift stays inside the
    // 64-bit value.
    for (uint32_t i = 0; i < kLeb128MaxBytes; ++i) {
        if (*position >= size)
            return false;
        uint8_t byte = data[(*position)++];
        *value |= uint64_t(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0)
            return true;
    }
    return false;
}

// Carries the two facts from the timing section that decide how many bits each operating point
// takes.
struct TimingInfo {
    uint32_t decoderModelInfoPresent;
    uint32_t bufferDelayLength;
};

TimingInfo ReadTimingAndDecoderModel(ObuReader *r) {
    // Without timing info there is no decoder model flag either, so both zeros stand and
    // ReadOperatingPoints looks for no decoder model bits.
    TimingInfo timing = {0, 0};
    if (!F(r, 1))  // timing_info_present_flag
        return timing;
    F(r, 32);     // num_units_in_display_tick
    F(r, 32);     // time_scale
    if (F(r, 1))  // equal_picture_interval
        SkipUvlc(r);
    timing.decoderModelInfoPresent = F(r, 1);
    if (timing.decoderModelInfoPresent) {
        // Stored minus one, so the delay fields of the operating points are 1 to 32 bits wide.
        timing.bufferDelayLength = F(r, 5) + 1;
        F(r, 32);  // num_units_in_decoding_tick
        F(r, 5);   // buffer_removal_time_length_minus_1
        F(r, 5);   // frame_presentation_time_length_minus_1
    }
    return timing;
}

void ReadOperatingPoints(ObuReader *r, const TimingInfo &timing, Av1SequenceHeader *header) {
    uint32_t initialDisplayDelayPresent = F(r, 1);
    uint32_t count = F(r, 5) + 1;
    // Only the first operating point is reported; the others are read because the frame size
    // follows them. The failed test ends the loop early on truncated data.
    for (uint32_t i = 0; i < count && !r->failed; ++i) {
        F(r, 12);  // operating_point_idc
        uint32_t level = F(r, 5);
        // The tier bit is coded only for levels above 7; lower levels imply tier 0.
        uint32_t tier = level > 7 ? F(r, 1) : 0;
        if (i == 0) {
            header->seqLevelIdx0 = level;
            header->seqTier0 = tier;
        }
        // The order of the operands matters: the per-point flag exists in the stream only when
        // decoder model info is present, so the short circuit avoids reading a bit that belongs to
        // the next field.
        if (timing.decoderModelInfoPresent && F(r, 1)) {
            F(r, timing.bufferDelayLength);  // decoder_buffer_delay
            F(r, timing.bufferDelayLength);  // encoder_buffer_delay
            F(r, 1);                         // low_delay_mode_flag
        }
        if (initialDisplayDelayPresent && F(r, 1))
            F(r, 4);
    }
}

// Nothing is stored here, but each flag decides whether later bits exist, so a wrong branch would
// shift the colour configuration read next. A reduced still picture header omits everything except
// the two groups of three flags.
void SkipCodingTools(ObuReader *r, uint32_t reducedStillPictureHeader) {
    if (!reducedStillPictureHeader && F(r, 1)) {  // frame_id_numbers_present_flag
        F(r, 4);
        F(r, 3);
    }
    F(r, 3);  // use_128x128_superblock, enable_filter_intra, enable_intra_edge_filter
    if (!reducedStillPictureHeader) {
        F(r, 4);  // interintra, masked compound, warped motion, dual filter
        uint32_t orderHint = F(r, 1);
        if (orderHint)
            F(r, 2);  // enable_jnt_comp, enable_ref_frame_mvs
        // A first bit of 1 leaves the choice to each frame (value 2) and no second bit follows;
        // otherwise the second bit is the setting. Only a nonzero result is followed by the
        // integer motion vector bits.
        uint32_t forceScreenContentTools = F(r, 1) ? 2 : F(r, 1);
        if (forceScreenContentTools > 0 && !F(r, 1))
            F(r, 1);  // seq_force_integer_mv
        // The width of the order hint, coded after the screen content fields although its enabling
        // flag comes before them.
        if (orderHint)
            F(r, 3);
    }
    F(r, 3);  // enable_superres, enable_cdef, enable_restoration
}

void ReadColorConfig(ObuReader *r, Av1SequenceHeader *header) {
    uint32_t highBitDepth = F(r, 1);
    // Twelve bits are possible only in profile 2, so the other profiles have no second depth bit.
    if (header->seqProfile == 2 && highBitDepth)
        header->bitDepth = F(r, 1) ? 12 : 10;
    else
        header->bitDepth = highBitDepth ? 10 : 8;
    // Profile 1 has no monochrome bit; reading one would misplace the rest.
    header->monochrome = header->seqProfile == 1 ? 0 : F(r, 1);
    header->colorDescriptionPresent = F(r, 1);
    if (header->colorDescriptionPresent) {
        header->colorPrimaries = F(r, 8);
        header->transferCharacteristics = F(r, 8);
        header->matrixCoefficients = F(r, 8);
    }
    if (header->monochrome) {
        header->colorRange = F(r, 1);
        header->subsamplingX = 1;
        header->subsamplingY = 1;
        return;
    }
    // sRGB with the identity matrix implies full range 4:4:4 and codes neither, so nothing is read
    // and both subsampling fields stay 0. The default of 2 set by the caller keeps a header
    // without a colour description from matching.
    if (header->colorPrimaries == kColorPrimariesBt709 &&
        header->transferCharacteristics == kTransferSrgb &&
        header->matrixCoefficients == kMatrixIdentity) {
        header->colorRange = 1;
        return;
    }
    header->colorRange = F(r, 1);
    // Profile 0 is 4:2:0 and profile 1 keeps the zeros of 4:4:4. Profile 2 codes its subsampling
    // at 12 bits and is 4:2:2 at lower depths.
    if (header->seqProfile == 0) {
        header->subsamplingX = 1;
        header->subsamplingY = 1;
    } else if (header->seqProfile > 1) {
        if (header->bitDepth == 12) {
            header->subsamplingX = F(r, 1);
            header->subsamplingY = header->subsamplingX ? F(r, 1) : 0;
        } else {
            header->subsamplingX = 1;
        }
    }
}

}  // namespace

int32_t Av1ParseCodecConfig(const uint8_t *data, uint32_t size, Av1CodecConfig *config) {
    if (!data || !config || size < kConfigFixedSize)
        return 0;
    std::memset(config, 0, sizeof *config);
    if ((data[0] & 0x80) == 0)
        return 0;
    config->version = data[0] & 0x7F;
    if (config->version != 1)
        return 0;
    config->seqProfile = data[1] >> 5;
    config->seqLevelIdx0 = data[1] & 0x1F;
    config->seqTier0 = data[2] >> 7;
    uint32_t highBitDepth = (data[2] >> 6) & 1;
    uint32_t twelveBit = (data[2] >> 5) & 1;
    // The twelve-bit flag counts only with the high bit depth flag. A data[2] of 0x4C gives 10
    // bits, not monochrome, and both subsampling flags set, which is 4:2:0.
    config->bitDepth = highBitDepth ? (twelveBit ? 12 : 10) : 8;
    config->monochrome = (data[2] >> 4) & 1;
    config->chromaSubsamplingX = (data[2] >> 3) & 1;
    config->chromaSubsamplingY = (data[2] >> 2) & 1;
    // Nothing is copied, so `data` must outlive the config. A record of just four bytes is
    // accepted with configObusSize 0.
    config->configObus = data + kConfigFixedSize;
    config->configObusSize = size - kConfigFixedSize;
    return 1;
}

int32_t Av1ParseSequenceHeader(const uint8_t *data, uint32_t size, Av1SequenceHeader *header) {
    if (!data || !header || size == 0)
        return 0;
    std::memset(header, 0, sizeof *header);
    // These must be set after the memset, because a matrix value of 0 means identity, not
    // unspecified.
    header->colorPrimaries = 2;
    header->transferCharacteristics = 2;
    header->matrixCoefficients = 2;
    ObuReader r = {{data, data + size, 0, 0, 0, 0}, false};
    header->seqProfile = F(&r, 3);
    if (header->seqProfile > 2)
        return 0;
    header->stillPicture = F(&r, 1);
    uint32_t reduced = F(&r, 1);
    // A reduced header has just a level here: no timing, no operating point list, and the tier
    // stays 0.
    if (reduced) {
        header->seqLevelIdx0 = F(&r, 5);
    } else {
        TimingInfo timing = ReadTimingAndDecoderModel(&r);
        ReadOperatingPoints(&r, timing, header);
    }
    // The size fields have a coded width of 1 to 16 bits and hold the size minus one: with 11
    // bits, 1919 means 1920.
    uint32_t widthBits = F(&r, 4) + 1;
    uint32_t heightBits = F(&r, 4) + 1;
    header->maxFrameWidth = F(&r, widthBits) + 1;
    header->maxFrameHeight = F(&r, heightBits) + 1;
    SkipCodingTools(&r, reduced);
    ReadColorConfig(&r, header);
    return r.failed ? 0 : 1;
}

int32_t Av1FindSequenceHeader(const uint8_t *data, uint32_t size, Av1SequenceHeader *header) {
    if (!data || !header)
        return 0;
    uint32_t position = 0;
    while (position < size) {
        uint8_t obuHeader = data[position++];
        if (obuHeader & 0x80)  // obu_forbidden_bit
            return 0;
        uint32_t type = (obuHeader >> 3) & 0x0F;
        if (obuHeader & 0x04) {  // obu_extension_flag
            if (position >= size)
                return 0;
            ++position;
        }
        // Without a size field the OBU takes all that is left. With one, as in 0x0A 0x0B (type 1,
        // size bit set), ReadLeb128 replaces the length with 11 and moves position to the payload.
        uint64_t length = size - position;
        if ((obuHeader & 0x02) && !ReadLeb128(data, size, &position, &length))
            return 0;
        // Compared in 64 bits before the casts below, so a huge length cannot be truncated into a
        // plausible one. It also keeps position from passing size.
        if (length > size - position)
            return 0;
        // The first sequence header decides the result; if it cannot be read, no later one is
        // tried.
        if (type == AV1_OBU_SEQUENCE_HEADER)
            return Av1ParseSequenceHeader(data + position, uint32_t(length), header);
        position += uint32_t(length);
    }
    return 0;
}
