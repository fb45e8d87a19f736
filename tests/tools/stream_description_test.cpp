// The names and FourCCs `info` reports for a stream's codec, from the codec table and the
// identifier the tags name it by.
#include "tools/stream_description.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/flv.h"

namespace {

// One codec as a tag names it. codecId is either the small number of the legacy layout or a FourCC
// packed into 32 bits, and fourcc is the text expected for it, empty for the small numbers.
struct NameCase {
    uint32_t kind;
    uint32_t codecId;
    const char *name;
    const char *fourcc;
};

// Takes each identifier through the codec lookup and then checks both texts. Several identifiers
// may lead to one name: 13, 14 and the AV1 FourCC all give "AV1".
TEST(StreamDescriptionNames, NameEachCodecAsItsTagsDo) {
    const NameCase cases[] = {
        {FLV_KIND_VIDEO, 1, "JPEG", ""},
        {FLV_KIND_VIDEO, 2, "Sorenson H.263", ""},
        {FLV_KIND_VIDEO, 3, "Screen video", ""},
        {FLV_KIND_VIDEO, 4, "On2 VP6", ""},
        {FLV_KIND_VIDEO, 5, "On2 VP6 with alpha channel", ""},
        {FLV_KIND_VIDEO, 6, "Screen video version 2", ""},
        {FLV_KIND_VIDEO, 7, "H.264", ""},
        {FLV_KIND_VIDEO, 12, "HEVC", ""},
        // AV1 in the AVC layout of other conventions.
        {FLV_KIND_VIDEO, 13, "AV1", ""},
        {FLV_KIND_VIDEO, 14, "AV1", ""},
        {FLV_KIND_VIDEO, 15, "unknown", ""},
        // A codec both layouts name is "(enhanced)" by its FourCC; the others are not.
        {FLV_KIND_VIDEO, FLV_FOURCC_AVC, "H.264 (enhanced)", "avc1"},
        {FLV_KIND_VIDEO, FLV_FOURCC_HEVC, "HEVC (enhanced)", "hvc1"},
        {FLV_KIND_VIDEO, FLV_FOURCC_AV1, "AV1", "av01"},
        {FLV_KIND_VIDEO, FLV_FOURCC_VP8, "VP8", "vp08"},
        {FLV_KIND_VIDEO, FLV_FOURCC_VP9, "VP9", "vp09"},
        {FLV_KIND_VIDEO, FLV_FOURCC_VVC, "VVC", "vvc1"},
        {FLV_KIND_VIDEO, FlvFourCc('a', 'b', 'c', 'd'), "unknown", "abcd"},
        {FLV_KIND_AUDIO, 0, "Linear PCM, platform endian", ""},
        {FLV_KIND_AUDIO, 1, "ADPCM", ""},
        {FLV_KIND_AUDIO, 2, "MP3", ""},
        {FLV_KIND_AUDIO, 3, "Linear PCM, little endian", ""},
        {FLV_KIND_AUDIO, 4, "Nellymoser 16 kHz mono", ""},
        {FLV_KIND_AUDIO, 5, "Nellymoser 8 kHz mono", ""},
        {FLV_KIND_AUDIO, 6, "Nellymoser", ""},
        {FLV_KIND_AUDIO, 7, "G.711 A-law", ""},
        {FLV_KIND_AUDIO, 8, "G.711 mu-law", ""},
        {FLV_KIND_AUDIO, 10, "AAC", ""},
        {FLV_KIND_AUDIO, 11, "Speex", ""},
        {FLV_KIND_AUDIO, 12, "unknown", ""},
        {FLV_KIND_AUDIO, 14, "MP3 8 kHz", ""},
        {FLV_KIND_AUDIO, 15, "Device-specific sound", ""},
        {FLV_KIND_AUDIO, FLV_FOURCC_AAC, "AAC (enhanced)", "mp4a"},
        {FLV_KIND_AUDIO, FLV_FOURCC_MP3, "MP3 (enhanced)", ".mp3"},
        {FLV_KIND_AUDIO, FLV_FOURCC_OPUS, "Opus", "Opus"},
        {FLV_KIND_AUDIO, FLV_FOURCC_FLAC, "FLAC", "fLaC"},
        {FLV_KIND_AUDIO, FLV_FOURCC_AC3, "AC-3", "ac-3"},
        {FLV_KIND_AUDIO, FLV_FOURCC_EAC3, "E-AC-3", "ec-3"},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The layout follows from the identifier itself, so the table needs no column for it: 7 is
        // looked up as a legacy number, FLV_FOURCC_AVC as an enhanced one.
        const FlvCodec codec = FlvCodecFromTag(c.kind, c.codecId, FlvIsFourCc(c.codecId));
        // The name depends on the identifier as well as the codec, which is why both are passed: 7
        // gives "H.264" and FLV_FOURCC_AVC gives "H.264 (enhanced)".
        EXPECT_EQ(flvsplit::CodecName(codec, c.codecId), c.name);
        // The FourCC is spelled out without regard to whether the codec is known: "abcd" comes
        // back as it is, though its name is "unknown".
        EXPECT_EQ(flvsplit::CodecFourCc(c.codecId), c.fourcc);
    }
}

}  // namespace
