// CBaseFilter: the filter object's state, clock, graph membership and pin enumeration. A
// derived filter supplies its pins through GetPinCount and GetPin.
#pragma once

#include <atomic>

#include "platform/baseclasses/com_object.h"
#include "platform/baseclasses/filter_setup.h"
#include "platform/baseclasses/sync.h"

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
public:
    // pLock is the filter's lock, owned by the derived filter; every state change, connection
    // and pin enumeration serialises on it.
    CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec *pLock, REFCLSID clsid);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    // IBaseFilter, IMediaFilter, IPersist and IAMovieSetup.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    STDMETHODIMP GetClassID(CLSID *pClsID) override;

    // Stop makes every connected pin inactive, Pause from stopped makes them active, Run
    // pauses first when stopped and then runs every connected pin.
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE *State) override;
    STDMETHODIMP SetSyncSource(IReferenceClock *pClock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock **pClock) override;

    STDMETHODIMP EnumPins(IEnumPins **ppEnum) override;
    STDMETHODIMP FindPin(LPCWSTR Id, IPin **ppPin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO *pInfo) override;
    // The graph is not referenced: it holds the filter, and it calls this again with null
    // before it lets go.
    STDMETHODIMP JoinFilterGraph(IFilterGraph *pGraph, LPCWSTR pName) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR *pVendorInfo) override;

    // Registration with the filter mapper from GetSetupData; S_FALSE without setup data.
    STDMETHODIMP Register() override;
    STDMETHODIMP Unregister() override;

    // The pins, without a reference added; GetPin gives null for an index out of range.
    virtual int GetPinCount() = 0;
    virtual CBasePin *GetPin(int n) = 0;
    virtual const AMOVIESETUP_FILTER *GetSetupData() { return nullptr; }

    BOOL IsActive() const { return m_State != State_Stopped; }
    BOOL IsStopped() const { return m_State == State_Stopped; }
    IFilterGraph *GetFilterGraph() const { return m_pGraph; }

    // Passes an event to the graph; EC_COMPLETE carries this filter as its second parameter.
    // E_NOTIMPL outside a graph that takes events.
    HRESULT NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);

protected:
    // Read by streaming threads without the filter lock.
    std::atomic<FILTER_STATE> m_State{State_Stopped};
    IReferenceClock *m_pClock = nullptr;  // reference held
    REFERENCE_TIME m_tStart = 0;          // stream time offset of the last Run
    const CLSID m_clsid;
    CCritSec *const m_pLock;
    WCHAR *m_pName = nullptr;            // the name given by the graph
    IFilterGraph *m_pGraph = nullptr;    // no reference held
    IMediaEventSink *m_pSink = nullptr;  // the graph's, no reference held

private:
    HRESULT RegisterWithMapper(BOOL bRegister);
};
