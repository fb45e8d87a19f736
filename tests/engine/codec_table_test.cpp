// The codec enumeration at the engine's edge: both layouts' identifiers map to one value per
// codec, and the table says the same of a codec whichever identifier named it.
#include "engine/codec_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "engine/flv.h"

namespace {

// The three inputs count together: codecId is a small classic number or a FourCC depending on
// enhanced, and the same number means different codecs for audio and video. Classic 2, for
// instance, is H.263 as video and MP3 as audio.
struct TagCase {
    uint32_t kind;
    uint32_t codecId;
    bool enhanced;
    FlvCodec codec;
};

// Unknown identifiers, and known ones given with the wrong kind or layout, must yield
// FLV_CODEC_NONE rather than a near match.
TEST(CodecTable, MapsEachLayoutsIdentifierToItsCodec) {
    const TagCase cases[] = {
        // Classic CodecIDs.
        {FLV_KIND_VIDEO, 0, false, FLV_CODEC_NONE},
        {FLV_KIND_VIDEO, 1, false, FLV_CODEC_JPEG},
        {FLV_KIND_VIDEO, 2, false, FLV_CODEC_H263},
        {FLV_KIND_VIDEO, 3, false, FLV_CODEC_SCREEN_VIDEO},
        {FLV_KIND_VIDEO, 4, false, FLV_CODEC_VP6},
        {FLV_KIND_VIDEO, 5, false, FLV_CODEC_VP6_ALPHA},
        {FLV_KIND_VIDEO, 6, false, FLV_CODEC_SCREEN_VIDEO_2},
        {FLV_KIND_VIDEO, 7, false, FLV_CODEC_AVC},
        {FLV_KIND_VIDEO, 8, false, FLV_CODEC_NONE},
        {FLV_KIND_VIDEO, 12, false, FLV_CODEC_HEVC},
        // AV1 in the AVC layout of other conventions; 14 only as far as the tag tells.
        {FLV_KIND_VIDEO, 13, false, FLV_CODEC_AV1},
        {FLV_KIND_VIDEO, 14, false, FLV_CODEC_AV1},
        {FLV_KIND_VIDEO, 15, false, FLV_CODEC_NONE},
        {FLV_KIND_VIDEO, 13, true, FLV_CODEC_NONE},
        // Classic SoundFormats; 9 announces the enhanced header and is no codec.
        {FLV_KIND_AUDIO, 0, false, FLV_CODEC_PCM_PLATFORM},
        {FLV_KIND_AUDIO, 1, false, FLV_CODEC_ADPCM},
        {FLV_KIND_AUDIO, 2, false, FLV_CODEC_MP3},
        {FLV_KIND_AUDIO, 3, false, FLV_CODEC_PCM_LE},
        {FLV_KIND_AUDIO, 4, false, FLV_CODEC_NELLYMOSER_16K},
        {FLV_KIND_AUDIO, 5, false, FLV_CODEC_NELLYMOSER_8K},
        {FLV_KIND_AUDIO, 6, false, FLV_CODEC_NELLYMOSER},
        {FLV_KIND_AUDIO, 7, false, FLV_CODEC_G711_ALAW},
        {FLV_KIND_AUDIO, 8, false, FLV_CODEC_G711_MULAW},
        {FLV_KIND_AUDIO, 9, false, FLV_CODEC_NONE},
        {FLV_KIND_AUDIO, 10, false, FLV_CODEC_AAC},
        {FLV_KIND_AUDIO, 11, false, FLV_CODEC_SPEEX},
        {FLV_KIND_AUDIO, 12, false, FLV_CODEC_NONE},
        {FLV_KIND_AUDIO, 14, false, FLV_CODEC_MP3_8K},
        {FLV_KIND_AUDIO, 15, false, FLV_CODEC_DEVICE_SPECIFIC},
        // FourCCs: the classic AVC, HEVC, AAC and MP3 and their enhanced names meet.
        {FLV_KIND_VIDEO, FLV_FOURCC_AVC, true, FLV_CODEC_AVC},
        {FLV_KIND_VIDEO, FLV_FOURCC_HEVC, true, FLV_CODEC_HEVC},
        {FLV_KIND_VIDEO, FLV_FOURCC_AV1, true, FLV_CODEC_AV1},
        {FLV_KIND_VIDEO, FLV_FOURCC_VP8, true, FLV_CODEC_VP8},
        {FLV_KIND_VIDEO, FLV_FOURCC_VP9, true, FLV_CODEC_VP9},
        {FLV_KIND_VIDEO, FLV_FOURCC_VVC, true, FLV_CODEC_VVC},
        {FLV_KIND_AUDIO, FLV_FOURCC_MP3, true, FLV_CODEC_MP3},
        {FLV_KIND_AUDIO, FLV_FOURCC_AAC, true, FLV_CODEC_AAC},
        {FLV_KIND_AUDIO, FLV_FOURCC_OPUS, true, FLV_CODEC_OPUS},
        {FLV_KIND_AUDIO, FLV_FOURCC_FLAC, true, FLV_CODEC_FLAC},
        {FLV_KIND_AUDIO, FLV_FOURCC_AC3, true, FLV_CODEC_AC3},
        {FLV_KIND_AUDIO, FLV_FOURCC_EAC3, true, FLV_CODEC_EAC3},
        // An identifier names a codec of its own kind and layout only.
        {FLV_KIND_AUDIO, FLV_FOURCC_AVC, true, FLV_CODEC_NONE},
        {FLV_KIND_VIDEO, FLV_FOURCC_AAC, true, FLV_CODEC_NONE},
        {FLV_KIND_VIDEO, 7, true, FLV_CODEC_NONE},
        {FLV_KIND_AUDIO, 0, true, FLV_CODEC_NONE},
        {FLV_KIND_VIDEO, FLV_FOURCC_AVC, false, FLV_CODEC_NONE},
        {FLV_KIND_VIDEO, FlvFourCc('a', 'b', 'c', 'd'), true, FLV_CODEC_NONE},
        {FLV_KIND_SCRIPT, 2, false, FLV_CODEC_NONE},
        {FLV_KIND_OTHER, UINT32_MAX, false, FLV_CODEC_NONE},
    };
    for (const TagCase &c : cases) {
        // Rows have no names, so the trace is built from the inputs; a FourCC appears in it as a
        // decimal number.
        SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.codecId) +
                     (c.enhanced ? " enhanced" : " classic"));
        EXPECT_EQ(FlvCodecFromTag(c.kind, c.codecId, c.enhanced), c.codec);
    }
}

