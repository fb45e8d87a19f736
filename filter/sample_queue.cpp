#include "filter/sample_queue.h"

#include <cmath>
#include <cstring>

#include "filter/requests.h"
#include "mediatype/media_type_list.h"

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

CSampleQueue::CSampleQueue(CBaseOutputPin *pin, HRESULT *result)
    : CAMThread(result),
      m_pPin(pin),
      m_tStart(0),
      m_tPrerollBefore(INT64_MIN),
      m_dRate(1.0),
      m_bDiscontinuity(false),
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
      m_pBegunType(nullptr),
      m_pNextType(nullptr),
      m_cbGrowTo(0),
      m_pAllocator(nullptr),
      m_cFilled(0),
      m_cSpareBuffers(0),
      m_tStop(MAX_TIME) {
    m_ahDeliveryWait[0] = m_evStop;
    m_ahDeliveryWait[1] = m_ring.EntrySemaphore();
    m_ahBatchWait[0] = m_evStop;
    m_ahBatchWait[1] = m_evBatch;
}

CSampleQueue::~CSampleQueue() {
    DeleteMediaType(m_pNextType);
}

void CSampleQueue::SetNextMediaType(AM_MEDIA_TYPE *type, LONG bufferSize) {
    CAutoLock lock(&m_ring);
    DeleteMediaType(m_pNextType);
    m_pNextType = type;
    m_cbGrowTo = type != nullptr && bufferSize > m_cbGrowTo ? bufferSize : m_cbGrowTo;
}

void CSampleQueue::ClearNextMediaType() {
    CAutoLock lock(&m_ring);
    DeleteMediaType(m_pNextType);
    m_pNextType = nullptr;
    m_cbGrowTo = 0;
}

void CSampleQueue::KeepNextMediaType(AM_MEDIA_TYPE *type) {
    if (m_pNextType == nullptr) {
        m_pNextType = type;
    } else {
        DeleteMediaType(type);
    }
}

HRESULT CSampleQueue::Start(LONG grantedBuffers, IMemAllocator *allocator) {
    {
        CAutoLock lock(&m_ring);
        m_bEndOfStreamQueued = false;
        m_cSpareBuffers = SpareBufferCount(grantedBuffers);
        m_pAllocator = allocator;
    }
    if (!Create()) {
        return E_FAIL;
    }
    return HRESULT(CallWorker(REQUEST_RUN));
}

void CSampleQueue::Stop() {
    if (!ThreadExists()) {
        return;
    }
    m_evStop.Set();
    CallWorker(REQUEST_EXIT);
    m_evStop.Reset();
    Close();
}

void CSampleQueue::SetSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    CAutoLock lock(&m_ring);
    m_tStart = start;
    m_tStop = stop;
    m_dRate = rate;
    m_tPrerollBefore = INT64_MIN;
    m_tLastDelivered = start;
}

void CSampleQueue::SetPrerollBefore(REFERENCE_TIME time) {
    CAutoLock lock(&m_ring);
    m_tPrerollBefore = time;
    // Downstream has had the samples up to there.
    m_tLastDelivered = time;
}

void CSampleQueue::EndRun() {
    m_evStop.Set();
}

void CSampleQueue::AwaitEndedRun() {
    m_evIdle.Wait();
    m_evStop.Reset();
}

void CSampleQueue::StartRun() {
    {
        CAutoLock lock(&m_ring);
        m_bEndOfStreamQueued = false;
    }
    CallWorker(REQUEST_RUN);
}

DWORD CSampleQueue::ThreadProc() {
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
            CAutoLock lock(&m_ring);
            m_ring.Open();
        }
        Reply(0);
        DeliveryLoop();
        // Whatever ended the run, a producer waiting for room wakes and is refused.
        CAutoLock lock(&m_ring);
        DiscardEntries();
        m_bDeliveryWaiting = false;
    }
}

void CSampleQueue::DiscardEntries() {
    // The begun entry, which comes last, stays the producer's: EndSample finds it discarded.
    // Of the types the discarded samples carry, the newest is still to be delivered.
    AM_MEDIA_TYPE *newestType = nullptr;
    for (LONG count = m_ring.CommittedCount(); count > 0; count--) {
        QueueEntryHeader header;
        const BYTE *payload = nullptr;
        m_ring.PeekFront(&header, &payload);
        if (header.kind == ENTRY_FILLED_SAMPLE) {
            header.sample->Release();
        }
        if (header.mediaType != nullptr) {
            DeleteMediaType(newestType);
            newestType = header.mediaType;
        }
        m_ring.PopFront();
    }
    if (newestType != nullptr) {
        KeepNextMediaType(newestType);
    }
    m_ring.CloseAndClear();
    m_cFilled = 0;
}

