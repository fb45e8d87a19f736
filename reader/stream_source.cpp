/*
 * Serves positioned reads from an IStream through the IAsyncReader interface that the read cache
 * calls. Attach swaps the stream: it detaches the cache, drops the old reference, measures the new
 * stream and connects the cache only once that has worked. Reads then end in SyncRead, which
 * relies on the tracked position to avoid needless seeks, while Note records what the stream
 * reports as failed.
 */
#include "reader/stream_source.h"

#include <cstdint>

CStreamSource::CStreamSource() = default;

CStreamSource::~CStreamSource() {
    Attach(nullptr);
}

HRESULT CStreamSource::Attach(IStream *stream) {
    m_cache.Attach(nullptr);
    if (m_reader.stream != nullptr) {
        m_reader.stream->Release();
    }
    m_reader.stream = nullptr;
    m_reader.length = 0;
    m_reader.position = -1;
    m_reader.failure = S_OK;
    if (stream == nullptr) {
        return S_OK;
    }
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    ULARGE_INTEGER end;
    end.QuadPart = 0;
    HRESULT hr = stream->Seek(zero, STREAM_SEEK_END, &end);
    // The end arrives unsigned but is kept as a signed LONGLONG, so a larger value would turn
    // negative.
    if (SUCCEEDED(hr) && end.QuadPart > uint64_t(INT64_MAX)) {
        hr = E_UNEXPECTED;
    }
    if (FAILED(hr)) {
        return hr;
    }
    // The reference is taken only after the length is known, so a failed Attach leaves the
    // caller's count as it was. The Seek left the stream at its end, hence position starts at
    // length.
    stream->AddRef();
    m_reader.stream = stream;
    m_reader.length = LONGLONG(end.QuadPart);
    m_reader.position = m_reader.length;
    m_cache.Attach(&m_reader);
    return S_OK;
}

FlvByteSource CStreamSource::Source() {
    return m_cache.ByteSource();
}

HRESULT CStreamSource::CStreamReader::Note(HRESULT hr) {
    if (FAILED(hr)) {
        // A failed call may have moved the stream. SyncRead refuses negative positions, so -1
        // matches no request and the next read has to seek.
        position = -1;
        if (failure == S_OK) {
            failure = hr;
        }
    }
    return hr;
}

STDMETHODIMP CStreamSource::CStreamReader::QueryInterface(REFIID riid, void **ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == IID_IAsyncReader) {
        *ppv = static_cast<IAsyncReader *>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP CStreamSource::CStreamReader::RequestAllocator(IMemAllocator *, ALLOCATOR_PROPERTIES *,
                                                            IMemAllocator **) {
    return E_NOTIMPL;
}

STDMETHODIMP CStreamSource::CStreamReader::Request(IMediaSample *, DWORD_PTR) {
    return E_NOTIMPL;
}

STDMETHODIMP CStreamSource::CStreamReader::WaitForNext(DWORD, IMediaSample **, DWORD_PTR *) {
    return E_NOTIMPL;
}

STDMETHODIMP CStreamSource::CStreamReader::SyncReadAligned(IMediaSample *) {
    return E_NOTIMPL;
}

// S_OK when every byte was read, S_FALSE when the stream ended first, as SyncRead answers.
STDMETHODIMP CStreamSource::CStreamReader::SyncRead(LONGLONG llPosition, LONG lLength,
                                                    BYTE *pBuffer) {
    if (stream == nullptr) {
        return E_UNEXPECTED;
    }
    if (llPosition < 0 || lLength < 0 || (pBuffer == nullptr && lLength > 0)) {
        return E_INVALIDARG;
    }
    // After 100 bytes read at 0 the position is 100: a read at 100 skips the Seek, one at 40 does
    // not.
    if (llPosition != position) {
        LARGE_INTEGER target;
        target.QuadPart = llPosition;
        const HRESULT hr = Note(stream->Seek(target, STREAM_SEEK_SET, nullptr));
        if (FAILED(hr)) {
            return hr;
        }
        position = llPosition;
    }
    ULONG done = 0;
    while (done < ULONG(lLength)) {
        ULONG got = 0;
        const HRESULT hr = Note(stream->Read(pBuffer + done, ULONG(lLength) - done, &got));
        if (FAILED(hr)) {
            return hr;
        }
        // A count above the remainder would push done past lLength and make the next subtraction
        // wrap.
        if (got > ULONG(lLength) - done) {
            return Note(E_UNEXPECTED);
        }
        position += got;
        done += got;
        // Zero bytes mean the end; without the break the loop would not finish. For 10 bytes,
        // reads of 6 and 4 give S_OK, reads of 6 and 0 give S_FALSE.
        if (got == 0) {
            break;
        }
    }
    return done == ULONG(lLength) ? S_OK : S_FALSE;
}

STDMETHODIMP CStreamSource::CStreamReader::Length(LONGLONG *pTotal, LONGLONG *pAvailable) {
    if (pTotal == nullptr || pAvailable == nullptr) {
        return E_POINTER;
    }
    *pTotal = length;
    *pAvailable = length;
    return S_OK;
}

STDMETHODIMP CStreamSource::CStreamReader::BeginFlush() {
    return E_NOTIMPL;
}

STDMETHODIMP CStreamSource::CStreamReader::EndFlush() {
    return E_NOTIMPL;
}
