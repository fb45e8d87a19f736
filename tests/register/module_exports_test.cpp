// The built module as a client loads it: exactly the five entry points, class objects for the
// filter and the shell's property handler only, and a module that can unload only when no object
// or lock of it remains.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/property_system.h"
#include "platform/win32.h"
#include "register/property_handler_registration.h"
#include "register/setup_data.h"
#include "tests/register/register_fixture.h"
#include "tests/support/temp_registry.h"

using namespace regtest;

namespace {

// These signatures must match the module's entry points, because dlsym returns untyped addresses
// and the compiler cannot check the casts. The suite loads the module once, and SetUp looks up the
// five functions again for each test. The tests then go from DllGetClassObject to a factory, from
// the factory to an object, and ask DllCanUnloadNow along the way. That count belongs to the
// module and is shared by all tests, so each one has to release what it took. The last test
// registers and unregisters the module in a temporary registry.
typedef HRESULT (*GetClassObjectFunction)(REFCLSID rclsid, REFIID riid, LPVOID *ppv);
typedef HRESULT (*ServerFunction)();
typedef HRESULT (*InstallFunction)(BOOL bInstall, LPCWSTR pszCmdLine);

class ModuleExportsTest : public ::testing::Test {
protected:
    // Loaded once and never unloaded, as the native platform treats every module.
    static void SetUpTestSuite() { s_module = dlopen(OSTREL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL); }

    void SetUp() override {
        // Checked first, since a lookup with a null handle would not search this module.
        ASSERT_NE(s_module, nullptr) << dlerror();
        getClassObject_ =
            reinterpret_cast<GetClassObjectFunction>(dlsym(s_module, "DllGetClassObject"));
        canUnloadNow_ = reinterpret_cast<ServerFunction>(dlsym(s_module, "DllCanUnloadNow"));
        registerServer_ = reinterpret_cast<ServerFunction>(dlsym(s_module, "DllRegisterServer"));
        unregisterServer_ =
            reinterpret_cast<ServerFunction>(dlsym(s_module, "DllUnregisterServer"));
        install_ = reinterpret_cast<InstallFunction>(dlsym(s_module, "DllInstall"));
        ASSERT_NE(getClassObject_, nullptr);
        ASSERT_NE(canUnloadNow_, nullptr);
        ASSERT_NE(registerServer_, nullptr);
        ASSERT_NE(unregisterServer_, nullptr);
        ASSERT_NE(install_, nullptr);
        // Every test starts from a module with no objects or locks, so a reference leaked by an
        // earlier test shows up here.
        ASSERT_EQ(canUnloadNow_(), S_OK);
    }

    // The caller owns the returned reference and must release it. On failure the result is null
    // and the test goes on, so callers assert it before use.
    IClassFactory *GetFactory() {
        IClassFactory *factory = nullptr;
        EXPECT_EQ(getClassObject_(CLSID_OstrelFlvSplitter, IID_IClassFactory,
                                  reinterpret_cast<void **>(&factory)),
                  S_OK);
        return factory;
    }

    // Static, because the handle outlives each test's fixture object.
    static void *s_module;
    GetClassObjectFunction getClassObject_ = nullptr;
    ServerFunction canUnloadNow_ = nullptr;
    ServerFunction registerServer_ = nullptr;
    ServerFunction unregisterServer_ = nullptr;
    InstallFunction install_ = nullptr;
};

void *ModuleExportsTest::s_module = nullptr;

TEST_F(ModuleExportsTest, ExportsOnlyTheEntryPoints) {
    const char *const internals[] = {
        "AMovieDllGetClassObject", "AMovieDllRegisterServer2", "g_Templates",
        "RemoveExtensionKey",      "CoCreateInstance",         "RegOpenKeyExW"};
    for (const char *name : internals) {
        // The lookup succeeds for exported symbols only, so null is expected for helpers, base
        // class functions and platform calls alike.
        EXPECT_EQ(dlsym(s_module, name), nullptr) << name;
    }
}

TEST_F(ModuleExportsTest, ClassObjectOnlyForTheFilter) {
    IClassFactory *factory = GetFactory();
    ASSERT_NE(factory, nullptr);
    void *other = nullptr;
    EXPECT_EQ(factory->QueryInterface(IID_IBaseFilter, &other), E_NOINTERFACE);
    // A refused interface must also set the caller's pointer to null.
    EXPECT_EQ(other, nullptr);
    factory->Release();

    // Well-formed identifiers, but none names a class of this module: the null one, another
    // filter's class, a media subtype and an interface.
    const GUID *const others[] = {&GUID_NULL, &CLSID_AsyncReader, &MEDIASUBTYPE_FlvStream,
                                  &IID_IClassFactory};
    for (const GUID *clsid : others) {
        // Starts as a non-null pointer, so that null afterwards proves the call cleared it.
        void *object = &other;
        EXPECT_EQ(getClassObject_(*clsid, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(object, nullptr);
    }
    // Neither the released factory nor the refused requests may leave anything counted.
    EXPECT_EQ(canUnloadNow_(), S_OK);
}

TEST_F(ModuleExportsTest, CreatesTheFilter) {
    IClassFactory *factory = GetFactory();
    ASSERT_NE(factory, nullptr);
    IBaseFilter *filter = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void **>(&filter)),
              S_OK);
    // The factory goes first; the filter has its own reference and does not depend on it.
    factory->Release();
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_OstrelFlvSplitter);
    filter->Release();
}

