/*
 * Builds the DirectShow media types that describe a stream's video, and sizes the allocator for
 * the type that gets connected. A builder fills a header on the stack, copies it into a CMediaType
 * together with any codec configuration, labels the type and appends it to the caller's list. The
 * H.264 and HEVC builders reduce their configuration records to parameter sets and share
 * AddMpeg2VideoMediaTypes. VideoDecideBufferSize later reads the bitmap header back out of the
 * connected type, so the writing and the reading side have to agree on the block layouts.
 */
#include "mediatype/video_media_types.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <numeric>

#include "codec/avc_config.h"
#include "codec/hevc_config.h"
#include "mediatype/fourcc_subtype.h"
#include "mediatype/media_type_list.h"

// The first row shows the need: 720x576 at 12:11 multiplies out to 8640:6336, which reduces to
// 15:11, while the row gives 4:3. ComputeDisplayAspect takes a row only when width, height and
// both sample aspect terms match.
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
// Blocks are written and read back by byte offset, so the layouts are pinned at compile time: the
// 112-byte header plus five DWORDs puts the sequence header at 132.
static_assert(MPEG2_VIDEO_INFO_FIXED_BYTES == 132, "MPEG2VIDEOINFO layout");
static_assert(sizeof(VIDEOINFOHEADER) == 88, "VIDEOINFOHEADER layout");
static_assert(sizeof(VIDEOINFOHEADER2) == 112, "VIDEOINFOHEADER2 layout");

constexpr uint64_t DWORD_LIMIT = std::numeric_limits<DWORD>::max();

// Lowest terms; a zero term leaves 0:1 or 1:0, and 0:0 stays.
void ReduceRatio(uint64_t *x, uint64_t *y) {
    const uint64_t g = std::gcd(*x, *y);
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
    // shift must be at least 1, or the shift by shift - 1 is undefined. The bits shifted out are
    // compared with half: 5 with shift 1 leaves 2 and a remainder of 1, so it rounds to 3.
    const uint64_t half = uint64_t(1) << (shift - 1);
    uint64_t scaled = (v >> shift) + ((v & ((half << 1) - 1)) >= half ? 1 : 0);
    // A small term beside a huge one would round to nothing and turn a real ratio into x:0 or 0:y.
    if (scaled == 0) {
        scaled = 1;
    }
    // Rounding can carry past the limit: 0x1FFFFFFFF with shift 1 gives 0xFFFFFFFF plus 1.
    return scaled > DWORD_LIMIT ? DWORD_LIMIT : scaled;
}

