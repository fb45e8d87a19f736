/*
 * Ends a stream in a filter with one input pin that accepts either a whole major type or one exact
 * media type. The factory used decides which, and CheckMediaType reads that choice from m_type.
 */
#include "tests/windows/typed_renderer.h"

namespace winetest {

Microsoft::WRL::ComPtr<IBaseFilter> TypedRenderer::Create(const GUID &majorType) {
    return Microsoft::WRL::ComPtr<IBaseFilter>(new TypedRenderer(majorType, CMediaType()));
}

Microsoft::WRL::ComPtr<IBaseFilter> TypedRenderer::CreateForType(const CMediaType &type) {
    return Microsoft::WRL::ComPtr<IBaseFilter>(new TypedRenderer(*type.Type(), type));
}

TypedRenderer::TypedRenderer(const GUID &majorType, const CMediaType &type)
    : CBaseFilter(NAME("Typed renderer"), nullptr, &m_csFilter, GUID_NULL),
      m_majorType(majorType),
      m_type(type),
      m_pin(this, &m_hrPin) {}

TypedRenderer::InputPin::InputPin(TypedRenderer *owner, HRESULT *phr)
    : CBaseInputPin(NAME("Typed renderer input"), owner, &owner->m_csFilter, phr, L"In"),
      m_owner(owner) {}

HRESULT TypedRenderer::InputPin::CheckMediaType(const CMediaType *pmt) {
    // A default CMediaType has GUID_NULL as its major type, so a renderer from Create goes on to
    // the major type test.
    if (*m_owner->m_type.Type() != GUID_NULL) {
        return *pmt == m_owner->m_type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    return *pmt->Type() == m_owner->m_majorType ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

}  // namespace winetest
