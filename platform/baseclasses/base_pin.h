// CBasePin: a pin's identity, its connection protocol and its last segment. The pin's
// references are counted on its filter, which owns it.
#pragma once

#include "platform/baseclasses/base_filter.h"
#include "platform/baseclasses/media_type.h"

#ifndef MAX_TIME
#define MAX_TIME 0x7FFFFFFFFFFFFFFFLL
#endif

class CBasePin : public CUnknown, public IPin, public IQualityControl {
public:
    // Failure to copy the pin name is reported through phr.
    CBasePin(LPCTSTR pObjectName, CBaseFilter *pFilter, CCritSec *pLock, HRESULT *phr,
             LPCWSTR pName, PIN_DIRECTION dir);
    ~CBasePin() override;

    DECLARE_IUNKNOWN
    // IPin and IQualityControl.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // Connecting, with the filter stopped: a fully specified pmt is tried alone; otherwise
    // this pin's own types (GetMediaType at 0, 1, ... until it stops giving S_OK) and then
    // the receiving pin's enumerated types are tried in turn, each one that matches a partial
    // pmt. Each attempt runs CheckConnect, CheckMediaType, SetMediaType with m_Connected set,
    // ReceiveConnection on the other pin and CompleteConnect; a failure after CheckConnect
    // undoes the attempt and calls BreakConnect.
    STDMETHODIMP Connect(IPin *pReceivePin, const AM_MEDIA_TYPE *pmt) override;
    // CheckConnect, CheckMediaType, then with m_Connected set SetMediaType and
    // CompleteConnect; any failure is followed by BreakConnect.
    STDMETHODIMP ReceiveConnection(IPin *pConnector, const AM_MEDIA_TYPE *pmt) override;
    // BreakConnect while still connected, then the connection is dropped; S_FALSE when not
    // connected.
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin **pPin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE *pmt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO *pInfo) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION *pPinDir) override;
    STDMETHODIMP QueryId(LPWSTR *Id) override;
    // CheckMediaType's answer, with a refusal given as S_FALSE.
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE *pmt) override;
    // The types of GetMediaType.
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes **ppEnum) override;
    STDMETHODIMP QueryInternalConnections(IPin **apPin, ULONG *nPin) override;
    STDMETHODIMP EndOfStream() override;
    // Only pins that take data flush; this pin refuses with E_UNEXPECTED.
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    // Stores the segment in m_tStart, m_tStop and m_dRate.
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // E_NOTIMPL: pins that take quality messages override it.
    STDMETHODIMP Notify(IBaseFilter *pSelf, Quality q) override;
    // The sink is not referenced.
    STDMETHODIMP SetSink(IQualityControl *piqc) override;

    // The connection steps a derived pin refines.
    virtual HRESULT CheckMediaType(const CMediaType *pmt) = 0;
    virtual HRESULT SetMediaType(const CMediaType *pmt);
    // Refuses a pin of the same direction.
    virtual HRESULT CheckConnect(IPin *pPin);
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin *pReceivePin);
    // The pin's preferred types by position: S_OK with the type, VFW_S_NO_MORE_ITEMS past the
    // last. This pin proposes none (E_UNEXPECTED).
    virtual HRESULT GetMediaType(int iPosition, CMediaType *pMediaType);

    // State changes of the filter, for connected pins.
    virtual HRESULT Active();
    virtual HRESULT Inactive();
    virtual HRESULT Run(REFERENCE_TIME tStart);

    BOOL IsConnected() const { return m_Connected != nullptr; }
    // The connected pin, without a reference added.
    IPin *GetConnected() const { return m_Connected; }
    BOOL IsStopped() const { return m_pFilter->IsStopped(); }
    LPCWSTR Name() const { return m_pName; }

protected:
    WCHAR *m_pName;
    IPin *m_Connected = nullptr;  // reference held
    const PIN_DIRECTION m_dir;
    CCritSec *const m_pLock;  // the filter's lock
    CBaseFilter *const m_pFilter;
    IQualityControl *m_pQSink = nullptr;
    CMediaType m_mt;  // the connection's type
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = MAX_TIME;
    double m_dRate = 1.0;

private:
    HRESULT AgreeMediaType(IPin *pReceivePin, const CMediaType *pPartial);
    HRESULT TryOwnMediaTypes(IPin *pReceivePin, const CMediaType *pPartial, HRESULT *phrFailure);
    HRESULT TryMediaTypes(IPin *pReceivePin, const CMediaType *pPartial, IEnumMediaTypes *pEnum,
                          HRESULT *phrFailure);
    HRESULT AttemptConnection(IPin *pReceivePin, const CMediaType *pmt);
    void DropConnection();
};
