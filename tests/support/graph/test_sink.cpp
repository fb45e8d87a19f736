/*
 * Receives a media stream through one input pin, copies what arrives into an ordered log and lets
 * tests decide how each sample is answered. The pin runs the base class checks and then hands the
 * call to the filter, which applies the receive mode and records it. Connection settings are kept
 * under the filter lock, while the log, the mode and the flush and stop state are kept under
 * m_mutex. Code holding the filter lock may take m_mutex, so the filter lock must not be taken
 * while m_mutex is held. One condition variable serves both blocked Receive calls and waiting
 * tests.
 */
#include "tests/support/graph/test_sink.h"

#include <chrono>
#include <new>
#include <utility>

namespace fixture {

namespace {

const CLSID kTestSinkClsid = {
    0x1E8B5F27, 0xA46C, 0x4D03, {0x8F, 0x92, 0x6B, 0xD0, 0x37, 0xE4, 0x5C, 0x19}};

// Copies everything out of the sample, because upstream may reuse its buffer once Receive has
// returned.
SinkSample DescribeSample(IMediaSample *pSample) {
    SinkSample sample;
    BYTE *pData = nullptr;
    const LONG length = pSample->GetActualDataLength();
    if (SUCCEEDED(pSample->GetPointer(&pData)) && pData != nullptr && length > 0) {
        sample.data.assign(pData, pData + length);
    }
    sample.bufferSize = pSample->GetSize();
    const HRESULT hrTime = pSample->GetTime(&sample.start, &sample.stop);
    // GetTime succeeds with a code other than S_OK when only the start time is set, so success
    // proves a start and S_OK alone proves a stop.
    sample.hasStart = SUCCEEDED(hrTime);
    sample.hasStop = hrTime == S_OK;
    if (!sample.hasStart) {
        sample.start = 0;
    }
    if (!sample.hasStop) {
        sample.stop = 0;
    }
    LONGLONG mediaStart = 0;
    LONGLONG mediaStop = 0;
    sample.hasMediaTime = pSample->GetMediaTime(&mediaStart, &mediaStop) == S_OK;
    sample.syncPoint = pSample->IsSyncPoint() == S_OK;
    sample.preroll = pSample->IsPreroll() == S_OK;
    sample.discontinuity = pSample->IsDiscontinuity() == S_OK;
    AM_MEDIA_TYPE *pmt = nullptr;
    if (pSample->GetMediaType(&pmt) == S_OK && pmt != nullptr) {
        sample.hasMediaType = SUCCEEDED(sample.mediaType.Set(*pmt));
        // GetMediaType hands over a type the caller must free; mediaType keeps its own copy.
        DeleteMediaType(pmt);
    }
    return sample;
}

// An EndOfStream has arrived since the last flush.
bool EndOfStreamInCurrentRun(const SinkLog &log) {
    // Searches from the newest event back. EndOfStream, BeginFlush, EndFlush, Sample gives false
    // because EndFlush is met first; EndOfStream, NewSegment gives true.
    for (auto event = log.events.rbegin(); event != log.events.rend(); ++event) {
        if (event->kind == SinkEventKind::EndOfStream) {
            return true;
        }
        if (event->kind == SinkEventKind::BeginFlush || event->kind == SinkEventKind::EndFlush) {
            return false;
        }
    }
    return false;
}

size_t CountOf(const SinkLog &log, SinkEventKind kind) {
    size_t count = 0;
    for (const SinkEvent &event : log.events) {
        count += event.kind == kind ? 1 : 0;
    }
    return count;
}

}  // namespace

// Connection settings live here under the filter lock, like the connection they steer; the
// streaming state and the log live in the filter under its own lock.
class TestSinkPin : public CBaseInputPin {
public:
    TestSinkPin(TestSink *pSink, CCritSec *pLock, HRESULT *phr)
        : CBaseInputPin(NAME("Test sink input"), pSink, pLock, phr, L"Input"), m_pSink(pSink) {}

    HRESULT CheckMediaType(const CMediaType *pmt) override { return m_pSink->CheckType(pmt); }

    STDMETHODIMP GetAllocator(IMemAllocator **ppAllocator) override {
        if (ppAllocator == nullptr) {
            return E_POINTER;
        }
        // The filter lock keeps the setting and the remembered allocator in step with the
        // connection.
        CAutoLock lock(m_pLock);
        if (!m_bOffersAllocator) {
            *ppAllocator = nullptr;
            return VFW_E_NO_ALLOCATOR;
        }
        const HRESULT hr = CBaseInputPin::GetAllocator(ppAllocator);
        if (SUCCEEDED(hr)) {
            m_pOwnAllocator = ComPtr<IMemAllocator>(*ppAllocator);
        }
        return hr;
    }

