/*
 * Reads an HEVC decoder configuration record without copying it, and decodes an SPS for picture
 * size, format and colour. HevcParseDecoderConfig leaves pointers into the caller's buffer, which
 * must stay alive as long as the config is used; HevcCopyNalUnits walks the same arrays again to
 * extract units of one type. HevcParseSps runs its helpers in syntax order over one sticky reader,
 * whose failed reads yield 0. Loops therefore also stop on `failed`, and results count just when
 * that flag is still clear at the end.
 */
#include "codec/hevc_config.h"

#include <cstdint>
#include <cstring>

#include "codec/avc_config.h"
#include "codec/bit_reader.h"

namespace {

// The fixed part of the record; its last byte, at index 22, is the array count.
constexpr uint32_t kRecordHeaderSize = 23;
// Sizes the per-sub-layer arrays, so HevcParseSps refuses larger counts before calling
// ReadProfileTierLevel.
constexpr uint32_t kMaxSubLayers = 7;
constexpr uint32_t kMaxShortTermRefPicSets = 64;
constexpr uint32_t kMaxDeltaPocs = 32;  // 16 negative and 16 positive pictures
constexpr uint32_t kMaxLongTermRefPics = 32;
constexpr uint32_t kExtendedSar = 255;

uint32_t ReadU16(const uint8_t *bytes) {
    return uint32_t(bytes[0]) << 8 | bytes[1];
}

using SpsReader = StickyBitReader;

// The syntax descriptors u(n), ue(v) and se(v).
uint32_t U(SpsReader *r, uint32_t n) {
    return StickyReadBits(r, n);
}

uint32_t Ue(SpsReader *r) {
    return StickyReadUe(r);
}

void SkipSe(SpsReader *r) {
    StickyReadSe(r);
}

void SkipBits(SpsReader *r, uint32_t n) {
    // Split because one read returns at most 32 bits: 88 bits go as 32, 32 and 24. Stopping on
    // failure avoids pointless steps.
    while (n > 0 && !r->failed) {
        uint32_t step = n > 32 ? 32 : n;
        U(r, step);
        n -= step;
    }
}

// profile_tier_level(1, maxSubLayersMinus1): the general profile, tier and level are kept.
void ReadProfileTierLevel(SpsReader *r, uint32_t maxSubLayersMinus1, HevcSpsInfo *sps) {
    U(r, 2);  // general_profile_space
    sps->tierFlag = U(r, 1);
    sps->profileIdc = U(r, 5);
    SkipBits(r, 32 + 4 + 43 + 1);  // compatibility flags, source and constraint flags
    sps->levelIdc = U(r, 8);
    // The stream lists the presence flags of every sub-layer first and their data afterwards, so
    // the flags have to be remembered.
    uint32_t profilePresent[kMaxSubLayers] = {};
    uint32_t levelPresent[kMaxSubLayers] = {};
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = U(r, 1);
        levelPresent[i] = U(r, 1);
    }
    // The flag pairs are padded to eight pairs. With two sub-layers flagged, 4 flag bits and 12
    // padding bits make 16; with none, there is no padding either.
    if (maxSubLayersMinus1 > 0)
        SkipBits(r, 2 * (8 - maxSubLayersMinus1));
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        // A sub-layer's profile part is as long as the general one, 2 + 1 + 5 + 80 = 88 bits, with
        // its level coded separately in 8.
        if (profilePresent[i])
            SkipBits(r, 88);
        if (levelPresent[i])
            SkipBits(r, 8);
    }
}

void SkipScalingListData(SpsReader *r) {
    for (uint32_t sizeId = 0; sizeId < 4; ++sizeId) {
        // The largest size, sizeId 3, has matrices 0 and 3 alone, hence the step of 3.
        for (uint32_t matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
            // A clear flag means the list is copied from a reference list, so one delta replaces
            // the coefficients.
            if (U(r, 1) == 0) {
                Ue(r);  // scaling_list_pred_matrix_id_delta
                continue;
            }
            // Gives 16, 64, 256 and 1024 for the four sizes, capped at 64 because larger matrices
            // are coded as an upsampled 8x8 list, with a separate DC value.
            uint32_t coefficients = 1u << (4 + (sizeId << 1));
            if (coefficients > 64)
                coefficients = 64;
            if (sizeId > 1)
                SkipSe(r);  // scaling_list_dc_coef_minus8
            for (uint32_t i = 0; i < coefficients && !r->failed; ++i)
                SkipSe(r);
        }
    }
}

