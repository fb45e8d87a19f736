/*
 * Checks how an FlvStreamInfo becomes a list of audio media types and how the buffer request is
 * settled for a connected type. The builder tests fill a stream description, call a builder on a
 * list and compare each format block with bytes that WaveBlock or Mp3Block lays out independently.
 * The buffer tests take the opposite direction: they wrap such a block in a CMediaType and hand it
 * to AudioDecideBufferSize with a FakeAllocator, which records the request it receives. Each test
 * or table row creates its own list, description and allocator, so no state passes between them.
 */
#include "mediatype/audio_media_types.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mediatype/fourcc_subtype.h"
#include "tests/mediatype/media_type_test_support.h"

namespace {

using mediatype_test::Bytes;
using mediatype_test::ExpectCommonFields;
using mediatype_test::FakeAllocator;
using mediatype_test::FormatBytes;
using mediatype_test::Put;
using mediatype_test::WaveBlock;

using Builder = void (*)(const FlvStreamInfo &, std::vector<CMediaType> &, HRESULT *);

// One expected list entry. The subtype's Data1 is stated apart from the format block because the
// two can differ: the MP4A type carries the FOURCC in its subtype but 0x0000 as wFormatTag.
struct ExpectedType {
    DWORD subtypeField;
    Bytes format;
};

// One builder call and the complete list it must give, in order. The name becomes part of the
// generated test's name, so it has to be unique and made of letters, digits or underscores.
struct AudioCase {
    const char *name;
    Builder build;
    uint32_t sampleRate;
    uint32_t bitsPerSample;
    uint32_t channels;
    Bytes config;
    std::vector<ExpectedType> types;
};

class AudioMediaTypes : public testing::TestWithParam<AudioCase> {};

TEST_P(AudioMediaTypes, BuildsTheTypesInOrderByteForByte) {
    const AudioCase &c = GetParam();
    FlvStreamInfo info = {};
    info.sampleRate = c.sampleRate;
    info.bitsPerSample = c.bitsPerSample;
    info.channels = c.channels;
    Bytes config = c.config;
    // The description only borrows the bytes, so config must live until the build call returns. An
    // empty vector may return a non-null data(), hence the explicit nullptr for a stream without
    // configuration.
    info.audioConfig = config.empty() ? nullptr : config.data();
    info.audioConfigSize = uint32_t(config.size());

    std::vector<CMediaType> list;
    // Starts as a failure code, so a builder that forgets to write its result can't pass the S_OK
    // check.
    HRESULT result = E_UNEXPECTED;
    c.build(info, list, &result);

    EXPECT_EQ(result, S_OK);
    // Must stop the test on a mismatch: the loop runs to list.size() but also indexes c.types, and
    // a longer list would read past its end.
    ASSERT_EQ(list.size(), c.types.size());
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        ExpectCommonFields(list[i], MEDIATYPE_Audio, c.types[i].subtypeField, FORMAT_WaveFormatEx,
                           FALSE);
        EXPECT_EQ(FormatBytes(list[i]), c.types[i].format);
    }
}

// Travels unchanged behind the WAVEFORMATEX: cbSize becomes 2 and the whole block 18 + 2 = 20
// bytes.
const Bytes kAacLc = {0x12, 0x10};