    STDMETHODIMP NotifyAllocator(IMemAllocator *pAllocator, BOOL bReadOnly) override {
        CAutoLock lock(m_pLock);
        const HRESULT hr = CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
        if (SUCCEEDED(hr)) {
            // Compares identity: upstream may ask for this pin's allocator and still announce
            // another one.
            m_bUsesOwnAllocator = m_pOwnAllocator.Get() == pAllocator;
        }
        return hr;
    }

    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES *pProps) override {
        if (pProps == nullptr) {
            return E_POINTER;
        }
        CAutoLock lock(m_pLock);
        if (!m_bHasRequirements) {
            return E_NOTIMPL;
        }
        *pProps = m_requirements;
        return S_OK;
    }

    STDMETHODIMP Receive(IMediaSample *pSample) override {
        // Counted before the base checks, so that calls they turn away show up in receiveCalls
        // too.
        m_pSink->CountReceive();
        const HRESULT hr = CBaseInputPin::Receive(pSample);
        // S_FALSE, the answer during a flush, counts as success for SUCCEEDED, so only S_OK may go
        // on to the filter.
        if (hr != S_OK) {
            return hr;
        }
        return m_pSink->OnReceive(pSample, GetConnected());
    }

    STDMETHODIMP EndOfStream() override {
        m_pSink->OnEndOfStream();
        return S_OK;
    }

    // The log shows BeginFlush once samples are refused, and EndFlush before they are taken
    // again.
    STDMETHODIMP BeginFlush() override {
        const HRESULT hr = CBaseInputPin::BeginFlush();
        m_pSink->OnBeginFlush();
        return hr;
    }

    STDMETHODIMP EndFlush() override {
        m_pSink->OnEndFlush();
        return CBaseInputPin::EndFlush();
    }

    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override {
        const HRESULT hr = CBaseInputPin::NewSegment(tStart, tStop, dRate);
        m_pSink->OnNewSegment(tStart, tStop, dRate);
        return hr;
    }

    HRESULT Active() override {
        // Marks the filter active first, since OnReceive answers VFW_E_WRONG_STATE until then.
        m_pSink->OnActive();
        return CBaseInputPin::Active();
    }

    // Releases blocked Receive calls before the base decommits the allocator.
    HRESULT Inactive() override {
        m_pSink->OnInactive();
        return CBaseInputPin::Inactive();
    }

    HRESULT BreakConnect() override {
        // Forgets the allocator of this connection, so that the next one is not compared with it.
        m_pOwnAllocator.Reset();
        m_bUsesOwnAllocator = false;
        return CBaseInputPin::BreakConnect();
    }

    // The accessors below run under the filter lock.
    void SetOffersAllocator(bool offers) { m_bOffersAllocator = offers; }
    // Null withdraws the requirements; otherwise they are copied, so the caller's struct need not
    // outlive the call.
    void SetRequirements(const ALLOCATOR_PROPERTIES *pProps) {
        m_bHasRequirements = pProps != nullptr;
        m_requirements = pProps != nullptr ? *pProps : ALLOCATOR_PROPERTIES{};
    }
    CMediaType ConnectedType() const { return m_mt; }
    // The base class already fills m_pAllocator when GetAllocator creates one, so the pointer
    // alone does not show which allocator was announced; the flag does.
    bool UsesOwnAllocator() const { return m_pAllocator != nullptr && m_bUsesOwnAllocator; }
    ALLOCATOR_PROPERTIES AllocatorProperties() const {
        ALLOCATOR_PROPERTIES props = {};
        if (m_pAllocator != nullptr) {
            m_pAllocator->GetProperties(&props);
        }
        return props;
    }

private:
    // Not a counted reference: the filter owns the pin and deletes it in its destructor.
    TestSink *const m_pSink;
    bool m_bOffersAllocator = true;
    bool m_bHasRequirements = false;
    ALLOCATOR_PROPERTIES m_requirements = {};
    ComPtr<IMemAllocator> m_pOwnAllocator;  // the one GetAllocator handed out
    bool m_bUsesOwnAllocator = false;
};

ComPtr<TestSink> TestSink::Create() {
    TestSink *pSink = new (std::nothrow) TestSink();
    // The constructor cannot return an error, so a missing pin is how its failure shows. No
    // reference has been handed out yet, so a plain delete is enough.
    if (pSink == nullptr || pSink->m_pPin == nullptr) {
        delete pSink;
        return ComPtr<TestSink>();
    }
    return ComPtr<TestSink>(pSink);
}

