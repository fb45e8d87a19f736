// IAMMediaContent of the splitter in Wine's graph: over a file ffmpeg wrote with its metadata
// options, each text is the tag ffprobe lists for it; over a file without such tags there is
// none; and the interface is also the filter's IDispatch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/media_content.h"
#include "tests/windows/wine_support.h"

namespace {

using namespace winetest;

using Getter = HRESULT (STDMETHODCALLTYPE IAMMediaContent::*)(BSTR *);

// Each getter with the ffprobe tag the file's text comes from.
const struct {
    const char *tag;
    // Pointers to members let one loop run the same checks on each text. AuthorName is filled from
    // the artist tag and Description from the comment tag.
    Getter get;
} kTexts[] = {
    {"tag:title", &IAMMediaContent::get_Title},
    {"tag:artist", &IAMMediaContent::get_AuthorName},
    {"tag:copyright", &IAMMediaContent::get_Copyright},
    {"tag:comment", &IAMMediaContent::get_Description},
};

// Converts in two passes: the call without an output buffer returns the length in UTF-16 units,
// the second fills a string of that size. A two-byte "é" gives one wchar_t. The explicit byte
// count means no terminator is counted, and empty text gives an empty string.
std::wstring FromUtf8(const std::string &text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size_t(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &wide[0], length);
    return wide;
}

// Uses EXPECT because the ASSERT macros cannot return from a function that has a result. A failed
// query gives a null pointer, so callers must check it before use.
ComPtr<IAMMediaContent> ContentOf(IBaseFilter *splitter) {
    ComPtr<IAMMediaContent> content;
    EXPECT_EQ(splitter->QueryInterface(IID_IAMMediaContent,
                                       reinterpret_cast<void **>(content.GetAddressOf())),
              S_OK);
    return content;
}

TEST(WineMediaContent, GivesTheTagsFfprobeLists) {
    std::vector<CompactFields> records;
    ASSERT_TRUE(ReadCompact(DataPath(L"texts.tags"), &records));
    ASSERT_EQ(records.size(), 1u);
    SplitterGraph graph;
    ASSERT_EQ(graph.Build(FlvPath("texts")), S_OK);
    const ComPtr<IAMMediaContent> content = ContentOf(graph.splitter.Get());
    ASSERT_TRUE(content);
    for (const auto &text : kTexts) {
        SCOPED_TRACE(text.tag);
        const auto tag = records[0].find(text.tag);
        ASSERT_NE(tag, records[0].end());
        BSTR value = nullptr;
        ASSERT_EQ((content.Get()->*text.get)(&value), S_OK);
        ASSERT_NE(value, nullptr);
        // Compares the whole BSTR by its stored length, so an embedded null would not cut it
        // short. The failure message prints the UTF-8 original.
        EXPECT_TRUE(std::wstring(value, SysStringLen(value)) == FromUtf8(tag->second))
            << tag->second;
        RecordProperty(text.tag, tag->second);
        // The caller owns the BSTR a getter returns.
        SysFreeString(value);
    }
}

TEST(WineMediaContent, AFileWithoutTheTagsGivesNone) {
    SplitterGraph graph;
    ASSERT_EQ(graph.Build(FlvPath("mp3_only")), S_OK);
    const ComPtr<IAMMediaContent> content = ContentOf(graph.splitter.Get());
    ASSERT_TRUE(content);
    for (const auto &text : kTexts) {
        SCOPED_TRACE(text.tag);
        // Starts from a pointer that is not null, so the later check proves that the getter clears
        // its output when the tag is missing.
        BSTR value = reinterpret_cast<BSTR>(&graph);
        EXPECT_EQ((content.Get()->*text.get)(&value), VFW_E_NOT_FOUND);
        EXPECT_EQ(value, nullptr);
    }
    // An unsupported text answers E_NOTIMPL, distinct from the VFW_E_NOT_FOUND of a supported text
    // that the file lacks.
    BSTR rating = nullptr;
    EXPECT_EQ(content->get_Rating(&rating), E_NOTIMPL);
}

TEST(WineMediaContent, IsAlsoTheFiltersDispatchInterface) {
    SplitterGraph graph;
    ASSERT_EQ(graph.Build(FlvPath("texts")), S_OK);
    const ComPtr<IAMMediaContent> content = ContentOf(graph.splitter.Get());
    ASSERT_TRUE(content);
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(graph.splitter->QueryInterface(IID_IDispatch,
                                             reinterpret_cast<void **>(dispatch.GetAddressOf())),
              S_OK);
    // IAMMediaContent derives from IDispatch, so both queries must lead to the same pointer.
    EXPECT_EQ(static_cast<IDispatch *>(content.Get()), dispatch.Get());
    ComPtr<IBaseFilter> filter;
    // Going back from IDispatch to IBaseFilter must reach the same filter, as COM identity
    // demands.
    ASSERT_EQ(
        dispatch->QueryInterface(IID_IBaseFilter, reinterpret_cast<void **>(filter.GetAddressOf())),
        S_OK);
    EXPECT_EQ(filter.Get(), graph.splitter.Get());
    // The start value 7 shows that the call really writes 0.
    UINT count = 7;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    ITypeInfo *info = nullptr;
    EXPECT_EQ(dispatch->GetTypeInfo(0, 0, &info), E_NOTIMPL);
    EXPECT_EQ(info, nullptr);
}

}  // namespace