// PCM rows derive nBlockAlign as channels x bits / 8 and the byte rate from it: 2 x 16 / 8 = 4 and
// 4 x 44100 = 176400. In the truncation row 0x10010 becomes 16 and 0x10002 becomes 2, so the
// result is again 4, and 8000 x 4 = 32000 bytes per second. AAC rows expect byte rate 0 and
// nBlockAlign 1 whatever the input.
INSTANTIATE_TEST_SUITE_P(
    Formats, AudioMediaTypes,
    testing::Values(AudioCase{"PcmStereo16",
                              AddPcmMediaType,
                              44100,
                              16,
                              2,
                              {},
                              {{0x01, WaveBlock({0x01, 2, 44100, 4 * 44100, 4, 16})}}},
                    AudioCase{"PcmMono8",
                              AddPcmMediaType,
                              5512,
                              8,
                              1,
                              {},
                              {{0x01, WaveBlock({0x01, 1, 5512, 5512, 1, 8})}}},
                    // Values beyond 16 bits keep their low 16 bits; nBlockAlign comes from those.
                    AudioCase{"PcmTruncatedFields",
                              AddPcmMediaType,
                              8000,
                              0x10010,
                              0x10002,
                              {},
                              {{0x01, WaveBlock({0x01, 2, 8000, 8000 * 4, 4, 16})}}},
                    AudioCase{"AacLc",
                              AddAacMediaTypes,
                              44100,
                              16,
                              2,
                              kAacLc,
                              {{FOURCC_MP4A, WaveBlock({0x0000, 2, 44100, 0, 1, 16}, kAacLc)},
                               {0xFF, WaveBlock({0x00FF, 2, 44100, 0, 1, 16}, kAacLc)}}},
                    // A configuration the parser could not read still travels with both types.
                    AudioCase{"AacUnparsedConfig",
                              AddAacMediaTypes,
                              0,
                              0,
                              0,
                              {0x18, 0x10},
                              {{FOURCC_MP4A, WaveBlock({0x0000, 0, 0, 0, 1, 0}, {0x18, 0x10})},
                               {0xFF, WaveBlock({0x00FF, 0, 0, 0, 1, 0}, {0x18, 0x10})}}},
                    AudioCase{"AacWithoutConfig",
                              AddAacMediaTypes,
                              44100,
                              16,
                              2,
                              {},
                              {{FOURCC_MP4A, WaveBlock({0x0000, 2, 44100, 0, 1, 16})},
                               {0xFF, WaveBlock({0x00FF, 2, 44100, 0, 1, 16})}}}),
    [](const testing::TestParamInfo<AudioCase> &info) { return info.param.name; });

// An MPEGLAYER3WAVEFORMAT at its SDK offsets: the WAVEFORMATEX with nBlockAlign 1,
// wBitsPerSample 0 and cbSize 12, then wID, fdwFlags, nBlockSize, nFramesPerBlock and
// nCodecDelay.
Bytes Mp3Block(uint16_t channels, uint32_t samplesPerSec, uint32_t avgBytesPerSec,
               uint16_t blockSize) {
    // Put grows the vector as it writes. The last field ends at 10 + 2 = 12, which WaveBlock then
    // stores as cbSize, so the full block is 18 + 12 = 30 bytes. A field added here changes cbSize
    // too.
    Bytes extra;
    Put(extra, 0, 1, 2);  // wID: MPEGLAYER3_ID_MPEG
    Put(extra, 2, 0, 4);  // fdwFlags: padding as ISO defines it
    Put(extra, 6, blockSize, 2);
    Put(extra, 8, 1, 2);      // nFramesPerBlock
    Put(extra, 10, 1393, 2);  // nCodecDelay
    return WaveBlock({0x55, channels, samplesPerSec, avgBytesPerSec, 1, 0}, extra);
}

