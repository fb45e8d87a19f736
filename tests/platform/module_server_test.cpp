// The class factory, the module helpers over g_Templates, and the registration of the module's
// COM servers and filters (against the native registry and filter mapper).
#include <gtest/gtest.h>

#include <limits.h>
#include <unistd.h>

#include <string>
#include <vector>

// First: it settles the character type that the native headers after it see.
#include "platform/platform.h"

#include "platform/native/filter_mapper.h"
#include "tests/support/temp_registry.h"

namespace {

// These tests drive the module's factory and registration helpers through a small template table
// with three classes: one that works, one whose creation reports an error and one that yields no
// object. The factory tests follow a class object from lookup through CreateInstance to the last
// Release, and use the shared count of active objects to show that nothing is left behind. The
// registration tests write the same table to a registry held by their fixture, then read it back
// through the registry calls and the filter list.
const CLSID kFilterClsid = {
    0x0B7A51E4, 0x6C2D, 0x4F83, {0x91, 0x3E, 0x58, 0xA4, 0x1F, 0xC6, 0x20, 0x7D}};
const CLSID kFailingClsid = {
    0x0B7A51E4, 0x6C2D, 0x4F83, {0x91, 0x3E, 0x58, 0xA4, 0x1F, 0xC6, 0x20, 0x7E}};
const CLSID kEmptyClsid = {
    0x0B7A51E4, 0x6C2D, 0x4F83, {0x91, 0x3E, 0x58, 0xA4, 0x1F, 0xC6, 0x20, 0x7F}};
// Deliberately absent from g_Templates, so looking it up must fail.
const CLSID kUnknownClsid = {
    0x0B7A51E4, 0x6C2D, 0x4F83, {0x91, 0x3E, 0x58, 0xA4, 0x1F, 0xC6, 0x20, 0x80}};

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Stream, &GUID_NULL}};
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};
// The four flags are rendered, output, zero and many, in that order. The cast is needed because
// the name field is a non-const LPWSTR.
const AMOVIESETUP_PIN kPins[] = {
    {const_cast<LPWSTR>(L"Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, L"", 1, kInputTypes},
    {const_cast<LPWSTR>(L"Output"), FALSE, TRUE, TRUE, FALSE, &CLSID_NULL, L"", 1, kOutputTypes},
};
// The 2 is the length of kPins and must change with it.
const AMOVIESETUP_FILTER kFilterSetup = {&kFilterClsid, L"Test Splitter", MERIT_NORMAL, 2, kPins};

// Adds no interface of its own, so a query for anything but IUnknown, such as IID_IPin, fails with
// E_NOINTERFACE.
class CTestObject : public CUnknown {
public:
    explicit CTestObject(LPUNKNOWN pUnk) : CUnknown(NAME("Test object"), pUnk) {}
};

// Leaves the HRESULT untouched on success, so the factory has to start it at a success value.
CUnknown *WINAPI CreateTestObject(LPUNKNOWN pUnk, HRESULT *) {
    return new CTestObject(pUnk);
}

// Builds an object but reports that its construction failed.
CUnknown *WINAPI CreateFailingObject(LPUNKNOWN pUnk, HRESULT *phr) {
    *phr = E_ABORT;
    // The object is returned despite the error, which leaves the factory to delete it.
    return new CTestObject(pUnk);
}

// Gives no object and says nothing, as a failed allocation would.
CUnknown *WINAPI CreateNoObject(LPUNKNOWN, HRESULT *) {
    return nullptr;
}

}  // namespace

// Sits outside the unnamed namespace because the module helpers link to it by name. The order
// matters: StopsAtTheFirstFailure needs the filter class first, so that a failure there leaves the
// later classes unregistered. Only the first entry has setup data, hence one registered filter
// from three servers.
CFactoryTemplate g_Templates[] = {
    {L"Test Splitter", &kFilterClsid, CreateTestObject, nullptr, &kFilterSetup},
    {L"Failing Object", &kFailingClsid, CreateFailingObject, nullptr, nullptr},
    {L"Empty Object", &kEmptyClsid, CreateNoObject, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

namespace {

// The caller owns the one reference returned. After a failed lookup the result may be null, so
// callers check it before use; ASSERT_EQ can't be used here because the function returns a value.
IClassFactory *GetFactory(REFCLSID clsid) {
    IClassFactory *pFactory = nullptr;
    EXPECT_EQ(
        AMovieDllGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void **>(&pFactory)),
        S_OK);
    return pFactory;
}

TEST(ClassFactoryTest, AnswersTheModulesClassesOnly) {
    // Starts as a non-null value, so the null check below proves that the failed call cleared it.
    void *pObject = &pObject;
    EXPECT_EQ(AMovieDllGetClassObject(kUnknownClsid, IID_IClassFactory, &pObject),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(pObject, nullptr);
    EXPECT_EQ(AMovieDllGetClassObject(kFilterClsid, IID_IPin, &pObject), E_NOINTERFACE);
    EXPECT_EQ(AMovieDllGetClassObject(kFilterClsid, IID_IClassFactory, nullptr), E_POINTER);

    IUnknown *pUnknown = nullptr;
    ASSERT_EQ(
        AMovieDllGetClassObject(kFilterClsid, IID_IUnknown, reinterpret_cast<void **>(&pUnknown)),
        S_OK);
    IClassFactory *pFactory = nullptr;
    ASSERT_EQ(pUnknown->QueryInterface(IID_IClassFactory, reinterpret_cast<void **>(&pFactory)),
              S_OK);
    pFactory->Release();
    // Both pointers refer to one factory with two references. The first Release leaves one, so
    // this one must reach zero.
    EXPECT_EQ(pUnknown->Release(), 0u);
}

// An outer object that only counts its references.
class COuterUnknown : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID, void **ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }
    // Starts at 1 for the variable on the stack, which Release never deletes.
    ULONG refs_ = 1;
};

TEST(ClassFactoryTest, CreatesObjectsAndHandsOutTheAskedInterface) {
    // Counts are compared with this starting value, so objects alive before the test don't matter.
    const LONG before = CBaseObject::ObjectsActive();
    IClassFactory *pFactory = GetFactory(kFilterClsid);
    ASSERT_NE(pFactory, nullptr);

    IUnknown *pObject = nullptr;
    ASSERT_EQ(pFactory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void **>(&pObject)),
              S_OK);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 2);  // the factory and the object
    EXPECT_EQ(pObject->Release(), 0u);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1);

    // An interface the object lacks: the object goes again at once.
    IPin *pPin = nullptr;
    EXPECT_EQ(pFactory->CreateInstance(nullptr, IID_IPin, reinterpret_cast<void **>(&pPin)),
              E_NOINTERFACE);
    EXPECT_EQ(pPin, nullptr);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1);

    // An aggregated object can only be asked for its inner IUnknown, which is its own.
    COuterUnknown outer;
    EXPECT_EQ(pFactory->CreateInstance(&outer, IID_IPin, reinterpret_cast<void **>(&pPin)),
              E_NOINTERFACE);
    ASSERT_EQ(pFactory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void **>(&pObject)),
              S_OK);
    // Still 1: the aggregated object keeps no reference on its outer, which would otherwise form a
    // cycle.
    EXPECT_EQ(outer.refs_, 1u);
    EXPECT_EQ(pObject->Release(), 0u);
    EXPECT_EQ(pFactory->Release(), 0u);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

