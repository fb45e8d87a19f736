// The Media Foundation declarations of the media source, Windows only: the SDK headers, and what
// mingw-w64's headers lack of them (the byte-stream handler interface and its identifier, two
// presentation descriptor attributes).
#pragma once

#ifndef _WIN32
#error "Media Foundation exists on Windows only"
#endif

#include "platform/win32.h"

// After <windows.h>, which win32.h includes.
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfobjects.h>

#ifndef __IMFByteStreamHandler_INTERFACE_DEFINED__
#define __IMFByteStreamHandler_INTERFACE_DEFINED__

// {BB420AA4-765B-4A1F-91FE-D6A8A143924C}
inline constexpr GUID IID_IMFByteStreamHandler = {
    0xBB420AA4, 0x765B, 0x4A1F, {0x91, 0xFE, 0xD6, 0xA8, 0xA1, 0x43, 0x92, 0x4C}};

// Creates a media source (or a byte stream) for the bytes of one container format.
struct IMFByteStreamHandler : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE BeginCreateObject(IMFByteStream *pByteStream, LPCWSTR pwszURL,
                                                        DWORD dwFlags, IPropertyStore *pProps,
                                                        IUnknown **ppIUnknownCancelCookie,
                                                        IMFAsyncCallback *pCallback,
                                                        IUnknown *punkState) = 0;
    virtual HRESULT STDMETHODCALLTYPE EndCreateObject(IMFAsyncResult *pResult,
                                                      MF_OBJECT_TYPE *pObjectType,
                                                      IUnknown **ppObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE CancelObjectCreation(IUnknown *pIUnknownCancelCookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMaxNumberOfBytesRequiredForResolution(QWORD *pqwBytes) = 0;
};
__CRT_UUID_DECL(IMFByteStreamHandler, 0xBB420AA4, 0x765B, 0x4A1F, 0x91, 0xFE, 0xD6, 0xA8, 0xA1,
                0x43, 0x92, 0x4C)

#endif

// Presentation descriptor attributes: the size of the file in bytes (UINT64) and its MIME type
// (string).
inline constexpr GUID MF_PD_TOTAL_FILE_SIZE = {
    0x6C990D34, 0xBB8E, 0x477A, {0x85, 0x98, 0x0D, 0x5D, 0x96, 0xFC, 0xD8, 0x8A}};
inline constexpr GUID MF_PD_MIME_TYPE = {
    0x6C990D37, 0xBB8E, 0x477A, {0x85, 0x98, 0x0D, 0x5D, 0x96, 0xFC, 0xD8, 0x8A}};
