// Basic Windows types, result codes and GUIDs for the native build. Sizes follow the 64-bit
// Windows data model (LLP64): LONG and DWORD are 32 bits, pointers and the *_PTR types 64 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The system is built for Unicode on both targets; defined here too so that a native header
// included before platform/win32.h still maps the generic names to the W functions.
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif

// Calling conventions and linkage have no meaning outside Windows.
#define __stdcall
#define __cdecl
#define WINAPI
#define WINAPIV
#define APIENTRY
#define CALLBACK
#define STDMETHODCALLTYPE
#define STDMETHODVCALLTYPE
#define STDAPICALLTYPE
#define DECLSPEC_NOVTABLE
// GCC and Clang spelling: a weak definition may appear in several translation units, and the
// linker keeps one instead of reporting a duplicate symbol.
#define DECLSPEC_SELECTANY __attribute__((weak))
#define EXTERN_C extern "C"

// The method name and its parameter list stay apart: STDMETHOD(Stop)() PURE; becomes virtual
// HRESULT Stop() = 0;. Where this introduces a new virtual function, its place in the interface
// sets its vtable slot, so reordering declarations changes the binary interface.
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
// C linkage keeps the exported name unmangled, so it can be looked up by its plain name; it also
// rules out overloading.
#define STDAPI EXTERN_C HRESULT STDAPICALLTYPE
#define STDAPI_(type) EXTERN_C type STDAPICALLTYPE
#define PURE = 0

#define UNREFERENCED_PARAMETER(parameter) ((void)(parameter))

typedef unsigned char BYTE;
typedef unsigned char UCHAR;
// One byte wide, while BOOL is a four-byte int, so a pointer to one must not be passed as a
// pointer to the other.
typedef BYTE BOOLEAN;
typedef char CHAR;
typedef short SHORT;
typedef unsigned short USHORT;
typedef unsigned short WORD;
typedef int INT;
typedef unsigned int UINT;
// An int, because long is 64 bits on LP64 systems such as 64-bit Linux and macOS. LONG, INT, BOOL
// and HRESULT are thus one type here, and no function can be overloaded on two of them.
typedef int LONG;
typedef unsigned int ULONG;
// The same type as UINT and ULONG here, whereas the Windows SDK builds DWORD on unsigned long;
// overloads on DWORD and UINT would compile there and clash here.
typedef unsigned int DWORD;
typedef int BOOL;
typedef float FLOAT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORDLONG;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
// As wide as a pointer, so a pointer cast to it and back survives; going through LONG or DWORD
// would drop the upper 32 bits.
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef ULONG_PTR DWORD_PTR;
typedef ULONG_PTR SIZE_T;

typedef void *PVOID;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef BYTE *PBYTE;
typedef BYTE *LPBYTE;
typedef WORD *LPWORD;
typedef DWORD *PDWORD;
typedef DWORD *LPDWORD;
typedef LONG *PLONG;
typedef LONG *LPLONG;
typedef BOOL *LPBOOL;

// Four bytes on Linux and macOS but two on Windows: a three-letter string with its terminator
// takes 16 bytes instead of 8. Byte counts need sizeof(WCHAR), and stored UTF-16 text cannot be
// read through a WCHAR pointer there.
typedef wchar_t WCHAR;
typedef CHAR *LPSTR;
typedef const CHAR *LPCSTR;
typedef WCHAR *PWSTR;
typedef WCHAR *LPWSTR;
typedef const WCHAR *PCWSTR;
typedef const WCHAR *LPCWSTR;
typedef WCHAR OLECHAR;
typedef OLECHAR *LPOLESTR;
typedef const OLECHAR *LPCOLESTR;

#ifdef UNICODE
typedef WCHAR TCHAR;
// The L is pasted straight onto the argument, so pass a literal: TEXT("a") gives L"a", but a macro
// name would not be expanded first.
#define TEXT(text) L##text
#else
typedef CHAR TCHAR;
#define TEXT(text) text
#endif
typedef TCHAR *LPTSTR;
typedef const TCHAR *LPCTSTR;

typedef void *HANDLE;
typedef HANDLE *PHANDLE;
typedef HANDLE *LPHANDLE;
// Only declared, because callers just pass the pointer around. The separate struct types make the
// compiler reject an HKEY where an HINSTANCE is expected, though either converts implicitly to
// HANDLE, a void pointer.
struct HINSTANCE__;
typedef HINSTANCE__ *HINSTANCE;
typedef HINSTANCE HMODULE;
struct HKEY__;
typedef HKEY__ *HKEY;
typedef HKEY *PHKEY;
typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK REGSAM;

// Widening through LONG_PTR sets every bit of the pointer. The result is not null, so a null test
// does not catch it.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

