// The FLV file format as the engine reads it: the sizes of the fixed fields, the signature, the
// tag types, the codec identifiers and frame types of the codec headers, and the predicates
// over them. The one place to learn the layout; nothing here reads a byte.
#ifndef OSTREL_ENGINE_FLV_FORMAT_H
#define OSTREL_ENGINE_FLV_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// File header: "FLV", version 1, TypeFlags, then the 32-bit DataOffset of the first
// PreviousTagSize field, which is never less than the header's own size.
constexpr uint8_t FLV_SIGNATURE[4] = {'F', 'L', 'V', 1};
constexpr uint32_t FLV_SIGNATURE_SIZE = sizeof FLV_SIGNATURE;
constexpr uint32_t FLV_FILE_HEADER_SIZE = 9;

// Every tag is preceded by a 32-bit PreviousTagSize field holding the length of the tag before
// it (header and data), and starts with an 11-byte header: type, 24-bit DataSize, 24-bit
// Timestamp, its extension byte, 24-bit StreamID.
constexpr uint32_t FLV_TAG_SIZE_FIELD_SIZE = 4;
constexpr uint32_t FLV_TAG_HEADER_SIZE = 11;

// Tag types.
constexpr uint32_t FLV_TAG_AUDIO = 8;
constexpr uint32_t FLV_TAG_VIDEO = 9;
constexpr uint32_t FLV_TAG_SCRIPT = 18;

// Tag timestamps are milliseconds; the engine counts 100-ns units.
constexpr uint64_t FLV_TIME_UNITS_PER_MS = 10000;

// Video codec header: frame type in the high nibble, codec identifier in the low one.
constexpr uint32_t FLV_FRAME_KEY = 1;
constexpr uint32_t FLV_FRAME_COMMAND = 5;

constexpr uint32_t FLV_VIDEO_H263 = 2;
constexpr uint32_t FLV_VIDEO_VP6 = 4;
constexpr uint32_t FLV_VIDEO_VP6_ALPHA = 5;
constexpr uint32_t FLV_VIDEO_AVC = 7;
constexpr uint32_t FLV_VIDEO_HEVC = 12;  // HEVC in the AVC layout

// AVC tags: frame and codec byte, packet type, 24-bit signed composition time, then the NAL
// units or the decoder configuration.
constexpr uint32_t FLV_AVC_HEADER_SIZE = 5;
constexpr uint32_t FLV_AVC_SEQUENCE_HEADER = 0;
constexpr uint32_t FLV_AVC_NALU = 1;

// Audio codec header: sound format in the high nibble, then rate, size and type bits.
constexpr uint32_t FLV_AUDIO_MP3 = 2;
constexpr uint32_t FLV_AUDIO_PCM_LE = 3;
constexpr uint32_t FLV_AUDIO_AAC = 10;
constexpr uint32_t FLV_AUDIO_PCM = 0;  // platform byte order
constexpr uint32_t FLV_AUDIO_ADPCM = 1;
constexpr uint32_t FLV_AUDIO_NELLYMOSER_16K = 4;
constexpr uint32_t FLV_AUDIO_NELLYMOSER_8K = 5;
constexpr uint32_t FLV_AUDIO_NELLYMOSER = 6;
constexpr uint32_t FLV_AUDIO_G711_ALAW = 7;
constexpr uint32_t FLV_AUDIO_G711_MULAW = 8;
constexpr uint32_t FLV_AUDIO_EX_HEADER = 9;  // the enhanced audio header follows
constexpr uint32_t FLV_AUDIO_SPEEX = 11;
constexpr uint32_t FLV_AUDIO_MP3_8K = 14;

// AAC tags: the format byte, then the packet type.
constexpr uint32_t FLV_AAC_HEADER_SIZE = 2;
constexpr uint32_t FLV_AAC_SEQUENCE_HEADER = 0;

// Codecs of the enhanced layouts: the FourCC as a big-endian number, reported in place of the
// classic CodecID or SoundFormat. None of them is below 16, so the two kinds never meet.
constexpr uint32_t FlvFourCc(char a, char b, char c, char d) {
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) |
           (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d));
}
constexpr uint32_t FLV_FOURCC_AVC = FlvFourCc('a', 'v', 'c', '1');
constexpr uint32_t FLV_FOURCC_HEVC = FlvFourCc('h', 'v', 'c', '1');
constexpr uint32_t FLV_FOURCC_VVC = FlvFourCc('v', 'v', 'c', '1');
constexpr uint32_t FLV_FOURCC_AV1 = FlvFourCc('a', 'v', '0', '1');
constexpr uint32_t FLV_FOURCC_VP8 = FlvFourCc('v', 'p', '0', '8');
constexpr uint32_t FLV_FOURCC_VP9 = FlvFourCc('v', 'p', '0', '9');
constexpr uint32_t FLV_FOURCC_AAC = FlvFourCc('m', 'p', '4', 'a');
constexpr uint32_t FLV_FOURCC_MP3 = FlvFourCc('.', 'm', 'p', '3');
constexpr uint32_t FLV_FOURCC_OPUS = FlvFourCc('O', 'p', 'u', 's');
constexpr uint32_t FLV_FOURCC_FLAC = FlvFourCc('f', 'L', 'a', 'C');
constexpr uint32_t FLV_FOURCC_AC3 = FlvFourCc('a', 'c', '-', '3');
constexpr uint32_t FLV_FOURCC_EAC3 = FlvFourCc('e', 'c', '-', '3');

inline bool FlvHasSignature(const uint8_t *bytes, size_t size) {
    return size >= FLV_SIGNATURE_SIZE && std::memcmp(bytes, FLV_SIGNATURE, FLV_SIGNATURE_SIZE) == 0;
}

inline bool FlvIsMediaTag(uint32_t tagType) {
    return tagType == FLV_TAG_AUDIO || tagType == FLV_TAG_VIDEO;
}

// The types the engine reads; others (encrypted, reserved) are passed over.
inline bool FlvIsKnownTag(uint32_t tagType) {
    return FlvIsMediaTag(tagType) || tagType == FLV_TAG_SCRIPT;
}

inline bool FlvIsCommandFrame(uint32_t frameType) {
    return frameType == FLV_FRAME_COMMAND;
}

#endif
