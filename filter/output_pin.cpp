#include "filter/output_pin.h"

#include <algorithm>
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

COutputPin::COutputPin(LPCWSTR name, CBaseFilter *filter, CCritSec *lock, ISharedSeeking *seeking,
                       HRESULT *result)
    : CBaseOutputPin(name, filter, lock, result, name),
      CAMThread(result),
      CPinSeeking(seeking, this),
      m_evStop(TRUE, result),
      m_evIdle(TRUE, result),
      m_evBatch(TRUE, result),
      m_ahDeliveryWait{},
      m_ahBatchWait{},
      m_bEndOfStreamQueued(false),
      m_bDeliveryWaiting(false),
      m_cbSinceWait(0),
      m_cbBegunPayload(0),
      m_pBegunSample(nullptr),
      m_aFilled{},
      m_iFilledFront(0),
      m_cFilled(0),
      m_cFilledLimit(0),
      m_bDiscontinuity(false) {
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
    // Filling downstream buffers pays only when the allocator has some to spare.
    ALLOCATOR_PROPERTIES properties = {};
    LONG filledLimit = 0;
    if (SUCCEEDED(m_pAllocator->GetProperties(&properties))) {
        filledLimit = std::clamp(properties.cBuffers - BUFFERS_LEFT_TO_DOWNSTREAM, LONG(0),
                                 FILLED_SAMPLES_MAX);
    }
    {
        CAutoLock queueLock(&m_queue);
        m_bEndOfStreamQueued = false;
        m_cFilledLimit = filledLimit;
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
        IMediaSample *discarded[FILLED_SAMPLES_MAX];
        LONG count = 0;
        {
            CAutoLock lock(&m_queue);
            m_queue.CloseAndClear();
            m_bDeliveryWaiting = false;
            count = TakeAllFilled(discarded);
        }
        for (LONG i = 0; i < count; i++) {
            discarded[i]->Release();
        }
    }
}

LONG COutputPin::TakeAllFilled(IMediaSample **samples) {
    const LONG count = m_cFilled;
    for (LONG i = 0; i < count; i++) {
        samples[i] = m_aFilled[(m_iFilledFront + i) % FILLED_SAMPLES_MAX].sample;
    }
    m_iFilledFront = 0;
    m_cFilled = 0;
    return count;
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
        QueueEntryHeader header;
        const BYTE *payload = nullptr;
        FilledSample filled = {};
        {
            CAutoLock lock(&m_queue);
            m_queue.LendFront(&header, &payload);
            if (header.kind != ENTRY_SAMPLE) {
                if (header.kind == ENTRY_FILLED_SAMPLE) {
                    filled = m_aFilled[m_iFilledFront];
                    m_iFilledFront = (m_iFilledFront + 1) % FILLED_SAMPLES_MAX;
                    m_cFilled--;
                }
                m_queue.PopFront();
            }
        }
        if (header.kind == ENTRY_END_OF_STREAM) {
            CBaseOutputPin::DeliverEndOfStream();
            return;
        }
        IMediaSample *sample = filled.sample;
        if (sample != nullptr) {
            sample->SetActualDataLength(LONG(filled.length));
        } else {
            // Only a byte entry waits for a buffer. Filled samples never hold the allocator's
            // last two, so one comes free once downstream gives back what it holds.
            if (FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) || sample == nullptr) {
                return;
            }
            // The copy needs no lock: the entry stays where it is until it is popped.
            CopyPayload(sample, header, payload);
            CAutoLock lock(&m_queue);
            m_queue.PopFront();
        }
        StampSample(sample, header);
        const HRESULT hr = Deliver(sample);
        sample->Release();
        if (hr != S_OK) {
            return;
        }
    }
}

