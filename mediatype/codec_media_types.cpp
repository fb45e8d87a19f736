/*
 * Chooses the media type builder for a stream's codec and runs it. AddVideoMediaTypes and
 * AddAudioMediaTypes pass their pin's kind and codec to AddCodecMediaTypes, which checks the kind,
 * searches kCodecMediaTypes and calls the row's function. The row functions give the builders one
 * common signature by picking the arguments each needs out of the stream description. The result
 * and the list come straight from the builder that ran.
 */
#include "mediatype/codec_media_types.h"

#include "mediatype/audio_media_types.h"
#include "mediatype/fourcc_subtype.h"
#include "mediatype/video_media_types.h"

namespace {

// A builder appends the types of the stream description's codec; `tag` is the FOURCC or format
// tag its row gives a builder that serves several codecs, 0 for the others.
typedef void (*MediaTypeBuilder)(const FlvStreamInfo &info, DWORD tag,
                                 std::vector<CMediaType> &list, HRESULT *result);

// One table row. A codec may appear once only, since the search stops at the first match; several
// codecs may share a function and a tag, as the two VP6 rows do.
struct CodecMediaTypes {
    FlvCodec codec;
    MediaTypeBuilder build;
    DWORD tag;
};

// Serves the rows whose codecs differ only in FOURCC; the tag moves to the last argument here.
void VideoInfoTypes(const FlvStreamInfo &info, DWORD fourcc, std::vector<CMediaType> &list,
                    HRESULT *result) {
    AddVideoInfoMediaType(info, list, result, fourcc);
}

void AvcTypes(const FlvStreamInfo &info, DWORD, std::vector<CMediaType> &list, HRESULT *result) {
    AddAvcMediaType(info, list, result);
}

// Passes the configuration record along with the profile and level from the stream description.
void HevcTypes(const FlvStreamInfo &info, DWORD, std::vector<CMediaType> &list, HRESULT *result) {
    AddHevcMediaTypes(VideoPictureFromInfo(info), info.videoProfile, info.videoLevel,
                      info.videoConfig, info.videoConfigSize, list, result);
}

// Unlike VideoInfoTypes, hands over the codec configuration too, and the picture as
// VideoPictureFromInfo derives it.
void VideoInfo2Types(const FlvStreamInfo &info, DWORD fourcc, std::vector<CMediaType> &list,
                     HRESULT *result) {
    AddVideoInfo2MediaType(VideoPictureFromInfo(info), fourcc, info.videoConfig,
                           info.videoConfigSize, list, result);
}

void Mp3Types(const FlvStreamInfo &info, DWORD, std::vector<CMediaType> &list, HRESULT *result) {
    AddMp3MediaType(info, list, result);
}

void PcmTypes(const FlvStreamInfo &info, DWORD, std::vector<CMediaType> &list, HRESULT *result) {
    AddPcmMediaType(info, list, result);
}

void AacTypes(const FlvStreamInfo &info, DWORD, std::vector<CMediaType> &list, HRESULT *result) {
    AddAacMediaTypes(info, list, result);
}

// The tag column is a DWORD so that it can hold a FOURCC; the two G.711 rows hold 16-bit format
// tags, so the narrowing loses nothing.
void G711Types(const FlvStreamInfo &info, DWORD formatTag, std::vector<CMediaType> &list,
               HRESULT *result) {
    AddG711MediaTypes(WORD(formatTag), info.channels, list, result);
}

// The stream's sample rate is left out because the builder states a fixed one.
void SpeexTypes(const FlvStreamInfo &info, DWORD, std::vector<CMediaType> &list, HRESULT *result) {
    AddSpeexMediaTypes(info.channels, list, result);
}

// The stream's audio configuration serves as the OpusHead record.
void OpusTypes(const FlvStreamInfo &info, DWORD, std::vector<CMediaType> &list, HRESULT *result) {
    AddOpusMediaTypes(info.channels, info.audioConfig, info.audioConfigSize, list, result);
}

// The audio configuration may still have its marker or block header; the builder strips them.
void FlacTypes(const FlvStreamInfo &info, DWORD, std::vector<CMediaType> &list, HRESULT *result) {
    AddFlacMediaTypes(info.sampleRate, info.channels, info.bitsPerSample, info.audioConfig,
                      info.audioConfigSize, list, result);
}

void Ac3Types(const FlvStreamInfo &info, DWORD, std::vector<CMediaType> &list, HRESULT *result) {
    AddAc3MediaTypes(info.sampleRate, info.channels, list, result);
}

void Eac3Types(const FlvStreamInfo &info, DWORD, std::vector<CMediaType> &list, HRESULT *result) {
    AddEac3MediaTypes(info.sampleRate, info.channels, list, result);
}

// A codec without a row gets no type: screen video, VVC, ADPCM and Nellymoser have no
// documented or widely used DirectShow tag for their FLV flavours.
constexpr CodecMediaTypes kCodecMediaTypes[] = {
    {FLV_CODEC_H263, VideoInfoTypes, FOURCC_FLV1},
    {FLV_CODEC_VP6, VideoInfoTypes, FOURCC_FLV4},
    {FLV_CODEC_VP6_ALPHA, VideoInfoTypes, FOURCC_FLV4},
    {FLV_CODEC_AVC, AvcTypes, 0},
    {FLV_CODEC_HEVC, HevcTypes, 0},
    {FLV_CODEC_AV1, VideoInfo2Types, FOURCC_AV01},
    {FLV_CODEC_VP8, VideoInfo2Types, FOURCC_VP80},
    {FLV_CODEC_VP9, VideoInfo2Types, FOURCC_VP90},
    {FLV_CODEC_MP3, Mp3Types, 0},
    {FLV_CODEC_MP3_8K, Mp3Types, 0},
    // "Platform endian" PCM: what every known encoder wrote is little endian.
    {FLV_CODEC_PCM_PLATFORM, PcmTypes, 0},
    {FLV_CODEC_PCM_LE, PcmTypes, 0},
    {FLV_CODEC_AAC, AacTypes, 0},
    {FLV_CODEC_G711_ALAW, G711Types, WAVE_FORMAT_ALAW},
    {FLV_CODEC_G711_MULAW, G711Types, WAVE_FORMAT_MULAW},
    {FLV_CODEC_SPEEX, SpeexTypes, 0},
    {FLV_CODEC_OPUS, OpusTypes, 0},
    {FLV_CODEC_FLAC, FlacTypes, 0},
    {FLV_CODEC_AC3, Ac3Types, 0},
    {FLV_CODEC_EAC3, Eac3Types, 0},
};

// The types of `codec` when it is a codec of `kind` that has a row.
void AddCodecMediaTypes(uint32_t kind, FlvCodec codec, const FlvStreamInfo &info,
                        std::vector<CMediaType> &list, HRESULT *result) {
    *result = E_FAIL;
    // Keeps a codec of the other kind from putting its types on this pin. The E_FAIL set
    // beforehand stands both here and when the loop finds no row.
    if (FlvCodecEntryFor(codec).kind != kind) {
        return;
    }
    for (const CodecMediaTypes &row : kCodecMediaTypes) {
        if (row.codec == codec) {
            // The builder replaces the preset E_FAIL with its own result, so each one has to set
            // it on every path.
            row.build(info, row.tag, list, result);
            return;
        }
    }
}

}  // namespace

void AddVideoMediaTypes(const FlvStreamInfo &info, std::vector<CMediaType> &list, HRESULT *result) {
    AddCodecMediaTypes(FLV_KIND_VIDEO, info.videoCodec, info, list, result);
}

void AddAudioMediaTypes(const FlvStreamInfo &info, std::vector<CMediaType> &list, HRESULT *result) {
    AddCodecMediaTypes(FLV_KIND_AUDIO, info.audioCodec, info, list, result);
}
