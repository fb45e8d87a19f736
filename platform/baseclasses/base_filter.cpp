/*
 * Carries out state changes by walking the connected pins, and keeps the clock, name and event
 * sink that the graph supplies. Stop, Pause and Run do their walk under the filter lock and write
 * m_State only afterwards, so a pin called during the walk still sees the state being left. Events
 * go out through the sink that JoinFilterGraph looked up. Registration is separate from all this
 * and uses only the setup data and the filter mapper.
 */
#include "platform/baseclasses/base_filter.h"

#include <new>

#include "platform/baseclasses/base_pin.h"
#include "platform/baseclasses/enumerators.h"

CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec *pLock, REFCLSID clsid)
    : CUnknown(pName, pUnk), m_clsid(clsid), m_pLock(pLock) {}

CBaseFilter::~CBaseFilter() {
    // The name is this object's own copy, made in JoinFilterGraph. The clock is the one interface
    // pointer held with a reference, so the graph and the sink are not released here.
    delete[] m_pName;
    if (m_pClock != nullptr) {
        m_pClock->Release();
    }
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IBaseFilter) {
        return GetInterface(static_cast<IBaseFilter *>(this), ppv);
    }
    if (riid == IID_IMediaFilter) {
        return GetInterface(static_cast<IMediaFilter *>(this), ppv);
    }
    if (riid == IID_IPersist) {
        return GetInterface(static_cast<IPersist *>(this), ppv);
    }
    if (riid == IID_IAMovieSetup) {
        return GetInterface(static_cast<IAMovieSetup *>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID *pClsID) {
    if (pClsID == nullptr) {
        return E_POINTER;
    }
    *pClsID = m_clsid;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Stop() {
    CAutoLock lock(m_pLock);
    // A failing pin does not end the walk: each connected pin still gets its Inactive call, the
    // first failure is what the caller sees, and the state becomes stopped either way.
    HRESULT hrFirstFailure = S_OK;
    if (m_State != State_Stopped) {
        const int count = GetPinCount();
        for (int i = 0; i < count; i++) {
            CBasePin *pPin = GetPin(i);
            if (pPin == nullptr || !pPin->IsConnected()) {
                continue;
            }
            const HRESULT hr = pPin->Inactive();
            if (FAILED(hr) && SUCCEEDED(hrFirstFailure)) {
                hrFirstFailure = hr;
            }
        }
    }
    m_State = State_Stopped;
    return hrFirstFailure;
}

STDMETHODIMP CBaseFilter::Pause() {
    CAutoLock lock(m_pLock);
    // Pins are activated only on the way up from stopped. Going from running to paused calls no
    // pin and changes just the state.
    if (m_State == State_Stopped) {
        const int count = GetPinCount();
        for (int i = 0; i < count; i++) {
            CBasePin *pPin = GetPin(i);
            if (pPin == nullptr || !pPin->IsConnected()) {
                continue;
            }
            const HRESULT hr = pPin->Active();
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(m_pLock);
    // Stored on every call, so a Run while already running updates the offset although no pin is
    // called again.
    m_tStart = tStart;
    if (m_State == State_Stopped) {
        // Pause takes the same lock again, so m_pLock must allow re-entry by the thread that owns
        // it. On success the state is paused, and the test below then goes on to run the pins.
        const HRESULT hr = Pause();
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (m_State != State_Running) {
        const int count = GetPinCount();
        for (int i = 0; i < count; i++) {
            CBasePin *pPin = GetPin(i);
            if (pPin == nullptr || !pPin->IsConnected()) {
                continue;
            }
            const HRESULT hr = pPin->Run(tStart);
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    m_State = State_Running;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE *State) {
    if (State == nullptr) {
        return E_POINTER;
    }
    *State = m_State;
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock *pClock) {
    CAutoLock lock(m_pLock);
    // The new clock is referenced before the old one is released. If both are the same object, the
    // opposite order could free it in between.
    if (pClock != nullptr) {
        pClock->AddRef();
    }
    if (m_pClock != nullptr) {
        m_pClock->Release();
    }
    m_pClock = pClock;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock **pClock) {
    if (pClock == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    // Without a clock the caller gets null and still S_OK, so it must test the pointer and not
    // just the result.
    if (m_pClock != nullptr) {
        m_pClock->AddRef();
    }
    *pClock = m_pClock;
    return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins **ppEnum) {
    if (ppEnum == nullptr) {
        return E_POINTER;
    }
    CEnumPins *pEnum = new (std::nothrow) CEnumPins(this);
    if (pEnum == nullptr) {
        *ppEnum = nullptr;
        return E_OUTOFMEMORY;
    }
    return pEnum->NonDelegatingQueryInterface(IID_IEnumPins, reinterpret_cast<void **>(ppEnum));
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin **ppPin) {
    if (ppPin == nullptr) {
        return E_POINTER;
    }
    *ppPin = nullptr;
    if (Id == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    const int count = GetPinCount();
    for (int i = 0; i < count; i++) {
        CBasePin *pPin = GetPin(i);
        // The pin's name doubles as its id: CBasePin::QueryId returns the same string, so an id
        // obtained there finds its pin again.
        if (pPin != nullptr && lstrcmpW(pPin->Name(), Id) == 0) {
            *ppPin = pPin;
            pPin->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO *pInfo) {
    if (pInfo == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    pInfo->achName[0] = L'\0';
    if (m_pName != nullptr) {
        // Copies at most MAX_FILTER_NAME - 1 characters and a terminator, so a longer name is cut
        // short.
        lstrcpynW(pInfo->achName, m_pName, MAX_FILTER_NAME);
    }
    pInfo->pGraph = m_pGraph;
    // The caller owns this reference and has to release pGraph.
    if (m_pGraph != nullptr) {
        m_pGraph->AddRef();
    }
    return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph *pGraph, LPCWSTR pName) {
    CAutoLock lock(m_pLock);
    // The copy is made before any member changes, so running out of memory leaves the old name,
    // graph and sink in place. A name of 3 characters takes 4 WCHARs, and the loop runs through
    // index 3 to bring the terminator along.
    WCHAR *pNewName = nullptr;
    if (pName != nullptr) {
        const int length = lstrlenW(pName);
        pNewName = new (std::nothrow) WCHAR[length + 1];
        if (pNewName == nullptr) {
            return E_OUTOFMEMORY;
        }
        for (int i = 0; i <= length; i++) {
            pNewName[i] = pName[i];
        }
    }
    delete[] m_pName;
    m_pName = pNewName;
    m_pGraph = pGraph;
    // Cleared first, so that leaving the graph, or joining one without an event sink, leaves no
    // stale pointer for NotifyEvent.
    m_pSink = nullptr;
    // The graph outlives the filter's membership, so the sink needs no reference either.
    if (pGraph != nullptr && SUCCEEDED(pGraph->QueryInterface(
                                 IID_IMediaEventSink, reinterpret_cast<void **>(&m_pSink)))) {
        m_pSink->Release();
    }
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR *) {
    return E_NOTIMPL;
}

STDMETHODIMP CBaseFilter::Register() {
    return RegisterWithMapper(TRUE);
}

STDMETHODIMP CBaseFilter::Unregister() {
    return RegisterWithMapper(FALSE);
}

HRESULT CBaseFilter::RegisterWithMapper(BOOL bRegister) {
    const AMOVIESETUP_FILTER *pSetup = GetSetupData();
    if (pSetup == nullptr) {
        return S_FALSE;
    }
    IFilterMapper2 *pMapper = nullptr;
    // The calling thread must have initialised COM, or this fails and its error is returned.
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IFilterMapper2, reinterpret_cast<void **>(&pMapper));
    if (FAILED(hr)) {
        return hr;
    }
    hr = AMovieSetupRegisterFilter2(pSetup, pMapper, bRegister);
    pMapper->Release();
    return hr;
}

HRESULT CBaseFilter::NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
    IMediaEventSink *pSink = m_pSink;
    if (pSink == nullptr) {
        return E_NOTIMPL;
    }
    if (EventCode == EC_COMPLETE) {
        // The cast selects the IBaseFilter part of the object. With several base classes, a plain
        // this pointer could hold a different address from the one the graph expects.
        EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter *>(this));
    }
    return pSink->Notify(EventCode, EventParam1, EventParam2);
}
