/*
 * Keeps filter registrations in the registry, below CLSID\{category}\Instance, and reads them back
 * as plain structures. RegisterFilter checks its whole input first, then replaces the old key with
 * a fresh tree of pins, media types and mediums, and removes that tree again if a write fails.
 * OstrelListRegisteredFilters walks the same tree in the other direction, so value names and
 * numbering have to change on both sides together. Registry errors travel as LONG through the
 * helpers and become an HRESULT at the public methods. The mapper object itself holds nothing but
 * its reference count.
 */
#include "platform/native/filter_mapper.h"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <new>

#include "platform/native/registry.h"

namespace {

// The category that holds the filter categories themselves.
const CLSID kActiveMovieCategories = {
    0xDA4E3DA0, 0xD07D, 0x11D0, {0xBD, 0x50, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};

// Key names have at most 255 characters.
const DWORD kKeyNameBuffer = 256;

// The bits add up to 0xF, the four properties that WritePinFlags stores. CheckRegistration refuses
// anything else, since a further bit such as 0x10 would be lost without notice.
const DWORD kKnownPinFlags =
    REG_PINFLAG_B_ZERO | REG_PINFLAG_B_RENDERER | REG_PINFLAG_B_MANY | REG_PINFLAG_B_OUTPUT;

// An open key, closed when it goes.
class CRegKey {
public:
    CRegKey() = default;
    // A copy would close the same handle a second time.
    CRegKey(const CRegKey &) = delete;
    CRegKey &operator=(const CRegKey &) = delete;
    ~CRegKey() {
        if (m_hKey != nullptr) {
            RegCloseKey(m_hKey);
        }
    }

    // Also creates missing keys along the path, so L"Types\\0" needs no separate call for Types.
    // An object serves for one key: a second Create or Open would overwrite the handle without
    // closing it.
    LONG Create(HKEY parent, const std::wstring &path) {
        return RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_ALL_ACCESS, nullptr, &m_hKey, nullptr);
    }

    // Read access is enough for listing. A missing key comes back as ERROR_FILE_NOT_FOUND, which
    // the callers that look for a container key treat as an empty list.
    LONG Open(HKEY parent, const std::wstring &path) {
        return RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &m_hKey);
    }

    // The handle stays owned by this object and must not outlive it.
    HKEY Get() const { return m_hKey; }

private:
    HKEY m_hKey = nullptr;
};

// The buffer holds the 38 characters of the braced form and the terminator.
std::wstring GuidString(REFGUID guid) {
    WCHAR text[CHARS_IN_GUID];
    StringFromGUID2(guid, text, CHARS_IN_GUID);
    return text;
}

// Returns a reference, not a copy, so the pointed-to GUID has to live as long as the result is
// used.
const GUID &GuidOrNull(const GUID *guid) {
    return guid != nullptr ? *guid : GUID_NULL;
}

// The instance must not contain a backslash, which would move the key a level deeper, where the
// listing does not look. InstanceName sees to that for names from callers.
std::wstring InstancePath(REFCLSID category, const std::wstring &instance) {
    return L"CLSID\\" + GuidString(category) + L"\\Instance\\" + instance;
}

// Wraps the error in the Win32 facility: ERROR_FILE_NOT_FOUND, 2, becomes 0x80070002.
HRESULT ResultFromError(LONG error) {
    return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32((unsigned int)error);
}

// ---------------------------------------------------------------------------------------------
// Writing

LONG SetString(HKEY key, LPCWSTR name, const std::wstring &text) {
    // The size is in bytes and includes the terminator: "abc" is stored as 4 * sizeof(WCHAR).
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                          (DWORD)((text.size() + 1) * sizeof(WCHAR)));
}

LONG SetDword(HKEY key, LPCWSTR name, DWORD number) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&number),
                          sizeof(number));
}

// Stores 1 or 0 whatever the position of the bit: flag 0x8 in flags 0x9 gives 1.
LONG SetFlag(HKEY key, LPCWSTR name, DWORD flags, DWORD flag) {
    return SetDword(key, name, (flags & flag) != 0 ? 1 : 0);
}

