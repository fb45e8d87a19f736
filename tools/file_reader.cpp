/*
 * Serves a file's bytes to a connected pin, doing every read on the calling thread. The pin's read
 * methods all end in ReadAt, which sends short lengths through a shared block and longer ones
 * straight to the file. A queued request is therefore already finished when it enters the queue,
 * from which WaitForNext takes it. The filter owns both the file and the pin, and the pin only
 * borrows the file, so the pin must go first.
 */
#include "tools/file_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/flv_format.h"
#include "register/setup_data.h"

namespace flvsplit {

namespace {

// Sample times of read requests are byte positions in these units.
const LONGLONG kUnits = 10000000;

// Reads up to this size go through the read-ahead block of this size. The splitter and the
// stream description read through a cache of their own, in blocks of at least 4 KiB, which go
// to the file straight into the caller's buffer.
const LONG kSmallRead = 1024;
// This has to be at least kSmallRead: a small read gets no more than one block holds, so a smaller
// block would cut reads short in the middle of the file.
const LONG kBlockSize = 4096;

}  // namespace

CFileReaderPin::CFileReaderPin(CFileReader *pFilter, CCritSec *pLock, const ReadOnlyFile *pFile,
                               HRESULT *phr)
    : CBasePin(NAME("File reader output"), pFilter, pLock, phr, L"Output", PINDIR_OUTPUT),
      m_pFile(pFile) {}

STDMETHODIMP CFileReaderPin::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IAsyncReader) {
        return GetInterface(static_cast<IAsyncReader *>(this), ppv);
    }
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CFileReaderPin::CheckMediaType(const CMediaType *pmt) {
    if (pmt == nullptr) {
        return E_POINTER;
    }
    // Only the major type is compared, so a type with any subtype or format block is accepted.
    return *pmt->Type() == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CFileReaderPin::GetMediaType(int iPosition, CMediaType *pMediaType) {
    if (pMediaType == nullptr) {
        return E_POINTER;
    }
    if (iPosition < 0) {
        return E_INVALIDARG;
    }
    if (iPosition > 0) {
        return VFW_S_NO_MORE_ITEMS;
    }
    // The signature is read again at each call. A failed or short read only means that the subtype
    // stays GUID_NULL; it goes past ReadFile and so leaves LastReadError alone.
    BYTE start[FLV_SIGNATURE_SIZE];
    const bool flv = m_pFile->ReadAt(0, start, sizeof start, nullptr) == sizeof start &&
                     FlvHasSignature(start, sizeof start);
    pMediaType->InitMediaType();
    pMediaType->SetType(&MEDIATYPE_Stream);
    pMediaType->SetSubtype(flv ? &MEDIASUBTYPE_FlvStream : &GUID_NULL);
    // No format block, said explicitly, so that the type is complete.
    pMediaType->SetFormatType(&FORMAT_None);
    return S_OK;
}

STDMETHODIMP CFileReaderPin::RequestAllocator(IMemAllocator *pPreferred,
                                              ALLOCATOR_PROPERTIES *pProps,
                                              IMemAllocator **ppActual) {
    if (pProps == nullptr || ppActual == nullptr) {
        return E_POINTER;
    }
    *ppActual = nullptr;
    // The adjustment is made on a copy, so the caller's structure keeps its values. An alignment
    // of 0 becomes 1, which asks for nothing.
    ALLOCATOR_PROPERTIES request = *pProps;
    if (request.cbAlign < 1) {
        request.cbAlign = 1;
    }
    ALLOCATOR_PROPERTIES actual = {};
    // A refusal by the preferred allocator is no error: the code goes on to create one. In both
    // cases the caller receives a reference of its own.
    if (pPreferred != nullptr && SUCCEEDED(pPreferred->SetProperties(&request, &actual))) {
        pPreferred->AddRef();
        *ppActual = pPreferred;
        return S_OK;
    }
    ComPtr<IMemAllocator> allocator;
    HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IMemAllocator, allocator.ReceiveVoid());
    if (FAILED(hr)) {
        return hr;
    }
    hr = allocator->SetProperties(&request, &actual);
    if (FAILED(hr)) {
        return hr;
    }
    *ppActual = allocator.Get();
    (*ppActual)->AddRef();
    return S_OK;
}

