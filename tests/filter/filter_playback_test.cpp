// Playback end to end: reader source -> splitter -> recording sinks. Every payload arrives in
// file order with its time, bytes and flags; end of stream follows the last one.
#include <gtest/gtest.h>

#include <atomic>

#include "tests/filter/filter_test_support.h"

namespace fixture {
namespace {

// Checks one sink's whole log: a segment from 0, the payloads in order, then end of stream.
void ExpectDelivered(const TestSink &sink, const std::vector<Payload> &expected) {
    const std::vector<SinkEvent> events = sink.Events();
    ASSERT_EQ(events.size(), expected.size() + 2);
    EXPECT_EQ(events.front().kind, SinkEventKind::NewSegment);
    EXPECT_EQ(events.front().segmentStart, 0);
    EXPECT_EQ(events.front().segmentStop, OPEN_ENDED_STOP);
    EXPECT_EQ(events.front().rate, 1.0);
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE(i);
        const SinkEvent &event = events[i + 1];
        ASSERT_EQ(event.kind, SinkEventKind::Sample);
        EXPECT_TRUE(event.sample.hasStart);
        EXPECT_FALSE(event.sample.hasStop);
        EXPECT_EQ(event.sample.start, expected[i].time);
        EXPECT_EQ(event.sample.data, expected[i].data);
        EXPECT_EQ(event.sample.syncPoint, expected[i].sync);
        EXPECT_EQ(event.sample.discontinuity, i == 0);
        EXPECT_FALSE(event.sample.preroll);
    }
    EXPECT_EQ(events.back().kind, SinkEventKind::EndOfStream);
}

// onMetaData, both sequence headers, then H.264 frames with composition offsets and AAC
// frames; later in the file a second pair of sequence headers and a command frame, none of
// which is delivered.
TestFile AvcAacFile() {
    TestFile file;
    FlvWriter writer;
    writer.Script(OnMetaData({{"duration", Amf::Num(1.0)}}));
    writer.AvcSequenceHeader(0, AvcRecord1080p());
    writer.AacSequenceHeader(0, kAacConfig);
    for (uint32_t i = 0; i < 20; i++) {
        const uint32_t time = i * 40;
        const int32_t composition = i % 3 == 0 ? 0 : 80;
        const bool key = i % 8 == 0;
        Payload video{(time + composition) * kMs, PayloadBytes(300 + i, i), key};
        writer.AvcNalu(key ? 1 : 2, time, composition, video.data);
        file.video.push_back(video);
        Payload audio{time * kMs, PayloadBytes(150 + i, 100 + i), true};
        writer.AacRaw(time, audio.data);
        file.audio.push_back(audio);
        if (i == 10) {
            writer.AvcSequenceHeader(time, AvcRecord1080p());
            writer.AacSequenceHeader(time, kAacConfig);
            writer.Video(5, FLV_VIDEO_AVC, time, {0x00, 0x00, 0x00, 0x00, 0x01});
        }
    }
    file.bytes = writer.bytes();
    return file;
}

TEST(FilterPlayback, EveryPayloadArrivesInFileOrder) {
    struct Case {
        const char *name;
        TestFile file;
    };
    const Case cases[] = {
        {"H.263 and MP3", H263Mp3File(2000)},
        {"H.264 and AAC", AvcAacFile()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SplitterGraph g(c.file.bytes);
        g.ConnectAll();
        ASSERT_EQ(g.graph.Run(), S_OK);
        ASSERT_TRUE(g.video->WaitForEndOfStream(kWaitMs));
        ASSERT_TRUE(g.audio->WaitForEndOfStream(kWaitMs));
        ExpectDelivered(*g.video.Get(), c.file.video);
        ExpectDelivered(*g.audio.Get(), c.file.audio);
        ASSERT_EQ(g.graph.Stop(), S_OK);
    }
}

TEST(FilterPlayback, UnconnectedAudioPinTakesNoPart) {
    const TestFile file = H263Mp3File(1000);
    SplitterGraph g(file.bytes);
    ASSERT_EQ(g.ConnectInput(), S_OK);
    ASSERT_EQ(g.ConnectVideo(), S_OK);
    ASSERT_EQ(g.graph.Pause(), S_OK);
    ASSERT_TRUE(g.video->WaitForEndOfStream(kWaitMs));
    ExpectDelivered(*g.video.Get(), file.video);
    EXPECT_TRUE(g.audio->Events().empty());
}

TEST(FilterPlayback, TruncatedFileEndsWithEndOfStream) {
    const TestFile file = H263Mp3File(1000, 10, 600, false);
    const size_t lastTagSize = 11 + 1 + file.video.back().data.size() + 4;
    struct Case {
        const char *name;
        size_t cut;   // bytes removed from the end
        size_t lost;  // payloads not delivered
    };
    const Case cases[] = {
        {"last PreviousTagSize cut", 2, 0},
        {"last tag's data cut", 100, 1},
        {"last tag's header cut", lastTagSize - 5, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = file.bytes;
        bytes.resize(bytes.size() - c.cut);
        SplitterGraph g(bytes);
        g.ConnectAll();
        ASSERT_EQ(g.graph.Pause(), S_OK);
        ASSERT_TRUE(g.video->WaitForEndOfStream(kWaitMs));
        ExpectDelivered(*g.video.Get(),
                        std::vector<Payload>(file.video.begin(), file.video.end() - c.lost));
    }
}

TEST(FilterPlayback, PauseRestartsOnlyAfterStop) {
    const TestFile file = H263Mp3File(500);
    SplitterGraph g(file.bytes);
    g.ConnectAll();
    ASSERT_EQ(g.graph.Pause(), S_OK);
    ASSERT_TRUE(g.video->WaitForEndOfStream(kWaitMs));
    ASSERT_EQ(g.graph.Run(), S_OK);
    ASSERT_EQ(g.graph.Pause(), S_OK);
    EXPECT_EQ(g.video->Count(SinkEventKind::NewSegment), 1u);

    ASSERT_EQ(g.graph.Stop(), S_OK);
    EXPECT_FALSE(g.splitter->ThreadExists());
    g.video->ClearLog();
    g.audio->ClearLog();
    ASSERT_EQ(g.graph.Pause(), S_OK);
    ASSERT_TRUE(g.video->WaitForEndOfStream(kWaitMs));
    ASSERT_TRUE(g.audio->WaitForEndOfStream(kWaitMs));
    ExpectDelivered(*g.video.Get(), file.video);
    ExpectDelivered(*g.audio.Get(), file.audio);
}

TEST(FilterPlayback, PausingWithoutAnInputRunsNothing) {
    CFilter *splitter = nullptr;
    ComPtr<IBaseFilter> filter = CreateSplitter(&splitter);
    ASSERT_EQ(filter->Pause(), S_OK);
    EXPECT_FALSE(splitter->ThreadExists());
    ASSERT_EQ(filter->Run(0), S_OK);
    ASSERT_EQ(filter->Stop(), S_OK);
}

// A system memory allocator whose Commit fails, so that the output pin feeding it cannot
// become active.
class CUncommittableAllocator : public IMemAllocator {
public:
    CUncommittableAllocator() {
        CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                         m_inner.ReceiveVoid());
    }
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        if (riid != IID_IUnknown && riid != IID_IMemAllocator) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return GetInterface(this, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG count = --m_cRef;
        if (count == 0) {
            delete this;
        }
        return count;
    }
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES *pRequest,
                               ALLOCATOR_PROPERTIES *pActual) override {
        return m_inner->SetProperties(pRequest, pActual);
    }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES *pProps) override {
        return m_inner->GetProperties(pProps);
    }
    STDMETHODIMP Commit() override { return E_OUTOFMEMORY; }
    STDMETHODIMP Decommit() override { return m_inner->Decommit(); }
    STDMETHODIMP GetBuffer(IMediaSample **ppBuffer, REFERENCE_TIME *pStartTime,
                           REFERENCE_TIME *pEndTime, DWORD dwFlags) override {
        return m_inner->GetBuffer(ppBuffer, pStartTime, pEndTime, dwFlags);
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample *pBuffer) override {
        return m_inner->ReleaseBuffer(pBuffer);
    }

private:
    virtual ~CUncommittableAllocator() = default;
    std::atomic<ULONG> m_cRef{0};
    ComPtr<IMemAllocator> m_inner;
};

