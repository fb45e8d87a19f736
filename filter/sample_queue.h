// An output pin's samples on their way downstream: a ring of entries filled by the filter's
// demux thread (the one producer) and a delivery thread that takes them in order, copies the
// queued payloads into downstream buffers, stamps and delivers them. Payloads the producer read
// straight into spare downstream buffers are entries of the same ring that hold their buffer.
#ifndef OSTREL_FILTER_SAMPLE_QUEUE_H
#define OSTREL_FILTER_SAMPLE_QUEUE_H

#include <atomic>
#include <cstdint>

#include "filter/circular_queue.h"
#include "platform/platform.h"

// A delivery thread that found its queue empty is woken once this many bytes are queued (or end
// of stream is, or the producer must wait for room), not for every entry...
constexpr uint32_t DELIVERY_BATCH_BYTES = QUEUE_ROOM_LIMIT / 2;
// ...and looks again after this long, so that a producer slowed by its source (a download)
// still has its samples delivered.
constexpr DWORD DELIVERY_LINGER_MS = 2;
// Smaller payloads go into the ring: their copy costs less than the wake-ups that filled
// samples bring (the delivery thread is woken whenever the spare buffers run out).
constexpr uint32_t FILLED_SAMPLE_MIN_BYTES = 4096;
// A new type that needs larger buffers has the allocator grow before its first sample: the
// delivery thread waits this long at most for downstream to give back the buffers it holds,
// looking every BUFFER_GROWTH_POLL_MS.
constexpr DWORD BUFFER_GROWTH_WAIT_MS = 2000;
constexpr DWORD BUFFER_GROWTH_POLL_MS = 5;

class CSampleQueue : private CAMThread {
public:
    // The delivery thread takes its buffers from `pin` and delivers through it; construction
    // failures are reported through `result`.
    CSampleQueue(CBaseOutputPin *pin, HRESULT *result);
    ~CSampleQueue() override;

    // The pin became active with `grantedBuffers` from `allocator` (no reference is kept; it
    // stays until Stop), of which the ring may hold the spare ones filled (SpareBufferCount):
    // starts the delivery thread with its first run.
    HRESULT Start(LONG grantedBuffers, IMemAllocator *allocator);
    // Ends the delivery thread, discarding what is queued.
    void Stop();
    using CAMThread::ThreadExists;

    // The segment the samples are stamped in: their times count from `start` at `rate`, and
    // the first payload past `stop` ends the stream. Set by the producer before it queues.
    void SetSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    // Samples of file times before `time` are marked preroll, besides those before the segment's
    // start; SetSegment ends it. Set by the producer before it queues.
    void SetPrerollBefore(REFERENCE_TIME time);
    // The file time of the last sample delivered downstream; until one is, the segment's start
    // or the time SetPrerollBefore set since. Read while the delivery thread delivers nothing.
    REFERENCE_TIME LastDeliveredTime() const { return m_tLastDelivered.load(); }
    // An event that, set, makes a producer waiting for room leave its wait refused; the
    // filter's interruption of a run, which may stop waiting on one pin while the other's
    // delivery goes on.
    void SetProducerInterrupt(HANDLE event) { m_hProducerInterrupt = event; }

    // The producer side, called without any lock held: each waits for room in the ring.
    // S_FALSE means refused (ring closed, no memory, end of stream queued).
    HRESULT QueueSample(const BYTE *payload, uint32_t length, REFERENCE_TIME startTime,
                        BYTE syncPoint, BYTE discontinuity);
    // QueueSample in two steps, for a producer that reads the payload straight into its
    // place: BeginSample returns where the `length` payload bytes go (null with *result when
    // the sample is refused or ends the stream instead); EndSample hands the entry over, or
    // drops it when `filled` is false. The place is filled without a lock. It is a spare
    // downstream buffer while there is one and the payload is large enough (the payload is
    // then never copied again), else the entry's own bytes in the ring.
    BYTE *BeginSample(uint32_t length, REFERENCE_TIME startTime, BYTE syncPoint, HRESULT *result,
                      BYTE discontinuity);
    HRESULT EndSample(bool filled);
    HRESULT QueueEndOfStream();
    // The next sample queued carries `type` downstream (IMediaSample::SetMediaType); the queue
    // owns it (CreateMediaType's) and replaces a type still waiting. A type whose sample is
    // discarded (a flush, a stop) goes to the next sample instead, unless a newer one waits.
    // Buffers smaller than `bufferSize` grow to it before that sample is delivered, so that no
    // payload of the new type is cut to the old type's buffers; from now until then no payload
    // goes into a spare buffer.
    void SetNextMediaType(AM_MEDIA_TYPE *type, LONG bufferSize);
    // Forgets a type still waiting: the connection it was for is gone.
    void ClearNextMediaType();

