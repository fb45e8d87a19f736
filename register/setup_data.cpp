#include "register/setup_data.h"

const CLSID CLSID_OstrelFlvSplitter = {
    0x6A3F2C1D, 0x8E47, 0x4B90, {0xA5, 0xD2, 0x3C, 0x71, 0xE9, 0xF0, 0x4B, 0x68}};

const GUID MEDIASUBTYPE_FlvStream = {
    0xB29E7D45, 0x13C6, 0x4F8A, {0x9E, 0x0B, 0x57, 0xD4, 0xA2, 0xC8, 0x6F, 0x13}};

namespace {

const AMOVIESETUP_MEDIATYPE sudInputType = {&MEDIATYPE_Stream, &MEDIASUBTYPE_FlvStream};
// A null subtype registers the pin for every subtype of its major type.
const AMOVIESETUP_MEDIATYPE sudVideoType = {&MEDIATYPE_Video, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE sudAudioType = {&MEDIATYPE_Audio, &GUID_NULL};

// The pin names are declared writable by the SDK, but the filter mapper only reads them.
const AMOVIESETUP_PIN sudPins[] = {
    {const_cast<LPWSTR>(L"Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, L"", 1, &sudInputType},
    {const_cast<LPWSTR>(L"Video"), FALSE, TRUE, TRUE, FALSE, &CLSID_NULL, L"", 1, &sudVideoType},
    {const_cast<LPWSTR>(L"Audio"), FALSE, TRUE, TRUE, FALSE, &CLSID_NULL, L"", 1, &sudAudioType},
};

}  // namespace

const AMOVIESETUP_FILTER sudFlvSplitter = {&CLSID_OstrelFlvSplitter, kFlvSplitterName, MERIT_NORMAL,
                                           static_cast<UINT>(sizeof(sudPins) / sizeof(sudPins[0])),
                                           sudPins};