class CUncommittableSinkPin : public CBaseInputPin {
public:
    CUncommittableSinkPin(CBaseFilter *filter, CCritSec *lock, HRESULT *result)
        : CBaseInputPin(L"Input", filter, lock, result, L"Input") {}
    HRESULT CheckMediaType(const CMediaType *) override { return S_OK; }
    STDMETHODIMP GetAllocator(IMemAllocator **ppAllocator) override {
        return GetInterface(new CUncommittableAllocator, reinterpret_cast<void **>(ppAllocator));
    }
};

class CUncommittableSink : public CBaseFilter {
public:
    CUncommittableSink() : CBaseFilter(L"Sink", nullptr, &m_csFilter, GUID_NULL) {
        HRESULT hr = S_OK;
        m_pPin = new CUncommittableSinkPin(this, &m_csFilter, &hr);
    }
    ~CUncommittableSink() override { delete m_pPin; }
    int GetPinCount() override { return 1; }
    CBasePin *GetPin(int n) override { return n == 0 ? m_pPin : nullptr; }
    IPin *InputPin() { return m_pPin; }

private:
    CCritSec m_csFilter;
    CUncommittableSinkPin *m_pPin = nullptr;
};

// A pin that cannot become active fails Pause, and the pins activated before it are made
// inactive again: the filter stays stopped with no delivery thread left behind.
TEST(FilterPlayback, FailedPauseLeavesNoPinActive) {
    const TestFile file = H263Mp3File(1000);
    SplitterGraph g(file.bytes);
    ComPtr<CUncommittableSink> badSink(new CUncommittableSink);
    ASSERT_EQ(g.graph.AddFilter(badSink.Get(), L"Bad sink"), S_OK);
    ASSERT_EQ(g.ConnectInput(), S_OK);
    ASSERT_EQ(g.ConnectVideo(), S_OK);
    ASSERT_EQ(g.graph.ConnectDirect(g.AudioPin().Get(), badSink->InputPin()), S_OK);

    EXPECT_EQ(g.filter->Pause(), E_OUTOFMEMORY);
    FILTER_STATE state = State_Running;
    EXPECT_EQ(g.filter->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_FALSE(g.splitter->ThreadExists());
    EXPECT_FALSE(static_cast<COutputPin *>(g.splitter->GetPin(1))->DeliveryThreadExists());

    // Without the pin that cannot start, the filter pauses and plays.
    ASSERT_EQ(g.graph.Disconnect(g.AudioPin().Get()), S_OK);
    ASSERT_EQ(g.graph.Pause(), S_OK);
    ASSERT_TRUE(g.video->WaitForEndOfStream(kWaitMs));
    ExpectDelivered(*g.video.Get(), file.video);
}

// The framework stops a filter and disconnects it before the last release; without that
// order the splitter still ends its threads and closes its engine.
TEST(FilterPlayback, ReleasingAPausedConnectedFilterLeavesNothingBehind) {
    const LONG objectsBefore = CBaseObject::ObjectsActive();
    {
        const TestFile file = H263Mp3File(5000, 10, 4000);
        ComPtr<TestAsyncSource> source = TestAsyncSource::FromBytes(file.bytes);
        ComPtr<TestSink> sink = TestSink::Create();
        CFilter *splitter = nullptr;
        ComPtr<IBaseFilter> filter = CreateSplitter(&splitter);
        ComPtr<IPin> input = TestGraph::FindPin(filter.Get(), L"Input");
        ASSERT_EQ(source->OutputPin()->Connect(input.Get(), nullptr), S_OK);
        ComPtr<IPin> video = TestGraph::FindPin(filter.Get(), L"Video");
        ASSERT_EQ(video->Connect(sink->InputPin(), nullptr), S_OK);
        video.Reset();
        input.Reset();

        // Stopping the sink while it holds the splitter's delivery thread ends that thread's
        // run for good, so the sink can let go of its pin.
        sink->SetReceiveMode(ReceiveMode::Block, 3);
        ASSERT_EQ(sink->Pause(), S_OK);
        ASSERT_EQ(filter->Pause(), S_OK);
        ASSERT_TRUE(sink->WaitForBlockedReceive(kWaitMs));
        ASSERT_EQ(sink->Stop(), S_OK);
        // Only the neighbours let go of the splitter's pins.
        ASSERT_EQ(sink->InputPin()->Disconnect(), S_OK);
        ASSERT_EQ(source->OutputPin()->Disconnect(), S_OK);
        EXPECT_TRUE(splitter->ThreadExists());
        Watchdog dog(10, "releasing a paused splitter");
        filter.Reset();
    }
    EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore);
}

}  // namespace
}  // namespace fixture
