// The time line: tag times counted from the first media tag, with a stretch for every jump.
#include "engine/timeline.h"

#include <cinttypes>

#include "engine/flv.h"
#include "engine/flv_internal.h"
#include "engine/track_selection.h"

namespace {

constexpr uint32_t kBothStreams = 3;

uint32_t StreamBit(uint32_t kind) {
    return kind == FLV_KIND_VIDEO ? 1u : 2u;
}

uint32_t StreamSlot(uint32_t kind) {
    return kind == FLV_KIND_VIDEO ? 0u : 1u;
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The last stretch that starts at or before `position`; the first for positions before it.
uint32_t StretchAt(const FlvTimeline &timeline, uint64_t position) {
    uint32_t index = 0;
    for (uint32_t i = 1; i < timeline.count; ++i) {
        if (timeline.stretches[i].position <= position)
            index = i;
    }
    return index;
}

// A time before the stretch's first tag maps before its start on the line, but never before 0.
uint64_t MapThrough(const FlvStretch &stretch, uint64_t rawTime) {
    if (rawTime >= stretch.rawStart)
        return SaturatingAdd(stretch.lineStart, rawTime - stretch.rawStart);
    const uint64_t before = stretch.rawStart - rawTime;
    return before < stretch.lineStart ? stretch.lineStart - before : 0;
}

// A tag no earlier than a jump back allows belongs with the stretch's first tag.
bool FitsStart(const FlvStretch &stretch, uint64_t rawTime) {
    return rawTime >= stretch.rawStart || stretch.rawStart - rawTime <= FLV_JUMP_BACKWARD;
}

// One frame of the stream whose frames are shortest to tell apart: video if there is any.
uint64_t OneFrame(const FlvParser *parser) {
    if ((parser->file->info.flags & FLV_INFO_VIDEO) && parser->file->videoFrameDuration != 0)
        return parser->file->videoFrameDuration;
    return parser->file->audioFrameDuration;
}

// A new last stretch at `position`, continuing the line one frame after `previousLatest`, the
// latest time the walk that met the jump read in the stretch before it (the tags before a jump
// run up to it). False when stretches are known beyond `position`, or no room is left: the
// tags then stay with the stretch they follow.
bool AppendStretch(FlvParser *parser, uint32_t after, uint64_t position, uint64_t rawTime,
                   uint64_t previousLatest) {
    FlvTimeline &timeline = parser->file->timeline;
    if (after + 1 != timeline.count || position <= timeline.stretches[after].position)
        return false;
    if (timeline.count == FLV_STRETCH_LIMIT) {
        FlvLog(parser,
               "tag times jump to %" PRIu64 " ms at byte %" PRIu64 ", past the last of %" PRIu32
               " stretches kept: the tags stay in that stretch",
               rawTime / FLV_TIME_UNITS_PER_MS, position + FLV_TAG_SIZE_FIELD_SIZE,
               FLV_STRETCH_LIMIT);
        return false;
    }
    const FlvStretch &previous = timeline.stretches[after];
    // Never before the stretch it follows, whatever the walk read of it.
    const uint64_t latest = previousLatest > previous.rawStart ? previousLatest : previous.rawStart;
    const uint64_t lineStart = SaturatingAdd(MapThrough(previous, latest), OneFrame(parser));
    timeline.stretches[timeline.count++] = {position, rawTime, lineStart};
    FlvLog(parser,
           "tag times jump from %" PRIu64 " ms to %" PRIu64 " ms at byte %" PRIu64
           ": the time line goes on at %" PRIu64 " ms",
           latest / FLV_TIME_UNITS_PER_MS, rawTime / FLV_TIME_UNITS_PER_MS,
           position + FLV_TAG_SIZE_FIELD_SIZE, lineStart / FLV_TIME_UNITS_PER_MS);
    return true;
}

void BeginWalk(FlvTimelineWalk *walk, uint32_t stretch, uint64_t rawTime) {
    *walk = {};
    walk->active = 1;
    walk->stretch = stretch;
    walk->latest = rawTime;
}

// Against the stream's previous tag in the walk, and against the stretch's start: a tag before
// that start cannot belong to the stretch, wherever a walk began.
bool IsJump(const FlvTimelineWalk &walk, const FlvStretch &stretch, uint32_t kind,
            uint64_t rawTime) {
    const uint32_t slot = StreamSlot(kind);
    const bool backward = (walk.seen & StreamBit(kind)) && rawTime < walk.last[slot] &&
                          walk.last[slot] - rawTime > FLV_JUMP_BACKWARD;
    const bool forward = rawTime > walk.latest && rawTime - walk.latest > FLV_JUMP_FORWARD;
    return backward || forward || !FitsStart(stretch, rawTime);
}

// The first timed tag after the tag boundary nearest to `position`: its PreviousTagSize field
// and its time.
bool FirstTimedTagNear(FlvParser *parser, uint64_t position, uint64_t *field, uint64_t *rawTime) {
    parser->position = position;
    if (FlvResyncNearest(parser) != FLV_OK)
        return false;
    for (uint32_t read = 0; read < FLV_PROBE_TAG_LIMIT; ++read) {
        const uint64_t tagField = parser->position;
        FlvPacket packet;
        if (FlvReadPacket(parser, 0, &packet) != FLV_OK)
            return false;
        if (FlvIsTimedTag(parser, &packet)) {
            *field = tagField;
            *rawTime = packet.time;
            return true;
        }
    }
    return false;
}

// Between the start of stretch `index` and `limit`, where a tag lies before that stretch's
// start, finds such a tag: a bisection while the range is wider than the scan window, then a
// walk to the first one after the last tag found to fit.
void LocateJumpBack(FlvParser *parser, uint32_t index, uint64_t limit) {
    const FlvStretch stretch = parser->file->timeline.stretches[index];
    uint64_t lo = stretch.position;
    uint64_t hi = limit;
    while (hi - lo > FLV_DURATION_WINDOW) {
        uint64_t field;
        uint64_t rawTime;
        if (!FirstTimedTagNear(parser, lo + (hi - lo) / 2, &field, &rawTime) || field <= lo ||
            field >= hi)
            break;
        if (FitsStart(stretch, rawTime))
            lo = field;
        else
            hi = field;
    }
    parser->position = lo;
    uint64_t latest = stretch.rawStart;
    for (;;) {
        const uint64_t field = parser->position;
        FlvPacket packet;
        if (field > hi || FlvReadPacket(parser, 0, &packet) != FLV_OK)
            return;
        if (!FlvIsTimedTag(parser, &packet))
            continue;
        if (FitsStart(stretch, packet.time)) {
            if (packet.time > latest)
                latest = packet.time;
            continue;
        }
        AppendStretch(parser, index, field, packet.time, latest);
        return;
    }
}

}  // namespace

bool FlvIsTimedTag(const FlvParser *parser, const FlvPacket *packet) {
    if (packet->dataSize == 0 || packet->isSequenceHeader)
        return false;
    if (packet->kind != FLV_KIND_VIDEO && packet->kind != FLV_KIND_AUDIO)
        return false;
    if (!FlvBelongsToStream(FlvSelectionFor(parser, packet->kind), *packet))
        return false;
    switch (packet->packetType) {
        case FLV_PACKET_SEQUENCE_START:
        case FLV_PACKET_SEQUENCE_END:
        case FLV_PACKET_METADATA:
        case FLV_PACKET_CHANNEL_CONFIG:
        case FLV_PACKET_COMMAND:
        case FLV_PACKET_UNKNOWN:
            return false;
        default:
            break;
    }
    if (packet->kind == FLV_KIND_AUDIO)
        return true;
    return packet->kind == FLV_KIND_VIDEO && packet->frameType != FLV_FRAME_COMMAND;
}

void FlvTimelineStart(FlvParser *parser) {
    FlvTimeline &timeline = parser->file->timeline;
    const uint64_t saved = parser->position;
    parser->position = parser->file->firstMediaPos;
    uint32_t seen = 0;
    uint64_t first = 0;
    uint64_t start = 0;
    const uint32_t found =
        (parser->file->info.flags & FLV_INFO_VIDEO ? StreamBit(FLV_KIND_VIDEO) : 0) |
        (parser->file->info.flags & FLV_INFO_AUDIO ? StreamBit(FLV_KIND_AUDIO) : 0);
    // Muxers let one stream run ahead of the other: the start is the earliest of the streams'
    // first tags. A stream that starts late is looked for within the discovery window.
    for (uint32_t read = 0; seen != kBothStreams; ++read) {
        if (read >= FLV_PROBE_TAG_LIMIT &&
            ((seen & found) == found ||
             parser->position - parser->file->dataOffset >= FLV_DISCOVERY_BYTES))
            break;
        FlvPacket packet;
        if (FlvReadPacket(parser, 0, &packet) != FLV_OK)
            break;
        if (read >= FLV_PROBE_TAG_LIMIT && seen != 0 &&
            packet.time > first + FLV_DISCOVERY_MEDIA_TIME)
            break;
        if (!FlvIsTimedTag(parser, &packet) || (seen & StreamBit(packet.kind)))
            continue;
        if (seen == 0) {
            first = start = packet.time;
        } else if (packet.time < start) {
            start = packet.time;
        }
        seen |= StreamBit(packet.kind);
    }
    parser->position = saved;
    timeline.count = 1;
    timeline.stretches[0] = {parser->file->firstMediaPos, start, 0};
    timeline.firstTime = first - start;
    timeline.indexRelative = parser->file->keyframeTimes && parser->file->keyframeTimeCount > 0 &&
                             !FitsStart(timeline.stretches[0], parser->file->keyframeTimes[0]);
}

uint64_t FlvTimelineTime(const FlvParser *parser, uint64_t fieldPosition, uint64_t rawTime) {
    const FlvTimeline &timeline = parser->file->timeline;
    if (timeline.count == 0)
        return rawTime;
    return MapThrough(timeline.stretches[StretchAt(timeline, fieldPosition)], rawTime);
}

void FlvTimelineObserve(FlvParser *parser, FlvTimelineWalk *walk, uint64_t fieldPosition,
                        const FlvPacket *packet) {
    FlvTimeline &timeline = parser->file->timeline;
    if (timeline.count == 0 || !FlvIsTimedTag(parser, packet))
        return;
    const bool playback = walk == &timeline.playback;
    const uint64_t rawTime = packet->time;
    uint32_t index = StretchAt(timeline, fieldPosition);
    if (!walk->active || walk->stretch != index) {
        // Reading on into a stretch found before is passing its jump.
        if (playback && walk->active && index > walk->stretch)
            timeline.pendingBreaks = kBothStreams;
        BeginWalk(walk, index, rawTime);
    }
    // A walk that did not read from where playback does (the duration scan's window) may miss
    // the tags before a jump that tell it apart; it finds only the jumps that need none, so
    // that the stretches come out the same whichever walk meets a jump first.
    const FlvStretch &current = timeline.stretches[index];
    const bool jump =
        playback ? IsJump(*walk, current, packet->kind, rawTime) : !FitsStart(current, rawTime);
    if (jump) {
        if (!AppendStretch(parser, index, fieldPosition, rawTime, walk->latest))
            return;
        index = timeline.count - 1;
        BeginWalk(walk, index, rawTime);
        if (playback) {
            timeline.pendingBreaks = kBothStreams;
            // The tags of the duration scan's window may now lie elsewhere on the time line;
            // the scan reads them again when next asked, not in the middle of this read.
            parser->file->durationStale = true;
        }
    }
    walk->seen |= StreamBit(packet->kind);
    walk->last[StreamSlot(packet->kind)] = rawTime;
    if (rawTime > walk->latest)
        walk->latest = rawTime;
}

uint64_t FlvTimelineDeliveryTime(FlvParser *parser, uint64_t fieldPosition, const FlvPacket *packet,
                                 int64_t offset) {
    FlvTimelineObserve(parser, &parser->file->timeline.playback, fieldPosition, packet);
    return FlvTimelineTime(parser, fieldPosition, packet->time) + uint64_t(offset);
}

void FlvTimelineRestartPlayback(FlvParser *parser) {
    parser->file->timeline.playback = {};
    parser->file->timeline.pendingBreaks = 0;
}

void FlvTimelineCheckWindow(FlvParser *parser, uint64_t fieldPosition, const FlvPacket *packet) {
    FlvTimeline &timeline = parser->file->timeline;
    if (timeline.count == 0 || !FlvIsTimedTag(parser, packet))
        return;
    const uint32_t index = StretchAt(timeline, fieldPosition);
    if (index + 1 != timeline.count || FitsStart(timeline.stretches[index], packet->time))
        return;
    const uint64_t saved = parser->position;
    LocateJumpBack(parser, index, fieldPosition);
    parser->position = saved;
}

uint64_t FlvTimelineIndexTime(const FlvParser *parser, uint32_t entry) {
    const uint64_t time = parser->file->keyframeTimes[entry];
    if (parser->file->timeline.indexRelative)
        return time;
    const uint64_t position = parser->file->filePositions[entry];
    return FlvTimelineTime(
        parser, position >= FLV_TAG_SIZE_FIELD_SIZE ? position - FLV_TAG_SIZE_FIELD_SIZE : 0, time);
}

bool FlvTakeStretchBreak(FlvParser *parser, uint32_t kind) {
    const uint32_t bit = StreamBit(kind);
    const bool pending = (parser->file->timeline.pendingBreaks & bit) != 0;
    parser->file->timeline.pendingBreaks &= ~bit;
    return pending;
}

void FlvRestoreStretchBreak(FlvParser *parser, uint32_t kind) {
    parser->file->timeline.pendingBreaks |= StreamBit(kind);
}
