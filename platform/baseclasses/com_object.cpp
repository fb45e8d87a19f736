#include "platform/baseclasses/com_object.h"

#include <cstring>

std::atomic<LONG> CBaseObject::s_cActiveObjects{0};

LPWSTR CoTaskMemStringCopy(const WCHAR *text, size_t length) {
    LPWSTR copy = static_cast<LPWSTR>(CoTaskMemAlloc((length + 1) * sizeof(WCHAR)));
    if (copy != nullptr) {
        std::memcpy(copy, text, length * sizeof(WCHAR));
        copy[length] = L'\0';
    }
    return copy;
}

CBaseObject::CBaseObject(LPCTSTR) {
    ++s_cActiveObjects;
}

CBaseObject::~CBaseObject() {
    --s_cActiveObjects;
}

CUnknown::CUnknown(LPCTSTR pName, LPUNKNOWN pUnk)
    : CBaseObject(pName),
      m_InnerUnknown(this),
      m_pUnknown(pUnk != nullptr ? pUnk : &m_InnerUnknown) {}

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown) {
        // Gives the inner unknown, not the owner; an outer object asking its part for IUnknown
        // would otherwise get itself back.
        return GetInterface(&m_InnerUnknown, ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() {
    return static_cast<ULONG>(++m_cRef);
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
    const LONG cRef = --m_cRef;
    if (cRef == 0) {
        // A reference held during destruction keeps a release from inside the destructor
        // (an aggregated part letting go of its outer object, say) from deleting twice.
        m_cRef = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(cRef);
}

STDMETHODIMP CUnknown::CInnerUnknown::QueryInterface(REFIID riid, void **ppv) {
    return m_pObject->NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CUnknown::CInnerUnknown::AddRef() {
    return m_pObject->NonDelegatingAddRef();
}

STDMETHODIMP_(ULONG) CUnknown::CInnerUnknown::Release() {
    return m_pObject->NonDelegatingRelease();
}

HRESULT GetInterface(LPUNKNOWN pUnk, void **ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = pUnk;
    pUnk->AddRef();
    return S_OK;
}