// Divides both terms by the same power of two until the larger fits 32 bits.
void FitRatio(uint64_t *x, uint64_t *y) {
    const uint64_t larger = *x > *y ? *x : *y;
    if (larger <= DWORD_LIMIT) {
        return;
    }
    // Finds the smallest shift that makes the larger term fit; for 2^33 that is 2, since 2^32 is
    // still one too many.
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

// Leaves biSizeImage and biBitCount as they are, so the caller zeroes the header first. The
// resulting biSizeImage of 0 sends VideoDecideBufferSize to its estimate of 12 bits per pixel.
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

// The connected type's bitmap header, if its format block is one of those this pin offers
// and is long enough to hold it.
bool ReadBitmapHeader(const CMediaType &mt, BITMAPINFOHEADER *bmi) {
    size_t required;
    size_t offset;
    // The required length stops at the fixed part, because sizeof(MPEG2VIDEOINFO) also counts the
    // first sequence header element, which a type without parameter sets need not have.
    if (*mt.FormatType() == FORMAT_MPEG2Video) {
        required = MPEG2_VIDEO_INFO_FIXED_BYTES;
        offset = offsetof(MPEG2VIDEOINFO, hdr) + offsetof(VIDEOINFOHEADER2, bmiHeader);
    } else if (*mt.FormatType() == FORMAT_VideoInfo2) {
        required = sizeof(VIDEOINFOHEADER2);
        offset = offsetof(VIDEOINFOHEADER2, bmiHeader);
    } else if (*mt.FormatType() == FORMAT_VideoInfo) {
        required = sizeof(VIDEOINFOHEADER);
        offset = offsetof(VIDEOINFOHEADER, bmiHeader);
    } else {
        return false;
    }
    if (mt.Format() == nullptr || mt.FormatLength() < required) {
        return false;
    }
    // Copied rather than cast, so the block's alignment does not matter. For FORMAT_VideoInfo the
    // offset is 48, for the two others 72.
    memcpy(bmi, mt.Format() + offset, sizeof(*bmi));
    return true;
}

// The header every type of the new codecs shares: picture, aspect, frame time, colour.
void FillVideoInfo2(const VideoPicture &picture, DWORD fourcc, VIDEOINFOHEADER2 *hdr) {
    memset(hdr, 0, sizeof(*hdr));
    hdr->AvgTimePerFrame = picture.avgTimePerFrame;
    const DisplayAspect aspect =
        ComputeDisplayAspect(picture.width, picture.height, picture.sarX, picture.sarY);
    hdr->dwPictAspectRatioX = aspect.x;
    hdr->dwPictAspectRatioY = aspect.y;
    hdr->dwControlFlags = ColorControlFlags(picture.color, picture.bitDepth);
    hdr->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    hdr->bmiHeader.biWidth = picture.width;
    hdr->bmiHeader.biHeight = picture.height;
    hdr->bmiHeader.biPlanes = 1;
    hdr->bmiHeader.biCompression = fourcc;
    hdr->bmiHeader.biSizeImage = IntraFrameBufferSize(picture);
}

// A format block of `fixedSize` bytes from `fixed`, then `tailSize` bytes from `tail`.
BYTE *AllocateBlock(CMediaType &mt, const void *fixed, size_t fixedSize, const uint8_t *tail,
                    uint32_t tailSize) {
    const uint64_t blockSize = uint64_t(fixedSize) + tailSize;
    if (blockSize > std::numeric_limits<ULONG>::max()) {
        return nullptr;
    }
    // The buffer belongs to mt and is freed with it; the callers use the returned pointer just as
    // a success test.
    BYTE *block = mt.AllocFormatBuffer(ULONG(blockSize));
    if (block == nullptr) {
        return nullptr;
    }
    memcpy(block, fixed, fixedSize);
    if (tailSize != 0) {
        memcpy(block + fixedSize, tail, tailSize);
    }
    return block;
}

}  // namespace

DWORD IntraFrameBufferSize(const VideoPicture &picture) {
    if (picture.width <= 0 || picture.height == 0) {
        return 0;
    }
    const int64_t height = picture.height;
    // height is 64-bit here, so even the lowest 32-bit value can be negated. A negative height
    // means a top-down picture of the same size.
    const uint64_t pixels = uint64_t(picture.width) * uint64_t(height < 0 ? -height : height);
    const uint64_t bitDepth = picture.bitDepth != 0 ? picture.bitDepth : 8;
    // Samples per pixel, doubled: luma 2, plus chroma 0 (4:0:0), 1 (4:2:0), 2 (4:2:2), 4 (4:4:4).
    static const uint64_t kDoubledSamples[] = {2, 3, 4, 6};
    const uint32_t chroma =
        picture.bitDepth != 0 && picture.chromaFormat < 4 ? picture.chromaFormat : 1;
    // 1920x1080 at 10 bits 4:2:0 gives 2073600 * 3 * 10 / 2 = 31104000 bits, so 3888000 bytes.
    const uint64_t bits = pixels * kDoubledSamples[chroma] * bitDepth / 2;
    const uint64_t bytes = (bits + 7) / 8;
    return bytes <= uint64_t(std::numeric_limits<LONG>::max()) ? DWORD(bytes) : 0;
}

