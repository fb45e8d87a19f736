// DllInstall and its steps: the ".flv" extension key and the FLV check-bytes key, written
// afresh, removed, and never left half made by the check-bytes step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "register/registration.h"
#include "tests/register/register_fixture.h"
#include "tests/register/test_templates.h"
#include "tests/support/temp_registry.h"

using namespace regtest;

namespace {

// Lets the checks build expected lists in place. A list with several entries needs parentheses
// around it inside a gtest macro, because the preprocessor splits arguments at commas within
// braces.
typedef std::vector<std::wstring> Names;

// What Windows always has: the extension list and the MEDIATYPE_Stream key.
void CreateMediaTypeKeys() {
    // Installation does not create the extension list and fails without it, and removal also needs
    // the stream key. Tests that want one of them missing delete it again afterwards.
    CreateKey(kExtensionsKey);
    CreateKey(kStreamKey);
}

// Comparing the complete name list, in the order the values were written, also catches leftover
// and additional values, which checking the three strings alone would miss.
void ExpectExtensionKey() {
    EXPECT_EQ(ValueNames(kExtensionKey), (Names{L"Source Filter", L"Media Type", L"Subtype"}));
    EXPECT_EQ(StringValue(kExtensionKey, L"Source Filter"), kAsyncReader);
    EXPECT_EQ(StringValue(kExtensionKey, L"Media Type"), kStreamType);
    EXPECT_EQ(StringValue(kExtensionKey, L"Subtype"), kFlvSubtype);
}

// The pattern reads as offset, length, mask and bytes: offset 0, length 4, an empty mask, and
// eight hex digits for the four bytes.
void ExpectCheckBytesKey() {
    EXPECT_EQ(ValueNames(kCheckBytesKey), (Names{L"0", L"Source Filter"}));
    EXPECT_EQ(StringValue(kCheckBytesKey, L"0"), L"0,4,,464C5601");
    EXPECT_EQ(StringValue(kCheckBytesKey, L"Source Filter"), kAsyncReader);
}

void ExpectInstalled() {
    ExpectExtensionKey();
    ExpectCheckBytesKey();
}

// The parent keys are checked too, because removal must stop at the two keys that installation
// made.
void ExpectRemoved() {
    EXPECT_FALSE(KeyExists(kExtensionKey));
    EXPECT_FALSE(KeyExists(kCheckBytesKey));
    EXPECT_TRUE(KeyExists(kExtensionsKey));
    EXPECT_TRUE(KeyExists(kStreamKey));
}

class InstallTest : public ::testing::Test {
protected:
    // The store has to be in place before the keys are created, since they are written into it.
    // The assertion ends the setup early if it is not.
    void SetUp() override {
        ASSERT_TRUE(registry_.ok());
        CreateMediaTypeKeys();
    }

