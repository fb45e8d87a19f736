/*
 * Checks the DirectShow video types offered for a described FLV stream, the display aspect they
 * carry, and the buffer request made once such a type is connected. Expected format blocks are
 * assembled field by field at fixed offsets, so the comparison does not rest on the structures the
 * tested code fills. Parameterized suites feed stream descriptions to the type builders and
 * compare the single resulting type; plain table tests cover the aspect and the buffer size. The
 * buffer tests reuse the same block builders as input, so a change to a builder touches both
 * halves. Apart from constant tables, the cases share no state.
 */
#include "mediatype/video_media_types.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "mediatype/fourcc_subtype.h"
#include "tests/mediatype/media_type_test_support.h"

namespace {

using mediatype_test::Bytes;
using mediatype_test::ColorFlags;
using mediatype_test::ExpectCommonFields;
using mediatype_test::FakeAllocator;
using mediatype_test::FormatBytes;
using mediatype_test::Put;

// High profile, level 4.0, 4-byte NAL lengths, one SPS of 13 bytes and one PPS of 4 bytes.
const Bytes kAvcRecord = {0x01, 0x64, 0x00, 0x28, 0xFF, 0xE1, 0x00, 0x0D, 0x67, 0x64,
                          0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78, 0x02, 0x27, 0xE5, 0xC0,
                          0x60, 0x01, 0x00, 0x04, 0x68, 0xEB, 0xEC, 0xB2};

// The picture part of an expected bitmap header. A case that leaves out sizeImage expects
// biSizeImage to be 0, as the VIDEOINFOHEADER cases and the unparsed SPS case do.
struct PictureFields {
    int32_t width;
    int32_t height;
    DWORD fourcc;
    DWORD sizeImage = 0;
};

// BITMAPINFOHEADER at its SDK offsets, starting at `at`.
void PutBitmapHeader(Bytes &block, size_t at, const PictureFields &p) {
    Put(block, at + 0, 40, 4);                  // biSize
    // The cast keeps the two's complement bits, so a top-down height of -240 is stored as
    // 0xFFFFFF10 and reads back as -240.
    Put(block, at + 4, uint32_t(p.width), 4);   // biWidth
    Put(block, at + 8, uint32_t(p.height), 4);  // biHeight
    Put(block, at + 12, 1, 2);                  // biPlanes
    Put(block, at + 14, 0, 2);                  // biBitCount
    Put(block, at + 16, p.fourcc, 4);           // biCompression
    Put(block, at + 20, p.sizeImage, 4);        // biSizeImage
    // The resize zero-fills bytes 24 to 39 of the header and fixes the end of the block: 48 + 40 =
    // 88 for VIDEOINFOHEADER, 72 + 40 = 112 for the header inside MPEG2VIDEOINFO. It would also
    // cut off anything already stored further on, so fields behind the header must be put in after
    // this call.
    block.resize(at + 40);                      // biXPelsPerMeter to biClrImportant: 0
}

// VIDEOINFOHEADER: AvgTimePerFrame at 40, bmiHeader at 48, 88 bytes.
Bytes VideoInfoBlock(int64_t avgTimePerFrame, const PictureFields &p) {
    Bytes block(48, 0);
    Put(block, 40, uint64_t(avgTimePerFrame), 8);
    PutBitmapHeader(block, 48, p);
    return block;
}

// MPEG2VIDEOINFO: hdr (AvgTimePerFrame 40, dwPictAspectRatioX/Y 56/60, dwControlFlags 64,
// bmiHeader 72), dwStartTimeCode 112, cbSequenceHeader 116, dwProfile 120, dwLevel 124, dwFlags
// 128, the sequence header from 132.
Bytes Mpeg2Block(int64_t avgTimePerFrame, DWORD aspectX, DWORD aspectY, DWORD controlFlags,
                 const PictureFields &p, uint32_t profile, uint32_t level, uint32_t flags,
                 const Bytes &sequence) {
    // The first 72 bytes start as zeros, so the rectangles, bit rates and other header fields that
    // are not set below are expected to be 0.
    Bytes block(72, 0);
    Put(block, 40, uint64_t(avgTimePerFrame), 8);
    Put(block, 56, aspectX, 4);
    Put(block, 60, aspectY, 4);
    Put(block, 64, controlFlags, 4);
    PutBitmapHeader(block, 72, p);
    Put(block, 112, 0, 4);
    // This counts the sequence bytes alone, not the fixed part. For the 21 bytes of
    // RecordParameterSets the field holds 21 and the block ends at 132 + 21 = 153.
    Put(block, 116, sequence.size(), 4);
    Put(block, 120, profile, 4);
    Put(block, 124, level, 4);
    Put(block, 128, flags, 4);
    block.insert(block.end(), sequence.begin(), sequence.end());
    return block;
}

// Fields not named here stay zero. The duration is stored whatever the flags say, so a case can
// pair a duration with the estimate flag, or with no flag, and show that the flag decides its use.
FlvStreamInfo VideoInfo(FlvCodec codec, int32_t width, int32_t height, uint32_t flags,
                        int64_t frameDuration) {
    FlvStreamInfo info = {};
    info.flags = FLV_INFO_VIDEO | flags;
    info.videoCodec = codec;
    info.width = width;
    info.height = height;
    info.frameDuration = frameDuration;
    return info;
}

// One stream description with the subtype code passed beside it and the whole format block
// expected. The name becomes part of the test name, so it must be unique in the suite and use
// letters and digits only.
struct VideoInfoCase {
    const char *name;
    FlvStreamInfo info;
    DWORD fourcc;
    Bytes format;
};

class VideoInfoMediaType : public testing::TestWithParam<VideoInfoCase> {};

TEST_P(VideoInfoMediaType, BuildsOneTypeByteForByte) {
    const VideoInfoCase &c = GetParam();
    std::vector<CMediaType> list;
    // Starting from a failure code proves that S_OK was written by the call and not left over from
    // the initial value.
    HRESULT result = E_UNEXPECTED;
    AddVideoInfoMediaType(c.info, list, &result, c.fourcc);

    EXPECT_EQ(result, S_OK);
    // This has to be an ASSERT, since the checks below index list[0] and must not run on an empty
    // list.
    ASSERT_EQ(list.size(), 1u);
    ExpectCommonFields(list[0], MEDIATYPE_Video, c.fourcc, FORMAT_VideoInfo, TRUE);
    EXPECT_EQ(FormatBytes(list[0]), c.format);
}

// Durations are in units of 100 ns: 400000 is 40 ms or 25 frames a second, and 333667 is about
// 29.97. The code is chosen by the caller and not derived from the codec, which is how VP6 with
// alpha comes out under FOURCC_FLV4 here.
INSTANTIATE_TEST_SUITE_P(
    Codecs, VideoInfoMediaType,
    testing::Values(
        VideoInfoCase{"H263WithoutFrameRate", VideoInfo(FLV_CODEC_H263, 320, 240, 0, 0),
                      FOURCC_FLV1, VideoInfoBlock(0, {320, 240, FOURCC_FLV1})},
        VideoInfoCase{"H263WithFrameRate",
                      VideoInfo(FLV_CODEC_H263, 320, 240, FLV_INFO_FRAME_RATE, 400000), FOURCC_FLV1,
                      VideoInfoBlock(400000, {320, 240, FOURCC_FLV1})},
        // An estimated frame duration does not reach AvgTimePerFrame.
        VideoInfoCase{"Vp6EstimatedFrameRate",
                      VideoInfo(FLV_CODEC_VP6, 640, 360, FLV_INFO_FRAME_ESTIMATE, 333333),
                      FOURCC_FLV4, VideoInfoBlock(0, {640, 360, FOURCC_FLV4})},
        VideoInfoCase{"Vp6AlphaAsVp6",
                      VideoInfo(FLV_CODEC_VP6_ALPHA, 640, 360, FLV_INFO_FRAME_RATE, 333667),
                      FOURCC_FLV4, VideoInfoBlock(333667, {640, 360, FOURCC_FLV4})}),
    [](const testing::TestParamInfo<VideoInfoCase> &info) { return info.param.name; });

// The record is kept as a value of its own because the stream description refers to it by pointer.
// The test body connects the two just before the call, so videoConfig in info stays null in the
// table.
struct AvcCase {
    const char *name;
    FlvStreamInfo info;
    Bytes record;
    Bytes format;
};

class AvcMediaType : public testing::TestWithParam<AvcCase> {};

TEST_P(AvcMediaType, BuildsOneTypeByteForByte) {
    const AvcCase &c = GetParam();
    // The parameter is const, so the description is copied before its configuration pointer and
    // size are filled in. The local record owns the bytes and has to outlive the call that reads
    // them.
    FlvStreamInfo info = c.info;
    Bytes record = c.record;
    info.videoConfig = record.data();
    info.videoConfigSize = uint32_t(record.size());
    std::vector<CMediaType> list;
    HRESULT result = E_UNEXPECTED;
    AddAvcMediaType(info, list, &result);

    EXPECT_EQ(result, S_OK);
    ASSERT_EQ(list.size(), 1u);
    ExpectCommonFields(list[0], MEDIATYPE_Video, FOURCC_AVC1, FORMAT_MPEG2Video, TRUE);
    EXPECT_EQ(FormatBytes(list[0]), c.format);
}

// Adds the sample aspect ratio, which together with the size decides the picture aspect expected
// in the format block: 1920x1080 at 1:1 gives 16:9, and 640x480 at 1:1 gives 4:3.
FlvStreamInfo AvcInfo(int32_t width, int32_t height, uint32_t sarX, uint32_t sarY,
                      uint32_t flags = 0, int64_t frameDuration = 0) {
    FlvStreamInfo info = VideoInfo(FLV_CODEC_AVC, width, height, flags, frameDuration);
    info.sarX = sarX;
    info.sarY = sarY;
    return info;
}

// The bit depth and chroma format of the SPS, and a colour description (code points of H.273)
// from the SPS or colorInfo.
FlvStreamInfo AvcCodingInfo(uint32_t bitDepth, uint32_t chromaFormat, bool colour = false,
                            uint32_t primaries = 2, uint32_t transfer = 2, uint32_t matrix = 2,
                            uint32_t fullRange = 0) {
    // The colour argument sets just the flag; the code points below are stored either way. Their
    // default of 2 means unspecified in H.273.
    FlvStreamInfo info = AvcInfo(1920, 1080, 1, 1, colour ? FLV_INFO_COLOR : 0);
    info.bitDepth = bitDepth;
    info.chromaFormat = chromaFormat;
    info.colorPrimaries = primaries;
    info.transferCharacteristics = transfer;
    info.matrixCoefficients = matrix;
    info.fullRange = fullRange;
    return info;
}

// 8-bit 4:2:0 takes 12 bits a pixel, which makes 3110400 bytes for one raw 1080p picture.
constexpr DWORD k1080p420 = 1920 * 1080 * 3 / 2;

// Record bytes 6 to 20 (the SPS entry) and 22 to 27 (the PPS entry).
Bytes RecordParameterSets() {
    // The 2-byte lengths stay in front of the units: 2 + 13 bytes of SPS, then 2 + 4 bytes of PPS,
    // 21 in all. Byte 21 of the record, the PPS count, is left out because the sequence header
    // holds nothing but length-prefixed units.
    Bytes sets(kAvcRecord.begin() + 6, kAvcRecord.begin() + 21);
    sets.insert(sets.end(), kAvcRecord.begin() + 22, kAvcRecord.end());
    return sets;
}

// No SPS, no PPS, padded to the shortest record the parser takes.
const Bytes kEmptyRecord = {0x01, 0x42, 0x00, 0x1E, 0xFC, 0xE0, 0x00, 0, 0, 0, 0, 0};

// Profile, level and flags of the expected block come from the record: bytes 1 and 3 are 0x64 =
// 100 and 0x28 = 40, and the low two bits of byte 4 plus one give the NAL length size, 4 for 0xFF
// and 1 for 0xFC. The size of a raw picture is pixels x samples x bits / 8, so 1080p 4:2:2 at 10
// bits is 2073600 x 2 x 10 / 8 = 5184000. The control flags stay 0 unless the description has its
// colour flag set.
INSTANTIATE_TEST_SUITE_P(
    Configurations, AvcMediaType,
    testing::Values(
        // Without a bit depth one raw picture is 8-bit 4:2:0.
        AvcCase{"HighProfile1080p", AvcInfo(1920, 1080, 1, 1), kAvcRecord,
                Mpeg2Block(0, 16, 9, 0, {1920, 1080, FOURCC_AVC1, k1080p420}, 100, 40, 4,
                           RecordParameterSets())},
        AvcCase{"MetadataFrameRate", AvcInfo(1920, 1080, 1, 1, FLV_INFO_FRAME_RATE, 400000),
                kAvcRecord,
                Mpeg2Block(400000, 16, 9, 0, {1920, 1080, FOURCC_AVC1, k1080p420}, 100, 40, 4,
                           RecordParameterSets())},
        // An SPS that did not parse leaves the picture as the stream description has it.
        AvcCase{"UnparsedSps", AvcInfo(0, 0, 0, 0), kAvcRecord,
                Mpeg2Block(0, 0, 0, 0, {0, 0, FOURCC_AVC1}, 100, 40, 4, RecordParameterSets())},
        AvcCase{
            "NoParameterSets", AvcInfo(640, 480, 1, 1), kEmptyRecord,
            Mpeg2Block(0, 4, 3, 0, {640, 480, FOURCC_AVC1, 640 * 480 * 3 / 2}, 0x42, 0x1E, 1, {})},
        AvcCase{"EightBit420WithoutColour", AvcCodingInfo(8, 1), kAvcRecord,
                Mpeg2Block(0, 16, 9, 0, {1920, 1080, FOURCC_AVC1, k1080p420}, 100, 40, 4,
                           RecordParameterSets())},
        // BT.709 throughout, full range: nominal range 0-255, BT.709 matrix, primaries and the
        // BT.709 curve.
        AvcCase{"Bt709FullRange", AvcCodingInfo(8, 1, true, 1, 1, 1, 1), kAvcRecord,
                Mpeg2Block(0, 16, 9, ColorFlags(1, 1, 2, 5), {1920, 1080, FOURCC_AVC1, k1080p420},
                           100, 40, 4, RecordParameterSets())},
        // High 10 4:2:2 with PQ: 2 samples a pixel at 10 bits, the 10-bit BT.2020 matrix.
        AvcCase{"High10Hdr422", AvcCodingInfo(10, 2, true, 9, 16, 9), kAvcRecord,
                Mpeg2Block(0, 16, 9, ColorFlags(2, 4, 9, 15),
                           {1920, 1080, FOURCC_AVC1, 1920 * 1080 * 2 * 10 / 8}, 100, 40, 4,
                           RecordParameterSets())},
        // 4:4:4 at 12 bits: 3 samples a pixel, and 12 bits choose the 12-bit BT.2020 matrix.
        AvcCase{"Predictive444TwelveBitHlg", AvcCodingInfo(12, 3, true, 9, 18, 9), kAvcRecord,
                Mpeg2Block(0, 16, 9, ColorFlags(2, 5, 9, 16),
                           {1920, 1080, FOURCC_AVC1, 1920 * 1080 * 3 * 12 / 8}, 100, 40, 4,
                           RecordParameterSets())},
        AvcCase{"Monochrome", AvcCodingInfo(8, 0), kAvcRecord,
                Mpeg2Block(0, 16, 9, 0, {1920, 1080, FOURCC_AVC1, 1920 * 1080}, 100, 40, 4,
                           RecordParameterSets())}),
    [](const testing::TestParamInfo<AvcCase> &info) { return info.param.name; });

TEST(AvcMediaTypeRefusal, NoUsableConfigurationOffersNothing) {
    // Eleven bytes are one fewer than kEmptyRecord, which is accepted. Twenty bytes pass that
    // length check but lose the last byte of the SPS, which fills bytes 8 to 20.
    const Bytes tooShort(kAvcRecord.begin(), kAvcRecord.begin() + 11);
    const Bytes spsPastEnd(kAvcRecord.begin(), kAvcRecord.begin() + 20);
    const Bytes *records[] = {nullptr, &tooShort, &spsPastEnd};
    for (const Bytes *record : records) {
        FlvStreamInfo info = AvcInfo(1920, 1080, 1, 1);
        Bytes copy = record != nullptr ? *record : Bytes();
        info.videoConfig = record != nullptr ? copy.data() : nullptr;
        info.videoConfigSize = uint32_t(copy.size());
        std::vector<CMediaType> list;
        // The result starts as success here, the reverse of the building tests, so that E_FAIL
        // must come from the call.
        HRESULT result = S_OK;
        AddAvcMediaType(info, list, &result);
        EXPECT_EQ(result, E_FAIL);
        EXPECT_TRUE(list.empty());
    }
}

// A picture size, its sample aspect ratio and the display aspect expected from them. The scaling
// test leaves x and y at 0 and works out the exact ratio itself.
struct AspectCase {
    int32_t width;
    int32_t height;
    uint32_t sarX;
    uint32_t sarY;
    DWORD x;
    DWORD y;
};

// The table has to be consulted before the arithmetic: 720x576 at 12:11 gives 8640:6336, which
// reduces to 15:11, yet 4:3 is expected. Off the table the products are divided by their greatest
// common divisor, 5760:3240 by 360 giving 16:9. A zero on one side leaves 1:0 or 0:1, so a caller
// cannot assume both terms are nonzero.
TEST(DisplayAspect, TableRowsThenReducedProducts) {
    const AspectCase cases[] = {
        {720, 576, 12, 11, 4, 3},    // row 0
        {720, 576, 16, 11, 16, 9},   // row 2
        {540, 480, 160, 99, 16, 9},  // row 12
        {720, 576, 1, 1, 5, 4},      // not in the table
        {1440, 1080, 4, 3, 16, 9},   // 5760:3240
        {0, 0, 0, 0, 0, 0},          // nothing known
        {1920, 0, 1, 1, 1, 0},
        {0, 1080, 1, 1, 0, 1},
        // A negative size has no aspect.
        {-1920, 1080, 1, 1, 0, 0},
        {1920, INT_MIN, 1, 1, 0, 0},
        {INT_MIN, INT_MIN, 1, 1, 0, 0},
        // Products beyond 32 bits whose reduced terms fit.
        {65536, 65536, 65536, 65536, 1, 1},
        {3840, 2160, 0x80000000u, 0x80000000u, 16, 9},
        {1920, 1080, 0xFFFFFFF1u, 0xFFFFFFF0u, 4294967281u, 2415919095u},
        {INT_MAX, INT_MAX, UINT_MAX, UINT_MAX, 1, 1},
        // A ratio beyond 32 bits keeps a term of 1 and scales the other to fit.
        {INT_MAX, 1, UINT_MAX, 1, 0xFFFFFFFD, 1},
        {1, INT_MAX, 1, UINT_MAX, 1, 0xFFFFFFFD},
    };
    for (const AspectCase &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << " " << c.sarX << ":" << c.sarY);
        const DisplayAspect aspect = ComputeDisplayAspect(c.width, c.height, c.sarX, c.sarY);
        EXPECT_EQ(aspect.x, c.x);
        EXPECT_EQ(aspect.y, c.y);
    }
}

