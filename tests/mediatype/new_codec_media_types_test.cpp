// The media types of HEVC, AV1, VP9, Opus, FLAC, AC-3, E-AC-3, G.711 and Speex, byte for byte at
// the offsets of the Windows structures, their colour bits and their buffer sizes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mediatype/audio_media_types.h"
#include "mediatype/codec_media_types.h"
#include "mediatype/fourcc_subtype.h"
#include "mediatype/video_color.h"
#include "mediatype/video_media_types.h"
#include "tests/mediatype/media_type_test_support.h"

namespace {

using mediatype_test::Bytes;
using mediatype_test::ColorFlags;
using mediatype_test::ExpectCommonFields;
using mediatype_test::FakeAllocator;
using mediatype_test::FormatBytes;
using mediatype_test::Put;
using mediatype_test::WaveBlock;

// BT.2020 primaries, PQ transfer, BT.2020 non-constant matrix, limited range.
const VideoColor kHdr10 = {true, 9, 16, 9, false};
// BT.709 throughout, full range.
const VideoColor kFullRange709 = {true, 1, 1, 1, true};
// Its first member is false, which means that no colour is described: the expected control flags
// are then 0 as a whole, without even the bits that mark the field as used.
const VideoColor kNoColor = {};

// The header values that differ between cases. The aspect is that of the displayed picture, not of
// a sample: 1920 x 1080 with square samples gives 16 and 9.
struct HeaderFields {
    int64_t avgTimePerFrame;
    DWORD aspectX;
    DWORD aspectY;
    DWORD controlFlags;
    int32_t width;
    int32_t height;
    DWORD fourcc;
    DWORD sizeImage;
};

// VIDEOINFOHEADER2: AvgTimePerFrame 40, dwPictAspectRatioX/Y 56/60, dwControlFlags 64,
// bmiHeader 72 (biCompression 88, biSizeImage 92), 112 bytes.
Bytes VideoInfo2Block(const HeaderFields &f) {
    // Starting from zeros makes every field not written below an expected zero, among them the
    // rectangles, the bit rate and biBitCount. The 40 at offset 72 is biSize, and 72 + 40 gives
    // the 112 bytes.
    Bytes block(112, 0);
    Put(block, 40, uint64_t(f.avgTimePerFrame), 8);
    Put(block, 56, f.aspectX, 4);
    Put(block, 60, f.aspectY, 4);
    Put(block, 64, f.controlFlags, 4);
    Put(block, 72, 40, 4);
    Put(block, 76, uint32_t(f.width), 4);
    Put(block, 80, uint32_t(f.height), 4);
    Put(block, 84, 1, 2);
    Put(block, 88, f.fourcc, 4);
    Put(block, 92, f.sizeImage, 4);
    return block;
}

// MPEG2VIDEOINFO: the header, dwStartTimeCode 112, cbSequenceHeader 116, dwProfile 120,
// dwLevel 124, dwFlags 128, the sequence header from 132.
Bytes Mpeg2Block(const HeaderFields &f, DWORD profile, DWORD level, DWORD flags,
                 const Bytes &sequence) {
    // The first Put below grows the 112-byte header to 120 and fills the gap with zeros, so
    // dwStartTimeCode is expected to be 0 without being written.
    Bytes block = VideoInfo2Block(f);
    Put(block, 116, sequence.size(), 4);
    Put(block, 120, profile, 4);
    Put(block, 124, level, 4);
    Put(block, 128, flags, 4);
    // Has to follow the Put at 128, which brings the block to 132 bytes. Appended earlier, the
    // sequence would land at the wrong offset and be partly overwritten by the fields.
    block.insert(block.end(), sequence.begin(), sequence.end());
    return block;
}

// An hvcC record: 22 bytes of profile fields with lengthSizeMinusOne 3, then the arrays, given
// out of order and with an SEI array that the sequence header leaves out.
const Bytes kVps = {0x40, 0x01, 0x0C, 0x01};
const Bytes kSps = {0x42, 0x01, 0x01, 0x01, 0x60};
const Bytes kPps = {0x44, 0x01, 0xC1};
const Bytes kSei = {0x4E, 0x01, 0x05};

// Layout of one array: the type byte as given, a 16-bit big endian unit count, then each unit
// behind its own 16-bit big endian length. For kSps alone that is 0xA1, 00 01, 00 05 and the five
// bytes, 10 in total. The caller supplies the top bit of the type byte.
void AppendArray(Bytes &record, uint8_t type, const std::vector<Bytes> &units) {
    record.push_back(type);
    record.push_back(uint8_t(units.size() >> 8));
    record.push_back(uint8_t(units.size()));
    for (const Bytes &unit : units) {
        record.push_back(uint8_t(unit.size() >> 8));
        record.push_back(uint8_t(unit.size()));
        record.insert(record.end(), unit.begin(), unit.end());
    }
}

// Builds 58 bytes: 22 fixed ones, the array count, then arrays of 10, 9, 8 and 8 bytes. Tests
// patch or cut it at fixed positions: the version at 0, the length size in the low bits of 21, the
// count at 22 and the first array from 23.
Bytes HevcRecord() {
    Bytes record = {0x01, 0x02, 0x20, 0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00, 0x00,
                    0x00, 0x99, 0xF0, 0x00, 0xFC, 0xFD, 0xFA, 0xFA, 0x00, 0x00, 0x0F};
    // Must equal the number of AppendArray calls below, or the valid record becomes one with
    // missing or surplus arrays.
    record.push_back(4);
    AppendArray(record, 0x80 | 33, {kSps});
    AppendArray(record, 0x80 | 32, {kVps});
    AppendArray(record, 0x80 | 34, {kPps});
    AppendArray(record, 39, {kSei});
    return record;
}

// Prefixes a unit with its 16-bit big endian length, so kVps becomes 00 04 and its four bytes. The
// prefix has this width whatever NAL length size the record states.
Bytes WithLength(const Bytes &unit) {
    Bytes bytes = {uint8_t(unit.size() >> 8), uint8_t(unit.size())};
    bytes.insert(bytes.end(), unit.begin(), unit.end());
    return bytes;
}

// The expected order is VPS, SPS, PPS although the record holds the SPS first, so copying the
// arrays as they come would fail. The result has 6 + 7 + 5 = 18 bytes.
Bytes HevcSequenceHeader() {
    Bytes bytes = WithLength(kVps);
    for (const Bytes &unit : {kSps, kPps}) {
        const Bytes prefixed = WithLength(unit);
        bytes.insert(bytes.end(), prefixed.begin(), prefixed.end());
    }
    return bytes;
}

// Two types are offered for one stream, alike except for the FOURCC, which appears in both the
// subtype and biCompression. Profile 2 and level 150 are passed in by the caller and go into the
// block unchanged.
TEST(HevcMediaTypes, OffersHvc1ThenHevcWithTheParameterSetsAndColour) {
    const Bytes record = HevcRecord();
    // 1920 x 1080 main 10, 4:2:0: 1920 x 1080 x 1.5 x 10 bits.
    const VideoPicture picture = {1920, 1080, 1, 1, 400000, 10, 1, kHdr10};
    std::vector<CMediaType> list;
    HRESULT result = E_UNEXPECTED;
    AddHevcMediaTypes(picture, 2, 150, record.data(), uint32_t(record.size()), list, &result);

    EXPECT_EQ(result, S_OK);
    ASSERT_EQ(list.size(), 2u);
    const DWORD fourccs[] = {FOURCC_HVC1, FOURCC_HEVC};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ExpectCommonFields(list[i], MEDIATYPE_Video, fourccs[i], FORMAT_MPEG2Video, TRUE);
        // Limited range is 2 here and full range 1. The code points 9, 16, 9 for primaries,
        // transfer and matrix turn into 9, 15 and 4, and ColorFlags takes the range and matrix
        // first. The image size is 1920 x 1080 x 15 / 8 = 3888000.
        const HeaderFields header = {400000, 16,   9,          ColorFlags(2, 4, 9, 15),
                                     1920,   1080, fourccs[i], 3888000};
        // The flags value 4 is the size of the NAL length fields: the record stores it minus one,
        // as 3.
        EXPECT_EQ(FormatBytes(list[i]), Mpeg2Block(header, 2, 150, 4, HevcSequenceHeader()));
    }
}

