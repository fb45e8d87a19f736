#include "filter/audio_pin.h"

#include "mediatype/audio_media_types.h"

CAudioPin::CAudioPin(CBaseFilter *filter, CCritSec *lock, ISharedSeeking *seeking,
                     const FlvStreamInfo &info, HRESULT *result)
    : COutputPin(L"Audio", filter, lock, seeking, result) {
    HRESULT built = E_FAIL;
    AddAudioMediaTypes(info, m_mediaTypes, &built);
    // A failure of the pin's own construction is kept.
    if (result != nullptr && SUCCEEDED(*result)) {
        *result = built;
    }
}

CAudioPin::~CAudioPin() = default;

// IPin and IMediaSeeking each bring in IUnknown; these three overrides serve both through
// CBasePin.
STDMETHODIMP CAudioPin::QueryInterface(REFIID riid, void **ppv) {
    return CBasePin::QueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CAudioPin::AddRef() {
    return CBasePin::AddRef();
}

STDMETHODIMP_(ULONG) CAudioPin::Release() {
    return CBasePin::Release();
}

// Relies on m_mt, which the connection sets before it negotiates buffers.
HRESULT CAudioPin::DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pRequest) {
    return AudioDecideBufferSize(pAlloc, pRequest, m_mt);
}
