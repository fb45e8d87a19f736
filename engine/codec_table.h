// The codecs the engine knows, one value each whichever layout names them, and one table of what
// the engine and its users need to know of each. The tags name a codec by a classic CodecID or
// SoundFormat or by the FourCC of the enhanced layouts; FlvCodecFromTag maps either at the
// engine's edge, and nothing past it decides on the identifier again but FlvStreamCodec, for
// the one number whose codec the configuration record tells.
#ifndef OSTREL_ENGINE_CODEC_TABLE_H
#define OSTREL_ENGINE_CODEC_TABLE_H

#include <cstdint>

enum FlvCodec : uint32_t {
    FLV_CODEC_NONE = 0,  // an identifier the engine does not know
    // Video.
    FLV_CODEC_JPEG,
    FLV_CODEC_H263,
    FLV_CODEC_SCREEN_VIDEO,
    FLV_CODEC_VP6,
    FLV_CODEC_VP6_ALPHA,
    FLV_CODEC_SCREEN_VIDEO_2,
    FLV_CODEC_AVC,
    FLV_CODEC_HEVC,
    FLV_CODEC_AV1,
    FLV_CODEC_VP8,
    FLV_CODEC_VP9,
    FLV_CODEC_VVC,
    // Audio.
    FLV_CODEC_PCM_PLATFORM,  // linear PCM in the byte order of the recording platform
    FLV_CODEC_ADPCM,
    FLV_CODEC_MP3,
    FLV_CODEC_PCM_LE,
    FLV_CODEC_NELLYMOSER_16K,
    FLV_CODEC_NELLYMOSER_8K,
    FLV_CODEC_NELLYMOSER,
    FLV_CODEC_G711_ALAW,
    FLV_CODEC_G711_MULAW,
    FLV_CODEC_AAC,
    FLV_CODEC_SPEEX,
    FLV_CODEC_MP3_8K,
    FLV_CODEC_DEVICE_SPECIFIC,
    FLV_CODEC_OPUS,
    FLV_CODEC_FLAC,
    FLV_CODEC_AC3,
    FLV_CODEC_EAC3,
    FLV_CODEC_COUNT
};

// FlvCodecEntry.classicId of a codec only the enhanced layouts name.
constexpr uint32_t FLV_NO_CLASSIC_ID = UINT32_MAX;

struct FlvCodecEntry {
    FlvCodec codec;
    uint32_t kind;       // FLV_KIND_VIDEO or FLV_KIND_AUDIO; FLV_KIND_OTHER for FLV_CODEC_NONE
    const char *name;    // "H.264", "Sorenson H.263", "AAC", ...; "unknown" for FLV_CODEC_NONE
    uint32_t classicId;  // CodecID or SoundFormat; FLV_NO_CLASSIC_ID when there is none
    uint32_t fourCc;     // of the enhanced layouts; 0 when there is none
    // The decoder needs the configuration record before the first frame: the probe's discovery
    // of the stream waits for it and a frame after it.
    bool needsConfiguration;
    // The probe reads the payload of its frames: only a frame carries some of its parameters.
    bool probeReadsFrames;
    // Its coded frames carry a composition time offset.
    bool hasCompositionTime;
};

// The codec a tag of `kind` (FLV_KIND_*) names: by its classic identifier, or by its FourCC in
// an `enhanced` header. FLV_CODEC_NONE for an identifier of no codec the engine knows.
FlvCodec FlvCodecFromTag(uint32_t kind, uint32_t codecId, bool enhanced);
// The codec of a stream whose tags name `codec` by the classic `codecId`, once its configuration
// record (null without one) is known: CodecID 14 is AV1 only with an AV1 record, for other
// conventions give the number to other codecs.
FlvCodec FlvStreamCodec(FlvCodec codec, uint32_t codecId, const uint8_t *record, uint32_t size);
// The table's entry for `codec`; the FLV_CODEC_NONE entry for a value beyond the enumeration.
const FlvCodecEntry &FlvCodecEntryFor(FlvCodec codec);

#endif