// Creates Types\0, Types\1 and so on, and stops at the first error. A null array is fine with a
// count of zero, as the loop then never reads it.
LONG WriteMediaTypes(HKEY pin, UINT count, const REGPINTYPES *types) {
    for (UINT i = 0; i < count; ++i) {
        CRegKey type;
        LONG result = type.Create(pin, L"Types\\" + std::to_wstring(i));
        if (result == ERROR_SUCCESS) {
            result =
                SetString(type.Get(), L"MajorType", GuidString(GuidOrNull(types[i].clsMajorType)));
        }
        if (result == ERROR_SUCCESS) {
            result =
                SetString(type.Get(), L"Subtype", GuidString(GuidOrNull(types[i].clsMinorType)));
        }
        if (result != ERROR_SUCCESS) {
            return result;
        }
    }
    return ERROR_SUCCESS;
}

// The same numbering scheme as the media types. The medium's identifier is held by value, so there
// is no null case here.
LONG WriteMediums(HKEY pin, UINT count, const REGPINMEDIUM *mediums) {
    for (UINT i = 0; i < count; ++i) {
        CRegKey medium;
        LONG result = medium.Create(pin, L"Mediums\\" + std::to_wstring(i));
        if (result == ERROR_SUCCESS) {
            result = SetString(medium.Get(), L"Medium", GuidString(mediums[i].clsMedium));
        }
        if (result == ERROR_SUCCESS) {
            result = SetDword(medium.Get(), L"dw1", mediums[i].dw1);
        }
        if (result == ERROR_SUCCESS) {
            result = SetDword(medium.Get(), L"dw2", mediums[i].dw2);
        }
        if (result != ERROR_SUCCESS) {
            return result;
        }
    }
    return ERROR_SUCCESS;
}

LONG WritePinFlags(HKEY pin, DWORD flags) {
    LONG result = SetFlag(pin, L"Output", flags, REG_PINFLAG_B_OUTPUT);
    if (result == ERROR_SUCCESS) {
        result = SetFlag(pin, L"Rendered", flags, REG_PINFLAG_B_RENDERER);
    }
    if (result == ERROR_SUCCESS) {
        result = SetFlag(pin, L"Zero", flags, REG_PINFLAG_B_ZERO);
    }
    if (result == ERROR_SUCCESS) {
        result = SetFlag(pin, L"Many", flags, REG_PINFLAG_B_MANY);
    }
    return result;
}

// Brings the BOOLs of version 1 into the flag form of version 2, so that both versions share
// WritePinFlags.
DWORD FlagsOfPin(const REGFILTERPINS &pin) {
    return (pin.bOutput ? REG_PINFLAG_B_OUTPUT : 0) | (pin.bRendered ? REG_PINFLAG_B_RENDERER : 0) |
           (pin.bZero ? REG_PINFLAG_B_ZERO : 0) | (pin.bMany ? REG_PINFLAG_B_MANY : 0);
}

LONG WritePin(HKEY pin, const REGFILTERPINS &info) {
    LONG result = ERROR_SUCCESS;
    // Without a name the value is left out, and ReadPin then returns an empty string.
    if (info.strName != nullptr) {
        result = SetString(pin, L"Name", info.strName);
    }
    if (result == ERROR_SUCCESS) {
        result = WritePinFlags(pin, FlagsOfPin(info));
    }
    if (result == ERROR_SUCCESS) {
        result =
            SetString(pin, L"ConnectsToFilter", GuidString(GuidOrNull(info.clsConnectsToFilter)));
    }
    if (result == ERROR_SUCCESS) {
        result = SetString(pin, L"ConnectsToPin",
                           info.strConnectsToPin != nullptr ? info.strConnectsToPin : L"");
    }
    if (result == ERROR_SUCCESS) {
        result = WriteMediaTypes(pin, info.nMediaTypes, info.lpMediaType);
    }
    return result;
}

// Version 2 has no pin name or connection hints, so those values are absent and ReadPin fills in
// empty defaults.
LONG WritePin(HKEY pin, const REGFILTERPINS2 &info) {
    LONG result = WritePinFlags(pin, info.dwFlags);
    if (result == ERROR_SUCCESS) {
        result = SetDword(pin, L"Instances", info.cInstances);
    }
    if (result == ERROR_SUCCESS && info.clsPinCategory != nullptr) {
        result = SetString(pin, L"Category", GuidString(*info.clsPinCategory));
    }
    if (result == ERROR_SUCCESS) {
        result = WriteMediaTypes(pin, info.nMediaTypes, info.lpMediaType);
    }
    if (result == ERROR_SUCCESS) {
        result = WriteMediums(pin, info.nMediums, info.lpMedium);
    }
    return result;
}

