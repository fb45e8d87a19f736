// The Win32 registry functions of the native build, over a store kept in one text file (see
// registry_store.h): $OSTREL_REGISTRY, else $XDG_DATA_HOME/ostrel/registry, else
// ~/.local/share/ostrel/registry. Every call reads the current store, so several processes
// share it; changes are written atomically under a lock file.
//
// As on Windows: key and value names are case-insensitive and keep the case they were created
// with; subkeys enumerate in name order, values in the order they were first set; a key with
// subkeys cannot be deleted by RegDeleteKeyW; value operations and enumeration check the access
// the handle was opened with; a handle whose key was deleted fails with ERROR_KEY_DELETED
// (natively, handles name a path: once a key of that name exists again, the handle works on it).
// Natively there are three independent roots, no security descriptors, no volatile keys (every
// key persists), no class names and no last-write times (reported as zero).
#pragma once

#include "platform/native/kernel.h"
#include "platform/native/win_types.h"

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))

#define ERROR_BAD_PATHNAME 161L

#define DELETE 0x00010000L
#define READ_CONTROL 0x00020000L
#define WRITE_DAC 0x00040000L
#define WRITE_OWNER 0x00080000L
#define SYNCHRONIZE 0x00100000L
#define STANDARD_RIGHTS_REQUIRED 0x000F0000L
#define STANDARD_RIGHTS_READ READ_CONTROL
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#define STANDARD_RIGHTS_EXECUTE READ_CONTROL
#define STANDARD_RIGHTS_ALL 0x001F0000L
#define MAXIMUM_ALLOWED 0x02000000L
#define GENERIC_READ 0x80000000L
#define GENERIC_WRITE 0x40000000L
#define GENERIC_EXECUTE 0x20000000L
#define GENERIC_ALL 0x10000000L

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_WOW64_RES 0x0300
#define KEY_READ                                                                      \
    ((STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) & \
     (~SYNCHRONIZE))
#define KEY_WRITE ((STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & (~SYNCHRONIZE))
#define KEY_EXECUTE ((KEY_READ) & (~SYNCHRONIZE))
#define KEY_ALL_ACCESS                                                             \
    ((STANDARD_RIGHTS_ALL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | \
      KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | KEY_CREATE_LINK) &                     \
     (~SYNCHRONIZE))

#define REG_OPTION_RESERVED 0x00000000L
#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE 0x00000001L
#define REG_OPTION_CREATE_LINK 0x00000002L
#define REG_OPTION_BACKUP_RESTORE 0x00000004L
#define REG_OPTION_OPEN_LINK 0x00000008L

#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_QWORD 11
#define REG_QWORD_LITTLE_ENDIAN 11

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
typedef FILETIME *PFILETIME;
typedef FILETIME *LPFILETIME;

// A null or empty lpSubKey names hKey itself.
LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                   PHKEY phkResult);
// Creates lpSubKey and any missing keys on the way; *lpdwDisposition (optional) tells
// REG_CREATED_NEW_KEY from REG_OPENED_EXISTING_KEY.
LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, const LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                     PHKEY phkResult, LPDWORD lpdwDisposition);
LONG RegCloseKey(HKEY hKey);

// The bytes are stored as given: a REG_SZ string includes its terminating null in cbData.
LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                    const BYTE *lpData, DWORD cbData);
// With lpData null, reports the size only; ERROR_MORE_DATA with the size when it is too small.
LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData);
LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);

// ERROR_ACCESS_DENIED when the key has subkeys.
LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
// Deletes lpSubKey with everything below it; a null lpSubKey empties hKey but keeps it.
LONG RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);

LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                   LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

#ifdef UNICODE
#define RegOpenKeyEx RegOpenKeyExW
#define RegCreateKeyEx RegCreateKeyExW
#define RegSetValueEx RegSetValueExW
#define RegQueryValueEx RegQueryValueExW
#define RegDeleteValue RegDeleteValueW
#define RegDeleteKey RegDeleteKeyW
#define RegDeleteTree RegDeleteTreeW
#define RegEnumKeyEx RegEnumKeyExW
#define RegEnumValue RegEnumValueW
#endif

// ---------------------------------------------------------------------------------------------
// Native only: fault injection for tests. Faults belong to the process, not to the store.

// RegOpenKeyExW naming the key fails with ERROR_ACCESS_DENIED.
#define OSTREL_REGISTRY_DENY_OPEN 0x1
// RegCreateKeyExW naming the key fails with ERROR_ACCESS_DENIED, whether or not it exists.
#define OSTREL_REGISTRY_DENY_CREATE 0x2
// RegSetValueExW and RegDeleteValueW on the key fail with ERROR_ACCESS_DENIED.
#define OSTREL_REGISTRY_DENY_SET_VALUE 0x4
// RegDeleteKeyW and RegDeleteTreeW of the key (or of a key above it) fail with
// ERROR_ACCESS_DENIED.
#define OSTREL_REGISTRY_DENY_DELETE 0x8

// Replaces the denied operations on the key lpSubKey below the predefined key hRoot (matched
// case-insensitively, however the key is reached); flags 0 lifts them.
void OstrelRegistryDenyAccess(HKEY hRoot, LPCWSTR lpSubKey, DWORD flags);
// While set, every change is written to a temporary file beside the store, synced, and never
// renamed over it, as if the process died at that moment; the call fails with ERROR_CANTWRITE.
void OstrelRegistryInterruptCommits(BOOL interrupt);
// Lifts every denial and the commit interruption.
void OstrelRegistryResetFaults();