void AddMpeg2VideoMediaTypes(const VideoPicture &picture, const Mpeg2VideoFields &fields,
                             const DWORD *fourccs, size_t fourccCount,
                             std::vector<CMediaType> &list, HRESULT *result) {
    // Where this call's types begin: on a failure everything from here on is erased, which keeps
    // the types the caller had before.
    const size_t start = list.size();
    for (size_t i = 0; i < fourccCount; ++i) {
        MPEG2VIDEOINFO mpeg2;
        memset(&mpeg2, 0, sizeof(mpeg2));
        FillVideoInfo2(picture, fourccs[i], &mpeg2.hdr);
        // The sequence header is copied into each type, so fields.sequenceHeader has to stay valid
        // only during this call.
        mpeg2.cbSequenceHeader = fields.sequenceHeaderSize;
        mpeg2.dwProfile = fields.profile;
        mpeg2.dwLevel = fields.level;
        mpeg2.dwFlags = fields.nalLengthSize;
        CMediaType mt;
        if (AllocateBlock(mt, &mpeg2, MPEG2_VIDEO_INFO_FIXED_BYTES, fields.sequenceHeader,
                          fields.sequenceHeaderSize) == nullptr) {
            list.erase(list.begin() + start, list.end());
            *result = E_FAIL;
            return;
        }
        SetVideoFields(mt, fourccs[i], FORMAT_MPEG2Video);
        if (!AppendMediaType(list, mt)) {
            list.erase(list.begin() + start, list.end());
            *result = E_FAIL;
            return;
        }
    }
    *result = S_OK;
}

void AddVideoInfo2MediaType(const VideoPicture &picture, DWORD fourcc, const uint8_t *config,
                            uint32_t configSize, std::vector<CMediaType> &list, HRESULT *result) {
    VIDEOINFOHEADER2 hdr;
    FillVideoInfo2(picture, fourcc, &hdr);
    CMediaType mt;
    // A null config counts as empty, whatever configSize says; the block is then the bare header.
    if (AllocateBlock(mt, &hdr, sizeof(hdr), config, config != nullptr ? configSize : 0) ==
        nullptr) {
        *result = E_FAIL;
        return;
    }
    SetVideoFields(mt, fourcc, FORMAT_VideoInfo2);
    *result = AppendMediaType(list, mt) ? S_OK : E_FAIL;
}

bool HevcSequenceHeaderFromConfig(const uint8_t *config, uint32_t configSize,
                                  std::vector<uint8_t> *sequenceHeader, DWORD *nalLengthSize) {
    HevcDecoderConfig record;
    // The outputs are written only at the end, so a refused record leaves them as they were.
    if (HevcParseDecoderConfig(config, configSize, &record) != 1 ||
        record.configurationVersion != 1) {
        return false;
    }
    std::vector<uint8_t> bytes;
    for (uint32_t type : {HEVC_NAL_VPS, HEVC_NAL_SPS, HEVC_NAL_PPS}) {
        const size_t at = bytes.size();
        // Called twice per type: with a null target for the byte count, then to write into the
        // room just made at the end.
        bytes.resize(at + HevcCopyNalUnits(&record, type, nullptr));
        HevcCopyNalUnits(&record, type, bytes.data() + at);
    }
    sequenceHeader->swap(bytes);
    *nalLengthSize = DWORD(record.lengthSizeMinusOne) + 1;
    return true;
}

void AddHevcMediaTypes(const VideoPicture &picture, DWORD profile, DWORD level,
                       const uint8_t *config, uint32_t configSize, std::vector<CMediaType> &list,
                       HRESULT *result) {
    std::vector<uint8_t> sequenceHeader;
    Mpeg2VideoFields fields = {profile, level, 0, nullptr, 0};
    // Fills nalLengthSize in fields on the way. The header pointer is set afterwards, when the
    // vector has its final storage, and the vector lives until the types have been built.
    if (!HevcSequenceHeaderFromConfig(config, configSize, &sequenceHeader, &fields.nalLengthSize) ||
        sequenceHeader.size() > std::numeric_limits<uint32_t>::max()) {
        *result = E_FAIL;
        return;
    }
    fields.sequenceHeader = sequenceHeader.data();
    fields.sequenceHeaderSize = uint32_t(sequenceHeader.size());
    static const DWORD kFourccs[] = {FOURCC_HVC1, FOURCC_HEVC};
    AddMpeg2VideoMediaTypes(picture, fields, kFourccs, 2, list, result);
}

