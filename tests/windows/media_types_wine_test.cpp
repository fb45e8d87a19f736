// The media types each output pin offers for every FLV file in the data directory, written to
// media-types-ARCH.txt there: scripts/wine-test compares the lists of the x64 and the x86 module,
// whose types and format blocks must be the same byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/windows/wine_support.h"

namespace {

using namespace winetest;

std::string GuidText(const GUID &guid) {
    wchar_t text[CHARS_IN_GUID] = {};
    StringFromGUID2(guid, text, CHARS_IN_GUID);
    return Narrow(text);
}

// One line: every field of the type but the pointers, and the format block in hex.
std::string Describe(const AM_MEDIA_TYPE &type) {
    std::string line = GuidText(type.majortype) + " " + GuidText(type.subtype) + " " +
                       GuidText(type.formattype) +
                       " fixed=" + std::to_string(type.bFixedSizeSamples) +
                       " temporal=" + std::to_string(type.bTemporalCompression) +
                       " sample=" + std::to_string(type.lSampleSize) +
                       " format=" + std::to_string(type.cbFormat) + ":";
    for (ULONG i = 0; i < type.cbFormat && type.pbFormat != nullptr; i++) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", type.pbFormat[i]);
        line += hex;
    }
    return line;
}

// The names of the data directory's FLV files, sorted, so that both lists have one order.
std::vector<std::string> FlvFiles() {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(DataPath(L"*.flv").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        names.push_back(Narrow(found.cFileName));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WineMediaTypes, EveryPinsTypesAreListed) {
    const std::wstring path =
        DataPath(std::wstring(L"media-types-") + kArchitectureFolder + L".txt");
    std::ofstream out(path.c_str());
    ASSERT_TRUE(out) << Narrow(path);
    ASSERT_FALSE(FlvFiles().empty());
    for (const std::string &encoding : FlvFiles()) {
        SCOPED_TRACE(encoding);
        SplitterGraph graph;
        const HRESULT hr = graph.Build(DataPath(Widen(encoding)));
        ASSERT_EQ(hr, S_OK) << HrText(hr);
        for (const ComPtr<IPin> &pin : PinsOf(graph.splitter.Get(), PINDIR_OUTPUT)) {
            const std::string name = Narrow(PinName(pin.Get()));
            ComPtr<IEnumMediaTypes> types;
            ASSERT_EQ(pin->EnumMediaTypes(&types), S_OK);
            int count = 0;
            for (AM_MEDIA_TYPE *type = nullptr; types->Next(1, &type, nullptr) == S_OK; count++) {
                out << encoding << " " << name << " " << count << " " << Describe(*type) << "\n";
                CoTaskMemFree(type->pbFormat);
                if (type->pUnk != nullptr) {
                    type->pUnk->Release();
                }
                CoTaskMemFree(type);
            }
            EXPECT_GT(count, 0) << name;
        }
    }
    EXPECT_TRUE(out.flush()) << Narrow(path);
}

}  // namespace
