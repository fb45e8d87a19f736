// The shell's property handler for ".flv" in the property system's list of handlers, which
// DllRegisterServer and DllUnregisterServer keep beside the module's COM classes (the handler's
// class key is the class factory template's, as the filter's is).
#ifndef OSTREL_REGISTER_PROPERTY_HANDLER_REGISTRATION_H
#define OSTREL_REGISTER_PROPERTY_HANDLER_REGISTRATION_H

#include "platform/platform.h"

// {B5890A3B-B1C5-41B6-94AB-6CA5A2551A97}
extern const CLSID CLSID_OstrelFlvPropertyHandler;

// The handler's name, as its class is registered.
constexpr WCHAR kFlvPropertyHandlerName[] = L"Ostrel FLV Property Handler";

// Below HKEY_LOCAL_MACHINE; each registry view (64-bit, 32-bit) has its own.
constexpr WCHAR kPropertySystemKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PropertySystem";
constexpr WCHAR kPropertyHandlersKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\PropertyHandlers";

// PropertyHandlers\.flv with the handler's identifier as its default value, the keys on the way
// created where missing (Wine has none) and removed again when the entry cannot be made; a
// handler registered there before is replaced. S_OK or the registry's failure as an HRESULT.
HRESULT RegisterPropertyHandler();
// Deletes PropertyHandlers\.flv when it names this handler, then PropertyHandlers,
// PropertySystem and the keys above them when that leaves them without subkeys and values, as on
// a system that had none before; a ".flv" entry of another handler stays. S_OK or the registry's
// failure as an HRESULT.
HRESULT UnregisterPropertyHandler();

#endif  // OSTREL_REGISTER_PROPERTY_HANDLER_REGISTRATION_H