// The element type picks the matching WritePin overload. Pin numbers are written without leading
// zeros, which is why the reader sorts them by value.
template <typename Pin>
LONG WritePins(HKEY filter, ULONG count, const Pin *pins) {
    for (ULONG i = 0; i < count; ++i) {
        CRegKey pin;
        LONG result = pin.Create(filter, L"Pins\\" + std::to_wstring(i));
        if (result == ERROR_SUCCESS) {
            result = WritePin(pin.Get(), pins[i]);
        }
        if (result != ERROR_SUCCESS) {
            return result;
        }
    }
    return ERROR_SUCCESS;
}

// Expects a key without old contents. Writing two pins over a registration of three would leave
// Pins\2 behind, and the reader would take it for part of the new one.
LONG WriteFilter(HKEY filter, REFCLSID clsid, LPCWSTR name, const REGFILTER2 &info) {
    LONG result = SetString(filter, L"FriendlyName", name);
    if (result == ERROR_SUCCESS) {
        result = SetString(filter, L"CLSID", GuidString(clsid));
    }
    if (result == ERROR_SUCCESS) {
        result = SetDword(filter, L"Merit", info.dwMerit);
    }
    if (result == ERROR_SUCCESS) {
        // Whatever is not version 1 is read as version 2 here; CheckRegistration has already ruled
        // out other numbers.
        result = info.dwVersion == 1 ? WritePins(filter, info.cPins, info.rgPins)
                                     : WritePins(filter, info.cPins2, info.rgPins2);
    }
    return result;
}

// Everything the registration points at must be there before the old registration goes.
HRESULT CheckRegistration(const REGFILTER2 &info) {
    if (info.dwVersion == 1) {
        // A null array is an error only when the count says there is something in it.
        if (info.cPins > 0 && info.rgPins == nullptr) {
            return E_POINTER;
        }
        for (ULONG i = 0; i < info.cPins; ++i) {
            if (info.rgPins[i].nMediaTypes > 0 && info.rgPins[i].lpMediaType == nullptr) {
                return E_POINTER;
            }
        }
        return S_OK;
    }
    // Comes before the version 2 fields are read, because with an unknown version the union's
    // contents have no known meaning.
    if (info.dwVersion != 2) {
        return E_INVALIDARG;
    }
    if (info.cPins2 > 0 && info.rgPins2 == nullptr) {
        return E_POINTER;
    }
    for (ULONG i = 0; i < info.cPins2; ++i) {
        const REGFILTERPINS2 &pin = info.rgPins2[i];
        if ((pin.nMediaTypes > 0 && pin.lpMediaType == nullptr) ||
            (pin.nMediums > 0 && pin.lpMedium == nullptr)) {
            return E_POINTER;
        }
        // 0x9 passes, since it lies within 0xF; 0x18 leaves 0x10 after masking and is refused.
        if ((pin.dwFlags & ~kKnownPinFlags) != 0) {
            return E_INVALIDARG;
        }
    }
    return S_OK;
}

// The key name of a registration: the instance name, or the filter's identifier.
HRESULT InstanceName(LPCOLESTR instance, REFCLSID filter, std::wstring *name) {
    // Null selects the default name, the filter's own identifier in braces.
    if (instance == nullptr) {
        *name = GuidString(filter);
        return S_OK;
    }
    *name = instance;
    // An empty name would leave the path ending at Instance, the parent of the whole category,
    // which the callers then delete as a tree. The output is set even when the name is refused, so
    // look at the result first.
    return name->empty() || name->find(L'\\') != std::wstring::npos ? E_INVALIDARG : S_OK;
}

// ---------------------------------------------------------------------------------------------
// Reading

std::wstring QueryString(HKEY key, LPCWSTR name) {
    DWORD type = 0;
    DWORD size = 0;
    // The first call passes no buffer and asks just for type and size. A missing value and one of
    // another type both give an empty string.
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return std::wstring();
    }
    // One element more than the data needs and filled with zeros, so that a value stored without a
    // terminator still ends inside the buffer.
    std::vector<WCHAR> text(size / sizeof(WCHAR) + 1, L'\0');
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(text.data()), &size) !=
        ERROR_SUCCESS) {
        return std::wstring();
    }
    return std::wstring(text.data());  // up to the first null, terminated or not
}

