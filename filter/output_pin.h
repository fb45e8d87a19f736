// The splitter's output pins: each owns a sample queue, fed by the filter's demux thread, and a
// delivery thread that copies the queued payloads into downstream samples, stamps and delivers
// them. The pin's IMediaSeeking passes every call on to its filter.
#ifndef OSTREL_FILTER_OUTPUT_PIN_H
#define OSTREL_FILTER_OUTPUT_PIN_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "filter/circular_queue.h"
#include "platform/platform.h"

// A delivery thread that found its queue empty is woken once this many bytes are queued (or end
// of stream is, or the producer must wait for room), not for every entry...
constexpr uint32_t DELIVERY_BATCH_BYTES = QUEUE_ROOM_LIMIT / 2;
// ...and looks again after this long, so that a producer slowed by its source (a download)
// still has its samples delivered.
constexpr DWORD DELIVERY_LINGER_MS = 2;
// At most this many downstream samples wait in a pin, filled by the producer. Two of the
// allocator's buffers are always left to the delivery thread and downstream, so that a byte
// entry queued ahead of filled samples can always get its buffer.
constexpr LONG FILLED_SAMPLES_MAX = 6;
constexpr LONG BUFFERS_LEFT_TO_DOWNSTREAM = 2;
// Smaller payloads go into the queue: their copy costs less than the wake-ups that filled
// samples bring (the delivery thread is woken whenever the spare buffers run out).
constexpr uint32_t FILLED_SAMPLE_MIN_BYTES = 4096;

// The IUnknown methods of the pin's IMediaSeeking are left to the derived pins, which pass them
// to the pin's own (those of its IPin).
class COutputPin : public CBaseOutputPin, public CAMThread, public CPinSeeking {
public:
    // `name` is both object and pin name; `lock` is the filter's lock. With no `seeking`
    // every IMediaSeeking call fails with E_UNEXPECTED.
    COutputPin(LPCWSTR name, CBaseFilter *filter, CCritSec *lock, ISharedSeeking *seeking,
               HRESULT *result);
    ~COutputPin() override;

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // Commit the allocator and start the delivery thread with its first run; Inactive ends the
    // thread (discarding what is queued) and decommits.
    HRESULT Active() override;
    HRESULT Inactive() override;

    HRESULT CheckMediaType(const CMediaType *pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType *pMediaType) override;

    // The pin's stream is gone: from now on it offers and accepts no media type. Called on a
    // disconnected, inactive pin.
    void Retire() { m_bRetired = true; }

    // The producer side, called by the demux thread without any lock held: both wait for room
    // in the queue. S_FALSE means refused (queue closed, no memory, end of stream queued).
    HRESULT DeliverEndOfStream() override;
    HRESULT QueueSample(const BYTE *payload, uint32_t length, REFERENCE_TIME startTime,
                        BYTE syncPoint, BYTE discontinuity = 0);
    // QueueSample in two steps, for a producer that reads the payload straight into its
    // place: BeginSample waits for room and returns where the `length` payload bytes go (null
    // with *result when the sample is refused or ends the stream instead); EndSample hands
    // the entry over, or drops it when `filled` is false. The place is filled without a lock.
    // It is a free downstream buffer when the allocator has one to spare (the payload is then
    // never copied again), else the queue's own entry.
    // `discontinuity` marks the first sample after a jump in the file's times.
    BYTE *BeginSample(uint32_t length, REFERENCE_TIME startTime, BYTE syncPoint, HRESULT *result,
                      BYTE discontinuity = 0);
    HRESULT EndSample(bool filled);
    // A seek: BeginFlush ends the current run and empties the queue; EndFlush waits for the
    // delivery thread to be idle and starts the next run.
    HRESULT DeliverBeginFlush() override;
    HRESULT DeliverEndFlush() override;
    // Remembers the segment for stamping and passes it downstream at once.
    HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    STDMETHODIMP Notify(IBaseFilter *pSelf, Quality q) override;

protected:
    DWORD ThreadProc() override;
    // One delivery run: until the stop event, a delivery failure or end of stream.
    void DeliveryLoop();
    // With the queue empty: waits until a batch of entries is queued, end of stream is, or
    // DELIVERY_LINGER_MS have passed; false when the run is to stop.
    bool WaitForBatch();
    // Queue lock held: whether the delivery thread waits for a batch, which it then no longer
    // does; the caller sets m_evBatch once it has left the lock.
    bool TakeWaitingDelivery();
    // Waits for room in the queue, waking the delivery thread first when there is none.
    void WaitForRoom();
    // Queue lock held: a free downstream buffer for a `length` payload and where its bytes go,
    // or null when none is to spare without waiting.
    IMediaSample *TakeSpareBuffer(uint32_t length, BYTE **buffer);
    // A downstream buffer the producer filled, and its payload's length.
    struct FilledSample {
        IMediaSample *sample;
        uint32_t length;
    };

    CAMEvent m_evStop;             // manual reset: ends the current run
    CAMEvent m_evIdle;             // manual reset: set while the thread waits for a command
    CAMEvent m_evBatch;            // manual reset: a batch is queued for a waiting delivery thread
    HANDLE m_ahDeliveryWait[2];    // m_evStop first, so that a stop wins over queued entries
    HANDLE m_ahBatchWait[2];       // m_evStop, m_evBatch
    CCircularQueue m_queue;        // its lock also guards the members down to m_cFilledLimit
    bool m_bEndOfStreamQueued;     // in the current run
    bool m_bDeliveryWaiting;       // the delivery thread waits for m_evBatch
    uint32_t m_cbSinceWait;        // bytes queued since it began to wait
    uint32_t m_cbBegunPayload;     // of the sample begun by BeginSample
    IMediaSample *m_pBegunSample;  // the downstream buffer the begun entry's payload goes into
    // Filled samples in queue order: m_cFilled from m_iFilledFront, circularly.
    FilledSample m_aFilled[FILLED_SAMPLES_MAX];
    LONG m_iFilledFront;
    LONG m_cFilled;
    LONG m_cFilledLimit;    // for the current allocator: its buffers less those left downstream
    bool m_bDiscontinuity;  // the next delivered sample's flag; delivery thread only
    std::vector<CMediaType> m_mediaTypes;  // offered types, first preferred
    // Read by type enumerators on any thread, which take no lock.
    std::atomic<bool> m_bRetired{false};

private:
    // Copies the head sample entry's payload into `sample`, without the queue lock.
    static void CopyPayload(IMediaSample *sample, const QueueEntryHeader &header,
                            const BYTE *payload);
    // Stamps a sample with the head entry's time and flags; delivery thread only.
    void StampSample(IMediaSample *sample, const QueueEntryHeader &header);
    // Queue lock held: moves every filled sample out of the pin, for the caller to release.
    LONG TakeAllFilled(IMediaSample **samples);
};

#endif