// Without a parsed frame header, the layer 3 block has to be computed from the tag's sample rate
// and the metadata's bit rate. info.audioFrame stays zero here, which is what selects that path.
TEST(AudioMediaTypesMp3, OffersTheLayer3FormatFirstAndThePlainOneSecond) {
    struct Case {
        const char *name;
        uint32_t sampleRate;
        uint32_t channels;
        uint32_t bitrate;  // 0: the metadata gave none
        uint32_t avgBytesPerSec;
        uint16_t blockSize;
    };
    // The block size is rounded down: 144 x 128000 / 44100 = 417.96 gives 417, and with 576
    // samples per frame 72 x 32000 / 22050 = 104.49 gives 104. The byte rate is the bit rate / 8,
    // so 128000 gives 16000. Where no usable bit rate exists, both fields are 0 but the type is
    // still offered.
    const Case cases[] = {
        // 1152 samples per frame: 144 bytes per kbit/s and kHz, without the padding byte.
        {"44100 Hz, 128 kbit/s", 44100, 2, 128000, 16000, 417},
        {"48000 Hz, 192 kbit/s", 48000, 2, 192000, 24000, 576},
        // 576 samples per frame below 32 kHz.
        {"22050 Hz, 32 kbit/s", 22050, 1, 32000, 4000, 104},
        {"11025 Hz, 16 kbit/s", 11025, 1, 16000, 2000, 104},
        {"no bit rate", 44100, 2, 0, 0, 0},
        // What the metadata derives from a sample size is no MP3 bit rate.
        {"bit rate beyond MP3", 44100, 2, 705600, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FlvStreamInfo info = {};
        info.sampleRate = c.sampleRate;
        info.channels = c.channels;
        info.bitsPerSample = 16;
        // Value and flag are set together. In the row without a bit rate both keep the zero from
        // the initializer, as in a stream whose metadata lacks the entry.
        if (c.bitrate != 0) {
            info.audioBitrate = c.bitrate;
            info.flags |= FLV_INFO_AUDIO_BITRATE;
        }
        std::vector<CMediaType> list;
        HRESULT result = E_UNEXPECTED;
        AddMp3MediaType(info, list, &result);
        EXPECT_EQ(result, S_OK);
        ASSERT_EQ(list.size(), 2u);
        // Both entries share subtype 0x55, so only their format blocks and their order tell them
        // apart.
        for (const CMediaType &mt : list) {
            ExpectCommonFields(mt, MEDIATYPE_Audio, 0x55, FORMAT_WaveFormatEx, FALSE);
        }
        EXPECT_EQ(FormatBytes(list[0]),
                  Mp3Block(uint16_t(c.channels), c.sampleRate, c.avgBytesPerSec, c.blockSize));
        // The plain block keeps byte rate 0 and nBlockAlign 0 even in rows where the metadata rate
        // fills the layer 3 block. It also states 16 bits per sample, where the other one has 0.
        EXPECT_EQ(FormatBytes(list[1]),
                  WaveBlock({0x55, uint16_t(c.channels), c.sampleRate, 0, 0, 16}));
    }
}

// Once info.audioFrame is filled, its bit rate, sample rate, channels and length replace what the
// tag and metadata say. The 192 kbit/s row shows why that matters: 192000 / 1024 = 187.5 arrives
// as 187500, which would give 23437 bytes per second instead of 24000.
TEST(AudioMediaTypesMp3, TheFirstFrameHeaderWinsOverTagAndMetadata) {
    struct Case {
        const char *name;
        FlvMpegAudioFrame frame;
        uint32_t metadataBitrate;  // 0: the metadata gave none
    };
    // Tags say 44100 Hz stereo; the metadata's rate is FFmpeg's 1,024 bit/s units read as
    // thousands.
    const Case cases[] = {
        {"MPEG-1 48000 Hz 192 kbit/s", {192000, 48000, 2, 576}, 187500},
        {"MPEG-2 22050 Hz mono 32 kbit/s", {32000, 22050, 1, 104}, 31250},
        {"MPEG-2.5 8000 Hz mono 8 kbit/s", {8000, 8000, 1, 72}, 0},
        // Layer I's 448 kbit/s is beyond what the metadata may say of MP3.
        {"MPEG-1 layer I 448 kbit/s", {448000, 32000, 2, 672}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FlvStreamInfo info = {};
        // No row's frame has this sample rate, so a builder that used the tag's value would fail
        // in each of them.
        info.sampleRate = 44100;
        info.channels = 2;
        info.bitsPerSample = 16;
        info.audioFrame = c.frame;
        if (c.metadataBitrate != 0) {
            info.audioBitrate = c.metadataBitrate;
            info.flags |= FLV_INFO_AUDIO_BITRATE;
        }
        std::vector<CMediaType> list;
        HRESULT result = E_UNEXPECTED;
        AddMp3MediaType(info, list, &result);
        EXPECT_EQ(result, S_OK);
        ASSERT_EQ(list.size(), 2u);
        const uint16_t channels = uint16_t(c.frame.channels);
        const uint32_t avgBytesPerSec = c.frame.bitrate / 8;
        EXPECT_EQ(FormatBytes(list[0]),
                  Mp3Block(channels, c.frame.sampleRate, avgBytesPerSec, uint16_t(c.frame.length)));
        // Unlike with a rate known from metadata alone, the plain block carries the byte rate here
        // as well.
        EXPECT_EQ(FormatBytes(list[1]),
                  WaveBlock({0x55, channels, c.frame.sampleRate, avgBytesPerSec, 0, 16}));
    }
}

// Both builders receive the same list. One that cleared or replaced it would leave two entries
// instead of four, or change the order in which a pin offers its types.
TEST(AudioMediaTypesList, BuildersAppendBehindExistingEntries) {
    FlvStreamInfo info = {};
    info.sampleRate = 44100;
    info.channels = 2;
    info.bitsPerSample = 16;
    std::vector<CMediaType> list;
    HRESULT result = E_UNEXPECTED;
    AddMp3MediaType(info, list, &result);
    AddAacMediaTypes(info, list, &result);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].subtype.Data1, 0x55u);
    EXPECT_EQ(list[1].subtype.Data1, 0x55u);
    EXPECT_EQ(list[2].subtype.Data1, FOURCC_MP4A);
    EXPECT_EQ(list[3].subtype.Data1, 0xFFu);
}

