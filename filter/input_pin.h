// The filter's input pin "Input": pull model over the upstream IAsyncReader. It accepts any
// media type, refuses streams that do not begin with "FLV" and version 1, and supplies the
// engine's byte source over the reader.
#ifndef OSTREL_FILTER_INPUT_PIN_H
#define OSTREL_FILTER_INPUT_PIN_H

#include <cstdint>

#include "platform/platform.h"
#include "reader/read_cache.h"

class CFilter;

class CInputPin : public CBasePin {
public:
    CInputPin(CFilter *filter, HRESULT *result);
    ~CInputPin() override;

    // Every type is accepted; CheckConnect decides by the stream's first bytes.
    HRESULT CheckMediaType(const CMediaType *pmt) override;
    HRESULT CheckConnect(IPin *pPin) override;
    // Closes the filter's engine before the reader is released.
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin *pReceivePin) override;

    // The pin never receives data, so it never flushes.
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // Asks the reader for its length and keeps the available count; the reader's result.
    HRESULT RefreshLength();

    // The engine's byte source over the reader, through the read cache; `user` is the input
    // pin. FLV_OK only when the answer is exactly S_OK, so a short read (S_FALSE) is a failure.
    static uint32_t SourceRead(uint32_t positionLow, uint32_t positionHigh, uint32_t length,
                               void *buffer, void *user);
    static uint32_t SourceLength(uint64_t *total, uint64_t *available, void *user);

private:
    void ReleaseReader();

    CFilter *const m_pOwner;
    IAsyncReader *m_pReader = nullptr;  // one reference held while connected
    LONGLONG m_llLength = 0;            // available bytes last reported; 0 when unknown
    // Over m_pReader while it is held; used under the filter's stream lock or inside
    // OpenStream only, like the engine.
    CReadCache m_Cache;
};

#endif
