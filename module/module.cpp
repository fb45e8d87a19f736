// The module's in-process COM server: the classes it serves and the class-object entry points.
// The registration entry points are in register/registration.cpp.
#include "filter/filter.h"
#include "platform/platform.h"
#include "register/property_handler_registration.h"
#include "register/setup_data.h"
#include "shell/property_handler.h"
#ifdef _WIN32
#include "mfsource/byte_stream_handler.h"
#include "register/media_source_registration.h"
#endif

CFactoryTemplate g_Templates[] = {
    {kFlvSplitterName, &CLSID_OstrelFlvSplitter, CFilter::CreateInstance, nullptr, &sudFlvSplitter},
    {kFlvPropertyHandlerName, &CLSID_OstrelFlvPropertyHandler, CPropertyHandler::CreateInstance,
     nullptr, nullptr},
#ifdef _WIN32
    // Media Foundation exists on Windows only.
    {kFlvMediaSourceName, &CLSID_OstrelFlvByteStreamHandler, CByteStreamHandler::CreateInstance,
     nullptr, nullptr},
#endif
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID *ppv) {
    return AMovieDllGetClassObject(rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() {
    return AMovieDllCanUnloadNow();
}
