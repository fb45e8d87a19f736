// The class factory a module hands out for each class it serves, the template that describes
// such a class, and the module-level helpers over the module's template array.
#pragma once

#include <atomic>

#include "platform/baseclasses/com_object.h"
#include "platform/baseclasses/filter_setup.h"

// Creates an object, reporting failure through phr; the object is returned without references.
typedef CUnknown *(CALLBACK *LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT *phr);
// Called with TRUE when the module loads and FALSE when it unloads, for a module that drives
// its own load notifications.
typedef void(CALLBACK *LPFNInitRoutine)(BOOL bLoading, const CLSID *rclsid);

class CFactoryTemplate {
public:
    const WCHAR *m_Name;
    const CLSID *m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER *m_pAMovieSetup_Filter;  // null for a class that is no filter

    BOOL IsClassID(REFCLSID rclsid) const { return *m_ClsID == rclsid; }
    CUnknown *CreateInstance(LPUNKNOWN pUnk, HRESULT *phr) const { return m_lpfnNew(pUnk, phr); }
};

class CClassFactory : public IClassFactory, public CBaseObject {
public:
    explicit CClassFactory(const CFactoryTemplate *pTemplate);

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // An object whose creation function reports failure is deleted again; an aggregated
    // object can only be asked for IUnknown.
    STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void **ppv) override;
    STDMETHODIMP LockServer(BOOL fLock) override;

    static BOOL IsLocked() { return s_cLocked.load() > 0; }

private:
    std::atomic<LONG> m_cRef{0};
    const CFactoryTemplate *const m_pTemplate;

    static std::atomic<LONG> s_cLocked;
};

// The module defines the classes it serves:
//     CFactoryTemplate g_Templates[] = {...};
//     int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// For DllGetClassObject: a class factory for a class of g_Templates;
// CLASS_E_CLASSNOTAVAILABLE for any other class.
STDAPI AMovieDllGetClassObject(REFCLSID rClsID, REFIID riid, void **ppv);
// For DllCanUnloadNow: S_OK when no object of the module lives and no client locks it,
// otherwise S_FALSE.
STDAPI AMovieDllCanUnloadNow();
// Registers every class of g_Templates as an in-process server of this module, with
// "ThreadingModel" "Both", and registers its filter with the filter mapper (when it has setup
// data). With FALSE, removes the filters' registrations and then the server keys. Stops at the
// first failure and returns it.
STDAPI AMovieDllRegisterServer2(BOOL bRegister);