// The tag alone maps classic 14 to AV1, as the test above shows. FlvStreamCodec then settles the
// question from the configuration record and takes AV1 back if the record does not bear it out.
TEST(CodecTable, CodecId14IsAv1OnlyWithAnAv1Record) {
    // An av1C record starts with a set marker bit and version 1 in the low seven bits, hence 0x81.
    // The other record starts with 0x01, where that bit is clear.
    const uint8_t av1c[] = {0x81, 0x00, 0x0C, 0x00};
    const uint8_t other[] = {0x01, 0x64, 0x00, 0x1F};
    const struct {
        const char *name;
        FlvCodec codec;
        uint32_t codecId;
        const uint8_t *record;
        // Size decides whether there is a record: a valid pointer with size 0 counts as none.
        uint32_t size;
        FlvCodec expected;
    } cases[] = {
        {"14 with av1C", FLV_CODEC_AV1, 14, av1c, sizeof av1c, FLV_CODEC_AV1},
        {"14 with another record", FLV_CODEC_AV1, 14, other, sizeof other, FLV_CODEC_NONE},
        {"14 without a record", FLV_CODEC_AV1, 14, nullptr, 0, FLV_CODEC_NONE},
        {"14 with an empty record", FLV_CODEC_AV1, 14, av1c, 0, FLV_CODEC_NONE},
        {"13 with another record", FLV_CODEC_AV1, 13, other, sizeof other, FLV_CODEC_AV1},
        {"av01 with another record", FLV_CODEC_AV1, FLV_FOURCC_AV1, other, sizeof other,
         FLV_CODEC_AV1},
        {"HEVC", FLV_CODEC_HEVC, 12, other, sizeof other, FLV_CODEC_HEVC},
        {"MP3 8 kHz", FLV_CODEC_MP3_8K, 14, nullptr, 0, FLV_CODEC_MP3_8K},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the pair of AV1 and 14 is in doubt. AV1 under 13 or its FourCC keeps its codec
        // despite the same foreign record, and MP3 at 8 kHz, which is also 14 but as audio, needs
        // no record at all.
        EXPECT_EQ(FlvStreamCodec(c.codec, c.codecId, c.record, c.size), c.expected);
    }
}

