#include "mfsource/stream_media_type.h"

#include <cstring>
#include <numeric>

#include "codec/avc_config.h"
#include "mediatype/audio_media_types.h"
#include "mediatype/codec_media_types.h"
#include "mediatype/fourcc_subtype.h"
#include "mediatype/video_color.h"
#include "mediatype/video_media_types.h"
#include "mfsource/annex_b.h"

namespace {

constexpr uint32_t kUnitsPerSecond = 10000000;

// The picture fields every video type carries: size, frame rate, pixel aspect, progressive,
// and the colour description in Media Foundation's enumerations.
void SetPicture(const VideoPicture &picture, MfMediaTypeValues *values) {
    values->majorType = MEDIATYPE_Video;
    values->width = picture.width > 0 ? uint32_t(picture.width) : 0;
    values->height = picture.height > 0 ? uint32_t(picture.height) : 0;
    if (picture.avgTimePerFrame > 0 && picture.avgTimePerFrame <= UINT32_MAX) {
        const uint64_t duration = uint64_t(picture.avgTimePerFrame);
        const uint64_t divisor = std::gcd(uint64_t(kUnitsPerSecond), duration);
        values->frameRateNumerator = uint32_t(kUnitsPerSecond / divisor);
        values->frameRateDenominator = uint32_t(duration / divisor);
    }
    const bool aspect = picture.sarX != 0 && picture.sarY != 0;
    const uint64_t divisor = aspect ? std::gcd(uint64_t(picture.sarX), uint64_t(picture.sarY)) : 1;
    values->pixelAspectX = aspect ? uint32_t(picture.sarX / divisor) : 1;
    values->pixelAspectY = aspect ? uint32_t(picture.sarY / divisor) : 1;
    values->interlaceMode = MF_VALUE_PROGRESSIVE;
    const ExtendedFormat format = ExtendedFormatFromColor(picture.color, picture.bitDepth);
    values->primaries = format.primaries;
    values->transferFunction = format.transferFunction;
    values->yuvMatrix = format.transferMatrix;
    values->nominalRange = format.nominalRange;
}

// The parameter sets of an AVC record with start codes, its profile, level and length size.
bool SetAvcConfiguration(const uint8_t *record, uint32_t size, MfMediaTypeValues *values) {
    AvcDecoderConfig *config = AvcParseDecoderConfig(record, size);
    if (config == nullptr) {
        return false;
    }
    const size_t units = size_t(config->spsBytes) + size_t(config->ppsBytes);
    const bool read = AnnexBFromRecordUnits(config->parameterSets, units, &values->sequenceHeader);
    values->profile = config->profileIndication;
    values->level = config->levelIndication;
    values->nalLengthSize = uint32_t(config->lengthSizeMinusOne + 1);
    AvcFreeDecoderConfig(config);
    return read && !values->sequenceHeader.empty();
}

// The VPS, SPS and PPS of an HEVC record with start codes, and its length size.
bool SetHevcConfiguration(const uint8_t *record, uint32_t size, MfMediaTypeValues *values) {
    std::vector<uint8_t> units;
    DWORD nalLengthSize = 0;
    if (!HevcSequenceHeaderFromConfig(record, size, &units, &nalLengthSize) ||
        !AnnexBFromRecordUnits(units.data(), units.size(), &values->sequenceHeader)) {
        return false;
    }
    values->nalLengthSize = nalLengthSize;
    return !values->sequenceHeader.empty();
}

void SetUserData(const uint8_t *data, uint32_t size, MfMediaTypeValues *values) {
    if (data != nullptr && size != 0) {
        values->userData.assign(data, data + size);
    }
}

// The sound fields and configuration bytes of the splitter's first type for the stream, the
// format structure's fields and what follows it.
bool SetSound(const FlvStreamInfo &info, MfMediaTypeValues *values) {
    std::vector<CMediaType> types;
    HRESULT hr = E_FAIL;
    AddAudioMediaTypes(info, types, &hr);
    if (FAILED(hr) || types.empty() || types[0].FormatLength() < sizeof(WAVEFORMATEX)) {
        return false;
    }
    const CMediaType &type = types[0];
    WAVEFORMATEX wfx;
    memcpy(&wfx, type.Format(), sizeof(wfx));
    values->majorType = MEDIATYPE_Audio;
    values->subtype = *type.Subtype();
    values->channels = wfx.nChannels;
    values->samplesPerSecond = wfx.nSamplesPerSec;
    values->bitsPerSample = wfx.wBitsPerSample;
    values->blockAlignment = wfx.nBlockAlign;
    values->avgBytesPerSecond = wfx.nAvgBytesPerSec;
    const uint32_t extra = type.FormatLength() - ULONG(sizeof(wfx));
    SetUserData(type.Format() + sizeof(wfx), extra < wfx.cbSize ? extra : wfx.cbSize, values);
    if ((info.flags & FLV_INFO_CHANNEL_MASK) != 0) {
        values->channelMask = info.channelMask;
    }
    return true;
}

// Raw AAC: the HEAACWAVEINFO fields (payload type 0, no profile given) before the
// AudioSpecificConfig the splitter's type carries.
void SetAacPayload(MfMediaTypeValues *values) {
    values->subtype = FourccSubtype(WAVE_FORMAT_MPEG_HEAAC);
    values->aacPayload = true;
    values->aacPayloadType = MF_VALUE_AAC_RAW;
    values->aacProfileLevel = MF_VALUE_AAC_PROFILE_UNSPECIFIED;
    std::vector<uint8_t> userData(HEAAC_INFO_BYTES, 0);
    userData[2] = uint8_t(MF_VALUE_AAC_PROFILE_UNSPECIFIED);
    userData.insert(userData.end(), values->userData.begin(), values->userData.end());
    values->userData.swap(userData);
}

bool MapVideo(const FlvStreamInfo &info, MfMediaTypeValues *values) {
    SetPicture(VideoPictureFromInfo(info), values);
    switch (info.videoCodec) {
        case FLV_CODEC_H263:
            values->subtype = FourccSubtype(FOURCC_FLV1);
            return true;
        case FLV_CODEC_VP6:
        case FLV_CODEC_VP6_ALPHA:
            values->subtype = FourccSubtype(FOURCC_FLV4);
            return true;
        case FLV_CODEC_AVC:
            values->subtype = FourccSubtype(MakeFourcc('H', '2', '6', '4'));
            return SetAvcConfiguration(info.videoConfig, info.videoConfigSize, values);
        case FLV_CODEC_HEVC:
            values->subtype = FourccSubtype(FOURCC_HEVC);
            values->profile = info.videoProfile;
            values->level = info.videoLevel;
            return SetHevcConfiguration(info.videoConfig, info.videoConfigSize, values);
        case FLV_CODEC_AV1:
            values->subtype = FourccSubtype(FOURCC_AV01);
            SetUserData(info.videoConfig, info.videoConfigSize, values);
            return true;
        case FLV_CODEC_VP8:
            values->subtype = FourccSubtype(FOURCC_VP80);
            SetUserData(info.videoConfig, info.videoConfigSize, values);
            return true;
        case FLV_CODEC_VP9:
            values->subtype = FourccSubtype(FOURCC_VP90);
            SetUserData(info.videoConfig, info.videoConfigSize, values);
            return true;
        default:
            return false;
    }
}

bool MapAudio(const FlvStreamInfo &info, MfMediaTypeValues *values) {
    if (!SetSound(info, values)) {
        return false;
    }
    if (info.audioCodec == FLV_CODEC_AAC) {
        SetAacPayload(values);
    }
    return true;
}

}  // namespace

bool MapStreamToMediaType(const FlvStreamInfo &info, uint32_t kind, MfMediaTypeValues *values) {
    *values = MfMediaTypeValues();
    bool mapped = false;
    if (kind == FLV_KIND_VIDEO && (info.flags & FLV_INFO_VIDEO) != 0) {
        mapped = MapVideo(info, values);
    } else if (kind == FLV_KIND_AUDIO && (info.flags & FLV_INFO_AUDIO) != 0) {
        mapped = MapAudio(info, values);
    }
    if (!mapped) {
        *values = MfMediaTypeValues();
    }
    return mapped;
}
