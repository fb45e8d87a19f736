// How flvsplit reads a media type's format block: every field within the block's length,
// whatever sizes the block announces, and the subtype's FOURCC by the framework's rule.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "tools/json_writer.h"
#include "tools/media_type_report.h"

namespace {

using flvsplit::DecodeMediaType;
using flvsplit::MediaTypeFacts;

// Builds format blocks byte by byte and checks what DecodeMediaType makes of them, then checks the
// GUID and JSON text helpers. The block builders take the announced length apart from the actual
// bytes, so a test can make the two disagree; TypeOver then wraps a block in an AM_MEDIA_TYPE
// without copying it. Each test owns its block, which has to stay alive and unresized while it is
// decoded. This constant is where the sequence header bytes begin; sizeof would also count the
// structure's placeholder array and padding.
const size_t kMpeg2Header = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);

// The result points into block, so it is valid only while the vector lives and keeps its storage.
// The non-const reference also stops a temporary from being passed. The subtype stays zeroed, so
// decoding has only the format block to go by. An empty block gives a null pointer with length 0.
AM_MEDIA_TYPE TypeOver(const GUID &formattype, std::vector<uint8_t> &block) {
    AM_MEDIA_TYPE mt = {};
    mt.majortype = MEDIATYPE_Video;
    mt.formattype = formattype;
    mt.cbFormat = ULONG(block.size());
    mt.pbFormat = block.empty() ? nullptr : block.data();
    return mt;
}

// An MPEG2VIDEOINFO announcing `announced` sequence header bytes, followed by `sequence`.
std::vector<uint8_t> Mpeg2Block(DWORD announced, const std::vector<uint8_t> &sequence) {
    MPEG2VIDEOINFO info = {};
    info.hdr.bmiHeader.biWidth = 640;
    info.hdr.dwPictAspectRatioX = 4;
    info.hdr.dwPictAspectRatioY = 3;
    info.dwProfile = 66;
    info.dwLevel = 30;
    info.dwFlags = 4;
    // Deliberately independent of sequence.size(): announcing 4000 with four bytes behind it makes
    // a block that promises more than it holds.
    info.cbSequenceHeader = announced;
    // Copies only the fixed part, so that the sequence bytes follow immediately at the offset of
    // dwSequenceHeader.
    std::vector<uint8_t> block(kMpeg2Header);
    std::memcpy(block.data(), &info, kMpeg2Header);
    block.insert(block.end(), sequence.begin(), sequence.end());
    return block;
}

// Here too cbSize is what the block claims and extra is what it holds. WAVEFORMATEX is packed to
// 18 bytes, so the extra bytes start at offset 18.
std::vector<uint8_t> WaveBlock(WORD cbSize, const std::vector<uint8_t> &extra) {
    WAVEFORMATEX wave = {};
    wave.wFormatTag = 0xFF;
    wave.nChannels = 2;
    wave.nSamplesPerSec = 48000;
    wave.cbSize = cbSize;
    std::vector<uint8_t> block(sizeof wave);
    std::memcpy(block.data(), &wave, sizeof wave);
    block.insert(block.end(), extra.begin(), extra.end());
    return block;
}

TEST(MediaTypeReport, ParameterSetsAreSplitWithinTheSequenceHeader) {
    const std::vector<uint8_t> sps = {0x67, 0x42, 0x00, 0x1E};
    const std::vector<uint8_t> pps = {0x68, 0xCE};
    // Each set is preceded by a two-byte length, high byte first: 00 04 and four bytes, then 00 02
    // and two bytes, ten in all.
    std::vector<uint8_t> sequence = {0x00, 0x04};
    sequence.insert(sequence.end(), sps.begin(), sps.end());
    sequence.insert(sequence.end(), {0x00, 0x02});
    sequence.insert(sequence.end(), pps.begin(), pps.end());
    std::vector<uint8_t> block = Mpeg2Block(DWORD(sequence.size()), sequence);

    const MediaTypeFacts facts = DecodeMediaType(TypeOver(FORMAT_MPEG2Video, block));
    EXPECT_EQ(facts.kind, MediaTypeFacts::kMpeg2Video);
    EXPECT_FALSE(facts.formatTooShort);
    EXPECT_EQ(facts.profile, 66u);
    EXPECT_EQ(facts.level, 30u);
    EXPECT_EQ(facts.mpeg2Flags, 4u);
    EXPECT_EQ(facts.videoInfo2.bmiHeader.biWidth, 640);
    EXPECT_EQ(facts.videoInfo2.dwPictAspectRatioX, 4u);
    EXPECT_EQ(facts.configuration, sequence);
    EXPECT_FALSE(facts.configurationTruncated);
    // ASSERT ends the test here on a wrong count, since the lines below index the vector.
    ASSERT_EQ(facts.parameterSets.size(), 2u);
    // An H.264 type is the low five bits of the first byte: 0x67 & 0x1F is 7 and 0x68 & 0x1F is 8.
    EXPECT_EQ(facts.parameterSets[0].nalType, 7u);
    EXPECT_EQ(facts.parameterSets[0].bytes, sps);
    EXPECT_EQ(facts.parameterSets[1].nalType, 8u);
    EXPECT_EQ(facts.parameterSets[1].bytes, pps);
    EXPECT_FALSE(facts.parameterSetsMalformed);
}