    fixture::TempRegistry registry_;
};

TEST_F(InstallTest, InstallWritesOnlyTheFileTypeKeys) {
    EXPECT_EQ(DllInstall(TRUE, nullptr), S_OK);
    ExpectInstalled();
    // The empty path lists the root's own subkeys. Media Type must be the only one, so DllInstall
    // registers nothing elsewhere under the root.
    EXPECT_EQ(SubkeyNames(L""), Names{L"Media Type"});
    EXPECT_EQ(SubkeyNames(kExtensionsKey), Names{L".flv"});
    EXPECT_EQ(SubkeyNames(kStreamKey), Names{kFlvSubtype});
}

TEST_F(InstallTest, InstallingAgainWritesBothKeysAfresh) {
    ASSERT_EQ(DllInstall(TRUE, nullptr), S_OK);
    // Two values are altered and two are added. Writing the usual values over the old ones would
    // repair the first two but leave "Stale" and "1" behind, so this passes only if the keys are
    // deleted and made again.
    SetString(kExtensionKey, L"Subtype", L"{00000000-0000-0000-0000-000000000000}");
    SetString(kExtensionKey, L"Stale", L"x");
    SetString(kCheckBytesKey, L"0", L"0,3,464C56");
    SetString(kCheckBytesKey, L"1", L"0,4,00000000");

    EXPECT_EQ(DllInstall(TRUE, nullptr), S_OK);
    ExpectInstalled();
    EXPECT_EQ(SubkeyNames(kExtensionsKey), Names{L".flv"});
    EXPECT_EQ(SubkeyNames(kStreamKey), Names{kFlvSubtype});
}

TEST_F(InstallTest, RemovingDeletesBothKeysAndNothingBeside) {
    const std::wstring otherSubtype = L"{E436EB84-524F-11CE-9F53-0020AF0BA770}";
    // Neighbours on both sides: another extension and another subtype under the stream key. Both
    // must keep their values when the FLV keys go.
    SetString(kExtensionsKey + L"\\.mpg", L"Source Filter", kAsyncReader);
    SetString(kStreamKey + L"\\" + otherSubtype, L"0", L"0,4,000001BA");
    ASSERT_EQ(DllInstall(TRUE, nullptr), S_OK);

    EXPECT_EQ(DllInstall(FALSE, nullptr), S_OK);
    ExpectRemoved();
    EXPECT_EQ(StringValue(kExtensionsKey + L"\\.mpg", L"Source Filter"), kAsyncReader);
    EXPECT_EQ(StringValue(kStreamKey + L"\\" + otherSubtype, L"0"), L"0,4,000001BA");
}

TEST_F(InstallTest, RemovingWhatIsNotInstalledSucceeds) {
    EXPECT_EQ(DllInstall(FALSE, nullptr), S_OK);
    ExpectRemoved();
}

TEST_F(InstallTest, RemovingWithoutTheStreamKeyFailsAfterDeletingTheExtension) {
    ASSERT_EQ(DllInstall(TRUE, nullptr), S_OK);
    DeleteTree(kStreamKey);

    // The extension key is removed first and is not restored when the second step cannot find the
    // stream key. The call reports failure, but half of the work remains done.
    EXPECT_EQ(DllInstall(FALSE, nullptr), E_FAIL);
    EXPECT_FALSE(KeyExists(kExtensionKey));
    EXPECT_FALSE(KeyExists(kStreamKey));
}

TEST_F(InstallTest, WithoutTheExtensionListNothingIsWritten) {
    DeleteTree(kExtensionsKey);

    // The extension step comes first, and its failure ends the installation before the check-bytes
    // step, even though the stream key that step needs is there.
    EXPECT_EQ(DllInstall(TRUE, nullptr), E_FAIL);
    EXPECT_EQ(DllInstall(FALSE, nullptr), E_FAIL);
    EXPECT_FALSE(KeyExists(kExtensionsKey));
    EXPECT_FALSE(KeyExists(kCheckBytesKey));
}

TEST(InstallCommandLineTest, CommandLineIsIgnored) {
    const LPCWSTR commandLines[] = {nullptr, L"", L"U", L"/i some text"};
    std::string installed;
    for (size_t i = 0; i < sizeof(commandLines) / sizeof(commandLines[0]); i++) {
        SCOPED_TRACE(i);
        const LPCWSTR commandLine = commandLines[i];
        // A new store for each command line, so no round can build on what an earlier one left.
        // This is why the test does not use the fixture, which gives one store per test.
        fixture::TempRegistry registry;
        ASSERT_TRUE(registry.ok());
        CreateMediaTypeKeys();

        EXPECT_EQ(DllInstall(TRUE, commandLine), S_OK);
        ExpectInstalled();
        // The first round, with a null command line, supplies the reference. Later rounds must
        // produce the same complete store contents, not just the expected keys.
        if (installed.empty()) {
            installed = registry.Contents();
        }
        EXPECT_EQ(registry.Contents(), installed);

        EXPECT_EQ(DllInstall(FALSE, commandLine), S_OK);
        ExpectRemoved();
    }
}

// Denied registry access, from a store with nothing installed (or everything installed).
struct DenialCase {
    const char *name;
    std::wstring key;
    DWORD flags;
    // Installs before the denial is set, so that the denied call meets existing keys.
    bool installFirst;
    BOOL bInstall;
    // Zero means the key is there without values. A positive number stands for the complete key,
    // whatever the number.
    int extensionValues;  // -1: no extension key
    bool checkBytesKey;
};

// gtest finds this by argument lookup and prints the case's name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const DenialCase &denial, std::ostream *os) {
    *os << denial.name;
}

