// The module-level helpers over g_Templates, kept apart so that code that does not use them
// links without a template array.
#include <memory>
#include <new>

#include "platform/baseclasses/class_factory.h"

namespace {

// The longest path Windows supports, with its terminating null.
const DWORD kMaxModulePath = 32768;

// "CLSID\{...}" with its terminating null.
const int kClsidKeyLength = 6 + CHARS_IN_GUID;

// Guarantees a failure code: HRESULT_FROM_WIN32 turns ERROR_SUCCESS into S_OK, which callers would
// take for success, so E_FAIL stands in for it.
HRESULT HresultFromLastError() {
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

HRESULT GetModulePath(std::unique_ptr<WCHAR[]> *pPath) {
    HMODULE hModule = nullptr;
    // Finds the module through the address of one of its own functions, because a null handle
    // would name the program's executable and not a DLL loaded into it. The reference count stays
    // unchanged, so there is no handle to free.
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&AMovieDllRegisterServer2), &hModule)) {
        return HresultFromLastError();
    }
    std::unique_ptr<WCHAR[]> path(new (std::nothrow) WCHAR[kMaxModulePath]);
    if (!path) {
        return E_OUTOFMEMORY;
    }
    const DWORD length = GetModuleFileNameW(hModule, path.get(), kMaxModulePath);
    // A return equal to the buffer size means the path was cut off, so only a smaller length is a
    // whole path.
    if (length == 0 || length >= kMaxModulePath) {
        return HresultFromLastError();
    }
    *pPath = std::move(path);
    return S_OK;
}

HRESULT GetClsidKeyName(REFCLSID clsid, WCHAR (&keyName)[kClsidKeyLength]) {
    const WCHAR prefix[] = L"CLSID\\";
    // The array has 7 elements with its null, so the length is 6 and the GUID text starts at index
    // 6. StringFromGUID2 supplies the final null.
    const int prefixLength = sizeof(prefix) / sizeof(prefix[0]) - 1;
    for (int i = 0; i < prefixLength; i++) {
        keyName[i] = prefix[i];
    }
    if (StringFromGUID2(clsid, keyName + prefixLength, CHARS_IN_GUID) == 0) {
        return E_UNEXPECTED;
    }
    return S_OK;
}

HRESULT SetStringValue(HKEY hKey, LPCWSTR valueName, LPCWSTR value) {
    // The registry wants the size in bytes with the terminating null: "Both" gives (4 + 1) * 2 =
    // 10.
    const DWORD size = static_cast<DWORD>((lstrlenW(value) + 1) * sizeof(WCHAR));
    const LONG error =
        RegSetValueExW(hKey, valueName, 0, REG_SZ, reinterpret_cast<const BYTE *>(value), size);
    // Registry functions return their error directly instead of through GetLastError;
    // ERROR_SUCCESS becomes S_OK.
    return HRESULT_FROM_WIN32(static_cast<unsigned int>(error));
}

HRESULT CreateKey(HKEY hParent, LPCWSTR subKey, HKEY *phKey) {
    // Opens the key if it exists already, so registering again updates the values in place.
    const LONG error = RegCreateKeyExW(hParent, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_WRITE, nullptr, phKey, nullptr);
    return HRESULT_FROM_WIN32(static_cast<unsigned int>(error));
}

// CLSID\{clsid} = name, with InprocServer32 = the module path and ThreadingModel "Both".
HRESULT RegisterServer(REFCLSID clsid, LPCWSTR name, LPCWSTR modulePath) {
    WCHAR keyName[kClsidKeyLength];
    HRESULT hr = GetClsidKeyName(clsid, keyName);
    if (FAILED(hr)) {
        return hr;
    }
    HKEY hClassKey = nullptr;
    hr = CreateKey(HKEY_CLASSES_ROOT, keyName, &hClassKey);
    if (FAILED(hr)) {
        return hr;
    }
    // A null value name sets the key's default value.
    hr = SetStringValue(hClassKey, nullptr, name);
    if (SUCCEEDED(hr)) {
        HKEY hServerKey = nullptr;
        hr = CreateKey(hClassKey, L"InprocServer32", &hServerKey);
        if (SUCCEEDED(hr)) {
            hr = SetStringValue(hServerKey, nullptr, modulePath);
            if (SUCCEEDED(hr)) {
                hr = SetStringValue(hServerKey, L"ThreadingModel", L"Both");
            }
            RegCloseKey(hServerKey);
        }
    }
    // Reached on success and failure alike, so the class key is closed whichever step ended the
    // work.
    RegCloseKey(hClassKey);
    return hr;
}

