// IAMMediaContent of the splitter: onMetaData's title, author, copyright and description as
// BSTRs. The interface is a dispatch interface without type information, and its other
// entries are nothing an FLV file gives.
#ifndef OSTREL_FILTER_MEDIA_CONTENT_H
#define OSTREL_FILTER_MEDIA_CONTENT_H

#include <cstdint>

#include "platform/media_content.h"

class CFilter;

// A part of the filter, never an object of its own: every IUnknown call goes to the filter's
// owner.
class CMediaContent : public IAMMediaContent {
public:
    explicit CMediaContent(CFilter *filter) : m_pFilter(filter) {}
    CMediaContent(const CMediaContent &) = delete;
    CMediaContent &operator=(const CMediaContent &) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // No type information: a count of 0, E_NOTIMPL for the rest.
    STDMETHODIMP GetTypeInfoCount(UINT *pctinfo) override;
    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo **ppTInfo) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR *rgszNames, UINT cNames, LCID lcid,
                               DISPID *rgDispId) override;
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                        DISPPARAMS *pDispParams, VARIANT *pVarResult, EXCEPINFO *pExcepInfo,
                        UINT *puArgErr) override;

    // The text in a new BSTR the caller frees; VFW_E_NOT_FOUND with a null string for a text
    // the file does not give (or while no file is open), E_POINTER for a null out pointer.
    STDMETHODIMP get_AuthorName(BSTR *pbstrAuthorName) override;
    STDMETHODIMP get_Title(BSTR *pbstrTitle) override;
    STDMETHODIMP get_Description(BSTR *pbstrDescription) override;
    STDMETHODIMP get_Copyright(BSTR *pbstrCopyright) override;

    // E_NOTIMPL.
    STDMETHODIMP get_Rating(BSTR *pbstrRating) override;
    STDMETHODIMP get_BaseURL(BSTR *pbstrBaseURL) override;
    STDMETHODIMP get_LogoURL(BSTR *pbstrLogoURL) override;
    STDMETHODIMP get_LogoIconURL(BSTR *pbstrLogoURL) override;
    STDMETHODIMP get_WatermarkURL(BSTR *pbstrWatermarkURL) override;
    STDMETHODIMP get_MoreInfoURL(BSTR *pbstrMoreInfoURL) override;
    STDMETHODIMP get_MoreInfoBannerImage(BSTR *pbstrMoreInfoBannerImage) override;
    STDMETHODIMP get_MoreInfoBannerURL(BSTR *pbstrMoreInfoBannerURL) override;
    STDMETHODIMP get_MoreInfoText(BSTR *pbstrMoreInfoText) override;

private:
    // Text `which` (FLV_META_TEXT_*) into *text.
    HRESULT GetText(uint32_t which, BSTR *text);

    CFilter *const m_pFilter;
};

#endif