// A missing value, another type or a wrong size gives 0, the same as a stored 0. Flags that were
// never written therefore read as off.
DWORD QueryDword(HKEY key, LPCWSTR name) {
    DWORD number = 0;
    DWORD type = 0;
    DWORD size = sizeof(number);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(&number), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(number)) {
        return 0;
    }
    return number;
}

// Missing or malformed text gives GUID_NULL. It is returned explicitly so that the result does not
// depend on what a failed conversion leaves in guid.
GUID QueryGuid(HKEY key, LPCWSTR name) {
    GUID guid = GUID_NULL;
    std::wstring text = QueryString(key, name);
    if (FAILED(CLSIDFromString(text.c_str(), &guid))) {
        return GUID_NULL;
    }
    return guid;
}

// The subkey names of key; ERROR_SUCCESS also when there are none.
LONG SubkeyNames(HKEY key, std::vector<std::wstring> *names) {
    names->clear();
    for (DWORD index = 0;; ++index) {
        WCHAR name[kKeyNameBuffer];
        // Set anew in each round, because the call replaces the buffer size with the length of the
        // name, without terminator. Left alone, a short name would make the next, longer one fail.
        DWORD count = kKeyNameBuffer;
        LONG result = RegEnumKeyExW(key, index, name, &count, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS) {
            return ERROR_SUCCESS;
        }
        if (result != ERROR_SUCCESS) {
            return result;
        }
        names->emplace_back(name, count);
    }
}

