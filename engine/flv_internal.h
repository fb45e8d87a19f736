// Engine operations shared between the engine's own parts (and its tests).
#ifndef OSTREL_ENGINE_FLV_INTERNAL_H
#define OSTREL_ENGINE_FLV_INTERNAL_H

#include <cstdint>

#include "engine/flv.h"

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

// Diagnostics: formats one line, as printf does, for the byte source's log sink. Without a sink
// it returns at once, before any formatting; FlvLogging lets a caller skip costly arguments.
inline bool FlvLogging(const FlvParser *parser) {
    return parser->source.log != nullptr;
}
void FlvLog(const FlvParser *parser, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Tag reader.
bool FlvReadTagHeader(FlvParser *parser, FlvTagHeader *header);
uint32_t FlvReadPayload(FlvParser *parser, uint32_t length);

// Enhanced codec headers. Decode the header after its first byte `byte0` for the tag whose data
// spans [dataStart, dataEnd): codec (FourCC), track, packet type, frame type, key frame, the
// ModEx nanoseconds (added to `time`), composition offset and where the payload lies. A layout
// that does not add up gives FLV_PACKET_UNKNOWN; FLV_E_IO when a byte of the tag cannot be read.
uint32_t FlvDecodeExVideoHeader(FlvParser *parser, uint64_t dataStart, uint64_t dataEnd,
                                uint32_t byte0, FlvPacket *packet);
uint32_t FlvDecodeExAudioHeader(FlvParser *parser, uint64_t dataStart, uint64_t dataEnd,
                                uint32_t byte0, FlvPacket *packet);
// Whether a tag is of the stream's track and codec; every tag is before the probe has chosen.
bool FlvBelongsToStream(const FlvTrackSelection &selection, const FlvPacket &packet);
// The selection of the packet's kind.
const FlvTrackSelection &FlvSelectionFor(const FlvParser *parser, uint32_t kind);

// Opening, probe and duration.
uint32_t FlvDetectTagSizeBias(FlvParser *parser);
uint32_t FlvProbeStreams(FlvParser *parser);
uint64_t FlvEstimateFrameDuration(FlvParser *parser, uint64_t baseTime, uint32_t kind);
// The duration scan with the calendar time given by the caller (whole seconds).
uint32_t FlvScanDurationAt(FlvParser *parser, int64_t now);
// The duration again from the window the last scan read, after playback found a jump that
// changes where the tags there lie on the time line. Restores `position`.
void FlvRescanDuration(FlvParser *parser);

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

// Time seek.
// Why the keyframe index cannot serve any seek, or null when it can.
const char *FlvIndexUnusableReason(const FlvParser *parser);
// a * b / c truncated, formed through the full 128-bit product; UINT64_MAX when the quotient
// does not fit in 64 bits. `c` must not be 0.
uint64_t FlvMultiplyDivide(uint64_t a, uint64_t b, uint64_t c);

// Playback read.
// The forward read of FlvReadPacket with delivery and without the picture-size peeks;
// `header` holds the tag's header whenever the result is not FLV_E_END.
uint32_t FlvReadNextTag(FlvParser *parser, FlvTagHeader *header);

#endif
