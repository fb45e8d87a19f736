// From the stream description to the shell's properties: a table of files, each described by
// the engine as the handler has it described, with the values and types the property system
// declares; and the conversions of the texts and identifiers.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/flv.h"
#include "shell/property_keys.h"
#include "shell/property_values.h"
#include "tests/shell/memory_stream.h"
#include "tests/support/flv_writer.h"
#include "tests/support/memory_source.h"

namespace {

using fixture::Amf;
using fixture::Bytes;
using fixture::FlvWriter;

// The expected format texts are compared character for character, so they must keep the braces and
// upper case that IdentifierText gives.
const wchar_t kFlv1[] = L"{31564C46-0000-0010-8000-00AA00389B71}";
const wchar_t kAvc1[] = L"{31435641-0000-0010-8000-00AA00389B71}";
const wchar_t kMp3[] = L"{00000055-0000-0010-8000-00AA00389B71}";
const wchar_t kMp4a[] = L"{4134504D-0000-0010-8000-00AA00389B71}";
// The type expected for the author alone; the other texts are plain VT_LPWSTR. The value still
// carries its one string in text, and the type says that it is a vector.
const VARTYPE kStrings = VT_VECTOR | VT_LPWSTR;

// The text stays empty because Same compares it even for a numeric type.
PropertyValue Number(const PROPERTYKEY &key, VARTYPE type, uint64_t number) {
    return PropertyValue{key, type, number, std::wstring()};
}

// The number stays 0 for the same reason: a stray number in a text property would make Same fail.
PropertyValue Text(const PROPERTYKEY &key, VARTYPE type, const std::wstring &text) {
    return PropertyValue{key, type, 0, text};
}

// Serves only the failure message. A key missing from the table is shown as "unknown key", while
// the comparison still goes by the key itself.
const char *KeyName(const PROPERTYKEY &key) {
    static const struct {
        PROPERTYKEY key;
        const char *name;
    } kNames[] = {{PROPERTY_MEDIA_DURATION, "Duration"},
                  {PROPERTY_VIDEO_FRAME_WIDTH, "FrameWidth"},
                  {PROPERTY_VIDEO_FRAME_HEIGHT, "FrameHeight"},
                  {PROPERTY_VIDEO_FRAME_RATE, "FrameRate"},
                  {PROPERTY_VIDEO_COMPRESSION, "Compression"},
                  {PROPERTY_VIDEO_ENCODING_BITRATE, "Video.EncodingBitrate"},
                  {PROPERTY_AUDIO_SAMPLE_RATE, "SampleRate"},
                  {PROPERTY_AUDIO_CHANNEL_COUNT, "ChannelCount"},
                  {PROPERTY_AUDIO_ENCODING_BITRATE, "Audio.EncodingBitrate"},
                  {PROPERTY_AUDIO_FORMAT, "Format"},
                  {PROPERTY_TITLE, "Title"},
                  {PROPERTY_AUTHOR, "Author"},
                  {PROPERTY_COPYRIGHT, "Copyright"},
                  {PROPERTY_COMMENT, "Comment"}};
    for (const auto &entry : kNames) {
        if (entry.key == key) {
            return entry.name;
        }
    }
    return "unknown key";
}

// One line for each property, in the order given, so that the two lists in a failure message can
// be compared line by line.
std::string Show(const std::vector<PropertyValue> &values) {
    std::string text;
    for (const PropertyValue &value : values) {
        text += std::string(KeyName(value.key)) + " vt " + std::to_string(value.type) + " = ";
        // Only these two types are shown by their number; any other type is shown by its text, the
        // string vector included.
        if (value.type == VT_UI4 || value.type == VT_UI8) {
            text += std::to_string(value.number);
        } else {
            for (wchar_t c : value.text) {
                text += c < 0x80 ? std::string(1, char(c)) : "\\u" + std::to_string(unsigned(c));
            }
        }
        text += "\n";
    }
    return text;
}

// Order counts: the same properties in another order are not the same list. Number and text are
// both compared whatever the type.
bool Same(const std::vector<PropertyValue> &a, const std::vector<PropertyValue> &b) {
    // Checked first, as the loop indexes both lists by the length of a.
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i].key != b[i].key || a[i].type != b[i].type || a[i].number != b[i].number ||
            a[i].text != b[i].text) {
            return false;
        }
    }
    return true;
}

