// The native registry: Win32 semantics over the file store, persistence across processes,
// atomic commits and the fault hooks.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/native/registry.h"
#include "platform/native/registry_store.h"
#include "tests/support/files.h"
#include "tests/support/temp_registry.h"

namespace {

// Each test gets its own store in a fresh directory.
class RegistryTest : public ::testing::Test {
protected:
    // A fatal assertion here makes gtest skip the test body, so no test runs against a store that
    // could not be set up. The paths are copied because tests read, overwrite and stat the file
    // directly.
    void SetUp() override {
        ASSERT_TRUE(registry_.ok());
        directory_ = registry_.directory();
        storePath_ = registry_.path();
    }

    std::string ReadFile(const std::string &path) const { return fixture::ReadWholeFile(path); }

    // Replaces the whole store file behind the registry's back, with no commit involved. The
    // stream is flushed and closed when it goes out of scope, so the text is on disk before the
    // next registry call.
    void WriteStore(const std::string &text) const {
        std::ofstream file(storePath_, std::ios::binary | std::ios::trunc);
        file << text;
    }

    fixture::TempRegistry registry_;
    std::string directory_;
    std::string storePath_;
};

// A key handle closed when it goes.
struct Key {
    // A null handle means there is nothing to close. A test that closes the handle by hand must
    // therefore set it to null afterwards, or the destructor would close it a second time.
    ~Key() {
        if (handle != nullptr) {
            RegCloseKey(handle);
        }
    }
    HKEY handle = nullptr;
};

// The call writes straight into key->handle without closing what was there, so a Key that is used
// again has to be closed first. A caller that does not need to know whether the key was new can
// leave disposition null.
LONG Create(HKEY parent, LPCWSTR path, Key *key, DWORD *disposition = nullptr,
            REGSAM access = KEY_ALL_ACCESS) {
    return RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                           &key->handle, disposition);
}

LONG Open(HKEY parent, LPCWSTR path, Key *key, REGSAM access = KEY_ALL_ACCESS) {
    return RegOpenKeyExW(parent, path, 0, access, &key->handle);
}

// For tests that only need the key to exist: the result is worked out first, then the local Key
// closes the handle on the way out.
LONG CreatePath(HKEY parent, LPCWSTR path) {
    Key key;
    return Create(parent, path, &key);
}

// Every failure counts as absent, not just a missing key: a denied open or a damaged store gives
// false too. Tests that care about the reason compare the error code from Open instead.
bool Exists(HKEY parent, LPCWSTR path) {
    Key key;
    return Open(parent, path, &key, KEY_READ) == ERROR_SUCCESS;
}

// The registry counts bytes, not characters, and the terminating null is part of the stored data.
// "Both" is therefore written as (4 + 1) * sizeof(WCHAR) bytes.
LONG SetString(HKEY key, LPCWSTR name, const std::wstring &text) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                          (DWORD)((text.size() + 1) * sizeof(WCHAR)));
}

LONG SetDword(HKEY key, LPCWSTR name, DWORD number) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&number),
                          sizeof(number));
}

// The raw bytes and type of a value, or the error.
LONG Query(HKEY key, LPCWSTR name, DWORD *type, std::vector<BYTE> *data) {
    // Two calls: the first passes no buffer and learns the size, the second fills a buffer of
    // exactly that size. The buffer is resized only after the first call succeeds, so on a missing
    // value data keeps its old contents.
    DWORD size = 0;
    LONG result = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    data->assign(size, 0);
    return RegQueryValueExW(key, name, nullptr, type, data->data(), &size);
}

std::wstring QueryString(HKEY key, LPCWSTR name) {
    DWORD type = 0;
    std::vector<BYTE> data;
    // The size check protects the subtraction below, which would wrap around for data shorter than
    // one character. The last character is taken to be the null and dropped unseen, so this suits
    // only strings stored with their terminator. Every failure, including a wrong type, gives
    // "<missing>".
    if (Query(key, name, &type, &data) != ERROR_SUCCESS || type != REG_SZ ||
        data.size() < sizeof(WCHAR)) {
        return L"<missing>";
    }
    return std::wstring(reinterpret_cast<const WCHAR *>(data.data()),
                        data.size() / sizeof(WCHAR) - 1);
}

