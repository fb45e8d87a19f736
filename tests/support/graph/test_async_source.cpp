/*
 * Serves a byte vector as a DirectShow source filter with one output pin that is read through
 * IAsyncReader. FromBytes or FromFile builds the filter, whose constructor creates the pin. The
 * pin checks its arguments, turns sample times into byte ranges and passes each read to the
 * filter's ReadAt, which copies the bytes, counts the read and applies any failure that was set.
 * Request does its read on the spot and leaves the result in a queue for WaitForNext. Two locks
 * divide the state: the filter lock guards the media type, and a mutex guards the counters, the
 * available length and the failure settings.
 */
#include "tests/support/graph/test_async_source.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>

namespace fixture {

namespace {

const CLSID kTestAsyncSourceClsid = {
    0x7C41E0B2, 0x3D95, 0x4A67, {0xB1, 0x0E, 0x58, 0x2F, 0xC4, 0x9D, 0x61, 0xA3}};

const LONGLONG kUnits = 10000000;

// IPin and IAsyncReader both have BeginFlush and EndFlush; this keeps the reader's apart from
// the pin's, which an output pin refuses.
class CAsyncReaderFlush : public IAsyncReader {
public:
    STDMETHODIMP BeginFlush() final { return BeginReaderFlush(); }
    STDMETHODIMP EndFlush() final { return EndReaderFlush(); }

protected:
    virtual HRESULT BeginReaderFlush() = 0;
    virtual HRESULT EndReaderFlush() = 0;
};

}  // namespace

class TestAsyncSourcePin : public CBasePin, public CAsyncReaderFlush {
public:
    TestAsyncSourcePin(TestAsyncSource *pSource, CCritSec *pLock, HRESULT *phr)
        : CBasePin(NAME("Test async source output"), pSource, pLock, phr, L"Output", PINDIR_OUTPUT),
          m_pSource(pSource) {}

    // Gives both bases one set of IUnknown methods, which go through the object's owner to the
    // NonDelegating versions.
    DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (riid == IID_IAsyncReader) {
            // Only the query is refused: TestAsyncSource::Reader() still returns the interface
            // when this flag is off.
            if (!m_bOffersReader) {
                *ppv = nullptr;
                return E_NOINTERFACE;
            }
            return GetInterface(static_cast<IAsyncReader *>(this), ppv);
        }
        return CBasePin::NonDelegatingQueryInterface(riid, ppv);
    }

    // Both GUIDs must match exactly and the format is not looked at. A subtype of GUID_NULL is no
    // wildcard here: it accepts only GUID_NULL.
    HRESULT CheckMediaType(const CMediaType *pmt) override {
        return pmt->majortype == m_majortype && pmt->subtype == m_subtype ? S_OK
                                                                          : VFW_E_TYPE_NOT_ACCEPTED;
    }

    HRESULT GetMediaType(int iPosition, CMediaType *pMediaType) override {
        if (iPosition < 0) {
            return E_INVALIDARG;
        }
        // Position 0 is the single type on offer, so a caller stepping through positions ends at
        // 1.
        if (iPosition > 0) {
            return VFW_S_NO_MORE_ITEMS;
        }
        pMediaType->InitMediaType();
        pMediaType->SetType(&m_majortype);
        pMediaType->SetSubtype(&m_subtype);
        pMediaType->SetFormatType(&FORMAT_None);
        return S_OK;
    }

    // Under the filter lock, like every connection step that reads them.
    void SetMajorType(const GUID &majortype) { m_majortype = majortype; }
    void SetSubtype(const GUID &subtype) { m_subtype = subtype; }
    void SetOffersReader(bool offers) { m_bOffersReader = offers; }

