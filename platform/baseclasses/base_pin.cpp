#include "platform/baseclasses/base_pin.h"

#include <new>

#include "platform/baseclasses/enumerators.h"

namespace {

// Failures that only say "not this type"; any other failure of an attempt says more about
// why the pins cannot connect and is what a failed connection reports.
bool IsTypeRefusal(HRESULT hr) {
    return hr == E_FAIL || hr == E_INVALIDARG || hr == VFW_E_TYPE_NOT_ACCEPTED;
}

void NoteFailure(HRESULT hr, HRESULT *phrFailure) {
    // Refusals leave the stored value alone, and a later telling failure replaces an earlier one.
    // E_OUTOFMEMORY followed by VFW_E_TYPE_NOT_ACCEPTED therefore still reports E_OUTOFMEMORY.
    if (!IsTypeRefusal(hr)) {
        *phrFailure = hr;
    }
}

// CheckMediaType answers S_OK for a type it takes; anything else is a refusal.
HRESULT RefusalOf(HRESULT hrCheck) {
    // Turns success codes such as S_FALSE into a failure; passed on as they are, they would look
    // like a completed connection to callers that test SUCCEEDED. A failure such as E_OUTOFMEMORY
    // passes through unchanged.
    return SUCCEEDED(hrCheck) || IsTypeRefusal(hrCheck) ? VFW_E_TYPE_NOT_ACCEPTED : hrCheck;
}

WCHAR *CopyName(LPCWSTR pName) {
    // A null name becomes an empty string, so a null result can only mean that the allocation
    // failed.
    const int length = pName != nullptr ? lstrlenW(pName) : 0;
    WCHAR *pCopy = new (std::nothrow) WCHAR[length + 1];
    if (pCopy != nullptr) {
        for (int i = 0; i < length; i++) {
            pCopy[i] = pName[i];
        }
        pCopy[length] = L'\0';
    }
    return pCopy;
}

}  // namespace

CBasePin::CBasePin(LPCTSTR pObjectName, CBaseFilter *pFilter, CCritSec *pLock, HRESULT *phr,
                   LPCWSTR pName, PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr),
      m_pName(CopyName(pName)),
      m_dir(dir),
      m_pLock(pLock),
      m_pFilter(pFilter) {
    // An error already in *phr is kept, so the first failure during construction is the one
    // reported.
    if (m_pName == nullptr && phr != nullptr && SUCCEEDED(*phr)) {
        *phr = E_OUTOFMEMORY;
    }
}

