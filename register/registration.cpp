/*
 * Holds the module's exported registration entry points and the steps that write its file type
 * under HKEY_CLASSES_ROOT. DllRegisterServer and DllUnregisterServer chain the property handler,
 * the base classes' COM and filter registration, and the media source, stopping at the first
 * failure. DllInstall is separate: it manages the extension key and the check-bytes key, removing
 * each before creating it, because the create steps do not refresh an existing key. Registry
 * handles and identifier strings sit in small holders, so early returns release them.
 */
#include "register/registration.h"

#include "register/media_source_registration.h"
#include "register/property_handler_registration.h"
#include "register/registry_keys.h"
#include "register/setup_data.h"

namespace {

const WCHAR kMediaTypeKey[] = L"Media Type";
const WCHAR kExtensionsKey[] = L"Media Type\\Extensions";
const WCHAR kExtension[] = L".flv";
const WCHAR kSourceFilterValue[] = L"Source Filter";
const WCHAR kMediaTypeValue[] = L"Media Type";
const WCHAR kSubtypeValue[] = L"Subtype";

// Offset, length, mask and bytes in hexadecimal: "FLV" and version 1 at the start of the
// stream. The empty mask compares every bit; without that field the graph takes the bytes for
// the mask and finds no value to match. Entry i is written as the value named i in decimal.
const WCHAR *const kCheckBytes[] = {L"0,4,,464C5601"};
const UINT kCheckBytesCount = sizeof(kCheckBytes) / sizeof(kCheckBytes[0]);

// An open registry key, closed when the holder goes.
class CRegistryKey {
public:
    CRegistryKey() = default;
    // A copy would close the same handle a second time.
    CRegistryKey(const CRegistryKey &) = delete;
    CRegistryKey &operator=(const CRegistryKey &) = delete;
    ~CRegistryKey() { Close(); }

    HKEY Get() const { return m_hKey; }
    // Where an open or create call stores the new handle.
    HKEY *Receive() {
        // Closing first lets a holder be reused without leaking the handle it had.
        Close();
        return &m_hKey;
    }
    void Close() {
        if (m_hKey != nullptr) {
            RegCloseKey(m_hKey);
            m_hKey = nullptr;
        }
    }

private:
    HKEY m_hKey = nullptr;
};

// The string form of an identifier, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; null when there
// was no memory for it.
class CIdentifierString {
public:
    explicit CIdentifierString(REFGUID guid) {
        // On failure the pointer is set to null, which is what callers test and what CoTaskMemFree
        // accepts.
        if (FAILED(StringFromCLSID(guid, &m_psz))) {
            m_psz = nullptr;
        }
    }
    CIdentifierString(const CIdentifierString &) = delete;
    CIdentifierString &operator=(const CIdentifierString &) = delete;
    ~CIdentifierString() { CoTaskMemFree(m_psz); }

    LPCWSTR Get() const { return m_psz; }

private:
    LPOLESTR m_psz = nullptr;
};

bool OpenKey(HKEY hParent, LPCWSTR name, CRegistryKey *key) {
    // A missing key and a refused one both give false; callers cannot tell them apart.
    return RegOpenKeyExW(hParent, name, 0, KEY_ALL_ACCESS, key->Receive()) == ERROR_SUCCESS;
}

bool CreateKey(HKEY hParent, LPCWSTR name, REGSAM access, CRegistryKey *key, bool *created) {
    DWORD disposition = 0;
    if (RegCreateKeyExW(hParent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                        key->Receive(), &disposition) != ERROR_SUCCESS) {
        return false;
    }
    *created = disposition == REG_CREATED_NEW_KEY;
    return true;
}

bool DeleteKeyIfPresent(HKEY hParent, LPCWSTR name) {
    const LONG error = RegDeleteKeyW(hParent, name);
    // A key that is not there already has the wanted state, which makes removal repeatable.
    return error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND;
}

bool SetString(HKEY hKey, LPCWSTR name, LPCWSTR value) {
    return SetStringValue(hKey, name, value) == ERROR_SUCCESS;
}

bool SetIdentifier(HKEY hKey, LPCWSTR name, REFGUID guid) {
    const CIdentifierString text(guid);
    return text.Get() != nullptr && SetString(hKey, name, text.Get());
}

// The value name of check-bytes entry `index`: its decimal digits.
void FormatIndex(UINT index, WCHAR (&name)[11]) {
    // Ten digits hold the largest 32-bit UINT, 4294967295; the caller's eleventh character is for
    // the terminator.
    WCHAR digits[10];
    int count = 0;
    // Digits come out lowest first: 12 is stored as "2", "1" and turned round below. Testing at
    // the end lets 0 yield "0" instead of an empty name.
    do {
        digits[count++] = static_cast<WCHAR>(L'0' + index % 10);
        index /= 10;
    } while (index != 0);
    for (int i = 0; i < count; i++) {
        name[i] = digits[count - 1 - i];
    }
    name[count] = L'\0';
}

bool WriteCheckBytes(HKEY hKey) {
    for (UINT i = 0; i < kCheckBytesCount; i++) {
        WCHAR name[11];
        FormatIndex(i, name);
        if (!SetString(hKey, name, kCheckBytes[i])) {
            return false;
        }
    }
    // Written last, so the key names a source filter only once all its patterns are in place.
    return SetIdentifier(hKey, kSourceFilterValue, CLSID_AsyncReader);
}

// The FLV-subtype key below the open MEDIATYPE_Stream key; deleted again when its values
// cannot be written.
HRESULT CreateSubtypeKey(HKEY hStream, LPCWSTR subtypeName) {
    CRegistryKey subtype;
    bool created = false;
    if (!CreateKey(hStream, subtypeName, KEY_SET_VALUE, &subtype, &created)) {
        return E_FAIL;
    }
    // A key that was there before is reported as success without being written to, and so is never
    // deleted by the clean-up below.
    if (!created || WriteCheckBytes(subtype.Get())) {
        return S_OK;
    }
    // The handle is closed before the key is deleted, as an open handle would keep the deleted key
    // from going away fully.
    subtype.Close();
    RegDeleteKeyW(hStream, subtypeName);
    return E_FAIL;
}

}  // namespace