// st_ref_pic_set(index); `deltaPocs` holds NumDeltaPocs of every earlier set and receives this
// one's. False when a count is out of the range the standard allows.
bool SkipShortTermRefPicSet(SpsReader *r, uint32_t index, uint32_t count, uint32_t *deltaPocs) {
    // Set 0 has no earlier set to predict from, so its prediction flag is not in the stream.
    if (index != 0 && U(r, 1) != 0) {
        // The delta is coded just for a set at index == count, the slice header's case; otherwise
        // the set directly before is the reference. The check below keeps the index into deltaPocs
        // from going under 0.
        uint32_t deltaIndexMinus1 = index == count ? Ue(r) : 0;
        if (deltaIndexMinus1 >= index)
            return false;
        U(r, 1);  // delta_rps_sign
        Ue(r);    // abs_delta_rps_minus1
        uint32_t reference = deltaPocs[index - deltaIndexMinus1 - 1];
        uint32_t kept = 0;
        // Runs once more than the reference has pictures, as the reference picture itself can be
        // kept too. With a reference count of 3, the bits 1, 00, 01, 1 fill four rounds and keep
        // three entries.
        for (uint32_t j = 0; j <= reference && !r->failed; ++j) {
            uint32_t used = U(r, 1);
            // The second flag is coded just when the first is 0; otherwise it is inferred to be 1.
            uint32_t useDelta = used ? 1 : U(r, 1);
            if (used || useDelta)
                ++kept;
        }
        // The count feeds the loop bound of a later set predicted from this one, so it has to stay
        // limited.
        if (kept > kMaxDeltaPocs)
            return false;
        deltaPocs[index] = kept;
        return true;
    }
    uint32_t negative = Ue(r);
    uint32_t positive = Ue(r);
    // Each count is checked before they are added, so the sum cannot wrap and is at most 32.
    if (negative > kMaxDeltaPocs / 2 || positive > kMaxDeltaPocs / 2)
        return false;
    for (uint32_t i = 0; i < negative + positive && !r->failed; ++i) {
        Ue(r);    // delta_poc_minus1
        U(r, 1);  // used_by_curr_pic_flag
    }
    deltaPocs[index] = negative + positive;
    return true;
}

// vui_parameters() as far as the colour description.
void ReadVui(SpsReader *r, HevcSpsInfo *sps) {
    if (U(r, 1)) {  // aspect_ratio_info_present_flag
        uint32_t index = U(r, 8);
        // Reserved values, 17 to 254, match neither branch and keep the 1:1 set by HevcParseSps.
        if (index == kExtendedSar) {
            sps->sarWidth = U(r, 16);
            sps->sarHeight = U(r, 16);
        } else if (index <= 16) {
            sps->sarWidth = AvcSarTable[index].x;
            sps->sarHeight = AvcSarTable[index].y;
        }
    }
    if (U(r, 1))  // overscan_info_present_flag
        U(r, 1);
    if (U(r, 1)) {  // video_signal_type_present_flag
        U(r, 3);    // video_format
        sps->videoFullRange = U(r, 1);
        // The colour codes are stored as they are read; if the data ends among them, HevcParseSps
        // returns 0 for the whole SPS.
        if (U(r, 1)) {
            sps->colourDescriptionPresent = 1;
            sps->colourPrimaries = U(r, 8);
            sps->transferCharacteristics = U(r, 8);
            sps->matrixCoefficients = U(r, 8);
        }
    }
}

// The conformance window in luma samples; false when it leaves no picture.
bool ApplyConformanceWindow(HevcSpsInfo *sps) {
    // Separately coded colour planes are each cropped like monochrome, in single luma samples.
    uint32_t chroma = sps->separateColourPlane ? 0 : sps->chromaFormatIdc;
    uint64_t unitX = chroma == 1 || chroma == 2 ? 2 : 1;
    uint64_t unitY = chroma == 1 ? 2 : 1;
    // Widened to 64 bits so that neither the sum nor the doubling can wrap. In 4:2:0, a bottom
    // offset of 4 crops 8 rows, turning 1088 into 1080.
    uint64_t cropX = (uint64_t(sps->confWinLeft) + sps->confWinRight) * unitX;
    uint64_t cropY = (uint64_t(sps->confWinTop) + sps->confWinBottom) * unitY;
    // Equality is refused as well, so the subtractions below cannot underflow and both sizes are
    // at least 1; a coded size of 0 fails here too.
    if (cropX >= sps->picWidth || cropY >= sps->picHeight)
        return false;
    sps->width = uint32_t(sps->picWidth - cropX);
    sps->height = uint32_t(sps->picHeight - cropY);
    return true;
}