// These ratios stay too large after reduction. For the first row 1920:1080 shrinks to 16:9, but 16
// x 0xFFFFFFFB still needs more than 32 bits, so the terms must be rounded and the test compares
// ratios, not exact values.
TEST(DisplayAspect, TermsBeyond32BitsAreScaledKeepingTheRatio) {
    const AspectCase cases[] = {
        {1920, 1080, 0xFFFFFFFBu, 0xFFFFFFEFu, 0, 0},
        {1000003, 999983, 0xFFFFFFFBu, 0xFFFFFFEFu, 0, 0},
        {INT_MAX, 2147483629, 3, 7, 0, 0},
    };
    for (const AspectCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const DisplayAspect aspect = ComputeDisplayAspect(c.width, c.height, c.sarX, c.sarY);
        // A term scaled down to 0 would lose the ratio, and a zero y would make the division below
        // meaningless, so the test stops here.
        ASSERT_NE(aspect.x, 0u);
        ASSERT_NE(aspect.y, 0u);
        // Each width and height is widened before it is multiplied. A 32-bit product would wrap
        // and give a wrong reference ratio.
        const long double exact = (static_cast<long double>(c.width) * c.sarX) /
                                  (static_cast<long double>(c.height) * c.sarY);
        const long double got = static_cast<long double>(aspect.x) / aspect.y;
        // Scaling loses at most half a unit on the smaller term.
        const long double smaller = aspect.x < aspect.y ? aspect.x : aspect.y;
        // The first part of the bound is twice the rounding loss, and 1e-9 covers the
        // floating-point arithmetic. For terms in the billions 1 / smaller is below 1e-9, so the
        // second part then dominates.
        EXPECT_LE(std::fabs(got / exact - 1), 1.0L / smaller + 1e-9L);
    }
}