// A FOURCC keeps its first character in the lowest byte: F, L, V, 1 are 0x46, 0x4C, 0x56, 0x31 and
// read as 0x31564C46. A wave format tag goes into the same GUID field, which is why the PCM tag
// must give the system's own PCM subtype.
TEST(FourccSubtype, FollowsTheFrameworkRule) {
    EXPECT_TRUE(FourccSubtype(WAVE_FORMAT_PCM) == MEDIASUBTYPE_PCM);
    EXPECT_EQ(FOURCC_FLV1, 0x31564C46u);
    EXPECT_EQ(FOURCC_FLV4, 0x34564C46u);
    EXPECT_EQ(FOURCC_AVC1, 0x31435641u);
    EXPECT_EQ(FOURCC_MP4A, 0x4134504Du);
}

// Wraps a format block as a connected audio type. Empty bytes skip SetFormat, which gives the
// refusal test a type that has no block.
CMediaType WaveType(const Bytes &format) {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Audio);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    if (!format.empty()) {
        mt.SetFormat(format.data(), ULONG(format.size()));
    }
    return mt;
}

// grantLimit caps the cbBuffer that the fake allocator grants and allocatorResult is what its
// SetProperties returns, while expected is the outcome of AudioDecideBufferSize. The property
// values are in the order cBuffers, cbBuffer, cbAlign, cbPrefix.
struct AudioBufferCase {
    const char *name;
    uint16_t channels;
    uint32_t samplesPerSec;
    uint16_t bitsPerSample;
    ALLOCATOR_PROPERTIES request;
    LONG grantLimit;
    HRESULT allocatorResult;
    HRESULT expected;
    ALLOCATOR_PROPERTIES expectedRequest;  // as passed to SetProperties
};

class AudioBufferSize : public testing::TestWithParam<AudioBufferCase> {};

// The need is channels x sample rate x 2 bytes, whatever wBitsPerSample says: the 8-bit row at
// 11025 Hz mono still asks for 22050.
TEST_P(AudioBufferSize, RaisesTheRequestToOneSecondOf16BitSamples) {
    const AudioBufferCase &c = GetParam();
    const CMediaType connected =
        WaveType(WaveBlock({0x55, c.channels, c.samplesPerSec, 0, 0, c.bitsPerSample}));
    FakeAllocator allocator;
    allocator.grantLimit = c.grantLimit;
    allocator.result = c.allocatorResult;
    ALLOCATOR_PROPERTIES request = c.request;

    EXPECT_EQ(AudioDecideBufferSize(&allocator, &request, connected), c.expected);
    // Guards the checks below, since without a call lastRequest would hold only its zero defaults.
    ASSERT_EQ(allocator.calls, 1);
    EXPECT_EQ(allocator.lastRequest.cBuffers, c.expectedRequest.cBuffers);
    EXPECT_EQ(allocator.lastRequest.cbBuffer, c.expectedRequest.cbBuffer);
    EXPECT_EQ(allocator.lastRequest.cbAlign, c.expectedRequest.cbAlign);
    EXPECT_EQ(allocator.lastRequest.cbPrefix, c.expectedRequest.cbPrefix);
}

