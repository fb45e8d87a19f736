// Filter setup data: what a module registers with the filter mapper for each filter.
#pragma once

#include "platform/win32.h"

typedef REGPINTYPES AMOVIESETUP_MEDIATYPE;
typedef REGPINTYPES *PAMOVIESETUP_MEDIATYPE;
typedef REGPINTYPES *LPAMOVIESETUP_MEDIATYPE;

typedef REGFILTERPINS AMOVIESETUP_PIN;
typedef REGFILTERPINS *PAMOVIESETUP_PIN;
typedef REGFILTERPINS *LPAMOVIESETUP_PIN;

struct AMOVIESETUP_FILTER {
    const CLSID *clsID;
    const WCHAR *strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN *lpPin;
};
typedef AMOVIESETUP_FILTER *PAMOVIESETUP_FILTER;
typedef AMOVIESETUP_FILTER *LPAMOVIESETUP_FILTER;

// Registers the filter in the legacy DirectShow filter category, with no instance name,
// replacing an earlier registration of the same class; with bRegister FALSE removes that
// registration, where a missing one counts as removed.
HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER *psetupdata, IFilterMapper2 *pIFM2,
                                   BOOL bRegister);