bool CSampleQueue::WaitForBatch() {
    {
        CAutoLock lock(&m_ring);
        if (m_ring.CommittedCount() > 0) {
            return true;
        }
        m_bDeliveryWaiting = true;
        m_cbSinceWait = 0;
        m_evBatch.Reset();
    }
    const DWORD wait = WaitForMultipleObjects(2, m_ahBatchWait, FALSE, DELIVERY_LINGER_MS);
    if (wait != WAIT_OBJECT_0 + 1) {
        // Woken by the producer, the thread is no longer marked as waiting.
        CAutoLock lock(&m_ring);
        m_bDeliveryWaiting = false;
    }
    return wait != WAIT_OBJECT_0;
}

bool CSampleQueue::TakeWaitingDelivery() {
    const bool waiting = m_bDeliveryWaiting;
    m_bDeliveryWaiting = false;
    return waiting;
}

void CSampleQueue::DeliveryLoop() {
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
        {
            CAutoLock lock(&m_ring);
            m_ring.LendFront(&header, &payload);
            if (header.kind != ENTRY_SAMPLE) {
                // A filled entry's buffer is this thread's from here on.
                if (header.kind == ENTRY_FILLED_SAMPLE) {
                    m_cFilled--;
                }
                m_ring.PopFront();
            }
        }
        if (header.kind == ENTRY_END_OF_STREAM) {
            m_pPin->DeliverEndOfStream();
            return;
        }
        IMediaSample *sample = header.sample;
        if (header.mediaType != nullptr && header.kind == ENTRY_SAMPLE) {
            LONG growTo = 0;
            {
                CAutoLock lock(&m_ring);
                growTo = m_cbGrowTo;
            }
            if (growTo > 0) {
                GrowBuffers(growTo);
                CAutoLock lock(&m_ring);
                // A type proposed meanwhile may need more still.
                if (m_cbGrowTo == growTo) {
                    m_cbGrowTo = 0;
                }
            }
        }
        if (header.kind == ENTRY_SAMPLE) {
            // Only a queued payload waits for a buffer. Filled entries never hold the
            // allocator's last buffers, so one comes free once downstream gives back what it
            // holds.
            sample = nullptr;
            if (FAILED(m_pPin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) ||
                sample == nullptr) {
                return;
            }
            // The copy needs no lock: the entry stays where it is until it is popped.
            CopyPayload(sample, header, payload);
            CAutoLock lock(&m_ring);
            m_ring.PopFront();
        }
        StampSample(sample, header);
        // From the pop on the entry's type is this thread's.
        if (header.mediaType != nullptr) {
            sample->SetMediaType(header.mediaType);
        }
        const HRESULT hr = m_pPin->Deliver(sample);
        sample->Release();
        if (hr == S_OK) {
            m_tLastDelivered.store(header.startTime, std::memory_order_relaxed);
        }
        if (header.mediaType != nullptr) {
            if (hr == S_OK) {
                DeleteMediaType(header.mediaType);
            } else {
                // Refused or failed, the change has not reached downstream.
                CAutoLock lock(&m_ring);
                KeepNextMediaType(header.mediaType);
            }
        }
        if (hr != S_OK) {
            return;
        }
    }
}

void CSampleQueue::GrowBuffers(LONG size) {
    IMemAllocator *allocator = m_pAllocator;
    ALLOCATOR_PROPERTIES current = {};
    if (allocator == nullptr || FAILED(allocator->GetProperties(&current)) ||
        current.cbBuffer >= size) {
        return;
    }
    // No entry holds a buffer now: only those downstream has not given back are out.
    allocator->Decommit();
    ALLOCATOR_PROPERTIES request = current;
    request.cbBuffer = size;
    ALLOCATOR_PROPERTIES actual = {};
    for (DWORD waited = 0;; waited += BUFFER_GROWTH_POLL_MS) {
        if (allocator->SetProperties(&request, &actual) != VFW_E_BUFFERS_OUTSTANDING ||
            waited >= BUFFER_GROWTH_WAIT_MS || m_evStop.Wait(BUFFER_GROWTH_POLL_MS)) {
            break;
        }
    }
    allocator->Commit();
}

