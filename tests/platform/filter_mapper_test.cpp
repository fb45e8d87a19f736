// The native filter mapper: registrations land in the registry where a reader finds them,
// replace earlier ones, go again on unregistering, and never stay half written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/native/filter_mapper.h"
#include "platform/native/registry.h"
#include "tests/support/temp_registry.h"

namespace {

// RegistersWhereAReaderFindsIt spells this identifier out as registry text, in braces and
// capitals, so a change here has to be made there as well.
const CLSID kFilter = {
    0x6A3F2C1D, 0x8E47, 0x4B90, {0xA5, 0xD2, 0x3C, 0x71, 0xE9, 0xF0, 0x4B, 0x68}};
// Differs from kFilter so that two registrations can stand side by side in one category.
const CLSID kOtherFilter = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
// Also spelled out as text in the first test, where it is the subtype stored for the input pin.
const GUID kFlvSubtype = {
    0xB29E7D45, 0x13C6, 0x4F8A, {0x9E, 0x0B, 0x57, 0xD4, 0xA2, 0xC8, 0x6F, 0x13}};
const GUID kPinCategory = {
    0xFB6C4281, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};

// These structures hold pointers to GUIDs, not copies. The constants they point at have static
// lifetime, so the pin tables and the expectations below can share them.
const REGPINTYPES kInputType = {&MEDIATYPE_Stream, &kFlvSubtype};
const REGPINTYPES kVideoType = {&MEDIATYPE_Video, &GUID_NULL};
const REGPINTYPES kAudioType = {&MEDIATYPE_Audio, &GUID_NULL};

// The splitter's own setup: three version 1 pins.
const REGFILTERPINS kSplitterPins[] = {
    {const_cast<LPWSTR>(L"Input"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, L"", 1, &kInputType},
    {const_cast<LPWSTR>(L"Video"), FALSE, TRUE, TRUE, FALSE, &GUID_NULL, L"", 1, &kVideoType},
    {const_cast<LPWSTR>(L"Audio"), FALSE, TRUE, TRUE, FALSE, &GUID_NULL, L"", 1, &kAudioType},
};

// The returned copy still points at the static kSplitterPins, so it stays valid after the function
// ends. The count has to match that table. A test may lower it to register fewer pins: with cPins
// at 1 only "Input" is left.
REGFILTER2 SplitterSetup() {
    REGFILTER2 setup = {};
    setup.dwVersion = 1;
    setup.dwMerit = MERIT_NORMAL;
    setup.cPins = 3;
    setup.rgPins = kSplitterPins;
    return setup;
}

// CHARS_IN_GUID leaves room for the terminating null, so the array can be turned into a wstring
// directly. The result has braces and capital hex digits, the form the registry checks compare
// with.
std::wstring GuidText(REFGUID guid) {
    WCHAR text[CHARS_IN_GUID];
    StringFromGUID2(guid, text, CHARS_IN_GUID);
    return text;
}

// Gives a path relative to HKEY_CLASSES_ROOT. The instance part is the name passed when
// registering or, where none was given, the text of the filter's CLSID.
std::wstring KeyPath(REFCLSID category, const std::wstring &instance) {
    return L"CLSID\\" + GuidText(category) + L"\\Instance\\" + instance;
}

// Any failure to open the key counts as absence, so a key that exists but can't be read gives
// false too.
bool KeyExists(const std::wstring &path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// Returns marker text instead of failing, so that the message of a failed comparison tells a
// missing key from a missing or wrongly typed value.
std::wstring StringAt(const std::wstring &path, LPCWSTR name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return L"<no key>";
    }
    WCHAR text[256] = {};
    DWORD type = 0;
    // One character is held back from the size offered. As the buffer starts zeroed, the text
    // stays terminated even if the stored value has no null of its own.
    DWORD size = sizeof(text) - sizeof(WCHAR);
    LONG result =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(text), &size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS && type == REG_SZ ? std::wstring(text) : L"<no value>";
}

// Gives 0xDEADBEEF when the key or value is missing or has another type. A check for 0, like the
// one on the input pin's Output value, therefore proves that the value was really written.
DWORD DwordAt(const std::wstring &path, LPCWSTR name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return 0xDEADBEEF;
    }
    DWORD number = 0xDEADBEEF;
    DWORD type = 0;
    DWORD size = sizeof(number);
    // The result needs no check: type starts at 0, which is not REG_DWORD, so a value that isn't
    // found ends as the marker on the return line.
    RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(&number), &size);
    RegCloseKey(key);
    return type == REG_DWORD ? number : 0xDEADBEEF;
}

