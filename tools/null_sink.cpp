/*
 * The pin turns each upstream call (a sample, a new segment, the end of the stream) into one
 * SinkRecord and passes it to CNullSink::Record. Record runs the handler under m_mutex, then
 * updates the segment start and the latest stream time under the same lock. The end-of-stream
 * event is set last, so a thread that wakes from it knows the handler has returned for that
 * record. Create builds the filter and its pin together and hands out neither if one of them
 * fails.
 */
#include "tools/null_sink.h"

#include <cstdint>
#include <new>

namespace flvsplit {

namespace {

// Stamps are held inside the 64-bit range, so a sum with the segment start may leave it.
REFERENCE_TIME SaturatingAdd(REFERENCE_TIME a, REFERENCE_TIME b) {
    REFERENCE_TIME sum;
    if (__builtin_add_overflow(a, b, &sum)) {
        // Two values overflow only when their signs agree, so the sign of `a` alone gives the
        // direction: INT64_MAX + 1 yields INT64_MAX.
        return a < 0 ? INT64_MIN : INT64_MAX;
    }
    return sum;
}

}  // namespace

CNullSinkPin::CNullSinkPin(CNullSink *pFilter, CCritSec *pLock, HRESULT *phr)
    : CBaseInputPin(NAME("Null sink input"), pFilter, pLock, phr, L"Input"), m_pSink(pFilter) {}

HRESULT CNullSinkPin::CheckMediaType(const CMediaType *pmt) {
    if (pmt == nullptr) {
        return E_POINTER;
    }
    const CMediaType &accepted = m_pSink->AcceptedType();
    if (*pmt == accepted) {
        return S_OK;
    }
    return IsConnected() && pmt->majortype == accepted.majortype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

STDMETHODIMP CNullSinkPin::Receive(IMediaSample *pSample) {
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    // Compared with S_OK rather than tested with SUCCEEDED: S_FALSE, which the base class gives
    // while flushing, also goes back upstream without a record.
    if (hr != S_OK) {
        return hr;
    }
    SinkRecord record;
    // GetTime has three outcomes: S_OK sets both stamps, VFW_S_NO_STOP_TIME only the start, and a
    // failure neither.
    const HRESULT hrTime = pSample->GetTime(&record.time, &record.stop);
    record.hasTime = SUCCEEDED(hrTime);
    record.hasStop = hrTime == S_OK;
    record.size = pSample->GetActualDataLength();
    BYTE *data = nullptr;
    // When this fails, `data` stays null although `size` keeps the sample's length, so a handler
    // must test the pointer.
    if (SUCCEEDED(pSample->GetPointer(&data))) {
        record.data = data;
    }
    AM_MEDIA_TYPE *mediaType = nullptr;
    if (pSample->GetMediaType(&mediaType) == S_OK) {
        record.mediaType = mediaType;
    }
    record.syncPoint = pSample->IsSyncPoint() == S_OK;
    record.preroll = pSample->IsPreroll() == S_OK;
    record.discontinuity = pSample->IsDiscontinuity() == S_OK;
    m_pSink->Record(record);
    // GetMediaType allocated this copy for the caller; it is freed only after Record, because the
    // record points to it.
    if (mediaType != nullptr) {
        DeleteMediaType(mediaType);
    }
    return S_OK;
}

STDMETHODIMP CNullSinkPin::EndOfStream() {
    SinkRecord record;
    record.kind = SinkRecord::kEndOfStream;
    m_pSink->Record(record);
    return S_OK;
}

STDMETHODIMP CNullSinkPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    CBasePin::NewSegment(tStart, tStop, dRate);
    SinkRecord record;
    record.kind = SinkRecord::kNewSegment;
    record.segmentStart = tStart;
    record.segmentStop = tStop;
    record.rate = dRate;
    m_pSink->Record(record);
    return S_OK;
}

HRESULT CNullSink::Create(const AM_MEDIA_TYPE &accepted, CNullSink **ppSink) {
    if (ppSink == nullptr) {
        return E_POINTER;
    }
    *ppSink = nullptr;
    CNullSink *sink = new (std::nothrow) CNullSink();
    if (sink == nullptr) {
        return E_OUTOFMEMORY;
    }
    // The base class starts the count at zero. This reference becomes the caller's, and on failure
    // the Release below destroys the sink together with its pin.
    sink->AddRef();
    HRESULT hr = sink->m_accepted.Set(accepted);
    if (SUCCEEDED(hr)) {
        sink->m_pPin = new (std::nothrow) CNullSinkPin(sink, &sink->m_csFilter, &hr);
        // A null pin with `hr` still successful means the allocation failed; the constructor
        // reports its own failures through `hr`.
        if (sink->m_pPin == nullptr && SUCCEEDED(hr)) {
            hr = E_OUTOFMEMORY;
        }
    }
    if (FAILED(hr)) {
        sink->Release();
        return hr;
    }
    *ppSink = sink;
    return S_OK;
}

CNullSink::CNullSink() : CBaseFilter(NAME("Null sink"), nullptr, &m_csFilter, CLSID_NULL) {}

CNullSink::~CNullSink() {
    delete m_pPin;
}

int CNullSink::GetPinCount() {
    return 1;
}

CBasePin *CNullSink::GetPin(int n) {
    return n == 0 ? m_pPin : nullptr;
}

void CNullSink::SetRecordHandler(RecordHandler handler) {
    // The handler runs with this non-recursive mutex held, so it must not call SetRecordHandler or
    // LatestStreamTime on its own sink: that would deadlock.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

bool CNullSink::LatestStreamTime(REFERENCE_TIME *time) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    *time = m_latest;
    return m_bHasLatest;
}

void CNullSink::Record(const SinkRecord &record) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_handler) {
            m_handler(record);
        }
        if (record.kind == SinkRecord::kNewSegment) {
            m_segmentStart = record.segmentStart;
        } else if (record.kind == SinkRecord::kSample && record.hasTime) {
            m_bHasLatest = true;
            // Stamps count from the segment start: with a segment at 50000000, a stamp of 400000
            // gives 50400000. A sample without a time leaves the previous value.
            m_latest = SaturatingAdd(record.time, m_segmentStart);
        }
    }
    if (record.kind == SinkRecord::kEndOfStream) {
        m_evEndOfStream.Set();
    }
}

}  // namespace flvsplit
