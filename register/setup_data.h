// The identifiers the module registers and the filter setup data handed to the filter mapper.
#ifndef OSTREL_REGISTER_SETUP_DATA_H
#define OSTREL_REGISTER_SETUP_DATA_H

#include "platform/platform.h"

// {6A3F2C1D-8E47-4B90-A5D2-3C71E9F04B68}
extern const CLSID CLSID_OstrelFlvSplitter;

// The subtype of an FLV byte stream below MEDIATYPE_Stream, which the file source reports for
// ".flv" files and for streams that begin with the FLV check bytes:
// {B29E7D45-13C6-4F8A-9E0B-57D4A2C86F13}
extern const GUID MEDIASUBTYPE_FlvStream;

// The filter's name, as registered and as its class factory knows it.
constexpr WCHAR kFlvSplitterName[] = L"Ostrel FLV Splitter";

// The filter's name, merit and pins ("Input", "Video", "Audio").
extern const AMOVIESETUP_FILTER sudFlvSplitter;

#endif  // OSTREL_REGISTER_SETUP_DATA_H
