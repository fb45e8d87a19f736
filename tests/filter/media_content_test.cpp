// IAMMediaContent on the splitter over fixture files: which onMetaData entries give each text,
// what a file lacks, bounds and ill-formed bytes, the out pointer, the dispatch methods and the
// entries no FLV file gives.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "filter/filter.h"
#include "platform/media_content.h"
#include "tests/filter/filter_test_support.h"

namespace {

using fixture::Amf;
using fixture::Bytes;
using fixture::FlvWriter;
using fixture::SplitterGraph;

using Entries = std::vector<std::pair<std::string, Amf>>;
using Getter = HRESULT (STDMETHODCALLTYPE IAMMediaContent::*)(BSTR *);

// The getters of the four texts, in the order of the cases' expectations.
const Getter kTextGetters[] = {&IAMMediaContent::get_Title, &IAMMediaContent::get_AuthorName,
                               &IAMMediaContent::get_Copyright, &IAMMediaContent::get_Description};
// Parallel to kTextGetters and ContentCase::expected: index i must mean the same text in all
// three, so a change of order in one needs the same change in the others. The names serve failure
// messages only.
const char *const kTextNames[] = {"title", "author", "copyright", "description"};
constexpr size_t kTextCount = sizeof kTextGetters / sizeof kTextGetters[0];

// An AMF0 long string (marker 12, 32-bit length).
Amf LongStr(const std::string &text) {
    // The marker and the four length bytes are written even for an empty text, so LongStr("") is
    // an entry of length 0, not a missing one.
    Bytes bytes = {12};
    fixture::PutU32(bytes, uint32_t(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return Amf::RawBytes(bytes);
}

// onMetaData with `entries`, then a few MP3 frames: a file with an Audio pin.
Bytes FileWithMetadata(const Entries &entries) {
    FlvWriter writer;
    writer.Script(fixture::OnMetaData(entries));
    // Eight frames, at 0, 26 and so on up to 182; the next step, 208, ends the loop.
    for (uint32_t time = 0; time < 200; time += 26) {
        writer.Audio(fixture::kMp3SoundByte, time, fixture::PayloadBytes(200, time));
    }
    return writer.bytes();
}

// Usable before the input is connected as well as after. The reference returned keeps the filter
// alive; callers assert that it is not empty before using it.
ComPtr<IAMMediaContent> ContentOf(const SplitterGraph &graph) {
    return graph.filter.Query<IAMMediaContent>(IID_IAMMediaContent);
}

// One getter's answer; the string is freed here.
struct Answer {
    HRESULT hr = E_FAIL;
    // Whether the getter left a null string. The text alone cannot tell, since it stays empty
    // after a failure too.
    bool null = false;
    std::wstring text;
};

// Takes the getter as a member pointer, so one routine serves the whole table. The characters are
// copied out, which leaves the caller nothing to free.
Answer Ask(IAMMediaContent *content, Getter getter) {
    Answer answer;
    // Not null, so that a getter that leaves it alone is seen.
    BSTR text = reinterpret_cast<BSTR>(&answer);
    answer.hr = (content->*getter)(&text);
    answer.null = text == nullptr;
    // Only a string that came with S_OK is read and freed. After a failure the variable may still
    // hold the address of answer, which is no BSTR and must not reach SysStringLen or
    // SysFreeString.
    if (answer.hr == S_OK && text != nullptr) {
        // The length is the one stored with the BSTR, not the distance to the first zero. A zero
        // character inside the string would therefore be kept and make the comparison with the
        // expected text fail.
        answer.text.assign(text, SysStringLen(text));
        EXPECT_EQ(text[SysStringLen(text)], L'\0');
        SysFreeString(text);
    }
    return answer;
}

// An expected text; null for VFW_E_NOT_FOUND.
struct Expected {
    const wchar_t *text;
};

// The entries are a vector and not a map because their order in the file matters: where two names
// stand for one text, the earlier entry wins.
struct ContentCase {
    const char *label;
    Entries entries;
    // Title, author, copyright, description.
    Expected expected[kTextCount];
};

// Found by GoogleTest through argument lookup; a failing case is then shown by its label.
void PrintTo(const ContentCase &c, std::ostream *out) {
    *out << c.label;
}

class MediaContentTexts : public ::testing::TestWithParam<ContentCase> {};

TEST_P(MediaContentTexts, EachGetterGivesItsTextOrNotFound) {
    const ContentCase &c = GetParam();
    SplitterGraph graph(FileWithMetadata(c.entries));
    // The texts exist only while a file is connected, so the getters are asked after this step.
    ASSERT_EQ(graph.ConnectInput(), S_OK);
    ComPtr<IAMMediaContent> content = ContentOf(graph);
    ASSERT_TRUE(content);
    for (size_t i = 0; i < kTextCount; i++) {
        const Answer answer = Ask(content.Get(), kTextGetters[i]);
        if (c.expected[i].text != nullptr) {
            EXPECT_EQ(answer.hr, S_OK) << kTextNames[i];
            EXPECT_TRUE(answer.text == c.expected[i].text) << kTextNames[i];
        } else {
            EXPECT_EQ(answer.hr, VFW_E_NOT_FOUND) << kTextNames[i];
            // Ask starts from a non-null pointer, so this holds only if the getter itself wrote
            // null along with the failure.
            EXPECT_TRUE(answer.null) << kTextNames[i];
        }
    }
}

std::string Repeated(const std::string &piece, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; i++) {
        text += piece;
    }
    return text;
}

// What is kept of long texts: as many whole characters as fit in the bound, of one, two (U+00E9)
// and three (U+20AC) bytes each in UTF-8.
const std::wstring kLongAsciiKept(FLV_META_TEXT_LIMIT, L'a');
// The divisions round down, so a character that would straddle the bound is dropped whole: a bound
// of 100 bytes would keep 33 three-byte characters (99 bytes). The matching input has 1000
// characters of two bytes, so a limit of 2002 or more would make this expectation longer than its
// input. The cases hold only c_str() pointers, which is why these strings live at namespace scope.
const std::wstring kLongAccentedKept(FLV_META_TEXT_LIMIT / 2, L'\u00E9');
const std::wstring kLongEuroKept(FLV_META_TEXT_LIMIT / 3, L'\u20AC');

// An empty string or a value of another type counts as not found. In the last case each ill-formed
// byte becomes one U+FFFD: the lone FF, the C3 cut off by the end, and all three bytes of ED A0
// 80, an encoded surrogate. The author literal is split because \xFF followed directly by b would
// be read as one longer escape. The description passes its length, 11 (5 + 1 + 5), so that the
// zero byte gets into the file; the text then ends before it.
INSTANTIATE_TEST_SUITE_P(
    Files, MediaContentTexts,
    ::testing::Values(
        ContentCase{"every entry",
                    {{"title", Amf::Str("A title")},
                     {"author", Amf::Str("An author")},
                     {"copyright", Amf::Str("(c) 2026 Someone")},
                     {"description", Amf::Str("What it is")}},
                    {{L"A title"}, {L"An author"}, {L"(c) 2026 Someone"}, {L"What it is"}}},
        ContentCase{"artist and comment",
                    {{"artist", Amf::Str("An artist")}, {"comment", Amf::Str("A comment")}},
                    {{nullptr}, {L"An artist"}, {nullptr}, {L"A comment"}}},
        ContentCase{"creator",
                    {{"creator", Amf::Str("A creator")}},
                    {{nullptr}, {L"A creator"}, {nullptr}, {nullptr}}},
        ContentCase{"the first of the names",
                    {{"artist", Amf::Str("first")},
                     {"author", Amf::Str("second")},
                     {"comment", Amf::Str("first comment")},
                     {"description", Amf::Str("second comment")}},
                    {{nullptr}, {L"first"}, {nullptr}, {L"first comment"}}},
        ContentCase{
            "none", {{"duration", Amf::Num(1)}}, {{nullptr}, {nullptr}, {nullptr}, {nullptr}}},
        ContentCase{"empty strings",
                    {{"title", Amf::Str("")},
                     {"author", Amf::Str("")},
                     {"copyright", LongStr("")},
                     {"description", Amf::Str("")}},
                    {{nullptr}, {nullptr}, {nullptr}, {nullptr}}},
        ContentCase{"other types under the names",
                    {{"title", Amf::Num(7)},
                     {"author", Amf::Bool(true)},
                     {"copyright", Amf::Object({{"title", Amf::Str("inner")}})},
                     {"description", Amf::Null()}},
                    {{nullptr}, {nullptr}, {nullptr}, {nullptr}}},
        ContentCase{"long strings cut at the bound",
                    {{"title", LongStr(std::string(3000, 'a'))},
                     {"author", Amf::Str(Repeated("\xC3\xA9", 1000))},
                     {"copyright", LongStr(Repeated("\xE2\x82\xAC", 1000))}},
                    {{kLongAsciiKept.c_str()},
                     {kLongAccentedKept.c_str()},
                     {kLongEuroKept.c_str()},
                     {nullptr}}},
        ContentCase{"non-ASCII and ill-formed UTF-8",
                    {{"title", Amf::Str("Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E")},
                     {"author", Amf::Str("a\xFF"
                                         "b\xC3")},
                     {"copyright", Amf::Str("\xED\xA0\x80x")},
                     {"description", Amf::Str(std::string("up to\0after", 11))}},
                    {{L"Caf\u00E9 \u20AC \U0001D11E"},
                     {L"a\uFFFDb\uFFFD"},
                     {L"\uFFFD\uFFFD\uFFFDx"},
                     {L"up to"}}}));

TEST(MediaContent, ANullOutPointerIsRefused) {
    SplitterGraph graph(FileWithMetadata({{"title", Amf::Str("A title")}}));
    ASSERT_EQ(graph.ConnectInput(), S_OK);
    ComPtr<IAMMediaContent> content = ContentOf(graph);
    ASSERT_TRUE(content);
    for (Getter getter : kTextGetters) {
        // The file has only a title, so for the other three getters this also shows that the
        // pointer is checked before the missing text is reported.
        EXPECT_EQ((content.Get()->*getter)(nullptr), E_POINTER);
    }
}

TEST(MediaContent, TheTextsAreThoseOfTheFileConnectedNow) {
    SplitterGraph graph(FileWithMetadata({{"title", Amf::Str("A title")}}));
    // Queried once and kept through connecting and disconnecting, so the answers must follow the
    // filter's present state and not the state at the time of the query.
    ComPtr<IAMMediaContent> content = ContentOf(graph);
    ASSERT_TRUE(content);
    EXPECT_EQ(Ask(content.Get(), &IAMMediaContent::get_Title).hr, VFW_E_NOT_FOUND);
    ASSERT_EQ(graph.ConnectInput(), S_OK);
    EXPECT_TRUE(Ask(content.Get(), &IAMMediaContent::get_Title).text == L"A title");
    // Disconnecting the input must drop the texts; otherwise the title of the closed file would
    // still be given.
    ASSERT_EQ(graph.graph.Disconnect(graph.InputPin().Get()), S_OK);
    const Answer closed = Ask(content.Get(), &IAMMediaContent::get_Title);
    EXPECT_EQ(closed.hr, VFW_E_NOT_FOUND);
    EXPECT_TRUE(closed.null);
}

TEST(MediaContent, TheOtherEntriesAreNotImplemented) {
    SplitterGraph graph(FileWithMetadata({{"title", Amf::Str("A title")}}));
    ASSERT_EQ(graph.ConnectInput(), S_OK);
    ComPtr<IAMMediaContent> content = ContentOf(graph);
    ASSERT_TRUE(content);
    const Getter others[] = {&IAMMediaContent::get_Rating,
                             &IAMMediaContent::get_BaseURL,
                             &IAMMediaContent::get_LogoURL,
                             &IAMMediaContent::get_LogoIconURL,
                             &IAMMediaContent::get_WatermarkURL,
                             &IAMMediaContent::get_MoreInfoURL,
                             &IAMMediaContent::get_MoreInfoBannerImage,
                             &IAMMediaContent::get_MoreInfoBannerURL,
                             &IAMMediaContent::get_MoreInfoText};
    for (Getter getter : others) {
        BSTR text = nullptr;
        // Refused although a file with metadata is connected, so the answer does not depend on the
        // file.
        EXPECT_EQ((content.Get()->*getter)(&text), E_NOTIMPL);
        EXPECT_EQ(text, nullptr);
    }
}

TEST(MediaContent, IsADispatchInterfaceOfTheFilterWithoutTypeInformation) {
    SplitterGraph graph(FileWithMetadata({{"title", Amf::Str("A title")}}));
    // No ConnectInput here: the interface belongs to the filter and is there without a file.
    ComPtr<IAMMediaContent> content = ContentOf(graph);
    ASSERT_TRUE(content);
    ComPtr<IDispatch> dispatch = graph.filter.Query<IDispatch>(IID_IDispatch);
    ASSERT_TRUE(dispatch);
    // IAMMediaContent derives from IDispatch, so asking for IDispatch must lead to the same base
    // and not to a second dispatch object.
    EXPECT_EQ(static_cast<IDispatch *>(content.Get()), dispatch.Get());
    // One object: its interfaces lead back to the filter's identity.
    ComPtr<IUnknown> identity = graph.filter.Query<IUnknown>(IID_IUnknown);
    // COM compares objects by their IUnknown pointer, which must be the same whichever interface
    // it is asked through.
    EXPECT_EQ(content.Query<IUnknown>(IID_IUnknown).Get(), identity.Get());
    EXPECT_EQ(dispatch.Query<IBaseFilter>(IID_IBaseFilter).Get(), graph.filter.Get());
    EXPECT_EQ(dispatch.Query<IAMMediaContent>(IID_IAMMediaContent).Get(), content.Get());

    // Starts at a value other than 0, so that the zero checked below must have been written by the
    // call.
    UINT count = 7;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(dispatch->GetTypeInfoCount(nullptr), E_POINTER);
    // A non-null placeholder, never dereferenced: it shows that GetTypeInfo clears the out pointer
    // even though it fails.
    ITypeInfo *info = reinterpret_cast<ITypeInfo *>(&count);
    EXPECT_EQ(dispatch->GetTypeInfo(0, 0, &info), E_NOTIMPL);
    EXPECT_EQ(info, nullptr);
    WCHAR name[] = L"Title";
    LPOLESTR names[] = {name};
    DISPID id = 0;
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), E_NOTIMPL);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    EXPECT_EQ(dispatch->Invoke(id, IID_NULL, 0, 0, &none, nullptr, nullptr, nullptr), E_NOTIMPL);
}

TEST(MediaContent, AReferenceThroughTheInterfaceKeepsTheFilter) {
    // A count over the whole process, so it is compared with its value from before the filter was
    // made and not with zero.
    const LONG objectsBefore = CBaseObject::ObjectsActive();
    ComPtr<IAMMediaContent> content;
    {
        CFilter *splitter = nullptr;
        ComPtr<IBaseFilter> filter = fixture::CreateSplitter(&splitter);
        content = filter.Query<IAMMediaContent>(IID_IAMMediaContent);
        ASSERT_TRUE(content);
    }
    // The filter pointer went with the block above, so content is now the only reference this test
    // holds.
    EXPECT_GT(CBaseObject::ObjectsActive(), objectsBefore);
    // The getter must also work on a filter that never had a file connected.
    EXPECT_EQ(Ask(content.Get(), &IAMMediaContent::get_Title).hr, VFW_E_NOT_FOUND);
    // Assigning an empty pointer releases the last reference. The count must then be back at its
    // starting value; a reference leaked by a query would keep it higher.
    content = ComPtr<IAMMediaContent>();
    EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore);
}

}  // namespace