    // The preferred allocator when it takes the properties, otherwise a new one; any
    // alignment suits this reader.
    STDMETHODIMP RequestAllocator(IMemAllocator *pPreferred, ALLOCATOR_PROPERTIES *pProps,
                                  IMemAllocator **ppActual) override {
        if (pProps == nullptr || ppActual == nullptr) {
            return E_POINTER;
        }
        *ppActual = nullptr;
        ALLOCATOR_PROPERTIES actual = {};
        // The allocator goes back through an out-parameter, so the caller needs a reference of its
        // own to release.
        if (pPreferred != nullptr && SUCCEEDED(pPreferred->SetProperties(pProps, &actual))) {
            pPreferred->AddRef();
            *ppActual = pPreferred;
            return S_OK;
        }
        IMemAllocator *pAllocator = nullptr;
        HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IMemAllocator, reinterpret_cast<void **>(&pAllocator));
        if (FAILED(hr)) {
            return hr;
        }
        // The new allocator already holds one reference. It passes to the caller on success and
        // must be dropped here on failure, with *ppActual left null.
        hr = pAllocator->SetProperties(pProps, &actual);
        if (FAILED(hr)) {
            pAllocator->Release();
            return hr;
        }
        *ppActual = pAllocator;
        return S_OK;
    }

    // The sample's reference stays with the caller until WaitForNext hands it back.
    STDMETHODIMP Request(IMediaSample *pSample, DWORD_PTR dwUser) override {
        if (pSample == nullptr) {
            return E_POINTER;
        }
        // Any answer but S_OK turns the request away before the sample is looked at, and the
        // caller gets that answer unchanged.
        HRESULT hr = m_requests.CheckAccepting();
        if (hr != S_OK) {
            return hr;
        }
        LONGLONG position = 0;
        LONG length = 0;
        hr = SampleRange(pSample, &position, &length);
        if (FAILED(hr)) {
            return hr;
        }
        // Compared with the total, not with the available length. With 100 bytes of which 40 are
        // available, a request at 60 is accepted and completes with no bytes and S_FALSE, while
        // one at 100 is refused here.
        if (position >= static_cast<LONGLONG>(m_pSource->Total())) {
            return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
        }
        // The read runs before Complete is called, on the requesting thread. A failed read still
        // makes Request return S_OK, because its result travels with the completed sample.
        m_requests.Complete(pSample, dwUser, ReadIntoSample(pSample, position, length));
        return S_OK;
    }

    // Completed requests come back in order, also while flushing; once none is left a flush
    // answers at once with no sample.
    STDMETHODIMP WaitForNext(DWORD dwTimeout, IMediaSample **ppSample,
                             DWORD_PTR *pdwUser) override {
        return m_requests.WaitForNext(dwTimeout, ppSample, pdwUser);
    }

    // Bypasses the request queue, so flushing has no effect on it. There is no end-of-data check
    // as in Request: a range starting past the end gives S_FALSE and an actual length of 0.
    STDMETHODIMP SyncReadAligned(IMediaSample *pSample) override {
        if (pSample == nullptr) {
            return E_POINTER;
        }
        LONGLONG position = 0;
        LONG length = 0;
        const HRESULT hr = SampleRange(pSample, &position, &length);
        if (FAILED(hr)) {
            return hr;
        }
        return ReadIntoSample(pSample, position, length);
    }

    STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE *pBuffer) override {
        if (llPosition < 0 || lLength < 0) {
            return E_INVALIDARG;
        }
        // A null buffer is allowed for a zero-length read, since ReadAt then copies nothing.
        if (pBuffer == nullptr && lLength > 0) {
            return E_POINTER;
        }
        // IAsyncReader::SyncRead has no way to return the count, so S_FALSE is all the caller
        // learns of a short read.
        LONG copied = 0;
        return m_pSource->ReadAt(llPosition, lLength, pBuffer, true, &copied);
    }

    STDMETHODIMP Length(LONGLONG *pTotal, LONGLONG *pAvailable) override {
        if (pTotal == nullptr || pAvailable == nullptr) {
            return E_POINTER;
        }
        return m_pSource->QueryLength(pTotal, pAvailable);
    }

protected:
    // Affects queued requests only; SyncRead and SyncReadAligned do not consult the flush state.
    HRESULT BeginReaderFlush() override {
        m_requests.BeginFlush();
        return S_OK;
    }

    HRESULT EndReaderFlush() override {
        m_requests.EndFlush();
        return S_OK;
    }

