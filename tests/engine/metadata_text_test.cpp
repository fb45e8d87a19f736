// onMetaData's texts through FlvOpen and FlvGetMetadataText: which entries give them, the first
// one found, the bound, ill-formed UTF-8 and values of other types.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/flv.h"
#include "tests/support/flv_writer.h"
#include "tests/support/memory_source.h"

namespace {

using fixture::Amf;
using fixture::Bytes;
using fixture::FlvWriter;
using fixture::MemorySource;

using Entries = std::vector<std::pair<std::string, Amf>>;

const Bytes kMp3Frame = {0xFF, 0xFB, 0x90, 0x44, 0x00, 0x00};
// U+FFFD in UTF-8. It takes three bytes, often more than the byte it replaces, which matters close
// to the bound.
const char kReplacement[] = "\xEF\xBF\xBD";

// An AMF0 long string (marker 12, 32-bit length).
Amf LongStr(const std::string &text) {
    // An ordinary AMF0 string has a 16-bit length and ends at 65,535 bytes, so the 70,000-byte
    // case needs this form.
    Bytes bytes = {12};
    fixture::PutU32(bytes, uint32_t(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return Amf::RawBytes(bytes);
}

// Script tags with the given data, then one MP3 frame: a file with a stream.
Bytes FileWithScripts(const std::vector<Bytes> &scripts) {
    FlvWriter writer;
    for (const Bytes &script : scripts) {
        writer.Script(script);
    }
    // In 0x2F the high four bits, 2, name MP3 and the low four give 44 kHz, 16-bit, stereo. The
    // tag follows the scripts, so the metadata comes before the first media.
    writer.Audio(0x2F, 0, kMp3Frame);
    return writer.bytes();
}

// The four texts of the file, "" for each the file does not give; a text given empty fails.
struct Texts {
    uint32_t opened = FLV_E_INVALID_ARG;
    std::string text[FLV_META_TEXT_COUNT];
};

// Opens the file, asks for each text in turn and closes the parser. After a failed open the loop
// does not run, so the texts stay empty and the caller must check `opened` first.
Texts ReadTexts(const Bytes &file) {
    MemorySource memory(file);
    const FlvByteSource source = memory.Source();
    FlvParser *parser = nullptr;
    Texts texts;
    texts.opened = FlvOpen(&source, &parser);
    for (uint32_t which = 0; which < FLV_META_TEXT_COUNT && parser != nullptr; ++which) {
        // One byte more than the longest text, for the terminating zero.
        char buffer[FLV_META_TEXT_LIMIT + 1];
        const uint32_t result = FlvGetMetadataText(parser, which, buffer, sizeof buffer);
        // Read before the result is looked at, so this relies on a terminated string also when the
        // answer is FLV_E_NO_ENTRY; the buffer has no initial value of its own.
        texts.text[which] = buffer;
        if (result == FLV_OK) {
            EXPECT_NE(texts.text[which], "") << "text " << which;
        } else {
            EXPECT_EQ(result, FLV_E_NO_ENTRY) << "text " << which;
            EXPECT_EQ(texts.text[which], "") << "text " << which;
        }
    }
    FlvClose(parser);
    return texts;
}

struct TextCase {
    const char *label;
    Entries entries;
    // Title, author, copyright, comment.
    std::string expected[FLV_META_TEXT_COUNT];
};

// GoogleTest finds this overload by argument lookup and prints the label in place of the raw bytes
// of the case.
void PrintTo(const TextCase &c, std::ostream *out) {
    *out << c.label;
}

// These two strings must stay above the table: objects in one source file are initialised in
// order, and the table copies them.
const std::string kLong(600, 'a');
// The bound is 512 bytes, not characters. With 511 letters a two-byte character would make 513 and
// is left out whole; with 510 it ends exactly at 512 and the "z" after it is dropped. A three-byte
// replacement after 510 letters would also make 513, so it is left out too.
const std::string kBound(FLV_META_TEXT_LIMIT, 'a');

// A sequence that is valid so far but cut short gives one replacement: E2 82 at the end becomes a
// single one. Bytes that can form no valid sequence give one each, so the surrogate ED A0 80
// becomes three. The literal "a\xFF" "b" is split because b is a hex digit and would join the
// escape, and the text with a zero byte passes its length, 5, or it would end at "ab".
const TextCase kTextCases[] = {
    {"none", {{"duration", Amf::Num(2)}, {"encoder", Amf::Str("Lavf")}}, {"", "", "", ""}},
    {"each of the four",
     {{"title", Amf::Str("A title")},
      {"author", Amf::Str("Someone")},
      {"copyright", Amf::Str("(c) 2024")},
      {"comment", Amf::Str("Notes")}},
     {"A title", "Someone", "(c) 2024", "Notes"}},
    {"artist and description",
     {{"artist", Amf::Str("Band")}, {"description", Amf::Str("About it")}},
     {"", "Band", "", "About it"}},
    {"creator", {{"creator", Amf::Str("Maker")}}, {"", "Maker", "", ""}},
    {"the first of the author's names found",
     {{"creator", Amf::Str("first")}, {"author", Amf::Str("second")}, {"artist", Amf::Str("x")}},
     {"", "first", "", ""}},
    {"the first of the comment's names found",
     {{"comment", Amf::Str("first")}, {"description", Amf::Str("second")}},
     {"", "", "", "first"}},
    {"the first of two titles",
     {{"title", Amf::Str("one")}, {"title", Amf::Str("two")}},
     {"one", "", "", ""}},
    {"empty texts are none", {{"title", Amf::Str("")}, {"author", Amf::Str("")}}, {"", "", "", ""}},
    {"an empty author leaves the artist",
     {{"author", Amf::Str("")}, {"artist", Amf::Str("Band")}},
     {"", "Band", "", ""}},
    {"a long string", {{"title", LongStr("Long form")}}, {"Long form", "", "", ""}},
    {"very long, cut to the bound",
     {{"title", Amf::Str(kLong)}, {"comment", LongStr(kLong)}},
     {kBound, "", "", kBound}},
    {"a long string past 64 KiB",
     {{"title", LongStr(std::string(70000, 'b'))}},
     {std::string(FLV_META_TEXT_LIMIT, 'b'), "", "", ""}},
    {"cut before a character that does not fit",
     {{"title", Amf::Str(std::string(511, 'a') + "\xC3\xA9")}},
     {std::string(511, 'a'), "", "", ""}},
    {"a character that fits the bound exactly",
     {{"title", Amf::Str(std::string(510, 'a') + "\xC3\xA9" + "z")}},
     {std::string(510, 'a') + "\xC3\xA9", "", "", ""}},
    {"well-formed UTF-8 as it is",
     {{"title", Amf::Str("Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5")}},
     {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "", "", ""}},
    {"a byte that starts no sequence",
     {{"title", Amf::Str("a\xFF"
                         "b")}},
     {std::string("a") + kReplacement + "b", "", "", ""}},
    {"a sequence cut by the end",
     {{"title", Amf::Str("ab\xE2\x82")}},
     {std::string("ab") + kReplacement, "", "", ""}},
    {"a sequence cut by another character",
     {{"author", Amf::Str("\xF0\x9F"
                          "x")}},
     {"", std::string(kReplacement) + "x", "", ""}},
    {"overlong forms and surrogates, one replacement a byte",
     {{"title", Amf::Str("\xC0\xAF")}, {"comment", Amf::Str("\xED\xA0\x80")}},
     {std::string(kReplacement) + kReplacement, "", "",
      std::string(kReplacement) + kReplacement + kReplacement}},
    {"beyond U+10FFFF",
     {{"copyright", Amf::Str("\xF4\x90\x80\x80")}},
     {"", "", std::string(kReplacement) + kReplacement + kReplacement + kReplacement, ""}},
    {"a replacement that does not fit the bound",
     {{"title", Amf::Str(std::string(510, 'a') + "\xFF")}},
     {std::string(510, 'a'), "", "", ""}},
    {"ends at a zero byte", {{"title", Amf::Str(std::string("ab\0cd", 5))}}, {"ab", "", "", ""}},
    {"other types are no text",
     {{"title", Amf::Num(7)},
      {"author", Amf::Bool(true)},
      {"copyright", Amf::Null()},
      {"comment", Amf::Object({{"comment", Amf::Str("nested")}})}},
     {"", "", "", ""}},
    {"a string after a value of another type",
     {{"title", Amf::Num(7)}, {"title", Amf::Str("Named")}},
     {"Named", "", "", ""}},
};

class MetadataTextTest : public testing::TestWithParam<TextCase> {};

// Where several names feed one text, file order decides, not a ranking of names: creator before
// author gives the creator. Entries that are empty or not strings are passed over and leave the
// place to a later one.
TEST_P(MetadataTextTest, OpenKeepsTheTextsOfTheTopLevelEntries) {
    const TextCase &c = GetParam();
    const Texts texts = ReadTexts(FileWithScripts({fixture::OnMetaData(c.entries)}));
    ASSERT_EQ(texts.opened, FLV_OK);
    for (uint32_t which = 0; which < FLV_META_TEXT_COUNT; ++which) {
        EXPECT_EQ(texts.text[which], c.expected[which]) << "text " << which;
    }
}

// The generated test names carry just an index, so the label printed for the parameter tells which
// case failed.
INSTANTIATE_TEST_SUITE_P(Entries, MetadataTextTest, testing::ValuesIn(kTextCases));

// Two near misses in one file: a title in a script of another name, and an author one level down,
// inside an object of the real onMetaData.
TEST(MetadataText, OnlyOnMetaDataGivesTexts) {
    const Texts texts = ReadTexts(FileWithScripts(
        {fixture::ScriptData("onTextData", Amf::Ecma({{"title", Amf::Str("not metadata")}})),
         fixture::OnMetaData({{"info", Amf::Ecma({{"author", Amf::Str("nested")}})}})}));
    ASSERT_EQ(texts.opened, FLV_OK);
    EXPECT_EQ(texts.text[FLV_META_TEXT_TITLE], "");
    EXPECT_EQ(texts.text[FLV_META_TEXT_AUTHOR], "");
}

TEST(MetadataText, TheFirstOnMetaDataTagWins) {
    const Texts texts = ReadTexts(FileWithScripts(
        {fixture::OnMetaData({{"title", Amf::Str("first")}}),
         fixture::OnMetaData({{"title", Amf::Str("second")}, {"copyright", Amf::Str("later")}})}));
    ASSERT_EQ(texts.opened, FLV_OK);
    EXPECT_EQ(texts.text[FLV_META_TEXT_TITLE], "first");
    EXPECT_EQ(texts.text[FLV_META_TEXT_COPYRIGHT], "later");
}

// A text whose value runs past the script tag is not read at all.
TEST(MetadataText, AStringPastItsTagGivesNoText) {
    Bytes script = fixture::OnMetaData({{"title", Amf::Str("cut short")}});
    // Six bytes are more than the three of an AMF0 end marker, so the cut reaches into the string,
    // whose length field still promises nine characters. No shortened title may come out.
    script.resize(script.size() - 6);
    const Texts texts = ReadTexts(FileWithScripts({script}));
    ASSERT_EQ(texts.opened, FLV_OK);
    EXPECT_EQ(texts.text[FLV_META_TEXT_TITLE], "");
}

class OpenedTexts : public testing::Test {
protected:
    // A failed assertion here skips the test body, but TearDown still runs and passes on whatever
    // parser_ holds.
    void SetUp() override {
        source_ = memory_.Source();
        ASSERT_EQ(FlvOpen(&source_, &parser_), FLV_OK);
    }
    void TearDown() override { FlvClose(parser_); }

    // The title is six bytes long, 1 + 2 + 3, so a buffer needs seven to take it whole.
    MemorySource memory_{
        FileWithScripts({fixture::OnMetaData({{"title", Amf::Str("a\xC3\xA9\xE2\x82\xAC")}})})};
    FlvByteSource source_ = {};
    FlvParser *parser_ = nullptr;
};

// "a", "é" (2 bytes), "€" (3 bytes): a buffer too small is filled up to a character boundary.
TEST_F(OpenedTexts, ASmallBufferGetsTheWholeCharactersThatFit) {
    // The size includes the terminating zero. Size 3 leaves two bytes for text: "a" takes one and
    // "é" needs two, so it is left out. Size 6 leaves five, of which three are used and two are
    // too few for "€". Size 7 fits exactly.
    const struct {
        uint32_t size;
        const char *expected;
    } kCuts[] = {{1, ""},
                 {2, "a"},
                 {3, "a"},
                 {4, "a\xC3\xA9"},
                 {6, "a\xC3\xA9"},
                 {7, "a\xC3\xA9\xE2\x82\xAC"},
                 {64, "a\xC3\xA9\xE2\x82\xAC"}};
    for (const auto &cut : kCuts) {
        char buffer[64];
        // Filled with a visible letter so that a missing or misplaced terminator shows up as extra
        // text in the comparison.
        std::fill(std::begin(buffer), std::end(buffer), 'x');
        // A shortened text is still FLV_OK, so the result does not tell a caller that something
        // was left out.
        EXPECT_EQ(FlvGetMetadataText(parser_, FLV_META_TEXT_TITLE, buffer, cut.size), FLV_OK);
        EXPECT_EQ(std::string(buffer), cut.expected) << "size " << cut.size;
    }
}

TEST_F(OpenedTexts, InvalidArguments) {
    // Each refused call must leave the buffer alone, which the last check verifies for the calls
    // together.
    char buffer[16] = "untouched";
    EXPECT_EQ(FlvGetMetadataText(nullptr, FLV_META_TEXT_TITLE, buffer, sizeof buffer),
              FLV_E_INVALID_ARG);
    // The count is the first index past the valid ones.
    EXPECT_EQ(FlvGetMetadataText(parser_, FLV_META_TEXT_COUNT, buffer, sizeof buffer),
              FLV_E_INVALID_ARG);
    EXPECT_EQ(FlvGetMetadataText(parser_, FLV_META_TEXT_TITLE, nullptr, sizeof buffer),
              FLV_E_INVALID_ARG);
    // With size 0 there is no room even for the terminating zero, whereas size 1 is accepted and
    // gives an empty string.
    EXPECT_EQ(FlvGetMetadataText(parser_, FLV_META_TEXT_TITLE, buffer, 0), FLV_E_INVALID_ARG);
    EXPECT_STREQ(buffer, "untouched");
}

}  // namespace
