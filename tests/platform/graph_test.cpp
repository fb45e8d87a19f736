// The test graph: the asynchronous reader source read through a pulling pin, the sink's
// recording and receive modes through a pushing pin, and the graph's connection and state
// changes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/graph/test_async_source.h"
#include "tests/support/graph/test_graph.h"
#include "tests/support/graph/test_sink.h"

namespace {

using fixture::ReceiveMode;
using fixture::SinkEvent;
using fixture::SinkEventKind;
using fixture::SinkSample;
using fixture::TestAsyncSource;
using fixture::TestGraph;
using fixture::TestSink;

const CLSID kTestFilterClsid = {
    0x5B2E9A41, 0x7C03, 0x4F6D, {0x9E, 0x18, 0xA2, 0x4D, 0x61, 0xC7, 0x3B, 0x90}};

// The number of 100-nanosecond units in a second. IAsyncReader expresses byte positions as sample
// times multiplied by this, so byte 4 becomes 40000000.
const LONGLONG kUnits = 10000000;

const GUID kStreamSubtype = {
    0x3F1A2B4C, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// The number becomes the first field of the subtype, so TestType(1) and TestType(2) differ only
// there and compare as unequal. With FORMAT_None there is no format block to fill.
CMediaType TestType(DWORD number) {
    CMediaType mt(&MEDIATYPE_Video);
    const GUID subtype = {number, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_None);
    return mt;
}

// Each byte holds its own position, so a test can tell from the data alone where it was read. That
// holds up to 255, after which the values wrap; the sources here have at most 100 bytes.
std::vector<uint8_t> Counting(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++) {
        bytes[i] = static_cast<uint8_t>(i);
    }
    return bytes;
}

// An input pin that pulls: it takes the upstream pin's IAsyncReader when connecting.
class CPullPin : public CBasePin {
public:
    CPullPin(CBaseFilter *pFilter, CCritSec *pLock, HRESULT *phr)
        : CBasePin(NAME("Pull pin"), pFilter, pLock, phr, L"In", PINDIR_INPUT) {}

    // Accepts anything, so the type of the connection is left to the source.
    HRESULT CheckMediaType(const CMediaType *) override { return S_OK; }
    // The base class checks come first. If the upstream pin has no IAsyncReader, the error of
    // QueryInterface is returned and the connection fails with it, as the source test checks with
    // E_NOINTERFACE.
    HRESULT CheckConnect(IPin *pPin) override {
        const HRESULT hr = CBasePin::CheckConnect(pPin);
        if (FAILED(hr)) {
            return hr;
        }
        return pPin->QueryInterface(IID_IAsyncReader, m_pReader.ReceiveVoid());
    }
    // Drops the reference taken in CheckConnect, so the pin does not keep the upstream reader
    // alive and Reader() gives null after a disconnect.
    HRESULT BreakConnect() override {
        m_pReader.Reset();
        return S_OK;
    }

    // Lends the pointer without adding a reference; it is good only while the pin is connected.
    IAsyncReader *Reader() const { return m_pReader.Get(); }

private:
    ComPtr<IAsyncReader> m_pReader;
};

// One sample to be sent, with its payload and properties. A time counts only if its flag is set.
// The recording test compares start and stop even when the flag is off, so unset times are given
// as 0.
struct Delivery {
    std::vector<uint8_t> bytes;
    bool hasStart;
    REFERENCE_TIME start;
    bool hasStop;
    REFERENCE_TIME stop;
    bool syncPoint;
    bool preroll;
    bool discontinuity;
};

// An output pin that delivers what the test hands it, in buffers of at least 64 bytes.
class CPushPin : public CBaseOutputPin {
public:
    CPushPin(CBaseFilter *pFilter, CCritSec *pLock, HRESULT *phr)
        : CBaseOutputPin(NAME("Push pin"), pFilter, pLock, phr, L"Out") {}

    // Only the current m_type is accepted, so a test that wants another type sets it before
    // connecting.
    HRESULT CheckMediaType(const CMediaType *pmt) override {
        return *pmt == m_type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Offers a single type at position 0. Later positions end the enumeration with a success code,
    // while a negative one is an error.
    HRESULT GetMediaType(int iPosition, CMediaType *pMediaType) override {
        if (iPosition < 0) {
            return E_INVALIDARG;
        }
        if (iPosition > 0) {
            return VFW_S_NO_MORE_ITEMS;
        }
        *pMediaType = m_type;
        return S_OK;
    }
    // Raises the request to at least 2 buffers of 64 bytes and keeps anything larger: a request
    // for 3 buffers of 128 bytes goes through unchanged. The allocator may still settle on other
    // values, so the size it really gives is checked.
    HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pRequest) override {
        pRequest->cBuffers = pRequest->cBuffers > 2 ? pRequest->cBuffers : 2;
        pRequest->cbBuffer = pRequest->cbBuffer > 64 ? pRequest->cbBuffer : 64;
        ALLOCATOR_PROPERTIES actual = {};
        const HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
        if (FAILED(hr)) {
            return hr;
        }
        return actual.cbBuffer >= pRequest->cbBuffer ? S_OK : E_FAIL;
    }

