// Automation's strings and dispatch interface for the native build: BSTR and its allocation
// functions, and IDispatch with the types its methods name.
#pragma once

#include "platform/native/com.h"

// A BSTR points at its characters; the length in bytes is kept in the four bytes before them and
// a null character follows them.
typedef OLECHAR *BSTR;
typedef DWORD LCID;
typedef LONG DISPID;

// A copy of the null-terminated `psz`; null for a null `psz` or when memory runs out.
BSTR SysAllocString(const OLECHAR *psz);
// `ui` characters, copied from `strIn` when it is not null (left undefined otherwise), and a
// null character after them; null when memory runs out.
BSTR SysAllocStringLen(const OLECHAR *strIn, UINT ui);
// Nothing for null.
void SysFreeString(BSTR bstrString);
// In characters, embedded null characters included; 0 for null.
UINT SysStringLen(BSTR pbstr);
UINT SysStringByteLen(BSTR bstr);

// Only named here: nothing natively passes or receives their contents.
struct ITypeInfo;
struct VARIANT;
typedef VARIANT VARIANTARG;
struct EXCEPINFO;

struct DISPPARAMS {
    VARIANTARG *rgvarg;
    DISPID *rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

EXTERN_C const IID IID_IDispatch;

struct IDispatch : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *pctinfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo **ppTInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR *rgszNames, UINT cNames,
                                                    LCID lcid, DISPID *rgDispId) = 0;
    virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid,
                                             WORD wFlags, DISPPARAMS *pDispParams,
                                             VARIANT *pVarResult, EXCEPINFO *pExcepInfo,
                                             UINT *puArgErr) = 0;
};
