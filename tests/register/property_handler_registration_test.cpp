// DllRegisterServer and DllUnregisterServer for the shell's property handler: its class key
// with the module's other classes, and ".flv" in the property system's list of handlers, which
// removal takes out again so that the registry is as it was, whether the list was there before
// or not; a ".flv" entry of another handler is left to it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "register/property_handler_registration.h"
#include "register/registration.h"
#include "register/setup_data.h"
#include "tests/register/register_fixture.h"
#include "tests/support/temp_registry.h"

namespace {

// Runs the module's registration entry points against a temporary registry and judges them mostly
// by comparing text dumps of HKEY_LOCAL_MACHINE\SOFTWARE. The fixture seeds the store and takes
// the first dump; a test then registers, may change the ".flv" entry or deny access to it,
// unregisters, and compares. Class keys are looked up separately below HKEY_CLASSES_ROOT. Each
// parameterized test runs once with a list of handlers and once without a property system.
CUnknown *CALLBACK CreateNothing(LPUNKNOWN, HRESULT *phr) {
    *phr = E_NOTIMPL;
    return nullptr;
}

}  // namespace

// The module's classes, with creation functions that create nothing.
CFactoryTemplate g_Templates[] = {
    {kFlvSplitterName, &CLSID_OstrelFlvSplitter, CreateNothing, nullptr, &sudFlvSplitter},
    {kFlvPropertyHandlerName, &CLSID_OstrelFlvPropertyHandler, CreateNothing, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

namespace {

using namespace regtest;

// Compared exactly with what registration writes, so the upper case matters here.
const std::wstring kHandlerClsid = L"{B5890A3B-B1C5-41B6-94AB-6CA5A2551A97}";
const std::wstring kCurrentVersion = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
const std::wstring kHandlers = kCurrentVersion + L"\\PropertySystem\\PropertyHandlers";
const std::wstring kFlvHandler = kHandlers + L"\\.flv";
const std::wstring kHandlerClassKey = L"CLSID\\" + kHandlerClsid;
const std::wstring kOtherHandler = L"{875E4F5C-2B6C-4A8F-9F4E-1C2D3E4F5A6B}";

// The entry points are linked into this test program, so its own path is what InprocServer32 has
// to hold. readlink adds no terminating null, hence the string is built from the returned length.
std::wstring ProgramPath() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path));
    return length > 0 ? std::wstring(path, path + length) : std::wstring();
}

// Every key below `path` of HKEY_LOCAL_MACHINE with its values, one line each, depth first.
void Dump(const std::wstring &path, std::wstring *out) {
    HKEY key = nullptr;
    // A missing key adds nothing while an empty one still adds its header line, so a key left
    // behind without values shows up in a comparison.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return;
    }
    *out += L"[" + path + L"]\n";
    for (DWORD i = 0;; i++) {
        WCHAR name[256];
        // Goes in as the buffer's capacity and comes back as the name's length, so it has to be
        // set anew for each value.
        DWORD nameLength = 256;
        BYTE data[1024];
        // Comes back as the bytes stored, terminating null included: the REG_SZ "Windows" gives 8
        // characters after "=1:", so a lost terminator changes the dump too.
        DWORD size = sizeof data;
        DWORD type = 0;
        // Any error ends the list, not just its end, so a value appears only if its name is under
        // 256 characters and its data within 1024 bytes.
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) !=
            ERROR_SUCCESS) {
            break;
        }
        *out += std::wstring(name, nameLength) + L"=" + std::to_wstring(type) + L":" +
                std::wstring(reinterpret_cast<const WCHAR *>(data), size / sizeof(WCHAR)) + L"\n";
    }
    // Names are gathered first so that the key can be closed before descending; the recursion
    // holds no handle open.
    std::vector<std::wstring> subkeys;
    for (DWORD i = 0;; i++) {
        WCHAR name[256];
        DWORD nameLength = 256;
        if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        subkeys.emplace_back(name, nameLength);
    }
    RegCloseKey(key);
    for (const std::wstring &subkey : subkeys) {
        Dump(path + L"\\" + subkey, out);
    }
}

std::wstring Machine() {
    std::wstring text;
    Dump(L"SOFTWARE", &text);
    return text;
}

// Writes the key's default value and creates missing parent keys. A failed ASSERT_EQ leaves only
// this helper; the calling test goes on.
void SetMachineString(const std::wstring &path, const std::wstring &value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
}

std::wstring MachineString(const std::wstring &path) {
    WCHAR value[256] = {};
    // One character is held back from the zeroed buffer, so the text ends in a null even if it was
    // stored without one.
    DWORD size = sizeof value - sizeof(WCHAR);
    DWORD type = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return L"<no key>";
    }
    const LONG error =
        RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE *>(value), &size);
    RegCloseKey(key);
    return error == ERROR_SUCCESS && type == REG_SZ ? std::wstring(value) : L"<no value>";
}

// A store with some of Windows' keys: the list of handlers with another entry, or no property
// system at all (as in a fresh Wine prefix).
enum class Before { kWithHandlers, kWithoutPropertySystem };

class PropertyHandlerRegistrationTest : public testing::TestWithParam<Before> {
protected:
    void SetUp() override {
        ASSERT_TRUE(registry_.ok());
        // Present in both variants, so a removal that climbed above PropertySystem would show in
        // the dump.
        SetMachineString(kCurrentVersion, L"Windows");
        if (GetParam() == Before::kWithHandlers) {
            SetMachineString(kHandlers + L"\\.mp4", kOtherHandler);
        }
        // Has to come last, after all seeding, as the tests compare later dumps with it.
        before_ = Machine();
    }

