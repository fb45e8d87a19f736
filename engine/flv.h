// FLV demux engine: an opaque parser per open file, read only through the caller's byte source.
// The caller pulls packets: a packet's header first, then its payload into memory of its own.
// Every function reports a small unsigned result code, FLV_OK (0) on success.
#ifndef OSTREL_ENGINE_FLV_H
#define OSTREL_ENGINE_FLV_H

#include <cstdint>

#include "engine/codec_table.h"
#include "engine/flv_format.h"

// Result codes.
constexpr uint32_t FLV_OK = 0;
constexpr uint32_t FLV_E_END = 1;
constexpr uint32_t FLV_E_NO_STREAMS = 2;
constexpr uint32_t FLV_E_INVALID_ARG = 3;
constexpr uint32_t FLV_E_NOT_FLV = 4;
constexpr uint32_t FLV_E_IO = 5;
constexpr uint32_t FLV_E_NOMEM = 6;
constexpr uint32_t FLV_E_CALLBACK = 7;
constexpr uint32_t FLV_E_NOSYNC = 8;
// The file gives no such entry.
constexpr uint32_t FLV_E_NO_ENTRY = 9;
// A tag of a chosen stream that does not add up: shorter than its codec header, a frame or a
// configuration record without payload, an enhanced header that runs past the tag. The parser
// has passed it over and stands after it; reading goes on with the next tag.
constexpr uint32_t FLV_E_MALFORMED = 10;

// Packet kinds.
constexpr uint32_t FLV_KIND_OTHER = 0;
constexpr uint32_t FLV_KIND_VIDEO = 1;
constexpr uint32_t FLV_KIND_AUDIO = 2;
constexpr uint32_t FLV_KIND_SCRIPT = 3;

// FlvStreamInfo.flags bits.
constexpr uint32_t FLV_INFO_VIDEO = 0x1;
constexpr uint32_t FLV_INFO_AUDIO = 0x2;
constexpr uint32_t FLV_INFO_FRAME_RATE = 0x4;
constexpr uint32_t FLV_INFO_FRAME_ESTIMATE = 0x8;
constexpr uint32_t FLV_INFO_VIDEO_BITRATE = 0x10;
constexpr uint32_t FLV_INFO_AUDIO_BITRATE = 0x20;
// Colour description (primaries, transfer, matrix, range) from the bitstream or colorInfo.
constexpr uint32_t FLV_INFO_COLOR = 0x40;
// Mastering display colour volume from colorInfo.
constexpr uint32_t FLV_INFO_MASTERING_DISPLAY = 0x80;
// Content light level from colorInfo.
constexpr uint32_t FLV_INFO_CONTENT_LIGHT = 0x100;
// Speaker positions of the audio channels from a channel configuration tag.
constexpr uint32_t FLV_INFO_CHANNEL_MASK = 0x200;

// Opening, probe and duration. Discovery looks for a kind of stream not yet found until
// FLV_DISCOVERY_MEDIA_TIME (100-ns units) past the first frame found or FLV_DISCOVERY_BYTES of
// tags read; the other scans of the open walk FLV_PROBE_TAG_LIMIT tags.
constexpr uint64_t FLV_DISCOVERY_MEDIA_TIME = 100000000;
constexpr uint64_t FLV_DISCOVERY_BYTES = 8u << 20;
constexpr uint32_t FLV_PROBE_TAG_LIMIT = 32;
constexpr uint64_t FLV_DURATION_WINDOW = 0x10000;
constexpr int64_t FLV_DURATION_RESCAN_SECONDS = 2;

// Tracks the track list keeps, of both kinds together.
constexpr uint32_t FLV_TRACK_LIMIT = 16;

// Resynchronisation: bytes one scan examines.
constexpr uint32_t FLV_RESYNC_BUDGET = 0x20000;

// Time seek (100-ns units).
constexpr uint64_t FLV_INDEX_TOLERANCE = 200000000;
constexpr uint64_t FLV_SEEK_EARLY_MARGIN = 80000000;
constexpr uint64_t FLV_SEEK_LATE_MARGIN = 20000000;
constexpr uint32_t FLV_SEEK_BOUND_STEPS = 4;

// The time line (100-ns units). A tag going back by more than FLV_JUMP_BACKWARD from the
// stream's previous tag, or lying more than FLV_JUMP_FORWARD after every tag before it, starts
// a new stretch that the time line continues.
constexpr uint64_t FLV_JUMP_BACKWARD = 30000000;
constexpr uint64_t FLV_JUMP_FORWARD = 3000000000;
constexpr uint32_t FLV_STRETCH_LIMIT = 64;

