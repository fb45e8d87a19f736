// Which media type builder serves each codec: one table for both pins, looked up by the stream
// description's codec.
#ifndef OSTREL_MEDIATYPE_CODEC_MEDIA_TYPES_H
#define OSTREL_MEDIATYPE_CODEC_MEDIA_TYPES_H

#include <vector>

#include "engine/flv.h"
#include "platform/platform.h"

// Every type the video pin offers for the stream description's codec, the most widely accepted
// first: E_FAIL and none for a codec no decoder convention exists for, or whose configuration
// the type needs and cannot be read.
void AddVideoMediaTypes(const FlvStreamInfo &info, std::vector<CMediaType> &list, HRESULT *result);

// Every type the audio pin offers for the stream description's codec, the most widely accepted
// first; E_FAIL and none for a format no decoder convention exists for (ADPCM, Nellymoser).
void AddAudioMediaTypes(const FlvStreamInfo &info, std::vector<CMediaType> &list, HRESULT *result);

#endif
