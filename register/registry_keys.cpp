/*
 * Shared registry helpers that convert error codes, store strings and delete keys only when
 * nothing is left in them. Deletion runs in the order of the caller's list, so paths must go from
 * the deepest key upwards for a parent to be found empty.
 */
#include "register/registry_keys.h"

namespace {

bool IsEmpty(HKEY key) {
    WCHAR name[256];
    DWORD length = 256;
    // Index 0 is enough to find any entry. Other errors also count as not empty, so a key that
    // cannot be listed is kept.
    if (RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_NO_MORE_ITEMS) {
        return false;
    }
    length = 256;
    return RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) ==
           ERROR_NO_MORE_ITEMS;
}

LONG DeleteIfEmpty(LPCWSTR path) {
    HKEY key = nullptr;
    const LONG error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key);
    if (error == ERROR_FILE_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    if (error != ERROR_SUCCESS) {
        return error;
    }
    const bool empty = IsEmpty(key);
    RegCloseKey(key);
    return empty ? RegDeleteKeyW(HKEY_LOCAL_MACHINE, path) : ERROR_SUCCESS;
}

}  // namespace

LONG DeleteMachineKeysIfEmpty(const LPCWSTR *paths, size_t count) {
    for (size_t i = 0; i < count; i++) {
        const LONG error = DeleteIfEmpty(paths[i]);
        if (error != ERROR_SUCCESS) {
            return error;
        }
    }
    return ERROR_SUCCESS;
}

HRESULT FromRegistryError(LONG error) {
    return HRESULT_FROM_WIN32(static_cast<unsigned int>(error));
}

LONG SetStringValue(HKEY key, LPCWSTR name, LPCWSTR value) {
    // The registry wants bytes, null included: ".flv" gives (4 + 1) * 2 = 10.
    const DWORD size = static_cast<DWORD>((lstrlenW(value) + 1) * sizeof(WCHAR));
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value), size);
}