// The record is accepted or refused as a whole. A damaged one must not lead to a type with a
// partial sequence header, nor to one of the two types without the other.
TEST(HevcMediaTypes, AnUnreadableRecordOffersNothing) {
    const Bytes record = HevcRecord();
    Bytes wrongVersion = record;
    wrongVersion[0] = 0;
    Bytes moreArrays = record;
    moreArrays[22] = 5;
    // The cut at 22 drops the array count, the one at 24 leaves only an array's type byte, and the
    // one at 27 ends in the middle of a unit length. Removing the last byte damages just the SEI
    // array, which isn't copied but still has to be complete. The last record announces five
    // arrays and holds four.
    const Bytes cases[] = {
        {},
        Bytes(record.begin(), record.begin() + 22),
        // Every cut inside the arrays leaves a unit or an array header past the end.
        Bytes(record.begin(), record.begin() + 24),
        Bytes(record.begin(), record.begin() + 27),
        Bytes(record.begin(), record.end() - 1),
        wrongVersion,
        moreArrays,
    };
    for (const Bytes &c : cases) {
        SCOPED_TRACE(c.size());
        std::vector<CMediaType> list;
        // Starts as success, so that the E_FAIL below must have been written by the builder.
        HRESULT result = S_OK;
        AddHevcMediaTypes({1920, 1080, 1, 1, 0, 8, 1, kNoColor}, 1, 93,
                          c.empty() ? nullptr : c.data(), uint32_t(c.size()), list, &result);
        EXPECT_EQ(result, E_FAIL);
        EXPECT_TRUE(list.empty());
    }
}

