// The system memory allocator of the native build (CLSID_MemoryAllocator): a fixed set of
// buffers, allocated at Commit, handed out as media samples by GetBuffer and returned when a
// sample's last reference goes.
//
// A sample comes out of GetBuffer with no times, flags or media type and its whole buffer as
// data; an outstanding sample holds a reference on the allocator. GetBuffer blocks until a
// sample is free and fails with VFW_E_NOT_COMMITTED once Decommit has run; the buffers are freed
// when the allocator is decommitted and every sample has come back.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/native/dshow.h"

namespace {

// Frees what CopyMediaTypeToTaskMemory makes: the format block, the reference on pUnk and the
// structure itself. The structure goes last because the other two are reached through it. Null is
// accepted, so callers can pass a media type that was never set.
void DeleteMediaTypeCopy(AM_MEDIA_TYPE *pmt) {
    if (pmt == nullptr) {
        return;
    }
    CoTaskMemFree(pmt->pbFormat);
    if (pmt->pUnk != nullptr) {
        pmt->pUnk->Release();
    }
    CoTaskMemFree(pmt);
}

// A deep copy in task memory, or null when out of memory.
AM_MEDIA_TYPE *CopyMediaTypeToTaskMemory(const AM_MEDIA_TYPE *pSource) {
    AM_MEDIA_TYPE *pCopy = static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (pCopy == nullptr) {
        return nullptr;
    }
    *pCopy = *pSource;
    // The structure assignment has just copied the source's format pointer, which this copy must
    // not own. Clearing pointer and length together also means that a source with a length but no
    // block, or a block of length 0, yields a copy with no format.
    pCopy->pbFormat = nullptr;
    pCopy->cbFormat = 0;
    if (pSource->cbFormat != 0 && pSource->pbFormat != nullptr) {
        pCopy->pbFormat = static_cast<BYTE *>(CoTaskMemAlloc(pSource->cbFormat));
        if (pCopy->pbFormat == nullptr) {
            // A plain free is enough here: no format block exists yet, and pUnk has not been
            // AddRef'd, so releasing it would drop a reference that belongs to the source.
            CoTaskMemFree(pCopy);
            return nullptr;
        }
        memcpy(pCopy->pbFormat, pSource->pbFormat, pSource->cbFormat);
        pCopy->cbFormat = pSource->cbFormat;
    }
    if (pCopy->pUnk != nullptr) {
        pCopy->pUnk->AddRef();
    }
    return pCopy;
}

// A power of two has a single bit set, and subtracting 1 clears it and sets those below: 16 & 15
// is 0, while 24 & 23 is 16. Zero would pass the bit test, so the sign check has to exclude it
// along with the negatives.
bool IsPowerOfTwo(LONG value) {
    return value > 0 && (value & (value - 1)) == 0;
}

// Declared ahead because the two classes refer to each other. CMediaSample::Release calls into the
// allocator, so its body stands after CMemoryAllocator.
class CMemoryAllocator;

// One buffer of the allocator together with its properties. The object outlives its references: at
// a count of zero it goes back to the allocator's free list instead of being deleted, and the
// allocator deletes it in FreeSamples. The property methods take no lock, so holders that share a
// sample between threads must coordinate among themselves.
class CMediaSample final : public IMediaSample {
public:
    // pBuffer, inside pStorage, is the sample's data; the prefix bytes before it are the
    // sample's too.
    CMediaSample(CMemoryAllocator *pAllocator, BYTE *pStorage, BYTE *pBuffer, LONG cbBuffer)
        : m_pAllocator(pAllocator), m_pStorage(pStorage), m_pBuffer(pBuffer), m_cbBuffer(cbBuffer) {
        // The member initializers have already run, so m_pMediaType is null here and the call only
        // has to set the data length to the full buffer.
        ClearProperties();
    }
    CMediaSample(const CMediaSample &) = delete;
    CMediaSample &operator=(const CMediaSample &) = delete;
    ~CMediaSample() {
        DeleteMediaTypeCopy(m_pMediaType);
        delete[] m_pStorage;
    }