// Buffer count, size and alignment are raised only when too low: 1 becomes 6, 4096 becomes 44100 x
// 2 x 2 = 176400 and alignment 0 becomes 1, while 12 buffers of 100000 bytes stay and the prefix
// passes through. A grant of 65536 fails although SetProperties succeeded. The last row needs
// 0x3FFFFFFF x 2 = 0x7FFFFFFE bytes, which just fits the signed 32-bit cbBuffer.
INSTANTIATE_TEST_SUITE_P(
    Requests, AudioBufferSize,
    testing::Values(
        AudioBufferCase{"Stereo44100",
                        2,
                        44100,
                        16,
                        {1, 4096, 1, 0},
                        0x7FFFFFFF,
                        S_OK,
                        S_OK,
                        {6, 176400, 1, 0}},
        AudioBufferCase{
            "GrantTooSmall", 2, 44100, 16, {1, 4096, 1, 0}, 65536, S_OK, E_FAIL, {6, 176400, 1, 0}},
        AudioBufferCase{"LargerRequestKept",
                        1,
                        8000,
                        16,
                        {12, 100000, 16, 8},
                        0x7FFFFFFF,
                        S_OK,
                        S_OK,
                        {12, 100000, 16, 8}},
        AudioBufferCase{"EmptyRequestRaised",
                        1,
                        11025,
                        8,
                        {0, 0, 0, 4},
                        0x7FFFFFFF,
                        S_OK,
                        S_OK,
                        {6, 22050, 1, 4}},
        AudioBufferCase{"AllocatorFailurePassesThrough",
                        2,
                        44100,
                        16,
                        {1, 0, 1, 0},
                        0x7FFFFFFF,
                        E_OUTOFMEMORY,
                        E_OUTOFMEMORY,
                        {6, 176400, 1, 0}},
        // The largest need that fits cbBuffer is still asked for, in one buffer: more would
        // exceed the pin's memory budget.
        AudioBufferCase{"LargestRepresentable",
                        1,
                        0x3FFFFFFF,
                        16,
                        {1, 0, 1, 0},
                        0x7FFFFFFF,
                        S_OK,
                        S_OK,
                        {1, 0x7FFFFFFE, 1, 0}}),
    [](const testing::TestParamInfo<AudioBufferCase> &info) { return info.param.name; });

// The size has to be known and representable before SetProperties is called, so these inputs must
// leave the allocator untouched.
TEST(AudioBufferSizeRefusal, FailsWithoutAskingTheAllocator) {
    struct Case {
        const char *name;
        Bytes format;
        HRESULT expected;
    };
    // A WAVEFORMATEX takes 18 bytes, so 17 are one too few to read. 0x40000000 samples x 2 bytes
    // is 0x80000000, one more than a signed 32-bit cbBuffer can hold.
    const Case cases[] = {
        {"NoFormatBlock", {}, E_FAIL},
        {"ShortFormatBlock", Bytes(17, 0), E_FAIL},
        // 65535 channels at 4294967295 Hz would wrap a 32-bit need to a tiny buffer.
        {"NeedBeyondCbBuffer", WaveBlock({0x01, 0xFFFF, 0xFFFFFFFF, 0, 0, 16}), E_FAIL},
        {"NeedJustBeyondCbBuffer", WaveBlock({0x01, 1, 0x40000000, 0, 0, 16}), E_FAIL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeAllocator allocator;
        ALLOCATOR_PROPERTIES request = {1, 4096, 1, 0};
        EXPECT_EQ(AudioDecideBufferSize(&allocator, &request, WaveType(c.format)), c.expected);
        EXPECT_EQ(allocator.calls, 0);
    }
}

// The connected type is valid here, so the null pointer alone causes the error, and it is reported
// as E_POINTER rather than the E_FAIL used for a bad format.
TEST(AudioBufferSizeRefusal, MissingAllocatorOrRequestIsAPointerError) {
    const CMediaType connected = WaveType(WaveBlock({0x55, 2, 44100, 0, 0, 16}));
    FakeAllocator allocator;
    ALLOCATOR_PROPERTIES request = {};
    EXPECT_EQ(AudioDecideBufferSize(nullptr, &request, connected), E_POINTER);
    EXPECT_EQ(AudioDecideBufferSize(&allocator, nullptr, connected), E_POINTER);
    EXPECT_EQ(allocator.calls, 0);
}

}  // namespace
