// The splitter's IAMStreamSelect in Wine's filter graph, on the multitrack file FFmpeg 8.1 writes
// (video H.264, HEVC and AV1 as tracks 0 to 2; audio AAC, AAC at 22.05 kHz, MP3 and Opus as
// tracks 0 to 3): what Count and Info tell, a switch of the audio pin to AAC track 1 while the
// graph runs, and a switch to Opus that a renderer taking the first type only refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/windows/typed_renderer.h"
#include "tests/windows/wine_support.h"

namespace {

using namespace winetest;

constexpr DWORD kPlaybackTimeoutMs = 30000;
// Indexes 0 to 2 are the video tracks and 3 to 6 the audio tracks, so kFirstAudio + 1 (4) is audio
// track 1 and kTrackCount - 1 (6) is audio track 3, Opus. A track added to the file shifts these.
constexpr LONG kTrackCount = 7;
constexpr LONG kFirstAudio = 3;
constexpr DWORD kInUse = AMSTREAMSELECTINFO_ENABLED | AMSTREAMSELECTINFO_EXCLUSIVE;

// Gives a null pointer when the query fails, because its HRESULT is dropped; a caller has to test
// the pointer to notice.
ComPtr<IAMStreamSelect> SelectOf(IBaseFilter *splitter) {
    ComPtr<IAMStreamSelect> select;
    splitter->QueryInterface(IID_IAMStreamSelect, reinterpret_cast<void **>(select.GetAddressOf()));
    return select;
}

struct TrackInfo {
    HRESULT result = E_FAIL;
    CMediaType type;
    DWORD flags = 0;
    LCID lcid = 0;
    DWORD group = 0;
    std::wstring name;
};

// The pointers start out null, so a call that hands out no type or name leaves nothing to free,
// and the fields keep their defaults. The result starts as a failure for the same reason: only the
// call itself can turn it into S_OK.
TrackInfo InfoOf(IAMStreamSelect *select, LONG index) {
    TrackInfo info;
    AM_MEDIA_TYPE *type = nullptr;
    WCHAR *name = nullptr;
    info.result =
        select->Info(index, &type, &info.flags, &info.lcid, &info.group, &name, nullptr, nullptr);
    if (type != nullptr) {
        info.type = *type;
        // The assignment above made a deep copy, so the block that Info allocated is released
        // here, format bytes included.
        DeleteMediaType(type);
    }
    if (name != nullptr) {
        info.name = name;
        CoTaskMemFree(name);
    }
    return info;
}

CMediaType ConnectedType(IPin *pin) {
    AM_MEDIA_TYPE type = {};
    CMediaType connected;
    if (pin->ConnectionMediaType(&type) == S_OK) {
        connected = type;
        // The structure itself is on the stack; only the format block it points to was allocated,
        // hence FreeMediaType and not DeleteMediaType.
        FreeMediaType(type);
    }
    return connected;
}

// Finds the pin by its exact name, and gives a null pointer when no output pin has it.
ComPtr<IPin> OutputPin(IBaseFilter *splitter, const wchar_t *name) {
    for (const ComPtr<IPin> &pin : PinsOf(splitter, PINDIR_OUTPUT)) {
        if (PinName(pin.Get()) == name) {
            return pin;
        }
    }
    return ComPtr<IPin>();
}

TEST(StreamSelect, CountAndInfoTellEveryTrackOfTheFile) {
    SplitterGraph g;
    ASSERT_EQ(g.Build(FlvPath("multitrack")), S_OK);
    ComPtr<IAMStreamSelect> select = SelectOf(g.splitter.Get());
    ASSERT_TRUE(select);
    DWORD count = 0;
    ASSERT_EQ(select->Count(&count), S_OK);
    ASSERT_EQ(count, DWORD(kTrackCount));
    const wchar_t *const kNames[kTrackCount] = {
        L"Video 0: H.264 320\u00D7240",  L"Video 1: HEVC 320\u00D7240",
        L"Video 2: AV1 320\u00D7240",    L"Audio 0: AAC 48000 Hz stereo",
        L"Audio 1: AAC 22050 Hz stereo", L"Audio 2: MP3 48000 Hz stereo",
        L"Audio 3: Opus 48000 Hz stereo"};
    for (LONG i = 0; i < kTrackCount; ++i) {
        SCOPED_TRACE(i);
        const TrackInfo info = InfoOf(select.Get(), i);
        ASSERT_EQ(info.result, S_OK);
        const bool video = i < kFirstAudio;
        EXPECT_EQ(info.group, video ? 0u : 1u);
        // One track of each group is in use after the graph is built: index 0 for video and index
        // 3 for audio. The other five report no flags.
        EXPECT_EQ(info.flags, i == 0 || i == kFirstAudio ? kInUse : 0u);
        EXPECT_EQ(info.lcid, 0u);
        EXPECT_EQ(info.name, kNames[i]);
        EXPECT_EQ(*info.type.Type(), video ? MEDIATYPE_Video : MEDIATYPE_Audio);
    }
    // The tracks in use offer what their pins are connected with.
    EXPECT_EQ(InfoOf(select.Get(), 0).type,
              ConnectedType(OutputPin(g.splitter.Get(), L"Video").Get()));
    EXPECT_EQ(InfoOf(select.Get(), kFirstAudio).type,
              ConnectedType(OutputPin(g.splitter.Get(), L"Audio").Get()));
    // Index 7 is the first one past the end. Info answers it with S_FALSE, which SUCCEEDED would
    // let through, so the exact code is compared; Enable rejects the same index with a real error.
    EXPECT_EQ(InfoOf(select.Get(), kTrackCount).result, S_FALSE);
    EXPECT_EQ(select->Enable(kTrackCount, AMSTREAMSELECTENABLE_ENABLE), E_INVALIDARG);
    EXPECT_EQ(select->Enable(kFirstAudio + 1, AMSTREAMSELECTENABLE_ENABLEALL), E_NOTIMPL);
    // Choosing the track that is already in use succeeds.
    EXPECT_EQ(select->Enable(kFirstAudio, AMSTREAMSELECTENABLE_ENABLE), S_OK);
}

// Audio track 1's packets as FFmpeg 8.1 lists them.
std::vector<ProbedPacket> AudioTrack1() {
    std::vector<CompactFields> records;
    std::vector<ProbedPacket> packets;
    // A function that returns a value cannot use ASSERT_TRUE, so a missing list is reported here
    // and leaves the vector empty; the caller stops on that.
    EXPECT_TRUE(ReadCompact(DataPath(L"multitrack.audio1.packets"), &records));
    for (const CompactFields &f : records) {
        // The list holds one audio track, so the video and key fields are fixed here and not read
        // from the record.
        packets.push_back({false, CompactNumber(f, "pts"), CompactNumber(f, "dts"),
                           CompactNumber(f, "pos"), long(CompactNumber(f, "size")), true});
    }
    return packets;
}

// Plays in real time, switches the audio track in the middle, and then splits the recorded audio
// samples at the break: those before it are compared with track 0, those after it with track 1.
TEST(StreamSelect, ASwitchWhileRunningPlaysTheNewTrackFromThePositionTheVideoGoesOn) {
    Probe probe;
    std::string error;
    ASSERT_TRUE(LoadProbe("multitrack", &probe, &error)) << error;
    const std::vector<ProbedPacket> track1 = AudioTrack1();
    ASSERT_FALSE(track1.empty());
    SplitterGraph g;
    ASSERT_EQ(g.Build(FlvPath("multitrack")), S_OK);
    ComPtr<IAMStreamSelect> select = SelectOf(g.splitter.Get());
    ComPtr<IMediaControl> control;
    ASSERT_EQ(g.graph.As(&control), S_OK);
    SampleRecorder *audio = g.Recorder(L"Audio");
    SampleRecorder *video = g.Recorder(L"Video");
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(video, nullptr);
    // With the graph's clock the renderers take the samples in real time.
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    const DWORD begin = GetTickCount();
    // Forty samples show that track 0 is well under way before the switch. The deadline keeps a
    // graph that delivers nothing from hanging the test; the assertion below then reports it.
    while (audio->Count() < 40 && GetTickCount() - begin < kPlaybackTimeoutMs) {
        Sleep(10);
    }
    ASSERT_GE(audio->Count(), 40u);
    ASSERT_EQ(select->Enable(kFirstAudio + 1, AMSTREAMSELECTENABLE_ENABLE), S_OK);
    // The flags have to change as soon as Enable returns, not when the first sample of the new
    // track arrives.
    EXPECT_EQ(InfoOf(select.Get(), kFirstAudio + 1).flags, kInUse);
    EXPECT_EQ(InfoOf(select.Get(), kFirstAudio).flags, 0u);
    EXPECT_EQ(WaitForCompletion(g.graph.Get(), kPlaybackTimeoutMs), EC_COMPLETE);
    control->Stop();

    const REFERENCE_TIME start = probe.TimeLineStart();
    // The video pin is undisturbed: every packet once, one run.
    std::vector<RecordedSample> expectedVideo;
    for (const ProbedPacket &packet : probe.Stream(true)) {
        expectedVideo.push_back(ExpectedSample(packet, start));
    }
    std::vector<RecordedSample> delivered = video->Samples();
    if (!delivered.empty() && delivered.back().size == 0) {
        delivered.pop_back();  // the H.264 end of sequence, which the oracle does not list
    }
    EXPECT_TRUE(DeliveredAsExpected(delivered, expectedVideo));

    // The audio pin: track 0 from the start, then from the sample that follows the switch
    // (a discontinuity) track 1 to its end, from no later than where track 0 stopped.
    const std::vector<RecordedSample> samples = audio->Samples();
    // Sample 0 carries the discontinuity that opens the first run, so the search for the second
    // one starts at 1.
    size_t switched = 1;
    while (switched < samples.size() && !samples[switched].discontinuity) {
        ++switched;
    }
    ASSERT_LT(switched, samples.size()) << "no sample after the switch";
    const std::vector<ProbedPacket> track0 = probe.Stream(false);
    for (size_t i = 0; i < switched; ++i) {
        // Stops the test before the index runs past the list, should more samples precede the
        // break than track 0 has packets.
        ASSERT_LT(i, track0.size());
        EXPECT_EQ(samples[i].start, track0[i].ptsMs * kUnitsPerMs - start) << i;
        EXPECT_EQ(samples[i].size, track0[i].size) << i;
    }
    size_t first = 0;
    // Skips the packets of track 1 that lie before the first sample after the switch. If that
    // sample starts at 900 ms and the packets at 840, 880 and 900 ms, first ends at 2.
    while (first < track1.size() &&
           track1[first].ptsMs * kUnitsPerMs - start < samples[switched].start) {
        ++first;
    }
    // Equal counts mean that track 1 was played through to its last packet. This also keeps the
    // index below within track1.
    ASSERT_EQ(samples.size() - switched, track1.size() - first);
    for (size_t i = switched; i < samples.size(); ++i) {
        // Lines both lists up at the switch: with switched 42 and first 20, sample 45 is compared
        // with packet 23.
        const ProbedPacket &packet = track1[first + i - switched];
        EXPECT_EQ(samples[i].start, packet.ptsMs * kUnitsPerMs - start) << i;
        EXPECT_EQ(samples[i].size, packet.size) << i;
    }
    // The new track may repeat time that track 0 already covered, but it must not leave a gap
    // after it.
    EXPECT_LE(samples[switched].start, samples[switched - 1].start);
}

// Builds the graph by hand because the audio pin must end in a renderer that takes a single exact
// type. A refused switch has to leave the flags and the connection as they were, even while the
// graph runs.
TEST(StreamSelect, ASwitchToACodecTheRendererRefusesChangesNothing) {
    SplitterGraph g;
    ASSERT_EQ(g.CreateWithSplitter(), S_OK);
    ComPtr<IBaseFilter> source;
    ComPtr<IFileSourceFilter> file;
    ASSERT_EQ(
        CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&source)),
        S_OK);
    ASSERT_EQ(g.graph->AddFilter(source.Get(), L"File Source (Async.)"), S_OK);
    ASSERT_EQ(source.As(&file), S_OK);
    ASSERT_EQ(file->Load(FlvPath("multitrack").c_str(), nullptr), S_OK);
    const std::vector<ComPtr<IPin>> sourcePins = PinsOf(source.Get(), PINDIR_OUTPUT);
    const std::vector<ComPtr<IPin>> inputs = PinsOf(g.splitter.Get(), PINDIR_INPUT);
    // Both sizes are checked first because the connection below takes element 0 of each.
    ASSERT_EQ(sourcePins.size(), 1u);
    ASSERT_EQ(inputs.size(), 1u);
    ASSERT_EQ(g.graph->ConnectDirect(sourcePins[0].Get(), inputs[0].Get(), nullptr), S_OK);
    ComPtr<IAMStreamSelect> select = SelectOf(g.splitter.Get());
    // Read before any output pin is connected: the renderer has to be created with the very type
    // that the audio pin will offer it.
    const CMediaType aac = InfoOf(select.Get(), kFirstAudio).type;
    ComPtr<IBaseFilter> videoRenderer = TypedRenderer::Create(MEDIATYPE_Video);
    ComPtr<IBaseFilter> audioRenderer = TypedRenderer::CreateForType(aac);
    ASSERT_EQ(g.graph->AddFilter(videoRenderer.Get(), L"Video renderer"), S_OK);
    ASSERT_EQ(g.graph->AddFilter(audioRenderer.Get(), L"Audio renderer"), S_OK);
    ASSERT_EQ(g.graph->ConnectDirect(OutputPin(g.splitter.Get(), L"Video").Get(),
                                     PinsOf(videoRenderer.Get(), PINDIR_INPUT)[0].Get(), nullptr),
              S_OK);
    const ComPtr<IPin> audioPin = OutputPin(g.splitter.Get(), L"Audio");
    ASSERT_EQ(g.graph->ConnectDirect(audioPin.Get(),
                                     PinsOf(audioRenderer.Get(), PINDIR_INPUT)[0].Get(), nullptr),
              S_OK);
    ComPtr<IMediaControl> control;
    ASSERT_EQ(g.graph.As(&control), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    // Index 6 is the Opus track, whose type differs from the AAC type the renderer was created
    // with.
    EXPECT_EQ(select->Enable(kTrackCount - 1, AMSTREAMSELECTENABLE_ENABLE),
              VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(InfoOf(select.Get(), kFirstAudio).flags, kInUse);
    EXPECT_EQ(InfoOf(select.Get(), kTrackCount - 1).flags, 0u);
    EXPECT_EQ(ConnectedType(audioPin.Get()), aac);
    control->Stop();
}

}  // namespace