    // Called by the allocator, which owns the sample, while nobody else holds it.
    void HandOut() { m_cRef = 1; }
    // Restores the state a fresh sample has. It runs when a sample comes back, not when it goes
    // out, so a media type is freed at once and does not linger on an idle sample. The stored
    // times keep their old values, which the cleared valid flags hide.
    void ClearProperties() {
        m_cbActual = m_cbBuffer;
        m_bTimeValid = false;
        m_bStopValid = false;
        m_bMediaTimeValid = false;
        m_bSyncPoint = false;
        m_bPreroll = false;
        m_bDiscontinuity = false;
        DeleteMediaTypeCopy(m_pMediaType);
        m_pMediaType = nullptr;
    }

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMediaSample)) {
            *ppv = static_cast<IMediaSample *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP GetPointer(BYTE **ppBuffer) override {
        if (ppBuffer == nullptr) {
            return E_POINTER;
        }
        *ppBuffer = m_pBuffer;
        return S_OK;
    }
    STDMETHODIMP_(LONG) GetSize() override { return m_cbBuffer; }

    // Without a stop time the end is reported as one unit after the start, with
    // VFW_S_NO_STOP_TIME. That is a success code, so a caller testing only for failure gets the
    // range 500 to 501 for a start of 500.
    STDMETHODIMP GetTime(REFERENCE_TIME *pTimeStart, REFERENCE_TIME *pTimeEnd) override {
        if (pTimeStart == nullptr || pTimeEnd == nullptr) {
            return E_POINTER;
        }
        if (!m_bTimeValid) {
            return VFW_E_SAMPLE_TIME_NOT_SET;
        }
        *pTimeStart = m_tStart;
        if (!m_bStopValid) {
            // The latest start has no later end to report.
            *pTimeEnd = m_tStart < INT64_MAX ? m_tStart + 1 : m_tStart;
            return VFW_S_NO_STOP_TIME;
        }
        *pTimeEnd = m_tStop;
        return S_OK;
    }
    STDMETHODIMP SetTime(REFERENCE_TIME *pTimeStart, REFERENCE_TIME *pTimeEnd) override {
        // A null start clears both times, even if an end is passed. A start without an end leaves
        // only the start valid, the case GetTime answers with VFW_S_NO_STOP_TIME.
        m_bTimeValid = pTimeStart != nullptr;
        m_bStopValid = m_bTimeValid && pTimeEnd != nullptr;
        if (m_bTimeValid) {
            m_tStart = *pTimeStart;
        }
        if (m_bStopValid) {
            m_tStop = *pTimeEnd;
        }
        return S_OK;
    }

    STDMETHODIMP IsSyncPoint() override { return m_bSyncPoint ? S_OK : S_FALSE; }
    STDMETHODIMP SetSyncPoint(BOOL bIsSyncPoint) override {
        m_bSyncPoint = bIsSyncPoint != FALSE;
        return S_OK;
    }
    STDMETHODIMP IsPreroll() override { return m_bPreroll ? S_OK : S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL bIsPreroll) override {
        m_bPreroll = bIsPreroll != FALSE;
        return S_OK;
    }

    STDMETHODIMP_(LONG) GetActualDataLength() override { return m_cbActual; }
    STDMETHODIMP SetActualDataLength(LONG length) override {
        // Anything from 0 to the whole buffer is allowed, including the buffer size itself. The
        // prefix does not count, and a refused length leaves the previous one in force.
        if (length < 0 || length > m_cbBuffer) {
            return VFW_E_BUFFER_OVERFLOW;
        }
        m_cbActual = length;
        return S_OK;
    }

    // The caller gets a copy of its own to free, so it stays usable after the sample is recycled.
    // S_FALSE with a null pointer means that no type is attached, which is not an error.
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE **ppMediaType) override {
        if (ppMediaType == nullptr) {
            return E_POINTER;
        }
        *ppMediaType = nullptr;
        if (m_pMediaType == nullptr) {
            return S_FALSE;
        }
        *ppMediaType = CopyMediaTypeToTaskMemory(m_pMediaType);
        return *ppMediaType != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE *pMediaType) override {
        AM_MEDIA_TYPE *pCopy = nullptr;
        if (pMediaType != nullptr) {
            // The copy is made before the old type is freed, so running out of memory leaves the
            // sample as it was. A null argument skips this and simply removes the type.
            pCopy = CopyMediaTypeToTaskMemory(pMediaType);
            if (pCopy == nullptr) {
                return E_OUTOFMEMORY;
            }
        }
        DeleteMediaTypeCopy(m_pMediaType);
        m_pMediaType = pCopy;
        return S_OK;
    }

    STDMETHODIMP IsDiscontinuity() override { return m_bDiscontinuity ? S_OK : S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL bDiscontinuity) override {
        m_bDiscontinuity = bDiscontinuity != FALSE;
        return S_OK;
    }

    STDMETHODIMP GetMediaTime(LONGLONG *pTimeStart, LONGLONG *pTimeEnd) override {
        if (pTimeStart == nullptr || pTimeEnd == nullptr) {
            return E_POINTER;
        }
        if (!m_bMediaTimeValid) {
            return VFW_E_MEDIA_TIME_NOT_SET;
        }
        *pTimeStart = m_llMediaStart;
        *pTimeEnd = m_llMediaStop;
        return S_OK;
    }
    STDMETHODIMP SetMediaTime(LONGLONG *pTimeStart, LONGLONG *pTimeEnd) override {
        if (pTimeStart == nullptr) {
            m_bMediaTimeValid = false;
            return S_OK;
        }
        // Media times are set only as a pair, unlike the times of SetTime. A start without an end
        // is refused before anything is written, so earlier media times survive.
        if (pTimeEnd == nullptr) {
            return E_POINTER;
        }
        m_llMediaStart = *pTimeStart;
        m_llMediaStop = *pTimeEnd;
        m_bMediaTimeValid = true;
        return S_OK;
    }

