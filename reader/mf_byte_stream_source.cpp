/*
 * Adapts an IMFByteStream to the callbacks through which the engine reads. Source() passes this
 * object as the user pointer, so it must outlive every use of the returned source. ReadCallback
 * joins the two position halves and calls Read, which copies from the cached block or goes to the
 * stream through ReadAt; LengthCallback calls Length, which empties that block when the length
 * changes. The engine sees only success or failure, while a failing read leaves its HRESULT in
 * m_hrFault.
 */
#include "reader/mf_byte_stream_source.h"

#include <cstring>

CMfByteStreamSource::CMfByteStreamSource(IMFByteStream *stream) : m_pStream(stream) {
    m_pStream->AddRef();
}

CMfByteStreamSource::~CMfByteStreamSource() {
    m_pStream->Release();
}

FlvByteSource CMfByteStreamSource::Source() {
    return FlvByteSource{ReadCallback, LengthCallback, this, nullptr, nullptr};
}

uint32_t CMfByteStreamSource::ReadCallback(uint32_t positionLow, uint32_t positionHigh,
                                           uint32_t length, void *buffer, void *user) {
    const uint64_t position = uint64_t(positionHigh) << 32 | positionLow;
    CMfByteStreamSource *self = static_cast<CMfByteStreamSource *>(user);
    return self->Read(position, length, static_cast<uint8_t *>(buffer)) ? 0 : 1;
}

uint32_t CMfByteStreamSource::LengthCallback(uint64_t *total, uint64_t *available, void *user) {
    uint64_t length = 0;
    if (!static_cast<CMfByteStreamSource *>(user)->Length(&length)) {
        return 1;
    }
    // A byte stream has all of its length: one that grows reports the new length.
    *total = length;
    *available = length;
    return 0;
}

bool CMfByteStreamSource::Read(uint64_t position, uint32_t length, uint8_t *buffer) {
    if (length == 0) {
        return true;
    }
    // The earlier tests keep both unsigned subtractions from wrapping. With 100 bytes cached from
    // 1000, a 10-byte read is served up to position 1090.
    if (length <= m_blockLength && position >= m_blockStart &&
        position - m_blockStart <= m_blockLength - length) {
        memcpy(buffer, m_block.data() + (position - m_blockStart), length);
        return true;
    }
    if (length > kLargestCachedRead) {
        return ReadAt(position, length, buffer) == length;
    }
    if (m_block.empty()) {
        m_block.resize(kBlockCapacity);
    }
    m_blockLength = 0;
    const uint32_t read = ReadAt(position, kBlockCapacity, m_block.data());
    m_blockStart = position;
    m_blockLength = read;
    // A short block stays cached, so smaller reads near the end of the stream can still use it.
    if (read < length) {
        return false;
    }
    memcpy(buffer, m_block.data(), length);
    return true;
}

uint32_t CMfByteStreamSource::ReadAt(uint64_t position, uint32_t length, uint8_t *buffer) {
    HRESULT hr = m_pStream->SetCurrentPosition(position);
    uint32_t done = 0;
    // One Read may deliver fewer bytes than asked; zero bytes with success means the end.
    while (SUCCEEDED(hr) && done < length) {
        ULONG read = 0;
        hr = m_pStream->Read(buffer + done, length - done, &read);
        if (SUCCEEDED(hr) && read == 0) {
            break;
        }
        done += read;
    }
    if (FAILED(hr) && SUCCEEDED(m_hrFault)) {
        m_hrFault = hr;
    }
    return done;
}

bool CMfByteStreamSource::Length(uint64_t *length) {
    QWORD value = 0;
    const HRESULT hr = m_pStream->GetLength(&value);
    // A byte stream reports all bits set when its length is unknown.
    if (FAILED(hr) || value == QWORD(-1)) {
        return false;
    }
    // Bytes once read stay what they were only while the stream keeps its length.
    if (value != m_lastLength) {
        m_blockLength = 0;
        m_lastLength = value;
    }
    *length = value;
    return true;
}
