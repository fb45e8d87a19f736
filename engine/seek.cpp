// Time seek: to the tag from which delivery starts for a target time, taken from the keyframe
// index when it covers the target and leads to a key frame, else found by an interpolation
// search over the file.
#include <cinttypes>
#include <cstdint>

#include "engine/flv.h"
#include "engine/flv_internal.h"
#include "engine/stream_configuration.h"
#include "engine/timeline.h"
#include "engine/track_selection.h"

// Schoolbook long division of the 128-bit product, one quotient bit at a time.
uint64_t FlvMultiplyDivide(uint64_t a, uint64_t b, uint64_t c) {
    const uint64_t mask = 0xFFFFFFFF;
    uint64_t p0 = (a & mask) * (b & mask);
    uint64_t p1 = (a & mask) * (b >> 32);
    uint64_t p2 = (a >> 32) * (b & mask);
    uint64_t p3 = (a >> 32) * (b >> 32);
    uint64_t middle = (p0 >> 32) + (p1 & mask) + (p2 & mask);
    uint64_t low = (p0 & mask) | (middle << 32);
    uint64_t high = p3 + (p1 >> 32) + (p2 >> 32) + (middle >> 32);
    if (high >= c)
        return UINT64_MAX;
    uint64_t quotient = 0;
    uint64_t remainder = high;
    for (int bit = 63; bit >= 0; --bit) {
        bool carry = (remainder >> 63) != 0;
        remainder = (remainder << 1) | ((low >> bit) & 1);
        quotient <<= 1;
        if (carry || remainder >= c) {
            remainder -= c;
            quotient |= 1;
        }
    }
    return quotient;
}

namespace {

// One end of the searched range: a PreviousTagSize field (or the end of the data) and the time
// found there.
struct SeekBound {
    uint64_t position;
    uint64_t time;
};

// A tag this seek has read: the PreviousTagSize field before it and its time.
struct SeekMark {
    bool valid;
    uint64_t position;
    uint64_t time;
};

// What the forward reads after one positioning found.
struct SeekScan {
    SeekMark first;     // the first tag read
    SeekMark last;      // the last tag read
    SeekMark keyFrame;  // the latest video key frame at or before the target
};

// A video key frame that decoding can start with. Muxers flag the AVC end-of-sequence tag as a
// key frame too, though it carries no picture.
// Enhanced tags and other tracks' tags count only as the stream's coded key frames, and a tag
// that playback passes over as malformed never does.
bool IsKeyFrame(const FlvParser *parser, const FlvPacket &packet) {
    if (packet.kind != FLV_KIND_VIDEO ||
        !FlvBelongsToStream(parser->file->videoSelection, packet) || FlvMalformedReason(packet))
        return false;
    if (packet.isExHeader || packet.codecId == FLV_VIDEO_HEVC)
        return packet.isKeyFrame != 0;
    return packet.frameType == FLV_FRAME_KEY &&
           (packet.codecId != FLV_VIDEO_AVC || packet.dataSize > FLV_AVC_HEADER_SIZE);
}

// Tags that decoding may start behind: script data, configuration, and what only describes a
// stream (video metadata such as colorInfo, audio channel configurations).
bool PrecedesMedia(const FlvPacket &packet) {
    return packet.kind == FLV_KIND_SCRIPT || packet.isSequenceHeader ||
           packet.packetType == FLV_PACKET_METADATA ||
           packet.packetType == FLV_PACKET_CHANNEL_CONFIG;
}

// Interpolates the target's position between the bounds. Bounds that do not span a forward
// range of bytes and time (a file that grew past a stale duration, timestamps out of order)
// give no slope, and the search starts at the lower bound.
uint64_t EstimatePosition(const SeekBound &lo, const SeekBound &hi, uint64_t target) {
    if (hi.time <= lo.time || hi.position <= lo.position || target <= lo.time)
        return lo.position;
    uint64_t offset =
        FlvMultiplyDivide(target - lo.time, hi.position - lo.position, hi.time - lo.time);
    return offset > UINT64_MAX - lo.position ? UINT64_MAX : lo.position + offset;
}

// More than the early margin before the target. The margin test is a signed one: a target
// above INT64_MAX is a negative start, and before it no tag is early.
bool IsEarly(uint64_t time, uint64_t target) {
    return target <= uint64_t(INT64_MAX) && target >= FLV_SEEK_EARLY_MARGIN &&
           time < target - FLV_SEEK_EARLY_MARGIN;
}

// At least the late margin after the target; no tag lies that far past a target near 2^64.
bool IsLate(uint64_t time, uint64_t target) {
    return target <= UINT64_MAX - FLV_SEEK_LATE_MARGIN && time >= target + FLV_SEEK_LATE_MARGIN;
}

uint64_t TagTime(const FlvParser *parser, uint64_t field, uint64_t rawTime) {
    return FlvTimelineTime(parser, field, rawTime);
}

uint32_t StandBefore(FlvParser *parser, const SeekMark &tag, uint64_t *time) {
    if (FlvSetPosition(parser, tag.position) != FLV_OK)
        return FLV_E_IO;
    *time = tag.time;
    return FLV_OK;
}

uint32_t StandAtFirstMedia(FlvParser *parser, uint64_t *time) {
    if (FlvSetPosition(parser, parser->file->firstMediaPos) != FLV_OK)
        return FLV_E_IO;
    *time = parser->file->timeline.firstTime;
    return FLV_OK;
}

// The last entry at or before the target (the first when all are later); false when that is
// the last entry and the target lies too far past it for the index to vouch for it.
bool ChooseIndexEntry(const FlvParser *parser, uint64_t target, uint32_t *entry) {
    uint32_t count = parser->file->keyframeTimeCount;
    uint32_t chosen = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (FlvTimelineIndexTime(parser, i) <= target)
            chosen = i;
    }
    const uint64_t last = FlvTimelineIndexTime(parser, chosen);
    if (chosen == count - 1 && target - last >= FLV_INDEX_TOLERANCE) {
        FlvLog(parser,
               "keyframe index not used for %" PRIu64 " ms: too far past its last entry (%" PRIu64
               " ms); searching the file",
               target / FLV_TIME_UNITS_PER_MS, last / FLV_TIME_UNITS_PER_MS);
        return false;
    }
    *entry = chosen;
    return true;
}