// Longest log line passed to the sink, its terminating zero included; longer lines are cut.
constexpr uint32_t FLV_LOG_LINE_LIMIT = 256;

// AMF0 walk limits.
constexpr uint32_t FLV_AMF_PATH_LIMIT = 120;
constexpr uint32_t FLV_AMF_NAME_LIMIT = 79;

// The texts of onMetaData that FlvGetMetadataText hands out, by the names of its top-level
// entries that give them.
constexpr uint32_t FLV_META_TEXT_TITLE = 0;      // "title"
constexpr uint32_t FLV_META_TEXT_AUTHOR = 1;     // "author", "artist", "creator"
constexpr uint32_t FLV_META_TEXT_COPYRIGHT = 2;  // "copyright"
constexpr uint32_t FLV_META_TEXT_COMMENT = 3;    // "description", "comment"
constexpr uint32_t FLV_META_TEXT_COUNT = 4;
// Longest text kept, in bytes, its terminating zero not counted.
constexpr uint32_t FLV_META_TEXT_LIMIT = 512;
// Longest language tag kept for a track, in bytes (a BCP 47 tag's usual bound).
constexpr uint32_t FLV_TRACK_LANGUAGE_LIMIT = 35;

struct FlvParser;

// read: copy exactly `length` bytes at the 64-bit position (low, high halves); 0 on success.
typedef uint32_t (*FlvReadFunc)(uint32_t positionLow, uint32_t positionHigh, uint32_t length,
                                void *buffer, void *user);
// getLength: total and currently available byte counts; 0 on success.
typedef uint32_t (*FlvGetLengthFunc)(uint64_t *total, uint64_t *available, void *user);
// log: one line of text, without a line end, for each decision of the engine a user may want to
// know of when a file plays wrongly (damage passed, an index not used, a stream not found).
typedef void (*FlvLogFunc)(const char *line, void *user);

// `log` is optional: without it the engine formats nothing.
struct FlvByteSource {
    FlvReadFunc read;
    FlvGetLengthFunc getLength;
    void *user;
    FlvLogFunc log;
    void *logUser;
};

// What an MPEG audio frame header tells: the stream's own bit rate, rate and channels, which a
// classic tag's sound bits only approximate, and its frame length.
struct FlvMpegAudioFrame {
    uint32_t bitrate;  // bits per second
    uint32_t sampleRate;
    uint32_t channels;
    uint32_t length;  // bytes, the padding slot not counted
};

struct FlvStreamInfo {
    uint32_t flags;
    // Each stream's codec, which is what decides how it is read and offered, and the identifier
    // its tags name it by (CodecID or SoundFormat, or the FourCC of the enhanced layouts), kept
    // for reports.
    FlvCodec videoCodec;
    uint32_t videoCodecId;
    int32_t width;
    int32_t height;
    uint32_t sarX;
    uint32_t sarY;
    int64_t frameDuration;
    FlvCodec audioCodec;
    uint32_t audioCodecId;
    uint32_t sampleRate;
    uint32_t bitsPerSample;
    uint32_t channels;
    uint32_t videoBitrate;
    uint32_t audioBitrate;
    // The track each stream is (0 for classic tags) and its configuration record as the first
    // sequence start carries it, null without one: avcC, hvcC, av1C, vpcC or VP8's for video,
    // the AudioSpecificConfig, OpusHead or FLAC STREAMINFO for audio. An AVC or HEVC stream
    // without a sequence start in the discovery window has the avcC or hvcC built from the
    // parameter sets its first key frame carries in-band.
    uint32_t videoTrackId;
    uint8_t *videoConfig;
    uint32_t videoConfigSize;
    uint32_t audioTrackId;
    uint8_t *audioConfig;
    uint32_t audioConfigSize;
    // From the configuration record or the first key frame; 0 when not known.
    uint32_t videoProfile;
    uint32_t videoLevel;
    uint32_t bitDepth;      // luma bits per sample
    uint32_t chromaFormat;  // 0 monochrome, 1 4:2:0, 2 4:2:2, 3 4:4:4; valid with bitDepth
    // FLV_INFO_COLOR: code points of ISO/IEC 23091-4 (H.273), fullRange 1 for full range.
    uint32_t colorPrimaries;
    uint32_t transferCharacteristics;
    uint32_t matrixCoefficients;
    uint32_t fullRange;
    // FLV_INFO_MASTERING_DISPLAY: CIE 1931 x, y of red, green, blue and the white point, and
    // the luminance range in cd/m2, as colorInfo gives them.
    double masteringPrimaries[6];
    double masteringWhitePoint[2];
    double masteringMaxLuminance;
    double masteringMinLuminance;
    // FLV_INFO_CONTENT_LIGHT: cd/m2.
    uint32_t maxContentLight;
    uint32_t maxFrameAverageLight;
    // FLV_INFO_CHANNEL_MASK: speaker position bits, the same as WAVEFORMATEXTENSIBLE's up to
    // bit 17 (top back right).
    uint32_t channelMask;
    // Opus: samples of the decoder's output at 48 kHz to drop at the start.
    uint32_t audioPreSkip;
    // MP3: the first MPEG audio frame header that parses; all 0 when none did.
    FlvMpegAudioFrame audioFrame;
};

