// The "Video" output pin: Sorenson H.263, VP6 or H.264, with buffers for one picture.
#ifndef OSTREL_FILTER_VIDEO_PIN_H
#define OSTREL_FILTER_VIDEO_PIN_H

#include "engine/flv.h"
#include "filter/output_pin.h"

class CVideoPin : public COutputPin {
public:
    // Builds the pin's media type from the stream's video codec; *result is E_FAIL when the
    // codec has none (or its configuration is unusable, or a format block could not be
    // allocated).
    CVideoPin(CBaseFilter *filter, CCritSec *lock, ISharedSeeking *seeking,
              const FlvStreamInfo &info, HRESULT *result);
    ~CVideoPin() override;

    // The same object behind IPin and IMediaSeeking.
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pRequest) override;
};

#endif
