// Positions the filter reports that are no time in the file.
#ifndef OSTREL_FILTER_POSITIONS_H
#define OSTREL_FILTER_POSITIONS_H

#include "platform/platform.h"

// The stop before any is set, and the stop of every segment the pins announce then. The value
// the filter has always reported there: 2^62 - 1 rather than the largest REFERENCE_TIME, so
// that adding another position to it cannot overflow. Callers compare against it to tell an
// open-ended segment.
constexpr REFERENCE_TIME OPEN_ENDED_STOP = 0x3FFFFFFFFFFFFFFFLL;

// What a duration query reports while no engine is open (before the input connects, after it
// disconnects): 3, not 0, as the filter has always answered there.
constexpr LONGLONG DURATION_WITHOUT_ENGINE = 3;

#endif