// Delivery from the start begins with the first media tag, whatever tag the index or the
// search would name for that time: muxers point the first index entry at the first key frame
// (after audio tags stamped before it) or at a later tag stamped with the same time. False,
// with `position` unchanged, when the target lies past that tag's time.
bool SeekBeforeFirstMedia(FlvParser *parser, uint64_t target, uint64_t *time) {
    const uint64_t before = parser->position;
    FlvPacket first;
    if (FlvSetPosition(parser, parser->file->firstMediaPos) == FLV_OK &&
        FlvReadPacket(parser, 0, &first) == FLV_OK &&
        target <= TagTime(parser, parser->file->firstMediaPos, first.time)) {
        parser->position = parser->file->firstMediaPos;
        *time = TagTime(parser, parser->file->firstMediaPos, first.time);
        return true;
    }
    parser->position = before;
    return false;
}

// An entry beyond the data that is available now (a file still downloading) names a tag that
// cannot be read yet.
bool IndexEntryAvailable(FlvParser *parser, uint32_t entry) {
    const uint64_t before = parser->position;
    const bool available = FlvSetPosition(parser, parser->file->filePositions[entry]) == FLV_OK;
    parser->position = before;
    if (!available)
        FlvLog(parser,
               "keyframe index entry %" PRIu32 " (byte %" PRIu64
               ") not used: it lies beyond the %" PRIu64 " bytes available; searching the file",
               entry, parser->file->filePositions[entry], parser->file->availableLength);
    return available;
}

bool ResyncAtIndexEntry(FlvParser *parser, uint32_t entry) {
    FlvSetPosition(parser, parser->file->filePositions[entry]);
    return FlvResyncNearest(parser) == FLV_OK;
}

// Some muxers index audio tags, or the sequence header, beside the key frames. With video an
// entry serves only when decoding can start at its tag: a key frame, behind nothing but
// what PrecedesMedia passes over. `*time` receives that tag's time, which the reported time
// must be whatever the index says.
bool IndexEntryServes(FlvParser *parser, uint64_t *time) {
    const uint64_t start = parser->position;
    FlvPacket packet;
    uint32_t result;
    uint64_t tagPosition;
    do {
        tagPosition = parser->position;
        result = FlvReadPacket(parser, 0, &packet);
    } while (result == FLV_OK && PrecedesMedia(packet));
    parser->position = start;
    if (result != FLV_OK)
        return false;
    if ((parser->file->info.flags & FLV_INFO_VIDEO) && !IsKeyFrame(parser, packet))
        return false;
    *time = TagTime(parser, tagPosition, packet.time);
    return true;
}

// Reads forward from a fresh positioning until the target is reached. Returns true when the
// first tag moved a bound instead, so that the search estimates again.
bool ScanForward(FlvParser *parser, uint64_t target, bool mayMoveBounds, SeekBound *lo,
                 SeekBound *hi, SeekScan *scan) {
    *scan = {};
    for (;;) {
        uint64_t tagPos = parser->position;
        FlvPacket packet;
        if (FlvReadPacket(parser, 0, &packet) != FLV_OK)
            return false;
        const uint64_t time = TagTime(parser, tagPos, packet.time);
        scan->last = {true, tagPos, time};
        if (!scan->first.valid) {
            scan->first = scan->last;
            if (mayMoveBounds && IsEarly(time, target)) {
                *lo = {tagPos, time};
                return true;
            }
            if (mayMoveBounds && IsLate(time, target)) {
                *hi = {tagPos, time};
                return true;
            }
        }
        if (IsKeyFrame(parser, packet)) {
            if (time > target)
                return false;
            scan->keyFrame = scan->last;
        }
        if (time >= target)
            return false;
    }
}

