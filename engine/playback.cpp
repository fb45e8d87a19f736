// Reading for playback: the chosen streams' packets one after another, each header handed to the
// caller before its payload is read, resynchronising past a damaged stretch in the middle of
// the file instead of ending the stream there.
#include <algorithm>
#include <cinttypes>
#include <cstdint>

#include "engine/flv.h"
#include "engine/flv_internal.h"
#include "engine/stream_configuration.h"
#include "engine/timeline.h"

namespace {

// The PreviousTagSize field at `position`, after the tag just read, repeats the tag's length or
// holds 0, as some muxers write throughout. A field that cannot be read yet contradicts nothing.
bool TrailingSizeFits(FlvParser *parser, const FlvTagHeader &header) {
    const uint64_t field = parser->position;
    uint32_t status;
    const uint32_t stored = FlvReadU32(parser, &status);
    parser->position = field;
    return status != FLV_OK || stored == 0 ||
           stored + uint32_t(parser->file->tagSizeBias) == header.dataSize + FLV_TAG_HEADER_SIZE;
}

// Tags of other types are skipped when they are consistent (encrypted or reserved types); one
// whose neighbours do not fit is no tag at all but damaged data.
bool IsFalseTag(FlvParser *parser, const FlvTagHeader &header) {
    return !FlvIsKnownTag(header.tagType) &&
           (header.streamId != 0 || !TrailingSizeFits(parser, header));
}

// A tag running past the end of the whole file is damaged; one that runs only past the data
// available so far may yet be completed by the rest of a growing file.
bool RunsPastTheFile(FlvParser *parser, uint64_t tagStart, const FlvTagHeader &header) {
    FlvQueryLength(parser);
    const uint64_t fileEnd = std::max(parser->file->totalLength, parser->file->availableLength);
    return tagStart + FLV_TAG_HEADER_SIZE + header.dataSize > fileEnd;
}

// The resync cannot confirm the first tags after a damaged stretch: the PreviousTagSize field
// before the first of them lies in the damaged bytes. The tag it accepted names the tag before
// it in its own PreviousTagSize field; steps back over every tag so named that is whole and
// starts at or after `resumeAt`.
void StepBackOverNamedTags(FlvParser *parser, uint64_t resumeAt) {
    for (;;) {
        const uint64_t field = parser->position;
        uint32_t status;
        const uint32_t stored = FlvReadU32(parser, &status);
        const uint32_t length = stored + uint32_t(parser->file->tagSizeBias);
        parser->position = field;
        if (status != FLV_OK || stored == 0 || field < resumeAt + length)
            return;
        const uint64_t start = field - length;
        parser->position = start;
        FlvTagHeader header;
        const bool whole = FlvReadTagHeader(parser, &header) && FlvIsKnownTag(header.tagType) &&
                           header.dataSize + FLV_TAG_HEADER_SIZE == length && header.streamId == 0;
        parser->position = whole ? start - FLV_TAG_SIZE_FIELD_SIZE : field;
        if (!whole)
            return;
    }
}

// From just after the start of the damaged tag to the PreviousTagSize field before the first
// whole tag after it.
uint32_t PassDamage(FlvParser *parser, uint64_t tagStart) {
    const uint64_t resumeAt = tagStart + 1;
    parser->position = resumeAt;
    const uint32_t result = FlvResync(parser, 0);
    if (result != FLV_OK)
        return result;
    StepBackOverNamedTags(parser, resumeAt);
    return FLV_OK;
}

// The next tag, passing damage; `*field` receives the PreviousTagSize field before it.
uint32_t ReadPlaybackTag(FlvParser *parser, FlvPacket *packet, uint64_t *field) {
    const uint64_t entry = parser->position;
    for (;;) {
        // Each pass starts further on than the one before: PassDamage ends after the
        // PreviousTagSize field this pass began at.
        *field = parser->position;
        const uint64_t tagStart = parser->position + FLV_TAG_SIZE_FIELD_SIZE;
        FlvTagHeader header;
        const uint32_t result = FlvReadNextTag(parser, packet, &header);
        bool damaged = false;
        if (result == FLV_OK)
            damaged = IsFalseTag(parser, header);
        else if (result == FLV_E_IO)
            damaged = RunsPastTheFile(parser, tagStart, header);
        if (!damaged)
            return result;
        const uint32_t synced = PassDamage(parser, tagStart);
        if (synced != FLV_OK) {
            // No whole tag follows: the stream ends here, as it did before.
            FlvLog(parser,
                   "damaged tag at byte %" PRIu64 " (type %" PRIu32 ", %" PRIu32
                   " bytes): no whole tag follows, the stream ends there",
                   tagStart, header.tagType, header.dataSize);
            parser->position = entry;
            return result != FLV_OK ? result : synced;
        }
        const uint64_t resumed = parser->position + FLV_TAG_SIZE_FIELD_SIZE;
        FlvLog(parser,
               "damaged tag at byte %" PRIu64 " (type %" PRIu32 ", %" PRIu32
               " bytes): resynchronised at byte %" PRIu64 ", %" PRIu64 " bytes skipped",
               tagStart, header.tagType, header.dataSize, resumed, resumed - tagStart);
    }
}

// The header the caller is handed for a packet read at `field`. The time is observed by the
// playback walk first, which may find a jump there.
void DescribePacket(FlvParser *parser, uint64_t field, const FlvPacket &packet,
                    FlvPacketHeader *header) {
    const bool video = packet.kind == FLV_KIND_VIDEO;
    *header = {};
    header->kind = packet.kind;
    header->trackId = packet.trackId;
    header->codec = packet.codec;
    header->time =
        FlvTimelineDeliveryTime(parser, field, &packet, video ? packet.compositionOffset : 0);
    header->payloadSize = packet.payloadSize;
    header->frameType = video ? packet.frameType : 0;
    header->isKeyFrame = video ? packet.isKeyFrame : 0;
    header->isSequenceStart = packet.isSequenceHeader;
    // A configuration record is no sample: the break waits for the stream's next frame.
    if (!packet.isSequenceHeader)
        header->isDiscontinuity = FlvTakeStretchBreak(parser, packet.kind) ? 1 : 0;
}

}  // namespace