STDMETHODIMP CFileReaderPin::Request(IMediaSample *pSample, DWORD_PTR dwUser) {
    if (pSample == nullptr) {
        return E_POINTER;
    }
    // Asked before the read, so that a refused request touches neither the file nor the sample.
    const HRESULT accepting = m_requests.CheckAccepting();
    if (accepting != S_OK) {
        return accepting;
    }
    // The read's result is queued with the sample instead of being returned. A failed read thus
    // still gives S_OK here, and the failure comes out of WaitForNext.
    m_requests.Complete(pSample, dwUser, ReadIntoSample(pSample));
    return S_OK;
}

STDMETHODIMP CFileReaderPin::WaitForNext(DWORD dwTimeout, IMediaSample **ppSample,
                                         DWORD_PTR *pdwUser) {
    return m_requests.WaitForNext(dwTimeout, ppSample, pdwUser);
}

STDMETHODIMP CFileReaderPin::SyncReadAligned(IMediaSample *pSample) {
    if (pSample == nullptr) {
        return E_POINTER;
    }
    return ReadIntoSample(pSample);
}

STDMETHODIMP CFileReaderPin::SyncRead(LONGLONG llPosition, LONG lLength, BYTE *pBuffer) {
    if (pBuffer == nullptr) {
        return E_POINTER;
    }
    LONG read = 0;
    const HRESULT hr = ReadAt(llPosition, lLength, pBuffer, &read);
    // A read of 100 bytes that starts 60 bytes before the end fills 60 and returns S_FALSE; the
    // count itself is not passed on.
    return FAILED(hr) || read == lLength ? hr : S_FALSE;
}

STDMETHODIMP CFileReaderPin::Length(LONGLONG *pTotal, LONGLONG *pAvailable) {
    if (pTotal == nullptr || pAvailable == nullptr) {
        return E_POINTER;
    }
    uint64_t size = 0;
    if (!m_pFile->Size(&size, nullptr)) {
        return E_FAIL;
    }
    *pTotal = LONGLONG(size);
    *pAvailable = LONGLONG(size);
    return S_OK;
}

STDMETHODIMP CFileReaderPin::BeginFlush() {
    m_requests.BeginFlush();
    return S_OK;
}

STDMETHODIMP CFileReaderPin::EndFlush() {
    m_requests.EndFlush();
    return S_OK;
}

HRESULT CFileReaderPin::ReadIntoSample(IMediaSample *pSample) {
    REFERENCE_TIME tStart = 0;
    REFERENCE_TIME tStop = 0;
    HRESULT hr = pSample->GetTime(&tStart, &tStop);
    if (FAILED(hr)) {
        return hr;
    }
    // Times of 40,960,000,000 and 81,920,000,000 give position 4096 and length 4096.
    const LONGLONG position = tStart / kUnits;
    const LONGLONG length = tStop / kUnits - position;
    BYTE *buffer = nullptr;
    hr = pSample->GetPointer(&buffer);
    if (FAILED(hr)) {
        return hr;
    }
    // A stop before the start makes the length negative. The comparison with the sample's size
    // also ensures that the length fits the LONG it is cast to below.
    if (buffer == nullptr || length < 0 || length > pSample->GetSize()) {
        return E_INVALIDARG;
    }
    LONG read = 0;
    hr = ReadAt(position, LONG(length), buffer, &read);
    if (FAILED(hr)) {
        return hr;
    }
    // Set for a short read too, since it is how the receiver learns how many bytes of the buffer
    // count.
    pSample->SetActualDataLength(read);
    return read == length ? S_OK : S_FALSE;
}