// Walks back from `position` to the first tag at or before the target that delivery may start
// with. Where the walk cannot go on, the parser stands before the last tag known to follow
// its position (`current`, else the last tag read forward), and that tag's time is reported;
// when no tag at all was read, it stands at the first media tag and reports 0.
uint32_t WalkBackward(FlvParser *parser, uint64_t target, bool video, SeekMark current,
                      const SeekMark &lastForward, uint64_t *time) {
    for (;;) {
        FlvPacket packet;
        if (FlvReadPacket(parser, 1, &packet) != FLV_OK)
            break;
        current = {true, parser->position, TagTime(parser, parser->position, packet.time)};
        if (current.time <= target && (!video || IsKeyFrame(parser, packet))) {
            *time = current.time;
            return FLV_OK;
        }
    }
    const SeekMark &stand = current.valid ? current : lastForward;
    if (!stand.valid)
        return StandAtFirstMedia(parser, time);
    return StandBefore(parser, stand, time);
}

uint32_t ChooseFinalTag(FlvParser *parser, uint64_t target, const SeekScan &scan, uint64_t *time) {
    bool video = (parser->file->info.flags & FLV_INFO_VIDEO) != 0;
    if (video && scan.keyFrame.valid)
        return StandBefore(parser, scan.keyFrame, time);
    SeekMark current = {};
    if (video && scan.first.valid) {
        FlvSetPosition(parser, scan.first.position);
        current = scan.first;
    }
    return WalkBackward(parser, target, video, current, scan.last, time);
}

uint32_t SeekBySearch(FlvParser *parser, uint64_t target, uint64_t *time) {
    SeekBound lo = {parser->file->firstMediaPos, 0};
    SeekBound hi = {parser->file->availableLength, parser->file->duration};
    for (uint32_t positioning = 1;; ++positioning) {
        uint64_t estimate = EstimatePosition(lo, hi, target);
        if (estimate > parser->file->availableLength) {
            FlvQueryLength(parser);
            // A target past the data (past the end, or in data not yet scanned for its
            // duration) is searched for from the end of the data, so that the parser still
            // ends on a tag that delivery may start with.
            if (estimate > parser->file->availableLength)
                estimate = parser->file->availableLength;
        }
        parser->position = estimate;
        if (FlvResyncNearest(parser) != FLV_OK)
            return StandAtFirstMedia(parser, time);
        bool mayMoveBounds = hi.time != lo.time && positioning <= FLV_SEEK_BOUND_STEPS;
        SeekScan scan;
        if (!ScanForward(parser, target, mayMoveBounds, &lo, &hi, &scan))
            return ChooseFinalTag(parser, target, scan, time);
    }
}

uint32_t SeekTo(FlvParser *parser, uint64_t *time) {
    const uint64_t target = *time;
    if (SeekBeforeFirstMedia(parser, target, time))
        return FLV_OK;
    uint32_t entry;
    if (!FlvIndexUnusableReason(parser) && ChooseIndexEntry(parser, target, &entry) &&
        IndexEntryAvailable(parser, entry)) {
        // Without any tag boundary in reach the parser would stand inside a tag; it goes back
        // to the first media tag instead.
        if (!ResyncAtIndexEntry(parser, entry)) {
            FlvLog(parser,
                   "keyframe index entry %" PRIu32 " (byte %" PRIu64
                   ") not used: no tag boundary near it; starting at the first media tag",
                   entry, parser->file->filePositions[entry]);
            return StandAtFirstMedia(parser, time);
        }
        if (IndexEntryServes(parser, time))
            return FLV_OK;
        FlvLog(parser,
               "keyframe index entry %" PRIu32 " (byte %" PRIu64
               ") not used: it does not lead to a video key frame; searching the file",
               entry, parser->file->filePositions[entry]);
    }
    return SeekBySearch(parser, target, time);
}

// Where a seek ends before script data, sequence headers or command frames, delivery starts
// with the first frame after them: that frame's time is the time reported.
void ReportFirstTimedTag(FlvParser *parser, uint64_t *time) {
    const uint64_t start = parser->position;
    for (uint32_t read = 0; read < FLV_PROBE_TAG_LIMIT; ++read) {
        const uint64_t field = parser->position;
        FlvPacket packet;
        if (FlvReadPacket(parser, 0, &packet) != FLV_OK)
            break;
        if (FlvIsTimedTag(parser, &packet)) {
            *time = TagTime(parser, field, packet.time);
            break;
        }
    }
    parser->position = start;
}

}  // namespace

const char *FlvIndexUnusableReason(const FlvParser *parser) {
    if (parser->file->filePositionCount == 0 && parser->file->keyframeTimeCount == 0)
        return "the metadata holds none";
    if (parser->file->filePositionCount != parser->file->keyframeTimeCount)
        return "its file positions and times differ in number";
    if (!parser->file->filePositions || !parser->file->keyframeTimes)
        return "an array of it cannot be read";
    return nullptr;
}

uint32_t FlvSeekToTime(FlvParser *parser, uint64_t *time) {
    if (!parser || !time)
        return FLV_E_INVALID_ARG;
    FlvTimelineRestartPlayback(parser);
    parser->pending = {};
    const uint32_t result = SeekTo(parser, time);
    if (result == FLV_OK)
        ReportFirstTimedTag(parser, time);
    FlvConfigurationAfterSeek(parser);
    return result;
}
