// DllRegisterServer and DllUnregisterServer: the three COM server values and the filter
// mapper's entry, replaced on registering again and removed with every subkey.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/native/filter_mapper.h"
#include "register/registration.h"
#include "tests/register/register_fixture.h"
#include "tests/register/test_templates.h"
#include "tests/support/temp_registry.h"

using namespace regtest;

namespace {

// Calls the registration entry points linked into this program and checks what they leave in the
// temporary registry of each test. The COM values are read directly, while the filter's entry is
// read back through the platform's filter list, so names, merit, pins and media types are compared
// in decoded form. ExpectServerValues and ExpectFilterRegistered each describe one complete half
// of a successful registration; the failure tests use them to show which half survives. Those
// tests deny creating or deleting one key and lift the denial before they look at the result.
typedef std::vector<std::wstring> Names;

// The registering module is this program.
std::wstring ProgramPath() {
    char path[4096];
    // readlink adds no terminating null, so the string is built from the returned length; an error
    // returns -1 and gives an empty path.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path));
    return length > 0 ? std::wstring(path, path + length) : std::wstring();
}

std::vector<OstrelRegisteredFilter> RegisteredFilters() {
    std::vector<OstrelRegisteredFilter> filters;
    // A failed listing is reported here, so a test that expects no filters cannot pass just
    // because the call failed.
    EXPECT_EQ(OstrelListRegisteredFilters(nullptr, &filters), S_OK);
    return filters;
}

void ExpectPin(const OstrelRegisteredPin &pin, const wchar_t *name, DWORD flags, REFGUID majorType,
               REFGUID subtype) {
    // The same checks run for three pins, so the trace names the pin in a failure message.
    SCOPED_TRACE(std::string(name, name + wcslen(name)));
    EXPECT_EQ(pin.name, name);
    EXPECT_EQ(pin.flags, flags);
    EXPECT_EQ(pin.connectsToFilter, GUID_NULL);
    EXPECT_EQ(pin.connectsToPin, L"");
    // Guards the index below; a failure returns from this function only, and the caller goes on to
    // the next pin.
    ASSERT_EQ(pin.mediaTypes.size(), 1u);
    EXPECT_EQ(pin.mediaTypes[0].majorType, majorType);
    EXPECT_EQ(pin.mediaTypes[0].subtype, subtype);
}

void ExpectFilterRegistered() {
    const std::vector<OstrelRegisteredFilter> filters = RegisteredFilters();
    // Exactly one entry: a second registration must not add a duplicate.
    ASSERT_EQ(filters.size(), 1u);
    const OstrelRegisteredFilter &filter = filters[0];
    EXPECT_EQ(filter.clsid, CLSID_OstrelFlvSplitter);
    EXPECT_EQ(filter.name, L"Ostrel FLV Splitter");
    EXPECT_EQ(filter.merit, 0x00600000u);
    ASSERT_EQ(filter.pins.size(), 3u);
    // B_ZERO lets the filter have no instance of the pin, as with a file that lacks video or
    // audio.
    const DWORD optionalOutput = REG_PINFLAG_B_ZERO | REG_PINFLAG_B_OUTPUT;
    ExpectPin(filter.pins[0], L"Input", 0, MEDIATYPE_Stream, MEDIASUBTYPE_FlvStream);
    ExpectPin(filter.pins[1], L"Video", optionalOutput, MEDIATYPE_Video, GUID_NULL);
    ExpectPin(filter.pins[2], L"Audio", optionalOutput, MEDIATYPE_Audio, GUID_NULL);
}

void ExpectServerValues() {
    EXPECT_EQ(ValueNames(kClassKey), Names{L""});
    EXPECT_EQ(StringValue(kClassKey, L""), L"Ostrel FLV Splitter");
    // Comparing the whole list also catches extra values. The order counts: values are listed as
    // first written, so the default value precedes ThreadingModel.
    EXPECT_EQ(ValueNames(kServerKey), (Names{L"", L"ThreadingModel"}));
    EXPECT_EQ(StringValue(kServerKey, L""), ProgramPath());
    EXPECT_EQ(StringValue(kServerKey, L"ThreadingModel"), L"Both");
}

class ServerRegistrationTest : public ::testing::Test {
protected:
    // Failing here skips the test body, so registration does not run without the temporary
    // registry.
    void SetUp() override { ASSERT_TRUE(registry_.ok()); }

