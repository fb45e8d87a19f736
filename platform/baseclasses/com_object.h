// COM object plumbing: the non-delegating IUnknown that makes aggregation possible, the
// reference-counted base of every object, and the module-wide object count that
// DllCanUnloadNow reports.
#pragma once

#include <atomic>

#include "platform/win32.h"

// Debug object names are accepted for source compatibility; this build keeps none.
#define NAME(text) TEXT(text)

// The `length` characters at `text` and a terminating null in task memory, which the receiver
// frees with CoTaskMemFree; null without memory.
LPWSTR CoTaskMemStringCopy(const WCHAR *text, size_t length);

// The IUnknown of an object as seen by its aggregating outer object (or by everyone when it is
// not aggregated): QueryInterface here answers the object's own interfaces.
struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void **ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};
typedef INonDelegatingUnknown *PNDUNKNOWN;

// Counts the live objects of the module, so that the module stays loaded while any exists.
class CBaseObject {
public:
    explicit CBaseObject(LPCTSTR pName);
    CBaseObject(const CBaseObject &) = delete;
    CBaseObject &operator=(const CBaseObject &) = delete;
    virtual ~CBaseObject();

    static LONG ObjectsActive() { return s_cActiveObjects.load(); }

private:
    static std::atomic<LONG> s_cActiveObjects;
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
    // pUnk is the outer object when aggregated, otherwise null.
    CUnknown(LPCTSTR pName, LPUNKNOWN pUnk);

    // Where the IUnknown methods of every interface of this object go: the outer object when
    // aggregated, otherwise this object's own non-delegating methods.
    LPUNKNOWN GetOwner() const { return m_pUnknown; }

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

protected:
    std::atomic<LONG> m_cRef{0};

private:
    // The non-delegating methods behind a real IUnknown, for the outer object to hold.
    class CInnerUnknown : public IUnknown {
    public:
        explicit CInnerUnknown(CUnknown *pObject) : m_pObject(pObject) {}
        STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;

    private:
        CUnknown *const m_pObject;
    };

    CInnerUnknown m_InnerUnknown;
    const LPUNKNOWN m_pUnknown;
};

// Hands out pUnk through ppv with a reference added.
HRESULT GetInterface(LPUNKNOWN pUnk, void **ppv);

// The IUnknown methods of a class derived from CUnknown and from COM interfaces: all of them
// go to the owner.
#define DECLARE_IUNKNOWN                                            \
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override { \
        return GetOwner()->QueryInterface(riid, ppv);               \
    }                                                               \
    STDMETHODIMP_(ULONG) AddRef() override {                        \
        return GetOwner()->AddRef();                                \
    }                                                               \
    STDMETHODIMP_(ULONG) Release() override {                       \
        return GetOwner()->Release();                               \
    }
