// The audio pin's media types, built from the stream description, and its buffer sizing.
#ifndef OSTREL_MEDIATYPE_AUDIO_MEDIA_TYPES_H
#define OSTREL_MEDIATYPE_AUDIO_MEDIA_TYPES_H

#include <cstdint>
#include <vector>

#include "engine/flv.h"
#include "platform/platform.h"

// Each builder appends its types to `list` and sets *result: S_OK when they were appended,
// E_FAIL (and nothing appended) when a format block could not be allocated.

// MP3, format tag 0x0055: an MPEGLAYER3WAVEFORMAT first, which decoders written for Windows
// require, then the plain WAVEFORMATEX.
void AddMp3MediaType(const FlvStreamInfo &info, std::vector<CMediaType> &list, HRESULT *result);
// Linear PCM, little endian.
void AddPcmMediaType(const FlvStreamInfo &info, std::vector<CMediaType> &list, HRESULT *result);
// AAC twice, "MP4A" with format tag 0 first, then format tag 0x00FF; both carry the
// AudioSpecificConfig after the WAVEFORMATEX.
void AddAacMediaTypes(const FlvStreamInfo &info, std::vector<CMediaType> &list, HRESULT *result);

// The WAVEFORMATEX fields of one type of the newer codecs, and the bytes that follow it.
struct WaveFormat {
    WORD formatTag;
    uint32_t channels;
    uint32_t sampleRate;
    uint32_t bitsPerSample;
    uint32_t blockAlign;
    uint32_t avgBytesPerSec;
    const uint8_t *extra;
    uint32_t extraSize;
};

// One FORMAT_WaveFormatEx type of `subtype`; false (nothing appended) without memory.
bool AppendWaveFormatType(const WaveFormat &format, const GUID &subtype,
                          std::vector<CMediaType> &list);

// The builders of the newer codecs, from the stream's parameters. Each appends its types and
// sets *result: S_OK when they were appended, E_FAIL (nothing appended) otherwise.

// WAVE_FORMAT_OPUS at 48,000 Hz, the decoder's output rate, with the OpusHead record.
void AddOpusMediaTypes(uint32_t channels, const uint8_t *opusHead, uint32_t opusHeadSize,
                       std::vector<CMediaType> &list, HRESULT *result);
// WAVE_FORMAT_FLAC with the STREAMINFO block: its 34 bytes, without the "fLaC" marker or the
// metadata block header a record may keep before them.
void AddFlacMediaTypes(uint32_t sampleRate, uint32_t channels, uint32_t bitsPerSample,
                       const uint8_t *streamInfo, uint32_t streamInfoSize,
                       std::vector<CMediaType> &list, HRESULT *result);
// MEDIASUBTYPE_DOLBY_AC3, then MEDIASUBTYPE_DVM (format tag 0x2000 as subtype).
void AddAc3MediaTypes(uint32_t sampleRate, uint32_t channels, std::vector<CMediaType> &list,
                      HRESULT *result);
// Dolby Digital Plus.
void AddEac3MediaTypes(uint32_t sampleRate, uint32_t channels, std::vector<CMediaType> &list,
                       HRESULT *result);
// WAVE_FORMAT_ALAW or WAVE_FORMAT_MULAW: 8,000 Hz, 8 bits, one byte per channel and sample.
void AddG711MediaTypes(WORD formatTag, uint32_t channels, std::vector<CMediaType> &list,
                       HRESULT *result);
// WAVE_FORMAT_SPEEX_VOICE, wideband: 16,000 Hz.
void AddSpeexMediaTypes(uint32_t channels, std::vector<CMediaType> &list, HRESULT *result);

// Room for one second of 16-bit samples of the connected type's channels and rate, or for the
// largest FLAC frame its STREAMINFO allows when that is more.
HRESULT AudioDecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request,
                              const CMediaType &connected);

#endif
