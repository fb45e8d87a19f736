// IMediaSeeking shared by a filter and its output pins: each pin's IMediaSeeking passes every
// call on to the filter's, which keeps the one set of positions of the whole stream.
#pragma once

#include "platform/win32.h"

// The filter's seeking as its pins reach it. SetPositions arrives as SetPositionsFromPin with
// the pin that was asked, so that one request passed on by every pin can be carried out once.
class ISharedSeeking : public IMediaSeeking {
public:
    virtual HRESULT SetPositionsFromPin(IPin *pin, LONGLONG *pCurrent, DWORD dwCurrentFlags,
                                        LONGLONG *pStop, DWORD dwStopFlags) = 0;
};

// An ISharedSeeking that counts in TIME_FORMAT_MEDIA_TIME only, with the given capabilities,
// no current position (E_NOTIMPL), no preroll and positions set only through its pins
// (SetPositions: E_NOTIMPL). GetPositions and GetAvailable answer from GetCurrentPosition,
// GetStopPosition and GetDuration, from 0. The derived filter supplies the duration, the stop,
// the rate, the position changes and the IUnknown methods.
class CMediaTimeSeeking : public ISharedSeeking {
public:
    explicit CMediaTimeSeeking(DWORD capabilities) : m_dwCapabilities(capabilities) {}

    STDMETHODIMP GetCapabilities(DWORD *pCapabilities) override;
    // The asked capabilities that are supported: S_OK for all, S_FALSE for some, E_FAIL none.
    STDMETHODIMP CheckCapabilities(DWORD *pCapabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID *pFormat) override;
    STDMETHODIMP QueryPreferredFormat(GUID *pFormat) override;
    STDMETHODIMP GetTimeFormat(GUID *pFormat) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID *pFormat) override;
    STDMETHODIMP SetTimeFormat(const GUID *pFormat) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG *pCurrent) override;
    // A null format is media time.
    STDMETHODIMP ConvertTimeFormat(LONGLONG *pTarget, const GUID *pTargetFormat, LONGLONG Source,
                                   const GUID *pSourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG *pCurrent, DWORD dwCurrentFlags, LONGLONG *pStop,
                              DWORD dwStopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG *pCurrent, LONGLONG *pStop) override;
    STDMETHODIMP GetAvailable(LONGLONG *pEarliest, LONGLONG *pLatest) override;
    STDMETHODIMP GetPreroll(LONGLONG *pllPreroll) override;

private:
    const DWORD m_dwCapabilities;
};

// A pin's IMediaSeeking: every call goes unchanged to the shared seeking, SetPositions as
// SetPositionsFromPin with the pin; without shared seeking every call fails with E_UNEXPECTED.
// The IUnknown methods are left to the pin, which answers them as its IPin does.
class CPinSeeking : public IMediaSeeking {
public:
    // Neither is referenced: the filter that owns both outlives the pin.
    CPinSeeking(ISharedSeeking *shared, IPin *pin) : m_pShared(shared), m_pPin(pin) {}

    STDMETHODIMP GetCapabilities(DWORD *pCapabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD *pCapabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID *pFormat) override;
    STDMETHODIMP QueryPreferredFormat(GUID *pFormat) override;
    STDMETHODIMP GetTimeFormat(GUID *pFormat) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID *pFormat) override;
    STDMETHODIMP SetTimeFormat(const GUID *pFormat) override;
    STDMETHODIMP GetDuration(LONGLONG *pDuration) override;
    STDMETHODIMP GetStopPosition(LONGLONG *pStop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG *pCurrent) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG *pTarget, const GUID *pTargetFormat, LONGLONG Source,
                                   const GUID *pSourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG *pCurrent, DWORD dwCurrentFlags, LONGLONG *pStop,
                              DWORD dwStopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG *pCurrent, LONGLONG *pStop) override;
    STDMETHODIMP GetAvailable(LONGLONG *pEarliest, LONGLONG *pLatest) override;
    STDMETHODIMP SetRate(double dRate) override;
    STDMETHODIMP GetRate(double *pdRate) override;
    STDMETHODIMP GetPreroll(LONGLONG *pllPreroll) override;

private:
    ISharedSeeking *const m_pShared;
    IPin *const m_pPin;
};
