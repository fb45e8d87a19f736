// The engine's own records and the operations its parts share; nothing outside engine/ sees them.
#ifndef OSTREL_ENGINE_FLV_INTERNAL_H
#define OSTREL_ENGINE_FLV_INTERNAL_H

#include <cstdint>

#include "engine/flv.h"

// FlvFile.metaFlags bits.
constexpr uint32_t FLV_META_SAMPLE_RATE = 0x1;
constexpr uint32_t FLV_META_SAMPLE_SIZE = 0x2;
// FlvFile.metaStreams bits: the kinds of stream onMetaData's keys name.
constexpr uint32_t FLV_META_NAMES_VIDEO = 0x1;
constexpr uint32_t FLV_META_NAMES_AUDIO = 0x2;

// FlvTrackSelection.codecId before the stream's first media tag has fixed it.
constexpr uint32_t FLV_CODEC_ANY = UINT32_MAX;

// FlvPacket.packetType: what the tag's data is, in both layouts.
constexpr uint32_t FLV_PACKET_NONE = 0;            // script, other and empty tags
constexpr uint32_t FLV_PACKET_SEQUENCE_START = 1;  // a configuration record
constexpr uint32_t FLV_PACKET_CODED_FRAMES = 2;
constexpr uint32_t FLV_PACKET_SEQUENCE_END = 3;
constexpr uint32_t FLV_PACKET_METADATA = 4;        // AMF0 video metadata ("colorInfo")
constexpr uint32_t FLV_PACKET_CHANNEL_CONFIG = 5;  // audio channel order, count and positions
constexpr uint32_t FLV_PACKET_COMMAND = 6;         // video info or command frame
constexpr uint32_t FLV_PACKET_UNKNOWN = 7;         // a packet type this engine does not read

struct FlvTagHeader {
    uint32_t tagType;
    uint32_t dataSize;
    uint32_t timestamp;  // milliseconds, TimestampExtended as the top byte
    uint32_t streamId;
};

struct FlvPacket {
    uint32_t kind;
    uint64_t time;
    int64_t compositionOffset;
    uint32_t dataSize;
    uint32_t isSequenceHeader;
    uint32_t codecId;  // as the tag spells it: classic number or FourCC
    FlvCodec codec;    // what that identifier names in this layout
    union {
        uint32_t frameType;   // video
        uint32_t sampleRate;  // audio
    };
    union {
        uint32_t width;          // video
        uint32_t bitsPerSample;  // audio
    };
    union {
        uint32_t height;    // video
        uint32_t channels;  // audio
    };
    // Enhanced layouts (ExHeader video, SoundFormat 9 audio): codecId holds the FourCC and
    // `time` includes the ModEx nanosecond offset, which `nanoOffset` keeps as read.
    uint32_t isExHeader;
    uint32_t trackId;      // the track reported; 0 for a classic tag
    uint32_t trackCount;   // tracks the tag carries: 1, or more for a ManyTracks tag
    uint64_t trackIds[4];  // a bit for each track id the tag carries a part of
    uint32_t packetType;   // FLV_PACKET_*
    uint32_t isKeyFrame;   // video key frame with a picture
    uint32_t nanoOffset;
    // Where the reported track's payload lies within the tag's data.
    uint32_t payloadOffset;
    uint32_t payloadSize;
    // The tag is one of the chosen streams' that the reader hands on (a coded frame or a
    // sequence start; for classic codecs every tag but a command frame).
    uint32_t isDelivered;
    // The tag is shorter than its codec header (or its enhanced header runs past its data):
    // there is no payload to read.
    uint32_t isCut;
};

struct FlvTrackSelection {
    uint32_t chosen;  // 0 until the probe has chosen; then every track is compared
    uint32_t trackId;
    uint32_t codecId;  // classic number or FourCC, as the stream's first media tag spells it
    FlvCodec codec;
};