TEST(HevcMediaTypes, AnEmptyRecordGivesAnEmptySequenceHeader) {
    Bytes record = HevcRecord();
    // Keeps the fixed fields and the count byte. With the count then set to 0 the record is
    // complete, in contrast to the truncated ones, which announce more than they hold.
    record.resize(23);
    record[22] = 0;
    record[21] = 0x0D;  // lengthSizeMinusOne 1
    std::vector<CMediaType> list;
    HRESULT result = E_UNEXPECTED;
    AddHevcMediaTypes({1280, 720, 1, 1, 0, 0, 0, kNoColor}, 1, 93, record.data(),
                      uint32_t(record.size()), list, &result);
    EXPECT_EQ(result, S_OK);
    ASSERT_EQ(list.size(), 2u);
    // No bit depth: 8-bit 4:2:0.
    const HeaderFields header = {0, 16, 9, 0, 1280, 720, FOURCC_HVC1, 1280 * 720 * 3 / 2};
    // The flags are 2 because the low two bits of 0x0D are 1 and the size is stored minus one.
    // With no sequence bytes the block ends at 132.
    EXPECT_EQ(FormatBytes(list[0]), Mpeg2Block(header, 1, 93, 2, {}));
}

// The picture and config go into the builder, while header describes the fixed 112 bytes expected
// back. An empty config is passed as a null pointer with size 0.
struct VideoInfo2Case {
    const char *name;
    DWORD fourcc;
    VideoPicture picture;
    Bytes config;
    HeaderFields header;
};

class VideoInfo2MediaType : public testing::TestWithParam<VideoInfo2Case> {};

// The configuration record follows the 112-byte header unchanged and without a length field, so
// its size is the format length minus 112. The four AV1 bytes give a block of 116.
TEST_P(VideoInfo2MediaType, CarriesTheRecordAfterTheHeader) {
    const VideoInfo2Case &c = GetParam();
    std::vector<CMediaType> list;
    HRESULT result = E_UNEXPECTED;
    AddVideoInfo2MediaType(c.picture, c.fourcc, c.config.empty() ? nullptr : c.config.data(),
                           uint32_t(c.config.size()), list, &result);
    EXPECT_EQ(result, S_OK);
    ASSERT_EQ(list.size(), 1u);
    ExpectCommonFields(list[0], MEDIATYPE_Video, c.fourcc, FORMAT_VideoInfo2, TRUE);
    Bytes expected = VideoInfo2Block(c.header);
    expected.insert(expected.end(), c.config.begin(), c.config.end());
    EXPECT_EQ(FormatBytes(list[0]), expected);
}

// av1C of main profile, level 4.0, 8 bits, 4:2:0; vpcC version 1 of profile 0, 8 bits.
const Bytes kAv1C = {0x81, 0x08, 0x0C, 0x00};
// The rows with this record describe different depths and chroma formats. The expected header
// follows the picture alone, and the record is carried as it is.
const Bytes kVpcC = {0x01, 0x00, 0x00, 0x00, 0x00, 0x1F, 0x80, 0x02, 0x02, 0x02, 0x00, 0x00};

