#include "tests/windows/typed_renderer.h"

namespace winetest {

namespace {

const wchar_t kPinName[] = L"In";

// A copy of source with a format block of its own; false when there is no memory for it.
bool CopyType(const AM_MEDIA_TYPE &source, AM_MEDIA_TYPE *copy) {
    *copy = source;
    copy->pbFormat = nullptr;
    copy->cbFormat = 0;
    copy->pUnk = nullptr;
    if (source.cbFormat > 0 && source.pbFormat != nullptr) {
        copy->pbFormat = static_cast<BYTE *>(CoTaskMemAlloc(source.cbFormat));
        if (copy->pbFormat == nullptr) {
            return false;
        }
        CopyMemory(copy->pbFormat, source.pbFormat, source.cbFormat);
        copy->cbFormat = source.cbFormat;
    }
    return true;
}

}  // namespace

// Enumerates the one input pin; holds the filter while it lives.
class TypedRenderer::PinEnumerator final : public IEnumPins {
public:
    PinEnumerator(TypedRenderer *filter, ULONG position) : m_filter(filter), m_position(position) {
        m_filter->AddRef();
    }
    PinEnumerator(const PinEnumerator &) = delete;
    PinEnumerator &operator=(const PinEnumerator &) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (riid != IID_IUnknown && riid != IID_IEnumPins) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<IEnumPins *>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_refs); }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG refs = InterlockedDecrement(&m_refs);
        if (refs == 0) {
            delete this;
        }
        return refs;
    }

    STDMETHODIMP Next(ULONG cPins, IPin **ppPins, ULONG *pcFetched) override {
        if (ppPins == nullptr) {
            return E_POINTER;
        }
        ULONG fetched = 0;
        if (cPins > 0 && m_position == 0) {
            ppPins[0] = &m_filter->m_pin;
            ppPins[0]->AddRef();
            fetched = 1;
            m_position = 1;
        }
        if (pcFetched != nullptr) {
            *pcFetched = fetched;
        }
        return fetched == cPins ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG cPins) override {
        const ULONG left = 1 - m_position;
        m_position = cPins < left ? m_position + cPins : 1;
        return cPins <= left ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        m_position = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumPins **ppEnum) override {
        if (ppEnum == nullptr) {
            return E_POINTER;
        }
        *ppEnum = new PinEnumerator(m_filter, m_position);
        return S_OK;
    }

private:
    ~PinEnumerator() { m_filter->Release(); }

    volatile LONG m_refs = 1;
    TypedRenderer *const m_filter;
    ULONG m_position;
};

TypedRenderer::TypedRenderer(const GUID &majorType) : m_majorType(majorType), m_pin(this) {}

TypedRenderer::~TypedRenderer() {
    m_pin.Clear();
}

STDMETHODIMP TypedRenderer::QueryInterface(REFIID riid, void **ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid != IID_IUnknown && riid != IID_IPersist && riid != IID_IMediaFilter &&
        riid != IID_IBaseFilter) {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    *ppv = static_cast<IBaseFilter *>(this);
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) TypedRenderer::AddRef() {
    return InterlockedIncrement(&m_refs);
}

STDMETHODIMP_(ULONG) TypedRenderer::Release() {
    const LONG refs = InterlockedDecrement(&m_refs);
    if (refs == 0) {
        delete this;
    }
    return refs;
}

STDMETHODIMP TypedRenderer::GetClassID(CLSID *pClassID) {
    if (pClassID == nullptr) {
        return E_POINTER;
    }
    *pClassID = GUID_NULL;
    return S_OK;
}

STDMETHODIMP TypedRenderer::Stop() {
    m_state = State_Stopped;
    return S_OK;
}

STDMETHODIMP TypedRenderer::Pause() {
    m_state = State_Paused;
    return S_OK;
}

STDMETHODIMP TypedRenderer::Run(REFERENCE_TIME) {
    m_state = State_Running;
    return S_OK;
}