// A track the probe saw media of, with a stream description of its own: its kind's fields only,
// filled by the same code as the stream's. While the track is its kind's stream the file's
// description is the track's: this one is neither filled nor read.
struct FlvTrack {
    uint32_t kind;
    uint32_t trackId;
    uint32_t codecId;  // as its first media tag spells it
    FlvCodec codec;
    FlvStreamInfo info;
};

// A configuration a stream's packets are handed under: the stream's first one (the stream
// description's, all fields zero) or a later one, with its codec and configuration record.
struct FlvConfiguration {
    uint32_t isLater;
    FlvCodec codec;
    uint32_t codecId;
    uint8_t *record;  // owned; null for a codec without one
    uint32_t size;
    // A classic tag's sound fields, which describe the codecs without a record.
    uint32_t sampleRate;
    uint32_t bitsPerSample;
    uint32_t channels;
};

// Configuration changes playback keeps by position, so that a seek knows which is in force.
constexpr uint32_t FLV_CONFIG_CHANGE_LIMIT = 32;

// A configuration in force from the tag after `position` (a PreviousTagSize field) on.
struct FlvConfigChange {
    uint64_t position;
    FlvConfiguration config;
};

// What playback has seen of one stream's configurations: the one in use, whether the next
// packet is to be handed as a new one (a seek moved to another), and the changes by position.
struct FlvStreamConfigs {
    FlvConfiguration inUse;
    uint32_t pending;
    FlvConfigChange changes[FLV_CONFIG_CHANGE_LIMIT];
    uint32_t changeCount;
};

// A stretch of the file whose tag times run on without a jump.
struct FlvStretch {
    uint64_t position;   // the PreviousTagSize field before its first tag
    uint64_t rawStart;   // the time stored in its first tag
    uint64_t lineStart;  // where it begins on the time line
};

// What a forward walk over the tags (playback, the duration scan) has seen of the stretch it is
// in, to tell a jump from the next tag.
struct FlvTimelineWalk {
    uint32_t active;   // a tag has been seen since the walk began
    uint32_t stretch;  // index of the stretch of the last tag
    uint32_t seen;     // bit per stream (1 video, 2 audio): a tag of it seen in the stretch
    uint64_t last[2];  // time stored in the last video and audio tag
    uint64_t latest;   // the latest time stored in any tag of the stretch
};

struct FlvTimeline {
    uint32_t count;  // stretches known; 0 until the parser is open
    FlvStretch stretches[FLV_STRETCH_LIMIT];
    FlvTimelineWalk playback;
    uint32_t pendingBreaks;  // bit per stream: its next sample follows a jump
    uint32_t indexRelative;  // the keyframe index counts from the start, not in tag times
    uint64_t firstTime;      // time line time of the first media tag
};

// A track's name and language from onMetaData's track info maps; empty when not given.
struct FlvTrackTexts {
    uint32_t kind;
    uint32_t trackId;
    char name[FLV_META_TEXT_LIMIT + 1];
    char language[FLV_TRACK_LANGUAGE_LIMIT + 1];
};

// What every reader of one open file shares: the source, the layout, the stream description
// and the chosen tracks, the keyframe index, the time line and the duration. Owned by the
// playback parser; the duration scan reads and extends it under the same lock as the parser.
struct FlvFile {
    FlvStreamInfo info;
    uint32_t dataOffset;
    uint64_t firstMediaPos;
    uint64_t availableLength;
    uint64_t totalLength;
    uint64_t duration;
    uint64_t scannedLength;
    int64_t scanTime;
    // Playback found a jump that changes where the last scan's window lies on the time line.
    bool durationStale;
    int32_t tagSizeBias;
    uint64_t videoFrameDuration;
    uint64_t audioFrameDuration;
    uint64_t *filePositions;
    uint32_t filePositionCount;
    uint64_t *keyframeTimes;
    uint32_t keyframeTimeCount;
    FlvByteSource source;
    uint32_t metaFlags;
    uint32_t metaStreams;
    uint32_t headerFlags;  // the file header's TypeFlags
    uint32_t metaSampleRate;
    uint32_t metaSampleSize;
    // The track and codec of each stream, chosen by the probe: only their coded frames and
    // sequence starts are handed to the caller.
    FlvTrackSelection videoSelection;
    FlvTrackSelection audioSelection;
    // Every track of both kinds the probe saw media of, video first, each kind by track id.
    FlvTrack tracks[FLV_TRACK_LIMIT];
    uint32_t trackCount;
    FlvTimeline timeline;
    // Video, then audio; the first configuration is in use until playback finds another.
    FlvStreamConfigs configs[2];
    // onMetaData's texts by FLV_META_TEXT_*, each as FlvGetMetadataText hands it out; an empty
    // one is not given.
    char metadataText[FLV_META_TEXT_COUNT][FLV_META_TEXT_LIMIT + 1];
    // The texts of onMetaData's track info maps, one entry per track named there.
    FlvTrackTexts trackTexts[FLV_TRACK_LIMIT];
    uint32_t trackTextCount;
};