CBasePin::~CBasePin() {
    if (m_Connected != nullptr) {
        m_Connected->Release();
    }
    delete[] m_pName;
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IPin) {
        return GetInterface(static_cast<IPin *>(this), ppv);
    }
    if (riid == IID_IQualityControl) {
        return GetInterface(static_cast<IQualityControl *>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() {
    return m_pFilter->AddRef();
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() {
    return m_pFilter->Release();
}

STDMETHODIMP CBasePin::Connect(IPin *pReceivePin, const AM_MEDIA_TYPE *pmt) {
    if (pReceivePin == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    if (m_Connected != nullptr) {
        return VFW_E_ALREADY_CONNECTED;
    }
    if (!IsStopped()) {
        return VFW_E_NOT_STOPPED;
    }
    if (pmt == nullptr) {
        return AgreeMediaType(pReceivePin, nullptr);
    }
    CMediaType requested;
    const HRESULT hr = requested.Set(*pmt);
    if (FAILED(hr)) {
        return hr;
    }
    if (!requested.IsPartiallySpecified()) {
        return AttemptConnection(pReceivePin, &requested);
    }
    return AgreeMediaType(pReceivePin, &requested);
}

HRESULT CBasePin::AgreeMediaType(IPin *pReceivePin, const CMediaType *pPartial) {
    // This stays the answer when no type was tried, or when every attempt ended in a plain
    // refusal.
    HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
    if (SUCCEEDED(TryOwnMediaTypes(pReceivePin, pPartial, &hrFailure))) {
        return S_OK;
    }
    IEnumMediaTypes *pEnum = nullptr;
    if (SUCCEEDED(pReceivePin->EnumMediaTypes(&pEnum)) && pEnum != nullptr) {
        const HRESULT hr = TryMediaTypes(pReceivePin, pPartial, pEnum, &hrFailure);
        pEnum->Release();
        if (SUCCEEDED(hr)) {
            return S_OK;
        }
    }
    return hrFailure;
}

HRESULT CBasePin::TryOwnMediaTypes(IPin *pReceivePin, const CMediaType *pPartial,
                                   HRESULT *phrFailure) {
    for (int position = 0;; position++) {
        CMediaType mt;
        // Any answer but S_OK ends the list. The E_FAIL only says that no type worked; the reason
        // worth reporting travels in phrFailure.
        if (GetMediaType(position, &mt) != S_OK) {
            return E_FAIL;
        }
        if (pPartial != nullptr && !mt.MatchesPartial(pPartial)) {
            continue;
        }
        const HRESULT hr = AttemptConnection(pReceivePin, &mt);
        if (SUCCEEDED(hr)) {
            return hr;
        }
        NoteFailure(hr, phrFailure);
    }
}

HRESULT CBasePin::TryMediaTypes(IPin *pReceivePin, const CMediaType *pPartial,
                                IEnumMediaTypes *pEnum, HRESULT *phrFailure) {
    for (;;) {
        AM_MEDIA_TYPE *pmt = nullptr;
        ULONG fetched = 0;
        if (pEnum->Next(1, &pmt, &fetched) != S_OK || fetched != 1 || pmt == nullptr) {
            return E_FAIL;
        }
        CMediaType mt;
        HRESULT hr = mt.Set(*pmt);
        // Freed as soon as it is copied, so none of the exits below has to release it.
        DeleteMediaType(pmt);
        if (FAILED(hr)) {
            NoteFailure(hr, phrFailure);
            continue;
        }
        if (pPartial != nullptr && !mt.MatchesPartial(pPartial)) {
            continue;
        }
        hr = AttemptConnection(pReceivePin, &mt);
        if (SUCCEEDED(hr)) {
            return hr;
        }
        NoteFailure(hr, phrFailure);
    }
}

// The caller holds the lock and has checked that the pin is stopped and unconnected. Each failing
// path returns the pin to that unconnected state, so the next type can be tried at once.
HRESULT CBasePin::AttemptConnection(IPin *pReceivePin, const CMediaType *pmt) {
    HRESULT hr = CheckConnect(pReceivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(pmt);
    if (hr != S_OK) {
        BreakConnect();
        return RefusalOf(hr);
    }
    m_Connected = pReceivePin;
    m_Connected->AddRef();
    hr = SetMediaType(pmt);
    if (SUCCEEDED(hr)) {
        hr = pReceivePin->ReceiveConnection(static_cast<IPin *>(this), pmt);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(pReceivePin);
            if (SUCCEEDED(hr)) {
                return S_OK;
            }
            // The other pin has already accepted the connection. Without this call it would stay
            // connected to a pin that has given up.
            pReceivePin->Disconnect();
        }
    }
    // Here BreakConnect runs after m_Connected is cleared, and after an early refusal it runs
    // without m_Connected ever being set, whereas Disconnect calls it with the peer still there.
    // An override has to cope with both.
    DropConnection();
    BreakConnect();
    return hr;
}

void CBasePin::DropConnection() {
    if (m_Connected != nullptr) {
        m_Connected->Release();
        m_Connected = nullptr;
    }
    m_mt.InitMediaType();
}

STDMETHODIMP CBasePin::ReceiveConnection(IPin *pConnector, const AM_MEDIA_TYPE *pmt) {
    if (pConnector == nullptr || pmt == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    if (m_Connected != nullptr) {
        return VFW_E_ALREADY_CONNECTED;
    }
    if (!IsStopped()) {
        return VFW_E_NOT_STOPPED;
    }
    HRESULT hr = CheckConnect(pConnector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType mt;
    // The steps below take a CMediaType, so they work on a local copy and the caller's pmt is left
    // untouched.
    hr = mt.Set(*pmt);
    if (SUCCEEDED(hr)) {
        hr = CheckMediaType(&mt);
        if (hr != S_OK) {
            hr = RefusalOf(hr);
        } else {
            m_Connected = pConnector;
            m_Connected->AddRef();
            hr = SetMediaType(&mt);
            if (SUCCEEDED(hr)) {
                hr = CompleteConnect(pConnector);
                if (SUCCEEDED(hr)) {
                    return S_OK;
                }
            }
            DropConnection();
        }
    }
    BreakConnect();
    return hr;
}

STDMETHODIMP CBasePin::Disconnect() {
    CAutoLock lock(m_pLock);
    if (!IsStopped()) {
        return VFW_E_NOT_STOPPED;
    }
    if (m_Connected == nullptr) {
        return S_FALSE;
    }
    // If an override fails here, the pin stays connected with its type intact. On success only
    // this side is dropped; the peer needs its own Disconnect call.
    const HRESULT hr = BreakConnect();
    if (FAILED(hr)) {
        return hr;
    }
    DropConnection();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin **pPin) {
    if (pPin == nullptr) {
        return E_POINTER;
    }
    *pPin = m_Connected;
    if (m_Connected == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    m_Connected->AddRef();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE *pmt) {
    if (pmt == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    // The output is blanked when there is no connection, so a caller that frees the type
    // regardless finds a null format pointer.
    if (m_Connected == nullptr) {
        *pmt = AM_MEDIA_TYPE();
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO *pInfo) {
    if (pInfo == nullptr) {
        return E_POINTER;
    }
    pInfo->pFilter = m_pFilter;
    m_pFilter->AddRef();
    // Cut to MAX_PIN_NAME - 1 characters and a terminator, while QueryId returns the name in full.
    lstrcpynW(pInfo->achName, m_pName, MAX_PIN_NAME);
    pInfo->dir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION *pPinDir) {
    if (pPinDir == nullptr) {
        return E_POINTER;
    }
    *pPinDir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR *Id) {
    if (Id == nullptr) {
        return E_POINTER;
    }
    *Id = CoTaskMemStringCopy(m_pName, size_t(lstrlenW(m_pName)));
    return *Id != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE *pmt) {
    if (pmt == nullptr) {
        return E_POINTER;
    }
    CMediaType mt;
    HRESULT hr = mt.Set(*pmt);
    // Failing to copy the type says nothing about whether it is acceptable, so it is returned as
    // an error and not as S_FALSE.
    if (FAILED(hr)) {
        return hr;
    }
    hr = CheckMediaType(&mt);
    return FAILED(hr) ? S_FALSE : hr;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes **ppEnum) {
    if (ppEnum == nullptr) {
        return E_POINTER;
    }
    CEnumMediaTypes *pEnum = new (std::nothrow) CEnumMediaTypes(this);
    if (pEnum == nullptr) {
        *ppEnum = nullptr;
        return E_OUTOFMEMORY;
    }
    return pEnum->NonDelegatingQueryInterface(IID_IEnumMediaTypes,
                                              reinterpret_cast<void **>(ppEnum));
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin **, ULONG *) {
    return E_NOTIMPL;
}

STDMETHODIMP CBasePin::EndOfStream() {
    return S_OK;
}

STDMETHODIMP CBasePin::BeginFlush() {
    return E_UNEXPECTED;
}

STDMETHODIMP CBasePin::EndFlush() {
    return E_UNEXPECTED;
}

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = dRate;
    return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter *, Quality) {
    return E_NOTIMPL;
}

STDMETHODIMP CBasePin::SetSink(IQualityControl *piqc) {
    CAutoLock lock(m_pLock);
    m_pQSink = piqc;
    return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType *pmt) {
    // ConnectionMediaType hands out m_mt, so an override that does not call this version must fill
    // m_mt itself.
    return m_mt.Set(*pmt);
}

// Runs before m_Connected is set, so an override can reach the other pin only through the
// argument.
HRESULT CBasePin::CheckConnect(IPin *pPin) {
    PIN_DIRECTION direction;
    const HRESULT hr = pPin->QueryDirection(&direction);
    if (FAILED(hr)) {
        return hr;
    }
    return direction == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() {
    return S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin *) {
    return S_OK;
}

HRESULT CBasePin::GetMediaType(int, CMediaType *) {
    // Not being S_OK, this ends TryOwnMediaTypes at position 0, and Connect moves on to the
    // receiving pin's types.
    return E_UNEXPECTED;
}

HRESULT CBasePin::Active() {
    return S_OK;
}

// CBaseFilter::Stop calls this with the filter lock held, so an override that waits for a thread
// must not wait for one that needs that lock.
HRESULT CBasePin::Inactive() {
    return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME) {
    return S_OK;
}
