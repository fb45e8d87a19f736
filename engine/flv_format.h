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
// TypeFlags of the file header.
constexpr uint32_t FLV_HEADER_VIDEO = 0x01;
constexpr uint32_t FLV_HEADER_AUDIO = 0x04;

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

constexpr uint32_t FLV_VIDEO_JPEG = 1;
constexpr uint32_t FLV_VIDEO_H263 = 2;
constexpr uint32_t FLV_VIDEO_SCREEN = 3;
constexpr uint32_t FLV_VIDEO_VP6 = 4;
constexpr uint32_t FLV_VIDEO_VP6_ALPHA = 5;
constexpr uint32_t FLV_VIDEO_SCREEN_2 = 6;
constexpr uint32_t FLV_VIDEO_AVC = 7;
constexpr uint32_t FLV_VIDEO_HEVC = 12;  // HEVC in the AVC layout
// AV1 in the AVC layout of other conventions: 13 always, 14 when the configuration record is an
// AV1CodecConfigurationRecord (FLV_AV1_RECORD_MARKER first).
constexpr uint32_t FLV_VIDEO_AV1 = 13;
constexpr uint32_t FLV_VIDEO_AV1_MARKED = 14;
constexpr uint8_t FLV_AV1_RECORD_MARKER = 0x81;  // marker bit and version 1 of av1C

// AVC tags (and HEVC's and AV1's in its layout): frame and codec byte, packet type, 24-bit
// signed composition time, then the NAL units, OBUs or the decoder configuration.
constexpr uint32_t FLV_AVC_HEADER_SIZE = 5;
constexpr uint32_t FLV_AVC_SEQUENCE_HEADER = 0;
constexpr uint32_t FLV_AVC_NALU = 1;
constexpr uint32_t FLV_AVC_END_OF_SEQUENCE = 2;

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
constexpr uint32_t FLV_AUDIO_DEVICE_SPECIFIC = 15;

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

// Enhanced video header: bit 7 of the first byte set, FrameType in bits 6 to 4, PacketType in
// bits 3 to 0, then (apart from command frames and multitrack tags of several codecs) the FourCC.
constexpr uint32_t FLV_VIDEO_EX_HEADER_BIT = 0x80;
constexpr uint32_t FLV_EX_SEQUENCE_START = 0;
constexpr uint32_t FLV_EX_CODED_FRAMES = 1;  // AVC, HEVC and VVC: composition time first
constexpr uint32_t FLV_EX_SEQUENCE_END = 2;
constexpr uint32_t FLV_EX_CODED_FRAMES_X = 3;  // without the composition time
constexpr uint32_t FLV_EX_METADATA = 4;        // AMF0 name and value; FrameType means nothing
constexpr uint32_t FLV_EX_MPEG2TS_SEQUENCE_START = 5;
constexpr uint32_t FLV_EX_VIDEO_MULTITRACK = 6;
constexpr uint32_t FLV_EX_MODEX = 7;  // in both kinds
// Enhanced audio header (SoundFormat 9): AudioPacketType in bits 3 to 0, then the FourCC.
constexpr uint32_t FLV_EX_AUDIO_MULTICHANNEL_CONFIG = 4;
constexpr uint32_t FLV_EX_AUDIO_MULTITRACK = 5;
// Multitrack: the type in the upper four bits of the byte after the header byte, the real
// packet type in the lower four; then per track its id and, unless OneTrack, a 24-bit size.
constexpr uint32_t FLV_MULTITRACK_ONE_TRACK = 0;
constexpr uint32_t FLV_MULTITRACK_MANY_TRACKS = 1;
constexpr uint32_t FLV_MULTITRACK_MANY_CODECS = 2;  // each track carries its FourCC
// ModEx: data size (8-bit size - 1, 255 escaping to a 16-bit size - 1), the data, then the ModEx
// type in the upper four bits and the next packet type in the lower four.
constexpr uint32_t FLV_MODEX_TIMESTAMP_OFFSET_NANO = 0;  // 24-bit nanoseconds added to the time
constexpr uint32_t FLV_COMPOSITION_TIME_SIZE = 3;
constexpr uint32_t FLV_FOURCC_SIZE = 4;

// Classic identifiers are 4-bit fields; every FourCC is far above them.
inline bool FlvIsFourCc(uint32_t codecId) {
    return codecId > 0xFF;
}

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