    // Takes a buffer from the connection's allocator, fills it and hands it on. The pin must be
    // connected and active, and the bytes must fit the agreed buffer size. The result of Deliver
    // is returned as it is, so the tests see the sink's own answer.
    HRESULT Push(const Delivery &delivery) {
        ComPtr<IMediaSample> pSample;
        HRESULT hr = GetDeliveryBuffer(pSample.Receive(), nullptr, nullptr, 0);
        if (FAILED(hr)) {
            return hr;
        }
        BYTE *pBuffer = nullptr;
        pSample->GetPointer(&pBuffer);
        // An empty vector may have a null data pointer, which memcpy must not be given.
        if (!delivery.bytes.empty()) {
            std::memcpy(pBuffer, delivery.bytes.data(), delivery.bytes.size());
        }
        // Set for empty payloads too, since the sample would otherwise keep the length it came
        // with.
        pSample->SetActualDataLength(static_cast<LONG>(delivery.bytes.size()));
        // SetTime takes pointers to non-const values, hence the copies. A null pointer stands for
        // a time that is not set, so a sample can have a start without a stop.
        REFERENCE_TIME start = delivery.start;
        REFERENCE_TIME stop = delivery.stop;
        pSample->SetTime(delivery.hasStart ? &start : nullptr, delivery.hasStop ? &stop : nullptr);
        pSample->SetSyncPoint(delivery.syncPoint);
        pSample->SetPreroll(delivery.preroll);
        pSample->SetDiscontinuity(delivery.discontinuity);
        return Deliver(pSample.Get());
    }

    // Both the type offered and the one accepted; it is read when connecting, so changing it later
    // does not alter an existing connection.
    CMediaType m_type = TestType(1);
};

// A filter in the middle of a graph: it pulls from upstream and pushes downstream, and lets
// the test look around whenever its state changes.
class CTestFilter : public CBaseFilter {
public:
    // The pins are made in the body because they share m_csFilter, which exists only once the
    // members have been constructed.
    CTestFilter() : CBaseFilter(NAME("Test filter"), nullptr, &m_csFilter, kTestFilterClsid) {
        HRESULT hr = S_OK;
        m_pPull = new CPullPin(this, &m_csFilter, &hr);
        m_pPush = new CPushPin(this, &m_csFilter, &hr);
        EXPECT_EQ(hr, S_OK);
    }
    // The filter owns both pins. Pointers that tests take from m_pPull and m_pPush are valid only
    // as long as the filter lives.
    ~CTestFilter() override {
        delete m_pPull;
        delete m_pPush;
    }

    int GetPinCount() override { return 2; }
    // Pin 0 pulls and pin 1 pushes; any other index gives null. The cast gives both branches of
    // the conditional a common type.
    CBasePin *GetPin(int n) override {
        return n == 0 ? static_cast<CBasePin *>(m_pPull) : n == 1 ? m_pPush : nullptr;
    }

    // Here and in Pause and Run the callback comes before the base class acts. It therefore sees
    // which neighbours have already changed while this filter is still in its old state.
    STDMETHODIMP Stop() override {
        Notice("Stop");
        return CBaseFilter::Stop();
    }
    STDMETHODIMP Pause() override {
        Notice("Pause");
        return CBaseFilter::Pause();
    }
    STDMETHODIMP Run(REFERENCE_TIME tStart) override {
        Notice("Run");
        return CBaseFilter::Run(tStart);
    }

    CPullPin *m_pPull;
    CPushPin *m_pPush;
    // May be left empty. It runs inside the state change, on the thread that asked for it.
    std::function<void(const char *)> m_onStateChange;

private:
    void Notice(const char *change) {
        if (m_onStateChange) {
            m_onStateChange(change);
        }
    }

