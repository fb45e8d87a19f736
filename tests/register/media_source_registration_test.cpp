// The media source's registration by DllRegisterServer and DllUnregisterServer: the
// byte-stream handler's value below ".flv" and "video/x-flv", its COM server from the
// factory templates, and a removal that leaves the machine's keys as they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "register/media_source_registration.h"
#include "register/registration.h"
#include "register/setup_data.h"
#include "tests/register/register_fixture.h"
#include "tests/support/temp_registry.h"

namespace regtest {

// DllRegisterServer and DllUnregisterServer run inside the test program against a temporary
// registry, with g_Templates below as the table of classes. SetMachineString prepares keys,
// MachineString reads one value back, and MachineTree turns a whole tree into text, so that states
// before and after can be compared as strings. The failure tests deny access to one key, make the
// call, and lift the denial before reading the result. Registration needs the templates' names and
// class identifiers but creates no object, so this creation function can simply fail.
inline CUnknown *CALLBACK CreateNothing(LPUNKNOWN, HRESULT *phr) {
    *phr = E_NOTIMPL;
    return nullptr;
}

}  // namespace regtest

// The module's classes as on Windows: the filter and the handler, neither created here.
CFactoryTemplate g_Templates[] = {
    {kFlvSplitterName, &CLSID_OstrelFlvSplitter, regtest::CreateNothing, nullptr, &sudFlvSplitter},
    {kFlvMediaSourceName, &CLSID_OstrelFlvByteStreamHandler, regtest::CreateNothing, nullptr,
     nullptr},
};
// Derived from the array, so that the count follows when a template is added or removed.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

using namespace regtest;

namespace {

// Used in two places: as the name of the value below each handler key, and as the key name below
// CLSID.
const std::wstring kHandlerClsid = L"{822E965D-E058-4DE5-BD38-6F88F900D5D5}";
const std::wstring kHandlersKey =
    L"SOFTWARE\\Microsoft\\Windows Media Foundation\\ByteStreamHandlers";
const std::wstring kExtensionHandlerKey = kHandlersKey + L"\\.flv";
// The slash in the MIME type is part of the key's name; only backslashes separate registry keys.
const std::wstring kMimeHandlerKey = kHandlersKey + L"\\video/x-flv";
const std::wstring kHandlerClassKey = L"CLSID\\" + kHandlerClsid;

// The server is linked into this program, so the running executable is the path expected under
// InprocServer32. readlink adds no terminator, so the string is built from the returned length.
// Each byte becomes one wide character, which holds for ASCII paths.
std::wstring ProgramPath() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path));
    return length > 0 ? std::wstring(path, path + length) : std::wstring();
}

void SetMachineString(const std::wstring &path, const std::wstring &name,
                      const std::wstring &value) {
    HKEY key = nullptr;
    // Missing parent keys are created as well. A failed assertion leaves this helper at once but
    // does not stop the calling test.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminating null, as REG_SZ data requires.
    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
}

// A missing key, a missing value and a value of another type each give their own marker text, so a
// failed comparison shows which of them occurred.
std::wstring MachineString(const std::wstring &path, const std::wstring &name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return L"<no key>";
    }
    DWORD type = 0;
    WCHAR text[256] = {};
    // One WCHAR is held back from the zeroed buffer, so the text ends in a null even when the
    // stored data does not. Data longer than 255 characters makes the query fail and reads as "<no
    // value>".
    DWORD size = sizeof(text) - sizeof(WCHAR);
    const LONG error =
        RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(text), &size);
    RegCloseKey(key);
    if (error != ERROR_SUCCESS) {
        return L"<no value>";
    }
    return type == REG_SZ ? std::wstring(text) : L"<not a string>";
}

// Every key below HKEY_LOCAL_MACHINE\`path` with its value names and data, one line each.
std::wstring MachineTree(const std::wstring &path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return L"";
    }
    std::wstring tree = L"[" + path + L"]\n";
    for (DWORD i = 0;; i++) {
        WCHAR name[256];
        // Set again in each round, because the call replaces the buffer's size with the length of
        // the name it found.
        DWORD length = 256;
        if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        tree += std::wstring(name, length) + L"=" + MachineString(path, name) + L"\n";
    }
    // The names are gathered first and the key is closed before the recursion, so no handle stays
    // open while the subkeys are walked.
    std::vector<std::wstring> subkeys;
    for (DWORD i = 0;; i++) {
        WCHAR name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        subkeys.emplace_back(name, length);
    }
    RegCloseKey(key);
    for (const std::wstring &subkey : subkeys) {
        // For the root the path is empty, and a subkey then stands alone without a leading
        // backslash.
        tree += MachineTree(path.empty() ? subkey : path + L"\\" + subkey);
    }
    return tree;
}

class MediaSourceRegistrationTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so nothing is registered without
    // the temporary registry.
    void SetUp() override { ASSERT_TRUE(registry_.ok()); }

    fixture::TempRegistry registry_;
};

TEST_F(MediaSourceRegistrationTest, RegisteringNamesTheHandlerForTheExtensionAndTheMimeType) {
    ASSERT_EQ(DllRegisterServer(), S_OK);
    for (const std::wstring &key : {kExtensionHandlerKey, kMimeHandlerKey}) {
        SCOPED_TRACE(std::string(key.begin(), key.end()));
        EXPECT_EQ(MachineString(key, kHandlerClsid), L"Ostrel FLV Media Source");
    }
    EXPECT_EQ(StringValue(kHandlerClassKey, L""), L"Ostrel FLV Media Source");
    EXPECT_EQ(StringValue(kHandlerClassKey + L"\\InprocServer32", L""), ProgramPath());
    EXPECT_EQ(StringValue(kHandlerClassKey + L"\\InprocServer32", L"ThreadingModel"), L"Both");

    // Registering again changes nothing.
    const std::wstring once = MachineTree(L"");
    // Compares the whole machine tree, so an additional key or value from the second call would
    // show as well as a changed one.
    ASSERT_EQ(DllRegisterServer(), S_OK);
    EXPECT_EQ(MachineTree(L""), once);
}

// Uses no fixture, because each case needs a fresh registry of its own inside the loop.
TEST(MediaSourceRegistration, RemovalLeavesTheMachineKeysAsTheyWere) {
    struct Before {
        const char *name;
        std::function<void()> make;
    };
    // The cases differ in how much exists beforehand. With nothing there, removal has to take away
    // the parent keys too; with ".mp4" present, the shared handlers' key must stay; with another
    // handler under ".flv", even the extension's key must stay and lose just this handler's value.
    const Before cases[] = {
        {"nothing", [] {}},
        {"the handlers' key of the system",
         [] {
             SetMachineString(kHandlersKey + L"\\.mp4", L"{00000000-0000-0000-0000-000000000001}",
                              L"MPEG4 Source");
         }},
        {"another handler for the same extension",
         [] {
             SetMachineString(kExtensionHandlerKey, L"{00000000-0000-0000-0000-000000000002}",
                              L"Another Source");
         }},
    };
    for (const Before &before : cases) {
        SCOPED_TRACE(before.name);
        fixture::TempRegistry registry;
        ASSERT_TRUE(registry.ok());
        before.make();
        const std::wstring tree = MachineTree(L"");
        ASSERT_EQ(DllRegisterServer(), S_OK);
        // Shows that registration did change the tree; without this, the comparison after removal
        // could pass although nothing had been written.
        EXPECT_NE(MachineTree(L""), tree);
        ASSERT_EQ(DllUnregisterServer(), S_OK);
        EXPECT_EQ(MachineTree(L""), tree);
        EXPECT_FALSE(KeyExists(kHandlerClassKey));
        // Nothing left to remove is no failure.
        EXPECT_EQ(DllUnregisterServer(), S_OK);
        EXPECT_EQ(MachineTree(L""), tree);
    }
}

TEST_F(MediaSourceRegistrationTest, AFailedHandlerKeyFailsRegistration) {
    // Only the MIME type's key is denied, so one failing key out of the two is enough to fail the
    // whole call.
    OstrelRegistryDenyAccess(HKEY_LOCAL_MACHINE, kMimeHandlerKey.c_str(),
                             OSTREL_REGISTRY_DENY_CREATE);
    EXPECT_EQ(DllRegisterServer(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    // Lifted before the check, so that "<no key>" means the key is absent and not merely refused.
    OstrelRegistryResetFaults();
    EXPECT_EQ(MachineString(kMimeHandlerKey, kHandlerClsid), L"<no key>");
}

TEST_F(MediaSourceRegistrationTest, AValueThatCannotBeDeletedFailsUnregistration) {
    ASSERT_EQ(DllRegisterServer(), S_OK);
    // Deleting a value needs the same right as setting one, so this denial blocks the removal
    // while the key can still exist and be read.
    OstrelRegistryDenyAccess(HKEY_LOCAL_MACHINE, kExtensionHandlerKey.c_str(),
                             OSTREL_REGISTRY_DENY_SET_VALUE);
    EXPECT_EQ(DllUnregisterServer(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    OstrelRegistryResetFaults();
    // The value is still there, which is why unregistration has to report an error and not
    // success.
    EXPECT_EQ(MachineString(kExtensionHandlerKey, kHandlerClsid), L"Ostrel FLV Media Source");
}

}  // namespace