class FilterMapperTest : public ::testing::Test {
protected:
    // The registry comes first because the mapper must not be used unless the temporary one is in
    // place. A failed ASSERT in SetUp keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(registry_.ok());
        ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IFilterMapper2, reinterpret_cast<void **>(&mapper_)),
                  S_OK);
    }

    void TearDown() override {
        if (mapper_ != nullptr) {
            // Zero shows that the test and the mapper gave back every other reference. registry_
            // is a member and is destroyed only after TearDown, so the mapper goes first.
            EXPECT_EQ(mapper_->Release(), 0u);
        }
    }

    // Without an argument this lists the default category. Each call reads afresh into a new
    // vector, so a list taken earlier does not follow later changes.
    std::vector<OstrelRegisteredFilter> List(const CLSID *category = nullptr) {
        std::vector<OstrelRegisteredFilter> filters;
        EXPECT_EQ(OstrelListRegisteredFilters(category, &filters), S_OK);
        return filters;
    }

    fixture::TempRegistry registry_;
    IFilterMapper2 *mapper_ = nullptr;
};

TEST_F(FilterMapperTest, RegistersWhereAReaderFindsIt) {
    REGFILTER2 setup = SplitterSetup();
    ASSERT_EQ(mapper_->RegisterFilter(kFilter, L"Ostrel FLV Splitter", nullptr,
                                      &CLSID_LegacyAmFilterCategory, nullptr, &setup),
              S_OK);

    // No instance name was passed, so the key is expected under the filter's own CLSID.
    const std::wstring path = KeyPath(CLSID_LegacyAmFilterCategory, GuidText(kFilter));
    // Compared with literal text so that KeyPath and GuidText are checked too, and not just the
    // mapper against the helpers.
    EXPECT_EQ(path,
              L"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\"
              L"{6A3F2C1D-8E47-4B90-A5D2-3C71E9F04B68}");
    EXPECT_EQ(StringAt(path, L"FriendlyName"), L"Ostrel FLV Splitter");
    EXPECT_EQ(StringAt(path, L"CLSID"), L"{6A3F2C1D-8E47-4B90-A5D2-3C71E9F04B68}");
    EXPECT_EQ(DwordAt(path, L"Merit"), 0x00600000u);
    EXPECT_EQ(StringAt(path + L"\\Pins\\0", L"Name"), L"Input");
    EXPECT_EQ(DwordAt(path + L"\\Pins\\0", L"Output"), 0u);
    // The text of MEDIATYPE_Stream, which kInputType names as its major type.
    EXPECT_EQ(StringAt(path + L"\\Pins\\0\\Types\\0", L"MajorType"),
              L"{E436EB83-524F-11CE-9F53-0020AF0BA770}");
    EXPECT_EQ(StringAt(path + L"\\Pins\\0\\Types\\0", L"Subtype"),
              L"{B29E7D45-13C6-4F8A-9E0B-57D4A2C86F13}");
    EXPECT_EQ(StringAt(path + L"\\Pins\\2", L"Name"), L"Audio");
    EXPECT_EQ(DwordAt(path + L"\\Pins\\2", L"Output"), 1u);
    EXPECT_EQ(DwordAt(path + L"\\Pins\\2", L"Zero"), 1u);

    // The first half looked at the raw keys; from here the same registration is read back through
    // the listing function, so writer and reader are checked against each other.
    std::vector<OstrelRegisteredFilter> filters = List();
    ASSERT_EQ(filters.size(), 1u);
    const OstrelRegisteredFilter &filter = filters[0];
    EXPECT_EQ(filter.clsid, kFilter);
    EXPECT_EQ(filter.name, L"Ostrel FLV Splitter");
    EXPECT_EQ(filter.merit, (DWORD)MERIT_NORMAL);
    ASSERT_EQ(filter.pins.size(), 3u);
    // Version 1 pins describe themselves with separate BOOLs, but are listed with flag bits. For
    // "Video" bOutput and bZero are TRUE, which gives REG_PINFLAG_B_OUTPUT | REG_PINFLAG_B_ZERO;
    // "Input" has none set and gives 0.
    const struct {
        LPCWSTR name;
        DWORD flags;
        const REGPINTYPES *type;
    } expected[] = {
        {L"Input", 0, &kInputType},
        {L"Video", REG_PINFLAG_B_OUTPUT | REG_PINFLAG_B_ZERO, &kVideoType},
        {L"Audio", REG_PINFLAG_B_OUTPUT | REG_PINFLAG_B_ZERO, &kAudioType},
    };
    for (size_t i = 0; i < 3; ++i) {
        const OstrelRegisteredPin &pin = filter.pins[i];
        EXPECT_EQ(pin.name, expected[i].name);
        EXPECT_EQ(pin.flags, expected[i].flags) << i;
        EXPECT_EQ(pin.connectsToFilter, GUID_NULL);
        EXPECT_EQ(pin.connectsToPin, L"");
        // An ASSERT, because the next lines index the first media type.
        ASSERT_EQ(pin.mediaTypes.size(), 1u);
        EXPECT_EQ(pin.mediaTypes[0].majorType, *expected[i].type->clsMajorType);
        EXPECT_EQ(pin.mediaTypes[0].subtype, *expected[i].type->clsMinorType);
    }
}

