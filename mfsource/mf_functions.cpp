#include "mfsource/mf_functions.h"

namespace {

template <class Function>
bool Resolve(HMODULE library, const char *name, Function *function) {
    *function = reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(library, name)));
    return *function != nullptr;
}

bool Load(MfFunctions *functions) {
    const HMODULE library = LoadLibraryW(L"mfplat.dll");
    if (library == nullptr) {
        return false;
    }
    return Resolve(library, "MFCreateEventQueue", &functions->CreateEventQueue) &&
           Resolve(library, "MFCreateMediaEvent", &functions->CreateMediaEvent) &&
           Resolve(library, "MFCreateAsyncResult", &functions->CreateAsyncResult) &&
           Resolve(library, "MFInvokeCallback", &functions->InvokeCallback) &&
           Resolve(library, "MFPutWorkItem", &functions->PutWorkItem) &&
           Resolve(library, "MFCreatePresentationDescriptor",
                   &functions->CreatePresentationDescriptor) &&
           Resolve(library, "MFCreateStreamDescriptor", &functions->CreateStreamDescriptor) &&
           Resolve(library, "MFCreateMediaType", &functions->CreateMediaType) &&
           Resolve(library, "MFCreateMemoryBuffer", &functions->CreateMemoryBuffer) &&
           Resolve(library, "MFCreateSample", &functions->CreateSample);
}

}  // namespace

const MfFunctions *GetMfFunctions() {
    // A function-local static is initialised once even when threads race to it.
    static MfFunctions functions;
    static const bool loaded = Load(&functions);
    return loaded ? &functions : nullptr;
}
