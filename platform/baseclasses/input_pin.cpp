/*
 * Accepts samples from an upstream pin and keeps the allocator that the two pins share. Receive
 * asks CheckStreaming whether the pin is connected, running, flushing or in error, and then checks
 * any new type the sample brings. The flush calls and Inactive change the flags that
 * CheckStreaming reads. The allocator arrives through NotifyAllocator or is created on demand by
 * GetAllocator, and stays until it is replaced or the connection breaks.
 */
#include "platform/baseclasses/input_pin.h"

CBaseInputPin::CBaseInputPin(LPCTSTR pObjectName, CBaseFilter *pFilter, CCritSec *pLock,
                             HRESULT *phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
    if (m_pAllocator != nullptr) {
        m_pAllocator->Release();
    }
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IMemInputPin) {
        return GetInterface(static_cast<IMemInputPin *>(this), ppv);
    }
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator **ppAllocator) {
    if (ppAllocator == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    if (m_pAllocator == nullptr) {
        // Created on the first request and then kept, so later calls return the same allocator
        // until NotifyAllocator replaces it or BreakConnect drops it.
        const HRESULT hr =
            CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IMemAllocator, reinterpret_cast<void **>(&m_pAllocator));
        if (FAILED(hr)) {
            *ppAllocator = nullptr;
            return hr;
        }
    }
    *ppAllocator = m_pAllocator;
    m_pAllocator->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator *pAllocator, BOOL bReadOnly) {
    if (pAllocator == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    // The new reference comes before the old one is released: if the same allocator is announced
    // twice, releasing first could destroy it.
    pAllocator->AddRef();
    if (m_pAllocator != nullptr) {
        m_pAllocator->Release();
    }
    m_pAllocator = pAllocator;
    m_bReadOnly = bReadOnly;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES *) {
    return E_NOTIMPL;
}

STDMETHODIMP CBaseInputPin::Receive(IMediaSample *pSample) {
    if (pSample == nullptr) {
        return E_POINTER;
    }
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) {
        return hr;
    }
    AM_MEDIA_TYPE *pmt = nullptr;
    // Samples normally carry no type, which means the format has not changed, so this is the usual
    // way out.
    if (pSample->GetMediaType(&pmt) != S_OK || pmt == nullptr) {
        return S_OK;
    }
    CMediaType mt;
    hr = mt.Set(*pmt);
    // mt holds its own copy, so the sample's record can go at once, even when the copy failed.
    DeleteMediaType(pmt);
    if (SUCCEEDED(hr)) {
        hr = CheckMediaType(&mt);
    }
    if (hr != S_OK) {
        // The flag makes CheckStreaming refuse the samples that follow with VFW_E_RUNTIME_ERROR.
        // An S_FALSE from CheckMediaType counts as a refusal too.
        m_bRunTimeError = true;
        return VFW_E_INVALIDMEDIATYPE;
    }
    return S_OK;
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample **pSamples, LONG nSamples,
                                            LONG *nSamplesProcessed) {
    if (pSamples == nullptr || nSamplesProcessed == nullptr) {
        return E_POINTER;
    }
    HRESULT hr = S_OK;
    *nSamplesProcessed = 0;
    // The count covers accepted samples only: if the third of five is refused, it stays at 2 and
    // that sample's result is returned. With nSamples 0 the result is S_OK.
    while (*nSamplesProcessed < nSamples) {
        hr = Receive(pSamples[*nSamplesProcessed]);
        if (hr != S_OK) {
            break;
        }
        ++*nSamplesProcessed;
    }
    return hr;
}

STDMETHODIMP CBaseInputPin::ReceiveCanBlock() {
    int connectedOutputs = 0;
    const int count = m_pFilter->GetPinCount();
    for (int i = 0; i < count; i++) {
        CBasePin *pPin = m_pFilter->GetPin(i);
        PIN_DIRECTION direction;
        if (pPin == nullptr || FAILED(pPin->QueryDirection(&direction)) ||
            direction != PINDIR_OUTPUT || !pPin->IsConnected()) {
            continue;
        }
        connectedOutputs++;
        IMemInputPin *pInput = nullptr;
        // A connected pin without IMemInputPin cannot be asked, so the answer is that Receive may
        // block.
        if (FAILED(pPin->GetConnected()->QueryInterface(IID_IMemInputPin,
                                                        reinterpret_cast<void **>(&pInput)))) {
            return S_OK;
        }
        const HRESULT hr = pInput->ReceiveCanBlock();
        pInput->Release();
        // One downstream pin that may block, or that fails to answer, settles the matter for the
        // whole filter.
        if (hr != S_FALSE) {
            return S_OK;
        }
    }
    // With nowhere to pass samples on, this pin renders them, which may block.
    return connectedOutputs == 0 ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseInputPin::BeginFlush() {
    CAutoLock lock(m_pLock);
    // Receive reads this flag without taking m_pLock, so a streaming thread sees the flush without
    // waiting for the lock.
    m_bFlushing = true;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush() {
    CAutoLock lock(m_pLock);
    m_bFlushing = false;
    // A flush ends the error state as well, so the next sample is judged afresh.
    m_bRunTimeError = false;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::Notify(IBaseFilter *, Quality) {
    return S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
    if (m_pAllocator != nullptr) {
        // Others may still hold references, so Release alone need not stop the allocator; Decommit
        // does, and wakes threads waiting for a buffer.
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    m_bReadOnly = FALSE;
    return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
    m_bRunTimeError = false;
    m_bFlushing = false;
    // The flags are cleared before this test, so a pin without an allocator is reset as well,
    // although it returns an error.
    if (m_pAllocator == nullptr) {
        return VFW_E_NO_ALLOCATOR;
    }
    return m_pAllocator->Decommit();
}

HRESULT CBaseInputPin::CheckStreaming() {
    // The order decides which answer wins: a stopped filter reports VFW_E_WRONG_STATE even during
    // a flush, and a flush hides an earlier runtime error behind S_FALSE.
    if (!IsConnected()) {
        return VFW_E_NOT_CONNECTED;
    }
    if (IsStopped()) {
        return VFW_E_WRONG_STATE;
    }
    if (m_bFlushing) {
        return S_FALSE;
    }
    if (m_bRunTimeError) {
        return VFW_E_RUNTIME_ERROR;
    }
    return S_OK;
}