// The image size is width x height x samples per pixel x bits / 8, with 1 sample for chroma format
// 0, 1.5 for 1 and 3 for 3. So 640 x 480 at 8 bits gives 307200 in monochrome and 460800 in 4:2:0.
// The exact aspect of the anamorphic row would be 720 x 16 to 576 x 11, or 20:11, which shows that
// the expected 16:9 isn't a plain reduction.
INSTANTIATE_TEST_SUITE_P(
    Codecs, VideoInfo2MediaType,
    testing::Values(VideoInfo2Case{"Av1",
                                   FOURCC_AV01,
                                   {1280, 720, 1, 1, 0, 8, 1, kNoColor},
                                   kAv1C,
                                   {0, 16, 9, 0, 1280, 720, FOURCC_AV01, 1280 * 720 * 3 / 2}},
                    VideoInfo2Case{"Av1Hdr10",
                                   FOURCC_AV01,
                                   {3840, 2160, 1, 1, 166833, 10, 1, kHdr10},
                                   kAv1C,
                                   {166833, 16, 9, ColorFlags(2, 4, 9, 15), 3840, 2160, FOURCC_AV01,
                                    3840 * 2160 * 15 / 8}},
                    // 720 x 576 with sample aspect 16:11 is 16:9 by the table; 4:4:4 12 bits is 3 x
                    // 12 bits a pixel, and 12 bits choose the 12-bit BT.2020 matrix.
                    VideoInfo2Case{"Vp9AnamorphicFullRange",
                                   FOURCC_VP90,
                                   {720, 576, 16, 11, 0, 12, 3, {true, 9, 18, 9, true}},
                                   kVpcC,
                                   {0, 16, 9, ColorFlags(1, 5, 9, 16), 720, 576, FOURCC_VP90,
                                    720 * 576 * 3 * 12 / 8}},
                    VideoInfo2Case{
                        "Vp9Bt709FullRange",
                        FOURCC_VP90,
                        {640, 480, 1, 1, 0, 8, 0, kFullRange709},
                        kVpcC,
                        {0, 4, 3, ColorFlags(1, 1, 2, 5), 640, 480, FOURCC_VP90, 640 * 480}},
                    VideoInfo2Case{"Vp9WithoutRecord",
                                   FOURCC_VP90,
                                   {640, 480, 1, 1, 0, 8, 1, kNoColor},
                                   {},
                                   {0, 4, 3, 0, 640, 480, FOURCC_VP90, 640 * 480 * 3 / 2}}),
    [](const testing::TestParamInfo<VideoInfo2Case> &info) { return info.param.name; });

TEST(VideoColorFlags, MapsTheCodePointsRenderersKnow) {
    struct Case {
        VideoColor color;
        uint32_t bitDepth;
        DWORD flags;
    };
    // The two sides list their values in different orders: a color is primaries, transfer, matrix,
    // full range, while ColorFlags takes range, matrix, primaries, transfer. So 5, 13, 5 with full
    // range becomes range 1, matrix 2, primaries 4, transfer 7. The bit depth counts for the
    // BT.2020 matrix: code point 9 gives 5 at 12 bits but 4 in the 10-bit HDR cases.
    const Case cases[] = {
        {kNoColor, 10, 0},
        // SMPTE 170M: BT.601 matrix, the BT.709 curve.
        {{true, 6, 6, 6, false}, 8, ColorFlags(2, 2, 5, 5)},
        {{true, 5, 13, 5, true}, 8, ColorFlags(1, 2, 4, 7)},
        {{true, 7, 7, 7, false}, 8, ColorFlags(2, 3, 6, 6)},
        {{true, 9, 14, 10, false}, 10, ColorFlags(2, 4, 9, 13)},
        {{true, 11, 8, 9, false}, 12, ColorFlags(2, 5, 11, 1)},
        {{true, 22, 4, 1, false}, 8, ColorFlags(2, 1, 7, 4)},
        // Unspecified (2) and reserved code points are unknown, the range still said.
        {{true, 2, 2, 2, false}, 8, ColorFlags(2, 0, 0, 0)},
        {{true, 255, 255, 255, true}, 8, ColorFlags(1, 0, 0, 0)},
    };
    for (const Case &c : cases) {
        // Joins two code points into one readable number: primaries 9 with transfer 14 shows as
        // 9014.
        SCOPED_TRACE(c.color.primaries * 1000 + c.color.transfer);
        EXPECT_EQ(ColorControlFlags(c.color, c.bitDepth), c.flags);
    }
}