    CCritSec m_csFilter;
};

ComPtr<CTestFilter> NewTestFilter() {
    return ComPtr<CTestFilter>(new CTestFilter);
}

// ---------------------------------------------------------------------------------------------
// The source

TEST(GraphSourceTest, ConnectsToAPullingPinWithItsStreamType) {
    TestGraph graph;
    ComPtr<TestAsyncSource> source = TestAsyncSource::FromBytes(Counting(16));
    ComPtr<CTestFilter> filter = NewTestFilter();
    // Set before connecting, because the connection's media type is compared with it below.
    source->SetSubtype(kStreamSubtype);

    // Neither filter has been added yet, and the graph must refuse to connect strangers. The same
    // call succeeds once both are in.
    ASSERT_EQ(graph.ConnectDirect(source->OutputPin(), filter->m_pPull),
              static_cast<HRESULT>(VFW_E_NOT_IN_GRAPH));
    ASSERT_EQ(graph.AddFilter(source.Get(), L"Source"), S_OK);
    ASSERT_EQ(graph.AddFilter(filter.Get(), L"Filter"), S_OK);
    ASSERT_EQ(graph.ConnectDirect(source->OutputPin(), filter->m_pPull), S_OK);

    // The very same object, so what the filter pulls is counted and limited by the source under
    // test.
    EXPECT_EQ(filter->m_pPull->Reader(), source->Reader());
    AM_MEDIA_TYPE mt = {};
    ASSERT_EQ(source->OutputPin()->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(mt.majortype, MEDIATYPE_Stream);
    EXPECT_EQ(mt.subtype, kStreamSubtype);
    // ConnectionMediaType fills in a copy whose format block, if there is one, belongs to the
    // caller.
    FreeMediaType(mt);
    EXPECT_EQ(TestGraph::FindPin(source.Get(), L"Output").Get(), source->OutputPin());
    EXPECT_EQ(TestGraph::FindPin(source.Get(), PINDIR_OUTPUT).Get(), source->OutputPin());
    EXPECT_FALSE(TestGraph::FindPin(source.Get(), PINDIR_INPUT));

    EXPECT_EQ(graph.Disconnect(source->OutputPin()), S_OK);
    EXPECT_EQ(filter->m_pPull->Reader(), nullptr);
    // Takes IAsyncReader away from the output pin, so the query in CPullPin::CheckConnect fails
    // and its error has to come out of ConnectDirect unchanged.
    source->SetOffersReader(false);
    EXPECT_EQ(graph.ConnectDirect(source->OutputPin(), filter->m_pPull),
              static_cast<HRESULT>(E_NOINTERFACE));
}

// One read and its outcome; copied is the number of bytes that must have reached the buffer.
struct SyncReadCase {
    LONGLONG position;
    LONG length;
    HRESULT expected;
    LONG copied;
};

TEST(GraphSourceTest, SyncReadCopiesWhatIsAvailableAndReportsShortReads) {
    const std::vector<uint8_t> data = Counting(100);
    ComPtr<TestAsyncSource> source = TestAsyncSource::FromBytes(data);
    // Leaves 60 of the 100 bytes readable. A read of 10 at position 55 then gets bytes 55 to 59
    // and reports S_FALSE, and one at 60 gets nothing, though the data goes on.
    source->SetAvailable(60);
    const SyncReadCase cases[] = {
        {0, 10, S_OK, 10},        {50, 10, S_OK, 10},       {55, 10, S_FALSE, 5},
        {60, 4, S_FALSE, 0},      {1000, 4, S_FALSE, 0},    {0, 0, S_OK, 0},
        {-1, 4, E_INVALIDARG, 0}, {0, -1, E_INVALIDARG, 0},
    };
    for (const SyncReadCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.position) + "+" + std::to_string(c.length));
        // The filler 0xEE is 238, which does not occur in the data of 0 to 99, so an untouched
        // byte can't be mistaken for a copied one.
        std::vector<uint8_t> buffer(16, 0xEE);
        EXPECT_EQ(source->Reader()->SyncRead(c.position, c.length, buffer.data()), c.expected);
        for (LONG i = 0; i < 16; i++) {
            // The data is indexed only for copied bytes, so positions such as -1 and 1000 are
            // never used as an index.
            const uint8_t expected = i < c.copied ? data[c.position + i] : 0xEE;
            EXPECT_EQ(buffer[i], expected) << "byte " << i;
        }
    }
    // Of the eight reads the two with a negative argument are not counted, but the short and empty
    // ones are. The bytes add up as 10 + 10 + 5.
    EXPECT_EQ(source->SyncReadCount(), 6u);
    EXPECT_EQ(source->BytesRead(), 25u);
}

