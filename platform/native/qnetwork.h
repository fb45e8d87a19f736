// What a filter tells of the content it plays, for the native build: IAMMediaContent, in the
// SDK's method order.
#pragma once

#include "platform/native/oleauto.h"

EXTERN_C const IID IID_IAMMediaContent;

// Method order fixes the vtable slots, which follow those of IUnknown and IDispatch, so inserting
// or moving a method breaks callers compiled against the old layout.
struct IAMMediaContent : public IDispatch {
    // By COM convention the caller frees a returned string with SysFreeString, so it must come
    // from SysAllocString or SysAllocStringLen; a plain literal has no length prefix.
    virtual HRESULT STDMETHODCALLTYPE get_AuthorName(BSTR *pbstrAuthorName) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Title(BSTR *pbstrTitle) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Rating(BSTR *pbstrRating) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Description(BSTR *pbstrDescription) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Copyright(BSTR *pbstrCopyright) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BaseURL(BSTR *pbstrBaseURL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LogoURL(BSTR *pbstrLogoURL) = 0;
    // Its parameter is named as in get_LogoURL, but this is a separate slot.
    virtual HRESULT STDMETHODCALLTYPE get_LogoIconURL(BSTR *pbstrLogoURL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WatermarkURL(BSTR *pbstrWatermarkURL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MoreInfoURL(BSTR *pbstrMoreInfoURL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MoreInfoBannerImage(BSTR *pbstrMoreInfoBannerImage) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MoreInfoBannerURL(BSTR *pbstrMoreInfoBannerURL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MoreInfoText(BSTR *pbstrMoreInfoText) = 0;
};
