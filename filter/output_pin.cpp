#include "filter/output_pin.h"

#include <cmath>
#include <cstring>

#include "filter/requests.h"

namespace {

// The stream time of a file time in a segment played at `rate`. The difference is taken in
// floating point, which cannot overflow, and the result is held inside the 64-bit range.
REFERENCE_TIME SegmentTime(REFERENCE_TIME time, REFERENCE_TIME segmentStart, double rate) {
    if (rate == 0) {
        return 0;
    }
    const double t = (double(time) - double(segmentStart)) / rate;
    if (std::isnan(t)) {
        return 0;
    }
    // 2^63: the first value beyond the range, exactly representable.
    const double limit = 9223372036854775808.0;
    if (t >= limit) {
        return INT64_MAX;
    }
    if (t <= -limit) {
        return INT64_MIN;
    }
    return REFERENCE_TIME(t);
}

}  // namespace

COutputPin::COutputPin(LPCWSTR name, CBaseFilter *filter, CCritSec *lock, ISplitterSeeking *seeking,
                       HRESULT *result)
    : CBaseOutputPin(name, filter, lock, result, name),
      CAMThread(result),
      m_evStop(TRUE, result),
      m_evIdle(TRUE, result),
      m_evBatch(TRUE, result),
      m_ahDeliveryWait{},
      m_ahBatchWait{},
      m_bEndOfStreamQueued(false),
      m_bDeliveryWaiting(false),
      m_cbSinceWait(0),
      m_cbBegun(0),
      m_bDiscontinuity(false),
      m_pSeeking(seeking) {
    m_ahDeliveryWait[0] = m_evStop;
    m_ahDeliveryWait[1] = m_queue.EntrySemaphore();
    m_ahBatchWait[0] = m_evStop;
    m_ahBatchWait[1] = m_evBatch;
}

COutputPin::~COutputPin() = default;