    fixture::TempRegistry registry_;
};

TEST_F(ServerRegistrationTest, RegisteringWritesTheServerValuesAndTheFilter) {
    EXPECT_EQ(DllRegisterServer(), S_OK);
    ExpectServerValues();
    EXPECT_EQ(SubkeyNames(kClassKey), Names{L"InprocServer32"});
    ExpectFilterRegistered();
    EXPECT_EQ(SubkeyNames(L""), Names{L"CLSID"});
    // The class key is written before the mapper's entry yet listed after it, so subkeys do not
    // come in order of creation.
    EXPECT_EQ(SubkeyNames(L"CLSID"), (Names{kLegacyCategory, kFilterClsid}));
}

TEST_F(ServerRegistrationTest, RegisteringAgainReplacesTheFilterRegistration) {
    ASSERT_EQ(DllRegisterServer(), S_OK);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, kMapperKey.c_str(), 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    const DWORD merit = MERIT_DO_NOT_USE;
    RegSetValueExW(key, L"Merit", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&merit),
                   sizeof(merit));
    RegCloseKey(key);
    // The filter has three pins, so key 3 plays a leftover from an earlier registration. Writing
    // over the old entry without clearing it would leave this key behind.
    SetString(kMapperKey + L"\\Pins\\3", L"Name", L"Stale");

    EXPECT_EQ(DllRegisterServer(), S_OK);
    ExpectServerValues();
    ExpectFilterRegistered();
}

TEST_F(ServerRegistrationTest, UnregisteringRemovesTheFilterAndTheClassKey) {
    ASSERT_EQ(DllRegisterServer(), S_OK);
    // Keys the module never wrote, one of them two levels below the server key, show that removal
    // takes the whole tree.
    SetString(kServerKey + L"\\Extra\\Deeper", L"", L"x");
    SetString(kClassKey + L"\\Other", L"", L"y");

    EXPECT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_FALSE(KeyExists(kClassKey));
    EXPECT_TRUE(RegisteredFilters().empty());

    // Nothing is left to remove, and that still counts as success.
    EXPECT_EQ(DllUnregisterServer(), S_OK);
}

TEST_F(ServerRegistrationTest, RegisteringDoesNotTouchTheFileTypes) {
    CreateKey(kExtensionsKey);
    CreateKey(kStreamKey);
    EXPECT_EQ(DllRegisterServer(), S_OK);
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_TRUE(SubkeyNames(kExtensionsKey).empty());
    EXPECT_TRUE(SubkeyNames(kStreamKey).empty());
}

TEST_F(ServerRegistrationTest, AFailedClassKeyStopsRegistration) {
    OstrelRegistryDenyAccess(HKEY_CLASSES_ROOT, kClassKey.c_str(), OSTREL_REGISTRY_DENY_CREATE);
    EXPECT_EQ(DllRegisterServer(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    OstrelRegistryResetFaults();
    // The class key comes first, so a failure there ends registration before the mapper is
    // reached.
    EXPECT_FALSE(KeyExists(kClassKey));
    EXPECT_TRUE(RegisteredFilters().empty());
}

TEST_F(ServerRegistrationTest, AFailedMapperKeepsTheServerValues) {
    OstrelRegistryDenyAccess(HKEY_CLASSES_ROOT, kMapperKey.c_str(), OSTREL_REGISTRY_DENY_CREATE);
    EXPECT_EQ(DllRegisterServer(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    OstrelRegistryResetFaults();
    // The mapper comes second, and its failure does not roll back the values already written.
    ExpectServerValues();
    EXPECT_TRUE(RegisteredFilters().empty());
}

TEST_F(ServerRegistrationTest, AFailedMapperStopsUnregistration) {
    ASSERT_EQ(DllRegisterServer(), S_OK);
    OstrelRegistryDenyAccess(HKEY_CLASSES_ROOT, kMapperKey.c_str(), OSTREL_REGISTRY_DENY_DELETE);
    EXPECT_EQ(DllUnregisterServer(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    OstrelRegistryResetFaults();
    // Unregistering runs the other way round, mapper first, so a failure there leaves the class
    // key alone. The filter's entry must also be whole, with its three pins, not half deleted.
    ExpectServerValues();
    ExpectFilterRegistered();
}

}  // namespace