// The file described as the handler has it described: the engine's open, stream description
// and texts; the duration is the row's.
std::vector<PropertyValue> PropertiesOf(const Bytes &file, uint64_t duration) {
    // Declared before the parser and alive until the return, since the parser reads through it.
    fixture::MemorySource memory(file);
    const FlvByteSource source = memory.Source();
    FlvParser *parser = nullptr;
    EXPECT_EQ(FlvOpen(&source, &parser), FLV_OK);
    // The check above only records a failure and goes on, so without this return the calls below
    // would get a null parser.
    if (parser == nullptr) {
        return {};
    }
    FlvStreamInfo info = {};
    EXPECT_EQ(FlvGetStreamInfo(parser, &info), FLV_OK);
    MetadataTexts texts;
    for (uint32_t which = 0; which < FLV_META_TEXT_COUNT; which++) {
        // One more than the limit leaves room for the terminating zero.
        char text[FLV_META_TEXT_LIMIT + 1];
        FlvGetMetadataText(parser, which, text, sizeof text);
        texts.text[which] = text;
    }
    // The parser goes before the description is used, so info and the texts have to stand without
    // it. What info holds is freed only after DescribeProperties has read it.
    FlvClose(parser);
    std::vector<PropertyValue> values = DescribeProperties(info, duration, texts);
    FlvFreeStreamInfo(&info);
    return values;
}

// Sound bytes: format, rate, size and type.
const uint8_t kMp3Mono22k = 0x2A;
// The high four bits are the format, then two bits of rate, one of size and one of type: 0x2F is
// 0010 11 1 1, MP3 at 44 kHz, 16 bits, stereo. The mono byte above is 0010 10 1 0, at 22 kHz.
const uint8_t kMp3Stereo44k = 0x2F;
const uint8_t kNellymoserMono44k = 0x6E;
// The same bytes serve rows that expect 22050 Hz mono and 44100 Hz stereo, so those properties
// have to come from the sound byte and not from the frame.
const Bytes kMp3Frame = {0xFF, 0xFB, 0x90, 0x44, 0x00, 0x00};

// Writes count pairs of picture and sound with equal stamps, i * stepMs. The first picture is a
// key frame (1) and the others are inter frames (2); each picture header carries the same size.
void H263Frames(FlvWriter &w, int count, uint32_t width, uint32_t height, uint32_t stepMs) {
    for (int i = 0; i < count; i++) {
        w.Video(i == 0 ? 1 : 2, FLV_VIDEO_H263, uint32_t(i) * stepMs,
                fixture::H263PictureHeader(0, width, height));
        w.Audio(kMp3Mono22k, uint32_t(i) * stepMs, kMp3Frame);
    }
}

// The file is a function, so its bytes are built when its test runs. The duration is in units of
// 100 ns and is handed to DescribeProperties as it stands; expected lists every property, in
// order.
struct Row {
    const char *label;
    std::function<Bytes()> file;
    uint64_t duration;
    std::vector<PropertyValue> expected;
};

// GoogleTest finds this by the argument's type and shows the label for the row in place of a dump
// of its bytes.
void PrintTo(const Row &row, std::ostream *out) {
    *out << row.label;
}

