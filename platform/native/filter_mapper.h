// The native filter mapper (OstrelCreateFilterMapper2, declared in com.h) keeps registrations in
// the native registry under HKEY_CLASSES_ROOT, where a reader finds them as on Windows:
//
//   CLSID\{category}\Instance\{filter CLSID, or the instance name}
//       "FriendlyName", "CLSID" (strings), "Merit" (REG_DWORD)
//       Pins\0, Pins\1, ...      one key per pin, in registration order:
//           "Name", "ConnectsToFilter", "ConnectsToPin"   (REGFILTER2 version 1)
//           "Instances", "Category"                       (version 2; Category when given)
//           "Output", "Rendered", "Zero", "Many"           REG_DWORD 0 or 1
//           Types\0, ...     "MajorType", "Subtype"
//           Mediums\0, ...   "Medium", "dw1", "dw2"       (version 2)
//
// CreateCategory writes "FriendlyName", "CLSID" and "Merit" under
// CLSID\{DA4E3DA0-D07D-11D0-BD50-00A0C911CE86}\Instance\{category}. EnumMatchingFilters is not
// available natively (E_NOTIMPL), nor are device monikers: RegisterFilter fails with E_NOTIMPL
// when ppMoniker is not null.
#pragma once

#include <string>
#include <vector>

#include "platform/native/dshow.h"

struct OstrelRegisteredMediaType {
    CLSID majorType;
    CLSID subtype;
};

struct OstrelRegisteredMedium {
    CLSID medium;
    DWORD dw1;
    DWORD dw2;
};

struct OstrelRegisteredPin {
    std::wstring name;  // empty for version 2 pins, which have none
    DWORD flags;        // REG_PINFLAG_B_*
    UINT instances;
    CLSID connectsToFilter;
    std::wstring connectsToPin;
    CLSID category;  // GUID_NULL when none was given
    std::vector<OstrelRegisteredMediaType> mediaTypes;
    std::vector<OstrelRegisteredMedium> mediums;
};

struct OstrelRegisteredFilter {
    std::wstring instance;  // the key name below Instance
    CLSID clsid;
    std::wstring name;
    DWORD merit;
    std::vector<OstrelRegisteredPin> pins;
};

// Native only: the filters registered in a category (CLSID_LegacyAmFilterCategory for null), in
// instance-name order; S_OK with none when the category has no entries. Missing values read as
// zero, GUID_NULL or empty.
HRESULT OstrelListRegisteredFilters(const CLSID *pclsidCategory,
                                    std::vector<OstrelRegisteredFilter> *filters);