private:
    CMemoryAllocator *const m_pAllocator;
    BYTE *const m_pStorage;  // the allocation: prefix, alignment slack and buffer
    BYTE *const m_pBuffer;
    const LONG m_cbBuffer;
    // Zero while the sample is on the free list. HandOut sets it to 1 for the caller of GetBuffer.
    std::atomic<ULONG> m_cRef{0};

    LONG m_cbActual = 0;
    bool m_bTimeValid = false;
    bool m_bStopValid = false;
    bool m_bMediaTimeValid = false;
    bool m_bSyncPoint = false;
    bool m_bPreroll = false;
    bool m_bDiscontinuity = false;
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = 0;
    LONGLONG m_llMediaStart = 0;
    LONGLONG m_llMediaStop = 0;
    AM_MEDIA_TYPE *m_pMediaType = nullptr;
};

// Owns the samples and moves them between the free list and their holders, with m_mutex guarding
// everything but the reference count. Each outstanding sample adds one reference, so the allocator
// cannot be destroyed while a holder could still return a sample to it.
class CMemoryAllocator final : public IMemAllocator {
public:
    CMemoryAllocator() = default;
    CMemoryAllocator(const CMemoryAllocator &) = delete;
    CMemoryAllocator &operator=(const CMemoryAllocator &) = delete;
    // Deletion can happen without a Decommit, so the samples are freed here as well. None is
    // outstanding by then, since its reference would have kept the allocator alive.
    ~CMemoryAllocator() { FreeSamples(); }

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMemAllocator)) {
            *ppv = static_cast<IMemAllocator *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG cRef = --m_cRef;
        if (cRef == 0) {
            delete this;
        }
        return cRef;
    }

    // The buffer size is rounded up so that prefix and buffer together are a multiple of the
    // alignment, which must be a power of two.
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES *pRequest,
                               ALLOCATOR_PROPERTIES *pActual) override {
        if (pRequest == nullptr || pActual == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bCommitted) {
            return VFW_E_ALREADY_COMMITTED;
        }
        // After a Decommit, samples may still be in use with the old size, and Commit would reuse
        // them. Refusing new properties until they are back keeps m_props in step with the samples
        // that exist.
        if (m_cOutstanding != 0) {
            return VFW_E_BUFFERS_OUTSTANDING;
        }
        if (!IsPowerOfTwo(pRequest->cbAlign)) {
            return VFW_E_BADALIGN;
        }
        if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) {
            return E_INVALIDARG;
        }
        // Worked in 64 bits so that the sums cannot overflow a LONG. With cbBuffer 100, cbPrefix 4
        // and cbAlign 16, whole is 104, rounded is 112 and the buffer becomes 108 bytes.
        const LONGLONG align = pRequest->cbAlign;
        const LONGLONG whole = static_cast<LONGLONG>(pRequest->cbBuffer) + pRequest->cbPrefix;
        const LONGLONG rounded = (whole + align - 1) / align * align;
        // Rounding up can push the size past the largest LONG: cbBuffer 0x7FFFFFFF with no prefix
        // and an alignment of 16 rounds to 0x80000000 and is refused. This is tested before the
        // old samples and properties are touched.
        if (rounded - pRequest->cbPrefix > 0x7FFFFFFF) {
            return E_OUTOFMEMORY;
        }
        FreeSamples();
        m_props = *pRequest;
        m_props.cbBuffer = static_cast<LONG>(rounded - pRequest->cbPrefix);
        m_bPropertiesSet = true;
        *pActual = m_props;
        return S_OK;
    }

    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES *pProps) override {
        if (pProps == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        *pProps = m_props;
        return S_OK;
    }

    STDMETHODIMP Commit() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bCommitted) {
            return S_OK;
        }
        // With no buffers there would never be a sample to hand out, and a blocking GetBuffer
        // would wait until Decommit.
        if (!m_bPropertiesSet || m_props.cBuffers == 0 || m_props.cbBuffer == 0) {
            return VFW_E_SIZENOTSET;
        }
        // Samples still out from before a Decommit are reused with the rest.
        if (m_samples.empty()) {
            const HRESULT hr = AllocateSamples();
            if (FAILED(hr)) {
                return hr;
            }
        }
        m_bCommitted = true;
        return S_OK;
    }

    STDMETHODIMP Decommit() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bCommitted) {
            return S_OK;
        }
        m_bCommitted = false;
        m_cDecommits++;
        // If samples are still out, nothing is freed yet; the ReleaseBuffer call that brings the
        // count to zero does it.
        if (m_cOutstanding == 0) {
            FreeSamples();
        }
        // Every waiter has to wake, because each of them must now fail. Waking one would leave the
        // others asleep.
        m_sampleFreed.notify_all();
        return S_OK;
    }

    STDMETHODIMP GetBuffer(IMediaSample **ppBuffer, REFERENCE_TIME *pStartTime,
                           REFERENCE_TIME *pEndTime, DWORD dwFlags) override {
        if (ppBuffer == nullptr) {
            return E_POINTER;
        }
        *ppBuffer = nullptr;
        CMediaSample *pSample = nullptr;
        {
            // The wait releases this lock, so samples can come back meanwhile. After each wakeup
            // the loop tests everything again, which also covers spurious wakeups and a sample
            // taken by another thread first.
            std::unique_lock<std::mutex> lock(m_mutex);
            // A Decommit while waiting ends the wait, even when a Commit follows at once.
            const ULONGLONG decommits = m_cDecommits;
            for (;;) {
                if (!m_bCommitted || m_cDecommits != decommits) {
                    return VFW_E_NOT_COMMITTED;
                }
                if (!m_free.empty()) {
                    break;
                }
                if (dwFlags & AM_GBF_NOWAIT) {
                    return VFW_E_TIMEOUT;
                }
                m_sampleFreed.wait(lock);
            }
            // The list works as a stack: the sample returned last goes out first.
            pSample = m_free.back();
            m_free.pop_back();
            m_cOutstanding++;
            pSample->HandOut();
        }
        // This is the reference the sample holds on the allocator, given back at the end of
        // ReleaseBuffer.
        AddRef();
        pSample->SetTime(pStartTime, pEndTime);
        *ppBuffer = pSample;
        return S_OK;
    }

    STDMETHODIMP ReleaseBuffer(IMediaSample *pBuffer) override {
        if (pBuffer == nullptr) {
            return E_POINTER;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The pointer is looked up among the allocator's own samples before it is used as a
            // CMediaSample, so a sample of another allocator gets E_INVALIDARG.
            CMediaSample *pSample = FindSample(pBuffer);
            if (pSample == nullptr) {
                return E_INVALIDARG;
            }
            pSample->ClearProperties();
            m_free.push_back(pSample);
            m_cOutstanding--;
            // The last sample back after a Decommit frees them all, this one included, so pSample
            // must not be used beyond this point.
            if (!m_bCommitted && m_cOutstanding == 0) {
                FreeSamples();
            }
            m_sampleFreed.notify_one();
        }
        // The reference the sample held since GetBuffer; this may delete the allocator.
        Release();
        return S_OK;
    }

