// IGraphBuilder::RenderFile under Wine: by the ".flv" extension, and for the same bytes under a
// name Wine knows nothing about (found by the check bytes), the graph must put the splitter
// behind File Source (Async.). Wine may lack decoders, so a partial render is enough.
#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "tests/windows/typed_renderer.h"
#include "tests/windows/wine_support.h"

namespace {

using namespace winetest;

struct RenderCase {
    const char *encoding;
    const wchar_t *extension;
};

const RenderCase kRenderCases[] = {
    {"h263_mp3", L".flv"}, {"h263_mp3", L".dat"}, {"h264_aac", L".flv"},
    {"h264_aac", L".dat"}, {"mp3_only", L".flv"}, {"mp3_only", L".dat"},
};

void PrintTo(const RenderCase &c, std::ostream *out) {
    *out << c.encoding << " as " << Narrow(c.extension);
}

class WineRenderFile : public testing::TestWithParam<RenderCase> {};

TEST_P(WineRenderFile, PutsTheSplitterBehindTheFileSource) {
    const std::string encoding = GetParam().encoding;
    std::wstring path = FlvPath(encoding);
    if (std::wstring(GetParam().extension) != L".flv") {
        const std::wstring copy = DataPath(Widen(encoding) + L"-renamed" + GetParam().extension);
        ASSERT_TRUE(CopyFileW(path.c_str(), copy.c_str(), FALSE));
        path = copy;
    }

    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph)),
        S_OK);
    // Somewhere for each stream to end, as a player's renderers would be.
    for (const GUID &major : {MEDIATYPE_Video, MEDIATYPE_Audio}) {
        const ComPtr<IBaseFilter> renderer = TypedRenderer::Create(major);
        ASSERT_EQ(graph->AddFilter(renderer.Get(), nullptr), S_OK);
    }
    const HRESULT hr = graph->RenderFile(path.c_str(), nullptr);
    EXPECT_TRUE(SUCCEEDED(hr)) << HrText(hr);
    RecordProperty("RenderFile", HrText(hr));

    ComPtr<IBaseFilter> splitter;
    for (const ComPtr<IBaseFilter> &filter : GraphFilters(graph.Get())) {
        if (ClassOf(filter.Get()) == kSplitterClsid) {
            splitter = filter;
        }
    }
    ASSERT_TRUE(splitter) << "RenderFile gave " << HrText(hr) << " and no splitter";
    const std::vector<ComPtr<IPin>> inputs = PinsOf(splitter.Get(), PINDIR_INPUT);
    ASSERT_EQ(inputs.size(), 1u);
    const ComPtr<IBaseFilter> upstream = ConnectedFilter(inputs[0].Get());
    ASSERT_TRUE(upstream) << "the splitter's input is not connected";
    EXPECT_TRUE(ClassOf(upstream.Get()) == CLSID_AsyncReader);
    // The file source typed the bytes by the extension key or by the check bytes.
    AM_MEDIA_TYPE type = {};
    ASSERT_EQ(inputs[0]->ConnectionMediaType(&type), S_OK);
    EXPECT_TRUE(type.majortype == MEDIATYPE_Stream);
    EXPECT_TRUE(type.subtype == kFlvSubtype);
    CoTaskMemFree(type.pbFormat);
    if (type.pUnk != nullptr) {
        type.pUnk->Release();
    }

    std::vector<std::wstring> outputs;
    for (const ComPtr<IPin> &pin : PinsOf(splitter.Get(), PINDIR_OUTPUT)) {
        outputs.push_back(PinName(pin.Get()));
        EXPECT_TRUE(ConnectedFilter(pin.Get())) << Narrow(outputs.back()) << " is not rendered";
    }
    const std::vector<std::wstring> expected = encoding == "mp3_only"
                                                   ? std::vector<std::wstring>{L"Audio"}
                                                   : std::vector<std::wstring>{L"Video", L"Audio"};
    EXPECT_EQ(outputs, expected);

    for (const ComPtr<IBaseFilter> &filter : GraphFilters(graph.Get())) {
        graph->RemoveFilter(filter.Get());
    }
}

INSTANTIATE_TEST_SUITE_P(Files, WineRenderFile, testing::ValuesIn(kRenderCases),
                         [](const testing::TestParamInfo<RenderCase> &info) {
                             const std::wstring extension = info.param.extension + 1;
                             return std::string(info.param.encoding) + "_" + Narrow(extension);
                         });

}  // namespace