TEST(GraphSourceTest, AvailableLengthGrowsUpToTheTotal) {
    ComPtr<TestAsyncSource> source = TestAsyncSource::FromBytes(Counting(100));
    IAsyncReader *pReader = source->Reader();
    LONGLONG total = 0;
    LONGLONG available = 0;
    BYTE buffer[20];

    source->SetAvailable(10);
    ASSERT_EQ(pReader->Length(&total, &available), S_OK);
    EXPECT_EQ(total, 100);
    EXPECT_EQ(available, 10);
    // Only 10 of the 20 bytes are there yet. The same read succeeds in full once 50 are available.
    EXPECT_EQ(pReader->SyncRead(0, 20, buffer), S_FALSE);

    source->SetAvailable(50);
    ASSERT_EQ(pReader->Length(&total, &available), S_OK);
    EXPECT_EQ(available, 50);
    EXPECT_EQ(pReader->SyncRead(0, 20, buffer), S_OK);
    EXPECT_EQ(buffer[19], 19);

    // More than the total is cut down to the 100 bytes that exist.
    source->SetAvailable(1000);
    EXPECT_EQ(source->Available(), 100u);
    EXPECT_EQ(source->LengthCount(), 2u);

    // An estimate is a success code, so the lengths are still filled in. The failure further down
    // must leave them alone, which presetting both to -1 makes visible.
    source->SetLengthResult(VFW_S_ESTIMATED);
    EXPECT_EQ(pReader->Length(&total, &available), static_cast<HRESULT>(VFW_S_ESTIMATED));
    EXPECT_EQ(available, 100);
    source->SetLengthResult(E_FAIL);
    total = available = -1;
    EXPECT_EQ(pReader->Length(&total, &available), static_cast<HRESULT>(E_FAIL));
    EXPECT_EQ(total, -1);
    EXPECT_EQ(available, -1);
}

TEST(GraphSourceTest, ReadsFailAsToldCopyingNothing) {
    ComPtr<TestAsyncSource> source = TestAsyncSource::FromBytes(Counting(100));
    IAsyncReader *pReader = source->Reader();
    BYTE buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};

    // Reads are counted from 1: the first passes, the second fails and the third passes again.
    source->FailReadNumber(2);
    EXPECT_EQ(pReader->SyncRead(0, 4, buffer), S_OK);
    // The read before wrote 0 here. Putting the filler back shows whether the failing read touches
    // the buffer.
    buffer[0] = 0xEE;
    EXPECT_EQ(pReader->SyncRead(0, 4, buffer), static_cast<HRESULT>(E_FAIL));
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(pReader->SyncRead(0, 4, buffer), S_OK);

    source->SetReadFailure(E_ABORT);
    source->FailAllReads(true);
    EXPECT_EQ(pReader->SyncRead(0, 4, buffer), static_cast<HRESULT>(E_ABORT));
    EXPECT_EQ(pReader->SyncRead(8, 4, buffer), static_cast<HRESULT>(E_ABORT));
    source->FailAllReads(false);
    EXPECT_EQ(pReader->SyncRead(8, 4, buffer), S_OK);

    // Failed reads count as reads but add no bytes: three of the six succeeded with 4 bytes each.
    EXPECT_EQ(source->ReadCount(), 6u);
    EXPECT_EQ(source->BytesRead(), 12u);
}

class GraphRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Six buffers of 16 bytes, without alignment or prefix. The first test holds five samples
        // at once, and GetBuffer would wait forever if there were no free one. The 16 bytes are
        // also the limit that the request for 17 goes over.
        ALLOCATOR_PROPERTIES props = {6, 16, 1, 0};
        ASSERT_EQ(reader_->RequestAllocator(nullptr, &props, allocator_.Receive()), S_OK);
        // GetBuffer works only on a committed allocator, so this has to come before the first
        // SampleFor.
        ASSERT_EQ(allocator_->Commit(), S_OK);
    }
    void TearDown() override { allocator_->Decommit(); }

    // A sample asking for the bytes [first, end).
    ComPtr<IMediaSample> SampleFor(LONGLONG first, LONGLONG end) {
        ComPtr<IMediaSample> pSample;
        EXPECT_EQ(allocator_->GetBuffer(pSample.Receive(), nullptr, nullptr, 0), S_OK);
        // Positions travel as times: the bytes [4, 12) become 40000000 to 120000000. The end is
        // exclusive, so this asks for 8 bytes.
        REFERENCE_TIME start = first * kUnits;
        REFERENCE_TIME stop = end * kUnits;
        pSample->SetTime(&start, &stop);
        return pSample;
    }

    ComPtr<TestAsyncSource> source_ = TestAsyncSource::FromBytes(Counting(100));
    // Initialised from source_, so it has to be declared after it. It is a borrowed pointer that
    // lives as long as the source.
    IAsyncReader *reader_ = source_->Reader();
    ComPtr<IMemAllocator> allocator_;
};