// Compares the whole subtype GUID, where ExpectCommonFields checks the fixed tail of the FOURCC
// pattern. The Dolby subtypes don't follow that pattern and would fail there.
void ExpectAudioType(const CMediaType &mt, const GUID &subtype, const Bytes &format) {
    EXPECT_TRUE(mt.majortype == MEDIATYPE_Audio);
    EXPECT_TRUE(mt.subtype == subtype);
    EXPECT_TRUE(mt.formattype == FORMAT_WaveFormatEx);
    EXPECT_EQ(mt.bFixedSizeSamples, FALSE);
    EXPECT_EQ(mt.bTemporalCompression, FALSE);
    EXPECT_EQ(mt.lSampleSize, 1u);
    EXPECT_EQ(FormatBytes(mt), format);
}

// OpusHead of a 5.1 stream: version 1, 6 channels, pre-skip 312, 48 kHz, mapping family 1.
const Bytes kOpusHead = {'O',  'p',  'u',  's',  'H',  'e',  'a',  'd',  0x01,
                         0x06, 0x38, 0x01, 0x80, 0xBB, 0x00, 0x00, 0x00, 0x00,
                         0x01, 0x04, 0x02, 0x00, 0x04, 0x01, 0x02, 0x03, 0x05};
// STREAMINFO of 44.1 kHz stereo 16-bit, blocks of 4096 samples.
const Bytes kStreamInfo = {0x10, 0x00, 0x10, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x34, 0x0C, 0x0A, 0xC4,
                           0x42, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                           0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};

// Each builder takes just the values its codec leaves open. Opus gets no sample rate and must
// state 48000, G.711 must state 8000 Hz with 8 bits, and Speex 16000 Hz with 16 bits.
TEST(NewAudioMediaTypes, BuildEachCodecsTypesByteForByte) {
    const GUID ddPlus = MEDIASUBTYPE_DOLBY_DDPLUS_AUDIO;
    struct Case {
        const char *name;
        std::vector<CMediaType> list;
        HRESULT result;
        std::vector<GUID> subtypes;
        Bytes format;
    };
    // Sized up front because the builders write straight into a row's list and result. Each row
    // has to be assigned before its builder runs, as the assignment resets both.
    std::vector<Case> cases(8);
    cases[0] = {"Opus",
                {},
                E_UNEXPECTED,
                {FourccSubtype(0x704F)},
                WaveBlock({0x704F, 6, 48000, 0, 1, 0}, kOpusHead)};
    // The 27 header bytes follow the WAVEFORMATEX unchanged, so cbSize is 27. The channel count in
    // the block is the argument, not a value read from the header.
    AddOpusMediaTypes(6, kOpusHead.data(), uint32_t(kOpusHead.size()), cases[0].list,
                      &cases[0].result);
    cases[1] = {"Flac",
                {},
                E_UNEXPECTED,
                {FourccSubtype(0xF1AC)},
                WaveBlock({0xF1AC, 2, 44100, 0, 1, 16}, kStreamInfo)};
    AddFlacMediaTypes(44100, 2, 16, kStreamInfo.data(), uint32_t(kStreamInfo.size()), cases[1].list,
                      &cases[1].result);
    // Two types share one format block. The Dolby subtype must come first and the one derived from
    // the wave format tag second, as the loop below compares by position.
    cases[2] = {"Ac3",
                {},
                E_UNEXPECTED,
                {MEDIASUBTYPE_DOLBY_AC3, FourccSubtype(0x2000)},
                WaveBlock({0x2000, 6, 48000, 0, 1, 0})};
    AddAc3MediaTypes(48000, 6, cases[2].list, &cases[2].result);
    // A single type with wFormatTag 0, so the subtype GUID alone identifies the codec.
    cases[3] = {"Eac3", {}, E_UNEXPECTED, {ddPlus}, WaveBlock({0x0000, 6, 48000, 0, 1, 0})};
    AddEac3MediaTypes(48000, 6, cases[3].list, &cases[3].result);
    cases[4] = {
        "ALawMono", {}, E_UNEXPECTED, {FourccSubtype(6)}, WaveBlock({6, 1, 8000, 8000, 1, 8})};
    AddG711MediaTypes(WAVE_FORMAT_ALAW, 1, cases[4].list, &cases[4].result);
    // One byte per sample and channel: two channels give nBlockAlign 2 and 2 x 8000 = 16000 bytes
    // per second, against 1 and 8000 in the mono row.
    cases[5] = {
        "MuLawStereo", {}, E_UNEXPECTED, {FourccSubtype(7)}, WaveBlock({7, 2, 8000, 16000, 2, 8})};
    AddG711MediaTypes(WAVE_FORMAT_MULAW, 2, cases[5].list, &cases[5].result);
    cases[6] = {"Speex",
                {},
                E_UNEXPECTED,
                {FourccSubtype(0xA109)},
                WaveBlock({0xA109, 1, 16000, 0, 1, 16})};
    AddSpeexMediaTypes(1, cases[6].list, &cases[6].result);
    // An Opus stream whose sequence start was never seen still gets its type.
    cases[7] = {"OpusWithoutHead",
                {},
                E_UNEXPECTED,
                {FourccSubtype(0x704F)},
                WaveBlock({0x704F, 2, 48000, 0, 1, 0})};
    // The size of 19 is deliberate: with a null pointer it must be ignored, leaving cbSize at 0.
    AddOpusMediaTypes(2, nullptr, 19, cases[7].list, &cases[7].result);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, S_OK);
        ASSERT_EQ(c.list.size(), c.subtypes.size());
        for (size_t i = 0; i < c.list.size(); ++i) {
            ExpectAudioType(c.list[i], c.subtypes[i], c.format);
        }
    }
}