void COutputPin::CopyPayload(IMediaSample *sample, const QueueEntryHeader &header,
                             const BYTE *payload) {
    BYTE *buffer = nullptr;
    const LONG size = sample->GetSize();
    uint32_t count = 0;
    if (SUCCEEDED(sample->GetPointer(&buffer)) && buffer != nullptr && size > 0) {
        count = header.payloadLength < uint32_t(size) ? header.payloadLength : uint32_t(size);
        std::memcpy(buffer, payload, count);
    }
    sample->SetActualDataLength(LONG(count));
}

void COutputPin::StampSample(IMediaSample *sample, const QueueEntryHeader &header) {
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
            BYTE *buffer = nullptr;
            IMediaSample *spare = m_queue.IsClosed() ? nullptr : TakeSpareBuffer(length, &buffer);
            const uint32_t size = uint32_t(sizeof(QueueEntryHeader)) + (spare ? 0 : length);
            BYTE *entry = m_queue.BeginEntry(size);
            if (entry == nullptr) {
                if (spare != nullptr) {
                    spare->Release();
                }
                return nullptr;
            }
            QueueEntryHeader header = {};
            header.kind = spare ? ENTRY_FILLED_SAMPLE : ENTRY_SAMPLE;
            header.startTime = startTime;
            header.startTimePresent = 1;
            header.syncPoint = syncPoint;
            header.discontinuity = discontinuity;
            header.payloadLength = spare ? 0 : length;
            std::memcpy(entry, &header, sizeof header);
            m_cbBegunPayload = length;
            m_pBegunSample = spare;
            *result = S_OK;
            return spare ? buffer : entry + sizeof header;
        }
    }
    // The first payload past the segment's stop ends the stream instead.
    *result = DeliverEndOfStream();
    return nullptr;
}

HRESULT COutputPin::EndSample(bool filled) {
    bool wake = false;
    IMediaSample *unused = nullptr;
    HRESULT hr = S_OK;
    {
        CAutoLock lock(&m_queue);
        IMediaSample *sample = m_pBegunSample;
        m_pBegunSample = nullptr;
        if (!filled) {
            m_queue.DropBegunEntry();
            unused = sample;
            hr = S_FALSE;
        } else if (!m_queue.CommitEntry()) {
            unused = sample;
            hr = S_FALSE;
        } else {
            if (sample != nullptr) {
                const LONG back = (m_iFilledFront + m_cFilled) % FILLED_SAMPLES_MAX;
                m_aFilled[back] = FilledSample{sample, m_cbBegunPayload};
                m_cFilled++;
            }
            if (m_bDeliveryWaiting) {
                // A filled sample counts towards a batch with its payload, as a byte entry does.
                m_cbSinceWait += uint32_t(sizeof(QueueEntryHeader)) + m_cbBegunPayload;
                // Filled samples hold downstream buffers: once the last spare one is taken,
                // delivering them is what frees buffers again.
                const bool noneSpare = sample != nullptr && m_cFilled >= m_cFilledLimit;
                wake =
                    (m_cbSinceWait >= DELIVERY_BATCH_BYTES || noneSpare) && TakeWaitingDelivery();
            }
        }
    }
    // Signalled and released without the lock, which the woken thread takes first.
    if (unused != nullptr) {
        unused->Release();
    }
    if (wake) {
        m_evBatch.Set();
    }
    return hr;
}

IMediaSample *COutputPin::TakeSpareBuffer(uint32_t length, BYTE **buffer) {
    if (length < FILLED_SAMPLE_MIN_BYTES || m_cFilled >= m_cFilledLimit) {
        return nullptr;
    }
    // Never waits, so the allocator's lock is held only briefly inside the queue's.
    IMediaSample *sample = nullptr;
    if (GetDeliveryBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT) != S_OK || sample == nullptr) {
        return nullptr;
    }
    if (FAILED(sample->GetPointer(buffer)) || *buffer == nullptr || sample->GetSize() < 0 ||
        uint32_t(sample->GetSize()) < length) {
        sample->Release();
        return nullptr;
    }
    return sample;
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
