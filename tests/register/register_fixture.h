// What the registration tests share: readers and writers of the native registry below
// HKEY_CLASSES_ROOT, and the key paths and identifier strings the module registers.
#ifndef OSTREL_TESTS_REGISTER_REGISTER_FIXTURE_H
#define OSTREL_TESTS_REGISTER_REGISTER_FIXTURE_H

#include <string>
#include <vector>

#include "platform/win32.h"

namespace regtest {

const std::wstring kFilterClsid = L"{6A3F2C1D-8E47-4B90-A5D2-3C71E9F04B68}";
const std::wstring kFlvSubtype = L"{B29E7D45-13C6-4F8A-9E0B-57D4A2C86F13}";
const std::wstring kStreamType = L"{E436EB83-524F-11CE-9F53-0020AF0BA770}";
const std::wstring kAsyncReader = L"{E436EBB5-524F-11CE-9F53-0020AF0BA770}";
const std::wstring kLegacyCategory = L"{083863F1-70DE-11D0-BD40-00A0C911CE86}";

const std::wstring kExtensionsKey = L"Media Type\\Extensions";
const std::wstring kExtensionKey = kExtensionsKey + L"\\.flv";
const std::wstring kStreamKey = L"Media Type\\" + kStreamType;
const std::wstring kCheckBytesKey = kStreamKey + L"\\" + kFlvSubtype;
const std::wstring kClassKey = L"CLSID\\" + kFilterClsid;
const std::wstring kServerKey = kClassKey + L"\\InprocServer32";
const std::wstring kMapperKey = L"CLSID\\" + kLegacyCategory + L"\\Instance\\" + kFilterClsid;

inline bool KeyExists(const std::wstring &path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// The names RegEnumKeyExW (subkeys) or RegEnumValueW (values) lists, in enumeration order;
// empty when the key is missing.
inline std::vector<std::wstring> EnumeratedNames(const std::wstring &path, bool values) {
    std::vector<std::wstring> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return names;
    }
    for (DWORD i = 0;; i++) {
        WCHAR name[256];
        DWORD length = 256;
        const LONG error =
            values ? RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr)
                   : RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (error != ERROR_SUCCESS) {
            break;
        }
        names.emplace_back(name, length);
    }
    RegCloseKey(key);
    return names;
}

// Subkey names in enumeration order; empty when the key is missing.
inline std::vector<std::wstring> SubkeyNames(const std::wstring &path) {
    return EnumeratedNames(path, false);
}

// Value names in the order first written ("" is the default value); empty when the key is
// missing.
inline std::vector<std::wstring> ValueNames(const std::wstring &path) {
    return EnumeratedNames(path, true);
}

// A REG_SZ value stored with its terminating null, or a text saying what was found instead.
inline std::wstring StringValue(const std::wstring &path, const std::wstring &name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return L"<no key>";
    }
    DWORD type = 0;
    DWORD size = 0;
    std::vector<WCHAR> text;
    LONG error = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
    if (error == ERROR_SUCCESS) {
        text.resize(size / sizeof(WCHAR) + 1);
        error = RegQueryValueExW(key, name.c_str(), nullptr, &type,
                                 reinterpret_cast<BYTE *>(text.data()), &size);
    }
    RegCloseKey(key);
    if (error != ERROR_SUCCESS) {
        return L"<no value>";
    }
    const size_t count = size / sizeof(WCHAR);
    if (type != REG_SZ || size % sizeof(WCHAR) != 0 || count == 0 || text[count - 1] != L'\0') {
        return L"<not a terminated string>";
    }
    return std::wstring(text.data(), count - 1);
}

inline void CreateKey(const std::wstring &path) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS) {
        RegCloseKey(key);
    }
}

// Creates the key when it is missing.
inline void SetString(const std::wstring &path, const std::wstring &name,
                      const std::wstring &value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return;
    }
    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
}

inline void DeleteTree(const std::wstring &path) {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
}

}  // namespace regtest

#endif  // OSTREL_TESTS_REGISTER_REGISTER_FIXTURE_H
