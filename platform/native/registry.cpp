/*
 * Provides the Win32 registry calls on top of a RegistryStore. A handle is only a number that maps
 * to a path and its granted rights, so a call resolves it, extends the path by any subkey, and
 * looks the key up afresh inside RegistryTransact. A key deleted behind an open handle is
 * therefore noticed instead of leaving a dangling pointer. Handles and denied keys share one state
 * under a mutex, which is released before a transaction starts. The Ostrel functions at the end
 * set up and clear the faults that make calls fail.
 */
#include "platform/native/registry.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/native/registry_store.h"

namespace {

// A key named by its root and the names below it, as a handle or a fault refers to it.
struct KeyPath {
    int root;
    // From the root downwards; empty for the root key itself.
    std::vector<std::wstring> names;
};

struct OpenKey {
    KeyPath path;
    REGSAM access;
};

// A fault set by OstrelRegistryDenyAccess. The flags say which operations on this path are
// refused.
struct DeniedKey {
    KeyPath path;
    DWORD flags;
};

struct RegistryState {
    // Guards the handles, nextHandle and the denied list. The helpers take it themselves and it is
    // not recursive, so none of them may be called with it held.
    std::mutex lock;
    std::map<ULONG_PTR, OpenKey> handles;
    ULONG_PTR nextHandle = 0x100;  // never reused, so a closed handle stays invalid
    std::vector<DeniedKey> denied;
};

RegistryState &State() {
    static RegistryState state;
    return state;
}

// Returns -1 for anything that is not one of the three supported roots; callers then treat the key
// as an ordinary handle.
int PredefinedRoot(HKEY key) {
    if (key == HKEY_CLASSES_ROOT) {
        return REGISTRY_ROOT_CLASSES;
    }
    if (key == HKEY_CURRENT_USER) {
        return REGISTRY_ROOT_CURRENT_USER;
    }
    if (key == HKEY_LOCAL_MACHINE) {
        return REGISTRY_ROOT_LOCAL_MACHINE;
    }
    return -1;
}

// Predefined roots need no table entry and carry full access. Other handles are copied out under
// the lock, so the caller's OpenKey stays valid even if another thread closes the handle. Success
// says nothing about whether the key still exists.
LONG ResolveHandle(HKEY key, OpenKey *open) {
    int root = PredefinedRoot(key);
    if (root >= 0) {
        open->path.root = root;
        open->path.names.clear();
        open->access = KEY_ALL_ACCESS;
        return ERROR_SUCCESS;
    }
    RegistryState &state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    auto found = state.handles.find((ULONG_PTR)key);
    if (found == state.handles.end()) {
        return ERROR_INVALID_HANDLE;
    }
    *open = found->second;
    return ERROR_SUCCESS;
}

HKEY AddHandle(const KeyPath &path, REGSAM access) {
    RegistryState &state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    ULONG_PTR value = state.nextHandle;
    // Every open adds an entry of its own, so two handles on one key have separate rights and are
    // closed separately.
    state.nextHandle += 4;
    state.handles[value] = OpenKey{path, access};
    return (HKEY)value;
}

// Generic rights mapped to key rights, the view flags dropped: there is one view natively.
REGSAM GrantedAccess(REGSAM desired) {
    // Specific rights pass through unchanged, and each generic bit is replaced by its set.
    // GENERIC_READ | KEY_SET_VALUE, for example, becomes KEY_READ | KEY_SET_VALUE. Later checks
    // can then test for specific rights alone.
    REGSAM granted = desired & ~(REGSAM)(KEY_WOW64_RES | GENERIC_READ | GENERIC_WRITE |
                                         GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
    if (desired & GENERIC_READ) {
        granted |= KEY_READ;
    }
    if (desired & GENERIC_WRITE) {
        granted |= KEY_WRITE;
    }
    if (desired & GENERIC_EXECUTE) {
        granted |= KEY_EXECUTE;
    }
    if (desired & (GENERIC_ALL | MAXIMUM_ALLOWED)) {
        granted |= KEY_ALL_ACCESS;
    }
    return granted;
}

bool HasAccess(const OpenKey &open, REGSAM required) {
    // All the required bits must be present; having some of them is not enough.
    return (open.access & required) == required;
}

// The key of a handle opened with at least the `required` rights.
LONG ResolveHandleWithAccess(HKEY key, REGSAM required, OpenKey *open) {
    const LONG result = ResolveHandle(key, open);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    return HasAccess(*open, required) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// "A\B\C" below a key; a trailing backslash is tolerated, a leading or doubled one is not.
LONG SplitSubKey(LPCWSTR subKey, std::vector<std::wstring> *names) {
    names->clear();
    if (subKey == nullptr || subKey[0] == L'\0') {
        return ERROR_SUCCESS;
    }
    const WCHAR *p = subKey;
    while (*p != L'\0') {
        const WCHAR *start = p;
        while (*p != L'\0' && *p != L'\\') {
            ++p;
        }
        if (p == start) {
            return ERROR_BAD_PATHNAME;
        }
        if ((size_t)(p - start) > REGISTRY_MAX_KEY_NAME) {
            return ERROR_INVALID_PARAMETER;
        }
        names->emplace_back(start, p);
        if (*p == L'\\') {
            ++p;
        }
    }
    return ERROR_SUCCESS;
}

// The key a call names: the handle's key, then lpSubKey below it.
LONG ResolveTarget(HKEY key, LPCWSTR subKey, OpenKey *base, KeyPath *target) {
    // The handle's rights are not tested here. They come back in base for callers that need them.
    LONG result = ResolveHandle(key, base);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    std::vector<std::wstring> names;
    result = SplitSubKey(subKey, &names);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    *target = base->path;
    target->names.insert(target->names.end(), names.begin(), names.end());
    return ERROR_SUCCESS;
}

// Whether prefix names path or a key above it.
bool PathStartsWith(const KeyPath &path, const KeyPath &prefix) {
    // Besides ruling out a shorter path, the length test keeps the index below within path.names.
    if (path.root != prefix.root || path.names.size() < prefix.names.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.names.size(); ++i) {
        if (RegistryCompareNames(path.names[i], prefix.names[i]) != 0) {
            return false;
        }
    }
    return true;
}

bool SamePath(const KeyPath &a, const KeyPath &b) {
    return a.names.size() == b.names.size() && PathStartsWith(a, b);
}

// Matches the exact key only, so a denied key does not affect the keys below it.
bool IsDenied(const KeyPath &path, DWORD flag) {
    RegistryState &state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    for (const DeniedKey &denied : state.denied) {
        if ((denied.flags & flag) != 0 && SamePath(denied.path, path)) {
            return true;
        }
    }
    return false;
}

// Whether deleting the key at path, or only what is below it, would remove a protected key.
bool IsDeleteDenied(const KeyPath &path, bool includingKey) {
    RegistryState &state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // Here the protected key is tested for lying at or below the path, the reverse of asking what
    // is above it. With A\B\C protected, deleting A\B is refused. With A\B itself protected,
    // emptying A\B is allowed, because includingKey is false and 2 names are not more than 2.
    for (const DeniedKey &denied : state.denied) {
        if ((denied.flags & OSTREL_REGISTRY_DENY_DELETE) != 0 &&
            PathStartsWith(denied.path, path) &&
            (includingKey || denied.path.names.size() > path.names.size())) {
            return true;
        }
    }
    return false;
}

RegistryKey *FindKey(RegistryStore *store, const KeyPath &path) {
    return RegistryFindPath(store, path.root, path.names);
}

// Runs operation on the key of an open handle, which may have been deleted since.
LONG TransactOnKey(const KeyPath &path,
                   const std::function<LONG(RegistryStore *, RegistryKey *, bool *)> &operation) {
    return RegistryTransact([&](RegistryStore *store, bool *changed) {
        RegistryKey *key = FindKey(store, path);
        if (key == nullptr) {
            return (LONG)ERROR_KEY_DELETED;
        }
        return operation(store, key, changed);
    });
}

// A null name stands for the key's unnamed value, which is stored under the empty string.
std::wstring ValueName(LPCWSTR name) {
    return name != nullptr ? std::wstring(name) : std::wstring();
}

// Copies a name into a caller's buffer of *count characters, reporting its length.
LONG CopyName(const std::wstring &name, LPWSTR buffer, LPDWORD count) {
    // The buffer must have room for the terminator, but the reported length leaves it out. "Run"
    // needs a count of at least 4 and sets it to 3. When the buffer is too small, the count and
    // the buffer stay untouched.
    if (name.size() + 1 > *count) {
        return ERROR_MORE_DATA;
    }
    name.copy(buffer, name.size());
    buffer[name.size()] = L'\0';
    *count = (DWORD)name.size();
    return ERROR_SUCCESS;
}

// The query protocol shared by RegQueryValueExW and RegEnumValueW.
LONG CopyValueData(const RegistryValue &value, LPDWORD type, LPBYTE data, LPDWORD size) {
    if (type != nullptr) {
        *type = value.type;
    }
    if (size == nullptr) {
        return ERROR_SUCCESS;
    }
    // With a null data pointer this is a size query: the size is reported and the call succeeds. A
    // buffer that is too small gets no data, only the needed size with ERROR_MORE_DATA, and the
    // type has been written by then.
    DWORD needed = (DWORD)value.data.size();
    if (data != nullptr) {
        if (*size < needed) {
            *size = needed;
            return ERROR_MORE_DATA;
        }
        if (needed > 0) {
            memcpy(data, value.data.data(), needed);
        }
    }
    *size = needed;
    return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                   PHKEY phkResult) {
    UNREFERENCED_PARAMETER(ulOptions);
    if (phkResult == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *phkResult = nullptr;
    OpenKey base;
    KeyPath target;
    LONG result = ResolveTarget(hKey, lpSubKey, &base, &target);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    // Tested before the lookup, so a denied key reports ERROR_ACCESS_DENIED whether or not it
    // exists.
    if (IsDenied(target, OSTREL_REGISTRY_DENY_OPEN)) {
        return ERROR_ACCESS_DENIED;
    }
    // The transaction runs on the base key, although only the target matters, to tell a deleted
    // handle key (ERROR_KEY_DELETED) from a missing subkey (ERROR_FILE_NOT_FOUND).
    result = TransactOnKey(base.path, [&](RegistryStore *store, RegistryKey *, bool *) {
        return FindKey(store, target) != nullptr ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (result == ERROR_SUCCESS) {
        *phkResult = AddHandle(target, GrantedAccess(samDesired));
    }
    return result;
}

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                     PHKEY phkResult, LPDWORD lpdwDisposition) {
    UNREFERENCED_PARAMETER(Reserved);
    UNREFERENCED_PARAMETER(lpClass);
    UNREFERENCED_PARAMETER(dwOptions);
    UNREFERENCED_PARAMETER(lpSecurityAttributes);
    if (phkResult == nullptr || lpSubKey == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *phkResult = nullptr;
    OpenKey base;
    KeyPath target;
    LONG result = ResolveTarget(hKey, lpSubKey, &base, &target);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (target.names.size() > REGISTRY_MAX_DEPTH) {
        return ERROR_INVALID_PARAMETER;
    }
    if (IsDenied(target, OSTREL_REGISTRY_DENY_CREATE)) {
        return ERROR_ACCESS_DENIED;
    }
    bool created = false;
    result = TransactOnKey(base.path, [&](RegistryStore *, RegistryKey *key, bool *changed) {
        // Reset inside the operation so that the answer describes this run alone.
        created = false;
        // The walk starts at the base key and adds whatever is missing. With a base of 1 name and
        // the subkey "A\B" it handles names 1 and 2. An empty subkey skips the loop and yields
        // another handle on the base key.
        for (size_t i = base.path.names.size(); i < target.names.size(); ++i) {
            RegistryKey *subkey = RegistryFindSubkey(key, target.names[i]);
            if (subkey == nullptr) {
                subkey = RegistryAddSubkey(key, target.names[i]);
                // A new key has no subkeys, so once one level is created the rest are too. The
                // flag therefore also tells whether the last key is new, as the disposition
                // requires.
                created = true;
            }
            key = subkey;
        }
        *changed = created;
        return (LONG)ERROR_SUCCESS;
    });
    if (result != ERROR_SUCCESS) {
        return result;
    }
    *phkResult = AddHandle(target, GrantedAccess(samDesired));
    if (lpdwDisposition != nullptr) {
        *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY hKey) {
    // Predefined roots are not in the table, so closing one succeeds and changes nothing.
    if (PredefinedRoot(hKey) >= 0) {
        return ERROR_SUCCESS;
    }
    RegistryState &state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.handles.erase((ULONG_PTR)hKey) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                    const BYTE *lpData, DWORD cbData) {
    UNREFERENCED_PARAMETER(Reserved);
    OpenKey open;
    // The rights are checked further down rather than while resolving, so invalid arguments are
    // reported ahead of missing access.
    LONG result = ResolveHandle(hKey, &open);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    std::wstring name = ValueName(lpValueName);
    if ((lpData == nullptr && cbData != 0) || name.size() > REGISTRY_MAX_VALUE_NAME) {
        return ERROR_INVALID_PARAMETER;
    }
    if (!HasAccess(open, KEY_SET_VALUE) || IsDenied(open.path, OSTREL_REGISTRY_DENY_SET_VALUE)) {
        return ERROR_ACCESS_DENIED;
    }
    // The caller's bytes are copied before the transaction. A null pointer gets this far only with
    // a length of 0, which gives an empty value.
    std::vector<BYTE> data(lpData, lpData + cbData);
    return TransactOnKey(open.path, [&](RegistryStore *, RegistryKey *key, bool *changed) {
        RegistryValue *value = RegistryFindValue(key, name);
        // A new value goes at the end, and an existing one is changed in place, so overwriting
        // does not alter the index RegEnumValueW gives it.
        if (value == nullptr) {
            key->values.push_back(RegistryValue{name, dwType, data});
        } else {
            value->type = dwType;
            value->data = data;
        }
        *changed = true;
        return (LONG)ERROR_SUCCESS;
    });
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData) {
    if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    OpenKey open;
    LONG result = ResolveHandleWithAccess(hKey, KEY_QUERY_VALUE, &open);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    std::wstring name = ValueName(lpValueName);
    RegistryValue found;
    result = TransactOnKey(open.path, [&](RegistryStore *, RegistryKey *key, bool *) {
        RegistryValue *value = RegistryFindValue(key, name);
        if (value == nullptr) {
            return (LONG)ERROR_FILE_NOT_FOUND;
        }
        // The value is copied out so that the caller's buffers are filled after the transaction,
        // when the pointer into the store can no longer be relied on.
        found = *value;
        return (LONG)ERROR_SUCCESS;
    });
    if (result != ERROR_SUCCESS) {
        return result;
    }
    return CopyValueData(found, lpType, lpData, lpcbData);
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    OpenKey open;
    LONG result = ResolveHandleWithAccess(hKey, KEY_SET_VALUE, &open);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    if (IsDenied(open.path, OSTREL_REGISTRY_DENY_SET_VALUE)) {
        return ERROR_ACCESS_DENIED;
    }
    std::wstring name = ValueName(lpValueName);
    return TransactOnKey(open.path, [&](RegistryStore *, RegistryKey *key, bool *changed) {
        for (auto value = key->values.begin(); value != key->values.end(); ++value) {
            if (RegistryCompareNames(value->name, name) == 0) {
                // Erasing invalidates the iterator, so the operation returns at once instead of
                // continuing the loop.
                key->values.erase(value);
                *changed = true;
                return (LONG)ERROR_SUCCESS;
            }
        }
        return (LONG)ERROR_FILE_NOT_FOUND;
    });
}

namespace {

// Removes the key at target from its parent; with subkeys only when wholeTree is set.
LONG DeleteKeyAt(const OpenKey &base, const KeyPath &target, bool wholeTree) {
    if (target.names.empty()) {
        return ERROR_ACCESS_DENIED;  // a root key cannot be deleted
    }
    // Passing true covers the target and everything below it. A protected subkey thus blocks the
    // deletion even when the whole tree was asked for.
    if (IsDeleteDenied(target, true)) {
        return ERROR_ACCESS_DENIED;
    }
    KeyPath parentPath = target;
    parentPath.names.pop_back();
    return TransactOnKey(base.path, [&](RegistryStore *store, RegistryKey *, bool *changed) {
        RegistryKey *parent = FindKey(store, parentPath);
        // The parent is needed as well as the key, because removal works on the parent's list of
        // subkeys. If either is missing, the answer is ERROR_FILE_NOT_FOUND.
        RegistryKey *key = parent != nullptr ? FindKey(store, target) : nullptr;
        if (key == nullptr) {
            return (LONG)ERROR_FILE_NOT_FOUND;
        }
        if (!wholeTree && !key->subkeys.empty()) {
            return (LONG)ERROR_ACCESS_DENIED;
        }
        RegistryRemoveSubkey(parent, target.names.back());
        *changed = true;
        return (LONG)ERROR_SUCCESS;
    });
}

}  // namespace

LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    // Only null is refused. An empty string names the handle's own key, which is deleted if it has
    // no subkeys; later calls through the handle then get ERROR_KEY_DELETED.
    if (lpSubKey == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    OpenKey base;
    KeyPath target;
    LONG result = ResolveTarget(hKey, lpSubKey, &base, &target);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    return DeleteKeyAt(base, target, false);
}

LONG RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
    OpenKey base;
    KeyPath target;
    LONG result = ResolveTarget(hKey, lpSubKey, &base, &target);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    // Null and the empty string differ here: "" deletes the handle's own key with its tree, while
    // null removes the contents and keeps the key.
    if (lpSubKey != nullptr) {
        return DeleteKeyAt(base, target, true);
    }
    // Empty the handle's own key, which stays.
    if (!HasAccess(base, DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE) ||
        IsDeleteDenied(base.path, false)) {
        return ERROR_ACCESS_DENIED;
    }
    return TransactOnKey(base.path, [&](RegistryStore *, RegistryKey *key, bool *changed) {
        // The right to set values is required only if there are values to remove, which is known
        // only once the key has been looked up.
        if (!key->values.empty() && !HasAccess(base, KEY_SET_VALUE)) {
            return (LONG)ERROR_ACCESS_DENIED;
        }
        *changed = !key->values.empty() || !key->subkeys.empty();
        key->values.clear();
        key->subkeys.clear();
        return (LONG)ERROR_SUCCESS;
    });
}

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                   LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (lpName == nullptr || lpcchName == nullptr || lpReserved != nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    OpenKey open;
    LONG result = ResolveHandleWithAccess(hKey, KEY_ENUMERATE_SUB_KEYS, &open);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    std::wstring name;
    result = TransactOnKey(open.path, [&](RegistryStore *, RegistryKey *key, bool *) {
        // The index is a position in the current list, so adding or deleting keys during an
        // enumeration can shift what the next index returns.
        if (dwIndex >= key->subkeys.size()) {
            return (LONG)ERROR_NO_MORE_ITEMS;
        }
        name = key->subkeys[dwIndex].name;
        return (LONG)ERROR_SUCCESS;
    });
    if (result != ERROR_SUCCESS) {
        return result;
    }
    result = CopyName(name, lpName, lpcchName);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    // No class names or write times are kept, so the class is reported as empty and the time as
    // zero. The terminator is written only if the class buffer has room for it.
    if (lpcchClass != nullptr) {
        if (lpClass != nullptr && *lpcchClass > 0) {
            lpClass[0] = L'\0';
        }
        *lpcchClass = 0;
    }
    if (lpftLastWriteTime != nullptr) {
        lpftLastWriteTime->dwLowDateTime = 0;
        lpftLastWriteTime->dwHighDateTime = 0;
    }
    return ERROR_SUCCESS;
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpValueName == nullptr || lpcchValueName == nullptr || lpReserved != nullptr ||
        (lpData != nullptr && lpcbData == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    OpenKey open;
    LONG result = ResolveHandleWithAccess(hKey, KEY_QUERY_VALUE, &open);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    RegistryValue found;
    result = TransactOnKey(open.path, [&](RegistryStore *, RegistryKey *key, bool *) {
        if (dwIndex >= key->values.size()) {
            return (LONG)ERROR_NO_MORE_ITEMS;
        }
        found = key->values[dwIndex];
        return (LONG)ERROR_SUCCESS;
    });
    if (result != ERROR_SUCCESS) {
        return result;
    }
    // The name is written before the data. If the data then does not fit, lpcchValueName already
    // holds the length without the terminator, so a caller must restore it before trying again: a
    // count of 4 for "Run" comes back as 3, which is too small.
    result = CopyName(found.name, lpValueName, lpcchValueName);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    return CopyValueData(found, lpType, lpData, lpcbData);
}

void OstrelRegistryDenyAccess(HKEY hRoot, LPCWSTR lpSubKey, DWORD flags) {
    OpenKey base;
    KeyPath target;
    // A path that cannot be resolved is ignored without any report. The key itself need not exist.
    if (ResolveTarget(hRoot, lpSubKey, &base, &target) != ERROR_SUCCESS) {
        return;
    }
    RegistryState &state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    for (auto denied = state.denied.begin(); denied != state.denied.end(); ++denied) {
        // Dropping the old entry first keeps one entry per path, so new flags replace the earlier
        // ones instead of adding to them. Flags of 0 just lift the denial. The break is needed
        // because erase invalidates the iterator.
        if (SamePath(denied->path, target)) {
            state.denied.erase(denied);
            break;
        }
    }
    if (flags != 0) {
        state.denied.push_back(DeniedKey{target, flags});
    }
}

void OstrelRegistryInterruptCommits(BOOL interrupt) {
    RegistrySetCommitInterrupted(interrupt != FALSE);
}

// Open handles and the stored keys are left alone; only the faults are cleared. The inner block
// ends the lock before the call into the store.
void OstrelRegistryResetFaults() {
    {
        RegistryState &state = State();
        std::lock_guard<std::mutex> guard(state.lock);
        state.denied.clear();
    }
    RegistrySetCommitInterrupted(false);
}
