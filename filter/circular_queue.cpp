#include "filter/circular_queue.h"

#include <cstdlib>
#include <cstring>

CCircularQueue::CCircularQueue()
    : m_pBuffer(nullptr),
      m_pLentBuffer(nullptr),
      m_bFrontLent(false),
      m_cbCapacity(0),
      m_cbWrapGap(0),
      m_cbWrite(0),
      m_cbRead(0),
      m_cEntries(0),
      m_bClosed(false),
      m_bEntryBegun(false),
      m_cbBegunWrite(0),
      m_bBegunWrapped(false),
      m_hEntrySemaphore(CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr)),
      m_evRoom(TRUE) {}

CCircularQueue::~CCircularQueue() {
    std::free(m_pBuffer);
    std::free(m_pLentBuffer);
    if (m_hEntrySemaphore)
        CloseHandle(m_hEntrySemaphore);
}

uint32_t CCircularQueue::FillLevel() const {
    if (IsWrapped())
        return m_cbCapacity - m_cbWrapGap - m_cbRead + m_cbWrite;
    return m_cbWrite - m_cbRead;
}

bool CCircularQueue::Grow(uint32_t newCapacity) {
    if (newCapacity <= m_cbCapacity)
        return true;
    BYTE *buffer = nullptr;
    if (m_bFrontLent) {
        // The consumer reads the head entry where it is: that memory must stay until the pop.
        buffer = static_cast<BYTE *>(std::malloc(newCapacity));
        if (!buffer)
            return false;
        std::memcpy(buffer, m_pBuffer, m_cbCapacity);
        if (m_pLentBuffer == nullptr)
            m_pLentBuffer = m_pBuffer;
        else
            std::free(m_pBuffer);
    } else {
        buffer = static_cast<BYTE *>(std::realloc(m_pBuffer, newCapacity));
        if (!buffer)
            return false;
    }
    if (IsWrapped()) {
        // The upper run of entries (and the wrap gap after it) moves to the new end.
        uint32_t upperRun = m_cbCapacity - m_cbRead;
        std::memmove(buffer + newCapacity - upperRun, buffer + m_cbRead, upperRun);
        m_cbRead = newCapacity - upperRun;
    }
    m_pBuffer = buffer;
    m_cbCapacity = newCapacity;
    return true;
}

BYTE *CCircularQueue::Reserve(uint32_t size) {
    BYTE *entry = BeginEntry(size);
    if (entry != nullptr) {
        CommitEntry();
    }
    return entry;
}

bool CCircularQueue::CommitEntry() {
    if (!m_bEntryBegun) {
        return false;
    }
    m_bEntryBegun = false;
    ReleaseSemaphore(m_hEntrySemaphore, 1, nullptr);
    return true;
}

void CCircularQueue::DropBegunEntry() {
    if (!m_bEntryBegun) {
        return;
    }
    m_bEntryBegun = false;
    --m_cEntries;
    m_cbWrite = m_cbBegunWrite;
    // Only a wrap leaves a gap behind data that was in one piece; the consumer may have
    // changed the gap since any other reservation.
    if (m_bBegunWrapped) {
        m_cbWrapGap = 0;
    }
    if (m_cEntries == 0) {
        m_cbWrite = 0;
        m_cbRead = 0;
        m_cbWrapGap = 0;
    }
    if (FillLevel() <= QUEUE_ROOM_LIMIT) {
        m_evRoom.Set();
    }
}

BYTE *CCircularQueue::BeginEntry(uint32_t size) {
    if (m_bClosed || m_bEntryBegun)
        return nullptr;
    // Every capacity computed below stays below twice the old capacity plus `size`.
    if (size > UINT32_MAX / 2 - m_cbCapacity)
        return nullptr;

    const uint32_t writeBefore = m_cbWrite;
    bool wrapped = false;
    uint32_t place = m_cbWrite;
    if (!IsWrapped()) {
        if (m_cbWrite + size <= m_cbCapacity) {
            place = m_cbWrite;
        } else if (size <= m_cbRead) {
            m_cbWrapGap = m_cbCapacity - m_cbWrite;
            m_cbWrite = 0;
            place = 0;
            wrapped = true;
        } else {
            if (!Grow(m_cbWrite + size))
                return nullptr;
            m_cbWrapGap = 0;
        }
    } else if (m_cbRead - m_cbWrite < size) {
        if (!Grow(m_cbCapacity + size - (m_cbRead - m_cbWrite)))
            return nullptr;
    }

    ++m_cEntries;
    m_cbWrite = place + size;
    m_bEntryBegun = true;
    m_cbBegunWrite = writeBefore;
    m_bBegunWrapped = wrapped;
    if (FillLevel() > QUEUE_ROOM_LIMIT)
        m_evRoom.Reset();
    return m_pBuffer + place;
}

void CCircularQueue::PeekFront(QueueEntryHeader *header, const BYTE **payload) const {
    std::memcpy(header, m_pBuffer + m_cbRead, sizeof *header);
    *payload = m_pBuffer + m_cbRead + sizeof *header;
}

void CCircularQueue::LendFront(QueueEntryHeader *header, const BYTE **payload) {
    PeekFront(header, payload);
    m_bFrontLent = true;
}

void CCircularQueue::PopFront() {
    m_bFrontLent = false;
    std::free(m_pLentBuffer);
    m_pLentBuffer = nullptr;
    const bool wasAboveResume = FillLevel() > QUEUE_ROOM_RESUME;
    QueueEntryHeader header;
    std::memcpy(&header, m_pBuffer + m_cbRead, sizeof header);
    m_cbRead += uint32_t(sizeof header) + header.payloadLength;
    --m_cEntries;
    if (m_cEntries == 0) {
        m_cbWrite = 0;
        m_cbRead = 0;
        m_cbWrapGap = 0;
    } else if (m_cbRead >= m_cbCapacity - m_cbWrapGap) {
        m_cbRead = 0;
        m_cbWrapGap = 0;
    }
    // Only the pop that crosses the resume level signals, so that the consumer stays off the
    // event that the producer checks before every entry.
    if (wasAboveResume && FillLevel() <= QUEUE_ROOM_RESUME)
        m_evRoom.Set();
}

void CCircularQueue::Open() {
    m_evRoom.Set();
    m_bClosed = false;
}

void CCircularQueue::CloseAndClear() {
    // A producer blocked on room wakes and finds the queue closed.
    m_evRoom.Set();
    m_bClosed = true;
    m_bEntryBegun = false;
    m_bFrontLent = false;
    std::free(m_pLentBuffer);
    m_pLentBuffer = nullptr;
    m_cbWrapGap = 0;
    m_cbWrite = 0;
    m_cbRead = 0;
    m_cEntries = 0;
    while (WaitForSingleObject(m_hEntrySemaphore, 0) == WAIT_OBJECT_0) {
    }
}
