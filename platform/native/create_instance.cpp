// Object creation natively: only the classes that the platform itself supplies exist. Kept apart
// from the rest of the COM runtime so that programs which never create objects do not need the
// classes' implementations.
#include "platform/native/dshow.h"

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID *ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    bool mapper = IsEqualCLSID(rclsid, CLSID_FilterMapper2);
    bool allocator = IsEqualCLSID(rclsid, CLSID_MemoryAllocator);
    if ((!mapper && !allocator) || !(dwClsContext & CLSCTX_INPROC_SERVER)) {
        return REGDB_E_CLASSNOTREG;
    }
    if (pUnkOuter != nullptr) {
        return CLASS_E_NOAGGREGATION;
    }
    return mapper ? OstrelCreateFilterMapper2(riid, ppv) : OstrelCreateMemoryAllocator(riid, ppv);
}