STDMETHODIMP COutputPin::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IMediaSeeking) {
        return GetInterface(static_cast<IMediaSeeking *>(this), ppv);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT COutputPin::Active() {
    CAutoLock lock(m_pLock);
    const HRESULT hr = CBaseOutputPin::Active();
    if (hr != S_OK) {
        return hr;
    }
    {
        CAutoLock queueLock(&m_queue);
        m_bEndOfStreamQueued = false;
    }
    if (!Create()) {
        return E_FAIL;
    }
    return HRESULT(CallWorker(REQUEST_RUN));
}

HRESULT COutputPin::Inactive() {
    CAutoLock lock(m_pLock);
    if (ThreadExists()) {
        m_evStop.Set();
        CallWorker(REQUEST_EXIT);
        m_evStop.Reset();
        Close();
    }
    return CBaseOutputPin::Inactive();
}

HRESULT COutputPin::CheckMediaType(const CMediaType *pmt) {
    if (pmt == nullptr) {
        return E_POINTER;
    }
    if (m_bRetired) {
        return E_FAIL;
    }
    for (const CMediaType &offered : m_mediaTypes) {
        if (offered == *pmt) {
            return S_OK;
        }
    }
    return E_FAIL;
}

HRESULT COutputPin::GetMediaType(int iPosition, CMediaType *pMediaType) {
    if (pMediaType == nullptr) {
        return E_POINTER;
    }
    if (iPosition < 0) {
        return E_INVALIDARG;
    }
    if (m_bRetired || size_t(iPosition) >= m_mediaTypes.size()) {
        return VFW_S_NO_MORE_ITEMS;
    }
    return pMediaType->Set(m_mediaTypes[size_t(iPosition)]);
}

DWORD COutputPin::ThreadProc() {
    for (;;) {
        m_evIdle.Set();
        const DWORD request = GetRequest();
        m_evIdle.Reset();
        if (request == REQUEST_EXIT) {
            Reply(0);
            return 0;
        }
        m_bDiscontinuity = true;
        {
            CAutoLock lock(&m_queue);
            m_queue.Open();
        }
        Reply(0);
        DeliveryLoop();
        // Whatever ended the run, a producer waiting for room wakes and is refused.
        CAutoLock lock(&m_queue);
        m_queue.CloseAndClear();
        m_bDeliveryWaiting = false;
    }
}

bool COutputPin::WaitForBatch() {
    {
        CAutoLock lock(&m_queue);
        if (m_queue.CommittedCount() > 0) {
            return true;
        }
        m_bDeliveryWaiting = true;
        m_cbSinceWait = 0;
        m_evBatch.Reset();
    }
    const DWORD wait = WaitForMultipleObjects(2, m_ahBatchWait, FALSE, DELIVERY_LINGER_MS);
    if (wait != WAIT_OBJECT_0 + 1) {
        // Woken by the producer, the thread is no longer marked as waiting.
        CAutoLock lock(&m_queue);
        m_bDeliveryWaiting = false;
    }
    return wait != WAIT_OBJECT_0;
}

bool COutputPin::TakeWaitingDelivery() {
    const bool waiting = m_bDeliveryWaiting;
    m_bDeliveryWaiting = false;
    return waiting;
}

void COutputPin::DeliveryLoop() {
    for (;;) {
        const DWORD wait = WaitForMultipleObjects(2, m_ahDeliveryWait, FALSE, 0);
        if (wait == WAIT_OBJECT_0) {
            return;
        }
        if (wait != WAIT_OBJECT_0 + 1) {
            if (!WaitForBatch()) {
                return;
            }
            continue;
        }
        IMediaSample *sample = nullptr;
        if (FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) || sample == nullptr) {
            return;
        }
        QueueEntryHeader header;
        const BYTE *payload = nullptr;
        {
            CAutoLock lock(&m_queue);
            m_queue.LendFront(&header, &payload);
        }
        // The copy needs no lock: the entry stays where it is until it is popped.
        const bool endOfStream = header.kind == ENTRY_END_OF_STREAM;
        if (!endOfStream) {
            FillSample(sample, header, payload);
        }
        {
            CAutoLock lock(&m_queue);
            m_queue.PopFront();
        }
        if (endOfStream) {
            sample->Release();
            CBaseOutputPin::DeliverEndOfStream();
            return;
        }
        const HRESULT hr = Deliver(sample);
        sample->Release();
        if (hr != S_OK) {
            return;
        }
    }
}

void COutputPin::FillSample(IMediaSample *sample, const QueueEntryHeader &header,
                            const BYTE *payload) {
    BYTE *buffer = nullptr;
    const LONG size = sample->GetSize();
    uint32_t count = 0;
    if (SUCCEEDED(sample->GetPointer(&buffer)) && buffer != nullptr && size > 0) {
        count = header.payloadLength < uint32_t(size) ? header.payloadLength : uint32_t(size);
        std::memcpy(buffer, payload, count);
    }
    sample->SetActualDataLength(LONG(count));

    REFERENCE_TIME start = SegmentTime(header.startTime, m_tStart, m_dRate);
    sample->SetTime(&start, nullptr);
    sample->SetMediaTime(nullptr, nullptr);
    sample->SetPreroll(start < 0);
    sample->SetSyncPoint(header.syncPoint != 0);
    sample->SetDiscontinuity(m_bDiscontinuity || header.discontinuity != 0);
    m_bDiscontinuity = false;
}

HRESULT COutputPin::QueueSample(const BYTE *payload, uint32_t length, REFERENCE_TIME startTime,
                                BYTE syncPoint, BYTE discontinuity) {
    HRESULT hr = S_OK;
    BYTE *place = BeginSample(length, startTime, syncPoint, &hr, discontinuity);
    if (place == nullptr) {
        return hr;
    }
    if (length != 0) {
        std::memcpy(place, payload, length);
    }
    return EndSample(true);
}