#ifndef TRUE
// A BOOL counts as true for any nonzero value, so test it against zero: a result of 2 is true yet
// differs from TRUE.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
// Counts the terminator too, which leaves 259 characters for the path itself.
#define MAX_PATH 260

#define ZeroMemory(destination, length) memset((destination), 0, (length))
// The length comes before the fill value here, the reverse of memset, so the macro swaps them.
#define FillMemory(destination, length, fill) memset((destination), (fill), (length))
// Goes to memcpy, so the two ranges must not overlap; MoveMemory allows overlap.
#define CopyMemory(destination, source, length) memcpy((destination), (source), (length))
#define MoveMemory(destination, source, length) memmove((destination), (source), (length))

// 100-nanosecond units, the media time of DirectShow.
typedef LONGLONG REFERENCE_TIME;
typedef REFERENCE_TIME *LPREFERENCE_TIME;

// ---------------------------------------------------------------------------------------------
// HRESULT

typedef LONG HRESULT;

// An HRESULT keeps its severity in bit 31, the facility from bit 16 upwards and the code in the
// low 16 bits.
#define SEVERITY_SUCCESS 0
#define SEVERITY_ERROR 1
#define FACILITY_NULL 0
#define FACILITY_RPC 1
#define FACILITY_DISPATCH 2
#define FACILITY_STORAGE 3
#define FACILITY_ITF 4
#define FACILITY_WIN32 7
#define FACILITY_WINDOWS 8

// Severity is the sign bit, so a sign test is enough. S_FALSE passes as a success; code that needs
// the full result must compare with S_OK.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define IS_ERROR(status) (((unsigned int)(status)) >> 31 == SEVERITY_ERROR)
#define HRESULT_CODE(hr) ((hr)&0xFFFF)
// Shifting a negative HRESULT copies the sign bit downwards, and the mask removes those copies:
// 0x80070005 shifts to 0xFFFF8007 and leaves 7, FACILITY_WIN32.
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1FFF)
#define HRESULT_SEVERITY(hr) ((((unsigned int)(hr)) >> 31) & 0x1)
// The shifts are done unsigned, since 1 shifted by 31 does not fit a signed int. Nothing is
// masked, so a code above 0xFFFF would spill into the facility; severity 1, facility 4 and code
// 0x200 give 0x80040200.
#define MAKE_HRESULT(severity, facility, code)                                       \
    ((HRESULT)(((unsigned int)(severity) << 31) | ((unsigned int)(facility) << 16) | \
               ((unsigned int)(code))))