// The packet FlvNextPacket handed last: where its payload lies, and what to undo when it cannot
// be read (the PreviousTagSize field before its tag, the discontinuity it took).
struct FlvPendingPayload {
    bool present;
    uint64_t start;
    uint32_t size;
    uint64_t fieldPosition;
    uint32_t kind;
    uint32_t isDiscontinuity;
    uint32_t isNewConfiguration;
};

// A reader over an open file with a position of its own: the playback parser (which owns the
// file) or the duration scan's.
struct FlvParser {
    FlvFile *file;
    bool ownsFile;
    uint64_t position;
    uint8_t *payloadBuffer;  // the probe's scratch for the payloads it reads
    uint32_t payloadCapacity;
    FlvPendingPayload pending;
};

struct FlvDurationScan {
    FlvParser cursor;
};

// Context, byte source and file header.
void FlvQueryLength(FlvParser *parser);
uint32_t FlvSetPosition(FlvParser *parser, uint64_t target);
// Read `length` bytes at `position` and advance; FLV_OK or FLV_E_IO with `position` unchanged.
uint32_t FlvReadBytes(FlvParser *parser, uint8_t *buffer, uint32_t length);
// Big-endian readers: on failure the value is 0 and `position` stays; `status` is optional.
uint32_t FlvReadU8(FlvParser *parser, uint32_t *status);
uint32_t FlvReadU24(FlvParser *parser, uint32_t *status);
uint32_t FlvReadU32(FlvParser *parser, uint32_t *status);
uint32_t FlvReadFileHeader(FlvParser *parser);
// A copy of a configuration record in memory of the engine's, null when it cannot be allocated.
// An empty record still gets a buffer of its own, so that a present pointer stays present in
// the copy and a zero-byte allocation is never mistaken for a failure.
uint8_t *FlvCopyRecord(const uint8_t *record, uint32_t size);