TEST_F(GraphRequestTest, RequestsCompleteInOrderThroughWaitForNext) {
    ComPtr<IMediaSample> first = SampleFor(4, 12);
    // Runs 4 bytes past the end of the 100, so it is accepted and comes back short, with S_FALSE
    // and a length of 4.
    ComPtr<IMediaSample> last = SampleFor(96, 104);
    ASSERT_EQ(reader_->Request(first.Get(), 7), S_OK);
    ASSERT_EQ(reader_->Request(last.Get(), 8), S_OK);
    // Starts exactly at the end, where there is nothing to read, so it is refused at once and
    // never reaches the queue.
    ComPtr<IMediaSample> beyond = SampleFor(100, 104);
    EXPECT_EQ(reader_->Request(beyond.Get(), 9), HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));

    IMediaSample *pDone = nullptr;
    DWORD_PTR user = 0;
    // The caller gets back its own sample together with the number given to Request, which is how
    // it tells the answers apart.
    EXPECT_EQ(reader_->WaitForNext(0, &pDone, &user), S_OK);
    EXPECT_EQ(pDone, first.Get());
    EXPECT_EQ(user, 7u);
    BYTE *pData = nullptr;
    first->GetPointer(&pData);
    ASSERT_EQ(first->GetActualDataLength(), 8);
    EXPECT_EQ(pData[0], 4);
    EXPECT_EQ(pData[7], 11);

    EXPECT_EQ(reader_->WaitForNext(0, &pDone, &user), S_FALSE);
    EXPECT_EQ(pDone, last.Get());
    EXPECT_EQ(user, 8u);
    EXPECT_EQ(last->GetActualDataLength(), 4);

    // Both accepted requests have been collected, so the wait runs out, and the pointer left from
    // the last call must be cleared.
    EXPECT_EQ(reader_->WaitForNext(10, &pDone, &user), static_cast<HRESULT>(VFW_E_TIMEOUT));
    EXPECT_EQ(pDone, nullptr);

    // Reading into a sample counts as a read but not as a SyncRead. The three are the two accepted
    // requests and this one; the refused request isn't counted.
    EXPECT_EQ(reader_->SyncReadAligned(first.Get()), S_OK);
    EXPECT_EQ(source_->ReadCount(), 3u);
    EXPECT_EQ(source_->SyncReadCount(), 0u);

    ComPtr<IMediaSample> untimed = SampleFor(0, 4);
    // Without times the sample names no bytes, so the request can't be placed.
    untimed->SetTime(nullptr, nullptr);
    EXPECT_EQ(reader_->Request(untimed.Get(), 0), static_cast<HRESULT>(VFW_E_SAMPLE_TIME_NOT_SET));
    ComPtr<IMediaSample> tooLong = SampleFor(0, 17);
    EXPECT_EQ(reader_->SyncReadAligned(tooLong.Get()), static_cast<HRESULT>(E_INVALIDARG));
}

TEST_F(GraphRequestTest, FlushWakesAWaiterAndHandsBackWhatIsPending) {
    IMediaSample *pDone = nullptr;
    DWORD_PTR user = 0;
    // Waits without a limit on another thread, with nothing requested, so only a flush can end it.
    // The result pointers are local to the thread, apart from those used by the test.
    std::future<HRESULT> waiter = std::async(std::launch::async, [&] {
        IMediaSample *pSample = nullptr;
        DWORD_PTR dwUser = 0;
        return reader_->WaitForNext(INFINITE, &pSample, &dwUser);
    });
    // Running into the timeout is the expected outcome here: it shows that the wait really blocks.
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    ComPtr<IMediaSample> pending = SampleFor(0, 4);

    // The pin's own IPin flush is an output pin's refusal, apart from the reader's.
    EXPECT_EQ(source_->OutputPin()->BeginFlush(), static_cast<HRESULT>(E_UNEXPECTED));
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    ASSERT_EQ(reader_->BeginFlush(), S_OK);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), static_cast<HRESULT>(VFW_E_WRONG_STATE));

    // While flushing, new requests are refused; the same sample is accepted again after EndFlush.
    EXPECT_EQ(reader_->Request(pending.Get(), 1), static_cast<HRESULT>(VFW_E_WRONG_STATE));
    ASSERT_EQ(reader_->EndFlush(), S_OK);
    ASSERT_EQ(reader_->Request(pending.Get(), 1), S_OK);
    // This time a request is outstanding when the flush begins. It has to be handed back so that
    // the caller regains its sample. The next wait must then return at once with an error, even
    // with INFINITE, since nothing more will come.
    ASSERT_EQ(reader_->BeginFlush(), S_OK);
    EXPECT_EQ(reader_->WaitForNext(INFINITE, &pDone, &user), S_OK);
    EXPECT_EQ(pDone, pending.Get());
    EXPECT_EQ(reader_->WaitForNext(INFINITE, &pDone, &user),
              static_cast<HRESULT>(VFW_E_WRONG_STATE));
    EXPECT_EQ(pDone, nullptr);
    ASSERT_EQ(reader_->EndFlush(), S_OK);
    // After EndFlush an empty queue is again a matter of waiting, so the answer is a timeout and
    // no longer a wrong state.
    EXPECT_EQ(reader_->WaitForNext(0, &pDone, &user), static_cast<HRESULT>(VFW_E_TIMEOUT));
}

