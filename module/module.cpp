// The filter's in-process COM server: the one class it serves and the class-object entry
// points. The registration entry points are in register/registration.cpp.
#include "filter/filter.h"
#include "platform/platform.h"
#include "register/setup_data.h"

CFactoryTemplate g_Templates[] = {
    {kFlvSplitterName, &CLSID_OstrelFlvSplitter, CFilter::CreateInstance, nullptr, &sudFlvSplitter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID *ppv) {
    return AMovieDllGetClassObject(rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() {
    return AMovieDllCanUnloadNow();
}