HRESULT CFileReaderPin::ReadAt(LONGLONG position, LONG length, BYTE *buffer, LONG *pcbRead) {
    *pcbRead = 0;
    if (position < 0 || length < 0) {
        return E_INVALIDARG;
    }
    if (length <= kSmallRead) {
        return ReadThroughBlock(position, length, buffer, pcbRead);
    }
    const int64_t read = ReadFile(position, length, buffer);
    if (read < 0) {
        return E_FAIL;
    }
    *pcbRead = LONG(read);
    return S_OK;
}

int64_t CFileReaderPin::ReadFile(LONGLONG position, LONG length, BYTE *buffer) {
    std::string error;
    const int64_t read = m_pFile->ReadAt(uint64_t(position), buffer, uint32_t(length), &error);
    if (read < 0) {
        // The message stays until another failure replaces it; a later successful read does not
        // clear it.
        std::lock_guard<std::mutex> lock(m_errorMutex);
        m_lastReadError = error;
    }
    return read;
}

std::string CFileReaderPin::LastReadError() const {
    std::lock_guard<std::mutex> lock(m_errorMutex);
    return m_lastReadError;
}

HRESULT CFileReaderPin::ReadThroughBlock(LONGLONG position, LONG length, BYTE *buffer,
                                         LONG *pcbRead) {
    std::lock_guard<std::mutex> lock(m_blockMutex);
    // Subtracting avoids the overflow that position + length could have. With a block at 1000
    // holding 4096 bytes, 16 bytes at 5080 are served (4080 is not above 4080), while at 5081 the
    // block is read anew from 5081.
    if (position < m_blockStart || position - m_blockStart > m_blockValid - length) {
        m_block.resize(kBlockSize);
        const int64_t read = ReadFile(position, kBlockSize, m_block.data());
        if (read < 0) {
            // The failed read may have overwritten part of the block, so its old bytes no longer
            // count.
            m_blockValid = 0;
            return E_FAIL;
        }
        m_blockStart = position;
        m_blockValid = LONG(read);
    }
    // The offset lies inside the block, or is 0 after a fresh read, so it fits a LONG. Fewer bytes
    // than asked for are left only when the fresh read met the end of the file.
    const LONG offset = LONG(position - m_blockStart);
    *pcbRead = std::min(length, m_blockValid - offset);
    std::memcpy(buffer, m_block.data() + offset, size_t(*pcbRead));
    return S_OK;
}

HRESULT CFileReader::Create(std::unique_ptr<ReadOnlyFile> file, CFileReader **ppReader) {
    if (ppReader == nullptr || file == nullptr) {
        return E_POINTER;
    }
    *ppReader = nullptr;
    CFileReader *reader = new (std::nothrow) CFileReader(std::move(file));
    if (reader == nullptr) {
        return E_OUTOFMEMORY;
    }
    // This is the reference the caller receives. On failure, releasing it destroys the filter, and
    // with it the file and any pin already made.
    reader->AddRef();
    HRESULT hr = S_OK;
    reader->m_pPin =
        new (std::nothrow) CFileReaderPin(reader, &reader->m_csFilter, reader->m_pFile.get(), &hr);
    // The constructor reports its own failures through hr, so a null pin with hr still good means
    // that the allocation failed.
    if (reader->m_pPin == nullptr && SUCCEEDED(hr)) {
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        reader->Release();
        return hr;
    }
    *ppReader = reader;
    return S_OK;
}

CFileReader::CFileReader(std::unique_ptr<ReadOnlyFile> file)
    : CBaseFilter(NAME("File reader"), nullptr, &m_csFilter, CLSID_NULL),
      m_pFile(std::move(file)) {}

CFileReader::~CFileReader() {
    // The destructor's body runs before the members are destroyed, so the file still exists while
    // the pin that points to it is deleted.
    delete m_pPin;
}

int CFileReader::GetPinCount() {
    return 1;
}

CBasePin *CFileReader::GetPin(int n) {
    return n == 0 ? m_pPin : nullptr;
}

}  // namespace flvsplit