// ---------------------------------------------------------------------------------------------
// The sink

class GraphSinkTest : public ::testing::Test {
protected:
    // The filters are added but not connected, so that a test can first choose the sink's
    // allocator or accepted type, which take effect when connecting.
    void SetUp() override {
        ASSERT_EQ(graph_.AddFilter(filter_.Get(), L"Filter"), S_OK);
        ASSERT_EQ(graph_.AddFilter(sink_.Get(), L"Sink"), S_OK);
    }

    // Pausing makes the pins active and their allocator usable, which Push needs. A failing ASSERT
    // in here leaves only this helper, not the test that called it.
    void ConnectAndPause() {
        ASSERT_EQ(graph_.ConnectDirect(push(), sink_->InputPin()), S_OK);
        ASSERT_EQ(graph_.Pause(), S_OK);
    }

    CPushPin *push() const { return filter_->m_pPush; }

    // Sends a plain sample without times or flags, for tests that care only about the answer and
    // the payload.
    HRESULT PushBytes(std::vector<uint8_t> bytes) {
        return push()->Push({std::move(bytes), false, 0, false, 0, false, false, false});
    }

    // Uses a thread of its own because the push may block inside the sink. The task uses the
    // fixture, so the test must collect the result before it ends.
    std::future<HRESULT> PushInBackground() {
        return std::async(std::launch::async, [this] { return PushBytes({9}); });
    }

    ComPtr<CTestFilter> filter_ = NewTestFilter();
    ComPtr<TestSink> sink_ = TestSink::Create();
    // Declared last and so destroyed first, while filter_ and sink_ still hold their references.
    TestGraph graph_;
};

class GraphSinkAllocatorTest : public GraphSinkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(GraphSinkAllocatorTest, RecordsSamplesAndStreamCallsInOrder) {
    const bool sinkOffersAllocator = GetParam();
    // The allocator is agreed on while connecting, so both settings must come before
    // ConnectAndPause.
    sink_->SetOffersAllocator(sinkOffersAllocator);
    // Both numbers lie above the push pin's minimum of 2 buffers and 64 bytes, so 3 and 128 must
    // come out whichever side provides the allocator.
    sink_->SetAllocatorRequirements({3, 128, 1, 0});
    ConnectAndPause();
    EXPECT_EQ(sink_->UsesOwnAllocator(), sinkOffersAllocator);
    EXPECT_EQ(sink_->AllocatorProperties().cBuffers, 3);
    EXPECT_EQ(sink_->AllocatorProperties().cbBuffer, 128);
    EXPECT_EQ(sink_->ConnectedType(), push()->m_type);

    // Together these cover a sample with both times, one with only a negative start, and one with
    // neither and no data. Each also sets a different flag.
    const Delivery deliveries[] = {
        {{1, 2, 3}, true, 0, true, 400000, true, false, false},
        {{4}, true, -100, false, 0, false, true, false},
        {{}, false, 0, false, 0, false, false, true},
    };
    ASSERT_EQ(push()->DeliverNewSegment(10, 1000, 2.0), S_OK);
    for (const Delivery &delivery : deliveries) {
        EXPECT_EQ(push()->Push(delivery), S_OK);
    }
    ASSERT_EQ(push()->DeliverEndOfStream(), S_OK);
    // A timeout of zero is enough, because the call above reaches the sink on this thread before
    // it returns.
    EXPECT_TRUE(sink_->WaitForEndOfStream(0));

    const std::vector<SinkEvent> events = sink_->Events();
    // One segment, three samples and the end of the stream. The samples therefore sit at events 1
    // to 3, which the loop reaches as i + 1.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].kind, SinkEventKind::NewSegment);
    EXPECT_EQ(events[0].segmentStart, 10);
    EXPECT_EQ(events[0].segmentStop, 1000);
    EXPECT_EQ(events[0].rate, 2.0);
    EXPECT_EQ(events[4].kind, SinkEventKind::EndOfStream);
    const std::vector<SinkSample> samples = sink_->Samples();
    ASSERT_EQ(samples.size(), 3u);
    for (size_t i = 0; i < samples.size(); i++) {
        SCOPED_TRACE(i);
        const Delivery &sent = deliveries[i];
        const SinkSample &got = samples[i];
        EXPECT_EQ(events[i + 1].kind, SinkEventKind::Sample);
        EXPECT_EQ(got.data, sent.bytes);
        // The size of the buffer and not of the data: 128 even for the sample that carries no
        // bytes.
        EXPECT_EQ(got.bufferSize, 128);
        EXPECT_EQ(got.hasStart, sent.hasStart);
        EXPECT_EQ(got.start, sent.start);
        EXPECT_EQ(got.hasStop, sent.hasStop);
        EXPECT_EQ(got.stop, sent.stop);
        EXPECT_FALSE(got.hasMediaTime);
        EXPECT_EQ(got.syncPoint, sent.syncPoint);
        EXPECT_EQ(got.preroll, sent.preroll);
        EXPECT_EQ(got.discontinuity, sent.discontinuity);
    }
    EXPECT_EQ(sink_->Log().receiveCalls, 3u);
}