// Zero stays S_OK, and a value with bit 31 set is taken for an HRESULT already and returned
// unchanged, so converting twice is harmless. Any other value keeps its low 16 bits: 2 becomes
// 0x80070002. Being constexpr, it also works in case labels.
constexpr HRESULT HRESULT_FROM_WIN32(unsigned int error) {
    return (HRESULT)error <= 0
               ? (HRESULT)error
               : (HRESULT)((error & 0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define NOERROR S_OK

// The constants are unsigned because they exceed the range of a 32-bit int; the cast keeps the
// bits and makes the value negative, which FAILED relies on.
#define E_UNEXPECTED ((HRESULT)0x8000FFFFu)
#define E_NOTIMPL ((HRESULT)0x80004001u)
#define E_NOINTERFACE ((HRESULT)0x80004002u)
#define E_POINTER ((HRESULT)0x80004003u)
#define E_ABORT ((HRESULT)0x80004004u)
#define E_FAIL ((HRESULT)0x80004005u)
#define E_PENDING ((HRESULT)0x8000000Au)
// This and the next three equal HRESULT_FROM_WIN32 of 5, 6, 14 and 87, so converted Win32 errors
// compare equal to them.
#define E_ACCESSDENIED ((HRESULT)0x80070005u)
#define E_HANDLE ((HRESULT)0x80070006u)
#define E_OUTOFMEMORY ((HRESULT)0x8007000Eu)
#define E_INVALIDARG ((HRESULT)0x80070057u)

#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111u)
#define REGDB_E_READREGDB ((HRESULT)0x80040150u)
#define REGDB_E_WRITEREGDB ((HRESULT)0x80040151u)
#define REGDB_E_KEYMISSING ((HRESULT)0x80040152u)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154u)
// The same value as VFW_E_INVALIDMEDIATYPE, as SELFREG_E_CLASS is the same as
// VFW_E_INVALIDSUBTYPE. FACILITY_ITF codes get their meaning from the interface that returned
// them, and one switch cannot list both names.
#define SELFREG_E_TYPELIB ((HRESULT)0x80040200u)
#define SELFREG_E_CLASS ((HRESULT)0x80040201u)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0u)
#define CO_E_CLASSSTRING ((HRESULT)0x800401F3u)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106u)

// DirectShow success and error codes.
#define VFW_S_NO_MORE_ITEMS ((HRESULT)0x00040103)
// Differs from VFW_E_DUPLICATE_NAME only in bit 31: the same condition, reported as a success.
#define VFW_S_DUPLICATE_NAME ((HRESULT)0x0004022D)
#define VFW_S_STATE_INTERMEDIATE ((HRESULT)0x00040237)
#define VFW_S_PARTIAL_RENDER ((HRESULT)0x00040242)
#define VFW_S_SOME_DATA_IGNORED ((HRESULT)0x00040245)
#define VFW_S_CONNECTIONS_DEFERRED ((HRESULT)0x00040246)
#define VFW_S_ESTIMATED ((HRESULT)0x00040260)
#define VFW_S_CANT_CUE ((HRESULT)0x00040268)
#define VFW_S_NO_STOP_TIME ((HRESULT)0x00040270)

#define VFW_E_INVALIDMEDIATYPE ((HRESULT)0x80040200u)
#define VFW_E_INVALIDSUBTYPE ((HRESULT)0x80040201u)
#define VFW_E_NEED_OWNER ((HRESULT)0x80040202u)
#define VFW_E_ENUM_OUT_OF_SYNC ((HRESULT)0x80040203u)
#define VFW_E_ALREADY_CONNECTED ((HRESULT)0x80040204u)
#define VFW_E_FILTER_ACTIVE ((HRESULT)0x80040205u)
#define VFW_E_NO_TYPES ((HRESULT)0x80040206u)
#define VFW_E_NO_ACCEPTABLE_TYPES ((HRESULT)0x80040207u)
#define VFW_E_INVALID_DIRECTION ((HRESULT)0x80040208u)
#define VFW_E_NOT_CONNECTED ((HRESULT)0x80040209u)
#define VFW_E_NO_ALLOCATOR ((HRESULT)0x8004020Au)
#define VFW_E_RUNTIME_ERROR ((HRESULT)0x8004020Bu)
#define VFW_E_BUFFER_NOTSET ((HRESULT)0x8004020Cu)
#define VFW_E_BUFFER_OVERFLOW ((HRESULT)0x8004020Du)
#define VFW_E_BADALIGN ((HRESULT)0x8004020Eu)
#define VFW_E_ALREADY_COMMITTED ((HRESULT)0x8004020Fu)
#define VFW_E_BUFFERS_OUTSTANDING ((HRESULT)0x80040210u)
#define VFW_E_NOT_COMMITTED ((HRESULT)0x80040211u)
#define VFW_E_SIZENOTSET ((HRESULT)0x80040212u)
#define VFW_E_NO_CLOCK ((HRESULT)0x80040213u)
#define VFW_E_NO_SINK ((HRESULT)0x80040214u)
#define VFW_E_NO_INTERFACE ((HRESULT)0x80040215u)
#define VFW_E_NOT_FOUND ((HRESULT)0x80040216u)
#define VFW_E_CANNOT_CONNECT ((HRESULT)0x80040217u)
#define VFW_E_CANNOT_RENDER ((HRESULT)0x80040218u)
#define VFW_E_CHANGING_FORMAT ((HRESULT)0x80040219u)
#define VFW_E_STATE_CHANGED ((HRESULT)0x80040223u)
#define VFW_E_NOT_STOPPED ((HRESULT)0x80040224u)
#define VFW_E_NOT_PAUSED ((HRESULT)0x80040225u)
#define VFW_E_NOT_RUNNING ((HRESULT)0x80040226u)
#define VFW_E_WRONG_STATE ((HRESULT)0x80040227u)
#define VFW_E_START_TIME_AFTER_END ((HRESULT)0x80040228u)
#define VFW_E_INVALID_RECT ((HRESULT)0x80040229u)
#define VFW_E_TYPE_NOT_ACCEPTED ((HRESULT)0x8004022Au)
#define VFW_E_SAMPLE_REJECTED ((HRESULT)0x8004022Bu)
#define VFW_E_SAMPLE_REJECTED_EOS ((HRESULT)0x8004022Cu)
#define VFW_E_DUPLICATE_NAME ((HRESULT)0x8004022Du)
#define VFW_E_TIMEOUT ((HRESULT)0x8004022Eu)
#define VFW_E_INVALID_FILE_FORMAT ((HRESULT)0x8004022Fu)
#define VFW_E_ENUM_OUT_OF_RANGE ((HRESULT)0x80040230u)
#define VFW_E_CIRCULAR_GRAPH ((HRESULT)0x80040231u)
#define VFW_E_NOT_ALLOWED_TO_SAVE ((HRESULT)0x80040232u)
#define VFW_E_TIME_ALREADY_PASSED ((HRESULT)0x80040233u)
#define VFW_E_ALREADY_CANCELLED ((HRESULT)0x80040234u)
#define VFW_E_ADVISE_ALREADY_SET ((HRESULT)0x80040236u)
#define VFW_E_NO_ADVISE_SET ((HRESULT)0x80040239u)
#define VFW_E_UNKNOWN_FILE_TYPE ((HRESULT)0x80040240u)
#define VFW_E_FILE_TOO_SHORT ((HRESULT)0x80040243u)
#define VFW_E_INVALID_FILE_VERSION ((HRESULT)0x80040244u)
#define VFW_E_INVALID_CLSID ((HRESULT)0x80040247u)
#define VFW_E_INVALID_MEDIA_TYPE ((HRESULT)0x80040248u)
#define VFW_E_SAMPLE_TIME_NOT_SET ((HRESULT)0x80040249u)
#define VFW_E_MEDIA_TIME_NOT_SET ((HRESULT)0x80040251u)
#define VFW_E_NO_TIME_FORMAT_SET ((HRESULT)0x80040252u)
#define VFW_E_NOT_IN_GRAPH ((HRESULT)0x8004025Fu)
#define VFW_E_NO_TIME_FORMAT ((HRESULT)0x80040261u)
#define VFW_E_READ_ONLY ((HRESULT)0x80040262u)
#define VFW_E_BUFFER_UNDERFLOW ((HRESULT)0x80040264u)
#define VFW_E_UNSUPPORTED_STREAM ((HRESULT)0x80040265u)
#define VFW_E_TIME_EXPIRED ((HRESULT)0x8004027Fu)

// ---------------------------------------------------------------------------------------------
// Win32 error codes (the registry functions return them as LONG).

#define ERROR_SUCCESS 0
// These codes are not HRESULTs: SUCCEEDED(ERROR_ACCESS_DENIED) is true, because 5 is not negative.
// Compare them with ERROR_SUCCESS or convert them with HRESULT_FROM_WIN32 first.
#define NO_ERROR 0
#define ERROR_INVALID_FUNCTION 1
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
// Converts to 0x80070008, which is not E_OUTOFMEMORY; ERROR_OUTOFMEMORY, 14, is the one that
// converts to it.
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_DATA 13
#define ERROR_OUTOFMEMORY 14
#define ERROR_WRITE_FAULT 29
#define ERROR_READ_FAULT 30
#define ERROR_SHARING_VIOLATION 32
#define ERROR_LOCK_VIOLATION 33
#define ERROR_HANDLE_EOF 38
#define ERROR_NOT_SUPPORTED 50
#define ERROR_FILE_EXISTS 80
#define ERROR_INVALID_PARAMETER 87
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_INVALID_NAME 123
#define ERROR_MOD_NOT_FOUND 126
#define ERROR_DIR_NOT_EMPTY 145
#define ERROR_BUSY 170
#define ERROR_ALREADY_EXISTS 183
#define ERROR_FILENAME_EXCED_RANGE 206
#define ERROR_MORE_DATA 234
#define ERROR_NO_MORE_ITEMS 259
#define ERROR_TOO_MANY_POSTS 298
#define ERROR_BADDB 1009
#define ERROR_BADKEY 1010
#define ERROR_CANTOPEN 1011
#define ERROR_CANTREAD 1012
#define ERROR_CANTWRITE 1013
#define ERROR_REGISTRY_CORRUPT 1015
#define ERROR_REGISTRY_IO_FAILED 1016
#define ERROR_KEY_DELETED 1018
#define ERROR_NOT_FOUND 1168
#define ERROR_ALREADY_INITIALIZED 1247
#define ERROR_TIMEOUT 1460

// ---------------------------------------------------------------------------------------------
// GUID

struct GUID {
    // The members take 4, 2, 2 and 8 bytes, 16 in all without padding, which lets IsEqualGUID
    // compare raw memory.
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};

// Aliases, not new types: the compiler accepts a CLSID where an IID is meant.
typedef GUID IID;
typedef GUID CLSID;
typedef GUID *LPGUID;
typedef IID *LPIID;
typedef CLSID *LPCLSID;
typedef const GUID &REFGUID;
typedef const IID &REFIID;
typedef const CLSID &REFCLSID;

inline bool IsEqualGUID(REFGUID a, REFGUID b) {
    return memcmp(&a, &b, sizeof(GUID)) == 0;
}
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)

inline bool operator==(REFGUID a, REFGUID b) {
    return IsEqualGUID(a, b);
}

inline bool operator!=(REFGUID a, REFGUID b) {
    return !IsEqualGUID(a, b);
}

// Declares a GUID; with INITGUID defined also defines it, once per program however many
// translation units do so.
#ifdef INITGUID
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    EXTERN_C const GUID DECLSPEC_SELECTANY name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#else
// Only declares the name and ignores the values, so a program that uses the GUID needs its
// definition from some other translation unit.
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) EXTERN_C const GUID name
#endif
