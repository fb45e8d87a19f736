// The output pins as the framework sees them before any data flows: the types each codec gets,
// type negotiation, buffer sizing on connection, their interfaces and the seeking they pass on.
#include <gtest/gtest.h>

#include <functional>

#include "mediatype/fourcc_subtype.h"
#include "tests/filter/pin_host.h"
#include "tests/support/graph/test_sink.h"

namespace {

using fixture::TestSink;

// Builds each output pin inside a one-pin host filter and checks what it answers before any sample
// is queued. The parameterised test turns a tag's codec id into stream info, constructs the pin
// from it and walks the media types it offers up to the end of the list. The connection test reads
// the allocator that a TestSink ends up with. The seeking tests run one shared table of calls
// through the pin's IMediaSeeking, once with a CRecordingSeeking as owner, whose result codes
// differ per method, and once with no owner.
struct CodecCase {
    const char *name;
    bool video;
    uint32_t codecId;  // as the tags name the codec
    HRESULT result;
    std::vector<DWORD> subtypes;  // first field of each offered subtype, in order
};

class PinConstruction : public ::testing::TestWithParam<CodecCase> {};

TEST_P(PinConstruction, OffersTheCodecsTypes) {
    const CodecCase &c = GetParam();
    FlvStreamInfo info = PcmInfo(44100, 2);
    // Both codec fields are set from the same id, whichever kind the case is about. The host
    // created below decides which of them matters, since it fixes the pin's kind.
    info.audioCodec = FlvCodecFromTag(FLV_KIND_AUDIO, c.codecId, FlvIsFourCc(c.codecId));
    info.videoCodec = FlvCodecFromTag(FLV_KIND_VIDEO, c.codecId, FlvIsFourCc(c.codecId));
    info.width = 320;
    info.height = 240;

    // Both hosts are declared outside the branch because pin is a raw pointer that the host
    // deletes in its destructor. A host local to the branch would take the pin with it.
    ComPtr<CAudioHost> audio;
    ComPtr<CVideoHost> video;
    COutputPin *pin;
    HRESULT result;
    if (c.video) {
        video = CVideoHost::Create(info);
        pin = video->OutputPin();
        result = video->Result();
    } else {
        audio = CAudioHost::Create(info);
        pin = audio->OutputPin();
        result = audio->Result();
    }
    EXPECT_EQ(result, c.result);
    // This holds for the E_FAIL cases too: the host keeps the pin whatever its construction
    // reported, so it can still be asked.
    EXPECT_STREQ(pin->Name(), c.video ? L"Video" : L"Audio");

    for (size_t i = 0; i < c.subtypes.size(); i++) {
        CMediaType mt;
        // The pin must accept every type it offers itself, so each one goes straight back through
        // CheckMediaType.
        ASSERT_EQ(pin->GetMediaType(int(i), &mt), S_OK);
        EXPECT_EQ(*mt.Type(), c.video ? MEDIATYPE_Video : MEDIATYPE_Audio);
        EXPECT_EQ(*mt.Subtype(), FourccSubtype(c.subtypes[i])) << "type " << i;
        EXPECT_EQ(pin->CheckMediaType(&mt), S_OK);
    }
    // The end of the list is a success code, so a caller that tests only for failure would run
    // past it. Aac offers two types and ends at index 2; a refused codec offers none and ends at
    // index 0. A negative index is an error instead.
    CMediaType past;
    EXPECT_EQ(pin->GetMediaType(int(c.subtypes.size()), &past), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(pin->GetMediaType(-1, &past), E_INVALIDARG);
}

// The subtype lists fix both order and count: Mp3 must offer two types that share the first field
// 0x0055. The lambda at the end makes the case name part of the test name, so names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Codecs, PinConstruction,
    ::testing::Values(CodecCase{"Mp3", false, FLV_AUDIO_MP3, S_OK, {0x0055, 0x0055}},
                      CodecCase{"Pcm", false, FLV_AUDIO_PCM_LE, S_OK, {0x0001}},
                      CodecCase{"PcmPlatformEndian", false, FLV_AUDIO_PCM, S_OK, {0x0001}},
                      CodecCase{"Aac", false, FLV_AUDIO_AAC, S_OK, {FOURCC_MP4A, 0x00FF}},
                      CodecCase{"Speex", false, FLV_AUDIO_SPEEX, S_OK, {0xA109}},
                      CodecCase{"ALaw", false, FLV_AUDIO_G711_ALAW, S_OK, {0x0006}},
                      CodecCase{"MuLaw", false, FLV_AUDIO_G711_MULAW, S_OK, {0x0007}},
                      CodecCase{"Mp3At8kHz", false, FLV_AUDIO_MP3_8K, S_OK, {0x0055, 0x0055}},
                      CodecCase{"EnhancedMp3", false, FLV_FOURCC_MP3, S_OK, {0x0055, 0x0055}},
                      CodecCase{"EnhancedAac", false, FLV_FOURCC_AAC, S_OK, {FOURCC_MP4A, 0x00FF}},
                      CodecCase{"Opus", false, FLV_FOURCC_OPUS, S_OK, {0x704F}},
                      CodecCase{"Flac", false, FLV_FOURCC_FLAC, S_OK, {0xF1AC}},
                      CodecCase{"Nellymoser", false, FLV_AUDIO_NELLYMOSER, E_FAIL, {}},
                      CodecCase{"Nellymoser8kHz", false, FLV_AUDIO_NELLYMOSER_8K, E_FAIL, {}},
                      CodecCase{"Adpcm", false, FLV_AUDIO_ADPCM, E_FAIL, {}},
                      CodecCase{"H263", true, FLV_VIDEO_H263, S_OK, {FOURCC_FLV1}},
                      CodecCase{"Vp6", true, FLV_VIDEO_VP6, S_OK, {FOURCC_FLV4}},
                      CodecCase{"Vp6Alpha", true, FLV_VIDEO_VP6_ALPHA, S_OK, {FOURCC_FLV4}},
                      CodecCase{"AvcWithoutConfiguration", true, FLV_VIDEO_AVC, E_FAIL, {}},
                      CodecCase{"ScreenVideo", true, 3, E_FAIL, {}},
                      CodecCase{"HevcWithoutConfiguration", true, FLV_VIDEO_HEVC, E_FAIL, {}},
                      CodecCase{"Av1", true, FLV_FOURCC_AV1, S_OK, {FOURCC_AV01}},
                      CodecCase{"Vp9", true, FLV_FOURCC_VP9, S_OK, {FOURCC_VP90}},
                      CodecCase{"Vp8", true, FLV_FOURCC_VP8, S_OK, {FOURCC_VP80}},
                      CodecCase{"Vvc", true, FLV_FOURCC_VVC, E_FAIL, {}}),
    [](const ::testing::TestParamInfo<CodecCase> &info) { return std::string(info.param.name); });

TEST(PinTypes, CheckMediaTypeRefusesAnyOtherType) {
    ComPtr<CAudioHost> host = CAudioHost::Create(PcmInfo(44100, 2));
    CMediaType mt;
    ASSERT_EQ(host->OutputPin()->GetMediaType(0, &mt), S_OK);
    // Only the format block changes; major type and subtype still match the offered type. The
    // refusal therefore shows that the format block is compared as well.
    reinterpret_cast<WAVEFORMATEX *>(mt.Format())->nSamplesPerSec = 48000;
    EXPECT_EQ(host->OutputPin()->CheckMediaType(&mt), E_FAIL);
}

TEST(PinTypes, ConnectionSizesTheBuffersFromTheConnectedType) {
    struct Case {
        bool video;
        // Least buffer size in bytes. Audio needs one second of 16-bit stereo, 2 * 44100 * 2 =
        // 176400; video needs 12 bits per pixel, 320 * 240 * 3 / 2 = 115200. The checks use "at
        // least" because an allocator may settle on more.
        LONG need;
    } cases[] = {{false, 2 * 44100 * 2}, {true, 320 * 240 * 3 / 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.video ? "video" : "audio");
        FlvStreamInfo info = PcmInfo(44100, 2);
        info.videoCodec = FLV_CODEC_H263;
        info.width = 320;
        info.height = 240;
        ComPtr<CAudioHost> audio = CAudioHost::Create(info);
        ComPtr<CVideoHost> video = CVideoHost::Create(info);
        COutputPin *pin = c.video ? video->OutputPin() : audio->OutputPin();
        ComPtr<TestSink> sink = TestSink::Create();
        ASSERT_EQ(pin->Connect(sink->InputPin(), nullptr), S_OK);
        EXPECT_GE(sink->AllocatorProperties().cbBuffer, c.need);
        EXPECT_GE(sink->AllocatorProperties().cBuffers, 1);
        // Each end is disconnected on its own, as IPin::Disconnect leaves the peer connected and
        // holding its reference.
        sink->InputPin()->Disconnect();
        pin->Disconnect();
    }
}

TEST(PinInterfaces, MediaSeekingIsThePinsOwn) {
    // Declared before the host so that it outlives the pin that points to it; its AddRef and
    // Release count nothing.
    CRecordingSeeking owner;
    ComPtr<CAudioHost> host = CAudioHost::Create(PcmInfo(44100, 2), &owner);
    COutputPin *pin = host->OutputPin();

    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(pin->QueryInterface(IID_IMediaSeeking, seeking.ReceiveVoid()), S_OK);
    // The pointer must be the pin's own base, not the owner's interface. Otherwise the queries
    // below would reach the owner, which answers E_NOINTERFACE to everything.
    EXPECT_EQ(seeking.Get(), static_cast<IMediaSeeking *>(pin));
    ComPtr<IPin> back;
    ASSERT_EQ(seeking->QueryInterface(IID_IPin, back.ReceiveVoid()), S_OK);
    EXPECT_EQ(back.Get(), static_cast<IPin *>(pin));
    ComPtr<IQualityControl> quality;
    EXPECT_EQ(seeking->QueryInterface(IID_IQualityControl, quality.ReceiveVoid()), S_OK);

    // References taken through IMediaSeeking are the filter's.
    host->AddRef();
    // The AddRef and Release pair only reads the current count.
    const ULONG before = host->Release();
    seeking->AddRef();
    // One reference comes from seeking and one from this call, hence before + 2. A pin that
    // counted its references by itself would give before + 1.
    EXPECT_EQ(host->AddRef(), before + 2);
    host->Release();
    seeking->Release();

    EXPECT_EQ(pin->NonDelegatingQueryInterface(IID_IMediaSeeking, nullptr), E_POINTER);
    Quality q = {};
    // CBasePin's own Notify returns E_NOTIMPL, so S_OK shows that the pin takes quality messages
    // itself, even with no sender.
    EXPECT_EQ(pin->Notify(nullptr, q), S_OK);
}

// One IMediaSeeking call with a pointer argument the owner must receive unchanged.
struct SeekingCall {
    // Must match the name that CRecordingSeeking records, as the two are compared.
    const char *method;
    // The number CRecordingSeeking::Result turns into the expected code: 8 becomes 0x00040008.
    int id;
    std::function<HRESULT(IMediaSeeking *, void *)> call;
};

// Number 12 is left out because SetPositions must not arrive at the owner as such: the pin passes
// it on as SetPositionsFromPin, number 18, with itself as the first argument. A new entry needs
// the same name and number as the recording owner uses.
std::vector<SeekingCall> SeekingCalls() {
    auto asDword = [](void *p) { return static_cast<DWORD *>(p); };
    auto asGuid = [](void *p) { return static_cast<GUID *>(p); };
    auto asTime = [](void *p) { return static_cast<LONGLONG *>(p); };
    return {
        {"GetCapabilities", 1,
         [=](IMediaSeeking *s, void *p) { return s->GetCapabilities(asDword(p)); }},
        {"CheckCapabilities", 2,
         [=](IMediaSeeking *s, void *p) { return s->CheckCapabilities(asDword(p)); }},
        {"IsFormatSupported", 3,
         [=](IMediaSeeking *s, void *p) { return s->IsFormatSupported(asGuid(p)); }},
        {"QueryPreferredFormat", 4,
         [=](IMediaSeeking *s, void *p) { return s->QueryPreferredFormat(asGuid(p)); }},
        {"GetTimeFormat", 5,
         [=](IMediaSeeking *s, void *p) { return s->GetTimeFormat(asGuid(p)); }},
        {"IsUsingTimeFormat", 6,
         [=](IMediaSeeking *s, void *p) { return s->IsUsingTimeFormat(asGuid(p)); }},
        {"SetTimeFormat", 7,
         [=](IMediaSeeking *s, void *p) { return s->SetTimeFormat(asGuid(p)); }},
        {"GetDuration", 8, [=](IMediaSeeking *s, void *p) { return s->GetDuration(asTime(p)); }},
        {"GetStopPosition", 9,
         [=](IMediaSeeking *s, void *p) { return s->GetStopPosition(asTime(p)); }},
        {"GetCurrentPosition", 10,
         [=](IMediaSeeking *s, void *p) { return s->GetCurrentPosition(asTime(p)); }},
        {"ConvertTimeFormat", 11,
         [=](IMediaSeeking *s, void *p) {
             return s->ConvertTimeFormat(asTime(p), nullptr, 77, nullptr);
         }},
        {"GetPositions", 13,
         [=](IMediaSeeking *s, void *p) { return s->GetPositions(asTime(p), nullptr); }},
        {"GetAvailable", 14,
         [=](IMediaSeeking *s, void *p) { return s->GetAvailable(asTime(p), nullptr); }},
        {"SetRate", 15, [=](IMediaSeeking *s, void *) { return s->SetRate(2.5); }},
        {"GetRate", 16,
         [=](IMediaSeeking *s, void *p) { return s->GetRate(static_cast<double *>(p)); }},
        {"GetPreroll", 17, [=](IMediaSeeking *s, void *p) { return s->GetPreroll(asTime(p)); }},
        {"SetPositionsFromPin", 18,
         [=](IMediaSeeking *s, void *) { return s->SetPositions(nullptr, 0x5, nullptr, 0x3); }},
    };
}

TEST(PinSeeking, EveryCallGoesToTheOwner) {
    CRecordingSeeking owner;
    ComPtr<CVideoHost> host = CVideoHost::Create(
        [] {
            FlvStreamInfo info = {};
            info.videoCodec = FLV_CODEC_H263;
            return info;
        }(),
        &owner);
    IMediaSeeking *seeking = host->OutputPin();
    // Large enough for a GUID and aligned for LONGLONG and double, so one buffer serves every
    // pointer type in the table.
    alignas(8) BYTE argument[16] = {};

    for (const SeekingCall &c : SeekingCalls()) {
        SCOPED_TRACE(c.method);
        // Cleared for each entry, so that a size of 1 below means this call was passed on exactly
        // once.
        owner.calls.clear();
        EXPECT_EQ(c.call(seeking, argument), CRecordingSeeking::Result(c.id));
        ASSERT_EQ(owner.calls.size(), 1u);
        const CRecordingSeeking::Call &call = owner.calls[0];
        EXPECT_EQ(call.method, c.method);
        if (call.method == "SetPositionsFromPin") {
            // The recorded pointer is a plain void pointer, so the cast must name IPin: the pin's
            // other base classes may lie at other addresses.
            EXPECT_EQ(call.first, static_cast<IPin *>(host->OutputPin()));
            // The two flag values differ, so swapped current and stop flags would show.
            EXPECT_EQ(call.flags[0], 0x5u);
            EXPECT_EQ(call.flags[1], 0x3u);
        } else if (call.method == "SetRate") {
            EXPECT_EQ(call.rate, 2.5);
        } else {
            EXPECT_EQ(call.first, static_cast<const void *>(argument));
        }
        if (call.method == "ConvertTimeFormat") {
            EXPECT_EQ(call.value, 77);
        }
    }
}

TEST(PinSeeking, WithoutOwnerEveryCallIsUnexpected) {
    ComPtr<CAudioHost> host = CAudioHost::Create(PcmInfo(44100, 2));
    IMediaSeeking *seeking = host->OutputPin();
    alignas(8) BYTE argument[16] = {};
    for (const SeekingCall &c : SeekingCalls()) {
        // Includes SetRate and SetPositions, which ignore the buffer: with no owner there is
        // nothing to forward to, and the pin must answer by itself.
        EXPECT_EQ(c.call(seeking, argument), E_UNEXPECTED) << c.method;
    }
}

}  // namespace