DisplayAspect ComputeDisplayAspect(int32_t width, int32_t height, uint32_t sarX, uint32_t sarY) {
    for (const DisplayAspectRow &row : DisplayAspectTable) {
        if (row.width == width && row.height == height && row.sarX == sarX && row.sarY == sarY) {
            return DisplayAspect{row.aspectX, row.aspectY};
        }
    }
    // Past this point both sizes are non-negative and below 2^31, so neither product with a 32-bit
    // term overflows 64 bits.
    if (width < 0 || height < 0) {
        return DisplayAspect{0, 0};
    }
    uint64_t x = uint64_t(width) * sarX;
    uint64_t y = uint64_t(height) * sarY;
    // Exact reduction comes before the lossy scaling, which is skipped once the terms fit:
    // 1920x1080 at 1:1 has a gcd of 120 and gives 16:9.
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
    // The parsed record is owned here and freed at the end, after the types hold their own copies
    // of the parameter sets.
    AvcDecoderConfig *config = AvcParseDecoderConfig(info.videoConfig, info.videoConfigSize);
    if (config == nullptr) {
        *result = E_FAIL;
        return;
    }
    const uint64_t sequenceBytes = uint64_t(config->spsBytes) + uint32_t(config->ppsBytes);
    const Mpeg2VideoFields fields = {config->profileIndication, config->levelIndication,
                                     DWORD(config->lengthSizeMinusOne + 1), config->parameterSets,
                                     uint32_t(sequenceBytes)};
    static const DWORD kFourccs[] = {FOURCC_AVC1};
    AddMpeg2VideoMediaTypes(VideoPictureFromInfo(info), fields, kFourccs, 1, list, result);
    AvcFreeDecoderConfig(config);
}

VideoPicture VideoPictureFromInfo(const FlvStreamInfo &info) {
    VideoPicture picture = {};
    picture.width = info.width;
    picture.height = info.height;
    picture.sarX = info.sarX;
    picture.sarY = info.sarY;
    picture.avgTimePerFrame = AverageTimePerFrame(info);
    picture.bitDepth = info.bitDepth;
    picture.chromaFormat = info.chromaFormat;
    picture.color.present = (info.flags & FLV_INFO_COLOR) != 0;
    picture.color.primaries = info.colorPrimaries;
    picture.color.transfer = info.transferCharacteristics;
    picture.color.matrix = info.matrixCoefficients;
    picture.color.fullRange = info.fullRange != 0;
    return picture;
}

HRESULT VideoDecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request,
                              const CMediaType &connected) {
    if (allocator == nullptr || request == nullptr) {
        return E_POINTER;
    }
    BITMAPINFOHEADER bmi;
    // A negative width is refused because it would turn into a huge unsigned number below.
    if (!ReadBitmapHeader(connected, &bmi) || bmi.biWidth < 0) {
        return E_FAIL;
    }
    if (bmi.biSizeImage != 0) {
        return RequestBuffers(allocator, request, bmi.biSizeImage);
    }
    const int64_t height = bmi.biHeight;
    // 1920x1080 needs 2073600 + 1036800 = 3110400 bytes. A top-down picture has a negative height
    // and needs the same room.
    const uint64_t pixels = uint64_t(bmi.biWidth) * uint64_t(height < 0 ? -height : height);
    // 12 bits per pixel: one and a half bytes, rounded down.
    const uint64_t need = pixels + pixels / 2;
    return RequestBuffers(allocator, request, need);
}