// An empty format leaves the type without a format block, which the VideoInfoWithoutBlock case
// needs. SetFormat copies the bytes, so a temporary may be passed.
CMediaType VideoType(const GUID &formattype, const Bytes &format) {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Video);
    mt.SetFormatType(&formattype);
    if (!format.empty()) {
        mt.SetFormat(format.data(), ULONG(format.size()));
    }
    return mt;
}

// biSizeImage is left at 0 here and in Mpeg2Type, so an expected buffer size can come from the
// width and height alone.
CMediaType VideoInfoType(int32_t width, int32_t height) {
    return VideoType(FORMAT_VideoInfo, VideoInfoBlock(0, {width, height, FOURCC_FLV1}));
}

// Without a sequence header the block is just the fixed 132 bytes. The 16:9 aspect is the same for
// every size passed in.
CMediaType Mpeg2Type(int32_t width, int32_t height) {
    return VideoType(FORMAT_MPEG2Video,
                     Mpeg2Block(0, 16, 9, 0, {width, height, FOURCC_AVC1}, 100, 40, 4, {}));
}

// One negotiation: the connected type, the downstream request, how the fake allocator behaves, and
// both the result and the request it should have received.
struct VideoBufferCase {
    const char *name;
    CMediaType connected;
    ALLOCATOR_PROPERTIES request;
    LONG grantLimit;
    HRESULT allocatorResult;
    HRESULT expected;
    ALLOCATOR_PROPERTIES expectedRequest;  // as passed to SetProperties
};