TEST_F(FilterMapperTest, RegisteringAgainReplacesTheEarlierRegistration) {
    REGFILTER2 setup = SplitterSetup();
    // The null category here and the explicit legacy category below must lead to the same key;
    // otherwise the list would hold two filters.
    ASSERT_EQ(mapper_->RegisterFilter(kFilter, L"Old name", nullptr, nullptr, nullptr, &setup),
              S_OK);
    setup.dwMerit = MERIT_UNLIKELY;
    setup.cPins = 1;
    ASSERT_EQ(mapper_->RegisterFilter(kFilter, L"Ostrel FLV Splitter", nullptr,
                                      &CLSID_LegacyAmFilterCategory, nullptr, &setup),
              S_OK);

    std::vector<OstrelRegisteredFilter> filters = List();
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0].name, L"Ostrel FLV Splitter");
    EXPECT_EQ(filters[0].merit, (DWORD)MERIT_UNLIKELY);
    ASSERT_EQ(filters[0].pins.size(), 1u);
    EXPECT_EQ(filters[0].pins[0].name, L"Input");
    // The first registration wrote three pins and the second only one. Looking for the raw key
    // shows that the old pins were removed and not merely left out of the listing.
    EXPECT_FALSE(
        KeyExists(KeyPath(CLSID_LegacyAmFilterCategory, GuidText(kFilter)) + L"\\Pins\\1"));
}

