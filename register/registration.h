// The module's self-registration: the COM server and the filter (DllRegisterServer,
// DllUnregisterServer), and the file types that lead the framework to the filter (DllInstall).
#ifndef OSTREL_REGISTER_REGISTRATION_H
#define OSTREL_REGISTER_REGISTRATION_H

#include "platform/platform.h"

// Registers the COM servers and the filter from the module's factory templates, replacing an
// earlier registration, after the property handler's entry (RegisterPropertyHandler), then the
// media source's byte-stream handler; S_OK or the first failure.
STDAPI DllRegisterServer();
// Removes the property handler's entry, the filter's registration and the servers' CLSID keys,
// then the media source's handler entries; S_OK or the first failure.
STDAPI DllUnregisterServer();
// Non-zero bInstall writes the ".flv" extension key and the FLV check-bytes key afresh, zero
// removes them; the command line is ignored. S_OK, or E_FAIL at the first failing step.
STDAPI DllInstall(BOOL bInstall, LPCWSTR pszCmdLine);

// The steps of DllInstall, each S_OK or E_FAIL. All keys are below HKEY_CLASSES_ROOT.

// Deletes Media Type\Extensions\.flv; a missing ".flv" key counts as removed.
HRESULT RemoveExtensionKey();
// Creates Media Type\Extensions\.flv naming the file source, MEDIATYPE_Stream and the FLV
// subtype; a key that exists already is left as it is. Values written before a failure stay.
HRESULT CreateExtensionKey();
// Deletes the FLV subtype's check-bytes key below Media Type\{MEDIATYPE_Stream}, which must
// exist; a missing check-bytes key counts as removed.
HRESULT RemoveCheckBytesKey();
// Creates the check-bytes key with the FLV signature and the file source; a key that exists
// already is left as it is. A failure removes the keys this call created.
HRESULT CreateCheckBytesKey();

#endif  // OSTREL_REGISTER_REGISTRATION_H