// Runs the test once with the push pin's allocator and once with the sink's.
INSTANTIATE_TEST_SUITE_P(SinkAndOwnAllocator, GraphSinkAllocatorTest, ::testing::Bool());

TEST_F(GraphSinkTest, AcceptsOnlyTheChosenType) {
    sink_->AcceptOnly(TestType(2));
    // The push pin offers only TestType(1) at this point. The recorded check shows that the sink
    // was really asked and that the connection didn't fail for some other reason.
    EXPECT_TRUE(FAILED(graph_.ConnectDirect(push(), sink_->InputPin())));
    ASSERT_FALSE(sink_->CheckedTypes().empty());
    EXPECT_EQ(sink_->CheckedTypes()[0], TestType(1));

    push()->m_type = TestType(2);
    ASSERT_EQ(graph_.ConnectDirect(push(), sink_->InputPin()), S_OK);
    EXPECT_EQ(sink_->ConnectedType(), TestType(2));
}

TEST_F(GraphSinkTest, RefusingAndFailingModesAnswerUntilAFlush) {
    ConnectAndPause();
    // The number lets one sample through before the mode takes hold, so the first push succeeds
    // and the later ones are refused.
    sink_->SetReceiveMode(ReceiveMode::Refuse, 1);
    EXPECT_EQ(PushBytes({1}), S_OK);
    EXPECT_EQ(PushBytes({2}), S_FALSE);
    EXPECT_EQ(PushBytes({3}), S_FALSE);

    sink_->SetReceiveFailure(E_ABORT);
    sink_->SetReceiveMode(ReceiveMode::Fail);
    // No count was given, so the very next sample fails, with the code set just above.
    EXPECT_EQ(PushBytes({4}), static_cast<HRESULT>(E_ABORT));

    ASSERT_EQ(push()->DeliverBeginFlush(), S_OK);
    // In the middle of a flush the sink refuses with S_FALSE and no longer with E_ABORT. After
    // EndFlush it accepts again without the mode being reset by the test.
    EXPECT_EQ(PushBytes({5}), S_FALSE);
    ASSERT_EQ(push()->DeliverEndFlush(), S_OK);
    EXPECT_EQ(PushBytes({6}), S_OK);

    const std::vector<SinkSample> samples = sink_->Samples();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].data, std::vector<uint8_t>{1});
    EXPECT_EQ(samples[1].data, std::vector<uint8_t>{6});
    EXPECT_EQ(sink_->Count(SinkEventKind::BeginFlush), 1u);
    EXPECT_EQ(sink_->Count(SinkEventKind::EndFlush), 1u);
    // Counts all six pushes, including the refused and failed ones, while only samples 1 and 6
    // were recorded.
    EXPECT_EQ(sink_->Log().receiveCalls, 6u);
}

TEST_F(GraphSinkTest, SlowSinkSleepsInEveryReceive) {
    ConnectAndPause();
    sink_->SetReceiveDelay(40);
    // A steady clock, since a change of the system time must not disturb the measurement.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(PushBytes({1}), S_OK);
    EXPECT_EQ(PushBytes({2}), S_OK);
    // Two receives of 40 ms each. Only the lower bound is checked, because a busy machine may take
    // longer.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(80));
    EXPECT_TRUE(sink_->WaitForSamples(2, 0));
}

// A way to free a blocked push, with the result that push must return and the number of samples
// the sink must hold afterwards. That number includes the one sent before the block.
struct BlockRelease {
    const char *name;
    std::function<void()> release;
    HRESULT expected;
    size_t recorded;
};

