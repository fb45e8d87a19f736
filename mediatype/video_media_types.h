// The video pin's media type, built from the stream description, and its buffer sizing.
#ifndef OSTREL_MEDIATYPE_VIDEO_MEDIA_TYPES_H
#define OSTREL_MEDIATYPE_VIDEO_MEDIA_TYPES_H

#include <cstdint>
#include <vector>

#include "engine/flv.h"
#include "platform/platform.h"

// The display aspect of the common broadcast picture sizes, where the sample aspect alone
// would give a ratio a little off the intended one.
struct DisplayAspectRow {
    int32_t width;
    int32_t height;
    uint32_t sarX;
    uint32_t sarY;
    DWORD aspectX;
    DWORD aspectY;
};
extern const DisplayAspectRow DisplayAspectTable[13];

struct DisplayAspect {
    DWORD x;
    DWORD y;
};

// The picture aspect of width x height samples of sarX:sarY, in lowest terms: the table's
// entry when there is one, else width x sarX : height x sarY, scaled down to fit 32 bits when
// it must be. A negative size has no aspect (0:0); a zero term gives 0:1, 1:0 or 0:0.
DisplayAspect ComputeDisplayAspect(int32_t width, int32_t height, uint32_t sarX, uint32_t sarY);

// Both builders append one type to `list` and set *result: S_OK when it was appended, E_FAIL
// (and nothing appended) otherwise.

// A VIDEOINFOHEADER type with the FOURCC as subtype and compression (Sorenson H.263, VP6).
void AddVideoInfoMediaType(const FlvStreamInfo &info, std::vector<CMediaType> &list,
                           HRESULT *result, DWORD fourcc);
// "AVC1" with an MPEG2VIDEOINFO carrying the parameter sets of the stored decoder
// configuration; E_FAIL when there is no usable configuration.
void AddAvcMediaType(const FlvStreamInfo &info, std::vector<CMediaType> &list, HRESULT *result);

// Room for one frame of 12 bits per pixel of the connected type's picture.
HRESULT VideoDecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request,
                              const CMediaType &connected);

#endif