TEST(MediaTypeReport, BlocksThatAnnounceMoreThanTheyHoldAreReadOnlyAsFarAsTheyReach) {
    struct Case {
        const char *name;
        GUID formattype;
        std::vector<uint8_t> block;
        bool tooShort;
        size_t configurationSize;
        bool truncated;
        size_t parameterSets;
        bool malformed;
    };
    // Truncated means the block ends before the announced length; malformed means the lengths
    // inside the sequence header do not add up. With 4000 announced and four bytes held, those
    // four are kept and still give one set. A set length of 9 with two bytes left gives none. In
    // 00 01 67 00 the first set is complete, but the single byte after it cannot be a length, so
    // one set is kept and the header is malformed.
    const Case cases[] = {
        {"mpeg2 shorter than its header", FORMAT_MPEG2Video, std::vector<uint8_t>(kMpeg2Header - 1),
         true, 0, false, 0, false},
        {"sequence header past the block", FORMAT_MPEG2Video,
         Mpeg2Block(4000, {0x00, 0x02, 0x67, 0x42}), false, 4, true, 1, false},
        {"parameter set length past the sequence header", FORMAT_MPEG2Video,
         Mpeg2Block(4, {0x00, 0x09, 0x67, 0x42}), false, 4, false, 0, true},
        {"one-byte parameter set", FORMAT_MPEG2Video, Mpeg2Block(3, {0x00, 0x01, 0x67}), false, 3,
         false, 1, false},
        {"odd length field at the end", FORMAT_MPEG2Video, Mpeg2Block(4, {0x00, 0x01, 0x67, 0x00}),
         false, 4, false, 1, true},
        {"empty parameter set", FORMAT_MPEG2Video, Mpeg2Block(2, {0x00, 0x00}), false, 2, false, 0,
         true},
        {"wave shorter than its structure", FORMAT_WaveFormatEx, std::vector<uint8_t>(17), true, 0,
         false, 0, false},
        {"wave extra bytes past the block", FORMAT_WaveFormatEx, WaveBlock(10, {0x12, 0x10}), false,
         2, true, 0, false},
        {"video info shorter than its structure", FORMAT_VideoInfo,
         std::vector<uint8_t>(sizeof(VIDEOINFOHEADER) - 1), true, 0, false, 0, false},
        {"no block at all", FORMAT_VideoInfo, {}, true, 0, false, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because the cases are const and TypeOver needs a modifiable vector.
        std::vector<uint8_t> block = c.block;
        const MediaTypeFacts facts = DecodeMediaType(TypeOver(c.formattype, block));
        EXPECT_EQ(facts.formatTooShort, c.tooShort);
        EXPECT_EQ(facts.configuration.size(), c.configurationSize);
        EXPECT_EQ(facts.configurationTruncated, c.truncated);
        EXPECT_EQ(facts.parameterSets.size(), c.parameterSets);
        EXPECT_EQ(facts.parameterSetsMalformed, c.malformed);
    }
}

TEST(MediaTypeReport, HevcParameterSetsAreNamedByTheirHevcNalTypes) {
    // VPS (32), SPS (33), PPS (34): the type is in bits 6 to 1 of the first header byte.
    std::vector<uint8_t> sequence = {0x00, 0x02, 0x40, 0x01, 0x00, 0x02,
                                     0x42, 0x01, 0x00, 0x02, 0x44, 0x01};
    std::vector<uint8_t> block = Mpeg2Block(DWORD(sequence.size()), sequence);
    MPEG2VIDEOINFO info;
    // The header is copied out, changed and copied back, which leaves the sequence bytes behind it
    // alone. The tail of info past kMpeg2Header is never set and never used.
    std::memcpy(&info, block.data(), kMpeg2Header);
    info.hdr.bmiHeader.biCompression = MAKEFOURCC('H', 'V', 'C', '1');
    std::memcpy(block.data(), &info, kMpeg2Header);

    const MediaTypeFacts facts = DecodeMediaType(TypeOver(FORMAT_MPEG2Video, block));
    EXPECT_TRUE(facts.hevc);
    ASSERT_EQ(facts.parameterSets.size(), 3u);
    // 0x40, 0x42 and 0x44 shifted right by one give 32, 33 and 34. The H.264 mask would turn 0x40
    // into 0, so these values also show which rule was applied.
    EXPECT_EQ(facts.parameterSets[0].nalType, 32u);
    EXPECT_EQ(facts.parameterSets[1].nalType, 33u);
    EXPECT_EQ(facts.parameterSets[2].nalType, 34u);
}

TEST(MediaTypeReport, VideoInfo2CarriesTheRecordAfterItsHeader) {
    VIDEOINFOHEADER2 header = {};
    header.bmiHeader.biWidth = 1280;
    // Shifts bind tighter than |, so each number lands in its own bit field: 2 from bit 12, 4 from
    // bit 15, 9 from bit 22 and 15 from bit 27. The JSON below must show the same four numbers.
    header.dwControlFlags = 0x81 | 2u << 12 | 4u << 15 | 9u << 22 | 15u << 27;
    std::vector<uint8_t> block(sizeof header);
    std::memcpy(block.data(), &header, sizeof header);
    const std::vector<uint8_t> record = {0x81, 0x08, 0x0C, 0x00};
    // No field announces this record's length; it is whatever the block holds after the header,
    // here four bytes.
    block.insert(block.end(), record.begin(), record.end());

    const MediaTypeFacts facts = DecodeMediaType(TypeOver(FORMAT_VideoInfo2, block));
    EXPECT_EQ(facts.kind, MediaTypeFacts::kVideoInfo2);
    EXPECT_FALSE(facts.formatTooShort);
    EXPECT_EQ(facts.videoInfo2.bmiHeader.biWidth, 1280);
    EXPECT_EQ(facts.configuration, record);

    flvsplit::JsonWriter json;
    flvsplit::WriteMediaType(json, facts);
    EXPECT_NE(json.Text().find("\"extendedFormat\":{\"nominalRange\":2,\"transferMatrix\":4,"
                               "\"primaries\":9,\"transferFunction\":15}"),
              std::string::npos)
        << json.Text();

    // One byte less than the header is the largest block that must still count as too short.
    std::vector<uint8_t> shortBlock(sizeof header - 1);
    EXPECT_TRUE(DecodeMediaType(TypeOver(FORMAT_VideoInfo2, shortBlock)).formatTooShort);
}

TEST(MediaTypeReport, AFormatBlockPointerWithoutBytesIsNotRead) {
    AM_MEDIA_TYPE mt = {};
    mt.formattype = FORMAT_WaveFormatEx;
    // 18 bytes would be enough for a whole WAVEFORMATEX, so only the null pointer can make this
    // format too short.
    mt.cbFormat = 18;
    mt.pbFormat = nullptr;
    const MediaTypeFacts facts = DecodeMediaType(mt);
    EXPECT_TRUE(facts.format.empty());
    EXPECT_TRUE(facts.formatTooShort);
}

TEST(MediaTypeReport, SubtypesFollowingTheFourccRuleShowTheirFourcc) {
    // The FOURCC sits in the first field with its first letter in the lowest byte: 0x31435641 is
    // 41 56 43 31 in memory, "AVC1". The other fields are the fixed tail shared by subtypes that
    // follow the rule.
    const GUID avc1 = {
        0x31435641, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    const GUID rawAac = {
        0x000000FF, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    EXPECT_EQ(flvsplit::SubtypeFourcc(avc1), "AVC1");
    // 0xFF has the same tail but does not spell four printable characters, so the number is shown
    // as eight hex digits.
    EXPECT_EQ(flvsplit::SubtypeFourcc(rawAac), "0x000000FF");
    EXPECT_EQ(flvsplit::SubtypeFourcc(MEDIATYPE_Stream), "");
    // The fourth group is the first two bytes of the last field, and the fifth group is its other
    // six.
    EXPECT_EQ(flvsplit::GuidText(avc1), "{31435641-0000-0010-8000-00AA00389B71}");
    EXPECT_EQ(flvsplit::GuidName(FORMAT_MPEG2Video), "FORMAT_MPEG2Video");
}

TEST(MediaTypeReport, JsonWriterSeparatesMembersAndEscapesStrings) {
    flvsplit::JsonWriter json;
    json.BeginObject();
    json.Member("name", std::string("a\"b\\c\n\x01"));
    json.Key("list");
    json.BeginArray();
    json.Int(-1);
    // The largest unsigned 64-bit value; passing through a signed integer or a double would change
    // its digits.
    json.Uint(18446744073709551615ull);
    // An empty object between other elements checks that closing it still leaves a comma due
    // before null.
    json.BeginObject();
    json.EndObject();
    json.Null();
    json.EndArray();
    json.Member("flag", false);
    json.Member("ratio", 0.5);
    json.EndObject();
    EXPECT_EQ(json.Text(),
              "{\"name\":\"a\\\"b\\\\c\\n\\u0001\",\"list\":[-1,18446744073709551615,{},null],"
              "\"flag\":false,\"ratio\":0.5}");
}

}  // namespace