TEST_F(ModuleExportsTest, CreatesThePropertyHandler) {
    IClassFactory *factory = nullptr;
    ASSERT_EQ(getClassObject_(CLSID_OstrelFlvPropertyHandler, IID_IClassFactory,
                              reinterpret_cast<void **>(&factory)),
              S_OK);
    IPropertyStore *store = nullptr;
    ASSERT_EQ(
        factory->CreateInstance(nullptr, IID_IPropertyStore, reinterpret_cast<void **>(&store)),
        S_OK);
    factory->Release();
    // The factory is already released, so the store alone keeps the module loaded.
    EXPECT_EQ(canUnloadNow_(), S_FALSE);
    IInitializeWithStream *initialize = nullptr;
    EXPECT_EQ(
        store->QueryInterface(IID_IInitializeWithStream, reinterpret_cast<void **>(&initialize)),
        S_OK);
    // This gives back the reference QueryInterface added; the object lives on through store.
    initialize->Release();
    // Starts at 1 so that the zero must come from the call. No stream has been given to the
    // handler yet, so it has no properties to count.
    DWORD count = 1;
    EXPECT_EQ(store->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    store->Release();
    EXPECT_EQ(canUnloadNow_(), S_OK);
}

TEST_F(ModuleExportsTest, CannotUnloadWhileAnObjectOrALockLives) {
    IClassFactory *factory = GetFactory();
    ASSERT_NE(factory, nullptr);
    // The factory is itself an object of the module and already prevents unloading.
    EXPECT_EQ(canUnloadNow_(), S_FALSE);
    IUnknown *filter = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void **>(&filter)),
              S_OK);
    factory->Release();
    // Now the filter alone holds the module, the factory having been released.
    EXPECT_EQ(canUnloadNow_(), S_FALSE);
    filter->Release();
    EXPECT_EQ(canUnloadNow_(), S_OK);

    factory = GetFactory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    // The lock outlasts the factory it was made through.
    EXPECT_EQ(canUnloadNow_(), S_FALSE);
    // Another factory takes the lock back, which works because locks are counted for the module
    // and not for each factory. Without the matching FALSE, the next test's SetUp would fail.
    factory = GetFactory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    EXPECT_EQ(canUnloadNow_(), S_OK);
}

TEST_F(ModuleExportsTest, RegistersItsOwnFile) {
    // Declared before any registration call, so the keys are written to the temporary registry,
    // which lasts until the test ends.
    fixture::TempRegistry registry;
    ASSERT_TRUE(registry.ok());
    CreateKey(kExtensionsKey);
    CreateKey(kStreamKey);
    const std::string path = OSTREL_MODULE_PATH;

    const std::wstring handlerServerKey =
        L"CLSID\\{B5890A3B-B1C5-41B6-94AB-6CA5A2551A97}\\InprocServer32";
    const std::wstring flvHandlerKey = std::wstring(kPropertyHandlersKey) + L"\\.flv";

    EXPECT_EQ(registerServer_(), S_OK);
    EXPECT_EQ(install_(TRUE, nullptr), S_OK);
    // The path must be that of the loaded module, not of the test program that loaded it.
    EXPECT_EQ(StringValue(kServerKey, L""), std::wstring(path.begin(), path.end()));
    EXPECT_EQ(StringValue(handlerServerKey, L""), std::wstring(path.begin(), path.end()));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, flvHandlerKey.c_str(), 0, KEY_READ, &key),
              ERROR_SUCCESS);
    WCHAR handler[64] = {};
    // Leaves the last WCHAR of the zeroed buffer untouched, so the text is terminated whatever the
    // stored data holds.
    DWORD size = sizeof handler - sizeof(WCHAR);
    EXPECT_EQ(
        RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE *>(handler), &size),
        ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(std::wstring(handler), L"{B5890A3B-B1C5-41B6-94AB-6CA5A2551A97}");
    EXPECT_EQ(StringValue(kExtensionKey, L"Subtype"), kFlvSubtype);
    // The fields are an offset, a length, a mask and the expected bytes in hex: four bytes at
    // offset 0, with the mask left empty so that all bits are compared.
    EXPECT_EQ(StringValue(kCheckBytesKey, L"0"), L"0,4,,464C5601");

    // Undone in the reverse order of the setup, each call with its own counterpart.
    EXPECT_EQ(install_(FALSE, nullptr), S_OK);
    EXPECT_EQ(unregisterServer_(), S_OK);
    EXPECT_FALSE(KeyExists(kClassKey));
    EXPECT_FALSE(KeyExists(handlerServerKey));
    EXPECT_FALSE(KeyExists(kExtensionKey));
    EXPECT_FALSE(KeyExists(kCheckBytesKey));
    // Opening has to fail, so there is no handle to close afterwards.
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, flvHandlerKey.c_str(), 0, KEY_READ, &key),
              ERROR_SUCCESS);
}

}  // namespace