// The frame size is width x absolute height x 3 / 2 rounded down, so 3x1 needs 4 bytes. Requested
// values act as minimums: 10 buffers of 1 MiB survive although 320x240 needs 115200 bytes, while
// an alignment of 0 becomes 1. The buffer count raised to falls with the frame size, from 6 at
// 320x240 to 5 at 1080p and 1 at 2160p. A grant of 1048576 bytes against a need of 3110400 must
// fail even though the allocator itself reports S_OK.
TEST(VideoBufferSize, RaisesTheRequestToOne12BitFrame) {
    const LONG all = 0x7FFFFFFF;
    const VideoBufferCase cases[] = {
        {"VideoInfo1080p",
         VideoInfoType(1920, 1080),
         {1, 4096, 1, 0},
         all,
         S_OK,
         S_OK,
         {5, 1920 * 1080 * 3 / 2, 1, 0}},
        // One 12-bit 2160p frame already takes most of the pin's buffer budget.
        {"VideoInfo2160pOneBuffer",
         VideoInfoType(3840, 2160),
         {0, 0, 0, 0},
         all,
         S_OK,
         S_OK,
         {1, 3840 * 2160 * 3 / 2, 1, 0}},
        {"Mpeg2Video1080p",
         Mpeg2Type(1920, 1080),
         {0, 0, 0, 0},
         all,
         S_OK,
         S_OK,
         {5, 1920 * 1080 * 3 / 2, 1, 0}},
        {"TopDownCountsAbsoluteHeight",
         VideoInfoType(320, -240),
         {1, 0, 1, 0},
         all,
         S_OK,
         S_OK,
         {6, 320 * 240 * 3 / 2, 1, 0}},
        {"OddPixelCountRoundsDown",
         VideoInfoType(3, 1),
         {1, 0, 1, 0},
         all,
         S_OK,
         S_OK,
         {6, 4, 1, 0}},
        {"LargerRequestKept",
         VideoInfoType(320, 240),
         {10, 1 << 20, 32, 16},
         all,
         S_OK,
         S_OK,
         {10, 1 << 20, 32, 16}},
        {"GrantTooSmall",
         VideoInfoType(1920, 1080),
         {1, 4096, 1, 0},
         1 << 20,
         S_OK,
         E_FAIL,
         {5, 1920 * 1080 * 3 / 2, 1, 0}},
        {"AllocatorFailurePassesThrough",
         Mpeg2Type(640, 480),
         {1, 0, 1, 0},
         all,
         VFW_E_SIZENOTSET,
         VFW_E_SIZENOTSET,
         {6, 640 * 480 * 3 / 2, 1, 0}},
    };
    for (const VideoBufferCase &c : cases) {
        SCOPED_TRACE(c.name);
        FakeAllocator allocator;
        allocator.grantLimit = c.grantLimit;
        allocator.result = c.allocatorResult;
        // The call gets a copy because it takes a pointer to non-const properties and the table is
        // const.
        ALLOCATOR_PROPERTIES request = c.request;
        EXPECT_EQ(VideoDecideBufferSize(&allocator, &request, c.connected), c.expected);
        // The recorded request means something only after a call, so the field checks below depend
        // on this one.
        ASSERT_EQ(allocator.calls, 1);
        EXPECT_EQ(allocator.lastRequest.cBuffers, c.expectedRequest.cBuffers);
        EXPECT_EQ(allocator.lastRequest.cbBuffer, c.expectedRequest.cbBuffer);
        EXPECT_EQ(allocator.lastRequest.cbAlign, c.expectedRequest.cbAlign);
        EXPECT_EQ(allocator.lastRequest.cbPrefix, c.expectedRequest.cbPrefix);
    }
}