const Row kRows[] = {
    {"H.263 and MP3 with all the metadata gives",
     [] {
         FlvWriter w;
         // The data rates are in kilobits per second and the properties in bits: 195.3125 * 1000 =
         // 195312.5, which must round up to 195313. "artist" becomes the author and "description"
         // the comment; a later row uses the names "author" and "comment".
         w.Script(fixture::OnMetaData({{"framerate", Amf::Num(25)},
                                       {"videodatarate", Amf::Num(195.3125)},
                                       {"audiodatarate", Amf::Num(31.25)},
                                       {"title", Amf::Str("The title")},
                                       {"artist", Amf::Str("Band")},
                                       {"copyright", Amf::Str("(c) 2025 Someone")},
                                       {"description", Amf::Str("Some words")}}));
         H263Frames(w, 10, 200, 120, 40);
         return w.bytes();
     },
     70000000,
     {Number(PROPERTY_MEDIA_DURATION, VT_UI8, 70000000),
      Number(PROPERTY_VIDEO_FRAME_WIDTH, VT_UI4, 200),
      Number(PROPERTY_VIDEO_FRAME_HEIGHT, VT_UI4, 120),
      Number(PROPERTY_VIDEO_FRAME_RATE, VT_UI4, 25000),
      Text(PROPERTY_VIDEO_COMPRESSION, VT_LPWSTR, kFlv1),
      Number(PROPERTY_VIDEO_ENCODING_BITRATE, VT_UI4, 195313),
      Number(PROPERTY_AUDIO_SAMPLE_RATE, VT_UI4, 22050),
      Number(PROPERTY_AUDIO_CHANNEL_COUNT, VT_UI4, 1),
      Number(PROPERTY_AUDIO_ENCODING_BITRATE, VT_UI4, 31250),
      Text(PROPERTY_AUDIO_FORMAT, VT_LPWSTR, kMp3), Text(PROPERTY_TITLE, VT_LPWSTR, L"The title"),
      Text(PROPERTY_AUTHOR, kStrings, L"Band"),
      Text(PROPERTY_COPYRIGHT, VT_LPWSTR, L"(c) 2025 Someone"),
      Text(PROPERTY_COMMENT, VT_LPWSTR, L"Some words")}},
    {"H.264 and AAC: the configurations' picture and sound, the frame rate of the stamps",
     [] {
         FlvWriter w;
         // Both configurations come before the frames that depend on them.
         w.AvcSequenceHeader(0, fixture::AvcRecord1080p());
         w.AacSequenceHeader(0, {0x12, 0x10});
         // Stamps 40 ms apart give 1000 / 40 = 25 frames a second, expected as 25000. With no
         // metadata in the file there is no bitrate to expect.
         for (uint32_t i = 0; i < 12; i++) {
             // The first four bytes are the big-endian length, 2, of the NAL unit that follows.
             w.AvcNalu(i == 0 ? 1 : 2, i * 40, 0, {0, 0, 0, 2, 0x41, 0x9A});
             w.AacRaw(i * 40, {0x21, 0x10});
         }
         return w.bytes();
     },
     4800000,
     {Number(PROPERTY_MEDIA_DURATION, VT_UI8, 4800000),
      Number(PROPERTY_VIDEO_FRAME_WIDTH, VT_UI4, 1920),
      Number(PROPERTY_VIDEO_FRAME_HEIGHT, VT_UI4, 1080),
      Number(PROPERTY_VIDEO_FRAME_RATE, VT_UI4, 25000),
      Text(PROPERTY_VIDEO_COMPRESSION, VT_LPWSTR, kAvc1),
      Number(PROPERTY_AUDIO_SAMPLE_RATE, VT_UI4, 44100),
      Number(PROPERTY_AUDIO_CHANNEL_COUNT, VT_UI4, 2),
      Text(PROPERTY_AUDIO_FORMAT, VT_LPWSTR, kMp4a)}},
    {"a metadata frame rate of 29.97 in frames per 1,000 s",
     [] {
         FlvWriter w;
         w.Script(fixture::OnMetaData({{"framerate", Amf::Num(29.97)}}));
         // The 33 ms stamps alone would give about 30.303 frames a second, so the expected 29970
         // shows that the metadata goes before the stamps.
         H263Frames(w, 4, 64, 48, 33);
         return w.bytes();
     },
     1320000,
     {Number(PROPERTY_MEDIA_DURATION, VT_UI8, 1320000),
      Number(PROPERTY_VIDEO_FRAME_WIDTH, VT_UI4, 64),
      Number(PROPERTY_VIDEO_FRAME_HEIGHT, VT_UI4, 48),
      Number(PROPERTY_VIDEO_FRAME_RATE, VT_UI4, 29970),
      Text(PROPERTY_VIDEO_COMPRESSION, VT_LPWSTR, kFlv1),
      Number(PROPERTY_AUDIO_SAMPLE_RATE, VT_UI4, 22050),
      Number(PROPERTY_AUDIO_CHANNEL_COUNT, VT_UI4, 1),
      Text(PROPERTY_AUDIO_FORMAT, VT_LPWSTR, kMp3)}},
    {"MP3 alone: no video property",
     [] {
         FlvWriter w;
         for (uint32_t i = 0; i < 5; i++) {
             // The channel count and rate expected below are those of the sound byte; no bitrate
             // is expected, as no metadata states one.
             w.Audio(kMp3Stereo44k, i * 26, kMp3Frame);
         }
         return w.bytes();
     },
     1300000,
     {Number(PROPERTY_MEDIA_DURATION, VT_UI8, 1300000),
      Number(PROPERTY_AUDIO_SAMPLE_RATE, VT_UI4, 44100),
      Number(PROPERTY_AUDIO_CHANNEL_COUNT, VT_UI4, 2),
      Text(PROPERTY_AUDIO_FORMAT, VT_LPWSTR, kMp3)}},
    {"one picture without a size: no size, no frame rate; no duration",
     [] {
         FlvWriter w;
         // A single stamp leaves no interval to take a frame rate from. Unknown values are left
         // out of the list, not given as 0, and so is the duration of 0.
         w.Video(1, FLV_VIDEO_H263, 0, fixture::H263PictureHeader(0, 0, 0));
         return w.bytes();
     },
     0,
     {Text(PROPERTY_VIDEO_COMPRESSION, VT_LPWSTR, kFlv1)}},
    {"Nellymoser has no media type: no format",
     [] {
         FlvWriter w;
         // The format is the only property that drops out; the rate and the channel still come
         // from the sound byte.
         w.Audio(kNellymoserMono44k, 0, fixture::Pattern(64, 1));
         w.Audio(kNellymoserMono44k, 20, fixture::Pattern(64, 2));
         return w.bytes();
     },
     400000,
     {Number(PROPERTY_MEDIA_DURATION, VT_UI8, 400000),
      Number(PROPERTY_AUDIO_SAMPLE_RATE, VT_UI4, 44100),
      Number(PROPERTY_AUDIO_CHANNEL_COUNT, VT_UI4, 1)}},
    {"texts beyond ASCII, the author as a vector of one",
     [] {
         FlvWriter w;
         w.Script(
             fixture::OnMetaData({{"title", Amf::Str("Caf\xC3\xA9 \xE2\x99\xAB \xF0\x9D\x84\x9E")},
                                  {"author", Amf::Str("J\xC3\xBCrgen")},
                                  {"copyright", Amf::Str("\xC2\xA9 2025")},
                                  {"comment", Amf::Str("bad \xFF byte")}}));
         w.Audio(kMp3Stereo44k, 0, kMp3Frame);
         return w.bytes();
     },
     260000,
     {Number(PROPERTY_MEDIA_DURATION, VT_UI8, 260000),
      Number(PROPERTY_AUDIO_SAMPLE_RATE, VT_UI4, 44100),
      Number(PROPERTY_AUDIO_CHANNEL_COUNT, VT_UI4, 2), Text(PROPERTY_AUDIO_FORMAT, VT_LPWSTR, kMp3),
      Text(PROPERTY_TITLE, VT_LPWSTR, L"Caf\u00E9 \u266B \U0001D11E"),
      Text(PROPERTY_AUTHOR, kStrings, L"J\u00FCrgen"),
      Text(PROPERTY_COPYRIGHT, VT_LPWSTR, L"\u00A9 2025"),
      Text(PROPERTY_COMMENT, VT_LPWSTR, L"bad \uFFFD byte")}},
};

