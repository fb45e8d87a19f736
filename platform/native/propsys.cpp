// Property values: the task memory of the string types.
#include "platform/native/propsys.h"

namespace {

// Clear and copy both refuse a type missing here before touching the union. A type added here that
// owns memory also needs its own branch in each of them.
bool IsKnownType(VARTYPE vt) {
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I4:
        case VT_BOOL:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_I8:
        case VT_UI8:
        case VT_LPSTR:
        case VT_LPWSTR:
        case VT_FILETIME:
        case VT_VECTOR | VT_LPWSTR:
            return true;
        default:
            return false;
    }
}

// Null means either a null text or a failed allocation; callers look at the source pointer to tell
// which.
LPWSTR CopyString(LPCWSTR text) {
    if (text == nullptr) {
        return nullptr;
    }
    const size_t size = (wcslen(text) + 1) * sizeof(WCHAR);
    LPWSTR copy = static_cast<LPWSTR>(CoTaskMemAlloc(size));
    if (copy != nullptr) {
        memcpy(copy, text, size);
    }
    return copy;
}

// Frees the first count strings, then the array; count may be below the array's length when a copy
// stopped midway.
void FreeStrings(LPWSTR *strings, ULONG count) {
    for (ULONG i = 0; i < count; i++) {
        CoTaskMemFree(strings[i]);
    }
    CoTaskMemFree(strings);
}

}  // namespace

HRESULT PropVariantClear(PROPVARIANT *pvar) {
    if (pvar == nullptr) {
        return S_OK;
    }
    if (!IsKnownType(pvar->vt)) {
        return DISP_E_BADVARTYPE;
    }
    if (pvar->vt == VT_LPSTR) {
        CoTaskMemFree(pvar->pszVal);
    } else if (pvar->vt == VT_LPWSTR) {
        CoTaskMemFree(pvar->pwszVal);
    } else if (pvar->vt == (VT_VECTOR | VT_LPWSTR)) {
        FreeStrings(pvar->calpwstr.pElems, pvar->calpwstr.cElems);
    }
    // Zeroing leaves VT_EMPTY, so clearing again frees nothing.
    PropVariantInit(pvar);
    return S_OK;
}

// The result is built in a local, so a failure leaves *pvarDest untouched. Success overwrites it
// without freeing, so strings it owns must be cleared beforehand.
HRESULT PropVariantCopy(PROPVARIANT *pvarDest, const PROPVARIANT *pvarSrc) {
    if (pvarDest == nullptr || pvarSrc == nullptr) {
        return E_INVALIDARG;
    }
    // VT_LPSTR can be cleared but not copied: the plain struct copy below would leave two variants
    // owning one string.
    if (!IsKnownType(pvarSrc->vt) || pvarSrc->vt == VT_LPSTR) {
        return DISP_E_BADVARTYPE;
    }
    PROPVARIANT copy = *pvarSrc;
    if (pvarSrc->vt == VT_LPWSTR) {
        copy.pwszVal = CopyString(pvarSrc->pwszVal);
        if (copy.pwszVal == nullptr && pvarSrc->pwszVal != nullptr) {
            return E_OUTOFMEMORY;
        }
    } else if (pvarSrc->vt == (VT_VECTOR | VT_LPWSTR)) {
        const ULONG count = pvarSrc->calpwstr.cElems;
        copy.calpwstr.pElems = static_cast<LPWSTR *>(CoTaskMemAlloc(count * sizeof(LPWSTR)));
        if (copy.calpwstr.pElems == nullptr) {
            return E_OUTOFMEMORY;
        }
        for (ULONG i = 0; i < count; i++) {
            copy.calpwstr.pElems[i] = CopyString(pvarSrc->calpwstr.pElems[i]);
            if (copy.calpwstr.pElems[i] == nullptr && pvarSrc->calpwstr.pElems[i] != nullptr) {
                // A failure at i 2 frees strings 0 and 1 and the array; later elements were never
                // assigned.
                FreeStrings(copy.calpwstr.pElems, i);
                return E_OUTOFMEMORY;
            }
        }
    }
    *pvarDest = copy;
    return S_OK;
}