// The fields between the picture format and the VUI; false on a count out of range.
bool SkipCodingTools(SpsReader *r, uint32_t log2MaxPocLsb) {
    for (uint32_t i = 0; i < 6; ++i)
        Ue(r);               // coding and transform block sizes, hierarchy depths
    // The second flag is read just when the first is set. Lists enabled without data of their own
    // use the defaults and take no more bits.
    if (U(r, 1) && U(r, 1))  // scaling_list_enabled_flag, sps_scaling_list_data_present_flag
        SkipScalingListData(r);
    U(r, 1);        // amp_enabled_flag
    U(r, 1);        // sample_adaptive_offset_enabled_flag
    if (U(r, 1)) {  // pcm_enabled_flag
        // Two 4-bit sample depths, then two block sizes and the loop filter flag.
        U(r, 8);
        Ue(r);
        Ue(r);
        U(r, 1);
    }
    uint32_t sets = Ue(r);
    // Checked before the loop because deltaPocs has room for exactly this many sets.
    if (sets > kMaxShortTermRefPicSets)
        return false;
    uint32_t deltaPocs[kMaxShortTermRefPicSets] = {};
    for (uint32_t i = 0; i < sets && !r->failed; ++i) {
        if (!SkipShortTermRefPicSet(r, i, sets, deltaPocs))
            return false;
    }
    if (U(r, 1)) {  // long_term_ref_pics_present_flag
        uint32_t count = Ue(r);
        if (count > kMaxLongTermRefPics)
            return false;
        // The picture order field has no fixed width, which is why log2MaxPocLsb is passed in: a
        // value of 8 makes each entry 9 bits.
        for (uint32_t i = 0; i < count && !r->failed; ++i)
            SkipBits(r, log2MaxPocLsb + 1);  // lt_ref_pic_poc_lsb_sps, used flag
    }
    U(r, 1);  // sps_temporal_mvp_enabled_flag
    U(r, 1);  // strong_intra_smoothing_enabled_flag
    return true;
}

// Calls visit(nalType, entry, entrySize) for each NAL unit of the `count` arrays in [data, data +
// size), the entry being its 2-byte length and the unit. False when an array or a unit runs past
// the end.
template <class Visit>
bool WalkArrays(const uint8_t *data, uint32_t size, uint32_t count, Visit visit) {
    uint32_t position = 0;
    for (uint32_t array = 0; array < count; ++array) {
        // position stays at or below size throughout, so these unsigned differences cannot wrap.
        if (size - position < 3)
            return false;
        // The low six bits are the type; the upper two are the completeness flag and a reserved
        // bit.
        uint32_t nalType = data[position] & 0x3F;
        uint32_t units = ReadU16(data + position + 1);
        position += 3;
        for (uint32_t i = 0; i < units; ++i) {
            if (size - position < 2)
                return false;
            uint32_t length = ReadU16(data + position);
            if (length > size - position - 2)
                return false;
            // Called as soon as a unit fits, so a visitor may already have seen entries when a
            // later one makes the walk return false.
            visit(nalType, data + position, 2 + length);
            position += 2 + length;
        }
    }
    return true;
}

}  // namespace

int32_t HevcParseDecoderConfig(const uint8_t *data, uint32_t size, HevcDecoderConfig *config) {
    if (!data || !config || size < kRecordHeaderSize)
        return 0;
    // Besides the defaults, this gives the null sps that the visitor below tests. When the walk
    // fails, config stays partly filled and the 0 result is what tells.
    std::memset(config, 0, sizeof *config);
    config->configurationVersion = data[0];
    // Byte 1 packs 2, 1 and 5 bits: 0x21 gives profile space 0, tier 1 and profile 1.
    config->profileSpace = data[1] >> 6;
    config->tierFlag = (data[1] >> 5) & 1;
    config->profileIdc = data[1] & 0x1F;
    config->levelIdc = data[12];
    config->chromaFormat = data[16] & 3;
    config->bitDepthLuma = (data[17] & 7) + 8;
    config->bitDepthChroma = (data[18] & 7) + 8;
    config->lengthSizeMinusOne = data[21] & 3;
    config->numArrays = data[22];
    config->arrays = data + kRecordHeaderSize;
    config->arraysSize = size - kRecordHeaderSize;
    return WalkArrays(config->arrays, config->arraysSize, config->numArrays,
                      [config](uint32_t nalType, const uint8_t *entry, uint32_t entrySize) {
                          // Keeps the first SPS that is not empty and ignores later ones. The size
                          // excludes the 2-byte length but includes the NAL header.
                          if (nalType == HEVC_NAL_SPS && !config->sps && entrySize > 2) {
                              config->sps = entry + 2;
                              config->spsSize = entrySize - 2;
                          }
                      })
               ? 1
               : 0;
}