// The keys "0", "1", ... below path, in numeric order; others are not ours and are skipped.
LONG IndexedSubkeys(HKEY key, LPCWSTR path, std::vector<std::wstring> *names) {
    names->clear();
    CRegKey parent;
    LONG result = parent.Open(key, path);
    // The writer creates the parent along with its first entry, so a pin without mediums has no
    // Mediums key. That is an empty list, not an error.
    if (result == ERROR_FILE_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    if (result == ERROR_SUCCESS) {
        result = SubkeyNames(parent.Get(), names);
    }
    auto isIndex = [](const std::wstring &name) {
        // At most nine digits, so the largest number is 999999999 and wcstoul cannot overflow in
        // the comparison below.
        return name.find_first_not_of(L"0123456789") == std::wstring::npos && name.size() < 10;
    };
    names->erase(std::remove_if(names->begin(), names->end(),
                                [&](const std::wstring &name) { return !isIndex(name); }),
                 names->end());
    // Compares as numbers: as text, "10" would come before "2" and the pins would change their
    // order.
    std::sort(names->begin(), names->end(), [](const std::wstring &a, const std::wstring &b) {
        return wcstoul(a.c_str(), nullptr, 10) < wcstoul(b.c_str(), nullptr, 10);
    });
    for (std::wstring &name : *names) {
        // The names become paths relative to key, such as Pins\0, so the callers open them from
        // the key they already have.
        name = std::wstring(path) + L"\\" + name;
    }
    return result;
}

// Appends to the lists, so info must be freshly constructed. Absent values become defaults, while
// a subkey that cannot be enumerated or opened ends the reading with its error.
LONG ReadPin(HKEY pin, OstrelRegisteredPin *info) {
    info->name = QueryString(pin, L"Name");
    info->flags = (QueryDword(pin, L"Output") ? REG_PINFLAG_B_OUTPUT : 0) |
                  (QueryDword(pin, L"Rendered") ? REG_PINFLAG_B_RENDERER : 0) |
                  (QueryDword(pin, L"Zero") ? REG_PINFLAG_B_ZERO : 0) |
                  (QueryDword(pin, L"Many") ? REG_PINFLAG_B_MANY : 0);
    info->instances = QueryDword(pin, L"Instances");
    info->connectsToFilter = QueryGuid(pin, L"ConnectsToFilter");
    info->connectsToPin = QueryString(pin, L"ConnectsToPin");
    info->category = QueryGuid(pin, L"Category");

    std::vector<std::wstring> paths;
    LONG result = IndexedSubkeys(pin, L"Types", &paths);
    for (size_t i = 0; result == ERROR_SUCCESS && i < paths.size(); ++i) {
        CRegKey type;
        result = type.Open(pin, paths[i]);
        if (result == ERROR_SUCCESS) {
            info->mediaTypes.push_back(OstrelRegisteredMediaType{
                QueryGuid(type.Get(), L"MajorType"), QueryGuid(type.Get(), L"Subtype")});
        }
    }
    if (result == ERROR_SUCCESS) {
        // Reuses the list of paths, which IndexedSubkeys empties first.
        result = IndexedSubkeys(pin, L"Mediums", &paths);
    }
    for (size_t i = 0; result == ERROR_SUCCESS && i < paths.size(); ++i) {
        CRegKey medium;
        result = medium.Open(pin, paths[i]);
        if (result == ERROR_SUCCESS) {
            info->mediums.push_back(OstrelRegisteredMedium{QueryGuid(medium.Get(), L"Medium"),
                                                           QueryDword(medium.Get(), L"dw1"),
                                                           QueryDword(medium.Get(), L"dw2")});
        }
    }
    return result;
}

LONG ReadFilter(HKEY filter, OstrelRegisteredFilter *info) {
    info->clsid = QueryGuid(filter, L"CLSID");
    info->name = QueryString(filter, L"FriendlyName");
    info->merit = QueryDword(filter, L"Merit");
    std::vector<std::wstring> paths;
    LONG result = IndexedSubkeys(filter, L"Pins", &paths);
    for (size_t i = 0; result == ERROR_SUCCESS && i < paths.size(); ++i) {
        CRegKey pin;
        result = pin.Open(filter, paths[i]);
        if (result == ERROR_SUCCESS) {
            // The entry is added before it is read, so after an error the last one may be
            // incomplete. OstrelListRegisteredFilters drops the whole result in that case.
            info->pins.emplace_back();
            result = ReadPin(pin.Get(), &info->pins.back());
        }
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// The mapper object

class CFilterMapper final : public IFilterMapper2 {
public:
    // Starts with the creator's own reference, which OstrelCreateFilterMapper2 gives back.
    CFilterMapper() : m_cRef(1) {}
    CFilterMapper(const CFilterMapper &) = delete;
    CFilterMapper &operator=(const CFilterMapper &) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IFilterMapper2)) {
            *ppv = static_cast<IFilterMapper2 *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }

    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local because m_cRef no longer exists after the delete.
        ULONG count = --m_cRef;
        if (count == 0) {
            delete this;
        }
        return count;
    }

    // A category is itself an instance, filed below kActiveMovieCategories under its identifier.
    // An existing entry is not deleted first; its three values are overwritten.
    STDMETHODIMP CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit,
                                LPCWSTR Description) override {
        if (Description == nullptr) {
            return E_POINTER;
        }
        CRegKey key;
        LONG result = key.Create(HKEY_CLASSES_ROOT,
                                 InstancePath(kActiveMovieCategories, GuidString(clsidCategory)));
        if (result == ERROR_SUCCESS) {
            result = SetString(key.Get(), L"FriendlyName", Description);
        }
        if (result == ERROR_SUCCESS) {
            result = SetString(key.Get(), L"CLSID", GuidString(clsidCategory));
        }
        if (result == ERROR_SUCCESS) {
            result = SetDword(key.Get(), L"Merit", dwCategoryMerit);
        }
        return ResultFromError(result);
    }

    STDMETHODIMP UnregisterFilter(const CLSID *pclsidCategory, LPCOLESTR szInstance,
                                  REFCLSID Filter) override {
        std::wstring instance;
        HRESULT hr = InstanceName(szInstance, Filter, &instance);
        if (FAILED(hr)) {
            return hr;
        }
        const CLSID &category =
            pclsidCategory != nullptr ? *pclsidCategory : CLSID_LegacyAmFilterCategory;
        // Removes the key with its pins and types. An instance that is not there is reported as an
        // error, unlike in RegisterFilter, where it is expected.
        return ResultFromError(
            RegDeleteTreeW(HKEY_CLASSES_ROOT, InstancePath(category, instance).c_str()));
    }

    STDMETHODIMP RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker **ppMoniker,
                                const CLSID *pclsidCategory, LPCOLESTR szInstance,
                                const REGFILTER2 *prf2) override {
        if (Name == nullptr || prf2 == nullptr) {
            return E_POINTER;
        }
        // Monikers are not supplied, so asking for one is refused before the registry is touched
        // and an existing registration stays as it was.
        if (ppMoniker != nullptr) {
            return E_NOTIMPL;
        }
        std::wstring instance;
        HRESULT hr = InstanceName(szInstance, clsidFilter, &instance);
        // Both checks must pass before the deletion below; faulty input would otherwise cost the
        // caller the old registration.
        if (SUCCEEDED(hr)) {
            hr = CheckRegistration(*prf2);
        }
        if (FAILED(hr)) {
            return hr;
        }
        const CLSID &category =
            pclsidCategory != nullptr ? *pclsidCategory : CLSID_LegacyAmFilterCategory;
        const std::wstring path = InstancePath(category, instance);
        LONG result = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
        // Not found is the normal case for a first registration.
        if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
            return ResultFromError(result);
        }
        {
            // The inner block closes the key before the cleanup below deletes it.
            CRegKey filter;
            result = filter.Create(HKEY_CLASSES_ROOT, path);
            if (result != ERROR_SUCCESS) {
                return ResultFromError(result);
            }
            result = WriteFilter(filter.Get(), clsidFilter, Name, *prf2);
        }
        if (result != ERROR_SUCCESS) {
            // No half registration stays behind to be taken for a whole one.
            RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
        }
        // Reports the error of the failed write, not the outcome of the cleanup.
        return ResultFromError(result);
    }

    STDMETHODIMP EnumMatchingFilters(IEnumMoniker **ppEnum, DWORD, BOOL, DWORD, BOOL, DWORD,
                                     const GUID *, const REGPINMEDIUM *, const CLSID *, BOOL, BOOL,
                                     DWORD, const GUID *, const REGPINMEDIUM *,
                                     const CLSID *) override {
        // The output is cleared although the call fails, so that the caller does not go on with a
        // stale pointer.
        if (ppEnum != nullptr) {
            *ppEnum = nullptr;
        }
        return E_NOTIMPL;
    }