struct RefusalCase {
    // Becomes the suffix of the test name, so it must be unique and free of spaces and
    // punctuation.
    const char *name;
    const CLSID *clsid;
    HRESULT expected;
};

class ClassFactoryRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// The count returns to its start only if the factory deletes an object that came with an error. In
// the NoObject case the creator sets no error, so E_OUTOFMEMORY comes from the null pointer alone.
TEST_P(ClassFactoryRefusalTest, ReportsTheCreationFailureAndKeepsNoObject) {
    const LONG before = CBaseObject::ObjectsActive();
    IClassFactory *pFactory = GetFactory(*GetParam().clsid);
    ASSERT_NE(pFactory, nullptr);
    void *pObject = &pObject;
    EXPECT_EQ(pFactory->CreateInstance(nullptr, IID_IUnknown, &pObject), GetParam().expected);
    EXPECT_EQ(pObject, nullptr);
    pFactory->Release();
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClassFactoryRefusalTest,
    ::testing::Values(RefusalCase{"ConstructionFails", &kFailingClsid, E_ABORT},
                      RefusalCase{"NoObject", &kEmptyClsid, E_OUTOFMEMORY}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return info.param.name; });

TEST(ClassFactoryTest, ModuleStaysLoadedWhileObjectsOrLocksRemain) {
    // Needs every earlier test in the process to have released its objects and locks.
    ASSERT_EQ(AMovieDllCanUnloadNow(), S_OK);
    IClassFactory *pFactory = GetFactory(kFilterClsid);
    ASSERT_NE(pFactory, nullptr);
    EXPECT_EQ(AMovieDllCanUnloadNow(), S_FALSE);

    IUnknown *pObject = nullptr;
    ASSERT_EQ(pFactory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void **>(&pObject)),
              S_OK);
    ASSERT_EQ(pFactory->LockServer(TRUE), S_OK);
    pFactory->Release();
    EXPECT_EQ(AMovieDllCanUnloadNow(), S_FALSE);
    pObject->Release();
    EXPECT_EQ(AMovieDllCanUnloadNow(), S_FALSE);  // still locked

    // The lock was taken through a factory that is now gone. Releasing it through a new one shows
    // that the lock count belongs to the module, not to one factory.
    pFactory = GetFactory(kFilterClsid);
    ASSERT_NE(pFactory, nullptr);
    ASSERT_EQ(pFactory->LockServer(FALSE), S_OK);
    pFactory->Release();
    EXPECT_EQ(AMovieDllCanUnloadNow(), S_OK);
}

