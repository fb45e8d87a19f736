// The property system's declarations for both targets: byte streams, property keys and values
// and a property handler's interfaces; the SDK headers when building for Windows, the native
// stand-ins otherwise. Apart from win32.h, so that only the code that serves the shell sees them.
#pragma once

#include "platform/win32.h"

#ifdef _WIN32
#include <propsys.h>
#else
#include "platform/native/propsys.h"
#endif