private:
    // The sample's times are byte positions times 10,000,000, the stop exclusive; the range
    // must fit the sample's buffer.
    static HRESULT SampleRange(IMediaSample *pSample, LONGLONG *pPosition, LONG *pLength) {
        REFERENCE_TIME start = 0;
        REFERENCE_TIME stop = 0;
        // GetTime can also succeed with a start time alone. Comparing with S_OK refuses that too,
        // as a length needs both ends.
        if (pSample->GetTime(&start, &stop) != S_OK) {
            return VFW_E_SAMPLE_TIME_NOT_SET;
        }
        // Times from 5,120,000,000 to 10,240,000,000 mean position 512 and length 512. Because the
        // length may not exceed GetSize(), which is a LONG, the cast below cannot cut it off.
        if (start < 0 || stop < start || (stop - start) / kUnits > pSample->GetSize()) {
            return E_INVALIDARG;
        }
        *pPosition = start / kUnits;
        *pLength = static_cast<LONG>((stop - start) / kUnits);
        return S_OK;
    }

    HRESULT ReadIntoSample(IMediaSample *pSample, LONGLONG position, LONG length) {
        BYTE *pBuffer = nullptr;
        HRESULT hr = pSample->GetPointer(&pBuffer);
        if (FAILED(hr)) {
            return hr;
        }
        LONG copied = 0;
        hr = m_pSource->ReadAt(position, length, pBuffer, false, &copied);
        // Set after failures as well: ReadAt zeroes the count first, so a reused sample does not
        // keep the length of an earlier read.
        pSample->SetActualDataLength(copied);
        return hr;
    }

    // A plain pointer without a reference: the filter owns the pin, and a counted one would keep
    // the filter alive for good.
    TestAsyncSource *const m_pSource;
    GUID m_majortype = MEDIATYPE_Stream;
    GUID m_subtype = GUID_NULL;
    // Atomic because interface queries read it without taking the filter lock.
    std::atomic<bool> m_bOffersReader{true};

    CAsyncRequests m_requests{CAsyncRequests::kOwnResult};
};

ComPtr<TestAsyncSource> TestAsyncSource::FromBytes(std::vector<uint8_t> bytes) {
    TestAsyncSource *pSource = new (std::nothrow) TestAsyncSource(std::move(bytes));
    // A constructor cannot return an error, so a null m_pPin is how it reports failure. No
    // reference has been handed out yet, hence the plain delete, which also accepts null.
    if (pSource == nullptr || pSource->m_pPin == nullptr) {
        delete pSource;
        return ComPtr<TestAsyncSource>();
    }
    return ComPtr<TestAsyncSource>(pSource);
}

ComPtr<TestAsyncSource> TestAsyncSource::FromFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return ComPtr<TestAsyncSource>();
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    // Reaching the end of the file is the normal way out of the read and does not set bad(); only
    // a real read error does. An empty file therefore gives a source of zero bytes.
    if (file.bad()) {
        return ComPtr<TestAsyncSource>();
    }
    return FromBytes(std::move(bytes));
}

// The available length is taken from m_data, since bytes has been moved from by then. This relies
// on m_data being declared before m_cbAvailable in the class.
TestAsyncSource::TestAsyncSource(std::vector<uint8_t> bytes)
    : CBaseFilter(NAME("Test async source"), nullptr, &m_csFilter, kTestAsyncSourceClsid),
      m_data(std::move(bytes)),
      m_cbAvailable(m_data.size()) {
    HRESULT hr = S_OK;
    m_pPin = new (std::nothrow) TestAsyncSourcePin(this, &m_csFilter, &hr);
    // The pin's base class reports its own failure through hr even though the allocation
    // succeeded.
    if (m_pPin != nullptr && FAILED(hr)) {
        delete m_pPin;
        m_pPin = nullptr;
    }
}

// The pin is deleted directly because CBasePin counts its references on the filter, so it has no
// lifetime of its own.
TestAsyncSource::~TestAsyncSource() {
    delete m_pPin;
}

int TestAsyncSource::GetPinCount() {
    return 1;
}

CBasePin *TestAsyncSource::GetPin(int n) {
    return n == 0 ? m_pPin : nullptr;
}