// Goes through AddVideoMediaTypes, which chooses the builder by info.videoCodec and gathers the
// picture, profile, level and colour from the description. The expected blocks are those the
// direct builder tests use, so a field passed on wrongly shows up as a byte difference.
TEST(StreamDescriptionTypes, TheVideoPinsTypesComeFromTheStreamDescription) {
    Bytes record = HevcRecord();
    FlvStreamInfo info = {};
    info.flags = FLV_INFO_VIDEO | FLV_INFO_FRAME_RATE | FLV_INFO_COLOR;
    info.width = 1920;
    info.height = 1080;
    info.sarX = 1;
    info.sarY = 1;
    info.frameDuration = 400000;
    info.videoConfig = record.data();
    info.videoConfigSize = uint32_t(record.size());
    info.videoProfile = 2;
    info.videoLevel = 150;
    info.bitDepth = 10;
    info.chromaFormat = 1;
    info.colorPrimaries = 9;
    info.transferCharacteristics = 16;
    info.matrixCoefficients = 9;
    const HeaderFields header = {400000, 16,   9,           ColorFlags(2, 4, 9, 15),
                                 1920,   1080, FOURCC_HVC1, 3888000};
    // HEVC in the AVC layout and in the enhanced one.
    for (uint32_t codecId : {FLV_VIDEO_HEVC, FLV_FOURCC_HEVC}) {
        SCOPED_TRACE(codecId);
        // The numeric codec id and the FOURCC are both mapped to a codec value first, so the two
        // ways of signalling HEVC must end in the same types.
        info.videoCodec = FlvCodecFromTag(FLV_KIND_VIDEO, codecId, FlvIsFourCc(codecId));
        std::vector<CMediaType> list;
        HRESULT result = E_UNEXPECTED;
        AddVideoMediaTypes(info, list, &result);
        EXPECT_EQ(result, S_OK);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(FormatBytes(list[0]), Mpeg2Block(header, 2, 150, 4, HevcSequenceHeader()));
    }
    // Without FLV_INFO_COLOR the colour fields say nothing.
    info.flags &= ~FLV_INFO_COLOR;
    // The colour values 9, 16 and 9 are still in info with their flag cleared, so the expected
    // control flags of 0 prove that the flag decides and not the values. The depth of 10 bits
    // still counts, which keeps the image size at 3888000.
    info.videoCodec = FLV_CODEC_AV1;
    info.videoConfig = nullptr;
    info.videoConfigSize = 0;
    std::vector<CMediaType> list;
    HRESULT result = E_UNEXPECTED;
    AddVideoMediaTypes(info, list, &result);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(FormatBytes(list[0]),
              VideoInfo2Block({400000, 16, 9, 0, 1920, 1080, FOURCC_AV01, 3888000}));
}