TEST_F(FilterMapperTest, UnregisterRemovesOnlyThatFilter) {
    REGFILTER2 setup = SplitterSetup();
    ASSERT_EQ(
        mapper_->RegisterFilter(kFilter, L"Ostrel FLV Splitter", nullptr, nullptr, nullptr, &setup),
        S_OK);
    ASSERT_EQ(mapper_->RegisterFilter(kOtherFilter, L"Other", nullptr, nullptr, nullptr, &setup),
              S_OK);
    EXPECT_EQ(List().size(), 2u);

    // Names the default category that registering chose for the null pointer. The second removal
    // below passes null again and must report that nothing is there.
    EXPECT_EQ(mapper_->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, kFilter), S_OK);
    std::vector<OstrelRegisteredFilter> filters = List();
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0].clsid, kOtherFilter);
    EXPECT_FALSE(KeyExists(KeyPath(CLSID_LegacyAmFilterCategory, GuidText(kFilter))));

    EXPECT_EQ(mapper_->UnregisterFilter(nullptr, nullptr, kFilter),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(FilterMapperTest, KeepsVersion2PinsUnderAnInstanceName) {
    const REGPINMEDIUM medium = {kPinCategory, 7, 9};
    const REGFILTERPINS2 pins[] = {
        {REG_PINFLAG_B_RENDERER | REG_PINFLAG_B_MANY, 2, 1, &kAudioType, 0, nullptr, nullptr},
        {REG_PINFLAG_B_OUTPUT, 0, 0, nullptr, 1, &medium, &kPinCategory},
    };
    REGFILTER2 setup = {};
    // Version 2 selects cPins2 and rgPins2, which share a union with the version 1 members.
    setup.dwVersion = 2;
    setup.dwMerit = MERIT_PREFERRED;
    setup.cPins2 = 2;
    setup.rgPins2 = pins;
    ASSERT_EQ(
        mapper_->RegisterFilter(kFilter, L"Device", nullptr, &kPinCategory, L"My Device", &setup),
        S_OK);

    EXPECT_TRUE(List().empty());  // not in the default category
    std::vector<OstrelRegisteredFilter> filters = List(&kPinCategory);
    ASSERT_EQ(filters.size(), 1u);
    // With an instance name the key is no longer named after the CLSID, so the filter's identity
    // has to come from the stored CLSID value.
    EXPECT_EQ(filters[0].instance, L"My Device");
    EXPECT_EQ(filters[0].clsid, kFilter);
    ASSERT_EQ(filters[0].pins.size(), 2u);
    const OstrelRegisteredPin &renderer = filters[0].pins[0];
    EXPECT_EQ(renderer.flags, (DWORD)(REG_PINFLAG_B_RENDERER | REG_PINFLAG_B_MANY));
    EXPECT_EQ(renderer.instances, 2u);
    // The renderer pin was registered with a null category pointer, which reads back as GUID_NULL.
    EXPECT_EQ(renderer.category, GUID_NULL);
    ASSERT_EQ(renderer.mediaTypes.size(), 1u);
    EXPECT_EQ(renderer.mediaTypes[0].majorType, MEDIATYPE_Audio);
    const OstrelRegisteredPin &output = filters[0].pins[1];
    EXPECT_EQ(output.flags, (DWORD)REG_PINFLAG_B_OUTPUT);
    EXPECT_EQ(output.category, kPinCategory);
    ASSERT_EQ(output.mediums.size(), 1u);
    EXPECT_EQ(output.mediums[0].medium, kPinCategory);
    EXPECT_EQ(output.mediums[0].dw1, 7u);
    EXPECT_EQ(output.mediums[0].dw2, 9u);

    // Removal takes the same category and instance name as the registration, since together they
    // choose the key.
    EXPECT_EQ(mapper_->UnregisterFilter(&kPinCategory, L"My Device", kFilter), S_OK);
    EXPECT_TRUE(List(&kPinCategory).empty());
}

TEST_F(FilterMapperTest, RefusedRegistrationsKeepTheEarlierOne) {
    REGFILTER2 setup = SplitterSetup();
    ASSERT_EQ(
        mapper_->RegisterFilter(kFilter, L"Ostrel FLV Splitter", nullptr, nullptr, nullptr, &setup),
        S_OK);

    REGFILTER2 badVersion = setup;
    badVersion.dwVersion = 3;
    // cPins is still 3, so the null array is an error and not an empty pin list.
    REGFILTER2 noPins = setup;
    noPins.rgPins = nullptr;
    // 0x100 lies outside the REG_PINFLAG_B bits, the highest of which is 8.
    const REGFILTERPINS2 oddPin = {0x100, 0, 0, nullptr, 0, nullptr, nullptr};
    REGFILTER2 oddFlags = {};
    oddFlags.dwVersion = 2;
    oddFlags.cPins2 = 1;
    oddFlags.rgPins2 = &oddPin;
    IMoniker *moniker = nullptr;
    const struct {
        const char *label;
        LPCWSTR name;
        IMoniker **moniker;
        LPCOLESTR instance;
        const REGFILTER2 *setup;
        HRESULT expected;
    } cases[] = {
        {"no name", nullptr, nullptr, nullptr, &setup, E_POINTER},
        {"no setup", L"x", nullptr, nullptr, nullptr, E_POINTER},
        {"unknown version", L"x", nullptr, nullptr, &badVersion, E_INVALIDARG},
        {"missing pins", L"x", nullptr, nullptr, &noPins, E_POINTER},
        {"unknown pin flags", L"x", nullptr, nullptr, &oddFlags, E_INVALIDARG},
        {"device moniker", L"x", &moniker, nullptr, &setup, E_NOTIMPL},
        {"instance with a separator", L"x", nullptr, L"a\\b", &setup, E_INVALIDARG},
    };
    // The cases reuse kFilter and the default category. A mapper that deleted the old key before
    // checking its arguments would lose the first registration, and the list would show it.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(mapper_->RegisterFilter(kFilter, c.name, c.moniker, nullptr, c.instance, c.setup),
                  c.expected);
        std::vector<OstrelRegisteredFilter> filters = List();
        ASSERT_EQ(filters.size(), 1u);
        EXPECT_EQ(filters[0].name, L"Ostrel FLV Splitter");
        EXPECT_EQ(filters[0].pins.size(), 3u);
    }
}

