#include "platform/baseclasses/media_seeking.h"

namespace {

bool IsMediaTime(const GUID *format) {
    return *format == TIME_FORMAT_MEDIA_TIME;
}

}  // namespace

STDMETHODIMP CMediaTimeSeeking::GetCapabilities(DWORD *pCapabilities) {
    if (pCapabilities == nullptr) {
        return E_POINTER;
    }
    *pCapabilities = m_dwCapabilities;
    return S_OK;
}

STDMETHODIMP CMediaTimeSeeking::CheckCapabilities(DWORD *pCapabilities) {
    if (pCapabilities == nullptr) {
        return E_POINTER;
    }
    const DWORD asked = *pCapabilities;
    *pCapabilities = asked & m_dwCapabilities;
    if (*pCapabilities == 0) {
        return E_FAIL;
    }
    return *pCapabilities == asked ? S_OK : S_FALSE;
}

STDMETHODIMP CMediaTimeSeeking::IsFormatSupported(const GUID *pFormat) {
    if (pFormat == nullptr) {
        return E_POINTER;
    }
    return IsMediaTime(pFormat) ? S_OK : S_FALSE;
}

STDMETHODIMP CMediaTimeSeeking::QueryPreferredFormat(GUID *pFormat) {
    if (pFormat == nullptr) {
        return E_POINTER;
    }
    *pFormat = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP CMediaTimeSeeking::GetTimeFormat(GUID *pFormat) {
    return QueryPreferredFormat(pFormat);
}

STDMETHODIMP CMediaTimeSeeking::IsUsingTimeFormat(const GUID *pFormat) {
    return IsFormatSupported(pFormat);
}

STDMETHODIMP CMediaTimeSeeking::SetTimeFormat(const GUID *pFormat) {
    if (pFormat == nullptr) {
        return E_POINTER;
    }
    return IsMediaTime(pFormat) ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CMediaTimeSeeking::GetCurrentPosition(LONGLONG *) {
    return E_NOTIMPL;
}

STDMETHODIMP CMediaTimeSeeking::ConvertTimeFormat(LONGLONG *pTarget, const GUID *pTargetFormat,
                                                  LONGLONG Source, const GUID *pSourceFormat) {
    if (pTarget == nullptr) {
        return E_POINTER;
    }
    if ((pTargetFormat != nullptr && !IsMediaTime(pTargetFormat)) ||
        (pSourceFormat != nullptr && !IsMediaTime(pSourceFormat))) {
        return E_INVALIDARG;
    }
    *pTarget = Source;
    return S_OK;
}

STDMETHODIMP CMediaTimeSeeking::SetPositions(LONGLONG *, DWORD, LONGLONG *, DWORD) {
    return E_NOTIMPL;
}

STDMETHODIMP CMediaTimeSeeking::GetPositions(LONGLONG *pCurrent, LONGLONG *pStop) {
    if (pCurrent != nullptr) {
        const HRESULT hr = GetCurrentPosition(pCurrent);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return pStop != nullptr ? GetStopPosition(pStop) : S_OK;
}

STDMETHODIMP CMediaTimeSeeking::GetAvailable(LONGLONG *pEarliest, LONGLONG *pLatest) {
    if (pEarliest != nullptr) {
        *pEarliest = 0;
    }
    return pLatest != nullptr ? GetDuration(pLatest) : S_OK;
}

STDMETHODIMP CMediaTimeSeeking::GetPreroll(LONGLONG *pllPreroll) {
    if (pllPreroll == nullptr) {
        return E_POINTER;
    }
    *pllPreroll = 0;
    return S_OK;
}

STDMETHODIMP CPinSeeking::GetCapabilities(DWORD *pCapabilities) {
    return m_pShared ? m_pShared->GetCapabilities(pCapabilities) : E_UNEXPECTED;
}

STDMETHODIMP CPinSeeking::CheckCapabilities(DWORD *pCapabilities) {
    return m_pShared ? m_pShared->CheckCapabilities(pCapabilities) : E_UNEXPECTED;
}

STDMETHODIMP CPinSeeking::IsFormatSupported(const GUID *pFormat) {
    return m_pShared ? m_pShared->IsFormatSupported(pFormat) : E_UNEXPECTED;
}

STDMETHODIMP CPinSeeking::QueryPreferredFormat(GUID *pFormat) {
    return m_pShared ? m_pShared->QueryPreferredFormat(pFormat) : E_UNEXPECTED;
}

STDMETHODIMP CPinSeeking::GetTimeFormat(GUID *pFormat) {
    return m_pShared ? m_pShared->GetTimeFormat(pFormat) : E_UNEXPECTED;
}

STDMETHODIMP CPinSeeking::IsUsingTimeFormat(const GUID *pFormat) {
    return m_pShared ? m_pShared->IsUsingTimeFormat(pFormat) : E_UNEXPECTED;
}

STDMETHODIMP CPinSeeking::SetTimeFormat(const GUID *pFormat) {
    return m_pShared ? m_pShared->SetTimeFormat(pFormat) : E_UNEXPECTED;
}

STDMETHODIMP CPinSeeking::GetDuration(LONGLONG *pDuration) {
    return m_pShared ? m_pShared->GetDuration(pDuration) : E_UNEXPECTED;
}

STDMETHODIMP CPinSeeking::GetStopPosition(LONGLONG *pStop) {
    return m_pShared ? m_pShared->GetStopPosition(pStop) : E_UNEXPECTED;
}

STDMETHODIMP CPinSeeking::GetCurrentPosition(LONGLONG *pCurrent) {
    return m_pShared ? m_pShared->GetCurrentPosition(pCurrent) : E_UNEXPECTED;
}

STDMETHODIMP CPinSeeking::ConvertTimeFormat(LONGLONG *pTarget, const GUID *pTargetFormat,
                                            LONGLONG Source, const GUID *pSourceFormat) {
    return m_pShared ? m_pShared->ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat)
                     : E_UNEXPECTED;
}

STDMETHODIMP CPinSeeking::SetPositions(LONGLONG *pCurrent, DWORD dwCurrentFlags, LONGLONG *pStop,
                                       DWORD dwStopFlags) {
    return m_pShared ? m_pShared->SetPositionsFromPin(m_pPin, pCurrent, dwCurrentFlags, pStop,
                                                      dwStopFlags)
                     : E_UNEXPECTED;
}

STDMETHODIMP CPinSeeking::GetPositions(LONGLONG *pCurrent, LONGLONG *pStop) {
    return m_pShared ? m_pShared->GetPositions(pCurrent, pStop) : E_UNEXPECTED;
}

STDMETHODIMP CPinSeeking::GetAvailable(LONGLONG *pEarliest, LONGLONG *pLatest) {
    return m_pShared ? m_pShared->GetAvailable(pEarliest, pLatest) : E_UNEXPECTED;
}

STDMETHODIMP CPinSeeking::SetRate(double dRate) {
    return m_pShared ? m_pShared->SetRate(dRate) : E_UNEXPECTED;
}

STDMETHODIMP CPinSeeking::GetRate(double *pdRate) {
    return m_pShared ? m_pShared->GetRate(pdRate) : E_UNEXPECTED;
}

STDMETHODIMP CPinSeeking::GetPreroll(LONGLONG *pllPreroll) {
    return m_pShared ? m_pShared->GetPreroll(pllPreroll) : E_UNEXPECTED;
}
