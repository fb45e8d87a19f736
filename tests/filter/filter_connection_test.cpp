// The splitter's pin set and its input connection: the FLV check on connecting, the output
// pins built from the streams found, and what a disconnection and a reconnection leave.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <string>

#include "filter/diagnostics.h"
#include "filter/input_pin.h"
#include "tests/filter/filter_test_support.h"
#include "tests/support/temp_registry.h"

namespace fixture {
namespace {

// Builds small FLV files in memory, hands them to the splitter's input pin through a test source,
// and checks the result codes, the pins that appear and what a disconnection takes away. Output
// pins exist only after the input connection has parsed the file, so a test connects the input
// first and the sinks after it. Refusals are mostly checked by calling ReceiveConnection directly.
// Some tests go on to play the graph, reconnect it to a second source or call the input pin's
// static read callbacks, to check what the pin set alone does not show.
const GUID kSomeSubtype = {0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

// The result carries no format block, so callers can drop it without freeing anything.
AM_MEDIA_TYPE StreamType() {
    AM_MEDIA_TYPE mt = {};
    mt.majortype = MEDIATYPE_Stream;
    mt.subtype = GUID_NULL;
    mt.formattype = FORMAT_None;
    return mt;
}

// A null pin gives a readable name instead of a crash, so a missing pin shows up as a failed
// comparison.
std::wstring PinName(CBasePin *pin) {
    return pin != nullptr ? std::wstring(pin->Name()) : std::wstring(L"(none)");
}

// Audio only, video only, or both, in codecs that have media types.
Bytes FileWith(bool video, bool audio) {
    FlvWriter writer;
    // Five rounds put video tags at 0 to 160 ms and audio tags at 0 to 104 ms. The streams
    // therefore have different lengths, and the whole file stays far shorter than a second.
    for (uint32_t i = 0; i < 5; i++) {
        if (video) {
            // The first video tag has FLV frame type 1, a key frame, and the rest type 2, inter
            // frames, so the stream starts at a point where decoding can begin.
            writer.Video(i == 0 ? 1 : 2, FLV_VIDEO_H263, i * 40,
                         Concat({H263PictureHeader(5), PayloadBytes(100, i)}));
        }
        if (audio) {
            writer.Audio(kMp3SoundByte, i * 26, PayloadBytes(100, i));
        }
    }
    return writer.bytes();
}

// Screen video (codec 3) has no media type; neither has ADPCM sound (format 1).
Bytes FileWithUnsupported(bool supportedAudio) {
    FlvWriter writer;
    for (uint32_t i = 0; i < 5; i++) {
        writer.Video(i == 0 ? 1 : 2, 3, i * 40, PayloadBytes(100, i));
        // The sound format sits in the upper four bits: 0x1F gives format 1, and the lower bits F
        // only describe rate, sample size and channels.
        writer.Audio(supportedAudio ? kMp3SoundByte : 0x1F, i * 26, PayloadBytes(100, i));
    }
    return writer.bytes();
}

// Before any connection the filter has just its input pin, and an index on either side of the
// valid range gives null rather than an error or a crash.
TEST(FilterConnection, NewFilterOffersTheInputPinAndNoSeeking) {
    CFilter *splitter = nullptr;
    ComPtr<IBaseFilter> filter = CreateSplitter(&splitter);
    EXPECT_EQ(splitter->GetPinCount(), 1);
    EXPECT_EQ(PinName(splitter->GetPin(0)), L"Input");
    EXPECT_EQ(splitter->GetPin(1), nullptr);
    EXPECT_EQ(splitter->GetPin(-1), nullptr);

    EXPECT_EQ(filter->QueryInterface(IID_IBaseFilter, nullptr), E_POINTER);
    ComPtr<IMediaSeeking> seeking;
    // Seeking is not offered by the filter object itself; the other tests get it from an output
    // pin.
    EXPECT_EQ(filter->QueryInterface(IID_IMediaSeeking, seeking.ReceiveVoid()), E_NOINTERFACE);
    EXPECT_FALSE(seeking);
    ComPtr<IMediaFilter> mediaFilter;
    EXPECT_EQ(filter->QueryInterface(IID_IMediaFilter, mediaFilter.ReceiveVoid()), S_OK);
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid.Data1, 0x6A3F2C1Du);
}

// The upstream media type is only a hint: even a video major type or an unknown one connects,
// because the bytes decide. Each case takes a new graph, so no earlier connection can influence
// it.
TEST(FilterConnection, FlvSignatureIsAcceptedWhateverTheUpstreamType) {
    struct Case {
        GUID majortype;
        GUID subtype;
    };
    const Case cases[] = {
        {MEDIATYPE_Stream, GUID_NULL},
        {MEDIATYPE_Stream, kSomeSubtype},
        {MEDIATYPE_Video, kSomeSubtype},
        {kSomeSubtype, kSomeSubtype},
    };
    for (const Case &c : cases) {
        SplitterGraph g(FileWith(true, true));
        g.source->SetMajorType(c.majortype);
        g.source->SetSubtype(c.subtype);
        EXPECT_EQ(g.ConnectInput(), S_OK);
        EXPECT_EQ(g.splitter->GetPinCount(), 3);
    }
}

TEST(FilterConnection, StreamsThatAreNotFlvVersionOneAreRefused) {
    // An FLV header starts with three signature bytes followed by the version byte. Changing index
    // 3 alone keeps the signature valid, and changing index 2 alone keeps the version valid, so
    // each file fails for one reason.
    Bytes version2 = FileWith(true, true);
    version2[3] = 2;
    Bytes wrongSignature = FileWith(true, true);
    wrongSignature[2] = 'X';
    struct Case {
        const char *name;
        Bytes bytes;
        bool offersReader;
        HRESULT lengthResult;
        HRESULT expected;
        // The read count shows how far the check got. A wrong signature or version costs one read,
        // while a file that is too short, a missing length or a missing reader interface is
        // refused before anything is read.
        uint64_t readsExpected;
    };
    const Case cases[] = {
        {"version 2", version2, true, S_OK, E_FAIL, 1},
        {"wrong signature", wrongSignature, true, S_OK, E_FAIL, 1},
        {"3-byte file", {'F', 'L', 'V'}, true, S_OK, E_FAIL, 0},
        {"no length", FileWith(true, true), true, E_FAIL, E_FAIL, 0},
        {"not a reader", FileWith(true, true), false, S_OK, E_NOINTERFACE, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SplitterGraph g(c.bytes);
        g.source->SetOffersReader(c.offersReader);
        g.source->SetLengthResult(c.lengthResult);
        const AM_MEDIA_TYPE mt = StreamType();
        // Calling the pin directly shows its own result code, with no graph in between to try
        // other ways or replace the code.
        EXPECT_EQ(g.InputPin()->ReceiveConnection(g.source->OutputPin(), &mt), c.expected);
        EXPECT_EQ(g.source->SyncReadCount(), c.readsExpected);
        EXPECT_EQ(g.splitter->GetPinCount(), 1);
        ComPtr<IPin> peer;
        // A refused connection must not leave the peer recorded, or the pin would look connected
        // to a source it turned down.
        EXPECT_EQ(g.InputPin()->ConnectedTo(peer.Receive()), VFW_E_NOT_CONNECTED);
    }
}

TEST(FilterConnection, OutputPinsFollowTheStreamsFound) {
    struct Case {
        bool video;
        bool audio;
        std::vector<std::wstring> pins;
    };
    // Video comes before audio when both exist. With no video, audio moves up to index 1, so an
    // index alone does not tell which stream a pin carries.
    const Case cases[] = {
        {false, true, {L"Input", L"Audio"}},
        {true, false, {L"Input", L"Video"}},
        {true, true, {L"Input", L"Video", L"Audio"}},
    };
    for (const Case &c : cases) {
        SplitterGraph g(FileWith(c.video, c.audio));
        ASSERT_EQ(g.ConnectInput(), S_OK);
        ASSERT_EQ(g.splitter->GetPinCount(), int(c.pins.size()));
        for (size_t i = 0; i < c.pins.size(); i++) {
            EXPECT_EQ(PinName(g.splitter->GetPin(int(i))), c.pins[i]);
        }
        EXPECT_EQ(g.splitter->GetPin(int(c.pins.size())), nullptr);

        // Breaking the input connection is enough to remove the output pins; here they were not
        // connected to anything.
        ASSERT_EQ(g.graph.Disconnect(g.InputPin().Get()), S_OK);
        EXPECT_EQ(g.splitter->GetPinCount(), 1);
        EXPECT_EQ(g.splitter->GetPin(1), nullptr);
    }
}

// One usable stream is enough for the connection to succeed. The unsupported video leaves no gap,
// so audio takes index 1.
TEST(FilterConnection, StreamWithoutMediaTypeIsLeftOut) {
    SplitterGraph g(FileWithUnsupported(true));
    ASSERT_EQ(g.ConnectInput(), S_OK);
    ASSERT_EQ(g.splitter->GetPinCount(), 2);
    EXPECT_EQ(PinName(g.splitter->GetPin(1)), L"Audio");
}

// The log is off unless the environment or the registry turns it on; then the filter's own
// lines and the engine's reach OutputDebugString (natively stderr), or stderr when asked.
TEST(FilterConnection, DiagnosticsFollowTheEnvironmentAndTheRegistry) {
    fixture::TempRegistry registry;
    ASSERT_TRUE(registry.ok());
    struct Case {
        const char *name;
        const char *environment;  // null: unset
        DWORD registryValue;      // written as "Log" unless kNoValue
        bool logs;
    };
    // Marks a case where the registry value is not written at all, which must be told apart from a
    // written 0.
    constexpr DWORD kNoValue = 0xFFFFFFFF;
    // Either switch is enough to turn the log on. An empty variable or "0" counts as not set
    // there, but it does not veto the registry, as the last case shows.
    const Case cases[] = {
        {"nothing set", nullptr, kNoValue, false},
        {"environment empty", "", kNoValue, false},
        {"environment 0", "0", kNoValue, false},
        {"environment 1", "1", kNoValue, true},
        {"environment stderr", "stderr", kNoValue, true},
        {"registry 0", nullptr, 0, false},
        {"registry 1", nullptr, 1, true},
        {"environment 0 beside registry 1", "0", 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.environment != nullptr) {
            setenv(LOG_ENVIRONMENT_VARIABLE, c.environment, 1);
        } else {
            // The environment outlives a loop round, so a case without a variable has to remove
            // the one set by the case before it.
            unsetenv(LOG_ENVIRONMENT_VARIABLE);
        }
        // Clears what an earlier case wrote. The result is ignored because the key may not exist
        // yet.
        RegDeleteTreeW(HKEY_CURRENT_USER, LOG_REGISTRY_KEY);
        if (c.registryValue != kNoValue) {
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, LOG_REGISTRY_KEY, 0, nullptr, 0,
                                      KEY_SET_VALUE, nullptr, &key, nullptr),
                      ERROR_SUCCESS);
            EXPECT_EQ(RegSetValueExW(key, LOG_REGISTRY_VALUE, 0, REG_DWORD,
                                     reinterpret_cast<const BYTE *>(&c.registryValue),
                                     sizeof c.registryValue),
                      ERROR_SUCCESS);
            RegCloseKey(key);
        }
        testing::internal::CaptureStderr();
        {
            // The inner block destroys the graph before the captured text is fetched, so anything
            // logged during teardown is compared as well.
            SplitterGraph g(FileWithUnsupported(true));
            EXPECT_EQ(g.ConnectInput(), S_OK);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        // The file has no metadata and its video has no media type, which gives one line each. The
        // comparison is exact, so an additional line, for example about the supported audio, would
        // fail the test.
        const std::string expected =
            "Ostrel FLV Splitter: keyframe index not used: the metadata holds none; seeks search "
            "the file\n"
            "Ostrel FLV Splitter: video codec 3: no media type (0x80004005), no Video pin\n";
        EXPECT_EQ(err, c.logs ? expected : "");
    }
    // Later tests in the same process would otherwise inherit the variable from the last case.
    unsetenv(LOG_ENVIRONMENT_VARIABLE);
}

// Both streams are found but neither has a media type. Unlike the case with supported audio, no
// output pin could be built, so the connection itself fails.
TEST(FilterConnection, NothingToOfferFailsTheConnection) {
    SplitterGraph g(FileWithUnsupported(false));
    const AM_MEDIA_TYPE mt = StreamType();
    EXPECT_EQ(g.InputPin()->ReceiveConnection(g.source->OutputPin(), &mt), E_FAIL);
    EXPECT_EQ(g.splitter->GetPinCount(), 1);
    LONGLONG duration = 0;
    EXPECT_EQ(g.splitter->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 3);  // no engine left open
}

TEST(FilterConnection, EngineErrorsFailTheConnection) {
    // A header and no tags: no stream found.
    FlvWriter empty;
    // The header is valid, so this file gets past the signature check and fails only when the
    // streams are looked for.
    SplitterGraph g(empty.bytes());
    const AM_MEDIA_TYPE mt = StreamType();
    EXPECT_EQ(g.InputPin()->ReceiveConnection(g.source->OutputPin(), &mt), E_FAIL);
    EXPECT_EQ(g.splitter->GetPinCount(), 1);
}

TEST(FilterConnection, ReconnectingReplacesThePinsAndResetsThePositions) {
    SplitterGraph g(FileWith(true, true));
    g.ConnectAll();
    {
        ComPtr<IMediaSeeking> seeking = SplitterGraph::SeekingOf(g.VideoPin());
        LONGLONG start = 1000 * kMs;
        LONGLONG stop = 2000 * kMs;
        ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                        AM_SEEKING_AbsolutePositioning),
                  S_OK);
        EXPECT_EQ(seeking->GetStopPosition(&stop), S_OK);
        // The stop is reported as it was set, although 2000 ms lies well past the file's last tag
        // at 160 ms. This gives the reconnection below a value that would be noticed if it
        // survived.
        EXPECT_EQ(stop, 2000 * kMs);
    }
    ASSERT_EQ(g.graph.Disconnect(g.InputPin().Get()), S_OK);
    // The output pins were disconnected from their sinks too.
    ComPtr<IPin> peer;
    EXPECT_EQ(g.video->InputPin()->ConnectedTo(peer.Receive()), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(g.audio->InputPin()->ConnectedTo(peer.Receive()), VFW_E_NOT_CONNECTED);

    // The second file has no video, so a Video pin left over from the first connection would show
    // in the pin count.
    ComPtr<TestAsyncSource> audioOnly = TestAsyncSource::FromBytes(FileWith(false, true));
    ASSERT_EQ(g.graph.AddFilter(audioOnly.Get(), L"Second source"), S_OK);
    ASSERT_EQ(g.graph.ConnectDirect(audioOnly->OutputPin(), g.InputPin().Get()), S_OK);
    ASSERT_EQ(g.splitter->GetPinCount(), 2);
    EXPECT_EQ(PinName(g.splitter->GetPin(1)), L"Audio");
    ASSERT_EQ(g.ConnectAudio(), S_OK);

    ComPtr<IMediaSeeking> seeking = SplitterGraph::SeekingOf(g.AudioPin());
    // No stop is set again: the stop reported is the new file's duration.
    LONGLONG stop = 0;
    LONGLONG duration = 0;
    EXPECT_EQ(seeking->GetStopPosition(&stop), S_OK);
    EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(stop, duration);
    double rate = 0;
    EXPECT_EQ(seeking->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 1.0);
    seeking.Reset();

    ASSERT_EQ(g.graph.Pause(), S_OK);
    ASSERT_TRUE(g.audio->WaitForEndOfStream(kWaitMs));
    const std::vector<SinkEvent> events = g.audio->Events();
    ASSERT_FALSE(events.empty());
    // The graph has not run before, so the sink's first event belongs to this run, and a segment
    // must be announced before any sample arrives.
    ASSERT_EQ(events[0].kind, SinkEventKind::NewSegment);
    EXPECT_EQ(events[0].segmentStart, 0);
    // A stop that nobody set is sent downstream as open-ended, even though GetStopPosition answers
    // with the duration.
    EXPECT_EQ(events[0].segmentStop, OPEN_ENDED_STOP);
}

// Players keep pin pointers for stream selection and seeking: pins held across a reconnection
// stay valid, answer as unconnected pins without media types, are no longer enumerated, and
// keep the filter alive until they are released.
TEST(FilterConnection, PinsHeldAcrossAReconnectionStayValidWithoutTypes) {
    // Baseline for the leak check at the end. The held pointers are declared outside the inner
    // block so that they outlive the graph.
    const LONG objectsBefore = CBaseObject::ObjectsActive();
    std::vector<ComPtr<IPin>> held;
    ComPtr<IMediaSeeking> heldSeeking;
    {
        SplitterGraph g(FileWith(true, true));
        g.ConnectAll();
        held = {g.VideoPin(), g.AudioPin()};
        heldSeeking = SplitterGraph::SeekingOf(g.AudioPin());
        CMediaType audioType;
        // Copied while the pin is still connected. Further down the old pin is offered this very
        // type and has to refuse it, although it once accepted it.
        ASSERT_EQ(held[1]->ConnectionMediaType(&audioType), S_OK);

        ASSERT_EQ(g.graph.Disconnect(g.InputPin().Get()), S_OK);
        ComPtr<TestAsyncSource> second = TestAsyncSource::FromBytes(FileWith(true, true));
        ASSERT_EQ(g.graph.AddFilter(second.Get(), L"Second source"), S_OK);
        ASSERT_EQ(g.graph.ConnectDirect(second->OutputPin(), g.InputPin().Get()), S_OK);
        ASSERT_EQ(g.splitter->GetPinCount(), 3);

        std::vector<IPin *> enumerated;
        ComPtr<IEnumPins> pins;
        ASSERT_EQ(g.filter->EnumPins(pins.Receive()), S_OK);
        ComPtr<IPin> pin;
        ULONG fetched = 0;
        while (pins->Next(1, pin.Receive(), &fetched) == S_OK) {
            // Raw pointers are enough here, as they are only compared for identity and not used to
            // call the pins.
            enumerated.push_back(pin.Get());
        }
        EXPECT_EQ(enumerated.size(), 3u);
        for (const ComPtr<IPin> &old : held) {
            EXPECT_EQ(std::count(enumerated.begin(), enumerated.end(), old.Get()), 0);
            ComPtr<IPin> peer;
            EXPECT_EQ(old->ConnectedTo(peer.Receive()), VFW_E_NOT_CONNECTED);
            CMediaType connected;
            EXPECT_EQ(old->ConnectionMediaType(&connected), VFW_E_NOT_CONNECTED);
            ComPtr<IEnumMediaTypes> types;
            ASSERT_EQ(old->EnumMediaTypes(types.Receive()), S_OK);
            AM_MEDIA_TYPE *type = nullptr;
            // The enumerator is still handed out but is empty: S_FALSE with nothing fetched,
            // rather than an error from EnumMediaTypes.
            EXPECT_EQ(types->Next(1, &type, &fetched), S_FALSE);
            EXPECT_EQ(fetched, 0u);
            EXPECT_NE(old->QueryAccept(&audioType), S_OK);
        }
        // Both ways of connecting must fail: with no type given, where the pins would have to find
        // one, and with the type that used to work.
        EXPECT_TRUE(FAILED(held[1]->Connect(g.audio->InputPin(), nullptr)));
        EXPECT_TRUE(FAILED(held[1]->Connect(g.audio->InputPin(), &audioType)));
        // The new pins are other objects, and they connect.
        EXPECT_NE(g.AudioPin().Get(), held[1].Get());
        // This also shows that the refused attempts above left the sink free to connect.
        EXPECT_EQ(g.ConnectAudio(), S_OK);
    }
    // The graph and the filter's own reference are gone; the held pins still answer.
    for (const ComPtr<IPin> &old : held) {
        PIN_INFO info = {};
        ASSERT_EQ(old->QueryPinInfo(&info), S_OK);
        EXPECT_EQ(info.dir, PINDIR_OUTPUT);
        ASSERT_NE(info.pFilter, nullptr);
        // QueryPinInfo adds a reference to the filter it returns. Without this release the filter
        // would stay alive and the object count at the end would not match.
        info.pFilter->Release();
    }
    LONGLONG duration = 0;
    EXPECT_EQ(heldSeeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 3);  // no engine left open
    heldSeeking.Reset();
    // With the seeking interface already released, these are the last references. Dropping them
    // must destroy the old pins and the filter, which the count then confirms.
    held.clear();
    EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore);
}

