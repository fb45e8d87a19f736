// Where the engine's log lines, and the filter's own, go. Off unless the environment variable
// OSTREL_FLV_LOG is set to anything but "" or "0", or the DWORD value "Log" below
// HKEY_CURRENT_USER\Software\Ostrel\FLV Splitter is not 0. OSTREL_FLV_LOG=stderr writes to
// the process's standard error; otherwise each line goes to OutputDebugString (natively to
// standard error too). Lines start with "Ostrel FLV Splitter: ".
#ifndef OSTREL_FILTER_DIAGNOSTICS_H
#define OSTREL_FILTER_DIAGNOSTICS_H

#include "engine/flv.h"
#include "register/splitter_contract.h"

// The sink the settings ask for now, or null when logging is off. Read at every connection, so
// that logging can be turned on for the next file without restarting the player.
FlvLogFunc ChooseLogSink();

// The filter's own lines go through the same sink with FlvLogLine.
#endif
