// CBaseOutputPin: an output pin that delivers media samples to a downstream IMemInputPin,
// from an allocator agreed on at connection.
#pragma once

#include "platform/baseclasses/base_pin.h"

class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter *pFilter, CCritSec *pLock, HRESULT *phr,
                   LPCWSTR pName);
    ~CBaseOutputPin() override;

    // Takes the downstream pin's IMemInputPin.
    HRESULT CheckConnect(IPin *pPin) override;
    // Agrees on the allocator (DecideAllocator).
    HRESULT CompleteConnect(IPin *pReceivePin) override;
    // Lets go of the allocator and the downstream IMemInputPin.
    HRESULT BreakConnect() override;
    // Commit and decommit the allocator; VFW_E_NO_ALLOCATOR without one.
    HRESULT Active() override;
    HRESULT Inactive() override;

    // Calls that belong to input pins: E_UNEXPECTED.
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // Passes the downstream pin's requirements to DecideBufferSize on the downstream pin's own
    // allocator; when the pin offers none, or that allocator does not suit, on a new one from
    // InitAllocator. The one chosen is announced with NotifyAllocator.
    virtual HRESULT DecideAllocator(IMemInputPin *pPin, IMemAllocator **ppAlloc);
    // Sets the allocator's properties from the request (which the derived pin may raise) and
    // checks what it was granted.
    virtual HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pRequest) = 0;
    // A new system memory allocator.
    virtual HRESULT InitAllocator(IMemAllocator **ppAlloc);

    // An empty sample from the allocator, waiting for one to be free; E_NOINTERFACE without an
    // allocator.
    virtual HRESULT GetDeliveryBuffer(IMediaSample **ppSample, REFERENCE_TIME *pStartTime,
                                      REFERENCE_TIME *pEndTime, DWORD dwFlags);
    // The downstream pin's Receive.
    virtual HRESULT Deliver(IMediaSample *pSample);

    // These pass the call to the connected pin; VFW_E_NOT_CONNECTED without a connection.
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

protected:
    IMemAllocator *m_pAllocator = nullptr;  // reference held while connected
    IMemInputPin *m_pInputPin = nullptr;    // reference held while connected

private:
    HRESULT OfferAllocator(IMemInputPin *pPin, IMemAllocator *pAlloc,
                           ALLOCATOR_PROPERTIES *pRequest);
};
