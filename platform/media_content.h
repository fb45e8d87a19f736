// IAMMediaContent and the automation pieces it is built on (IDispatch, BSTR) for both targets:
// the SDK headers when building for Windows, the native stand-ins otherwise. Apart from
// win32.h, so that only the code that serves or reads the interface sees them.
#pragma once

#include "platform/win32.h"

#ifdef _WIN32
#include <oleauto.h>
#include <qnetwork.h>

// The import libraries lack this identifier; defined here, once per program however
// many translation units include it.
EXTERN_C const IID DECLSPEC_SELECTANY IID_IAMMediaContent = {
    0xFA2AA8F4, 0x8B62, 0x11D0, {0xA5, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};
#else
#include "platform/native/qnetwork.h"
#endif
