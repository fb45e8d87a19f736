/*
 * Makes this module's class the property handler for one file extension, by writing its identifier
 * as the default value of the extension's key. Registration overwrites whatever identifier stands
 * there, whereas unregistration first compares it through NamesThisHandler and touches nothing
 * when it differs. The parent keys are cleaned up through RemoveEmptyList once the handles on the
 * keys below are closed.
 */
#include "register/property_handler_registration.h"

#include <iterator>

#include "register/registry_keys.h"

const CLSID CLSID_OstrelFlvPropertyHandler = {
    0xB5890A3B, 0xB1C5, 0x41B6, {0x94, 0xAB, 0x6C, 0xA5, 0xA2, 0x55, 0x1A, 0x97}};

namespace {

const WCHAR kExtension[] = L".flv";
const WCHAR kCurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

// Whether the key's default value is the handler's identifier (in any case).
bool NamesThisHandler(HKEY hKey) {
    WCHAR expected[CHARS_IN_GUID];
    if (StringFromGUID2(CLSID_OstrelFlvPropertyHandler, expected, CHARS_IN_GUID) == 0) {
        return false;
    }
    WCHAR value[CHARS_IN_GUID + 1] = {};
    DWORD type = 0;
    // The size passed leaves out the last, zeroed character, so the text stays terminated even if
    // it was stored without a null. A value too long for the buffer makes the query fail and
    // counts as another handler's.
    DWORD size = sizeof(value) - sizeof(WCHAR);
    if (RegQueryValueExW(hKey, nullptr, nullptr, &type, reinterpret_cast<BYTE *>(value), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return false;
    }
    return lstrcmpiW(value, expected) == 0;
}

// PropertyHandlers, PropertySystem and the keys above them up to Microsoft, each when left
// empty: on Windows only the first two can be, in a store without the system's keys all.
LONG RemoveEmptyList() {
    // Deepest first, since a key can only become empty after its subkey is gone.
    const LPCWSTR emptied[] = {kPropertyHandlersKey, kPropertySystemKey, kCurrentVersionKey,
                               L"SOFTWARE\\Microsoft\\Windows"};
    return DeleteMachineKeysIfEmpty(emptied, std::size(emptied));
}

}  // namespace

HRESULT RegisterPropertyHandler() {
    WCHAR identifier[CHARS_IN_GUID];
    if (StringFromGUID2(CLSID_OstrelFlvPropertyHandler, identifier, CHARS_IN_GUID) == 0) {
        return E_UNEXPECTED;
    }
    HKEY hHandlers = nullptr;
    LONG error =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPropertyHandlersKey, 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_CREATE_SUB_KEY, nullptr, &hHandlers, nullptr);
    if (error != ERROR_SUCCESS) {
        return FromRegistryError(error);
    }
    HKEY hExtension = nullptr;
    error = RegCreateKeyExW(hHandlers, kExtension, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_SET_VALUE, nullptr, &hExtension, nullptr);
    RegCloseKey(hHandlers);
    if (error != ERROR_SUCCESS) {
        // Takes back parents the first call may have created. Its own result is dropped so that
        // the caller sees the error that stopped the registration.
        RemoveEmptyList();
        return FromRegistryError(error);
    }
    // A null name addresses the key's default value.
    error = SetStringValue(hExtension, nullptr, identifier);
    RegCloseKey(hExtension);
    return FromRegistryError(error);
}

HRESULT UnregisterPropertyHandler() {
    HKEY hHandlers = nullptr;
    LONG error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPropertyHandlersKey, 0, KEY_READ, &hHandlers);
    if (error == ERROR_FILE_NOT_FOUND) {
        return S_OK;
    }
    if (error != ERROR_SUCCESS) {
        return FromRegistryError(error);
    }
    HKEY hExtension = nullptr;
    error = RegOpenKeyExW(hHandlers, kExtension, 0, KEY_QUERY_VALUE, &hExtension);
    bool ours = false;
    if (error == ERROR_SUCCESS) {
        ours = NamesThisHandler(hExtension);
        RegCloseKey(hExtension);
        if (ours) {
            // Deletes the key together with any subkeys, which a plain key deletion would refuse.
            error = RegDeleteTreeW(hHandlers, kExtension);
        }
    } else if (error == ERROR_FILE_NOT_FOUND) {
        error = ERROR_SUCCESS;
    }
    RegCloseKey(hHandlers);
    // Empty parents are removed only if this call deleted the entry; with a missing or foreign
    // entry they stay as found.
    if (error == ERROR_SUCCESS && ours) {
        error = RemoveEmptyList();
    }
    return FromRegistryError(error);
}