// ---------------------------------------------------------------------------------------------
// Registration

std::wstring ClsidKey(REFCLSID clsid) {
    // CHARS_IN_GUID includes the terminator. For kFilterClsid the result is
    // CLSID\{0B7A51E4-6C2D-4F83-913E-58A41FC6207D}, relative to HKEY_CLASSES_ROOT.
    WCHAR text[CHARS_IN_GUID];
    StringFromGUID2(clsid, text, CHARS_IN_GUID);
    return std::wstring(L"CLSID\\") + text;
}

bool KeyExists(const std::wstring &path) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(hKey);
    return true;
}

// The string value, or "<missing>".
std::wstring StringValue(const std::wstring &path, LPCWSTR name) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
        return L"<missing>";
    }
    WCHAR data[PATH_MAX + 1] = {};
    // Holds back one character of the zeroed buffer, so the text stays terminated even if the
    // stored value has no terminator.
    DWORD size = sizeof(data) - sizeof(WCHAR);
    DWORD type = REG_NONE;
    const LONG error =
        RegQueryValueExW(hKey, name, nullptr, &type, reinterpret_cast<BYTE *>(data), &size);
    RegCloseKey(hKey);
    // A value of another type also counts as missing. A null name reads the key's default value.
    if (error != ERROR_SUCCESS || type != REG_SZ) {
        return L"<missing>";
    }
    return data;
}

std::wstring ExecutablePath() {
    char path[PATH_MAX + 1] = {};
    const ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
    // readlink writes no terminator, so the length sets the end. Each byte becomes one wide
    // character.
    return length > 0 ? std::wstring(path, path + length) : std::wstring();
}

std::vector<OstrelRegisteredFilter> RegisteredFilters() {
    std::vector<OstrelRegisteredFilter> filters;
    EXPECT_EQ(OstrelListRegisteredFilters(&CLSID_LegacyAmFilterCategory, &filters), S_OK);
    return filters;
}

// gtest builds a new fixture for each test, so registry_ is set up and torn down around each one.
// A failed assertion in SetUp skips the test body.
class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(registry_.ok()); }

    fixture::TempRegistry registry_;
};