IPin *TestAsyncSource::OutputPin() const {
    return m_pPin;
}

IAsyncReader *TestAsyncSource::Reader() const {
    return m_pPin;
}

void TestAsyncSource::SetMajorType(const GUID &majortype) {
    CAutoLock lock(&m_csFilter);
    m_pPin->SetMajorType(majortype);
}

void TestAsyncSource::SetSubtype(const GUID &subtype) {
    CAutoLock lock(&m_csFilter);
    m_pPin->SetSubtype(subtype);
}

void TestAsyncSource::SetOffersReader(bool offers) {
    m_pPin->SetOffersReader(offers);
}

void TestAsyncSource::SetAvailable(uint64_t available) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // ReadAt bounds its copy by this value alone, so it must not exceed the vector's size. With 10
    // bytes, asking for 25 stores 10. A smaller value than before is accepted too.
    m_cbAvailable = available < m_data.size() ? available : m_data.size();
}

uint64_t TestAsyncSource::Available() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cbAvailable;
}

uint64_t TestAsyncSource::Total() const {
    // Needs no lock: the vector is const and keeps its size for the filter's life.
    return m_data.size();
}

void TestAsyncSource::SetLengthResult(HRESULT hr) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hrLength = hr;
}

void TestAsyncSource::FailReadNumber(uint64_t n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stored as an absolute count. After 5 reads, n = 2 stores 7: read 6 works, read 7 fails and
    // read 8 works again. ReadAt increments before comparing, so a stored 0 matches no read.
    m_nFailingRead = n == 0 ? 0 : m_cReads + n;
}

void TestAsyncSource::FailAllReads(bool fail) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bFailAllReads = fail;
}

void TestAsyncSource::SetReadFailure(HRESULT hr) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hrReadFailure = hr;
}

uint64_t TestAsyncSource::ReadCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cReads;
}

uint64_t TestAsyncSource::SyncReadCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cSyncReads;
}

uint64_t TestAsyncSource::BytesRead() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cbRead;
}

uint64_t TestAsyncSource::LengthCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cLengthCalls;
}

HRESULT TestAsyncSource::ReadAt(LONGLONG position, LONG length, BYTE *buffer, bool syncRead,
                                LONG *pcbCopied) {
    // Held through the copy, so the available length, the failure settings and the counters belong
    // to the same moment for each read.
    std::lock_guard<std::mutex> lock(m_mutex);
    *pcbCopied = 0;
    // Counted before the failure test, so failed reads use up numbers as well.
    ++m_cReads;
    if (syncRead) {
        ++m_cSyncReads;
    }
    if (m_bFailAllReads || m_cReads == m_nFailingRead) {
        return m_hrReadFailure;
    }
    const uint64_t start = static_cast<uint64_t>(position);
    // The comparison comes first because the subtraction is unsigned and would wrap for a start
    // past the available bytes.
    const uint64_t there = start < m_cbAvailable ? m_cbAvailable - start : 0;
    // With 100 bytes available, 20 bytes at 90 give there = 10 and copied = 10, so the result is
    // S_FALSE. At 150 nothing is copied.
    const LONG copied = there < static_cast<uint64_t>(length) ? static_cast<LONG>(there) : length;
    if (copied > 0) {
        std::memcpy(buffer, m_data.data() + start, static_cast<size_t>(copied));
    }
    m_cbRead += static_cast<uint64_t>(copied);
    *pcbCopied = copied;
    // A read of length 0 counts as complete, even past the end.
    return copied == length ? S_OK : S_FALSE;
}

HRESULT TestAsyncSource::QueryLength(LONGLONG *pTotal, LONGLONG *pAvailable) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_cLengthCalls;
    // Only failure codes skip the out-parameters. A success code other than S_OK is returned with
    // both lengths filled in.
    if (FAILED(m_hrLength)) {
        return m_hrLength;
    }
    *pTotal = static_cast<LONGLONG>(m_data.size());
    *pAvailable = static_cast<LONGLONG>(m_cbAvailable);
    return m_hrLength;
}

}  // namespace fixture
