/*
 * Runs the output side of a pin connection, from agreeing on an allocator to handing samples
 * downstream. CheckConnect obtains the input interface, CompleteConnect uses it to settle the
 * allocator, and BreakConnect gives both back. Between Active and Inactive the allocator is
 * committed, so that GetDeliveryBuffer can draw samples from it for Deliver. Samples travel
 * through m_pInputPin, whereas end of stream, flushes and new segments go to m_Connected.
 */
#include "platform/baseclasses/output_pin.h"

CBaseOutputPin::CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter *pFilter, CCritSec *pLock,
                               HRESULT *phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
    // Frees whatever a connection left behind. The qualified name fixes the call to this class, as
    // overrides in derived classes are out of reach during destruction.
    CBaseOutputPin::BreakConnect();
}

HRESULT CBaseOutputPin::CheckConnect(IPin *pPin) {
    const HRESULT hr = CBasePin::CheckConnect(pPin);
    if (FAILED(hr)) {
        return hr;
    }
    // The reference gained here belongs to m_pInputPin until BreakConnect releases it. A pin
    // without the interface makes the check fail.
    return pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void **>(&m_pInputPin));
}

HRESULT CBaseOutputPin::CompleteConnect(IPin *) {
    return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::BreakConnect() {
    // Either pointer may be null, and each is cleared after its release, so a repeated call does
    // nothing.
    if (m_pAllocator != nullptr) {
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin != nullptr) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::Active() {
    if (m_pAllocator == nullptr) {
        return VFW_E_NO_ALLOCATOR;
    }
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
    if (m_pAllocator == nullptr) {
        return VFW_E_NO_ALLOCATOR;
    }
    return m_pAllocator->Decommit();
}

STDMETHODIMP CBaseOutputPin::EndOfStream() {
    return E_UNEXPECTED;
}

STDMETHODIMP CBaseOutputPin::BeginFlush() {
    return E_UNEXPECTED;
}

STDMETHODIMP CBaseOutputPin::EndFlush() {
    return E_UNEXPECTED;
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin *pPin, IMemAllocator **ppAlloc) {
    *ppAlloc = nullptr;
    // A pin without requirements leaves the request empty.
    ALLOCATOR_PROPERTIES request = {};
    pPin->GetAllocatorRequirements(&request);
    // An alignment of 0 is not usable; 1 leaves addresses unconstrained.
    if (request.cbAlign == 0) {
        request.cbAlign = 1;
    }
    HRESULT hr = pPin->GetAllocator(ppAlloc);
    if (SUCCEEDED(hr) && *ppAlloc != nullptr) {
        // Both attempts share one request, so changes made to it by DecideBufferSize in the first
        // carry over into the second.
        hr = OfferAllocator(pPin, *ppAlloc, &request);
        if (SUCCEEDED(hr)) {
            return S_OK;
        }
    }
    // The rejected allocator must be released before InitAllocator overwrites the pointer.
    if (*ppAlloc != nullptr) {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }
    hr = InitAllocator(ppAlloc);
    if (SUCCEEDED(hr)) {
        hr = OfferAllocator(pPin, *ppAlloc, &request);
        if (SUCCEEDED(hr)) {
            return S_OK;
        }
    }
    if (*ppAlloc != nullptr) {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }
    return hr;
}

HRESULT CBaseOutputPin::OfferAllocator(IMemInputPin *pPin, IMemAllocator *pAlloc,
                                       ALLOCATOR_PROPERTIES *pRequest) {
    // Buffers are sized before the announcement, so the downstream pin is told of an allocator
    // that is already configured. FALSE says its samples are not read-only.
    const HRESULT hr = DecideBufferSize(pAlloc, pRequest);
    if (FAILED(hr)) {
        return hr;
    }
    return pPin->NotifyAllocator(pAlloc, FALSE);
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator **ppAlloc) {
    return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                            reinterpret_cast<void **>(ppAlloc));
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample **ppSample, REFERENCE_TIME *pStartTime,
                                          REFERENCE_TIME *pEndTime, DWORD dwFlags) {
    if (m_pAllocator == nullptr) {
        return E_NOINTERFACE;
    }
    return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample *pSample) {
    if (m_pInputPin == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    if (m_Connected == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
    if (m_Connected == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
    if (m_Connected == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                          double dRate) {
    if (m_Connected == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    return m_Connected->NewSegment(tStart, tStop, dRate);
}