TestSink::TestSink() : CBaseFilter(NAME("Test sink"), nullptr, &m_csFilter, kTestSinkClsid) {
    HRESULT hr = S_OK;
    m_pPin = new (std::nothrow) TestSinkPin(this, &m_csFilter, &hr);
    // The base constructors report failure through hr; dropping the pin here leaves the null that
    // Create tests for.
    if (m_pPin != nullptr && FAILED(hr)) {
        delete m_pPin;
        m_pPin = nullptr;
    }
}

TestSink::~TestSink() {
    delete m_pPin;
}

int TestSink::GetPinCount() {
    return 1;
}

CBasePin *TestSink::GetPin(int n) {
    return n == 0 ? m_pPin : nullptr;
}

IPin *TestSink::InputPin() const {
    return m_pPin;
}

void TestSink::AcceptAnyType() {
    // An empty function means no restriction; CheckType tests for it before calling.
    AcceptIf(nullptr);
}

void TestSink::AcceptOnly(const AM_MEDIA_TYPE &mt) {
    // The lambda captures its own copy, format block included, so mt may be freed afterwards. The
    // comparison covers major type, subtype, format type and format bytes.
    const CMediaType wanted(mt);
    AcceptIf([wanted](const CMediaType &offered) { return offered == wanted; });
}

void TestSink::AcceptIf(std::function<bool(const CMediaType &)> accept) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_accept = std::move(accept);
}

void TestSink::SetOffersAllocator(bool offers) {
    // Negotiation reads this setting under the same lock.
    CAutoLock lock(&m_csFilter);
    m_pPin->SetOffersAllocator(offers);
}

void TestSink::SetAllocatorRequirements(const ALLOCATOR_PROPERTIES &props) {
    CAutoLock lock(&m_csFilter);
    m_pPin->SetRequirements(&props);
}

void TestSink::ClearAllocatorRequirements() {
    CAutoLock lock(&m_csFilter);
    m_pPin->SetRequirements(nullptr);
}

std::vector<CMediaType> TestSink::CheckedTypes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_checkedTypes;
}

CMediaType TestSink::ConnectedType() const {
    CAutoLock lock(&m_csFilter);
    return m_pPin->ConnectedType();
}

bool TestSink::UsesOwnAllocator() const {
    CAutoLock lock(&m_csFilter);
    return m_pPin->UsesOwnAllocator();
}

ALLOCATOR_PROPERTIES TestSink::AllocatorProperties() const {
    CAutoLock lock(&m_csFilter);
    return m_pPin->AllocatorProperties();
}

void TestSink::SetReceiveMode(ReceiveMode mode, uint32_t acceptFirst) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mode = mode;
    m_cAcceptFirst = acceptFirst;
    // Wakes blocked calls so they decide again under the new settings. With Block and acceptFirst
    // 2, two samples are recorded and the third waits; a call already waiting uses up one of the
    // two.
    m_changed.notify_all();
}

void TestSink::SetReceiveFailure(HRESULT hr) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Wakes nobody, so set the code before switching to Fail: the switch wakes a blocked call,
    // which reads the code at once.
    m_hrFailure = hr;
}

void TestSink::SetReceiveCallback(std::function<void(IPin *upstream)> callback) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_receiveCallback = std::move(callback);
}

void TestSink::SetReceiveDelay(DWORD milliseconds) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dwDelay = milliseconds;
}

SinkLog TestSink::Log() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

std::vector<SinkEvent> TestSink::Events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log.events;
}

std::vector<SinkSample> TestSink::Samples() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<SinkSample> samples;
    for (const SinkEvent &event : m_log.events) {
        if (event.kind == SinkEventKind::Sample) {
            samples.push_back(event.sample);
        }
    }
    return samples;
}

size_t TestSink::Count(SinkEventKind kind) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return CountOf(m_log, kind);
}

void TestSink::ClearLog() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.events.clear();
    // blockedReceives stays, because calls still waiting will each decrement it when they wake.
    m_log.receiveCalls = 0;
}

bool TestSink::WaitUntil(const std::function<bool(const SinkLog &)> &condition,
                         DWORD timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto holds = [&] { return condition(m_log); };
    // INFINITE is the largest DWORD and would otherwise be taken as a finite wait of about 49
    // days.
    if (timeoutMs == INFINITE) {
        m_changed.wait(lock, holds);
        return true;
    }
    // The condition is tested before the first wait, so one that already holds returns at once; at
    // the timeout its last value is the result.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), holds);
}

bool TestSink::WaitForEndOfStream(DWORD timeoutMs) const {
    return WaitUntil(EndOfStreamInCurrentRun, timeoutMs);
}

bool TestSink::WaitForSamples(size_t count, DWORD timeoutMs) const {
    // Counts since the last ClearLog; a flush does not start the count again.
    return WaitUntil(
        [count](const SinkLog &log) { return CountOf(log, SinkEventKind::Sample) >= count; },
        timeoutMs);
}

