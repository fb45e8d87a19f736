// The audio pin's media types, built from the stream description, and its buffer sizing.
#ifndef OSTREL_MEDIATYPE_AUDIO_MEDIA_TYPES_H
#define OSTREL_MEDIATYPE_AUDIO_MEDIA_TYPES_H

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

// Room for one second of 16-bit samples of the connected type's channels and rate.
HRESULT AudioDecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request,
                              const CMediaType &connected);

#endif