STDMETHODIMP TypedRenderer::GetState(DWORD, FILTER_STATE *State) {
    if (State == nullptr) {
        return E_POINTER;
    }
    *State = m_state;
    return S_OK;
}

STDMETHODIMP TypedRenderer::SetSyncSource(IReferenceClock *) {
    return S_OK;
}

STDMETHODIMP TypedRenderer::GetSyncSource(IReferenceClock **pClock) {
    if (pClock == nullptr) {
        return E_POINTER;
    }
    *pClock = nullptr;
    return S_OK;
}

STDMETHODIMP TypedRenderer::EnumPins(IEnumPins **ppEnum) {
    if (ppEnum == nullptr) {
        return E_POINTER;
    }
    *ppEnum = new PinEnumerator(this, 0);
    return S_OK;
}

STDMETHODIMP TypedRenderer::FindPin(LPCWSTR Id, IPin **ppPin) {
    if (Id == nullptr || ppPin == nullptr) {
        return E_POINTER;
    }
    if (lstrcmpW(Id, kPinName) != 0) {
        *ppPin = nullptr;
        return VFW_E_NOT_FOUND;
    }
    *ppPin = &m_pin;
    m_pin.AddRef();
    return S_OK;
}

STDMETHODIMP TypedRenderer::QueryFilterInfo(FILTER_INFO *pInfo) {
    if (pInfo == nullptr) {
        return E_POINTER;
    }
    lstrcpynW(pInfo->achName, m_name, MAX_FILTER_NAME);
    pInfo->pGraph = m_graph;
    if (m_graph != nullptr) {
        m_graph->AddRef();
    }
    return S_OK;
}

STDMETHODIMP TypedRenderer::JoinFilterGraph(IFilterGraph *pGraph, LPCWSTR pName) {
    m_graph = pGraph;
    lstrcpynW(m_name, pName != nullptr ? pName : L"", MAX_FILTER_NAME);
    return S_OK;
}

STDMETHODIMP TypedRenderer::QueryVendorInfo(LPWSTR *) {
    return E_NOTIMPL;
}

STDMETHODIMP TypedRenderer::InputPin::QueryInterface(REFIID riid, void **ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == IID_IPin) {
        *ppv = static_cast<IPin *>(this);
    } else if (riid == IID_IMemInputPin) {
        *ppv = static_cast<IMemInputPin *>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) TypedRenderer::InputPin::AddRef() {
    return m_owner->AddRef();
}

STDMETHODIMP_(ULONG) TypedRenderer::InputPin::Release() {
    return m_owner->Release();
}

STDMETHODIMP TypedRenderer::InputPin::Connect(IPin *, const AM_MEDIA_TYPE *) {
    return E_UNEXPECTED;
}

STDMETHODIMP TypedRenderer::InputPin::ReceiveConnection(IPin *pConnector,
                                                        const AM_MEDIA_TYPE *pmt) {
    if (pConnector == nullptr || pmt == nullptr) {
        return E_POINTER;
    }
    if (m_connected) {
        return VFW_E_ALREADY_CONNECTED;
    }
    if (QueryAccept(pmt) != S_OK) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (!CopyType(*pmt, &m_mt)) {
        return E_OUTOFMEMORY;
    }
    m_connected = pConnector;
    return S_OK;
}

STDMETHODIMP TypedRenderer::InputPin::Disconnect() {
    if (!m_connected) {
        return S_FALSE;
    }
    Clear();
    return S_OK;
}

void TypedRenderer::InputPin::Clear() {
    m_connected.Reset();
    CoTaskMemFree(m_mt.pbFormat);
    m_mt = AM_MEDIA_TYPE();
}