private:
    HRESULT AllocateSamples() {
        // The extra cbAlign - 1 bytes are the most that aligning the buffer can skip.
        const size_t storage = static_cast<size_t>(m_props.cbPrefix) + m_props.cbBuffer +
                               static_cast<size_t>(m_props.cbAlign) - 1;
        for (LONG i = 0; i < m_props.cBuffers; i++) {
            BYTE *pStorage = new (std::nothrow) BYTE[storage];
            CMediaSample *pSample = nullptr;
            if (pStorage != nullptr) {
                BYTE *pBuffer = pStorage + m_props.cbPrefix;
                const uintptr_t align = static_cast<uintptr_t>(m_props.cbAlign);
                // Moves the buffer, not the prefix, up to the next aligned address. If the storage
                // starts at 0x1000 with a prefix of 4 and an alignment of 16, pBuffer goes from
                // 0x1004 by 12 to 0x1010. The outer remainder makes the step 0 when the address is
                // already aligned.
                pBuffer += (align - reinterpret_cast<uintptr_t>(pBuffer) % align) % align;
                pSample =
                    new (std::nothrow) CMediaSample(this, pStorage, pBuffer, m_props.cbBuffer);
            }
            if (pSample == nullptr) {
                // No sample took ownership of this storage, so it is freed here; it may be null,
                // which delete[] accepts. FreeSamples then drops the samples completed before, so
                // a failed Commit leaves none behind.
                delete[] pStorage;
                FreeSamples();
                return E_OUTOFMEMORY;
            }
            m_samples.push_back(pSample);
            m_free.push_back(pSample);
        }
        return S_OK;
    }

    void FreeSamples() {
        for (CMediaSample *pSample : m_samples) {
            delete pSample;
        }
        m_samples.clear();
        m_free.clear();
    }

    CMediaSample *FindSample(IMediaSample *pBuffer) const {
        for (CMediaSample *pSample : m_samples) {
            if (static_cast<IMediaSample *>(pSample) == pBuffer) {
                return pSample;
            }
        }
        return nullptr;
    }

    std::atomic<ULONG> m_cRef{0};
    std::mutex m_mutex;
    std::condition_variable m_sampleFreed;  // a sample came back, or Decommit ran
    ALLOCATOR_PROPERTIES m_props = {};
    bool m_bPropertiesSet = false;
    bool m_bCommitted = false;
    // Lets a waiting GetBuffer notice a Decommit that was followed by a Commit before it woke,
    // when m_bCommitted is true again.
    ULONGLONG m_cDecommits = 0;
    // Samples handed out and not yet back, including those from before a Decommit.
    LONG m_cOutstanding = 0;
    std::vector<CMediaSample *> m_samples;  // every sample, owned
    // The samples available to GetBuffer, a subset of m_samples and not owned through this list.
    std::vector<CMediaSample *> m_free;
};

STDMETHODIMP_(ULONG) CMediaSample::Release() {
    // The new count is kept in a local because ReleaseBuffer may delete this sample, and even the
    // allocator, before the return.
    const ULONG cRef = --m_cRef;
    if (cRef == 0) {
        m_pAllocator->ReleaseBuffer(this);
    }
    return cRef;
}

}  // namespace

HRESULT OstrelCreateMemoryAllocator(REFIID riid, void **ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    CMemoryAllocator *pAllocator = new (std::nothrow) CMemoryAllocator();
    if (pAllocator == nullptr) {
        return E_OUTOFMEMORY;
    }
    // The count starts at 0, so a temporary reference holds the object during QueryInterface. On
    // success the count goes 1, 2, 1 and the caller keeps the last one; for an unsupported
    // interface the Release brings it to 0 and deletes the allocator.
    pAllocator->AddRef();
    const HRESULT hr = pAllocator->QueryInterface(riid, ppv);
    pAllocator->Release();
    return hr;
}