class PropertyValuesTest : public testing::TestWithParam<Row> {};

TEST_P(PropertyValuesTest, AreTheDescriptionsInTheDeclaredTypes) {
    const Row &row = GetParam();
    const std::vector<PropertyValue> values = PropertiesOf(row.file(), row.duration);
    // The whole lists are compared, so a property too many fails the row just as a missing one
    // does.
    EXPECT_TRUE(Same(values, row.expected)) << "got\n"
                                            << Show(values) << "expected\n"
                                            << Show(row.expected);
}

// The tests are numbered by their place in kRows, so a row put in the middle renumbers those after
// it.
INSTANTIATE_TEST_SUITE_P(Files, PropertyValuesTest, testing::ValuesIn(kRows));

TEST(WideFromUtf8, DecodesEachSequenceAndReplacesWhatIsNone) {
    // A sequence cut short gives one U+FFFD, as in "a\xC3". Where the second byte cannot follow
    // the first, each byte gives its own: the overlong C0 AF gives two, the surrogate ED A0 80
    // three, and F4 90 80 80, which would be U+110000, four.
    const struct {
        const char *utf8;
        std::wstring wide;
    } kCases[] = {
        {"", L""},
        {"plain", L"plain"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", L"\u00E9\u20AC\U0001F3B5"},
        {"\xFF", L"\uFFFD"},
        {"a\xC3", L"a\uFFFD"},
        {"\xC0\xAF", L"\uFFFD\uFFFD"},
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto &c : kCases) {
        EXPECT_TRUE(WideFromUtf8(c.utf8) == c.wide) << c.utf8;
    }
}

// Natively a wide character holds any code point; on Windows one above U+FFFF takes two.
TEST(WideFromUtf8, AStringOfTheWideCharactersOfThePlatform) {
    // The character is U+1D11E, in UTF-16 the pair D834 DD1E.
    EXPECT_EQ(WideFromUtf8("\xF0\x9D\x84\x9E").size(), sizeof(wchar_t) == 2 ? 2u : 1u);
}

TEST(IdentifierText, IsTheBracedUpperCaseForm) {
    // All sixteen bytes differ, so any swap shows in the text. The leading 0A needs the zero
    // padding, and the first two bytes of the last field form a group of their own.
    const GUID guid = {
        0x0A1B2C3D, 0x4E5F, 0x6A7B, {0x8C, 0x9D, 0xAE, 0xBF, 0xC0, 0xD1, 0xE2, 0xF3}};
    EXPECT_TRUE(IdentifierText(guid) == L"{0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F3}");
}

}  // namespace