TEST(CodecTable, EveryCodecMapsBackFromEachOfItsIdentifiers) {
    std::set<std::string> names;
    // Walks the enumeration by value, so a codec added before FLV_CODEC_COUNT is tested without
    // touching this loop. It relies on the values being contiguous. FLV_CODEC_NONE is left out
    // because it has no identifier to map back from.
    for (uint32_t value = FLV_CODEC_NONE + 1; value < FLV_CODEC_COUNT; ++value) {
        const FlvCodec codec = FlvCodec(value);
        const FlvCodecEntry &entry = FlvCodecEntryFor(codec);
        SCOPED_TRACE(entry.name);
        // An entry carries its own codec value, so a table row standing in another codec's place
        // is caught here.
        EXPECT_EQ(entry.codec, codec);
        EXPECT_TRUE(entry.kind == FLV_KIND_VIDEO || entry.kind == FLV_KIND_AUDIO);
        // The insertion reports false for a name already in the set, so two codecs sharing a name
        // fail.
        EXPECT_TRUE(names.insert(entry.name).second);
        // A missing FourCC is 0, but a missing classic id needs its own constant, because 0 is a
        // real SoundFormat: it maps to FLV_CODEC_PCM_PLATFORM.
        EXPECT_TRUE(entry.classicId != FLV_NO_CLASSIC_ID || entry.fourCc != 0);
        if (entry.classicId != FLV_NO_CLASSIC_ID) {
            // The round trip starts from the entry. Identifiers that share a codec, such as 13 and
            // 14 for AV1, are not all reached this way, since an entry holds one classic id; the
            // table of cases in the first test covers them.
            EXPECT_EQ(FlvCodecFromTag(entry.kind, entry.classicId, false), codec);
        }
        if (entry.fourCc != 0) {
            EXPECT_EQ(FlvCodecFromTag(entry.kind, entry.fourCc, true), codec);
        }
    }
    EXPECT_STREQ(FlvCodecEntryFor(FLV_CODEC_NONE).name, "unknown");
    EXPECT_EQ(FlvCodecEntryFor(FLV_CODEC_NONE).kind, FLV_KIND_OTHER);
    // Compares addresses, not contents: the first value past the end and the largest one must both
    // return the very entry of FLV_CODEC_NONE, so an out-of-range value still gets a valid
    // reference.
    EXPECT_EQ(&FlvCodecEntryFor(FlvCodec(FLV_CODEC_COUNT)), &FlvCodecEntryFor(FLV_CODEC_NONE));
    EXPECT_EQ(&FlvCodecEntryFor(FlvCodec(UINT32_MAX)), &FlvCodecEntryFor(FLV_CODEC_NONE));
}

// Which codecs the probe waits for a configuration of, reads the frames of, and which carry a
// composition time.
TEST(CodecTable, SaysWhatTheProbeAndTheTagDecoderNeed) {
    // The three sets are complete lists: a codec missing from a set must have that flag false.
    // Giving a codec one of these properties in the table therefore means adding it here too.
    const std::set<FlvCodec> configured = {FLV_CODEC_AVC, FLV_CODEC_HEVC, FLV_CODEC_AV1,
                                           FLV_CODEC_AAC, FLV_CODEC_OPUS, FLV_CODEC_FLAC};
    const std::set<FlvCodec> framesRead = {FLV_CODEC_VP9, FLV_CODEC_MP3, FLV_CODEC_AC3,
                                           FLV_CODEC_EAC3, FLV_CODEC_MP3_8K};
    // The sets are independent of each other: VVC has a composition time but is in neither set
    // above.
    const std::set<FlvCodec> composition = {FLV_CODEC_AVC, FLV_CODEC_HEVC, FLV_CODEC_VVC};
    // Starts at FLV_CODEC_NONE, unlike the round trip, so the entry for unknown codecs must have
    // all three flags false.
    for (uint32_t value = FLV_CODEC_NONE; value < FLV_CODEC_COUNT; ++value) {
        const FlvCodec codec = FlvCodec(value);
        const FlvCodecEntry &entry = FlvCodecEntryFor(codec);
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(entry.needsConfiguration, configured.count(codec) == 1);
        EXPECT_EQ(entry.probeReadsFrames, framesRead.count(codec) == 1);
        EXPECT_EQ(entry.hasCompositionTime, composition.count(codec) == 1);
    }
}

}  // namespace
