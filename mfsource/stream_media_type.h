// The media type of each stream the media source offers, as plain attribute values: built from
// the engine's stream description without Media Foundation, so that the mapping is the same on
// both targets and is tested natively. The Windows side copies the values into an
// IMFMediaType one attribute each.
#ifndef OSTREL_MFSOURCE_STREAM_MEDIA_TYPE_H
#define OSTREL_MFSOURCE_STREAM_MEDIA_TYPE_H

#include <cstdint>
#include <vector>

#include "engine/flv.h"
#include "platform/platform.h"

// MFVideoInterlace_Progressive.
constexpr uint32_t MF_VALUE_PROGRESSIVE = 2;
// MF_MT_AAC_PAYLOAD_TYPE for raw access units, and MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION for
// "no audio profile specified".
constexpr uint32_t MF_VALUE_AAC_RAW = 0;
constexpr uint32_t MF_VALUE_AAC_PROFILE_UNSPECIFIED = 0xFE;
// The HEAACWAVEINFO fields after its WAVEFORMATEX: payload type, profile and level, structure
// type and two reserved fields.
constexpr uint32_t HEAAC_INFO_BYTES = 12;

// A value of 0 stands for an attribute that is not set.
struct MfMediaTypeValues {
    GUID majorType;  // the DirectShow major types and Media Foundation's are the same GUIDs
    GUID subtype;

    uint32_t width;
    uint32_t height;
    uint32_t frameRateNumerator;
    uint32_t frameRateDenominator;
    uint32_t pixelAspectX;
    uint32_t pixelAspectY;
    uint32_t interlaceMode;
    // MFVideoPrimaries, MFVideoTransferFunction, MFVideoTransferMatrix, MFNominalRange.
    uint32_t primaries;
    uint32_t transferFunction;
    uint32_t yuvMatrix;
    uint32_t nominalRange;
    uint32_t profile;  // MF_MT_MPEG2_PROFILE and MF_MT_MPEG2_LEVEL
    uint32_t level;
    // MF_MT_MPEG_SEQUENCE_HEADER: the parameter sets with start codes (H.264, HEVC).
    std::vector<uint8_t> sequenceHeader;
    // AVC and HEVC payloads carry NAL units after lengths of this many bytes, which the samples
    // replace with start codes; 0 for payloads delivered as they are.
    uint32_t nalLengthSize;

    uint32_t channels;
    uint32_t samplesPerSecond;
    uint32_t bitsPerSample;
    uint32_t blockAlignment;
    uint32_t avgBytesPerSecond;
    uint32_t channelMask;
    bool aacPayload;  // MF_MT_AAC_PAYLOAD_TYPE and the profile level indication are set
    uint32_t aacPayloadType;
    uint32_t aacProfileLevel;

    // MF_MT_USER_DATA: the codec configuration after the format structure.
    std::vector<uint8_t> userData;
};

// The values of the stream of `kind` (FLV_KIND_VIDEO or FLV_KIND_AUDIO); false for a codec the
// source offers no type for, or whose configuration the type needs and cannot be read. The only
// function of the media source that reads the stream description.
bool MapStreamToMediaType(const FlvStreamInfo &info, uint32_t kind, MfMediaTypeValues *values);

#endif
