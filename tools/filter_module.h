// The filter module as a COM client sees it: the in-process server file beside the program and
// its five exports, called as the framework and regsvr32 call them.
#ifndef OSTREL_TOOLS_FILTER_MODULE_H
#define OSTREL_TOOLS_FILTER_MODULE_H

#include <string>

#include "platform/platform.h"
#include "platform/property_system.h"

namespace flvsplit {

class FilterModule {
public:
    // Loads the module from the program's directory; false with the reason in *error. The
    // module is never unloaded: a thread it ended may still be on its way out of its code.
    bool Load(std::string *error);
    const std::string &Path() const { return m_path; }

    // A new instance of the filter class, through the module's class factory.
    HRESULT CreateFilter(IBaseFilter **ppFilter) const;
    // A new instance of the shell's property handler, the same way.
    HRESULT CreatePropertyHandler(IInitializeWithStream **ppHandler) const;

    HRESULT RegisterServer() const { return m_pfnRegisterServer(); }
    HRESULT UnregisterServer() const { return m_pfnUnregisterServer(); }
    HRESULT Install(BOOL bInstall) const { return m_pfnInstall(bInstall, nullptr); }

private:
    typedef HRESULT(STDAPICALLTYPE *GetClassObjectFunction)(REFCLSID, REFIID, LPVOID *);
    typedef HRESULT(STDAPICALLTYPE *ServerFunction)();
    typedef HRESULT(STDAPICALLTYPE *InstallFunction)(BOOL, LPCWSTR);

    std::string m_path;
    GetClassObjectFunction m_pfnGetClassObject = nullptr;
    ServerFunction m_pfnRegisterServer = nullptr;
    ServerFunction m_pfnUnregisterServer = nullptr;
    InstallFunction m_pfnInstall = nullptr;
};

}  // namespace flvsplit

#endif
