/*
 * Offers the video media types built from the stream description at construction and sizes buffers
 * from the pin's current type, leaving reference counting and interface lookup to CBasePin.
 */
#include "filter/video_pin.h"

#include "mediatype/video_media_types.h"

CVideoPin::CVideoPin(CBaseFilter *filter, CCritSec *lock, ISharedSeeking *seeking,
                     const FlvStreamInfo &info, HRESULT *result)
    : COutputPin(L"Video", filter, lock, seeking, result) {
    // Counts as failure unless the builder reports otherwise.
    HRESULT built = E_FAIL;
    AddVideoMediaTypes(info, m_mediaTypes, &built);
    // A failure of the pin's own construction is kept.
    if (result != nullptr && SUCCEEDED(*result)) {
        *result = built;
    }
}

CVideoPin::~CVideoPin() = default;

STDMETHODIMP CVideoPin::QueryInterface(REFIID riid, void **ppv) {
    return CBasePin::QueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CVideoPin::AddRef() {
    return CBasePin::AddRef();
}

STDMETHODIMP_(ULONG) CVideoPin::Release() {
    return CBasePin::Release();
}

HRESULT CVideoPin::DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pRequest) {
    // m_mt is the connection's media type, so the sizing follows the format agreed with
    // downstream.
    return VideoDecideBufferSize(pAlloc, pRequest, m_mt);
}
