// CBaseInputPin: an input pin that receives media samples through IMemInputPin. A derived pin
// does the work in Receive after the base's checks, and extends the flush.
#pragma once

#include <atomic>

#include "platform/baseclasses/base_pin.h"

class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(LPCTSTR pObjectName, CBaseFilter *pFilter, CCritSec *pLock, HRESULT *phr,
                  LPCWSTR pName);
    ~CBaseInputPin() override;

    DECLARE_IUNKNOWN
    // IMemInputPin besides the base's interfaces.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // The allocator announced by the upstream pin, or a new system memory allocator.
    STDMETHODIMP GetAllocator(IMemAllocator **ppAllocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator *pAllocator, BOOL bReadOnly) override;
    // E_NOTIMPL: no requirements.
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES *pProps) override;
    // CheckStreaming, then CheckMediaType for a sample that carries a new type; a refused
    // type is a runtime error (VFW_E_INVALIDMEDIATYPE) until the next flush or stop.
    STDMETHODIMP Receive(IMediaSample *pSample) override;
    // Receive for each sample until one gives anything but S_OK.
    STDMETHODIMP ReceiveMultiple(IMediaSample **pSamples, LONG nSamples,
                                 LONG *nSamplesProcessed) override;
    // S_FALSE only when every connected output pin of the filter feeds a pin whose Receive
    // cannot block.
    STDMETHODIMP ReceiveCanBlock() override;

    // Flushing refuses samples (S_FALSE from Receive) until EndFlush.
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    // Quality messages go upstream from output pins, so they stop here: S_OK.
    STDMETHODIMP Notify(IBaseFilter *pSelf, Quality q) override;

    HRESULT BreakConnect() override;
    // Decommits the allocator (releasing an upstream thread waiting for a sample) and clears
    // the flushing and error states.
    HRESULT Inactive() override;

    // S_OK when samples are accepted; S_FALSE while flushing; VFW_E_NOT_CONNECTED,
    // VFW_E_WRONG_STATE when the filter is stopped, VFW_E_RUNTIME_ERROR after a runtime error.
    virtual HRESULT CheckStreaming();

    BOOL IsReadOnly() const { return m_bReadOnly; }
    BOOL IsFlushing() const { return m_bFlushing; }

protected:
    IMemAllocator *m_pAllocator = nullptr;  // reference held
    BOOL m_bReadOnly = FALSE;
    // Read on the streaming thread, written by the graph's thread.
    std::atomic<bool> m_bFlushing{false};
    std::atomic<bool> m_bRunTimeError{false};
};
