// The engine's byte source over a Media Foundation byte stream, Windows only. The engine reads
// tag headers a few bytes at a time and each IMFByteStream::Read may cost a system call, so
// small reads are served from one block read ahead; payloads are read straight into the
// caller's buffer. Reads are synchronous: the media source makes them on a work-queue thread,
// never on a caller's. The source takes no lock: its caller serialises every call.
#ifndef OSTREL_READER_MF_BYTE_STREAM_SOURCE_H
#define OSTREL_READER_MF_BYTE_STREAM_SOURCE_H

#include <cstdint>
#include <vector>

#include "engine/flv.h"
#include "platform/media_foundation.h"

class CMfByteStreamSource {
public:
    static constexpr uint32_t kBlockCapacity = 64 * 1024;
    // Longer reads go to the byte stream straight into the caller's buffer.
    static constexpr uint32_t kLargestCachedRead = kBlockCapacity / 2;

    // Holds one reference on `stream`.
    explicit CMfByteStreamSource(IMFByteStream *stream);
    ~CMfByteStreamSource();
    CMfByteStreamSource(const CMfByteStreamSource &) = delete;
    CMfByteStreamSource &operator=(const CMfByteStreamSource &) = delete;

    // The callbacks for the engine, with this object as their user; without a log.
    FlvByteSource Source();
    // The first failure the byte stream itself reported, S_OK while there was none: a read
    // that only found the data shorter than asked is no fault.
    HRESULT Fault() const { return m_hrFault; }

private:
    static uint32_t ReadCallback(uint32_t positionLow, uint32_t positionHigh, uint32_t length,
                                 void *buffer, void *user);
    static uint32_t LengthCallback(uint64_t *total, uint64_t *available, void *user);

    bool Read(uint64_t position, uint32_t length, uint8_t *buffer);
    // Reads up to `length` bytes at `position`; the count actually read, which is less only
    // at the end of the stream or on a fault.
    uint32_t ReadAt(uint64_t position, uint32_t length, uint8_t *buffer);
    bool Length(uint64_t *length);

    IMFByteStream *m_pStream;
    HRESULT m_hrFault = S_OK;
    std::vector<uint8_t> m_block;
    uint64_t m_blockStart = 0;
    uint32_t m_blockLength = 0;  // 0: empty
    uint64_t m_lastLength = 0;
};

#endif
