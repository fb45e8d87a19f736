// The storage and property-system subset of the native build: byte streams, property keys and
// values, and the interfaces of a property handler, in the SDK's order and with the SDK's x64
// layouts (identifiers in guids.cpp).
#pragma once

#include "platform/native/com.h"
#include "platform/native/registry.h"
#include "platform/native/win_types.h"

EXTERN_C const IID IID_ISequentialStream;
EXTERN_C const IID IID_IStream;
EXTERN_C const IID IID_IPropertyStore;
EXTERN_C const IID IID_IInitializeWithStream;
EXTERN_C const IID IID_IPropertyStoreCapabilities;

#define STG_E_INVALIDFUNCTION ((HRESULT)0x80030001u)
#define STG_E_ACCESSDENIED ((HRESULT)0x80030005u)
#define STG_E_INVALIDPOINTER ((HRESULT)0x80030009u)
#define STG_E_READFAULT ((HRESULT)0x8003001Eu)
#define DISP_E_BADVARTYPE ((HRESULT)0x80020008u)

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};

union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};

// ---------------------------------------------------------------------------------------------
// Byte streams

enum STREAM_SEEK {
    STREAM_SEEK_SET = 0,
    STREAM_SEEK_CUR = 1,
    STREAM_SEEK_END = 2,
};

#define STGM_READ 0x00000000L
#define STGM_WRITE 0x00000001L
#define STGM_READWRITE 0x00000002L
#define STGM_SHARE_DENY_NONE 0x00000040L
#define STGM_SHARE_DENY_WRITE 0x00000020L

#define STGTY_STREAM 2
#define STATFLAG_DEFAULT 0
#define STATFLAG_NONAME 1

struct STATSTG {
    LPOLESTR pwcsName;
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

struct ISequentialStream : public IUnknown {
    // S_OK with *pcbRead the bytes read, fewer than asked at the end of the stream.
    virtual HRESULT STDMETHODCALLTYPE Read(void *pv, ULONG cb, ULONG *pcbRead) = 0;
    virtual HRESULT STDMETHODCALLTYPE Write(const void *pv, ULONG cb, ULONG *pcbWritten) = 0;
};

struct IStream : public ISequentialStream {
    virtual HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                                           ULARGE_INTEGER *plibNewPosition) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyTo(IStream *pstm, ULARGE_INTEGER cb,
                                             ULARGE_INTEGER *pcbRead,
                                             ULARGE_INTEGER *pcbWritten) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
    virtual HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                                                 DWORD dwLockType) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                                                   DWORD dwLockType) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG *pstatstg, DWORD grfStatFlag) = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IStream **ppstm) = 0;
};
typedef IStream *LPSTREAM;

// ---------------------------------------------------------------------------------------------
// Property keys and values

struct PROPERTYKEY {
    GUID fmtid;
    DWORD pid;
};
typedef const PROPERTYKEY &REFPROPERTYKEY;

#define IsEqualPropertyKey(a, b) (((a).pid == (b).pid) && IsEqualIID((a).fmtid, (b).fmtid))

inline bool operator==(REFPROPERTYKEY a, REFPROPERTYKEY b) {
    return IsEqualPropertyKey(a, b);
}

inline bool operator!=(REFPROPERTYKEY a, REFPROPERTYKEY b) {
    return !IsEqualPropertyKey(a, b);
}

typedef unsigned short VARTYPE;

enum VARENUM {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I4 = 3,
    VT_BOOL = 11,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_FILETIME = 64,
    VT_VECTOR = 0x1000,
};

struct CALPWSTR {
    ULONG cElems;
    LPWSTR *pElems;
};

// The variant types above; the reserved words keep the value at offset 8 as in the SDK.
struct PROPVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        UCHAR bVal;
        USHORT uiVal;
        LONG lVal;
        ULONG ulVal;
        SHORT boolVal;
        LARGE_INTEGER hVal;
        ULARGE_INTEGER uhVal;
        FILETIME filetime;
        LPSTR pszVal;
        LPWSTR pwszVal;
        CALPWSTR calpwstr;
    };
};
typedef PROPVARIANT *LPPROPVARIANT;
typedef const PROPVARIANT &REFPROPVARIANT;

inline void PropVariantInit(PROPVARIANT *pvar) {
    memset(pvar, 0, sizeof *pvar);
}

// The strings of VT_LPWSTR and VT_VECTOR | VT_LPWSTR are task memory, freed and copied here as
// on Windows. Natively these are the only types that own memory; any type not listed above
// fails with DISP_E_BADVARTYPE and leaves the variant as it was.
HRESULT PropVariantClear(PROPVARIANT *pvar);
HRESULT PropVariantCopy(PROPVARIANT *pvarDest, const PROPVARIANT *pvarSrc);

// ---------------------------------------------------------------------------------------------
// A property handler's interfaces

struct IPropertyStore : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCount(DWORD *cProps) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAt(DWORD iProp, PROPERTYKEY *pkey) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT *pv) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT propvar) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
};

struct IInitializeWithStream : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Initialize(IStream *pstream, DWORD grfMode) = 0;
};

struct IPropertyStoreCapabilities : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE IsPropertyWritable(REFPROPERTYKEY key) = 0;
};
