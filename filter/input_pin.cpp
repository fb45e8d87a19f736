/*
 * Connects the filter to an upstream asynchronous reader and feeds the engine from it.
 * CheckConnect obtains the reader and tests the file's signature, then CompleteConnect has the
 * owning filter open the engine. From there the engine pulls bytes and lengths through the two
 * static callbacks, which find the pin in their user pointer and go through the cache attached to
 * the reader.
 */
#include "filter/input_pin.h"

#include "engine/flv.h"
#include "filter/filter.h"

CInputPin::CInputPin(CFilter *filter, HRESULT *result)
    : CBasePin(L"Input", filter, filter, result, L"Input", PINDIR_INPUT), m_pOwner(filter) {}

CInputPin::~CInputPin() {
    ReleaseReader();
}

void CInputPin::ReleaseReader() {
    // The cache lets go of the reader before the reference is released, so it is not left attached
    // to a reader that may be gone.
    m_Cache.Attach(nullptr);
    if (m_pReader != nullptr) {
        m_pReader->Release();
        m_pReader = nullptr;
    }
}

HRESULT CInputPin::CheckMediaType(const CMediaType *) {
    // Every type is accepted here; the bytes themselves decide, in CheckConnect.
    return S_OK;
}

HRESULT CInputPin::CheckConnect(IPin *pPin) {
    HRESULT hr = CBasePin::CheckConnect(pPin);
    if (FAILED(hr)) {
        return hr;
    }
    ReleaseReader();
    hr = pPin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void **>(&m_pReader));
    if (FAILED(hr)) {
        m_pReader = nullptr;
        return hr;
    }
    m_Cache.Attach(m_pReader);
    RefreshLength();
    // This is the available length, so a download that has not yet delivered a whole signature is
    // refused, whatever its total.
    if (m_llLength < static_cast<LONGLONG>(FLV_SIGNATURE_SIZE)) {
        return E_FAIL;
    }
    BYTE signature[FLV_SIGNATURE_SIZE] = {};
    if (m_pReader->SyncRead(0, sizeof signature, signature) != S_OK) {
        return E_FAIL;
    }
    return FlvHasSignature(signature, sizeof signature) ? S_OK : E_FAIL;
}

HRESULT CInputPin::CompleteConnect(IPin *) {
    return m_pOwner->OpenStream();
}

HRESULT CInputPin::BreakConnect() {
    // The engine reads through m_pReader, so it is closed while the reader is still held.
    m_pOwner->CloseStream();
    ReleaseReader();
    m_llLength = 0;
    return S_OK;
}

STDMETHODIMP CInputPin::BeginFlush() {
    return E_UNEXPECTED;
}

STDMETHODIMP CInputPin::EndFlush() {
    return E_UNEXPECTED;
}

HRESULT CInputPin::RefreshLength() {
    LONGLONG total = 0;
    LONGLONG available = 0;
    const HRESULT hr = m_pReader->Length(&total, &available);
    if (SUCCEEDED(hr)) {
        m_llLength = available;
    }
    return hr;
}

uint32_t CInputPin::SourceRead(uint32_t positionLow, uint32_t positionHigh, uint32_t length,
                               void *buffer, void *user) {
    CInputPin *pin = static_cast<CInputPin *>(user);
    // The cache takes a signed 32-bit length; 0x80000000 would turn negative in the cast below.
    if (pin->m_pReader == nullptr || length > 0x7FFFFFFFu) {
        return FLV_E_IO;
    }
    const uint64_t position = (static_cast<uint64_t>(positionHigh) << 32) | positionLow;
    const HRESULT hr = pin->m_Cache.Read(static_cast<LONGLONG>(position), static_cast<LONG>(length),
                                         static_cast<BYTE *>(buffer));
    // Other success codes count as failures too, so a short read reported as S_FALSE is not taken
    // for a full buffer.
    return hr == S_OK ? FLV_OK : FLV_E_IO;
}

uint32_t CInputPin::SourceLength(uint64_t *total, uint64_t *available, void *user) {
    CInputPin *pin = static_cast<CInputPin *>(user);
    if (pin->m_pReader == nullptr) {
        return FLV_E_IO;
    }
    LONGLONG llTotal = 0;
    LONGLONG llAvailable = 0;
    // A source still downloading reports its lengths as estimates; they are the lengths there
    // are, and the duration of a growing file depends on seeing them.
    const HRESULT hr = pin->m_Cache.Length(&llTotal, &llAvailable);
    if (hr != S_OK && hr != VFW_S_ESTIMATED) {
        return FLV_E_IO;
    }
    *total = static_cast<uint64_t>(llTotal);
    *available = static_cast<uint64_t>(llAvailable);
    return FLV_OK;
}
