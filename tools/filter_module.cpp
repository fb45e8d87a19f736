/*
 * Loads the filter module and makes its objects by calling the module's exports directly instead
 * of looking its classes up in a registry. Load must succeed before anything is created, since the
 * creating methods call through the pointers it fills without testing them. Each creation asks
 * DllGetClassObject for a class factory, then asks the factory for the object.
 */
#include "tools/filter_module.h"

#include "platform/com_ptr.h"
#include "register/property_handler_registration.h"
#include "register/setup_data.h"
#include "tools/system.h"

namespace flvsplit {

namespace {

// Function is deduced from the member passed in, and the cast cannot check it, so that member's
// typedef must match the export's real signature.
template <class Function>
bool FindExport(void *library, const char *name, Function *function, std::string *error) {
    *function = reinterpret_cast<Function>(FindLibrarySymbol(library, name));
    if (*function == nullptr) {
        *error = std::string("it does not export ") + name;
    }
    return *function != nullptr;
}

}  // namespace

bool FilterModule::Load(std::string *error) {
    m_path = ProgramDirectory() + kModuleFileName;
    void *library = LoadSharedLibrary(m_path, error);
    // The chain stops at the first failure, so *error tells of that one.
    return library != nullptr &&
           FindExport(library, "DllGetClassObject", &m_pfnGetClassObject, error) &&
           FindExport(library, "DllRegisterServer", &m_pfnRegisterServer, error) &&
           FindExport(library, "DllUnregisterServer", &m_pfnUnregisterServer, error) &&
           FindExport(library, "DllInstall", &m_pfnInstall, error);
}

HRESULT FilterModule::CreateFilter(IBaseFilter **ppFilter) const {
    ComPtr<IClassFactory> factory;
    HRESULT hr =
        m_pfnGetClassObject(CLSID_OstrelFlvSplitter, IID_IClassFactory, factory.ReceiveVoid());
    if (FAILED(hr)) {
        return hr;
    }
    return factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void **>(ppFilter));
}

HRESULT FilterModule::CreatePropertyHandler(IInitializeWithStream **ppHandler) const {
    ComPtr<IClassFactory> factory;
    HRESULT hr = m_pfnGetClassObject(CLSID_OstrelFlvPropertyHandler, IID_IClassFactory,
                                     factory.ReceiveVoid());
    if (FAILED(hr)) {
        return hr;
    }
    return factory->CreateInstance(nullptr, IID_IInitializeWithStream,
                                   reinterpret_cast<void **>(ppHandler));
}

}  // namespace flvsplit
