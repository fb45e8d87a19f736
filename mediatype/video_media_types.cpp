#include "mediatype/video_media_types.h"

#include <cstddef>
#include <cstring>
#include <limits>

#include "codec/avc_config.h"
#include "mediatype/fourcc_subtype.h"
#include "mediatype/media_type_list.h"

const DisplayAspectRow DisplayAspectTable[13] = {
    {720, 576, 12, 11, 4, 3},   {720, 480, 10, 11, 4, 3},  {720, 576, 16, 11, 16, 9},
    {540, 576, 16, 11, 4, 3},   {720, 480, 40, 33, 16, 9}, {540, 480, 40, 33, 4, 3},
    {540, 576, 24, 11, 16, 9},  {480, 576, 24, 11, 16, 9}, {480, 480, 20, 11, 16, 9},
    {480, 576, 18, 11, 4, 3},   {480, 480, 15, 11, 4, 3},  {540, 576, 64, 33, 16, 9},
    {540, 480, 160, 99, 16, 9},
};

namespace {

// The fixed part of MPEG2VIDEOINFO; the sequence header bytes follow it.
constexpr size_t MPEG2_VIDEO_INFO_FIXED_BYTES = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
static_assert(MPEG2_VIDEO_INFO_FIXED_BYTES == 132, "MPEG2VIDEOINFO layout");
static_assert(sizeof(VIDEOINFOHEADER) == 88, "VIDEOINFOHEADER layout");

constexpr uint64_t DWORD_LIMIT = std::numeric_limits<DWORD>::max();

uint64_t GreatestCommonDivisor(uint64_t a, uint64_t b) {
    while (b != 0) {
        const uint64_t rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

// Lowest terms; a zero term leaves 0:1 or 1:0, and 0:0 stays.
void ReduceRatio(uint64_t *x, uint64_t *y) {
    const uint64_t g = GreatestCommonDivisor(*x, *y);
    if (g != 0) {
        *x /= g;
        *y /= g;
    }
}

// v / 2^shift to the nearest integer, at least 1 for a non-zero v, at most DWORD_LIMIT.
uint64_t ScaleTerm(uint64_t v, unsigned shift) {
    if (v == 0) {
        return 0;
    }
    const uint64_t half = uint64_t(1) << (shift - 1);
    uint64_t scaled = (v >> shift) + ((v & ((half << 1) - 1)) >= half ? 1 : 0);
    if (scaled == 0) {
        scaled = 1;
    }
    return scaled > DWORD_LIMIT ? DWORD_LIMIT : scaled;
}

// Divides both terms by the same power of two until the larger fits 32 bits.
void FitRatio(uint64_t *x, uint64_t *y) {
    const uint64_t larger = *x > *y ? *x : *y;
    if (larger <= DWORD_LIMIT) {
        return;
    }
    unsigned shift = 1;
    while ((larger >> shift) > DWORD_LIMIT) {
        ++shift;
    }
    *x = ScaleTerm(*x, shift);
    *y = ScaleTerm(*y, shift);
    ReduceRatio(x, y);
}

REFERENCE_TIME AverageTimePerFrame(const FlvStreamInfo &info) {
    return (info.flags & FLV_INFO_FRAME_RATE) != 0 ? info.frameDuration : 0;
}

void FillBitmapHeader(const FlvStreamInfo &info, DWORD fourcc, BITMAPINFOHEADER *bmi) {
    bmi->biSize = sizeof(BITMAPINFOHEADER);
    bmi->biWidth = info.width;
    bmi->biHeight = info.height;
    bmi->biPlanes = 1;
    bmi->biCompression = fourcc;
}

void SetVideoFields(CMediaType &mt, DWORD fourcc, const GUID &formatType) {
    const GUID subtype = FourccSubtype(fourcc);
    mt.SetType(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&formatType);
    mt.SetVariableSize();
    mt.SetSampleSize(0);
    mt.SetTemporalCompression(TRUE);
}

// The fixed MPEG2VIDEOINFO fields of an "AVC1" type; the caller appends the sequence header.
void FillAvcVideoInfo(const FlvStreamInfo &info, const AvcDecoderConfig &config,
                      DWORD sequenceBytes, MPEG2VIDEOINFO *mpeg2) {
    memset(mpeg2, 0, sizeof(*mpeg2));
    mpeg2->dwLevel = config.levelIndication;
    mpeg2->dwProfile = config.profileIndication;
    mpeg2->cbSequenceHeader = sequenceBytes;
    mpeg2->dwFlags = DWORD(config.lengthSizeMinusOne + 1);
    FillBitmapHeader(info, FOURCC_AVC1, &mpeg2->hdr.bmiHeader);
    const DisplayAspect aspect =
        ComputeDisplayAspect(info.width, info.height, info.sarX, info.sarY);
    mpeg2->hdr.dwPictAspectRatioX = aspect.x;
    mpeg2->hdr.dwPictAspectRatioY = aspect.y;
    mpeg2->hdr.AvgTimePerFrame = AverageTimePerFrame(info);
}

// The connected type's bitmap header, if its format block is one of the two this pin offers
// and is long enough to hold it.
bool ReadBitmapHeader(const CMediaType &mt, BITMAPINFOHEADER *bmi) {
    size_t required;
    size_t offset;
    if (*mt.FormatType() == FORMAT_MPEG2Video) {
        required = MPEG2_VIDEO_INFO_FIXED_BYTES;
        offset = offsetof(MPEG2VIDEOINFO, hdr) + offsetof(VIDEOINFOHEADER2, bmiHeader);
    } else if (*mt.FormatType() == FORMAT_VideoInfo) {
        required = sizeof(VIDEOINFOHEADER);
        offset = offsetof(VIDEOINFOHEADER, bmiHeader);
    } else {
        return false;
    }
    if (mt.Format() == nullptr || mt.FormatLength() < required) {
        return false;
    }
    memcpy(bmi, mt.Format() + offset, sizeof(*bmi));
    return true;
}

}  // namespace

DisplayAspect ComputeDisplayAspect(int32_t width, int32_t height, uint32_t sarX, uint32_t sarY) {
    for (const DisplayAspectRow &row : DisplayAspectTable) {
        if (row.width == width && row.height == height && row.sarX == sarX && row.sarY == sarY) {
            return DisplayAspect{row.aspectX, row.aspectY};
        }
    }
    if (width < 0 || height < 0) {
        return DisplayAspect{0, 0};
    }
    uint64_t x = uint64_t(width) * sarX;
    uint64_t y = uint64_t(height) * sarY;
    ReduceRatio(&x, &y);
    FitRatio(&x, &y);
    return DisplayAspect{DWORD(x), DWORD(y)};
}

void AddVideoInfoMediaType(const FlvStreamInfo &info, std::vector<CMediaType> &list,
                           HRESULT *result, DWORD fourcc) {
    VIDEOINFOHEADER vih;
    memset(&vih, 0, sizeof(vih));
    vih.AvgTimePerFrame = AverageTimePerFrame(info);
    FillBitmapHeader(info, fourcc, &vih.bmiHeader);

    CMediaType mt;
    if (!mt.SetFormat(reinterpret_cast<const BYTE *>(&vih), sizeof(vih))) {
        *result = E_FAIL;
        return;
    }
    SetVideoFields(mt, fourcc, FORMAT_VideoInfo);
    *result = AppendMediaType(list, mt) ? S_OK : E_FAIL;
}

void AddAvcMediaType(const FlvStreamInfo &info, std::vector<CMediaType> &list, HRESULT *result) {
    AvcDecoderConfig *config = AvcParseDecoderConfig(info.avcConfig, info.avcConfigSize);
    if (config == nullptr) {
        *result = E_FAIL;
        return;
    }
    const uint64_t sequenceBytes = uint64_t(config->spsBytes) + uint32_t(config->ppsBytes);
    const uint64_t blockSize = MPEG2_VIDEO_INFO_FIXED_BYTES + sequenceBytes;
    CMediaType mt;
    BYTE *block = blockSize <= std::numeric_limits<ULONG>::max()
                      ? mt.AllocFormatBuffer(ULONG(blockSize))
                      : nullptr;
    if (block == nullptr) {
        AvcFreeDecoderConfig(config);
        *result = E_FAIL;
        return;
    }
    // Built whole and copied: the block ends after the sequence header, which may be shorter
    // than the structure's one-element array.
    MPEG2VIDEOINFO mpeg2;
    FillAvcVideoInfo(info, *config, DWORD(sequenceBytes), &mpeg2);
    memcpy(block, &mpeg2, MPEG2_VIDEO_INFO_FIXED_BYTES);
    if (sequenceBytes != 0) {
        memcpy(block + MPEG2_VIDEO_INFO_FIXED_BYTES, config->parameterSets, size_t(sequenceBytes));
    }
    AvcFreeDecoderConfig(config);

    SetVideoFields(mt, FOURCC_AVC1, FORMAT_MPEG2Video);
    *result = AppendMediaType(list, mt) ? S_OK : E_FAIL;
}

HRESULT VideoDecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request,
                              const CMediaType &connected) {
    if (allocator == nullptr || request == nullptr) {
        return E_POINTER;
    }
    BITMAPINFOHEADER bmi;
    if (!ReadBitmapHeader(connected, &bmi) || bmi.biWidth < 0) {
        return E_FAIL;
    }
    const int64_t height = bmi.biHeight;
    const uint64_t pixels = uint64_t(bmi.biWidth) * uint64_t(height < 0 ? -height : height);
    // 12 bits per pixel: one and a half bytes, rounded down.
    const uint64_t need = pixels + pixels / 2;
    return RequestBuffers(allocator, request, need);
}