// One packet of a chosen stream, as FlvNextPacket hands it: everything but the payload, which
// stays in the file until the caller reads it into memory of its own or passes it over.
struct FlvPacketHeader {
    uint32_t kind;     // FLV_KIND_VIDEO or FLV_KIND_AUDIO
    uint32_t trackId;  // 0 for a classic tag
    FlvCodec codec;
    // Time line time, 100-ns units, the composition offset included (modulo 2^64: a
    // composition offset before time 0 gives the two's-complement value of that time).
    uint64_t time;
    uint32_t payloadSize;
    uint32_t frameType;        // video: the tag's frame type; 0 for audio
    uint32_t isKeyFrame;       // video key frame with a picture
    uint32_t isSequenceStart;  // a configuration record, not a frame
    uint32_t isDiscontinuity;  // its stream's first packet after a jump in the file's times
    // The stream's configuration changes here: a sequence start whose codec or record differs
    // from the configuration in use (which it then is; an identical repeat is a plain sequence
    // start), a frame of another codec than the one in use, or the first packet after a seek to
    // where another configuration is in force. FlvGetConfigurationInfo describes the new one.
    uint32_t isNewConfiguration;
    // The packet's codec is not the stream's (its first configuration's).
    uint32_t isOtherCodec;
};

// The byte counts of the source: the whole file and what of it can be read now (less while the
// file downloads).
struct FlvLengths {
    uint64_t total;
    uint64_t available;
};

// The duration scan: an object of its own over the parser's source, with its own position,
// that reads the last FLV_DURATION_WINDOW bytes of the data for the duration. It never moves
// the parser it was opened for, and must be closed before that parser.
struct FlvDurationScan;

// Opens a parser on `source` into `*parser`: file header, stream probe, time line start and a
// first duration scan. On success the parser stands before the first media tag; on failure
// `*parser` is null.
uint32_t FlvOpen(const FlvByteSource *source, FlvParser **parser);
// Frees the parser; null is allowed.
void FlvClose(FlvParser *parser);
uint32_t FlvGetStreamInfo(const FlvParser *parser, FlvStreamInfo *out);
uint32_t FlvFreeStreamInfo(FlvStreamInfo *info);

// The track list: every track of both kinds whose media the probe saw (its configuration or a
// frame), video tracks first, each kind in track id order; the streams' tracks are among them.
// A track whose first media tag lies past the probe's tags is not listed.
uint32_t FlvGetTrackCount(const FlvParser *parser);
// The stream description track `index` of the list gives, of its kind only (FLV_INFO_VIDEO or
// FLV_INFO_AUDIO, its id in videoTrackId or audioTrackId): what FlvGetStreamInfo would give
// with the track as its kind's stream. Freed with FlvFreeStreamInfo.
uint32_t FlvGetTrackInfo(const FlvParser *parser, uint32_t index, FlvStreamInfo *out);
// Whether `track`, as FlvGetTrackInfo describes it, is the track of its kind that `stream`, as
// FlvGetStreamInfo describes it, plays.
inline bool FlvIsStreamTrack(const FlvStreamInfo *stream, const FlvStreamInfo *track) {
    if (track->flags & FLV_INFO_VIDEO)
        return (stream->flags & FLV_INFO_VIDEO) && stream->videoTrackId == track->videoTrackId;
    return (stream->flags & FLV_INFO_AUDIO) && stream->audioTrackId == track->audioTrackId;
}
// Makes track `index` its kind's stream: FlvGetStreamInfo describes it from now on and the
// packets FlvNextPacket hands are its; seek (FlvSeekToTime) for them to start at a key frame.
// FLV_E_INVALID_ARG for an index beyond the list, FLV_E_NO_STREAMS when the file has no stream
// of the track's kind; the stream's own track changes nothing.
uint32_t FlvSelectTrack(FlvParser *parser, uint32_t index);

