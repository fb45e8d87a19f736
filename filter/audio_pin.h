// The "Audio" output pin: MP3, linear PCM or AAC, with buffers for one second of sound.
#ifndef OSTREL_FILTER_AUDIO_PIN_H
#define OSTREL_FILTER_AUDIO_PIN_H

#include "engine/flv.h"
#include "filter/output_pin.h"

class CAudioPin : public COutputPin {
public:
    // Builds the pin's media types from the stream's sound format; *result is E_FAIL when the
    // format has none (or a format block could not be allocated).
    CAudioPin(CBaseFilter *filter, CCritSec *lock, ISharedSeeking *seeking,
              const FlvStreamInfo &info, HRESULT *result);
    ~CAudioPin() override;

    // The same object behind IPin and IMediaSeeking.
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pRequest) override;
};

#endif
