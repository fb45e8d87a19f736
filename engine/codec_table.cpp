#include "engine/codec_table.h"

#include "engine/flv.h"

namespace {

constexpr uint32_t NO_FOURCC = 0;
constexpr uint32_t NO_CLASSIC = FLV_NO_CLASSIC_ID;

// One row per codec, in the order of the enumeration.
constexpr FlvCodecEntry kCodecs[FLV_CODEC_COUNT] = {
    // codec, kind, name, classic identifier, FourCC, needs configuration, probe reads frames,
    // composition time
    {FLV_CODEC_NONE, FLV_KIND_OTHER, "unknown", NO_CLASSIC, NO_FOURCC, false, false, false},
    {FLV_CODEC_JPEG, FLV_KIND_VIDEO, "JPEG", FLV_VIDEO_JPEG, NO_FOURCC, false, false, false},
    {FLV_CODEC_H263, FLV_KIND_VIDEO, "Sorenson H.263", FLV_VIDEO_H263, NO_FOURCC, false, false,
     false},
    {FLV_CODEC_SCREEN_VIDEO, FLV_KIND_VIDEO, "Screen video", FLV_VIDEO_SCREEN, NO_FOURCC, false,
     false, false},
    {FLV_CODEC_VP6, FLV_KIND_VIDEO, "On2 VP6", FLV_VIDEO_VP6, NO_FOURCC, false, false, false},
    {FLV_CODEC_VP6_ALPHA, FLV_KIND_VIDEO, "On2 VP6 with alpha channel", FLV_VIDEO_VP6_ALPHA,
     NO_FOURCC, false, false, false},
    {FLV_CODEC_SCREEN_VIDEO_2, FLV_KIND_VIDEO, "Screen video version 2", FLV_VIDEO_SCREEN_2,
     NO_FOURCC, false, false, false},
    {FLV_CODEC_AVC, FLV_KIND_VIDEO, "H.264", FLV_VIDEO_AVC, FLV_FOURCC_AVC, true, false, true},
    {FLV_CODEC_HEVC, FLV_KIND_VIDEO, "HEVC", FLV_VIDEO_HEVC, FLV_FOURCC_HEVC, true, false, true},
    {FLV_CODEC_AV1, FLV_KIND_VIDEO, "AV1", NO_CLASSIC, FLV_FOURCC_AV1, true, false, false},
    {FLV_CODEC_VP8, FLV_KIND_VIDEO, "VP8", NO_CLASSIC, FLV_FOURCC_VP8, false, false, false},
    // VP9 keeps the picture size in its key frames only.
    {FLV_CODEC_VP9, FLV_KIND_VIDEO, "VP9", NO_CLASSIC, FLV_FOURCC_VP9, false, true, false},
    {FLV_CODEC_VVC, FLV_KIND_VIDEO, "VVC", NO_CLASSIC, FLV_FOURCC_VVC, false, false, true},
    {FLV_CODEC_PCM_PLATFORM, FLV_KIND_AUDIO, "Linear PCM, platform endian", FLV_AUDIO_PCM,
     NO_FOURCC, false, false, false},
    {FLV_CODEC_ADPCM, FLV_KIND_AUDIO, "ADPCM", FLV_AUDIO_ADPCM, NO_FOURCC, false, false, false},
    // MP3's frame header tells its bit rate and frame length, which the tag does not.
    {FLV_CODEC_MP3, FLV_KIND_AUDIO, "MP3", FLV_AUDIO_MP3, FLV_FOURCC_MP3, false, true, false},
    {FLV_CODEC_PCM_LE, FLV_KIND_AUDIO, "Linear PCM, little endian", FLV_AUDIO_PCM_LE, NO_FOURCC,
     false, false, false},
    {FLV_CODEC_NELLYMOSER_16K, FLV_KIND_AUDIO, "Nellymoser 16 kHz mono", FLV_AUDIO_NELLYMOSER_16K,
     NO_FOURCC, false, false, false},
    {FLV_CODEC_NELLYMOSER_8K, FLV_KIND_AUDIO, "Nellymoser 8 kHz mono", FLV_AUDIO_NELLYMOSER_8K,
     NO_FOURCC, false, false, false},
    {FLV_CODEC_NELLYMOSER, FLV_KIND_AUDIO, "Nellymoser", FLV_AUDIO_NELLYMOSER, NO_FOURCC, false,
     false, false},
    {FLV_CODEC_G711_ALAW, FLV_KIND_AUDIO, "G.711 A-law", FLV_AUDIO_G711_ALAW, NO_FOURCC, false,
     false, false},
    {FLV_CODEC_G711_MULAW, FLV_KIND_AUDIO, "G.711 mu-law", FLV_AUDIO_G711_MULAW, NO_FOURCC, false,
     false, false},
    {FLV_CODEC_AAC, FLV_KIND_AUDIO, "AAC", FLV_AUDIO_AAC, FLV_FOURCC_AAC, true, false, false},
    {FLV_CODEC_SPEEX, FLV_KIND_AUDIO, "Speex", FLV_AUDIO_SPEEX, NO_FOURCC, false, false, false},
    {FLV_CODEC_MP3_8K, FLV_KIND_AUDIO, "MP3 8 kHz", FLV_AUDIO_MP3_8K, NO_FOURCC, false, true,
     false},
    {FLV_CODEC_DEVICE_SPECIFIC, FLV_KIND_AUDIO, "Device-specific sound", FLV_AUDIO_DEVICE_SPECIFIC,
     NO_FOURCC, false, false, false},
    {FLV_CODEC_OPUS, FLV_KIND_AUDIO, "Opus", NO_CLASSIC, FLV_FOURCC_OPUS, true, false, false},
    {FLV_CODEC_FLAC, FLV_KIND_AUDIO, "FLAC", NO_CLASSIC, FLV_FOURCC_FLAC, true, false, false},
    // AC-3 and E-AC-3 have no configuration record: the first sync frame tells rate and
    // channels.
    {FLV_CODEC_AC3, FLV_KIND_AUDIO, "AC-3", NO_CLASSIC, FLV_FOURCC_AC3, false, true, false},
    {FLV_CODEC_EAC3, FLV_KIND_AUDIO, "E-AC-3", NO_CLASSIC, FLV_FOURCC_EAC3, false, true, false},
};

// Identifiers a convention other than the table's gives a codec in the classic layout.
struct OtherClassicId {
    uint32_t kind;
    uint32_t classicId;
    FlvCodec codec;
};
constexpr OtherClassicId kOtherClassicIds[] = {
    {FLV_KIND_VIDEO, FLV_VIDEO_AV1, FLV_CODEC_AV1},
    {FLV_KIND_VIDEO, FLV_VIDEO_AV1_MARKED, FLV_CODEC_AV1},
};

constexpr bool RowsInOrder() {
    for (uint32_t i = 0; i < FLV_CODEC_COUNT; ++i) {
        if (kCodecs[i].codec != i)
            return false;
    }
    return true;
}
static_assert(RowsInOrder(), "the codec table follows the enumeration");

}  // namespace

FlvCodec FlvCodecFromTag(uint32_t kind, uint32_t codecId, bool enhanced) {
    for (const FlvCodecEntry &entry : kCodecs) {
        if (entry.kind != kind)
            continue;
        if (enhanced ? entry.fourCc != NO_FOURCC && entry.fourCc == codecId
                     : entry.classicId == codecId)
            return entry.codec;
    }
    for (const OtherClassicId &other : kOtherClassicIds) {
        if (!enhanced && other.kind == kind && other.classicId == codecId)
            return other.codec;
    }
    return FLV_CODEC_NONE;
}

FlvCodec FlvStreamCodec(FlvCodec codec, uint32_t codecId, const uint8_t *record, uint32_t size) {
    if (codecId == FLV_VIDEO_AV1_MARKED && codec == FLV_CODEC_AV1 &&
        (!record || size == 0 || record[0] != FLV_AV1_RECORD_MARKER))
        return FLV_CODEC_NONE;
    return codec;
}

const FlvCodecEntry &FlvCodecEntryFor(FlvCodec codec) {
    return codec < FLV_CODEC_COUNT ? kCodecs[codec] : kCodecs[FLV_CODEC_NONE];
}
