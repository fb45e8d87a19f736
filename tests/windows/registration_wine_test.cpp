// After the package's install.cmd (`regsvr32 ostrelflv.ax` and `regsvr32 /i /n ostrelflv.ax`
// with the regsvr32 of each module's architecture) in a fresh Wine prefix, as the program of
// either architecture sees its own registry view: the COM server values, the filter in Wine's
// filter mapper, the module that serves it, the file-type keys by which Wine's graph finds the
// file source and the splitter for FLV files, and the shell's property handler for ".flv".
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "tests/windows/wine_support.h"

namespace {

using namespace winetest;

struct RegistryValue {
    std::wstring key;
    const wchar_t *name;  // empty for the key's default value
    std::wstring data;
};

void ExpectValues(const std::vector<RegistryValue> &values) {
    for (const RegistryValue &value : values) {
        SCOPED_TRACE(Narrow(value.key) + " " + Narrow(value.name));
        std::wstring data;
        ASSERT_TRUE(ReadRegistryString(HKEY_CLASSES_ROOT, value.key, value.name, &data));
        EXPECT_EQ(Narrow(data), Narrow(value.data));
    }
}

bool Contains(const std::vector<CLSID> &filters, const CLSID &clsid) {
    return std::find(filters.begin(), filters.end(), clsid) != filters.end();
}

TEST(WineRegistration, ServerValuesNameTheFilterAndTheModule) {
    const std::wstring server = std::wstring(L"CLSID\\") + kSplitterClsidText;
    ExpectValues({{server, L"", L"Ostrel FLV Splitter"},
                  {server + L"\\InprocServer32", L"ThreadingModel", L"Both"}});
    std::wstring module;
    ASSERT_TRUE(ReadRegistryString(HKEY_CLASSES_ROOT, server + L"\\InprocServer32", L"", &module));
    EXPECT_EQ(CompareStringOrdinal(module.c_str(), -1, ModulePath().c_str(), -1, TRUE), CSTR_EQUAL)
        << Narrow(module) << " is not " << Narrow(ModulePath());
}

// The shell's property handler: its class, and ".flv" in this view's list of handlers naming it.
TEST(WineRegistration, PropertyHandlerIsListedForFlv) {
    const std::wstring server = std::wstring(L"CLSID\\") + kPropertyHandlerClsidText;
    ExpectValues({{server, L"", L"Ostrel FLV Property Handler"},
                  {server + L"\\InprocServer32", L"ThreadingModel", L"Both"}});
    std::wstring module;
    ASSERT_TRUE(ReadRegistryString(HKEY_CLASSES_ROOT, server + L"\\InprocServer32", L"", &module));
    EXPECT_EQ(CompareStringOrdinal(module.c_str(), -1, ModulePath().c_str(), -1, TRUE), CSTR_EQUAL)
        << Narrow(module) << " is not " << Narrow(ModulePath());
    std::wstring handler;
    ASSERT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE, kFlvPropertyHandlerKey, L"", &handler));
    EXPECT_EQ(Narrow(handler), Narrow(kPropertyHandlerClsidText));
}

// The class registered in this program's view is served by the module of its architecture.
TEST(WineRegistration, FilterComesFromTheModuleOfThisArchitecture) {
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(
        CoCreateInstance(kSplitterClsid, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&filter)),
        S_OK);
    // The object's first word points at its interface table, inside the module that made it.
    HMODULE module = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        *reinterpret_cast<LPCWSTR *>(filter.Get()), &module));
    wchar_t path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(module, path, MAX_PATH), 0u);
    EXPECT_EQ(CompareStringOrdinal(path, -1, ModulePath().c_str(), -1, TRUE), CSTR_EQUAL)
        << Narrow(path) << " is not " << Narrow(ModulePath());
}

// At the filter's own merit the mapper offers it for FLV streams; asking for one more hides it.
TEST(WineRegistration, MapperFindsTheFilterForFlvStreamsAtNormalMerit) {
    EXPECT_TRUE(Contains(FiltersForFlvStreams(MERIT_NORMAL), kSplitterClsid));
    EXPECT_FALSE(Contains(FiltersForFlvStreams(MERIT_NORMAL + 1), kSplitterClsid));
}

// The check bytes are offset, length, mask and bytes: the empty mask compares every bit of
// "FLV" and version 1. Without the mask field Wine's file source matches nothing.
TEST(WineRegistration, FileTypeKeysLeadToTheFileSource) {
    const std::wstring extension = L"Media Type\\Extensions\\.flv";
    const std::wstring checkBytes =
        std::wstring(L"Media Type\\") + kStreamTypeText + L"\\" + kFlvSubtypeText;
    ExpectValues({{extension, L"Source Filter", kAsyncReaderText},
                  {extension, L"Media Type", kStreamTypeText},
                  {extension, L"Subtype", kFlvSubtypeText},
                  {checkBytes, L"0", L"0,4,,464C5601"},
                  {checkBytes, L"Source Filter", kAsyncReaderText}});
}

// What Windows reads from the module file itself: the side-by-side manifest that declares the
// filter's class for the module's architecture, and the version resource's description.
TEST(WineRegistration, ModuleCarriesItsManifestAndVersion) {
    const std::wstring path = ModulePath();
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << Narrow(path);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr) << "no manifest resource 2";
    const char *text = static_cast<const char *>(LockResource(LoadResource(module, found)));
    const std::string manifest(text, SizeofResource(module, found));
    FreeLibrary(module);
#ifdef _WIN64
    const char *const architecture = "processorArchitecture=\"amd64\"";
#else
    const char *const architecture = "processorArchitecture=\"x86\"";
#endif
    for (const char *part :
         {"<file name=\"ostrelflv.ax\"", "clsid=\"{6A3F2C1D-8E47-4B90-A5D2-3C71E9F04B68}\"",
          "threadingModel=\"Both\"", architecture}) {
        EXPECT_NE(manifest.find(part), std::string::npos) << part << " not in\n" << manifest;
    }

    DWORD handle = 0;
    std::vector<BYTE> version(GetFileVersionInfoSizeW(path.c_str(), &handle));
    ASSERT_FALSE(version.empty());
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, DWORD(version.size()), version.data()));
    WORD *translation = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(version.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void **>(&translation), &length));
    ASSERT_GE(length, 2 * sizeof(WORD));
    std::wostringstream key;
    key << L"\\StringFileInfo\\" << std::hex << std::setfill(L'0') << std::setw(4) << translation[0]
        << std::setw(4) << translation[1] << L"\\FileDescription";
    wchar_t *description = nullptr;
    ASSERT_TRUE(VerQueryValueW(version.data(), key.str().c_str(),
                               reinterpret_cast<void **>(&description), &length));
    EXPECT_EQ(Narrow(description), "DirectShow FLV Splitter Filter");
}

}  // namespace