BYTE *COutputPin::BeginSample(uint32_t length, REFERENCE_TIME startTime, BYTE syncPoint,
                              HRESULT *result, BYTE discontinuity) {
    WaitForRoom();
    {
        CAutoLock lock(&m_queue);
        *result = S_FALSE;
        if (m_bEndOfStreamQueued) {
            return nullptr;
        }
        if (startTime <= m_tStop) {
            if (length > UINT32_MAX - sizeof(QueueEntryHeader)) {
                return nullptr;
            }
            const uint32_t size = uint32_t(sizeof(QueueEntryHeader)) + length;
            BYTE *entry = m_queue.BeginEntry(size);
            if (entry == nullptr) {
                return nullptr;
            }
            QueueEntryHeader header = {};
            header.kind = ENTRY_SAMPLE;
            header.startTime = startTime;
            header.startTimePresent = 1;
            header.syncPoint = syncPoint;
            header.discontinuity = discontinuity;
            header.payloadLength = length;
            std::memcpy(entry, &header, sizeof header);
            m_cbBegun = size;
            *result = S_OK;
            return entry + sizeof header;
        }
    }
    // The first payload past the segment's stop ends the stream instead.
    *result = DeliverEndOfStream();
    return nullptr;
}

HRESULT COutputPin::EndSample(bool filled) {
    bool wake = false;
    {
        CAutoLock lock(&m_queue);
        if (!filled) {
            m_queue.DropBegunEntry();
            return S_FALSE;
        }
        if (!m_queue.CommitEntry()) {
            return S_FALSE;
        }
        if (m_bDeliveryWaiting) {
            m_cbSinceWait += m_cbBegun;
            wake = m_cbSinceWait >= DELIVERY_BATCH_BYTES && TakeWaitingDelivery();
        }
    }
    // Signalled without the lock, which the woken thread takes first.
    if (wake) {
        m_evBatch.Set();
    }
    return S_OK;
}

void COutputPin::WaitForRoom() {
    if (WaitForSingleObject(m_queue.RoomEvent(), 0) == WAIT_OBJECT_0) {
        return;
    }
    bool wake = false;
    {
        // What is queued is a batch by now: the consumer must make the room.
        CAutoLock lock(&m_queue);
        wake = TakeWaitingDelivery();
    }
    if (wake) {
        m_evBatch.Set();
    }
    WaitForSingleObject(m_queue.RoomEvent(), INFINITE);
}

HRESULT COutputPin::DeliverEndOfStream() {
    WaitForRoom();
    bool wake = false;
    {
        CAutoLock lock(&m_queue);
        if (m_bEndOfStreamQueued) {
            return S_FALSE;
        }
        BYTE *entry = m_queue.Reserve(sizeof(QueueEntryHeader));
        if (entry == nullptr) {
            return S_FALSE;
        }
        QueueEntryHeader header = {};
        header.kind = ENTRY_END_OF_STREAM;
        std::memcpy(entry, &header, sizeof header);
        m_bEndOfStreamQueued = true;
        wake = TakeWaitingDelivery();
    }
    if (wake) {
        m_evBatch.Set();
    }
    return S_OK;
}

HRESULT COutputPin::DeliverBeginFlush() {
    m_evStop.Set();
    // Also frees the delivery thread from a downstream wait in GetDeliveryBuffer or Deliver.
    CBaseOutputPin::DeliverBeginFlush();
    return S_OK;
}

HRESULT COutputPin::DeliverEndFlush() {
    m_evIdle.Wait();
    m_evStop.Reset();
    CBaseOutputPin::DeliverEndFlush();
    {
        CAutoLock lock(&m_queue);
        m_bEndOfStreamQueued = false;
    }
    CallWorker(REQUEST_RUN);
    return S_OK;
}

HRESULT COutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = dRate;
    return CBaseOutputPin::DeliverNewSegment(tStart, tStop, dRate);
}

STDMETHODIMP COutputPin::Notify(IBaseFilter *, Quality) {
    return S_OK;
}

