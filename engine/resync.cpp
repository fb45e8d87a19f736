// Tag resynchronisation: from an arbitrary byte position to the PreviousTagSize field before a
// tag whose neighbours confirm it.
#include "engine/flv.h"
#include "engine/flv_internal.h"

namespace {

uint32_t AdjustTagSize(const FlvParser *parser, uint32_t storedSize) {
    return storedSize + uint32_t(parser->file->tagSizeBias);
}

// The tag the stored size announces, with its own PreviousTagSize field, must lie after the
// file header. A stored size of 0 announces no tag before, as PreviousTagSize0 does.
bool PrecedingTagFits(const FlvParser *parser, uint64_t fieldPos, uint32_t storedSize,
                      uint32_t length) {
    if (storedSize == 0)
        return fieldPos >= parser->file->dataOffset;
    return fieldPos >= parser->file->dataOffset + FLV_TAG_SIZE_FIELD_SIZE + length;
}

// The header `length` bytes before `fieldPos` must be that of a tag ending exactly there.
// FLV_E_NOSYNC when that header cannot be read at all.
uint32_t CheckPrecedingTag(FlvParser *parser, uint64_t fieldPos, uint32_t length, bool *confirms) {
    *confirms = false;
    FlvSetPosition(parser, fieldPos - length);
    FlvTagHeader before;
    if (!FlvReadTagHeader(parser, &before))
        return FLV_E_NOSYNC;
    *confirms = FlvIsKnownTag(before.tagType) && before.dataSize + FLV_TAG_HEADER_SIZE == length &&
                before.streamId == 0;
    return FLV_OK;
}

// The PreviousTagSize after the candidate repeats its length, and what follows is a tag or the
// end of the readable data.
bool FollowingDataConfirms(FlvParser *parser, const FlvTagHeader &candidate, uint64_t fieldPos) {
    uint64_t next = fieldPos + FLV_TAG_SIZE_FIELD_SIZE + FLV_TAG_HEADER_SIZE + candidate.dataSize;
    if (next > parser->file->availableLength)
        return false;
    FlvSetPosition(parser, next);
    uint32_t status;
    uint32_t trailingSize = FlvReadU32(parser, &status);
    if (status != FLV_OK ||
        AdjustTagSize(parser, trailingSize) != candidate.dataSize + FLV_TAG_HEADER_SIZE)
        return false;
    FlvTagHeader after;
    return !FlvReadTagHeader(parser, &after) || FlvIsKnownTag(after.tagType);
}

// Examines the tag that would start after the PreviousTagSize field at `fieldPos`. FLV_OK with
// `accepted` telling the verdict, or the code that ends the scan. A header running past the
// data ends a forward scan; scanning backward, earlier tags may still be whole.
uint32_t ExamineCandidate(FlvParser *parser, uint64_t fieldPos, bool backward, bool *accepted) {
    *accepted = false;
    if (FlvSetPosition(parser, fieldPos) != FLV_OK)
        return FLV_OK;
    uint32_t storedSize = FlvReadU32(parser, nullptr);
    uint32_t length = AdjustTagSize(parser, storedSize);
    if (!PrecedingTagFits(parser, fieldPos, storedSize, length))
        return FLV_OK;
    FlvSetPosition(parser, fieldPos + FLV_TAG_SIZE_FIELD_SIZE);
    FlvTagHeader candidate;
    if (!FlvReadTagHeader(parser, &candidate))
        return backward ? FLV_OK : FLV_E_END;
    if (candidate.streamId != 0)
        return FLV_OK;
    if (storedSize != 0) {
        bool confirms;
        uint32_t result = CheckPrecedingTag(parser, fieldPos, length, &confirms);
        if (result != FLV_OK || !confirms)
            return result;
    }
    if (!FollowingDataConfirms(parser, candidate, fieldPos))
        return FLV_OK;
    *accepted = FlvSetPosition(parser, fieldPos) == FLV_OK;
    return FLV_OK;
}

}  // namespace

uint32_t FlvResync(FlvParser *parser, int backward) {
    uint64_t cursor = parser->position;
    // From the end of the data a backward scan begins with the last byte; the unreadable byte at
    // the end would stop it before it examined any.
    if (backward && cursor >= parser->file->availableLength && parser->file->availableLength > 0)
        cursor = parser->file->availableLength - 1;
    for (uint32_t budget = FLV_RESYNC_BUDGET; budget > 0; --budget) {
        // A byte beyond the data cannot be examined; reading at a stale position instead would
        // judge the wrong byte.
        if (FlvSetPosition(parser, cursor) != FLV_OK)
            return FLV_E_END;
        uint32_t status;
        uint32_t value = FlvReadU8(parser, &status);
        if (status != FLV_OK)
            return FLV_E_END;
        if (FlvIsMediaTag(value) && cursor >= parser->file->dataOffset + FLV_TAG_SIZE_FIELD_SIZE) {
            bool accepted;
            uint32_t result = ExamineCandidate(parser, cursor - FLV_TAG_SIZE_FIELD_SIZE,
                                               backward != 0, &accepted);
            if (result != FLV_OK || accepted)
                return result;
        }
        if (!backward) {
            ++cursor;
        } else if (cursor == 0) {
            return FLV_E_NOSYNC;  // nothing lies before the start of the file
        } else {
            --cursor;
        }
    }
    return FLV_E_NOSYNC;
}

uint32_t FlvResyncNearest(FlvParser *parser) {
    uint64_t start = parser->position;
    if (FlvResync(parser, 0) == FLV_OK)
        return FLV_OK;
    parser->position = start;
    return FlvResync(parser, 1) == FLV_OK ? FLV_OK : FLV_E_NOSYNC;
}