void CSampleQueue::CopyPayload(IMediaSample *sample, const QueueEntryHeader &header,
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

void CSampleQueue::StampSample(IMediaSample *sample, const QueueEntryHeader &header) {
    REFERENCE_TIME start = SegmentTime(header.startTime, m_tStart, m_dRate);
    sample->SetTime(&start, nullptr);
    sample->SetMediaTime(nullptr, nullptr);
    sample->SetPreroll(start < 0 || header.startTime < m_tPrerollBefore);
    sample->SetSyncPoint(header.syncPoint != 0);
    sample->SetDiscontinuity(m_bDiscontinuity || header.discontinuity != 0);
    // Written only when it changes: the producer's members may share its cache line.
    if (m_bDiscontinuity) {
        m_bDiscontinuity = false;
    }
}

HRESULT CSampleQueue::QueueSample(const BYTE *payload, uint32_t length, REFERENCE_TIME startTime,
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

BYTE *CSampleQueue::BeginSample(uint32_t length, REFERENCE_TIME startTime, BYTE syncPoint,
                                HRESULT *result, BYTE discontinuity) {
    *result = S_FALSE;
    if (!WaitForRoom()) {
        return nullptr;
    }
    {
        CAutoLock lock(&m_ring);
        *result = S_FALSE;
        if (m_bEndOfStreamQueued) {
            return nullptr;
        }
        if (startTime <= m_tStop) {
            if (length > UINT32_MAX - sizeof(QueueEntryHeader)) {
                return nullptr;
            }
            BYTE *buffer = nullptr;
            IMediaSample *spare = m_ring.IsClosed() ? nullptr : TakeSpareBuffer(length, &buffer);
            const uint32_t size = uint32_t(sizeof(QueueEntryHeader)) + (spare ? 0 : length);
            BYTE *entry = m_ring.BeginEntry(size);
            if (entry == nullptr) {
                if (spare != nullptr) {
                    spare->Release();
                }
                return nullptr;
            }
            QueueEntryHeader header = {};
            header.startTime = startTime;
            header.sample = spare;
            header.kind = spare ? ENTRY_FILLED_SAMPLE : ENTRY_SAMPLE;
            header.payloadLength = spare ? 0 : length;
            header.syncPoint = syncPoint;
            header.discontinuity = discontinuity;
            header.mediaType = m_pNextType;
            m_pNextType = nullptr;
            std::memcpy(entry, &header, sizeof header);
            m_cbBegunPayload = length;
            m_pBegunSample = spare;
            m_pBegunType = header.mediaType;
            *result = S_OK;
            return spare ? buffer : entry + sizeof header;
        }
    }
    // The first payload past the segment's stop ends the stream instead.
    *result = QueueEndOfStream();
    return nullptr;
}

HRESULT CSampleQueue::EndSample(bool filled) {
    // Until the entry is committed its buffer is the producer's alone.
    IMediaSample *sample = m_pBegunSample;
    m_pBegunSample = nullptr;
    AM_MEDIA_TYPE *type = m_pBegunType;
    m_pBegunType = nullptr;
    if (filled && sample != nullptr) {
        sample->SetActualDataLength(LONG(m_cbBegunPayload));
    }
    bool wake = false;
    bool committed = false;
    {
        CAutoLock lock(&m_ring);
        if (!filled) {
            m_ring.DropBegunEntry();
        } else if (m_ring.CommitEntry()) {
            committed = true;
            if (sample != nullptr) {
                m_cFilled++;
            }
            type = nullptr;
            if (m_bDeliveryWaiting) {
                // A filled sample counts towards a batch with its payload, as a queued one does.
                m_cbSinceWait += uint32_t(sizeof(QueueEntryHeader)) + m_cbBegunPayload;
                // Filled samples hold downstream buffers: once the last spare one is taken,
                // delivering them is what frees buffers again.
                const bool noneSpare = sample != nullptr && m_cFilled >= m_cSpareBuffers;
                wake =
                    (m_cbSinceWait >= DELIVERY_BATCH_BYTES || noneSpare) && TakeWaitingDelivery();
            }
        }
        // A type whose sample never became one goes to the next.
        if (type != nullptr) {
            KeepNextMediaType(type);
        }
    }
    // Signalled and released without the lock, which the woken thread takes first.
    if (!committed && sample != nullptr) {
        sample->Release();
    }
    if (wake) {
        m_evBatch.Set();
    }
    return committed ? S_OK : S_FALSE;
}

IMediaSample *CSampleQueue::TakeSpareBuffer(uint32_t length, BYTE **buffer) {
    if (length < FILLED_SAMPLE_MIN_BYTES || m_cFilled >= m_cSpareBuffers || m_cbGrowTo > 0) {
        return nullptr;
    }
    // Never waits, so the allocator's lock is held only briefly inside the ring's.
    IMediaSample *sample = nullptr;
    if (m_pPin->GetDeliveryBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT) != S_OK ||
        sample == nullptr) {
        return nullptr;
    }
    if (FAILED(sample->GetPointer(buffer)) || *buffer == nullptr || sample->GetSize() < 0 ||
        uint32_t(sample->GetSize()) < length) {
        sample->Release();
        return nullptr;
    }
    return sample;
}

bool CSampleQueue::WaitForRoom() {
    if (WaitForSingleObject(m_ring.RoomEvent(), 0) == WAIT_OBJECT_0) {
        return true;
    }
    bool wake = false;
    {
        // What is queued is a batch by now: the consumer must make the room.
        CAutoLock lock(&m_ring);
        wake = TakeWaitingDelivery();
    }
    if (wake) {
        m_evBatch.Set();
    }
    if (m_hProducerInterrupt == nullptr) {
        WaitForSingleObject(m_ring.RoomEvent(), INFINITE);
        return true;
    }
    const HANDLE events[2] = {m_ring.RoomEvent(), m_hProducerInterrupt};
    return WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0;
}

HRESULT CSampleQueue::QueueEndOfStream() {
    if (!WaitForRoom()) {
        return S_FALSE;
    }
    bool wake = false;
    {
        CAutoLock lock(&m_ring);
        if (m_bEndOfStreamQueued) {
            return S_FALSE;
        }
        BYTE *entry = m_ring.Reserve(sizeof(QueueEntryHeader));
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