bool TestSink::WaitForBlockedReceive(DWORD timeoutMs) const {
    return WaitUntil([](const SinkLog &log) { return log.blockedReceives > 0; }, timeoutMs);
}

HRESULT TestSink::CheckType(const CMediaType *pmt) {
    std::function<bool(const CMediaType &)> accept;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Recorded before the decision, so rejected types are listed as well.
        m_checkedTypes.push_back(*pmt);
        accept = m_accept;
    }
    // The predicate runs on a copy outside m_mutex, so it may itself read the sink's log.
    return !accept || accept(*pmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

void TestSink::CountReceive() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_log.receiveCalls;
    m_changed.notify_all();
}

HRESULT TestSink::OnReceive(IMediaSample *pSample, IPin *pUpstream) {
    DWORD delay = 0;
    std::function<void(IPin *)> callback;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        delay = m_dwDelay;
        callback = m_receiveCallback;
    }
    // Called without m_mutex: a seek made from here can flush back into this sink, and
    // OnBeginFlush would deadlock on the lock.
    if (callback && pUpstream != nullptr) {
        callback(pUpstream);
    }
    if (delay != 0) {
        Sleep(delay);
    }
    SinkEvent event;
    event.kind = SinkEventKind::Sample;
    event.sample = DescribeSample(pSample);

    std::unique_lock<std::mutex> lock(m_mutex);
    // A flush or stop that comes and goes while this call waits still ends it.
    const uint64_t flushes = m_cFlushes;
    // The counters reveal what the flags cannot: if m_cFlushes goes from 0 to 1 and EndFlush has
    // cleared m_bFlushing before this thread wakes, 1 != 0 still ends the call.
    const uint64_t stops = m_cStops;
    for (;;) {
        // Tested ahead of the stop, so a call hit by both returns S_FALSE.
        if (m_bFlushing || m_cFlushes != flushes) {
            return S_FALSE;
        }
        if (!m_bActive || m_cStops != stops) {
            return VFW_E_WRONG_STATE;
        }
        // Takes precedence over the mode, so even Refuse and Fail let these samples through first.
        if (m_cAcceptFirst > 0) {
            --m_cAcceptFirst;
            break;
        }
        if (m_mode == ReceiveMode::Accept) {
            break;
        }
        if (m_mode == ReceiveMode::Refuse) {
            return S_FALSE;
        }
        if (m_mode == ReceiveMode::Fail) {
            return m_hrFailure;
        }
        // Announced before waiting so that WaitForBlockedReceive can see it. The lock is held from
        // waking until the next wait, so a call that merely loops never appears unblocked.
        ++m_log.blockedReceives;
        m_changed.notify_all();
        m_changed.wait(lock);
        --m_log.blockedReceives;
    }
    // Still under the lock that covered the decision, so no BeginFlush can be logged between
    // accepting the sample and recording it.
    m_log.events.push_back(std::move(event));
    m_changed.notify_all();
    return S_OK;
}

void TestSink::OnNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    SinkEvent event;
    event.kind = SinkEventKind::NewSegment;
    event.segmentStart = tStart;
    event.segmentStop = tStop;
    event.rate = dRate;
    Record(std::move(event));
}

void TestSink::OnEndOfStream() {
    SinkEvent event;
    event.kind = SinkEventKind::EndOfStream;
    Record(std::move(event));
}

void TestSink::OnBeginFlush() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bFlushing = true;
    ++m_cFlushes;
    // Drops the mode and any remaining acceptFirst count together, so samples after the flush are
    // plainly accepted.
    m_mode = ReceiveMode::Accept;
    m_cAcceptFirst = 0;
    SinkEvent event;
    event.kind = SinkEventKind::BeginFlush;
    // Appended directly, since Record would lock m_mutex a second time. State and event thus
    // change in one step for anyone waiting.
    m_log.events.push_back(std::move(event));
    m_changed.notify_all();
}

void TestSink::OnEndFlush() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bFlushing = false;
    SinkEvent event;
    event.kind = SinkEventKind::EndFlush;
    m_log.events.push_back(std::move(event));
    m_changed.notify_all();
}

void TestSink::OnActive() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bActive = true;
}

void TestSink::OnInactive() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bActive = false;
    // Lets a blocked call notice the stop even if the filter is active again by the time it wakes.
    // The receive mode, unlike in a flush, survives.
    ++m_cStops;
    // A stop in the middle of a flush must not leave the next run refusing samples.
    m_bFlushing = false;
    m_changed.notify_all();
}

void TestSink::Record(SinkEvent event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.events.push_back(std::move(event));
    m_changed.notify_all();
}

}  // namespace fixture