// A pin offers the types of its own kind's codecs only.
TEST(StreamDescriptionTypes, EachPinTakesTheCodecsOfItsKind) {
    // The picture size and the audio format are both filled in, so a refusal can only come from
    // the codec.
    FlvStreamInfo info = {};
    info.width = 320;
    info.height = 240;
    info.sampleRate = 44100;
    info.bitsPerSample = 16;
    info.channels = 2;
    struct Case {
        FlvCodec codec;
        bool video;
        bool audio;
    };
    // Some codecs are known to the description but offered by neither pin. The last two values lie
    // outside the named codecs and must be refused like them, not used as an index.
    const Case cases[] = {
        {FLV_CODEC_H263, true, false},        {FLV_CODEC_PCM_LE, false, true},
        {FLV_CODEC_NONE, false, false},       {FLV_CODEC_SCREEN_VIDEO, false, false},
        {FLV_CODEC_ADPCM, false, false},      {FlvCodec(FLV_CODEC_COUNT), false, false},
        {FlvCodec(UINT32_MAX), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(uint32_t(c.codec));
        // The same codec goes into both fields, so each pin also meets codecs of the other kind.
        // An H.263 value in audioCodec has to give E_FAIL and an empty list.
        info.videoCodec = c.codec;
        info.audioCodec = c.codec;
        std::vector<CMediaType> video;
        HRESULT videoResult = E_UNEXPECTED;
        AddVideoMediaTypes(info, video, &videoResult);
        EXPECT_EQ(videoResult, c.video ? S_OK : E_FAIL);
        EXPECT_EQ(video.size(), c.video ? 1u : 0u);
        std::vector<CMediaType> audio;
        HRESULT audioResult = E_UNEXPECTED;
        AddAudioMediaTypes(info, audio, &audioResult);
        EXPECT_EQ(audioResult, c.audio ? S_OK : E_FAIL);
        EXPECT_EQ(audio.size(), c.audio ? 1u : 0u);
    }
}

// The records are 34, 38 and 42 bytes long: bare STREAMINFO, then with the 4-byte block header,
// then with the stream marker as well. Whatever precedes it is dropped, so the expected cbSize is
// 34 each time.
TEST(StreamDescriptionTypes, FlacCarriesBareStreamInfoWhateverTheRecordKeptBeforeIt) {
    // A FLAC metadata block header, whose last three bytes give the length: 0x22 is 34, the size
    // of STREAMINFO.
    Bytes withHeader = {0x80, 0x00, 0x00, 0x22};
    withHeader.insert(withHeader.end(), kStreamInfo.begin(), kStreamInfo.end());
    Bytes withMarker = {'f', 'L', 'a', 'C'};
    withMarker.insert(withMarker.end(), withHeader.begin(), withHeader.end());
    // Each record is a copy that lives for one pass. info.audioConfig points into it, so the
    // description is built anew inside the loop.
    for (Bytes record : {kStreamInfo, withHeader, withMarker}) {
        SCOPED_TRACE(record.size());
        FlvStreamInfo info = {};
        info.audioCodec = FLV_CODEC_FLAC;
        info.sampleRate = 44100;
        info.channels = 2;
        info.bitsPerSample = 16;
        info.audioConfig = record.data();
        info.audioConfigSize = uint32_t(record.size());
        std::vector<CMediaType> list;
        HRESULT result = E_UNEXPECTED;
        AddAudioMediaTypes(info, list, &result);
        EXPECT_EQ(result, S_OK);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(FormatBytes(list[0]), WaveBlock({0xF1AC, 2, 44100, 0, 1, 16}, kStreamInfo));
    }
}

// Follows a size from builder to allocator: VideoDecideBufferSize sees only the finished media
// type, so a depth above 8 bits can reach it only through biSizeImage.
TEST(NewMediaTypeBuffers, VideoUsesTheIntraFrameSizeTheTypeCarries) {
    std::vector<CMediaType> list;
    HRESULT result = E_UNEXPECTED;
    AddVideoInfo2MediaType({3840, 2160, 1, 1, 0, 10, 1, kHdr10}, FOURCC_AV01, kAv1C.data(),
                           uint32_t(kAv1C.size()), list, &result);
    ASSERT_EQ(list.size(), 1u);
    FakeAllocator allocator;
    ALLOCATOR_PROPERTIES request = {1, 4096, 1, 0};
    EXPECT_EQ(VideoDecideBufferSize(&allocator, &request, list[0]), S_OK);
    // 3840 x 2160 x 15 / 8 is 15552000 bytes. The 12-bit rule would ask for 12441600, too little
    // for a 10-bit picture.
    EXPECT_EQ(allocator.lastRequest.cbBuffer, 3840 * 2160 * 15 / 8);

    // A 1080p HEVC type of 8 bits 4:2:0 asks what the 12-bit rule asks.
    const Bytes record = HevcRecord();
    list.clear();
    AddHevcMediaTypes({1920, 1080, 1, 1, 0, 8, 1, kNoColor}, 1, 120, record.data(),
                      uint32_t(record.size()), list, &result);
    ASSERT_EQ(list.size(), 2u);
    // Resets the request, so that a size left by the check before can't stand in for the one this
    // type needs. The result here must be 1920 x 1080 x 3 / 2 = 3110400.
    request = {1, 4096, 1, 0};
    EXPECT_EQ(VideoDecideBufferSize(&allocator, &request, list[1]), S_OK);
    EXPECT_EQ(allocator.lastRequest.cbBuffer, 1920 * 1080 * 3 / 2);

    // A picture too large for a buffer size gives no biSizeImage, and the 12-bit rule refuses.
    list.clear();
    // 65536 x 65536 pixels with three 16-bit samples take about 25.8 billion bytes. The type is
    // still added to the list, and the refusal comes only when buffers are decided.
    AddVideoInfo2MediaType({65536, 65536, 1, 1, 0, 16, 3, kNoColor}, FOURCC_VP90, nullptr, 0, list,
                           &result);
    ASSERT_EQ(list.size(), 1u);
    request = {1, 4096, 1, 0};
    // Even 12 bits per pixel make 6442450944 bytes here, beyond a signed 32-bit cbBuffer, so the
    // fallback can't give a size either.
    EXPECT_EQ(VideoDecideBufferSize(&allocator, &request, list[0]), E_FAIL);
}

// The buffer must hold whichever is larger, one compressed frame or one second of 16-bit output.
// The FLAC rows cover both outcomes, and the block size can only come from the STREAMINFO stored
// in the format block.
TEST(NewMediaTypeBuffers, AudioHoldsTheLargestFrameOrOneSecond) {
    struct Case {
        const char *name;
        std::vector<CMediaType> list;
        LONG need;
    };
    // STREAMINFO with blocks of up to 65535 samples: 8 channels of 24 bits, verbatim with a
    // side channel's extra bit: 18 + 8 x (2 + ceil(65535 x 25 / 8)).
    Bytes largeBlocks = kStreamInfo;
    // Bytes 2 and 3 are the largest block size in big endian, raised here from 4096 to 65535.
    largeBlocks[2] = 0xFF;
    largeBlocks[3] = 0xFF;
    std::vector<Case> cases(4);
    HRESULT result = E_UNEXPECTED;
    // (65535 x 25 + 7) / 8 is 204797, so the frame takes 18 + 8 x 204799 = 1638410 bytes. One
    // second would be 48000 x 8 x 2 = 768000, so the frame decides.
    cases[0] = {"FlacLargeBlocks", {}, 18 + 8 * (2 + (65535 * 25 + 7) / 8)};
    AddFlacMediaTypes(48000, 8, 24, largeBlocks.data(), uint32_t(largeBlocks.size()), cases[0].list,
                      &result);
    // With blocks of 4096 samples a frame needs 18 + 2 x (2 + 8704) = 17430 bytes, far below the
    // 176400 of one second.
    cases[1] = {"FlacSmallBlocksOneSecond", {}, 44100 * 2 * 2};
    AddFlacMediaTypes(44100, 2, 16, kStreamInfo.data(), uint32_t(kStreamInfo.size()), cases[1].list,
                      &result);
    // Without STREAMINFO the largest block FLAC allows.
    cases[2] = {"FlacWithoutStreamInfo", {}, 18 + 1 * (2 + (65535 * 17 + 7) / 8)};
    // The frame comes to 18 + 2 + 139262 = 139282 bytes, against only 16000 for a second of 8000
    // Hz mono. Falling back to one second would leave the buffer too small for such a frame.
    AddFlacMediaTypes(8000, 1, 16, nullptr, 0, cases[2].list, &result);
    // Opus's largest packet (61,440 bytes a stream) is less than one second of 16-bit output.
    cases[3] = {"Opus", {}, 48000 * 2 * 2};
    AddOpusMediaTypes(2, nullptr, 0, cases[3].list, &result);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.list.size(), 1u);
        FakeAllocator allocator;
        ALLOCATOR_PROPERTIES request = {1, 4096, 1, 0};
        // A new allocator and the same small request for each row, so that the recorded size
        // depends on this type alone.
        EXPECT_EQ(AudioDecideBufferSize(&allocator, &request, c.list[0]), S_OK);
        EXPECT_EQ(allocator.lastRequest.cbBuffer, c.need);
    }
}

}  // namespace
