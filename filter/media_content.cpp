/*
 * Answers the media content interface from the texts in the open file's metadata. A getter goes
 * through GetText, which asks the filter for the UTF-8 text under the stream lock, widens it and
 * returns it as a BSTR. The object has no reference count of its own, so its lifetime is the
 * filter's.
 */
#include "filter/media_content.h"

#include <string>

#include "engine/flv.h"
#include "filter/filter.h"
#include "shell/property_values.h"

uint32_t CFilter::GetMetadataText(uint32_t which, char *buffer, uint32_t size) {
    CAutoLock stream(&m_csStream);
    // Tested under the lock, since CloseEngine frees and clears the parser under the same lock,
    // possibly on another thread.
    if (m_pParser == nullptr) {
        return FLV_E_NO_ENTRY;
    }
    return FlvGetMetadataText(m_pParser, which, buffer, size);
}

STDMETHODIMP CMediaContent::QueryInterface(REFIID riid, void **ppv) {
    // Asking the owner, not the filter, keeps COM identity when the filter is aggregated: the
    // outer object then answers.
    return m_pFilter->GetOwner()->QueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CMediaContent::AddRef() {
    return m_pFilter->GetOwner()->AddRef();
}

STDMETHODIMP_(ULONG) CMediaContent::Release() {
    return m_pFilter->GetOwner()->Release();
}

STDMETHODIMP CMediaContent::GetTypeInfoCount(UINT *pctinfo) {
    if (pctinfo == nullptr) {
        return E_POINTER;
    }
    *pctinfo = 0;
    return S_OK;
}

STDMETHODIMP CMediaContent::GetTypeInfo(UINT, LCID, ITypeInfo **ppTInfo) {
    if (ppTInfo != nullptr) {
        *ppTInfo = nullptr;
    }
    return E_NOTIMPL;
}

STDMETHODIMP CMediaContent::GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) {
    return E_NOTIMPL;
}

STDMETHODIMP CMediaContent::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *,
                                   UINT *) {
    return E_NOTIMPL;
}

HRESULT CMediaContent::GetText(uint32_t which, BSTR *text) {
    if (text == nullptr) {
        return E_POINTER;
    }
    *text = nullptr;
    // The engine bounds the text and keeps it well-formed, so its wide form is bounded too.
    char utf8[FLV_META_TEXT_LIMIT + 1];
    // Every engine failure becomes the same answer, whether the text is absent or no file is open.
    // *text is already null by then.
    if (m_pFilter->GetMetadataText(which, utf8, sizeof utf8) != FLV_OK) {
        return VFW_E_NOT_FOUND;
    }
    const std::wstring wide = WideFromUtf8(utf8);
    *text = SysAllocStringLen(wide.data(), UINT(wide.size()));
    // An empty text still gives a valid BSTR of length 0 and S_OK; null here means only that the
    // allocation failed.
    return *text != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaContent::get_AuthorName(BSTR *pbstrAuthorName) {
    return GetText(FLV_META_TEXT_AUTHOR, pbstrAuthorName);
}

STDMETHODIMP CMediaContent::get_Title(BSTR *pbstrTitle) {
    return GetText(FLV_META_TEXT_TITLE, pbstrTitle);
}

STDMETHODIMP CMediaContent::get_Description(BSTR *pbstrDescription) {
    return GetText(FLV_META_TEXT_COMMENT, pbstrDescription);
}

STDMETHODIMP CMediaContent::get_Copyright(BSTR *pbstrCopyright) {
    return GetText(FLV_META_TEXT_COPYRIGHT, pbstrCopyright);
}

// This getter and those after it leave the out pointer untouched, so a caller must go by the
// result and not by the string.
STDMETHODIMP CMediaContent::get_Rating(BSTR *) {
    return E_NOTIMPL;
}

STDMETHODIMP CMediaContent::get_BaseURL(BSTR *) {
    return E_NOTIMPL;
}

STDMETHODIMP CMediaContent::get_LogoURL(BSTR *) {
    return E_NOTIMPL;
}

STDMETHODIMP CMediaContent::get_LogoIconURL(BSTR *) {
    return E_NOTIMPL;
}

STDMETHODIMP CMediaContent::get_WatermarkURL(BSTR *) {
    return E_NOTIMPL;
}

STDMETHODIMP CMediaContent::get_MoreInfoURL(BSTR *) {
    return E_NOTIMPL;
}

STDMETHODIMP CMediaContent::get_MoreInfoBannerImage(BSTR *) {
    return E_NOTIMPL;
}

STDMETHODIMP CMediaContent::get_MoreInfoBannerURL(BSTR *) {
    return E_NOTIMPL;
}

STDMETHODIMP CMediaContent::get_MoreInfoText(BSTR *) {
    return E_NOTIMPL;
}