STDMETHODIMP TypedRenderer::InputPin::ConnectedTo(IPin **pPin) {
    if (pPin == nullptr) {
        return E_POINTER;
    }
    *pPin = m_connected.Get();
    if (*pPin == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    (*pPin)->AddRef();
    return S_OK;
}

STDMETHODIMP TypedRenderer::InputPin::ConnectionMediaType(AM_MEDIA_TYPE *pmt) {
    if (pmt == nullptr) {
        return E_POINTER;
    }
    if (!m_connected) {
        *pmt = AM_MEDIA_TYPE();
        return VFW_E_NOT_CONNECTED;
    }
    return CopyType(m_mt, pmt) ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP TypedRenderer::InputPin::QueryPinInfo(PIN_INFO *pInfo) {
    if (pInfo == nullptr) {
        return E_POINTER;
    }
    pInfo->pFilter = m_owner;
    m_owner->AddRef();
    lstrcpynW(pInfo->achName, kPinName, MAX_PIN_NAME);
    pInfo->dir = PINDIR_INPUT;
    return S_OK;
}

STDMETHODIMP TypedRenderer::InputPin::QueryDirection(PIN_DIRECTION *pPinDir) {
    if (pPinDir == nullptr) {
        return E_POINTER;
    }
    *pPinDir = PINDIR_INPUT;
    return S_OK;
}

STDMETHODIMP TypedRenderer::InputPin::QueryId(LPWSTR *Id) {
    if (Id == nullptr) {
        return E_POINTER;
    }
    *Id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof kPinName));
    if (*Id == nullptr) {
        return E_OUTOFMEMORY;
    }
    CopyMemory(*Id, kPinName, sizeof kPinName);
    return S_OK;
}

STDMETHODIMP TypedRenderer::InputPin::QueryAccept(const AM_MEDIA_TYPE *pmt) {
    if (pmt == nullptr) {
        return E_POINTER;
    }
    return pmt->majortype == m_owner->m_majorType ? S_OK : S_FALSE;
}

STDMETHODIMP TypedRenderer::InputPin::EnumMediaTypes(IEnumMediaTypes **ppEnum) {
    if (ppEnum == nullptr) {
        return E_POINTER;
    }
    *ppEnum = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP TypedRenderer::InputPin::QueryInternalConnections(IPin **, ULONG *) {
    return E_NOTIMPL;
}

STDMETHODIMP TypedRenderer::InputPin::EndOfStream() {
    return S_OK;
}

STDMETHODIMP TypedRenderer::InputPin::BeginFlush() {
    return S_OK;
}

STDMETHODIMP TypedRenderer::InputPin::EndFlush() {
    return S_OK;
}

STDMETHODIMP TypedRenderer::InputPin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) {
    return S_OK;
}

// No allocator of its own: the upstream pin brings one.
STDMETHODIMP TypedRenderer::InputPin::GetAllocator(IMemAllocator **ppAllocator) {
    if (ppAllocator == nullptr) {
        return E_POINTER;
    }
    *ppAllocator = nullptr;
    return VFW_E_NO_ALLOCATOR;
}

STDMETHODIMP TypedRenderer::InputPin::NotifyAllocator(IMemAllocator *pAllocator, BOOL) {
    return pAllocator != nullptr ? S_OK : E_POINTER;
}

STDMETHODIMP TypedRenderer::InputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES *) {
    return E_NOTIMPL;
}

STDMETHODIMP TypedRenderer::InputPin::Receive(IMediaSample *pSample) {
    return pSample != nullptr ? S_OK : E_POINTER;
}

STDMETHODIMP TypedRenderer::InputPin::ReceiveMultiple(IMediaSample **pSamples, long nSamples,
                                                      long *nSamplesProcessed) {
    if (pSamples == nullptr || nSamplesProcessed == nullptr) {
        return E_POINTER;
    }
    *nSamplesProcessed = nSamples;
    return S_OK;
}

STDMETHODIMP TypedRenderer::InputPin::ReceiveCanBlock() {
    return S_FALSE;
}

}  // namespace winetest