TEST_F(FilterMapperTest, RegistryFailureLeavesNoHalfRegistration) {
    const std::wstring path = KeyPath(CLSID_LegacyAmFilterCategory, GuidText(kFilter));
    // Refuses the key of the third pin, so the failure can come after the instance key has been
    // created. The whole instance key must then be gone, not just the pin that failed.
    OstrelRegistryDenyAccess(HKEY_CLASSES_ROOT, (path + L"\\Pins\\2").c_str(),
                             OSTREL_REGISTRY_DENY_CREATE);
    REGFILTER2 setup = SplitterSetup();
    EXPECT_EQ(
        mapper_->RegisterFilter(kFilter, L"Ostrel FLV Splitter", nullptr, nullptr, nullptr, &setup),
        E_ACCESSDENIED);
    EXPECT_FALSE(KeyExists(path));

    // Now the instance key itself is refused, so there is nothing to take back, but the error must
    // still reach the caller.
    OstrelRegistryDenyAccess(HKEY_CLASSES_ROOT, path.c_str(), OSTREL_REGISTRY_DENY_CREATE);
    EXPECT_EQ(
        mapper_->RegisterFilter(kFilter, L"Ostrel FLV Splitter", nullptr, nullptr, nullptr, &setup),
        E_ACCESSDENIED);
    EXPECT_TRUE(List().empty());
}

TEST_F(FilterMapperTest, CreatesCategoriesAndAnswersOnlyItsInterfaces) {
    ASSERT_EQ(mapper_->CreateCategory(kPinCategory, MERIT_NORMAL, L"Capture"), S_OK);
    // A category is stored as an instance of the category of categories, under its own GUID, with
    // the same FriendlyName, CLSID and Merit values as a filter.
    const std::wstring path =
        L"CLSID\\{DA4E3DA0-D07D-11D0-BD50-00A0C911CE86}\\Instance\\" + GuidText(kPinCategory);
    EXPECT_EQ(StringAt(path, L"FriendlyName"), L"Capture");
    EXPECT_EQ(StringAt(path, L"CLSID"), GuidText(kPinCategory));
    EXPECT_EQ(DwordAt(path, L"Merit"), (DWORD)MERIT_NORMAL);

    IUnknown *unknown = nullptr;
    ASSERT_EQ(mapper_->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&unknown)), S_OK);
    // One reference remains, the one held by mapper_. This shows that QueryInterface counted the
    // new pointer on the same object.
    EXPECT_EQ(unknown->Release(), 1u);
    // Starts non-null so that the check below can tell a pointer cleared by the failing call from
    // one left alone.
    void *other = &unknown;
    EXPECT_EQ(mapper_->QueryInterface(IID_IPin, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);

    // A non-null marker that is never dereferenced; the refused enumeration has to overwrite it
    // with null.
    IEnumMoniker *filters = reinterpret_cast<IEnumMoniker *>(&other);
    EXPECT_EQ(mapper_->EnumMatchingFilters(&filters, 0, FALSE, 0, FALSE, 0, nullptr, nullptr,
                                           nullptr, FALSE, FALSE, 0, nullptr, nullptr, nullptr),
              E_NOTIMPL);
    EXPECT_EQ(filters, nullptr);
}

}  // namespace