HRESULT UnregisterServer(REFCLSID clsid) {
    WCHAR keyName[kClsidKeyLength];
    const HRESULT hr = GetClsidKeyName(clsid, keyName);
    if (FAILED(hr)) {
        return hr;
    }
    // Deletes the key with its subkeys, InprocServer32 among them. A missing key counts as
    // success, so unregistering twice does no harm.
    const LONG error = RegDeleteTreeW(HKEY_CLASSES_ROOT, keyName);
    if (error == ERROR_FILE_NOT_FOUND) {
        return S_OK;
    }
    return HRESULT_FROM_WIN32(static_cast<unsigned int>(error));
}

// COM must be initialised on this thread, which AMovieDllRegisterServer2 sees to before it walks
// the templates.
HRESULT RegisterFilter(const AMOVIESETUP_FILTER *pSetup, BOOL bRegister) {
    IFilterMapper2 *pMapper = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IFilterMapper2, reinterpret_cast<void **>(&pMapper));
    if (FAILED(hr)) {
        return hr;
    }
    hr = AMovieSetupRegisterFilter2(pSetup, pMapper, bRegister);
    // The mapper is let go here, before AMovieDllRegisterServer2 gives up its hold on COM.
    pMapper->Release();
    return hr;
}

HRESULT RegisterTemplate(const CFactoryTemplate &entry, LPCWSTR modulePath) {
    const HRESULT hr = RegisterServer(*entry.m_ClsID, entry.m_Name, modulePath);
    // Returns either the failure or, for a class that is no filter, the success of the server keys
    // alone.
    if (FAILED(hr) || entry.m_pAMovieSetup_Filter == nullptr) {
        return hr;
    }
    return RegisterFilter(entry.m_pAMovieSetup_Filter, TRUE);
}

HRESULT UnregisterTemplate(const CFactoryTemplate &entry) {
    if (entry.m_pAMovieSetup_Filter != nullptr) {
        // The filter entry goes before the server keys. If the mapper fails, the keys stay and the
        // removal can be tried again.
        const HRESULT hr = RegisterFilter(entry.m_pAMovieSetup_Filter, FALSE);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return UnregisterServer(*entry.m_ClsID);
}

}  // namespace

STDAPI AMovieDllGetClassObject(REFCLSID rClsID, REFIID riid, void **ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    for (int i = 0; i < g_cTemplates; i++) {
        if (!g_Templates[i].IsClassID(rClsID)) {
            continue;
        }
        CClassFactory *pFactory = new (std::nothrow) CClassFactory(&g_Templates[i]);
        if (pFactory == nullptr) {
            return E_OUTOFMEMORY;
        }
        // The factory starts without references, so this one holds it during the query. After the
        // Release only the client's reference remains, or none if the interface was refused.
        pFactory->AddRef();
        const HRESULT hr = pFactory->QueryInterface(riid, ppv);
        pFactory->Release();
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI AMovieDllCanUnloadNow() {
    // Class factories derive from CBaseObject too, so a factory that a client still holds keeps
    // the module loaded even without a lock.
    return CClassFactory::IsLocked() || CBaseObject::ObjectsActive() != 0 ? S_FALSE : S_OK;
}

STDAPI AMovieDllRegisterServer2(BOOL bRegister) {
    std::unique_ptr<WCHAR[]> modulePath;
    if (bRegister) {
        // Only registration needs the path. It is fetched before the first registry write, so a
        // failure here leaves the registry as it was.
        const HRESULT hr = GetModulePath(&modulePath);
        if (FAILED(hr)) {
            return hr;
        }
    }
    // The filter mapper is a COM object; the caller need not have set up COM on this thread.
    const HRESULT hrCom = CoInitialize(nullptr);
    HRESULT hr = S_OK;
    // The templates are handled in array order, and those done before a failure stay done.
    for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); i++) {
        hr = bRegister ? RegisterTemplate(g_Templates[i], modulePath.get())
                       : UnregisterTemplate(g_Templates[i]);
    }
    // Each successful CoInitialize needs its CoUninitialize, including S_FALSE for a thread
    // already initialised. If the thread uses another concurrency model the call fails, but COM is
    // running, so the work goes on and nothing is undone here.
    if (SUCCEEDED(hrCom)) {
        CoUninitialize();
    }
    return hr;
}