// The description of the kind's stream (FLV_KIND_VIDEO or FLV_KIND_AUDIO) as its packets are
// handed now: what FlvGetStreamInfo would give had the stream begun with the configuration in
// use (the codec and record of its last new configuration); FlvGetStreamInfo's own while the
// first is in use. The changes playback has passed are known by position, so a seek back
// finds them again; one ahead of where playback has been is found when it is reached. Freed
// with FlvFreeStreamInfo.
uint32_t FlvGetConfigurationInfo(const FlvParser *parser, uint32_t kind, FlvStreamInfo *out);

// The next packet of the chosen streams, in file order: its header is read, its payload is not.
// Tags of other tracks, script data, command frames, metadata and damage in the middle of the
// file are passed over (damage by resynchronising forward). FLV_E_END at the end of the data,
// FLV_E_IO when the next tag is not yet whole: the parser then stands before that tag (the tags
// passed over before it stay passed). FLV_E_MALFORMED for a tag that does not add up, logged
// and passed over.
uint32_t FlvNextPacket(FlvParser *parser, FlvPacketHeader *header);
// Reads the payload of the packet FlvNextPacket handed last into `buffer` (its payloadSize
// bytes). Calling FlvNextPacket again instead passes the payload over. When the read fails the
// parser goes back before that packet, so that it is handed again once the data is there;
// FLV_E_INVALID_ARG when no packet is pending.
uint32_t FlvReadPacketPayload(FlvParser *parser, uint8_t *buffer);

// To the tag from which delivery starts for `*time` (time line, 100-ns units), which receives
// the time of that tag; playback then starts anew (its jumps and discontinuities).
uint32_t FlvSeekToTime(FlvParser *parser, uint64_t *time);

// Where the parser stands: the PreviousTagSize field before the next tag it reads.
uint64_t FlvGetPosition(const FlvParser *parser);
// The source's lengths, asked again.
FlvLengths FlvQueryLengths(FlvParser *parser);
// The duration found so far (time line, 100-ns units).
uint64_t FlvGetDuration(const FlvParser *parser);

uint32_t FlvOpenDurationScan(FlvParser *parser, FlvDurationScan **scan);
void FlvCloseDurationScan(FlvDurationScan *scan);
// Scans again when the data has grown since the last scan and the last one lies at least
// FLV_DURATION_RESCAN_SECONDS before `now` (calendar seconds), or at once when playback has
// found a jump that moves the tags of the last scan's window on the time line. `*duration`
// receives the duration, rescanned or not.
uint32_t FlvUpdateDuration(FlvDurationScan *scan, int64_t now, uint64_t *duration);

// The text `which` (FLV_META_TEXT_*): the first string or long string among the top-level
// onMetaData entries of its names that the probe read, in UTF-8. Each ill-formed sequence of the
// file's bytes is replaced by U+FFFD (one for each maximal part of a sequence), the text ends at
// its first zero byte and is cut after the last whole character within FLV_META_TEXT_LIMIT
// bytes; an empty text counts as none. It is copied into `buffer` with its terminating zero, cut
// after the last whole character that leaves room for it in `size` bytes. FLV_E_NO_ENTRY, with
// an empty buffer, when the file gives no such text.
uint32_t FlvGetMetadataText(const FlvParser *parser, uint32_t which, char *buffer, uint32_t size);
// The name and the language (an ISO 639 code or a BCP 47 tag, as the file writes it) of track
// `index` of the track list: the "name" and "language" strings of its entry (the track id in
// decimal) in onMetaData's videoTrackIdInfoMap or audioTrackIdInfoMap, kept, bounded (the
// language within FLV_TRACK_LANGUAGE_LIMIT bytes) and copied as FlvGetMetadataText does.
// FLV_E_NO_ENTRY, with an empty buffer, when the file gives none; FLV_E_INVALID_ARG for an index
// beyond the list.
uint32_t FlvGetTrackName(const FlvParser *parser, uint32_t index, char *buffer, uint32_t size);
uint32_t FlvGetTrackLanguage(const FlvParser *parser, uint32_t index, char *buffer, uint32_t size);

// Formats one line as printf does, cut to FLV_LOG_LINE_LIMIT, and hands it to `log`; nothing
// without one. For a caller that shares the engine's sink with lines of its own.
void FlvLogLine(FlvLogFunc log, void *logUser, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

#endif