STDMETHODIMP COutputPin::GetCapabilities(DWORD *pCapabilities) {
    return m_pSeeking ? m_pSeeking->GetCapabilities(pCapabilities) : E_UNEXPECTED;
}

STDMETHODIMP COutputPin::CheckCapabilities(DWORD *pCapabilities) {
    return m_pSeeking ? m_pSeeking->CheckCapabilities(pCapabilities) : E_UNEXPECTED;
}

STDMETHODIMP COutputPin::IsFormatSupported(const GUID *pFormat) {
    return m_pSeeking ? m_pSeeking->IsFormatSupported(pFormat) : E_UNEXPECTED;
}

STDMETHODIMP COutputPin::QueryPreferredFormat(GUID *pFormat) {
    return m_pSeeking ? m_pSeeking->QueryPreferredFormat(pFormat) : E_UNEXPECTED;
}

STDMETHODIMP COutputPin::GetTimeFormat(GUID *pFormat) {
    return m_pSeeking ? m_pSeeking->GetTimeFormat(pFormat) : E_UNEXPECTED;
}

STDMETHODIMP COutputPin::IsUsingTimeFormat(const GUID *pFormat) {
    return m_pSeeking ? m_pSeeking->IsUsingTimeFormat(pFormat) : E_UNEXPECTED;
}

STDMETHODIMP COutputPin::SetTimeFormat(const GUID *pFormat) {
    return m_pSeeking ? m_pSeeking->SetTimeFormat(pFormat) : E_UNEXPECTED;
}

STDMETHODIMP COutputPin::GetDuration(LONGLONG *pDuration) {
    return m_pSeeking ? m_pSeeking->GetDuration(pDuration) : E_UNEXPECTED;
}

STDMETHODIMP COutputPin::GetStopPosition(LONGLONG *pStop) {
    return m_pSeeking ? m_pSeeking->GetStopPosition(pStop) : E_UNEXPECTED;
}

STDMETHODIMP COutputPin::GetCurrentPosition(LONGLONG *pCurrent) {
    return m_pSeeking ? m_pSeeking->GetCurrentPosition(pCurrent) : E_UNEXPECTED;
}

STDMETHODIMP COutputPin::ConvertTimeFormat(LONGLONG *pTarget, const GUID *pTargetFormat,
                                           LONGLONG Source, const GUID *pSourceFormat) {
    return m_pSeeking ? m_pSeeking->ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat)
                      : E_UNEXPECTED;
}

STDMETHODIMP COutputPin::SetPositions(LONGLONG *pCurrent, DWORD dwCurrentFlags, LONGLONG *pStop,
                                      DWORD dwStopFlags) {
    return m_pSeeking ? m_pSeeking->SetPositionsFromPin(static_cast<IPin *>(this), pCurrent,
                                                        dwCurrentFlags, pStop, dwStopFlags)
                      : E_UNEXPECTED;
}

STDMETHODIMP COutputPin::GetPositions(LONGLONG *pCurrent, LONGLONG *pStop) {
    return m_pSeeking ? m_pSeeking->GetPositions(pCurrent, pStop) : E_UNEXPECTED;
}

STDMETHODIMP COutputPin::GetAvailable(LONGLONG *pEarliest, LONGLONG *pLatest) {
    return m_pSeeking ? m_pSeeking->GetAvailable(pEarliest, pLatest) : E_UNEXPECTED;
}

STDMETHODIMP COutputPin::SetRate(double dRate) {
    return m_pSeeking ? m_pSeeking->SetRate(dRate) : E_UNEXPECTED;
}

STDMETHODIMP COutputPin::GetRate(double *pdRate) {
    return m_pSeeking ? m_pSeeking->GetRate(pdRate) : E_UNEXPECTED;
}

STDMETHODIMP COutputPin::GetPreroll(LONGLONG *pllPreroll) {
    return m_pSeeking ? m_pSeeking->GetPreroll(pllPreroll) : E_UNEXPECTED;
}
