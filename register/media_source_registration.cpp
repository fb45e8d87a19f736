/*
 * Adds and removes one registry value per handled type, named by the handler's class identifier
 * and holding its display name. Both public functions format the identifier once and walk the same
 * list of types, so whatever is registered is also looked for on removal. Removal works upwards:
 * the value, then the type's key, and after all types the shared parent keys, each key only if it
 * is empty.
 */
#include "register/media_source_registration.h"

#include <initializer_list>
#include <iterator>

#include "register/registry_keys.h"

const CLSID CLSID_OstrelFlvByteStreamHandler = {
    0x822E965D, 0xE058, 0x4DE5, {0xBD, 0x38, 0x6F, 0x88, 0xF9, 0x00, 0xD5, 0xD5}};

namespace {

// The slash in the MIME type does not separate registry keys, only a backslash does, so each entry
// is a single key name.
const WCHAR *const kHandledTypes[] = {L".flv", L"video/x-flv"};

// The keys above the handlers' key, deepest first, that an unregistration removes when empty.
const WCHAR *const kParentKeys[] = {
    kByteStreamHandlersKey,
    L"SOFTWARE\\Microsoft\\Windows Media Foundation",
    L"SOFTWARE\\Microsoft",
    L"SOFTWARE",
};

// The handler's value name, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
bool ClassName(WCHAR (&name)[CHARS_IN_GUID]) {
    return StringFromGUID2(CLSID_OstrelFlvByteStreamHandler, name, CHARS_IN_GUID) != 0;
}

// `parent`\`child`, or false when it does not fit.
bool JoinPath(LPCWSTR parent, LPCWSTR child, WCHAR (&path)[256]) {
    int at = 0;
    for (LPCWSTR part : {parent, L"\\", child}) {
        for (; *part != L'\0'; ++part) {
            // Index 255 is kept for the terminator. The handlers' key has 62 characters, so with
            // the backslash and ".flv" the path ends at 67.
            if (at == 255) {
                return false;
            }
            path[at++] = *part;
        }
    }
    path[at] = L'\0';
    return true;
}

HRESULT RegisterType(LPCWSTR type, LPCWSTR className) {
    WCHAR path[256];
    if (!JoinPath(kByteStreamHandlersKey, type, path)) {
        return E_UNEXPECTED;
    }
    HKEY key = nullptr;
    // Creates missing parents too, and opens a key that exists, leaving values of other handlers
    // in place.
    HRESULT hr = FromRegistryError(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr,
                                                   REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                                                   &key, nullptr));
    if (FAILED(hr)) {
        return hr;
    }
    hr = FromRegistryError(SetStringValue(key, className, kFlvMediaSourceName));
    RegCloseKey(key);
    return hr;
}

HRESULT UnregisterType(LPCWSTR type, LPCWSTR className) {
    WCHAR path[256];
    if (!JoinPath(kByteStreamHandlersKey, type, path)) {
        return E_UNEXPECTED;
    }
    HKEY key = nullptr;
    LONG error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_SET_VALUE, &key);
    if (error == ERROR_FILE_NOT_FOUND) {
        return S_OK;
    }
    if (error != ERROR_SUCCESS) {
        return FromRegistryError(error);
    }
    error = RegDeleteValueW(key, className);
    RegCloseKey(key);
    // A missing value counts as removed, and the key is still tried below, so a repeated
    // unregistration can finish the clean-up.
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) {
        return FromRegistryError(error);
    }
    // Another handler's value for this type keeps the key alive.
    const LPCWSTR emptied[] = {path};
    return FromRegistryError(DeleteMachineKeysIfEmpty(emptied, std::size(emptied)));
}

}  // namespace

HRESULT RegisterMediaSource() {
    WCHAR className[CHARS_IN_GUID];
    if (!ClassName(className)) {
        return E_UNEXPECTED;
    }
    for (LPCWSTR type : kHandledTypes) {
        const HRESULT hr = RegisterType(type, className);
        // Types written before the failure stay registered.
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT UnregisterMediaSource() {
    WCHAR className[CHARS_IN_GUID];
    if (!ClassName(className)) {
        return E_UNEXPECTED;
    }
    for (LPCWSTR type : kHandledTypes) {
        const HRESULT hr = UnregisterType(type, className);
        if (FAILED(hr)) {
            return hr;
        }
    }
    // This has to follow the loop: a type key still present would keep ByteStreamHandlers, and
    // with it every key above, from being empty.
    return FromRegistryError(DeleteMachineKeysIfEmpty(kParentKeys, std::size(kParentKeys)));
}
