// What the splitter's clients may rely on beyond its COM interfaces: where it reads its log
// setting, and the positions it reports that are no time in the file.
#ifndef OSTREL_REGISTER_SPLITTER_CONTRACT_H
#define OSTREL_REGISTER_SPLITTER_CONTRACT_H

#include "platform/platform.h"

// The filter logs when this environment variable is set to anything but "" or "0" ("stderr"
// sends the lines to standard error), or when this DWORD value below HKEY_CURRENT_USER is not 0.
constexpr char LOG_ENVIRONMENT_VARIABLE[] = "OSTREL_FLV_LOG";
constexpr wchar_t LOG_REGISTRY_KEY[] = L"Software\\Ostrel\\FLV Splitter";
constexpr wchar_t LOG_REGISTRY_VALUE[] = L"Log";

// The stop before any is set, and the stop of every segment the pins announce then. The value
// the filter has always reported there: 2^62 - 1 rather than the largest REFERENCE_TIME, so
// that adding another position to it cannot overflow. Callers compare against it to tell an
// open-ended segment.
constexpr REFERENCE_TIME OPEN_ENDED_STOP = 0x3FFFFFFFFFFFFFFFLL;

// What a duration query reports while no engine is open (before the input connects, after it
// disconnects): 3, not 0, as the filter has always answered there.
constexpr LONGLONG DURATION_WITHOUT_ENGINE = 3;

#endif
