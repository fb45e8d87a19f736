// After `regsvr32 /u /i /n ostrelflv.ax` and `regsvr32 /u ostrelflv.ax` for the module of this
// program's architecture, as its registry view shows: nothing the module wrote is left (the
// property handler's entry included), and the keys it wrote into are still there for the other
// file types. scripts/wine-test also compares the whole class registry of both views with its
// state before the install.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>

#include "tests/windows/wine_support.h"

namespace {

using namespace winetest;

const wchar_t kFilterCategoryText[] = L"{083863F1-70DE-11D0-BD40-00A0C911CE86}";

TEST(WineRemoval, ModuleKeysAreGone) {
    const std::wstring keys[] = {
        std::wstring(L"CLSID\\") + kSplitterClsidText,
        std::wstring(L"CLSID\\") + kFilterCategoryText + L"\\Instance\\" + kSplitterClsidText,
        L"Media Type\\Extensions\\.flv",
        std::wstring(L"Media Type\\") + kStreamTypeText + L"\\" + kFlvSubtypeText,
    };
    for (const std::wstring &key : keys) {
        EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, key)) << Narrow(key);
    }
}

// ".flv" is gone from the property system's list of handlers, and so is the list itself when
// nothing else is in it (a fresh Wine prefix has none).
TEST(WineRemoval, PropertyHandlerIsNoLongerListed) {
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kFlvPropertyHandlerKey));
    EXPECT_FALSE(
        RegistryKeyExists(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kPropertyHandlerClsidText));
    HKEY list = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPropertyHandlersKey, 0, KEY_READ, &list) ==
        ERROR_SUCCESS) {
        DWORD subkeys = 0;
        DWORD values = 0;
        EXPECT_EQ(RegQueryInfoKeyW(list, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                   &values, nullptr, nullptr, nullptr, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(list);
        EXPECT_GT(subkeys + values, 0u) << "an empty list of handlers is left";
    }
}

// The media source's byte-stream handler: its class and its entries for the extension and the
// MIME type, which nothing else of the prefix registers.
TEST(WineRemoval, MediaSourceKeysAreGone) {
    const std::wstring server = L"CLSID\\{822E965D-E058-4DE5-BD38-6F88F900D5D5}";
    EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, server)) << Narrow(server);
    const std::wstring handlers =
        L"SOFTWARE\\Microsoft\\Windows Media Foundation\\ByteStreamHandlers\\";
    for (const wchar_t *type : {L".flv", L"video/x-flv"}) {
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, handlers + type)) << Narrow(type);
    }
}

TEST(WineRemoval, MapperNoLongerOffersTheFilter) {
    const std::vector<CLSID> filters = FiltersForFlvStreams(MERIT_DO_NOT_USE);
    EXPECT_EQ(std::find(filters.begin(), filters.end(), kSplitterClsid), filters.end());
}

TEST(WineRemoval, ParentKeysStay) {
    EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, L"Media Type\\Extensions"));
    EXPECT_TRUE(
        RegistryKeyExists(HKEY_CLASSES_ROOT, std::wstring(L"Media Type\\") + kStreamTypeText));
}

}  // namespace