TEST_F(RegistrationTest, RegistersEveryServerAndTheFilter) {
    ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
    ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);

    for (const CFactoryTemplate &entry : g_Templates) {
        const std::wstring key = ClsidKey(*entry.m_ClsID);
        EXPECT_EQ(StringValue(key, nullptr), entry.m_Name);
        // The server code is linked into this test program, so the registered module path is the
        // executable's own.
        EXPECT_EQ(StringValue(key + L"\\InprocServer32", nullptr), ExecutablePath());
        EXPECT_EQ(StringValue(key + L"\\InprocServer32", L"ThreadingModel"), L"Both");
    }

    // Registering again replaced the one registration.
    const std::vector<OstrelRegisteredFilter> filters = RegisteredFilters();
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_TRUE(IsEqualCLSID(filters[0].clsid, kFilterClsid));
    EXPECT_EQ(filters[0].name, L"Test Splitter");
    EXPECT_EQ(filters[0].merit, static_cast<DWORD>(MERIT_NORMAL));
    ASSERT_EQ(filters[0].pins.size(), 2u);
    EXPECT_EQ(filters[0].pins[0].name, L"Input");
    EXPECT_EQ(filters[0].pins[1].name, L"Output");
    // Follows from the Output row of kPins, where only the output and zero flags are TRUE.
    EXPECT_EQ(filters[0].pins[1].flags,
              static_cast<DWORD>(REG_PINFLAG_B_OUTPUT | REG_PINFLAG_B_ZERO));
    ASSERT_EQ(filters[0].pins[0].mediaTypes.size(), 1u);
    EXPECT_TRUE(IsEqualGUID(filters[0].pins[0].mediaTypes[0].majorType, MEDIATYPE_Stream));
}

TEST_F(RegistrationTest, UnregisteringRemovesFilterAndServerKeys) {
    ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
    ASSERT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);

    EXPECT_TRUE(RegisteredFilters().empty());
    for (const CFactoryTemplate &entry : g_Templates) {
        EXPECT_FALSE(KeyExists(ClsidKey(*entry.m_ClsID)));
    }
    // Nothing left to remove is no failure.
    EXPECT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
}

// Registration writes the server keys in table order and the filters afterwards; unregistering
// goes the other way round. The denied keys stop each run midway, and what is left shows how far
// it got.
TEST_F(RegistrationTest, StopsAtTheFirstFailure) {
    const std::wstring key = ClsidKey(kFilterClsid);
    OstrelRegistryDenyAccess(HKEY_CLASSES_ROOT, (key + L"\\InprocServer32").c_str(),
                             OSTREL_REGISTRY_DENY_CREATE);
    EXPECT_EQ(AMovieDllRegisterServer2(TRUE), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    // The class key and its name were written before the denied subkey was reached.
    EXPECT_EQ(StringValue(key, nullptr), L"Test Splitter");
    EXPECT_TRUE(RegisteredFilters().empty());
    EXPECT_FALSE(KeyExists(ClsidKey(kFailingClsid)));

    // The denial must be lifted first, or this full registration would fail too.
    OstrelRegistryResetFaults();
    ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
    OstrelRegistryDenyAccess(HKEY_CLASSES_ROOT, key.c_str(), OSTREL_REGISTRY_DENY_DELETE);
    EXPECT_EQ(AMovieDllRegisterServer2(FALSE), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    // The filter's registration went before its server keys could not.
    EXPECT_TRUE(RegisteredFilters().empty());
    EXPECT_TRUE(KeyExists(key));
}

// A filter that registers itself through IAMovieSetup.
class CSetupFilter : public CBaseFilter {
public:
    CSetupFilter() : CBaseFilter(NAME("Setup filter"), nullptr, &m_Lock, kFilterClsid) {}
    int GetPinCount() override { return 0; }
    CBasePin *GetPin(int) override { return nullptr; }
    // The same data as in g_Templates, so both routes register the same filter name.
    const AMOVIESETUP_FILTER *GetSetupData() override { return &kFilterSetup; }

private:
    CCritSec m_Lock;
};

TEST_F(RegistrationTest, FilterRegistersItselfFromItsSetupData) {
    CSetupFilter *pFilter = new CSetupFilter;
    // A new CUnknown starts with a count of zero. This reference keeps the filter alive through
    // the calls, and the final Release deletes it.
    pFilter->AddRef();
    ASSERT_EQ(pFilter->Register(), S_OK);
    ASSERT_EQ(RegisteredFilters().size(), 1u);
    EXPECT_EQ(RegisteredFilters()[0].name, L"Test Splitter");
    ASSERT_EQ(pFilter->Unregister(), S_OK);
    EXPECT_TRUE(RegisteredFilters().empty());
    EXPECT_EQ(pFilter->Unregister(), S_OK);
    pFilter->Release();
}

}  // namespace
