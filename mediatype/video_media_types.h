// The video pin's media type, built from the stream description, and its buffer sizing.
#ifndef OSTREL_MEDIATYPE_VIDEO_MEDIA_TYPES_H
#define OSTREL_MEDIATYPE_VIDEO_MEDIA_TYPES_H

#include <cstdint>
#include <vector>

#include "engine/flv.h"
#include "mediatype/video_color.h"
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
// configuration, the colour and biSizeImage as AddMpeg2VideoMediaTypes gives them; E_FAIL when
// there is no usable configuration.
void AddAvcMediaType(const FlvStreamInfo &info, std::vector<CMediaType> &list, HRESULT *result);

// What the types of H.264, HEVC, AV1, VP8 and VP9 say about the picture.
struct VideoPicture {
    int32_t width;
    int32_t height;
    uint32_t sarX;
    uint32_t sarY;
    REFERENCE_TIME avgTimePerFrame;
    uint32_t bitDepth;      // luma bits per sample; 0 when unknown, taken as 8
    uint32_t chromaFormat;  // 0 4:0:0, 1 4:2:0, 2 4:2:2, 3 4:4:4; taken as 4:2:0 without bitDepth
    VideoColor color;
};

// The bytes of one raw picture at the stream's bit depth and chroma format, which bounds the
// intra frames of these codecs; the types carry it as biSizeImage. 0 when it does not fit.
DWORD IntraFrameBufferSize(const VideoPicture &picture);

// The MPEG2VIDEOINFO fields after the header.
struct Mpeg2VideoFields {
    DWORD profile;
    DWORD level;
    DWORD nalLengthSize;
    const uint8_t *sequenceHeader;  // parameter sets, each with a 2-byte big-endian length
    uint32_t sequenceHeaderSize;
};

// One FORMAT_MPEG2Video type per FOURCC, in the order given, each FOURCC as subtype and
// biCompression; the colour goes into dwControlFlags. All or none are appended.
void AddMpeg2VideoMediaTypes(const VideoPicture &picture, const Mpeg2VideoFields &fields,
                             const DWORD *fourccs, size_t fourccCount,
                             std::vector<CMediaType> &list, HRESULT *result);

// A FORMAT_VideoInfo2 type with the FOURCC as subtype and biCompression and the codec's
// configuration record after the header.
void AddVideoInfo2MediaType(const VideoPicture &picture, DWORD fourcc, const uint8_t *config,
                            uint32_t configSize, std::vector<CMediaType> &list, HRESULT *result);

// The VPS, SPS and PPS of an HEVC decoder configuration record in that order, each with a
// 2-byte big-endian length, and the NAL length size, as the record's parser reads them; false
// for a record that cannot be read or is not of version 1.
bool HevcSequenceHeaderFromConfig(const uint8_t *config, uint32_t configSize,
                                  std::vector<uint8_t> *sequenceHeader, DWORD *nalLengthSize);

// "HVC1" then "HEVC", both MPEG2VIDEOINFO with the record's parameter sets; E_FAIL when the
// record cannot be read.
void AddHevcMediaTypes(const VideoPicture &picture, DWORD profile, DWORD level,
                       const uint8_t *config, uint32_t configSize, std::vector<CMediaType> &list,
                       HRESULT *result);

// The picture of the stream description, for the types of H.264, HEVC, AV1, VP8 and VP9.
VideoPicture VideoPictureFromInfo(const FlvStreamInfo &info);

// Room for one frame of the connected type's picture: biSizeImage when the type gives one,
// else 12 bits per pixel.
HRESULT VideoDecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request,
                              const CMediaType &connected);

#endif