// Diagnostics: formats one line, as printf does, for the byte source's log sink. Without a sink
// it returns at once, before any formatting; FlvLogging lets a caller skip costly arguments.
inline bool FlvLogging(const FlvParser *parser) {
    return parser->file->source.log != nullptr;
}
void FlvLog(const FlvParser *parser, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Tag reader.
bool FlvReadTagHeader(FlvParser *parser, FlvTagHeader *header);
// One tag forward, or backward from the PreviousTagSize field at `position` over the tag that
// ends there: its header and codec header decoded into `packet` (optional: without it the
// picture-size peeks are left out), its payload left unread. On success `position` is on the
// field after (or before) the tag; on failure it stays.
uint32_t FlvReadPacket(FlvParser *parser, int backward, FlvPacket *packet);
// `length` bytes at `start` into the parser's scratch buffer (payloadBuffer), grown as needed;
// `position` stays.
uint32_t FlvReadScratch(FlvParser *parser, uint64_t start, uint32_t length);
// Why a tag that is one of the chosen streams', or an enhanced tag whose header does not add up,
// cannot be handed on (cut short, a frame or a record without payload); null when it can or
// when it is none of theirs.
const char *FlvMalformedReason(const FlvPacket &packet);

// Enhanced codec headers. Decode the header after its first byte `byte0`, read by `cursor` over
// the tag's data that starts at `dataStart`: codec (FourCC), track, packet type, frame type, key
// frame, the ModEx nanoseconds (added to `time`), composition offset and where the payload lies. A
// layout that does not add up gives FLV_PACKET_UNKNOWN; FLV_E_IO when a byte of the tag cannot be
// read.
struct FlvTagCursor;
uint32_t FlvDecodeExVideoHeader(FlvTagCursor *cursor, uint64_t dataStart, uint32_t byte0,
                                FlvPacket *packet);
uint32_t FlvDecodeExAudioHeader(FlvTagCursor *cursor, uint64_t dataStart, uint32_t byte0,
                                FlvPacket *packet);

// Opening, probe and duration.
uint32_t FlvDetectTagSizeBias(FlvParser *parser);
uint32_t FlvProbeStreams(FlvParser *parser);
uint64_t FlvEstimateFrameDuration(FlvParser *parser, uint64_t baseTime, uint32_t kind);
// The duration of the data as opening finds it, read by a cursor of its own.
uint32_t FlvScanFirstDuration(FlvParser *parser);

// Resynchronisation.
uint32_t FlvResync(FlvParser *parser, int backward);
// The step every jump to a computed or indexed position takes: forward from `position`, then
// backward from the same start. FLV_OK on the PreviousTagSize field of the tag found, else
// FLV_E_NOSYNC.
uint32_t FlvResyncNearest(FlvParser *parser);

// Script data and metadata.
// Deepest nesting of an AMF0 value below the script tag's own value; deeper values fail the walk
// (the path limit does not bound strict arrays nested in strict arrays).
constexpr uint32_t FLV_AMF_DEPTH_LIMIT = 64;
int32_t FlvOnScriptData(const uint8_t *payload, uint32_t payloadSize, FlvParser *parser);
bool FlvAmfReadProperty(FlvParser *parser, const char *path, const uint8_t *data, uint32_t length,
                        uint32_t *consumed, bool *end, uint32_t depth);
bool FlvAmfReadValue(FlvParser *parser, const char *path, const char *name, const uint8_t *data,
                     uint32_t length, uint32_t *consumed, uint32_t depth);
double FlvAmfReadDouble(const uint8_t *bytes);
bool FlvApplyMetadataKey(FlvParser *parser, const char *path, const char *name,
                         const uint8_t *value, uint32_t valueLength);
// Keeps the `length` bytes of a string value as text `which` (see FlvGetMetadataText) unless
// that text is given already.
void FlvKeepMetadataText(FlvFile *file, uint32_t which, const uint8_t *bytes, uint32_t length);
// The same for any text of `limit` bytes at most: `text` (limit + 1 bytes) receives the bytes as
// well-formed UTF-8 unless it holds a text already.
void FlvKeepText(char *text, uint32_t limit, const uint8_t *bytes, uint32_t length);
// Copies a kept text into `buffer` of `size` bytes, cut after the last whole character that
// fits; FLV_E_NO_ENTRY for an empty text.
uint32_t FlvCopyText(const char *text, char *buffer, uint32_t size);

// Time seek.
// Why the keyframe index cannot serve any seek, or null when it can.
const char *FlvIndexUnusableReason(const FlvParser *parser);
// a * b / c truncated, formed through the full 128-bit product; UINT64_MAX when the quotient
// does not fit in 64 bits. `c` must not be 0.
uint64_t FlvMultiplyDivide(uint64_t a, uint64_t b, uint64_t c);

// Playback read.
// The forward read of FlvReadPacket without the picture-size peeks; `header` holds the tag's
// header whenever the result is not FLV_E_END.
uint32_t FlvReadNextTag(FlvParser *parser, FlvPacket *packet, FlvTagHeader *header);

#endif