TEST_F(GraphSinkTest, BlockedReceiveIsReleasedByUnblockFlushOrStop) {
    // Only unblocking lets the waiting sample through, which makes two recorded. A flush or a stop
    // throws it away, each with its own result, and leaves one.
    const BlockRelease releases[] = {
        {"unblock", [this] { sink_->Unblock(); }, S_OK, 2},
        {"flush",
         [this] {
             push()->DeliverBeginFlush();
             push()->DeliverEndFlush();
         },
         S_FALSE, 1},
        {"stop", [this] { graph_.Stop(); }, VFW_E_WRONG_STATE, 1},
    };
    ConnectAndPause();
    for (const BlockRelease &release : releases) {
        SCOPED_TRACE(release.name);
        // Brings the graph back to paused, so that a round does not depend on how the one before
        // ended. The log is cleared for the same reason, as the counts below are for one round.
        ASSERT_EQ(graph_.Pause(), S_OK);
        sink_->ClearLog();
        // The first sample passes and the next one blocks.
        sink_->SetReceiveMode(ReceiveMode::Block, 1);
        EXPECT_EQ(PushBytes({1}), S_OK);
        std::future<HRESULT> blocked = PushInBackground();
        // Without this the release could run before the other thread has reached the sink, and the
        // push would then block with nothing left to free it.
        ASSERT_TRUE(sink_->WaitForBlockedReceive(5000));
        EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);

        release.release();
        // A bounded wait, so that a sink which isn't released is reported here before get() would
        // block.
        ASSERT_EQ(blocked.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(blocked.get(), release.expected);
        EXPECT_EQ(sink_->Samples().size(), release.recorded);
        EXPECT_EQ(sink_->Log().blockedReceives, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// The graph

TEST(GraphTest, ChangesStateDownstreamFirstAndTearsDownEveryConnection) {
    ComPtr<TestAsyncSource> source = TestAsyncSource::FromBytes(Counting(16));
    ComPtr<CTestFilter> filter = NewTestFilter();
    ComPtr<TestSink> sink = TestSink::Create();
    std::vector<std::string> log;
    // Records what the filter in the middle sees of its neighbours. In the numbers 0 is stopped, 1
    // paused and 2 running.
    filter->m_onStateChange = [&](const char *change) {
        FILTER_STATE sinkState = State_Stopped;
        FILTER_STATE sourceState = State_Stopped;
        sink->GetState(0, &sinkState);
        source->GetState(0, &sourceState);
        log.push_back(std::string(change) + " sink " + std::to_string(sinkState) + " source " +
                      std::to_string(sourceState));
    };
    {
        // The graph lives in a scope of its own while the filters are held outside it, so what its
        // destructor leaves behind can be examined afterwards.
        TestGraph graph;
        ASSERT_EQ(graph.AddFilter(source.Get(), L"Source"), S_OK);
        ASSERT_EQ(graph.AddFilter(filter.Get(), L"Filter"), S_OK);
        ASSERT_EQ(graph.AddFilter(sink.Get(), L"Sink"), S_OK);
        ASSERT_EQ(graph.ConnectDirect(source->OutputPin(), filter->m_pPull), S_OK);
        ASSERT_EQ(graph.ConnectDirect(filter->m_pPush, sink->InputPin()), S_OK);
        // The sink comes first, so that a filter downstream is ready before anything upstream can
        // start sending.
        const std::vector<IBaseFilter *> expectedOrder = {sink.Get(), filter.Get(), source.Get()};
        EXPECT_EQ(graph.StateChangeOrder(), expectedOrder);

        EXPECT_EQ(graph.Pause(), S_OK);
        EXPECT_EQ(graph.Run(), S_OK);
        EXPECT_EQ(graph.State(), State_Running);
        EXPECT_EQ(graph.Stop(), S_OK);
        // Left running on purpose: the destructor has to stop the graph itself.
        EXPECT_EQ(graph.Run(), S_OK);
    }
    // "Pause sink 1 source 0" means that the sink had already paused and the source had not, which
    // is the downstream-first order. Going straight from running to stopped passes through paused,
    // and so does going from stopped to running. Pause, Run, Stop and Run give the first six
    // entries; the last two come from the destructor.
    const std::vector<std::string> expectedLog = {
        "Pause sink 1 source 0", "Run sink 2 source 1",   "Pause sink 1 source 2",
        "Stop sink 0 source 1",  "Pause sink 1 source 0", "Run sink 2 source 1",
        "Pause sink 1 source 2", "Stop sink 0 source 1",
    };
    EXPECT_EQ(log, expectedLog);
    ComPtr<IPin> peer;
    // Asked of pins from both connections, as the graph has to undo each of them and not only the
    // last one made.
    EXPECT_EQ(source->OutputPin()->ConnectedTo(peer.Receive()),
              static_cast<HRESULT>(VFW_E_NOT_CONNECTED));
    EXPECT_EQ(sink->InputPin()->ConnectedTo(peer.Receive()),
              static_cast<HRESULT>(VFW_E_NOT_CONNECTED));
    EXPECT_EQ(filter->m_pPush->ConnectedTo(peer.Receive()),
              static_cast<HRESULT>(VFW_E_NOT_CONNECTED));
    // An empty name shows that the sink has left the graph, since "Sink" was the name it was given
    // on being added.
    FILTER_INFO info = {};
    ASSERT_EQ(sink->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.achName[0], L'\0');
}

}  // namespace
