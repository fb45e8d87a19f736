/*
 * Turns a filter's setup data into a registration with the filter mapper, or removes it.
 */
#include "platform/baseclasses/filter_setup.h"

HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER *psetupdata, IFilterMapper2 *pIFM2,
                                   BOOL bRegister) {
    if (psetupdata == nullptr || pIFM2 == nullptr) {
        return E_POINTER;
    }
    // The old entry goes first in both directions. When registering, this result is ignored, so a
    // class without an earlier entry still gets registered.
    HRESULT hr =
        pIFM2->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *psetupdata->clsID);
    if (!bRegister) {
        return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? S_OK : hr;
    }
    REGFILTER2 rf2 = {};
    // Version 1 makes the mapper read the pins from cPins and rgPins.
    rf2.dwVersion = 1;
    rf2.dwMerit = psetupdata->dwMerit;
    rf2.cPins = psetupdata->nPins;
    rf2.rgPins = psetupdata->lpPin;
    return pIFM2->RegisterFilter(*psetupdata->clsID, psetupdata->strName, nullptr,
                                 &CLSID_LegacyAmFilterCategory, nullptr, &rf2);
}
