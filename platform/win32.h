// The Windows, COM and DirectShow declarations for both targets: the SDK headers when building
// for Windows, the native stand-ins otherwise. Code that includes this never asks which one.
#pragma once

#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
// The SDK headers in the order they depend on one another.
#include <windows.h>

#include <objbase.h>
#include <olectl.h>

#include <mmreg.h>
#include <strmif.h>
#include <uuids.h>

#include <amvideo.h>

#include <dvdmedia.h>
#include <evcode.h>
#include <vfwmsgs.h>

#else

#include "platform/native/com.h"
#include "platform/native/dshow.h"
#include "platform/native/kernel.h"
#include "platform/native/win_types.h"
#if __has_include("platform/native/registry.h")
#include "platform/native/registry.h"
#endif

#endif