    fixture::TempRegistry registry_;
    std::wstring before_;
};

TEST_P(PropertyHandlerRegistrationTest, RegisteringNamesTheHandlerForFlvAndItsClass) {
    ASSERT_EQ(DllRegisterServer(), S_OK);
    EXPECT_EQ(MachineString(kFlvHandler), kHandlerClsid);
    EXPECT_EQ(StringValue(kHandlerClassKey, L""), L"Ostrel FLV Property Handler");
    EXPECT_EQ(StringValue(kHandlerClassKey + L"\\InprocServer32", L""), ProgramPath());
    EXPECT_EQ(StringValue(kHandlerClassKey + L"\\InprocServer32", L"ThreadingModel"), L"Both");
    if (GetParam() == Before::kWithHandlers) {
        EXPECT_EQ(MachineString(kHandlers + L"\\.mp4"), kOtherHandler);
    }
}

TEST_P(PropertyHandlerRegistrationTest, RemovalLeavesTheRegistryAsItWas) {
    ASSERT_EQ(DllRegisterServer(), S_OK);
    // The second registration finds its own entries in place; one removal must still undo both.
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ASSERT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_EQ(Machine(), before_);
    EXPECT_FALSE(KeyExists(kHandlerClassKey));
    EXPECT_FALSE(KeyExists(kClassKey));
    // Removing what is no longer registered succeeds and changes nothing.
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_EQ(Machine(), before_);
}

TEST_P(PropertyHandlerRegistrationTest, RegisteringReplacesAnotherHandlerForFlv) {
    SetMachineString(kFlvHandler, kOtherHandler);
    ASSERT_EQ(DllRegisterServer(), S_OK);
    EXPECT_EQ(MachineString(kFlvHandler), kHandlerClsid);
}

TEST_P(PropertyHandlerRegistrationTest, RemovalLeavesAnotherHandlersFlvEntry) {
    ASSERT_EQ(DllRegisterServer(), S_OK);
    // Takes the entry over after registration, so removal meets a foreign identifier; the full
    // dump would differ from before_ and is not compared.
    SetMachineString(kFlvHandler, kOtherHandler);
    ASSERT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_EQ(MachineString(kFlvHandler), kOtherHandler);
    EXPECT_FALSE(KeyExists(kHandlerClassKey));
}

// The identifier in another case still names this handler.
TEST_P(PropertyHandlerRegistrationTest, RemovalKnowsTheIdentifierInAnyCase) {
    ASSERT_EQ(DllRegisterServer(), S_OK);
    SetMachineString(kFlvHandler, L"{b5890a3b-b1c5-41b6-94ab-6ca5a2551a97}");
    ASSERT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_EQ(Machine(), before_);
}

TEST_P(PropertyHandlerRegistrationTest, ADeniedListStopsRegistrationBeforeTheClasses) {
    OstrelRegistryDenyAccess(HKEY_LOCAL_MACHINE, kFlvHandler.c_str(), OSTREL_REGISTRY_DENY_CREATE);
    // EXPECT rather than ASSERT, so that a mismatch still reaches the reset of the faults below.
    EXPECT_EQ(DllRegisterServer(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    OstrelRegistryResetFaults();
    // Without a property system beforehand, this also demands that no parent key of the denied
    // entry stays behind.
    EXPECT_EQ(Machine(), before_);
    EXPECT_FALSE(KeyExists(kHandlerClassKey));
    EXPECT_FALSE(KeyExists(kClassKey));
}

TEST_P(PropertyHandlerRegistrationTest, AnEntryThatCannotBeDeletedStopsRemoval) {
    ASSERT_EQ(DllRegisterServer(), S_OK);
    OstrelRegistryDenyAccess(HKEY_LOCAL_MACHINE, kFlvHandler.c_str(), OSTREL_REGISTRY_DENY_DELETE);
    EXPECT_EQ(DllUnregisterServer(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    OstrelRegistryResetFaults();
    // The entry and the classes all survive, so a failed removal leaves a complete registration.
    EXPECT_EQ(MachineString(kFlvHandler), kHandlerClsid);
    EXPECT_TRUE(KeyExists(kHandlerClassKey));
    EXPECT_TRUE(KeyExists(kClassKey));
}

// The last argument names the variants, giving test names that end in "/WithHandlers" instead of
// an index.
INSTANTIATE_TEST_SUITE_P(Stores, PropertyHandlerRegistrationTest,
                         testing::Values(Before::kWithHandlers, Before::kWithoutPropertySystem),
                         [](const testing::TestParamInfo<Before> &info) {
                             return info.param == Before::kWithHandlers
                                        ? std::string("WithHandlers")
                                        : std::string("WithoutPropertySystem");
                         });

// Values kept in the list itself are the system's: the list stays when only those are left.
TEST(PropertyHandlerRemoval, KeepsAListThatHasValues) {
    fixture::TempRegistry registry;
    ASSERT_TRUE(registry.ok());
    // Creates the list with a default value and no entries, so once ".flv" is gone only that value
    // keeps it from being empty.
    SetMachineString(kHandlers, L"kept");
    const std::wstring before = Machine();
    ASSERT_EQ(DllRegisterServer(), S_OK);
    ASSERT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_EQ(Machine(), before);
}

}  // namespace