    // A flush: EndRun ends the current run (the delivery thread leaves any downstream wait
    // once the flush reaches downstream, then discards what is queued and refuses the
    // producer); AwaitEndedRun waits until the thread has done so; StartRun starts the next.
    void EndRun();
    void AwaitEndedRun();
    void StartRun();

private:
    DWORD ThreadProc() override;
    // One delivery run: until the stop event, a delivery failure or end of stream.
    void DeliveryLoop();
    // With the ring empty: waits until a batch of entries is queued, end of stream is, or
    // DELIVERY_LINGER_MS have passed; false when the run is to stop.
    bool WaitForBatch();
    // Ring lock held: whether the delivery thread waits for a batch, which it then no longer
    // does; the caller sets m_evBatch once it has left the lock.
    bool TakeWaitingDelivery();
    // Waits for room in the ring, waking the delivery thread first when there is none; false
    // when the producer interrupt ended the wait.
    bool WaitForRoom();
    // Ring lock held: a spare downstream buffer for a `length` payload and where its bytes go,
    // or null when none is to spare without waiting.
    IMediaSample *TakeSpareBuffer(uint32_t length, BYTE **buffer);
    // Ring lock held, at the end of a run: releases the buffers of the filled entries and
    // empties and closes the ring.
    void DiscardEntries();
    // Ring lock held: a type taken back from a discarded entry waits for the next sample,
    // unless a newer one already does (and `type` is deleted).
    void KeepNextMediaType(AM_MEDIA_TYPE *type);
    // Delivery thread, holding no buffer: the allocator's buffers become `size` bytes once
    // every buffer is back (or stay as they are when they do not come back in time).
    void GrowBuffers(LONG size);
    // Copies a queued entry's payload into `sample`, without the ring lock.
    static void CopyPayload(IMediaSample *sample, const QueueEntryHeader &header,
                            const BYTE *payload);
    // Stamps a sample with its entry's time and flags; delivery thread only.
    void StampSample(IMediaSample *sample, const QueueEntryHeader &header);

    CBaseOutputPin *const m_pPin;
    // What the delivery thread reads for every sample, kept off the cache line of what the
    // producer writes for every sample: sharing one halved the rate of small samples.
    REFERENCE_TIME m_tStart;  // the segment's, set under the ring lock
    REFERENCE_TIME m_tPrerollBefore;
    std::atomic<REFERENCE_TIME> m_tLastDelivered{0};
    HANDLE m_hProducerInterrupt = nullptr;
    double m_dRate;
    bool m_bDiscontinuity;       // the next delivered sample's flag; delivery thread only
    CAMEvent m_evStop;           // manual reset: ends the current run
    CAMEvent m_evIdle;           // manual reset: set while the thread waits for a command
    CAMEvent m_evBatch;          // manual reset: a batch is queued for a waiting delivery thread
    HANDLE m_ahDeliveryWait[2];  // m_evStop first, so that a stop wins over queued entries
    HANDLE m_ahBatchWait[2];     // m_evStop, m_evBatch
    // Its lock also guards the members below, but for the producer's own two.
    CCircularQueue m_ring;
    bool m_bEndOfStreamQueued;  // in the current run
    bool m_bDeliveryWaiting;    // the delivery thread waits for m_evBatch
    uint32_t m_cbSinceWait;     // bytes queued since it began to wait
    // The producer's own from BeginSample to EndSample, next to the ring's members that both
    // threads write anyway: the begun entry's payload length and the spare buffer it goes into.
    uint32_t m_cbBegunPayload;
    IMediaSample *m_pBegunSample;
    AM_MEDIA_TYPE *m_pBegunType;
    AM_MEDIA_TYPE *m_pNextType;  // for the next sample queued
    LONG m_cbGrowTo;             // the buffer size a waiting type needs; 0 for none
    IMemAllocator *m_pAllocator;
    LONG m_cFilled;          // filled entries in the ring
    LONG m_cSpareBuffers;    // how many filled entries the ring may hold
    REFERENCE_TIME m_tStop;  // the segment's
};

#endif
