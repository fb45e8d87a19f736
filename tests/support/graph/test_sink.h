// A renderer-like sink filter: one input pin "Input" (IMemInputPin) that records every sample
// and every stream call in one ordered log, and can be made slow, blocking, refusing or
// failing.
#ifndef OSTREL_TESTS_SUPPORT_GRAPH_TEST_SINK_H
#define OSTREL_TESTS_SUPPORT_GRAPH_TEST_SINK_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/platform.h"

namespace fixture {

class TestSinkPin;

struct SinkSample {
    std::vector<uint8_t> data;  // the sample's actual data
    LONG bufferSize = 0;        // the sample's whole buffer
    bool hasStart = false;
    bool hasStop = false;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool hasMediaTime = false;
    bool syncPoint = false;
    bool preroll = false;
    bool discontinuity = false;
    bool hasMediaType = false;  // the sample carries a type (IMediaSample::GetMediaType)
    CMediaType mediaType;
};

enum class SinkEventKind { Sample, NewSegment, EndOfStream, BeginFlush, EndFlush };

struct SinkEvent {
    SinkEventKind kind = SinkEventKind::Sample;
    SinkSample sample;  // kind Sample
    // kind NewSegment
    REFERENCE_TIME segmentStart = 0;
    REFERENCE_TIME segmentStop = 0;
    double rate = 0.0;
};

struct SinkLog {
    std::vector<SinkEvent> events;  // in the order the calls arrived
    uint64_t receiveCalls = 0;      // every Receive, also those refused or failed
    int blockedReceives = 0;        // Receive calls waiting right now
};

// What Receive does with a sample once the base checks (connected, not stopped, not
// flushing) have passed. Only accepted samples are recorded. A flush ends every mode: from
// BeginFlush on the sink accepts again, so the run after a seek is delivered.
enum class ReceiveMode {
    Accept,  // record, S_OK
    Block,   // wait until the mode changes (then as the new mode), a flush (S_FALSE) or a
             // stop (VFW_E_WRONG_STATE)
    Refuse,  // S_FALSE
    Fail,    // the failure code (E_FAIL unless set)
};

class TestSink : public CBaseFilter {
public:
    static ComPtr<TestSink> Create();
    ~TestSink() override;

    int GetPinCount() override;
    CBasePin *GetPin(int n) override;

    // No reference is added.
    IPin *InputPin() const;

    // Connection, set before connecting. Any type is accepted unless restricted.
    void AcceptAnyType();
    void AcceptOnly(const AM_MEDIA_TYPE &mt);
    void AcceptIf(std::function<bool(const CMediaType &)> accept);
    // Without an allocator of its own GetAllocator returns VFW_E_NO_ALLOCATOR; with one
    // (the default) it hands out a system memory allocator.
    void SetOffersAllocator(bool offers);
    // What GetAllocatorRequirements reports; without it E_NOTIMPL.
    void SetAllocatorRequirements(const ALLOCATOR_PROPERTIES &props);
    void ClearAllocatorRequirements();

    // Every type CheckMediaType was asked about, in order.
    std::vector<CMediaType> CheckedTypes() const;
    CMediaType ConnectedType() const;
    // The allocator NotifyAllocator announced: whether it is the one GetAllocator handed out,
    // and its properties (all zero without one).
    bool UsesOwnAllocator() const;
    ALLOCATOR_PROPERTIES AllocatorProperties() const;

    // The mode applies after the next acceptFirst samples have been accepted. A change
    // wakes blocked Receive calls.
    void SetReceiveMode(ReceiveMode mode, uint32_t acceptFirst = 0);
    void SetReceiveFailure(HRESULT hr);
    void Unblock() { SetReceiveMode(ReceiveMode::Accept); }
    // Sleeps this long in every Receive before the mode applies.
    void SetReceiveDelay(DWORD milliseconds);
    // Runs in every Receive, on the upstream streaming thread, before the delay and the mode,
    // with the upstream pin: what a decoder passing seeking calls upstream does.
    void SetReceiveCallback(std::function<void(IPin *upstream)> callback);

    SinkLog Log() const;
    std::vector<SinkEvent> Events() const;
    std::vector<SinkSample> Samples() const;
    size_t Count(SinkEventKind kind) const;
    void ClearLog();

    // Each waits until its condition holds, at most timeoutMs; false on timeout. The
    // condition is evaluated under the log's lock and must not call the sink.
    bool WaitUntil(const std::function<bool(const SinkLog &)> &condition, DWORD timeoutMs) const;
    // An EndOfStream recorded since the last BeginFlush or EndFlush: the current run's.
    bool WaitForEndOfStream(DWORD timeoutMs) const;
    bool WaitForSamples(size_t count, DWORD timeoutMs) const;
    bool WaitForBlockedReceive(DWORD timeoutMs) const;

private:
    friend class TestSinkPin;

    TestSink();

    HRESULT CheckType(const CMediaType *pmt);
    HRESULT OnReceive(IMediaSample *pSample, IPin *pUpstream);
    void OnNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
    void OnEndOfStream();
    void OnBeginFlush();
    void OnEndFlush();
    void OnActive();
    void OnInactive();
    void CountReceive();
    void Record(SinkEvent event);

    mutable CCritSec m_csFilter;  // the filter lock
    TestSinkPin *m_pPin = nullptr;

    mutable std::mutex m_mutex;  // guards everything below
    mutable std::condition_variable m_changed;
    SinkLog m_log;
    std::function<bool(const CMediaType &)> m_accept;
    std::vector<CMediaType> m_checkedTypes;
    ReceiveMode m_mode = ReceiveMode::Accept;
    uint32_t m_cAcceptFirst = 0;
    HRESULT m_hrFailure = E_FAIL;
    DWORD m_dwDelay = 0;
    std::function<void(IPin *)> m_receiveCallback;
    bool m_bFlushing = false;
    bool m_bActive = false;
    uint64_t m_cFlushes = 0;  // BeginFlush calls
    uint64_t m_cStops = 0;    // Inactive calls
};

}  // namespace fixture

#endif
