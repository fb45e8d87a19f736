// The store behind the native registry functions: a tree of keys and values per root key,
// kept in one text file that every operation reads and, when it changed something, replaces
// atomically while holding a lock against other threads and processes.
//
// The file is UTF-8 text, one line per key header and per value:
//
//   OSTREL-REGISTRY 1
//
//   [HKEY_CLASSES_ROOT\CLSID\{6A3F2C1D-8E47-4B90-A5D2-3C71E9F04B68}]
//   @="Ostrel FLV Splitter"        the default value, a REG_SZ
//   "Merit"=dword:00600000          a REG_DWORD
//   "FilterData"=hex:02,00,60,00    a REG_BINARY
//   "Paths"=hex(7):61,00,00,00      any other type, or a REG_SZ that is not one terminated string
//
// Every key below a root has a header, its values follow in the order they were first set. In
// names and strings, "%{hex}" stands for a character that cannot appear as itself.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/native/win_types.h"

enum RegistryRoot {
    REGISTRY_ROOT_CLASSES,
    REGISTRY_ROOT_CURRENT_USER,
    REGISTRY_ROOT_LOCAL_MACHINE,
    REGISTRY_ROOT_COUNT
};

// Windows limits: key names of 255 characters, value names of 16383, 512 levels of keys.
#define REGISTRY_MAX_KEY_NAME 255
#define REGISTRY_MAX_VALUE_NAME 16383
#define REGISTRY_MAX_DEPTH 512

struct RegistryValue {
    std::wstring name;
    DWORD type;
    std::vector<BYTE> data;
};

struct RegistryKey {
    std::wstring name;
    std::vector<RegistryValue> values;  // in the order first written
    std::vector<RegistryKey> subkeys;   // in RegistryCompareNames order
};

struct RegistryStore {
    RegistryKey roots[REGISTRY_ROOT_COUNT];
};

// Case-insensitive ordering of key and value names; zero when they name the same thing.
int RegistryCompareNames(const std::wstring &a, const std::wstring &b);

RegistryKey *RegistryFindSubkey(RegistryKey *key, const std::wstring &name);
// Inserts a new, empty subkey in order; the name must not exist yet.
RegistryKey *RegistryAddSubkey(RegistryKey *key, const std::wstring &name);
void RegistryRemoveSubkey(RegistryKey *key, const std::wstring &name);
RegistryValue *RegistryFindValue(RegistryKey *key, const std::wstring &name);

// The key at path below root, or null when a key on the way is missing.
RegistryKey *RegistryFindPath(RegistryStore *store, int root,
                              const std::vector<std::wstring> &path);

std::string RegistryFormat(const RegistryStore &store);
// ERROR_SUCCESS, or ERROR_BADDB for text that RegistryFormat cannot have written.
LONG RegistryParse(const std::string &text, RegistryStore *store);

// $OSTREL_REGISTRY, else $XDG_DATA_HOME/ostrel/registry, else ~/.local/share/ostrel/registry.
std::string RegistryStorePath();

// Runs operation on the current contents of the store. When the operation succeeds and sets
// its second argument, the store is written back before the lock is released. Returns the
// operation's result, or the error that kept the store from being read or written.
LONG RegistryTransact(const std::function<LONG(RegistryStore *, bool *)> &operation);

// Test hook: when set, every commit writes and syncs its temporary file but stops short of the
// rename, as a process dying at that moment would, and fails with ERROR_CANTWRITE.
void RegistrySetCommitInterrupted(bool interrupted);