std::vector<std::wstring> SubkeyNames(HKEY key) {
    std::vector<std::wstring> names;
    for (DWORD index = 0;; ++index) {
        WCHAR name[256];
        // The count goes in as the buffer size and comes back as the name length without the null,
        // so it has to be set again on each round. A name of 255 characters just fits with its
        // null.
        DWORD count = 256;
        if (RegEnumKeyExW(key, index, name, &count, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            return names;
        }
        names.emplace_back(name, count);
    }
}

std::vector<std::wstring> ValueNames(HKEY key) {
    std::vector<std::wstring> names;
    // Index 0 upwards until the first error, which ends the list whatever its cause. The indexes
    // describe one enumeration only if nobody changes the key meanwhile, so tests call this when
    // no writer is running.
    for (DWORD index = 0;; ++index) {
        WCHAR name[256];
        DWORD count = 256;
        if (RegEnumValueW(key, index, name, &count, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            return names;
        }
        names.emplace_back(name, count);
    }
}

// Runs body in a child process; true when it exits with 0.
bool RunInChild(const std::function<bool()> &body) {
    pid_t child = fork();
    if (child == 0) {
        // The child leaves through _exit so that it runs neither the destructors of the fixture it
        // inherited nor the exit handlers and buffered output of the test program. Locals inside
        // body are still destroyed, because body has returned by then.
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    // A failed fork gives -1, which waitpid would take as "any child", so child > 0 is tested
    // first. A child killed by a signal fails WIFEXITED and counts as false.
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

TEST_F(RegistryTest, CreateReportsWhetherTheKeyWasNew) {
    DWORD disposition = 0;
    Key flv;
    ASSERT_EQ(Create(HKEY_CLASSES_ROOT, L"Media Type\\Extensions\\.flv", &flv, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, (DWORD)REG_CREATED_NEW_KEY);

    Key again;
    ASSERT_EQ(Create(HKEY_CLASSES_ROOT, L"Media Type\\Extensions\\.flv", &again, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, (DWORD)REG_OPENED_EXISTING_KEY);

    // The keys on the way were created too, and a key opened from a handle is the same key.
    Key extensions;
    ASSERT_EQ(Create(HKEY_CLASSES_ROOT, L"Media Type\\Extensions", &extensions, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, (DWORD)REG_OPENED_EXISTING_KEY);
    Key viaHandle;
    ASSERT_EQ(Create(extensions.handle, L".flv", &viaHandle, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, (DWORD)REG_OPENED_EXISTING_KEY);
    // Written through one handle and read through another that was opened by a different route,
    // which shows that both lead to the same stored key and not to copies.
    ASSERT_EQ(SetString(viaHandle.handle, L"Subtype", L"x"), ERROR_SUCCESS);
    EXPECT_EQ(QueryString(flv.handle, L"Subtype"), L"x");

    // The three roots are separate.
    EXPECT_FALSE(Exists(HKEY_CURRENT_USER, L"Media Type"));
    EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, L"Media Type"));
}

TEST_F(RegistryTest, OpenAndCreateReportBadPathsAndMissingKeys) {
    Key key;
    // A value that is not null, so that finding null afterwards proves the failed open cleared the
    // handle. It also matters for cleanup, since the destructor would otherwise try to close this
    // made-up handle.
    key.handle = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(Open(HKEY_CLASSES_ROOT, L"CLSID", &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key.handle, nullptr);
    // A leading separator and a doubled one both produce an empty key name, which is a bad path.
    // The single name of 256 characters is well formed but too long, and gets a different error.
    EXPECT_EQ(Create(HKEY_CLASSES_ROOT, L"\\CLSID", &key), ERROR_BAD_PATHNAME);
    EXPECT_EQ(Create(HKEY_CLASSES_ROOT, L"CLSID\\\\x", &key), ERROR_BAD_PATHNAME);
    EXPECT_EQ(Create(HKEY_CLASSES_ROOT, std::wstring(256, L'k').c_str(), &key),
              ERROR_INVALID_PARAMETER);
    // This number is neither one of the predefined roots nor a handle the registry gave out.
    EXPECT_EQ(Create(reinterpret_cast<HKEY>(0x12345), L"CLSID", &key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(key.handle, nullptr);
}

struct ValueCase {
    const char *label;
    DWORD type;
    std::vector<BYTE> data;
    LPCWSTR name;
};

TEST_F(RegistryTest, ValuesKeepTheirTypeAndBytes) {
    const std::wstring text = L"Ostrel FLV Splitter";
    // The pointer arithmetic is in characters before the cast to bytes, so the range covers the 19
    // characters and the null: 20 * sizeof(WCHAR) bytes.
    std::vector<BYTE> string(reinterpret_cast<const BYTE *>(text.c_str()),
                             reinterpret_cast<const BYTE *>(text.c_str() + text.size() + 1));
    // One character shorter, which removes exactly the null. The bytes must come back at this
    // length: the registry stores what it is given and does not add a terminator.
    std::vector<BYTE> unterminated(string.begin(), string.end() - sizeof(WCHAR));
    const ValueCase cases[] = {
        {"default string", REG_SZ, string, nullptr},
        {"named string", REG_SZ, string, L"ThreadingModel"},
        {"string without null", REG_SZ, unterminated, L"Raw"},
        {"dword", REG_DWORD, {0x00, 0x00, 0x60, 0x00}, L"Merit"},
        {"binary", REG_BINARY, {0x02, 0x00, 0xFF, 0x10, 0x00}, L"FilterData"},
        {"empty binary", REG_BINARY, {}, L"Empty"},
        {"other type", REG_MULTI_SZ, {'a', 0, 0, 0, 0, 0, 0, 0}, L"Multi"},
    };
    Key key;
    ASSERT_EQ(Create(HKEY_CLASSES_ROOT, L"CLSID\\{6A3F2C1D-8E47-4B90-A5D2-3C71E9F04B68}", &key),
              ERROR_SUCCESS);
    // All values are written before any is read, so a value that overwrote or disturbed another
    // would show up in the second loop. The null name in the first case stands for the key's
    // default value.
    for (const ValueCase &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(
            RegSetValueExW(key.handle, c.name, 0, c.type, c.data.data(), (DWORD)c.data.size()),
            ERROR_SUCCESS);
    }
    // Read back through a fresh handle, so every value went through the file.
    Key reader;
    ASSERT_EQ(Open(HKEY_CLASSES_ROOT, L"CLSID\\{6A3F2C1D-8E47-4B90-A5D2-3C71E9F04B68}", &reader,
                   KEY_READ),
              ERROR_SUCCESS);
    for (const ValueCase &c : cases) {
        SCOPED_TRACE(c.label);
        DWORD type = 0;
        std::vector<BYTE> data;
        ASSERT_EQ(Query(reader.handle, c.name, &type, &data), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(data, c.data);
    }
    EXPECT_EQ(QueryString(reader.handle, L""), text);  // "" and null both name the default
}

TEST_F(RegistryTest, QueryFollowsTheBufferProtocol) {
    Key key;
    ASSERT_EQ(Create(HKEY_CLASSES_ROOT, L"Media Type", &key), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key.handle, L"Source Filter", L"{E436EBB5}"), ERROR_SUCCESS);
    // "{E436EBB5}" has 10 characters, and the stored null makes 11.
    const DWORD needed = 11 * sizeof(WCHAR);

    DWORD type = 0;
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key.handle, L"Source Filter", nullptr, &type, nullptr, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(type, (DWORD)REG_SZ);

    // Eight bytes are too few for 11 characters at either common width of WCHAR. The failed call
    // must still report the full size, because a caller relies on it to allocate a larger buffer
    // and try again.
    BYTE small[8];
    size = sizeof(small);
    EXPECT_EQ(RegQueryValueExW(key.handle, L"Source Filter", nullptr, &type, small, &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, needed);

    EXPECT_EQ(RegQueryValueExW(key.handle, L"Missing", nullptr, &type, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    // A null name asks for the default value, which has not been set on this key, so it is missing
    // like any other name.
    EXPECT_EQ(RegQueryValueExW(key.handle, nullptr, nullptr, &type, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    // A buffer without a size cannot be filled within bounds, so the call is refused even though
    // the value exists.
    EXPECT_EQ(RegQueryValueExW(key.handle, L"Source Filter", nullptr, &type, small, nullptr),
              ERROR_INVALID_PARAMETER);

    // Setting again replaces the value in place.
    ASSERT_EQ(SetDword(key.handle, L"source filter", 7), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(key.handle), std::vector<std::wstring>{L"Source Filter"});
    ASSERT_EQ(RegDeleteValueW(key.handle, L"SOURCE FILTER"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key.handle, L"Source Filter"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, NamesAreCaseInsensitiveAndKeepTheirCase) {
    Key key;
    ASSERT_EQ(Create(HKEY_CLASSES_ROOT, L"CLSID\\{6a3f2c1d-8e47}\\InprocServer32", &key),
              ERROR_SUCCESS);
    ASSERT_EQ(SetString(key.handle, L"ThreadingModel", L"Both"), ERROR_SUCCESS);

    Key other;
    ASSERT_EQ(Open(HKEY_CLASSES_ROOT, L"clsid\\{6A3F2C1D-8E47}\\INPROCSERVER32", &other),
              ERROR_SUCCESS);
    EXPECT_EQ(QueryString(other.handle, L"threadingmodel"), L"Both");

    DWORD disposition = 0;
    Key again;
    ASSERT_EQ(Create(HKEY_CLASSES_ROOT, L"Clsid", &again, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, (DWORD)REG_OPENED_EXISTING_KEY);
    // The key was opened above with upper-case digits, but enumeration returns the lower-case
    // spelling it was created with. Opening or creating an existing key under another spelling
    // does not rename it.
    EXPECT_EQ(SubkeyNames(again.handle), std::vector<std::wstring>{L"{6a3f2c1d-8e47}"});

    // Beyond ASCII too, as Windows compares upper-case forms.
    ASSERT_EQ(CreatePath(HKEY_CLASSES_ROOT, L"\u00C4pfel"), ERROR_SUCCESS);
    EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, L"\u00E4PFEL"));
}

TEST_F(RegistryTest, EnumerationOrderAndBuffers) {
    Key key;
    ASSERT_EQ(Create(HKEY_CLASSES_ROOT, L"Media Type", &key), ERROR_SUCCESS);
    for (LPCWSTR name : {L"zeta", L"Alpha", L"beta", L"{E436EB83}"}) {
        ASSERT_EQ(CreatePath(key.handle, name), ERROR_SUCCESS);
    }
    for (LPCWSTR name : {L"Source Filter", L"0", L"Media Type"}) {
        ASSERT_EQ(SetDword(key.handle, name, 1), ERROR_SUCCESS);
    }
    // Subkeys come back sorted by name: created as zeta, Alpha, beta, {E436EB83}, they are listed
    // with zeta third. The brace sorts after the letters.
    EXPECT_EQ(SubkeyNames(key.handle),
              (std::vector<std::wstring>{L"Alpha", L"beta", L"zeta", L"{E436EB83}"}));
    // Values, unlike subkeys, keep the order in which they were first set. Code that compares
    // ValueNames with a list depends on this.
    EXPECT_EQ(ValueNames(key.handle),
              (std::vector<std::wstring>{L"Source Filter", L"0", L"Media Type"}));

    WCHAR name[5];
    DWORD count = 5;  // "Alpha" needs 6 with its null
    EXPECT_EQ(RegEnumKeyExW(key.handle, 0, name, &count, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    // Set again because the failed call may have changed it. Index 4 is one past the four subkeys,
    // and the end of the list is reported although the buffer is small.
    count = 5;
    EXPECT_EQ(RegEnumKeyExW(key.handle, 4, name, &count, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);

    WCHAR valueName[32];
    DWORD valueCount = 32;
    DWORD type = 0;
    // The name buffer is large enough, so the error below can only come from the data: a DWORD
    // needs 4 bytes and only 2 are offered. The size then reports the 4 that are needed.
    BYTE data[2];
    DWORD size = sizeof(data);
    EXPECT_EQ(RegEnumValueW(key.handle, 1, valueName, &valueCount, nullptr, &type, data, &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof(DWORD));
    valueCount = 32;
    EXPECT_EQ(
        RegEnumValueW(key.handle, 3, valueName, &valueCount, nullptr, &type, nullptr, nullptr),
        ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryTest, DeleteKeyRefusesKeysWithSubkeys) {
    ASSERT_EQ(CreatePath(HKEY_CLASSES_ROOT, L"Media Type\\{E436EB83}\\{B29E7D45}"), ERROR_SUCCESS);
    // A refused deletion must change nothing, which is why the next line looks for the child. Once
    // the child is gone, the same call succeeds further down.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"Media Type\\{E436EB83}"), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, L"Media Type\\{E436EB83}\\{B29E7D45}"));

    Key stream;
    ASSERT_EQ(Open(HKEY_CLASSES_ROOT, L"Media Type\\{E436EB83}", &stream), ERROR_SUCCESS);
    // The path is relative to the open handle and in another case than the key was created with.
    // The second call shows that the first one really removed the key.
    EXPECT_EQ(RegDeleteKeyW(stream.handle, L"{b29e7d45}"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(stream.handle, L"{B29E7D45}"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"Media Type\\{E436EB83}"), ERROR_SUCCESS);
    EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, L"Media Type"));

    // The open handle now names a deleted key.
    EXPECT_EQ(SetDword(stream.handle, L"x", 1), ERROR_KEY_DELETED);
    EXPECT_EQ(CreatePath(stream.handle, L"child"), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(stream.handle), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(stream.handle), ERROR_INVALID_HANDLE);
    // The handle was closed by hand above, so the destructor must find nothing left to close.
    stream.handle = nullptr;

    // An empty path names the root itself, which cannot be deleted.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L""), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryTest, DeleteTreeRemovesEverythingBelow) {
    Key server;
    ASSERT_EQ(Create(HKEY_CLASSES_ROOT, L"CLSID\\{6A3F}\\InprocServer32", &server), ERROR_SUCCESS);
    ASSERT_EQ(SetString(server.handle, L"ThreadingModel", L"Both"), ERROR_SUCCESS);
    ASSERT_EQ(CreatePath(HKEY_CLASSES_ROOT, L"CLSID\\{6A3F}\\Other\\Deeper"), ERROR_SUCCESS);
    ASSERT_EQ(CreatePath(HKEY_CLASSES_ROOT, L"CLSID\\{083863F1}"), ERROR_SUCCESS);

    // Takes {6A3F} with its values and both branches, in one call and whatever the case of the
    // path. The sibling {083863F1} must survive, and a second call finds nothing to delete.
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, L"CLSID\\{6a3f}"), ERROR_SUCCESS);
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, L"CLSID\\{6A3F}"));
    EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, L"CLSID\\{083863F1}"));
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, L"CLSID\\{6A3F}"), ERROR_FILE_NOT_FOUND);

    // A null subkey empties the key itself, which stays.
    Key clsid;
    ASSERT_EQ(Open(HKEY_CLASSES_ROOT, L"CLSID", &clsid), ERROR_SUCCESS);
    // Gives the key a value of its own beside the remaining subkey, so the next call has both
    // kinds of content to remove.
    ASSERT_EQ(SetDword(clsid.handle, L"Count", 1), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(clsid.handle, nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(SubkeyNames(clsid.handle).empty());
    EXPECT_TRUE(ValueNames(clsid.handle).empty());
    EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, L"CLSID"));
}

TEST_F(RegistryTest, HandlesGrantOnlyTheAccessAskedFor) {
    ASSERT_EQ(CreatePath(HKEY_CLASSES_ROOT, L"Media Type\\Extensions\\.flv"), ERROR_SUCCESS);
    Key setOnly;
    ASSERT_EQ(Open(HKEY_CLASSES_ROOT, L"Media Type\\Extensions", &setOnly, KEY_SET_VALUE),
              ERROR_SUCCESS);
    EXPECT_EQ(SetDword(setOnly.handle, L"x", 1), ERROR_SUCCESS);
    DWORD size = 0;
    // The right to set values does not include reading them or listing subkeys. The value exists,
    // having just been written through this very handle, so only the missing right can make the
    // query fail.
    EXPECT_EQ(RegQueryValueExW(setOnly.handle, L"x", nullptr, nullptr, nullptr, &size),
              ERROR_ACCESS_DENIED);
    WCHAR name[16];
    DWORD count = 16;
    EXPECT_EQ(RegEnumKeyExW(setOnly.handle, 0, name, &count, nullptr, nullptr, nullptr, nullptr),
              ERROR_ACCESS_DENIED);

    Key readOnly;
    ASSERT_EQ(Open(HKEY_CLASSES_ROOT, L"Media Type\\Extensions", &readOnly, KEY_READ),
              ERROR_SUCCESS);
    // Reading rights allow the listing two lines down, but no change to values and no emptying of
    // the key.
    EXPECT_EQ(SetDword(readOnly.handle, L"x", 2), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(readOnly.handle, L"x"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SubkeyNames(readOnly.handle), std::vector<std::wstring>{L".flv"});
    EXPECT_EQ(RegDeleteTreeW(readOnly.handle, nullptr), ERROR_ACCESS_DENIED);
    // Deleting a subkey depends on the subkey, not on the parent handle's access.
    EXPECT_EQ(RegDeleteKeyW(readOnly.handle, L".flv"), ERROR_SUCCESS);

    Key generic;
    // A generic right rather than a registry one: it has to be translated to the matching key
    // rights, or the enumeration below would be denied.
    ASSERT_EQ(Open(HKEY_CLASSES_ROOT, L"Media Type", &generic, GENERIC_READ), ERROR_SUCCESS);
    EXPECT_EQ(SubkeyNames(generic.handle), std::vector<std::wstring>{L"Extensions"});
}

TEST_F(RegistryTest, StoreIsSharedWithOtherProcesses) {
    ASSERT_TRUE(RunInChild([] {
        Key key;
        return Create(HKEY_CLASSES_ROOT, L"CLSID\\{6A3F}", &key) == ERROR_SUCCESS &&
               SetString(key.handle, nullptr, L"Ostrel FLV Splitter") == ERROR_SUCCESS;
    }));
    // Opened only after the child has exited. The two processes share no memory, so whatever is
    // read here came through the store file.
    Key key;
    ASSERT_EQ(Open(HKEY_CLASSES_ROOT, L"CLSID\\{6A3F}", &key, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(QueryString(key.handle, nullptr), L"Ostrel FLV Splitter");

    // A handle sees what another process changes under it.
    ASSERT_TRUE(RunInChild([] {
        Key child;
        return Open(HKEY_CLASSES_ROOT, L"CLSID\\{6A3F}", &child) == ERROR_SUCCESS &&
               SetString(child.handle, nullptr, L"changed") == ERROR_SUCCESS;
    }));
    // The handle was opened before the change, so it must look the value up again on each query
    // rather than keep the contents from when it was opened.
    EXPECT_EQ(QueryString(key.handle, nullptr), L"changed");
    ASSERT_TRUE(
        RunInChild([] { return RegDeleteTreeW(HKEY_CLASSES_ROOT, L"CLSID") == ERROR_SUCCESS; }));
    // The handle's key was deleted by the other process, so the query fails and the helper turns
    // that error into its placeholder text.
    EXPECT_EQ(QueryString(key.handle, nullptr), L"<missing>");
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, L"CLSID"));
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
    const int kWriters = 3;
    const int kKeysEach = 30;
    std::vector<pid_t> children;
    // Three processes each commit 30 keys of their own, such as Writers\2-17, to the same file. A
    // writer that saved a state read before another's commit would drop that commit's key, and the
    // total would fall short of 3 * 30 = 90.
    for (int writer = 0; writer < kWriters; ++writer) {
        pid_t child = fork();
        if (child == 0) {
            bool ok = true;
            for (int i = 0; i < kKeysEach; ++i) {
                std::wstring path =
                    L"Writers\\" + std::to_wstring(writer) + L"-" + std::to_wstring(i);
                // After the first failure the && skips the remaining creations, and the child
                // reports the failure through its exit status.
                ok = ok && CreatePath(HKEY_CLASSES_ROOT, path.c_str()) == ERROR_SUCCESS;
            }
            _exit(ok ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    // Every child is waited for before the keys are counted, so the count cannot catch a writer
    // halfway.
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Key writers;
    ASSERT_EQ(Open(HKEY_CLASSES_ROOT, L"Writers", &writers, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(SubkeyNames(writers.handle).size(), (size_t)(kWriters * kKeysEach));
}

TEST_F(RegistryTest, StoreIsReadableTextThatKeepsAwkwardNames) {
    Key key;
    ASSERT_EQ(Create(HKEY_CLASSES_ROOT, L"CLSID\\{6A3F2C1D-8E47-4B90-A5D2-3C71E9F04B68}", &key),
              ERROR_SUCCESS);
    ASSERT_EQ(SetString(key.handle, nullptr, L"Ostrel FLV Splitter"), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key.handle, L"Merit", 0x00600000), ERROR_SUCCESS);
    const std::string text = ReadFile(storePath_);
    // The file layout is fixed here exactly: the header carries the full path from the root, the
    // default value is written as @, and a number as eight hex digits, so 0x00600000 becomes
    // dword:00600000.
    EXPECT_NE(text.find("[HKEY_CLASSES_ROOT\\CLSID\\{6A3F2C1D-8E47-4B90-A5D2-3C71E9F04B68}]\n"
                        "@=\"Ostrel FLV Splitter\"\n\"Merit\"=dword:00600000\n"),
              std::string::npos)
        << text;

    // Names and strings that collide with the text syntax come back unchanged.
    const std::wstring awkward[] = {
        L"quote \" and %{41} and %",
        L"line\nbreak\ttab\r",
        L"C:\\Program Files\\ostrel.so",
        L"\u00C4 \u4E2D \U0001F600",
        std::wstring(L"lone \xD800 surrogate"),
    };
    // Each string is used as a value name, as value data and as a key name, since each is written
    // in a different place. The text %{41} looks like an escape but must come back as those five
    // characters, and the lone surrogate has no valid UTF-8 form of its own.
    for (const std::wstring &name : awkward) {
        ASSERT_EQ(SetString(key.handle, name.c_str(), name), ERROR_SUCCESS);
        std::wstring keyName = name;
        // A backslash separates keys in a path and cannot be part of a key name, while value names
        // may contain it. Only the file path among the strings is affected: it becomes C:/Program
        // Files/ostrel.so.
        std::replace(keyName.begin(), keyName.end(), L'\\', L'/');
        ASSERT_EQ(CreatePath(key.handle, keyName.c_str()), ERROR_SUCCESS);
    }
    Key reader;
    ASSERT_EQ(Open(HKEY_CLASSES_ROOT, L"CLSID\\{6A3F2C1D-8E47-4B90-A5D2-3C71E9F04B68}", &reader),
              ERROR_SUCCESS);
    for (const std::wstring &name : awkward) {
        EXPECT_EQ(QueryString(reader.handle, name.c_str()), name);
        std::wstring keyName = name;
        std::replace(keyName.begin(), keyName.end(), L'\\', L'/');
        EXPECT_TRUE(Exists(reader.handle, keyName.c_str()));
    }
    // One line per key header and per value: nothing written breaks a line.
    RegistryStore store;
    EXPECT_EQ(RegistryParse(ReadFile(storePath_), &store), ERROR_SUCCESS);
    // Parsing the file and formatting the result must give the same bytes again, so reading and
    // writing agree on one form for every entry.
    EXPECT_EQ(RegistryFormat(store), ReadFile(storePath_));
}

TEST_F(RegistryTest, DamagedStoreIsReportedAndLeftAlone) {
    const std::string damaged[] = {
        "[HKEY_CLASSES_ROOT\\CLSID]\n",                                  // no header line
        "OSTREL-REGISTRY 2\n",                                           // unknown version
        "OSTREL-REGISTRY 1\n@=\"value before any key\"\n",               // no key
        "OSTREL-REGISTRY 1\n[HKEY_NOWHERE\\CLSID]\n",                    // unknown root
        "OSTREL-REGISTRY 1\n[HKEY_CLASSES_ROOT\\\\CLSID]\n",             // empty key name
        "OSTREL-REGISTRY 1\n[HKEY_CLASSES_ROOT\\a%{5C}b]\n",             // separator inside a name
        "OSTREL-REGISTRY 1\n[HKEY_CLASSES_ROOT\\a]\n\"x\"=hex:0\n",      // half a byte
        "OSTREL-REGISTRY 1\n[HKEY_CLASSES_ROOT\\a]\n\"x\"=dword:123\n",  // short dword
        "OSTREL-REGISTRY 1\n[HKEY_CLASSES_ROOT\\a]\n\"x\"=\"open\n",     // unclosed string
        "OSTREL-REGISTRY 1\n[HKEY_CLASSES_ROOT\\a]\n\"x\"=\"%{41\"\n",   // unclosed escape
        "OSTREL-REGISTRY 1\n[HKEY_CLASSES_ROOT\\\xC3\x28]\n",            // invalid UTF-8
        "OSTREL-REGISTRY 1\n[HKEY_CLASSES_ROOT\\a]\nstray line\n",
    };
    // Both a read and a change are tried on each text. The change matters most: treating an
    // unreadable file as an empty store would replace the user's data with a store holding only
    // the new key.
    for (const std::string &text : damaged) {
        SCOPED_TRACE(text);
        WriteStore(text);
        Key key;
        EXPECT_EQ(Open(HKEY_CLASSES_ROOT, L"a", &key), ERROR_BADDB);
        EXPECT_EQ(CreatePath(HKEY_CLASSES_ROOT, L"b"), ERROR_BADDB);
        EXPECT_EQ(ReadFile(storePath_), text);
    }
    std::string deep = "OSTREL-REGISTRY 1\n[HKEY_CLASSES_ROOT";
    // The <= gives one level more than REGISTRY_MAX_DEPTH: a limit of 3 would produce \k four
    // times. The text is otherwise well formed, so depth alone is the reason for the refusal.
    for (int i = 0; i <= REGISTRY_MAX_DEPTH; ++i) {
        deep += "\\k";
    }
    WriteStore(deep + "]\n");
    EXPECT_EQ(CreatePath(HKEY_CLASSES_ROOT, L"b"), ERROR_BADDB);
}

TEST_F(RegistryTest, InterruptedCommitLeavesTheOldStore) {
    Key key;
    ASSERT_EQ(Create(HKEY_CLASSES_ROOT, L"Media Type\\Extensions\\.flv", &key), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key.handle, L"Subtype", L"old"), ERROR_SUCCESS);
    const std::string before = ReadFile(storePath_);

    // From here a commit writes its temporary file but stops before that file takes the place of
    // the store, as if the process had died in between. Callers see ERROR_CANTWRITE.
    OstrelRegistryInterruptCommits(TRUE);
    EXPECT_EQ(SetString(key.handle, L"Subtype", L"new"), ERROR_CANTWRITE);
    EXPECT_EQ(CreatePath(HKEY_CLASSES_ROOT, L"CLSID"), ERROR_CANTWRITE);
    OstrelRegistryInterruptCommits(FALSE);

    // The complete new contents sit beside the store, which is unchanged.
    EXPECT_NE(ReadFile(storePath_ + ".tmp").find("CLSID"), std::string::npos);
    EXPECT_EQ(ReadFile(storePath_), before);
    // Reads go to the store and ignore the temporary file, so the failed changes are invisible
    // even to the handle that tried them.
    EXPECT_EQ(QueryString(key.handle, L"Subtype"), L"old");
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, L"CLSID"));

    // The leftover does not get in the way of the next commit.
    ASSERT_EQ(SetString(key.handle, L"Subtype", L"next"), ERROR_SUCCESS);
    EXPECT_EQ(QueryString(key.handle, L"Subtype"), L"next");
    struct stat info;
    // A successful commit uses up the temporary file, so the leftover of the interrupted ones is
    // gone as well.
    EXPECT_NE(stat((storePath_ + ".tmp").c_str(), &info), 0);
}

TEST_F(RegistryTest, DeniedOperationsFailWithAccessDenied) {
    ASSERT_EQ(CreatePath(HKEY_CLASSES_ROOT, L"Media Type\\Extensions\\.flv"), ERROR_SUCCESS);
    Key key;

    // The fault is tied to one key, matched without regard to case, and it applies whether the key
    // is reached from the root or from its parent's handle. It does not spread downwards: .flv
    // below it still opens.
    OstrelRegistryDenyAccess(HKEY_CLASSES_ROOT, L"media type\\extensions",
                             OSTREL_REGISTRY_DENY_OPEN);
    EXPECT_EQ(Open(HKEY_CLASSES_ROOT, L"Media Type\\Extensions", &key), ERROR_ACCESS_DENIED);
    Key mediaType;
    ASSERT_EQ(Open(HKEY_CLASSES_ROOT, L"Media Type", &mediaType), ERROR_SUCCESS);
    EXPECT_EQ(Open(mediaType.handle, L"Extensions", &key), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Open(HKEY_CLASSES_ROOT, L"Media Type\\Extensions\\.flv", &key), ERROR_SUCCESS);
    // The same Key is filled again below, so its handle is closed here, and set to null in case
    // the next call fails without one.
    RegCloseKey(key.handle);
    key.handle = nullptr;

    OstrelRegistryDenyAccess(HKEY_CLASSES_ROOT, L"Media Type\\Extensions\\.flv",
                             OSTREL_REGISTRY_DENY_CREATE | OSTREL_REGISTRY_DENY_SET_VALUE);
    // Denying creation refuses the create call even for a key that already exists, while a plain
    // open of the same key goes through. Setting values is denied separately, on a handle that
    // opened normally.
    EXPECT_EQ(Create(HKEY_CLASSES_ROOT, L"Media Type\\Extensions\\.flv", &key),
              ERROR_ACCESS_DENIED);
    ASSERT_EQ(Open(HKEY_CLASSES_ROOT, L"Media Type\\Extensions\\.flv", &key), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(key.handle, L"x", 1), ERROR_ACCESS_DENIED);
    RegCloseKey(key.handle);
    key.handle = nullptr;

    OstrelRegistryDenyAccess(HKEY_CLASSES_ROOT, L"Media Type\\Extensions\\.flv",
                             OSTREL_REGISTRY_DENY_DELETE);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"Media Type\\Extensions\\.flv"),
              ERROR_ACCESS_DENIED);
    // One protected key deep in the tree makes deleting any tree above it fail, and the protected
    // key is still there afterwards.
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Media Type"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTreeW(mediaType.handle, nullptr), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, L"Media Type\\Extensions\\.flv"));
    // Replacing the flags lifted the earlier ones on that key.
    EXPECT_EQ(CreatePath(HKEY_CLASSES_ROOT, L"Media Type\\Extensions\\.flv"), ERROR_SUCCESS);

    OstrelRegistryResetFaults();
    EXPECT_EQ(Open(HKEY_CLASSES_ROOT, L"Media Type\\Extensions", &key), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Media Type"), ERROR_SUCCESS);
}

TEST_F(RegistryTest, ReadingCreatesNoFilesUntilTheFirstChange) {
    const std::string nested = directory_ + "/not/yet/there";
    // Points the registry at a file whose directories do not exist. The calls that follow must use
    // this path, although the fixture has already set up another store.
    setenv("OSTREL_REGISTRY", (nested + "/registry").c_str(), 1);
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, L"CLSID"));
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"CLSID"), ERROR_FILE_NOT_FOUND);
    struct stat info;
    // Even the first missing directory must still be absent: neither a failed open nor deleting a
    // key that is not there may touch the disk.
    EXPECT_NE(stat((directory_ + "/not").c_str(), &info), 0);

    ASSERT_EQ(CreatePath(HKEY_CLASSES_ROOT, L"CLSID"), ERROR_SUCCESS);
    // The first real change has to create the whole chain of directories before it can write the
    // file.
    EXPECT_EQ(stat((nested + "/registry").c_str(), &info), 0);
    EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, L"CLSID"));
}

}  // namespace