class InstallDenialTest : public InstallTest, public ::testing::WithParamInterface<DenialCase> {};

TEST_P(InstallDenialTest, FailsAndLeavesWhatTheStepsPromise) {
    const DenialCase &denial = GetParam();
    if (denial.installFirst) {
        ASSERT_EQ(DllInstall(TRUE, nullptr), S_OK);
    }
    // Set after the optional installation, which must succeed undisturbed; only the call under
    // test meets the denial.
    OstrelRegistryDenyAccess(HKEY_CLASSES_ROOT, denial.key.c_str(), denial.flags);

    EXPECT_EQ(DllInstall(denial.bInstall, nullptr), E_FAIL);

    // Lifted before checking, because the checks go through the same registry and a denied open
    // would be mistaken for a missing key.
    OstrelRegistryResetFaults();
    if (denial.extensionValues < 0) {
        EXPECT_FALSE(KeyExists(kExtensionKey));
    } else if (denial.extensionValues == 0) {
        EXPECT_TRUE(KeyExists(kExtensionKey));
        EXPECT_EQ(ValueNames(kExtensionKey), Names{});
    } else {
        ExpectExtensionKey();
    }
    if (denial.checkBytesKey) {
        ExpectCheckBytesKey();
    } else {
        EXPECT_FALSE(KeyExists(kCheckBytesKey));
    }
    EXPECT_TRUE(KeyExists(kStreamKey));
}

// The cases follow the order of the steps. A denial in the extension step leaves the check-bytes
// key as it was, while one in the later step finds the extension already written (3) or removed
// (-1). The steps differ when setting a value fails: the extension key stays behind empty (0), but
// the check-bytes key is taken away again.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallDenialTest,
    ::testing::Values(DenialCase{"InstallOpenExtensions", kExtensionsKey, OSTREL_REGISTRY_DENY_OPEN,
                                 false, TRUE, -1, false},
                      DenialCase{"RemoveOpenExtensions", kExtensionsKey, OSTREL_REGISTRY_DENY_OPEN,
                                 true, FALSE, 3, true},
                      DenialCase{"InstallDeleteExtension", kExtensionKey,
                                 OSTREL_REGISTRY_DENY_DELETE, true, TRUE, 3, true},
                      DenialCase{"RemoveDeleteExtension", kExtensionKey,
                                 OSTREL_REGISTRY_DENY_DELETE, true, FALSE, 3, true},
                      DenialCase{"InstallCreateExtension", kExtensionKey,
                                 OSTREL_REGISTRY_DENY_CREATE, false, TRUE, -1, false},
                      DenialCase{"InstallSetExtensionValue", kExtensionKey,
                                 OSTREL_REGISTRY_DENY_SET_VALUE, false, TRUE, 0, false},
                      DenialCase{"InstallOpenMediaType", L"Media Type", OSTREL_REGISTRY_DENY_OPEN,
                                 false, TRUE, 3, false},
                      DenialCase{"RemoveOpenStream", kStreamKey, OSTREL_REGISTRY_DENY_OPEN, true,
                                 FALSE, -1, true},
                      DenialCase{"RemoveDeleteCheckBytes", kCheckBytesKey,
                                 OSTREL_REGISTRY_DENY_DELETE, true, FALSE, -1, true},
                      DenialCase{"InstallCreateStream", kStreamKey, OSTREL_REGISTRY_DENY_CREATE,
                                 false, TRUE, 3, false},
                      DenialCase{"InstallCreateCheckBytes", kCheckBytesKey,
                                 OSTREL_REGISTRY_DENY_CREATE, false, TRUE, 3, false},
                      DenialCase{"InstallSetCheckBytesValue", kCheckBytesKey,
                                 OSTREL_REGISTRY_DENY_SET_VALUE, false, TRUE, 3, false}),
    [](const ::testing::TestParamInfo<DenialCase> &info) { return std::string(info.param.name); });

