// The sample queue's ring of entries between the demux thread (one producer) and the
// delivery thread (one consumer).
#ifndef OSTREL_FILTER_CIRCULAR_QUEUE_H
#define OSTREL_FILTER_CIRCULAR_QUEUE_H

#include <cstdint>

#include "platform/platform.h"

constexpr uint32_t ENTRY_END_OF_STREAM = 1;
constexpr uint32_t ENTRY_SAMPLE = 2;
// A sample whose payload the producer read straight into a downstream buffer: the entry holds
// that buffer (and no payload bytes), and owns it once committed.
constexpr uint32_t ENTRY_FILLED_SAMPLE = 3;

// Producers block while more than this many bytes (headers and payloads) are queued...
constexpr uint32_t QUEUE_ROOM_LIMIT = 0x40000;
// ...and once blocked, go on when the consumer has brought the queue down to this many, so
// that a producer ahead of its consumer is woken once per batch of entries, not for each.
constexpr uint32_t QUEUE_ROOM_RESUME = QUEUE_ROOM_LIMIT / 2;

// Stored unaligned inside the ring: read and written only with memcpy.
struct QueueEntryHeader {
    int64_t startTime;
    IMediaSample *sample;  // ENTRY_FILLED_SAMPLE: the buffer that holds the payload
    // A type the sample carries downstream (the connected type changed before it), owned by
    // the entry; null for none.
    AM_MEDIA_TYPE *mediaType;
    uint32_t kind;
    uint32_t payloadLength;  // the bytes after the header: none for a filled sample
    uint8_t syncPoint;
    uint8_t discontinuity;  // the first sample after a jump in the file's times
};

// Every operation except construction and destruction expects the caller to hold the queue's
// own lock (the CCritSec base). The room event and the entry semaphore are waited on without it.
class CCircularQueue : public CCritSec {
public:
    CCircularQueue();
    virtual ~CCircularQueue();

    // Room for one entry of `size` bytes (header included), counted at once and handed to the
    // consumer (a unit of the semaphore); null when the queue is closed or cannot grow.
    BYTE *Reserve(uint32_t size);
    // Reserve in two steps, so that the producer can fill the entry without the lock: the
    // entry is counted at once, but the consumer sees it only once committed. One entry at a
    // time. CommitEntry is false when CloseAndClear discarded the entry meanwhile.
    BYTE *BeginEntry(uint32_t size);
    bool CommitEntry();
    // Takes a begun entry back, as if it had never been reserved (a payload that could not be
    // read); the ring keeps any capacity it grew by.
    void DropBegunEntry();
    // Entries the consumer may take: those held, less one begun and not yet committed.
    LONG CommittedCount() const { return m_cEntries - (m_bEntryBegun ? 1 : 0); }
    // Drops the head entry; only with at least one entry held.
    void PopFront();
    // Copies the head entry's header out and points at its payload; only with entries held.
    void PeekFront(QueueEntryHeader *header, const BYTE **payload) const;
    // As PeekFront, for a consumer that reads the payload without the lock: until PopFront or
    // CloseAndClear the pointer stays valid, also when the producer grows the ring meanwhile
    // (the old memory is kept until then).
    void LendFront(QueueEntryHeader *header, const BYTE **payload);
    void Open();
    // Discards every entry, a lent one too: the consumer calls it once it has let go of it.
    void CloseAndClear();
    uint32_t FillLevel() const;

    HANDLE EntrySemaphore() const { return m_hEntrySemaphore; }
    HANDLE RoomEvent() const { return m_evRoom; }
    LONG EntryCount() const { return m_cEntries; }
    uint32_t Capacity() const { return m_cbCapacity; }
    uint32_t WrapGap() const { return m_cbWrapGap; }
    uint32_t WriteOffset() const { return m_cbWrite; }
    uint32_t ReadOffset() const { return m_cbRead; }
    bool IsClosed() const { return m_bClosed; }

private:
    bool Grow(uint32_t newCapacity);
    bool IsWrapped() const { return m_cEntries > 0 && m_cbWrite <= m_cbRead; }

    BYTE *m_pBuffer;
    BYTE *m_pLentBuffer;  // an outgrown ring the lent head entry still lies in, freed at the pop
    bool m_bFrontLent;
    uint32_t m_cbCapacity;
    uint32_t m_cbWrapGap;
    uint32_t m_cbWrite;
    uint32_t m_cbRead;
    LONG m_cEntries;
    bool m_bClosed;
    bool m_bEntryBegun;  // the newest entry is not committed yet
    // The write offset from before the begun entry, and whether the entry wrapped to 0.
    uint32_t m_cbBegunWrite;
    bool m_bBegunWrapped;
    HANDLE m_hEntrySemaphore;
    CAMEvent m_evRoom;

    CCircularQueue(const CCircularQueue &) = delete;
    CCircularQueue &operator=(const CCircularQueue &) = delete;
};

#endif