private:
    // Private, so that outside code can neither delete the object nor put it on the stack; Release
    // is the way out.
    ~CFilterMapper() = default;

    std::atomic<ULONG> m_cRef;
};

}  // namespace

HRESULT OstrelCreateFilterMapper2(REFIID riid, void **ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    CFilterMapper *mapper = new (std::nothrow) CFilterMapper();
    if (mapper == nullptr) {
        return E_OUTOFMEMORY;
    }
    // On success the count goes from 1 to 2 and the Release below brings it back to 1, the
    // caller's reference. For an unknown interface it stays at 1, and the same Release destroys
    // the object.
    HRESULT hr = mapper->QueryInterface(riid, ppv);
    mapper->Release();
    return hr;
}

// Lists one category, the legacy one when pclsidCategory is null. Previous contents of the vector
// are discarded.
HRESULT OstrelListRegisteredFilters(const CLSID *pclsidCategory,
                                    std::vector<OstrelRegisteredFilter> *filters) {
    if (filters == nullptr) {
        return E_POINTER;
    }
    filters->clear();
    const CLSID &category =
        pclsidCategory != nullptr ? *pclsidCategory : CLSID_LegacyAmFilterCategory;
    CRegKey instances;
    LONG result =
        instances.Open(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidString(category) + L"\\Instance");
    // A category in which nothing was registered gives S_OK and an empty list.
    if (result == ERROR_FILE_NOT_FOUND) {
        return S_OK;
    }
    std::vector<std::wstring> names;
    if (result == ERROR_SUCCESS) {
        result = SubkeyNames(instances.Get(), &names);
    }
    for (size_t i = 0; result == ERROR_SUCCESS && i < names.size(); ++i) {
        CRegKey filter;
        // Opened relative to the Instance key, so the bare name is enough. Instance names are free
        // text, so they are neither filtered nor sorted as the numbered keys are.
        result = filter.Open(instances.Get(), names[i]);
        if (result == ERROR_SUCCESS) {
            filters->emplace_back();
            filters->back().instance = names[i];
            result = ReadFilter(filter.Get(), &filters->back());
        }
    }
    if (result != ERROR_SUCCESS) {
        // All or nothing: one unreadable registration empties the list, so that a partial one is
        // not taken for the whole.
        filters->clear();
    }
    return ResultFromError(result);
}