// The check-bytes step on its own, where it has to create the MEDIATYPE_Stream key itself.
class CheckBytesStepTest : public InstallTest {
protected:
    // The base setup creates the stream key, so it has to run first. Media Type itself stays, as
    // the extension list still lies below it.
    void SetUp() override {
        InstallTest::SetUp();
        DeleteTree(kStreamKey);
    }
};

TEST_F(CheckBytesStepTest, CreatesTheStreamKeyWhenMissing) {
    EXPECT_EQ(CreateCheckBytesKey(), S_OK);
    ExpectCheckBytesKey();
    EXPECT_EQ(SubkeyNames(kStreamKey), Names{kFlvSubtype});
}

TEST_F(CheckBytesStepTest, FailureRemovesTheStreamKeyItCreated) {
    const DWORD denials[] = {OSTREL_REGISTRY_DENY_CREATE, OSTREL_REGISTRY_DENY_SET_VALUE};
    // The first denial strikes before the check-bytes key exists, the second after it was created
    // but before its values are set. Both must undo the stream key, which also gives the second
    // round the same starting point as the first.
    for (DWORD flags : denials) {
        SCOPED_TRACE(flags);
        OstrelRegistryDenyAccess(HKEY_CLASSES_ROOT, kCheckBytesKey.c_str(), flags);
        EXPECT_EQ(CreateCheckBytesKey(), E_FAIL);
        OstrelRegistryResetFaults();
        EXPECT_FALSE(KeyExists(kStreamKey));
        EXPECT_TRUE(KeyExists(L"Media Type"));
    }
}

TEST_F(CheckBytesStepTest, FailureKeepsAStreamKeyThatExisted) {
    // Now the stream key is there beforehand, so the step does not own it. Cleaning up after the
    // failure may remove the half-made check-bytes key but not its parent.
    CreateKey(kStreamKey);
    OstrelRegistryDenyAccess(HKEY_CLASSES_ROOT, kCheckBytesKey.c_str(),
                             OSTREL_REGISTRY_DENY_SET_VALUE);
    EXPECT_EQ(CreateCheckBytesKey(), E_FAIL);
    OstrelRegistryResetFaults();
    EXPECT_TRUE(KeyExists(kStreamKey));
    EXPECT_FALSE(KeyExists(kCheckBytesKey));
}

TEST_F(InstallTest, CreatingStepsLeaveExistingKeysAsTheyAre) {
    // Each key gets one value that installation would write differently. The steps must report
    // success without correcting that value or adding the others, so it is the deletion beforehand
    // that makes DllInstall write the keys afresh.
    SetString(kExtensionKey, L"Subtype", L"kept");
    SetString(kCheckBytesKey, L"0", L"kept");

    EXPECT_EQ(CreateExtensionKey(), S_OK);
    EXPECT_EQ(CreateCheckBytesKey(), S_OK);
    EXPECT_EQ(ValueNames(kExtensionKey), Names{L"Subtype"});
    EXPECT_EQ(StringValue(kExtensionKey, L"Subtype"), L"kept");
    EXPECT_EQ(ValueNames(kCheckBytesKey), Names{L"0"});
    EXPECT_EQ(StringValue(kCheckBytesKey, L"0"), L"kept");
}

}  // namespace
