// FLV demux engine: plain records and functions over one context per open stream.
// Reads only through the byte source callbacks; reports small unsigned result codes.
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

// FlvParser.metaFlags bits.
constexpr uint32_t FLV_META_SAMPLE_RATE = 0x1;
constexpr uint32_t FLV_META_SAMPLE_SIZE = 0x2;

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

// Opening, probe and duration.
constexpr uint32_t FLV_PROBE_TAG_LIMIT = 32;
constexpr uint64_t FLV_DURATION_WINDOW = 0x10000;
constexpr int64_t FLV_DURATION_RESCAN_SECONDS = 2;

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

struct FlvParser;

// read: copy exactly `length` bytes at the 64-bit position (low, high halves); 0 on success.
typedef uint32_t (*FlvReadFunc)(uint32_t positionLow, uint32_t positionHigh, uint32_t length,
                                void *buffer, void *user);
// getLength: total and currently available byte counts; 0 on success.
typedef uint32_t (*FlvGetLengthFunc)(uint64_t *total, uint64_t *available, void *user);
// log: one line of text, without a line end, for each decision of the engine a user may want to
// know of when a file plays wrongly (damage passed, an index not used, a stream not found).
typedef void (*FlvLogFunc)(const char *line, void *user);

// Payload callbacks: non-zero lets the read go on, 0 makes it fail.
typedef int32_t (*FlvVideoCallback)(const uint8_t *payload, uint32_t payloadSize,
                                    uint32_t frameType, uint32_t isSequenceHeader, uint64_t time,
                                    void *user);
typedef int32_t (*FlvAudioCallback)(const uint8_t *payload, uint32_t payloadSize,
                                    uint32_t isSequenceHeader, uint64_t time, void *user);
typedef int32_t (*FlvScriptCallback)(const uint8_t *payload, uint32_t payloadSize,
                                     FlvParser *parser);

// Payload placement, optional: asked before a payload that onVideo or onAudio would receive is
// read, it returns where to read its `payloadSize` bytes, or null to have the payload handed to
// the callback as without placement. `kind` is FLV_KIND_VIDEO or FLV_KIND_AUDIO, `frameType` 0
// for audio; `time` as the callback would receive it. The read that follows is reported to the
// second callback: `filled` 1 when every byte arrived, 0 when the read failed (the place is
// given back and the tag read fails). Its non-zero result lets the read go on.
typedef uint8_t *(*FlvPlacePayloadCallback)(uint32_t kind, uint32_t payloadSize, uint32_t frameType,
                                            uint32_t isSequenceHeader, uint64_t time, void *user);
typedef int32_t (*FlvPayloadPlacedCallback)(uint32_t kind, int32_t filled, void *user);

// `log` is optional: without it the engine formats nothing.
struct FlvByteSource {
    FlvReadFunc read;
    FlvGetLengthFunc getLength;
    void *user;
    FlvLogFunc log;
    void *logUser;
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
    // the AudioSpecificConfig, OpusHead or FLAC STREAMINFO for audio.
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
};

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
    uint32_t codecId;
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
    uint32_t trackId;     // the track reported; 0 for a classic tag
    uint32_t trackCount;  // tracks the tag carries: 1, or more for a ManyTracks tag
    uint32_t packetType;  // FLV_PACKET_*
    uint32_t isKeyFrame;  // video key frame with a picture
    uint32_t nanoOffset;
    // Where the reported track's payload lies within the tag's data.
    uint32_t payloadOffset;
    uint32_t payloadSize;
};

struct FlvTrackSelection {
    uint32_t chosen;  // 0 until the probe has chosen; then every track is compared
    uint32_t trackId;
    uint32_t codecId;  // classic number or FourCC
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

struct FlvParser {
    FlvStreamInfo info;
    uint32_t dataOffset;
    uint64_t firstMediaPos;
    uint64_t availableLength;
    uint64_t totalLength;
    uint64_t position;
    uint64_t duration;
    uint64_t scannedLength;
    int64_t scanTime;
    int32_t tagSizeBias;
    uint64_t videoFrameDuration;
    uint64_t audioFrameDuration;
    uint64_t *filePositions;
    uint32_t filePositionCount;
    uint64_t *keyframeTimes;
    uint32_t keyframeTimeCount;
    FlvByteSource source;
    FlvVideoCallback onVideo;
    FlvAudioCallback onAudio;
    FlvScriptCallback onScript;
    uint8_t *payloadBuffer;
    uint32_t payloadCapacity;
    void *callbackUser;
    uint32_t metaFlags;
    uint32_t metaSampleRate;
    uint32_t metaSampleSize;
    // The track and codec of each stream, chosen by the probe: only their coded frames and
    // sequence starts reach onVideo and onAudio.
    FlvTrackSelection videoSelection;
    FlvTrackSelection audioSelection;
    // The codec of the payload being delivered, for handlers that serve several codecs.
    uint32_t deliveryCodec;
    // Where delivered payloads are read, when installed (FlvSetPayloadPlacement).
    FlvPlacePayloadCallback placePayload;
    FlvPayloadPlacedCallback payloadPlaced;
    FlvTimeline timeline;
};

// Public operations.

// Opens `parser` (zero-filled, or open/closed before) on `source`. On success the parser sits at
// firstMediaPos with onVideo/onAudio installed and `user` as their user pointer.
uint32_t FlvOpen(const FlvByteSource *source, FlvParser *parser, void *user,
                 FlvVideoCallback onVideo, FlvAudioCallback onAudio);
void FlvClose(FlvParser *parser);
// Installs payload placement (both callbacks, with the payload callbacks' user pointer) on an
// open parser, or removes it (both null). FLV_E_INVALID_ARG for one callback without the other.
uint32_t FlvSetPayloadPlacement(FlvParser *parser, FlvPlacePayloadCallback place,
                                FlvPayloadPlacedCallback placed);
uint32_t FlvGetStreamInfo(const FlvParser *parser, FlvStreamInfo *out);
uint32_t FlvFreeStreamInfo(FlvStreamInfo *info);
uint32_t FlvReadPacket(FlvParser *parser, int backward, FlvPacket *packet, int deliver);
// The demux loop's read: the next tag with delivery, as FlvReadPacket forward. A tag that cannot
// be right (damage in the middle of the file) is passed by resynchronising forward, and the
// next whole tag is read instead.
uint32_t FlvReadPlaybackPacket(FlvParser *parser);
uint32_t FlvSeekToTime(FlvParser *parser, uint64_t *time);
// Whether the next sample of the stream (FLV_KIND_VIDEO or FLV_KIND_AUDIO) delivered by the
// demux loop is the first after a jump in the tag times; the answer is given once.
bool FlvTakeStretchBreak(FlvParser *parser, uint32_t kind);
uint32_t FlvScanDuration(FlvParser *parser);
// Formats one line as printf does, cut to FLV_LOG_LINE_LIMIT, and hands it to `log`; nothing
// without one. For a caller that shares the engine's sink with lines of its own.
void FlvLogLine(FlvLogFunc log, void *logUser, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

#endif
