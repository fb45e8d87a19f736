// The Media Foundation platform functions the media source calls, taken from mfplat.dll when the
// first handler is created rather than imported: the module then loads where Media Foundation is
// missing (Windows N editions), and the splitter works there as before.
#ifndef OSTREL_MFSOURCE_MF_FUNCTIONS_H
#define OSTREL_MFSOURCE_MF_FUNCTIONS_H

#include "platform/media_foundation.h"

struct MfFunctions {
    decltype(&MFCreateEventQueue) CreateEventQueue;
    decltype(&MFCreateMediaEvent) CreateMediaEvent;
    decltype(&MFCreateAsyncResult) CreateAsyncResult;
    decltype(&MFInvokeCallback) InvokeCallback;
    decltype(&MFPutWorkItem) PutWorkItem;
    decltype(&MFCreatePresentationDescriptor) CreatePresentationDescriptor;
    decltype(&MFCreateStreamDescriptor) CreateStreamDescriptor;
    decltype(&MFCreateMediaType) CreateMediaType;
    decltype(&MFCreateMemoryBuffer) CreateMemoryBuffer;
    decltype(&MFCreateSample) CreateSample;
};

// The functions, or null when mfplat.dll or one of them is missing. Loaded once; the library
// stays loaded with the process, as Media Foundation's own clients keep it.
const MfFunctions *GetMfFunctions();

#endif
