/*
 * Serves as the COM class object that builds instances through the function in its factory
 * template. It keeps only a pointer to the template, which must therefore outlive it. Each factory
 * counts its own references and deletes itself at zero, while the LockServer count is shared by
 * all factories.
 */
#include "platform/baseclasses/class_factory.h"

std::atomic<LONG> CClassFactory::s_cLocked{0};

CClassFactory::CClassFactory(const CFactoryTemplate *pTemplate)
    : CBaseObject(NAME("Class factory")), m_pTemplate(pTemplate) {}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void **ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        return GetInterface(static_cast<IClassFactory *>(this), ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef() {
    return static_cast<ULONG>(++m_cRef);
}

STDMETHODIMP_(ULONG) CClassFactory::Release() {
    // Kept in a local because m_cRef no longer exists after the delete.
    const LONG cRef = --m_cRef;
    if (cRef == 0) {
        delete this;
    }
    return static_cast<ULONG>(cRef);
}

STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void **ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // Under COM's aggregation rules, an outer object may ask only for IUnknown at creation.
    if (pUnkOuter != nullptr && riid != IID_IUnknown) {
        return E_NOINTERFACE;
    }
    HRESULT hr = S_OK;
    CUnknown *pObject = m_pTemplate->CreateInstance(pUnkOuter, &hr);
    if (pObject == nullptr) {
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    // No reference has been taken yet, so the half-built object is deleted directly.
    if (FAILED(hr)) {
        delete pObject;
        return hr;
    }
    // The object's own reference keeps it alive through a failed query, which then frees it.
    pObject->NonDelegatingAddRef();
    hr = pObject->NonDelegatingQueryInterface(riid, ppv);
    pObject->NonDelegatingRelease();
    return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL fLock) {
    if (fLock) {
        ++s_cLocked;
    } else {
        --s_cLocked;
    }
    return S_OK;
}
