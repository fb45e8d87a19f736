// The media source's registration: its byte-stream handler for the ".flv" extension and the
// "video/x-flv" MIME type, where Media Foundation's source resolver looks them up. The handler's
// COM server key comes from the module's factory templates, as the filter's does.
#ifndef OSTREL_REGISTER_MEDIA_SOURCE_REGISTRATION_H
#define OSTREL_REGISTER_MEDIA_SOURCE_REGISTRATION_H

#include "platform/platform.h"

// {822E965D-E058-4DE5-BD38-6F88F900D5D5}
extern const CLSID CLSID_OstrelFlvByteStreamHandler;

// The handler's name, as registered and as its class factory knows it.
constexpr WCHAR kFlvMediaSourceName[] = L"Ostrel FLV Media Source";

// Below HKEY_LOCAL_MACHINE: one key per extension or MIME type, each holding a REG_SZ value
// named by the handler's class identifier.
constexpr WCHAR kByteStreamHandlersKey[] =
    L"SOFTWARE\\Microsoft\\Windows Media Foundation\\ByteStreamHandlers";

// Writes the value below ".flv" and "video/x-flv", creating the keys as needed; S_OK or the
// first failure.
HRESULT RegisterMediaSource();
// Deletes the values, then every key of the path that is left empty, so that the registry is as
// it was before the registration; S_OK (also when nothing was registered) or the first failure.
HRESULT UnregisterMediaSource();

#endif