STDAPI DllRegisterServer() {
    // This step runs first, so if it fails the COM classes and the filter have not been touched.
    if (const HRESULT hr = RegisterPropertyHandler(); FAILED(hr)) {
        return hr;
    }
    HRESULT hr = AMovieDllRegisterServer2(TRUE);
    hr = SUCCEEDED(hr) ? RegisterMediaSource() : hr;
    return hr;
}

STDAPI DllUnregisterServer() {
    if (const HRESULT hr = UnregisterPropertyHandler(); FAILED(hr)) {
        return hr;
    }
    HRESULT hr = AMovieDllRegisterServer2(FALSE);
    // The handler entries are left in place when the base classes' step fails, and that step's
    // error is returned.
    hr = SUCCEEDED(hr) ? UnregisterMediaSource() : hr;
    return hr;
}

STDAPI DllInstall(BOOL bInstall, LPCWSTR /*pszCmdLine*/) {
    // Needed for both directions: it is the whole extension part of an uninstall, and on install
    // it clears the way for CreateExtensionKey, which would otherwise keep old values.
    HRESULT hr = RemoveExtensionKey();
    if (FAILED(hr)) {
        return hr;
    }
    if (!bInstall) {
        return RemoveCheckBytesKey();
    }
    hr = CreateExtensionKey();
    if (FAILED(hr)) {
        return hr;
    }
    hr = RemoveCheckBytesKey();
    if (FAILED(hr)) {
        return hr;
    }
    return CreateCheckBytesKey();
}

HRESULT RemoveExtensionKey() {
    CRegistryKey extensions;
    // The Extensions key itself must exist; only the ".flv" key below it may be missing.
    if (!OpenKey(HKEY_CLASSES_ROOT, kExtensionsKey, &extensions)) {
        return E_FAIL;
    }
    return DeleteKeyIfPresent(extensions.Get(), kExtension) ? S_OK : E_FAIL;
}

HRESULT CreateExtensionKey() {
    CRegistryKey extension;
    bool created = false;
    {
        // The inner scope closes the parent as soon as the child is open; the child's handle does
        // not depend on it.
        CRegistryKey extensions;
        if (!OpenKey(HKEY_CLASSES_ROOT, kExtensionsKey, &extensions) ||
            !CreateKey(extensions.Get(), kExtension, KEY_SET_VALUE, &extension, &created)) {
            return E_FAIL;
        }
    }
    if (!created) {
        return S_OK;
    }
    const HKEY hKey = extension.Get();
    // The chain stops at the first value that cannot be written.
    return SetIdentifier(hKey, kSourceFilterValue, CLSID_AsyncReader) &&
                   SetIdentifier(hKey, kMediaTypeValue, MEDIATYPE_Stream) &&
                   SetIdentifier(hKey, kSubtypeValue, MEDIASUBTYPE_FlvStream)
               ? S_OK
               : E_FAIL;
}

HRESULT RemoveCheckBytesKey() {
    const CIdentifierString streamName(MEDIATYPE_Stream);
    const CIdentifierString subtypeName(MEDIASUBTYPE_FlvStream);
    // A null name would make the open call address the parent key itself, so both strings are
    // checked before any registry access.
    if (streamName.Get() == nullptr || subtypeName.Get() == nullptr) {
        return E_FAIL;
    }
    CRegistryKey mediaType;
    CRegistryKey stream;
    if (!OpenKey(HKEY_CLASSES_ROOT, kMediaTypeKey, &mediaType) ||
        !OpenKey(mediaType.Get(), streamName.Get(), &stream)) {
        return E_FAIL;
    }
    return DeleteKeyIfPresent(stream.Get(), subtypeName.Get()) ? S_OK : E_FAIL;
}

HRESULT CreateCheckBytesKey() {
    const CIdentifierString streamName(MEDIATYPE_Stream);
    const CIdentifierString subtypeName(MEDIASUBTYPE_FlvStream);
    if (streamName.Get() == nullptr || subtypeName.Get() == nullptr) {
        return E_FAIL;
    }
    CRegistryKey mediaType;
    if (!OpenKey(HKEY_CLASSES_ROOT, kMediaTypeKey, &mediaType)) {
        return E_FAIL;
    }
    CRegistryKey stream;
    bool streamCreated = false;
    // Full access is asked because the subtype key is created, and on failure deleted, through
    // this handle.
    if (!CreateKey(mediaType.Get(), streamName.Get(), KEY_ALL_ACCESS, &stream, &streamCreated)) {
        return E_FAIL;
    }
    const HRESULT hr = CreateSubtypeKey(stream.Get(), subtypeName.Get());
    // Only a stream key made by this call is taken back; one that existed may hold other subtypes.
    // RegDeleteKeyW refuses a key with subkeys, so this relies on CreateSubtypeKey having removed
    // its own key first.
    if (FAILED(hr) && streamCreated) {
        stream.Close();
        RegDeleteKeyW(mediaType.Get(), streamName.Get());
    }
    return hr;
}