uint32_t HevcCopyNalUnits(const HevcDecoderConfig *config, uint32_t nalType, uint8_t *out) {
    uint32_t copied = 0;
    // With a null `out` this just measures, so a caller can ask for the size, allocate, and call
    // again. Entries keep their length prefix. The walk's result is not needed for a config that
    // HevcParseDecoderConfig accepted, as it walked the same bytes to the end.
    WalkArrays(config->arrays, config->arraysSize, config->numArrays,
               [&](uint32_t type, const uint8_t *entry, uint32_t entrySize) {
                   if (type != nalType)
                       return;
                   if (out)
                       std::memcpy(out + copied, entry, entrySize);
                   copied += entrySize;
               });
    return copied;
}

int32_t HevcParseSps(const uint8_t *data, uint32_t size, HevcSpsInfo *sps) {
    if (!data || !sps || size < 3)
        return 0;
    std::memset(sps, 0, sizeof *sps);
    sps->sarWidth = 1;
    sps->sarHeight = 1;
    sps->colourPrimaries = 2;
    sps->transferCharacteristics = 2;
    sps->matrixCoefficients = 2;
    // Starts after the 2-byte NAL header, which `data` includes here, unlike in AvcParseSps.
    SpsReader r = {{data + 2, data + size, 0, 0, 1, 0}, false};
    U(&r, 4);  // sps_video_parameter_set_id
    uint32_t maxSubLayersMinus1 = U(&r, 3);
    if (maxSubLayersMinus1 >= kMaxSubLayers)
        return 0;
    U(&r, 1);  // sps_temporal_id_nesting_flag
    ReadProfileTierLevel(&r, maxSubLayersMinus1, sps);
    Ue(&r);  // sps_seq_parameter_set_id
    sps->chromaFormatIdc = Ue(&r);
    if (sps->chromaFormatIdc > 3)
        return 0;
    if (sps->chromaFormatIdc == 3)
        sps->separateColourPlane = U(&r, 1);
    sps->picWidth = Ue(&r);
    sps->picHeight = Ue(&r);
    if (U(&r, 1)) {  // conformance_window_flag
        sps->confWinLeft = Ue(&r);
        sps->confWinRight = Ue(&r);
        sps->confWinTop = Ue(&r);
        sps->confWinBottom = Ue(&r);
    }
    uint32_t bitDepthLumaMinus8 = Ue(&r);
    uint32_t bitDepthChromaMinus8 = Ue(&r);
    if (bitDepthLumaMinus8 > 8 || bitDepthChromaMinus8 > 8)
        return 0;
    sps->bitDepthLuma = bitDepthLumaMinus8 + 8;
    sps->bitDepthChroma = bitDepthChromaMinus8 + 8;
    uint32_t log2MaxPocLsbMinus4 = Ue(&r);
    // Limits the width handed to SkipCodingTools to 4 to 16 bits.
    if (log2MaxPocLsbMinus4 > 12)
        return 0;
    // A set flag means one triple per sub-layer, a clear one a single triple for the highest. With
    // maxSubLayersMinus1 at 2, that is three triples or one.
    uint32_t firstOrdering = U(&r, 1) ? 0 : maxSubLayersMinus1;
    for (uint32_t i = firstOrdering; i <= maxSubLayersMinus1 && !r.failed; ++i) {
        Ue(&r);
        Ue(&r);
        Ue(&r);
    }
    // The failure test is needed besides the range checks above, since the zeros of failed reads
    // pass those.
    if (r.failed || !ApplyConformanceWindow(sps))
        return 0;
    if (!SkipCodingTools(&r, log2MaxPocLsbMinus4 + 4))
        return 0;
    if (U(&r, 1))  // vui_parameters_present_flag
        ReadVui(&r, sps);
    return r.failed ? 0 : 1;
}