// A type that gives no usable frame size must be refused before SetProperties, leaving the
// allocator untouched. The short blocks end one byte early, 87 of 88 and 131 of 132, to pin the
// exact limits. The WaveFormat block is long enough for a video header, so there the format type
// has to decide. 65536x65536 needs 6442450944 bytes, more than a LONG holds, and the absolute
// value of INT_MIN does not fit in 32 bits, so the arithmetic must be wider.
TEST(VideoBufferSizeRefusal, FailsWithoutAskingTheAllocator) {
    struct Case {
        const char *name;
        CMediaType connected;
    };
    const Bytes videoInfo = VideoInfoBlock(0, {320, 240, FOURCC_FLV1});
    const Bytes mpeg2 = Mpeg2Block(0, 4, 3, 0, {320, 240, FOURCC_AVC1}, 100, 40, 4, {});
    const Case cases[] = {
        {"ShortVideoInfo2", VideoType(FORMAT_VideoInfo2, Bytes(111, 0))},
        {"WaveFormat", VideoType(FORMAT_WaveFormatEx, Bytes(112, 0))},
        {"VideoInfoWithoutBlock", VideoType(FORMAT_VideoInfo, {})},
        {"ShortVideoInfo",
         VideoType(FORMAT_VideoInfo, Bytes(videoInfo.begin(), videoInfo.end() - 1))},
        {"ShortMpeg2Video", VideoType(FORMAT_MPEG2Video, Bytes(mpeg2.begin(), mpeg2.end() - 1))},
        {"NegativeWidth", VideoInfoType(-320, 240)},
        // 65536 x 65536 x 1.5 wraps to 0 in 32 bits.
        {"NeedBeyondCbBuffer", VideoInfoType(65536, 65536)},
        {"LargestTerms", VideoInfoType(INT_MAX, INT_MIN)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeAllocator allocator;
        ALLOCATOR_PROPERTIES request = {1, 4096, 1, 0};
        EXPECT_EQ(VideoDecideBufferSize(&allocator, &request, c.connected), E_FAIL);
        EXPECT_EQ(allocator.calls, 0);
    }
    // Null arguments have a code of their own, E_POINTER, even though the connected type is valid.
    FakeAllocator allocator;
    ALLOCATOR_PROPERTIES request = {};
    EXPECT_EQ(VideoDecideBufferSize(nullptr, &request, VideoInfoType(320, 240)), E_POINTER);
    EXPECT_EQ(VideoDecideBufferSize(&allocator, nullptr, VideoInfoType(320, 240)), E_POINTER);
}

}  // namespace