TEST(FilterConnection, PlatformEndianPcmIsOfferedAsPcm) {
    struct Case {
        const char *name;
        uint8_t soundByte;  // SoundFormat 0: rate, size and type bits only
        WORD channels;
        DWORD samplesPerSec;
        WORD bitsPerSample;
    };
    // Below the format bits come two rate bits, one size bit and one channel bit. 0x04 is rate 1,
    // size 0, type 0: 11 kHz, 8-bit, mono. 0x0F is rate 3, size 1, type 1: 44.1 kHz, 16-bit,
    // stereo.
    const Case cases[] = {
        {"8-bit mono 11 kHz", 0x04, 1, 11025, 8},
        {"16-bit stereo 44 kHz", 0x0F, 2, 44100, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FlvWriter writer;
        std::vector<Bytes> payloads;
        for (uint32_t i = 0; i < 5; i++) {
            writer.Video(i == 0 ? 1 : 2, FLV_VIDEO_H263, i * 40,
                         Concat({H263PictureHeader(5), PayloadBytes(100, i)}));
            // 200 bytes is a whole number of sample frames in both cases: 200 frames of one byte
            // or 50 frames of four.
            payloads.push_back(PayloadBytes(200, i));
            writer.Audio(c.soundByte, i * 40, payloads.back());
        }
        SplitterGraph g(writer.bytes());
        g.ConnectAll();
        ASSERT_EQ(g.splitter->GetPinCount(), 3);
        const CMediaType type = g.audio->ConnectedType();
        EXPECT_EQ(*type.Subtype(), MEDIASUBTYPE_PCM);
        // The format block is the bare structure with no extra bytes behind it, so the cast below
        // covers all of it.
        ASSERT_EQ(type.FormatLength(), sizeof(WAVEFORMATEX));
        const WAVEFORMATEX *wfx = reinterpret_cast<const WAVEFORMATEX *>(type.Format());
        EXPECT_EQ(wfx->wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(wfx->nChannels, c.channels);
        EXPECT_EQ(wfx->nSamplesPerSec, c.samplesPerSec);
        EXPECT_EQ(wfx->wBitsPerSample, c.bitsPerSample);
        // For 16-bit stereo this is 2 * 16 / 8 = 4 bytes a frame, and so 44100 * 4 = 176400 bytes
        // a second; for 8-bit mono it is 1 and 11025.
        EXPECT_EQ(wfx->nBlockAlign, c.channels * c.bitsPerSample / 8);
        EXPECT_EQ(wfx->nAvgBytesPerSec, c.samplesPerSec * wfx->nBlockAlign);

        // The samples travel as they are stored: little endian.
        ASSERT_EQ(g.graph.Pause(), S_OK);
        ASSERT_TRUE(g.audio->WaitForEndOfStream(kWaitMs));
        const std::vector<SinkSample> samples = g.audio->Samples();
        ASSERT_EQ(samples.size(), payloads.size());
        for (size_t i = 0; i < samples.size(); i++) {
            EXPECT_EQ(samples[i].data, payloads[i]) << i;
        }
    }
}

TEST(FilterConnection, OutputPinsAnswerSeekingAndTheInputPinNeverFlushes) {
    SplitterGraph g(FileWith(true, true));
    ASSERT_EQ(g.ConnectInput(), S_OK);
    for (const ComPtr<IPin> &pin : {g.VideoPin(), g.AudioPin()}) {
        ComPtr<IMediaSeeking> seeking = SplitterGraph::SeekingOf(pin);
        ASSERT_TRUE(seeking);
        DWORD caps = 0;
        EXPECT_EQ(seeking->GetCapabilities(&caps), S_OK);
        // The whole mask is compared, so a capability gained or lost on either pin fails here.
        EXPECT_EQ(caps, 0x37u);
    }
    ComPtr<IPin> input = g.InputPin();
    // The splitter reads from its source rather than being pushed data, so a flush from upstream
    // is refused, while an end of stream is accepted without complaint.
    EXPECT_EQ(input->BeginFlush(), E_UNEXPECTED);
    EXPECT_EQ(input->EndFlush(), E_UNEXPECTED);
    EXPECT_EQ(input->EndOfStream(), S_OK);
}

TEST(FilterConnection, ByteSourcePassesTheReaderThrough) {
    const Bytes bytes = FileWith(true, true);
    SplitterGraph g(bytes);
    ASSERT_EQ(g.ConnectInput(), S_OK);
    // The cast relies on index 0 being the input pin, as the pin order tests establish.
    CInputPin *input = static_cast<CInputPin *>(g.splitter->GetPin(0));
    const uint64_t size = bytes.size();

    uint8_t buffer[8] = {};
    EXPECT_EQ(CInputPin::SourceRead(0, 0, 4, buffer, input), FLV_OK);
    EXPECT_EQ(buffer[0], 'F');
    // The last four bytes are the edge case that must still succeed; starting two bytes later asks
    // for two bytes more than the file has.
    EXPECT_EQ(CInputPin::SourceRead(uint32_t(size - 4), 0, 4, buffer, input), FLV_OK);
    // Past the end the reader copies what there is and says S_FALSE: a failure for the engine.
    EXPECT_EQ(CInputPin::SourceRead(uint32_t(size - 2), 0, 4, buffer, input), FLV_E_IO);
    // Position 0 was readable with 0 as the second argument, so this failure shows that the
    // argument takes part in the read and is not dropped.
    EXPECT_EQ(CInputPin::SourceRead(0, 1, 4, buffer, input), FLV_E_IO);

    // Only the available length shrinks. The total must stay at the full size, since the
    // difference between the two is what marks a file as still arriving.
    g.source->SetAvailable(size / 2);
    uint64_t total = 0;
    uint64_t available = 0;
    EXPECT_EQ(CInputPin::SourceLength(&total, &available, input), FLV_OK);
    EXPECT_EQ(total, size);
    EXPECT_EQ(available, size / 2);
    g.source->SetLengthResult(E_FAIL);
    // The reader's own error code does not reach the engine, which sees its general I/O error
    // instead.
    EXPECT_EQ(CInputPin::SourceLength(&total, &available, input), FLV_E_IO);
}

}  // namespace
}  // namespace fixture