uint32_t FlvNextPacket(FlvParser *parser, FlvPacketHeader *header) {
    if (!parser || !header)
        return FLV_E_INVALID_ARG;
    parser->pending = {};
    for (;;) {
        FlvPacket packet = {};
        uint64_t field = 0;
        const uint32_t result = ReadPlaybackTag(parser, &packet, &field);
        if (result != FLV_OK)
            return result;
        const char *malformed = FlvMalformedReason(packet);
        if (malformed) {
            FlvLog(parser, "%s tag at byte %" PRIu64 " (%" PRIu32 " bytes) passed over: %s",
                   packet.kind == FLV_KIND_VIDEO ? "video" : "audio",
                   field + FLV_TAG_SIZE_FIELD_SIZE, packet.dataSize, malformed);
            return FLV_E_MALFORMED;
        }
        if (!packet.isDelivered)
            continue;
        DescribePacket(parser, field, packet, header);
        FlvNoteConfiguration(parser, field, packet, header);
        const uint64_t dataStart = field + FLV_TAG_SIZE_FIELD_SIZE + FLV_TAG_HEADER_SIZE;
        parser->pending = {
            true,        dataStart + packet.payloadOffset, packet.payloadSize,        field,
            packet.kind, header->isDiscontinuity,          header->isNewConfiguration};
        return FLV_OK;
    }
}

uint32_t FlvReadPacketPayload(FlvParser *parser, uint8_t *buffer) {
    if (!parser || !parser->pending.present || (!buffer && parser->pending.size > 0))
        return FLV_E_INVALID_ARG;
    const FlvPendingPayload pending = parser->pending;
    parser->pending = {};
    const uint64_t after = parser->position;
    parser->position = pending.start;
    const uint32_t result = FlvReadBytes(parser, buffer, pending.size);
    if (result == FLV_OK) {
        parser->position = after;
        return FLV_OK;
    }
    parser->position = pending.fieldPosition;
    if (pending.isDiscontinuity)
        FlvRestoreStretchBreak(parser, pending.kind);
    if (pending.isNewConfiguration)
        FlvRestoreConfigurationChange(parser, pending.kind);
    return result;
}
