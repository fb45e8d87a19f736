// A renderer that takes one major type and discards what it receives. Added to a graph before
// RenderFile, it gives each of the splitter's streams somewhere to end although Wine has no
// decoder for them; Wine's own Null Renderer cannot serve here, because it takes any type and
// so would swallow the file source's byte stream before any splitter is tried. Built on our
// base classes, as the filter itself is.
#ifndef OSTREL_TESTS_WINDOWS_TYPED_RENDERER_H
#define OSTREL_TESTS_WINDOWS_TYPED_RENDERER_H

#include <wrl/client.h>

#include "platform/platform.h"

namespace winetest {

class TypedRenderer final : public CBaseFilter {
public:
    static Microsoft::WRL::ComPtr<IBaseFilter> Create(const GUID &majorType);
    // One that takes that one type only, in its connection and in QueryAccept.
    static Microsoft::WRL::ComPtr<IBaseFilter> CreateForType(const CMediaType &type);

    int GetPinCount() override { return 1; }
    CBasePin *GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

private:
    // Accepts samples of the one major type and drops them after the base's checks.
    class InputPin final : public CBaseInputPin {
    public:
        InputPin(TypedRenderer *owner, HRESULT *phr);
        HRESULT CheckMediaType(const CMediaType *pmt) override;

    private:
        TypedRenderer *const m_owner;
    };

    TypedRenderer(const GUID &majorType, const CMediaType &type);

    CCritSec m_csFilter;
    const GUID m_majorType;
    const CMediaType m_type;  // GUID_NULL major type: any of m_majorType
    HRESULT m_hrPin = S_OK;
    InputPin m_pin;
};

}  // namespace winetest

#endif  // OSTREL_TESTS_WINDOWS_TYPED_RENDERER_H
