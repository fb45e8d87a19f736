// The duration scan: the latest end on the time line among the tags of the last
// FLV_DURATION_WINDOW bytes of the data, read by a cursor of its own so that the playback
// parser never moves, and read again while the file grows or when playback finds a jump.
#include <cstdint>
#include <ctime>
#include <new>

#include "codec/memory.h"
#include "engine/flv.h"
#include "engine/flv_internal.h"
#include "engine/timeline.h"

namespace {

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

uint64_t TagEndTime(const FlvParser *parser, const FlvPacket *packet) {
    if (packet->kind == FLV_KIND_VIDEO)
        return SaturatingAdd(packet->time, parser->file->videoFrameDuration);
    if (packet->kind == FLV_KIND_AUDIO)
        return SaturatingAdd(packet->time, parser->file->audioFrameDuration);
    return packet->time;
}

// Reads the tags from `position` to the end of the data for the latest end on the time line.
// The duration only grows, unless `replace` is set (the stretches changed since the window was
// last read) or the window itself shows stretches not known before.
void ScanWindow(FlvParser *parser, bool replace) {
    const uint32_t stretchesBefore = parser->file->timeline.count;
    FlvTimelineWalk walk = {};
    bool checked = false;
    bool found = false;
    uint64_t latest = 0;
    uint64_t field = parser->position;
    FlvPacket packet;
    while (FlvReadPacket(parser, 0, &packet) == FLV_OK) {
        if (!checked && FlvIsTimedTag(parser, &packet)) {
            FlvTimelineCheckWindow(parser, field, &packet);
            checked = true;
        }
        FlvTimelineObserve(parser, &walk, field, &packet);
        const uint64_t end = FlvTimelineTime(parser, field, TagEndTime(parser, &packet));
        if (!found || end > latest)
            latest = end;
        found = true;
        field = parser->position;
    }
    if (found && (replace || parser->file->timeline.count != stretchesBefore ||
                  latest > parser->file->duration))
        parser->file->duration = latest;
}

// The window at the end of the first `length` bytes; `position` is left anywhere.
uint32_t ScanTail(FlvParser *parser, uint64_t length, bool replace) {
    const uint64_t windowStart = parser->file->dataOffset + FLV_DURATION_WINDOW;
    const uint64_t start =
        length >= windowStart ? length - FLV_DURATION_WINDOW : parser->file->dataOffset;
    FlvSetPosition(parser, start);
    if (FlvResyncNearest(parser) != FLV_OK)
        return FLV_E_NOSYNC;
    ScanWindow(parser, replace);
    return FLV_OK;
}

// The window at the end of the data as it is now, unless that was the last one read.
uint32_t ScanGrownData(FlvParser *cursor, int64_t now) {
    FlvFile *file = cursor->file;
    file->scanTime = now;
    FlvQueryLength(cursor);
    const uint64_t length = file->availableLength;
    if (length == file->scannedLength)
        return FLV_OK;
    const uint32_t result = ScanTail(cursor, length, false);
    if (result != FLV_OK)
        return result;
    file->scannedLength = length;
    return FLV_OK;
}

// The last window again, its tags placed on the time line as it stands now.
void ScanWindowAgain(FlvParser *cursor) {
    if (cursor->file->scannedLength == 0)
        return;
    ScanTail(cursor, cursor->file->scannedLength, true);
}

bool RescanDue(const FlvFile &file, int64_t now) {
    return file.scanTime <= INT64_MAX - FLV_DURATION_RESCAN_SECONDS &&
           now >= file.scanTime + FLV_DURATION_RESCAN_SECONDS;
}

}  // namespace

uint32_t FlvScanFirstDuration(FlvParser *parser) {
    FlvParser cursor = {};
    cursor.file = parser->file;
    return ScanGrownData(&cursor, static_cast<int64_t>(std::time(nullptr)));
}

uint32_t FlvOpenDurationScan(FlvParser *parser, FlvDurationScan **scan) {
    if (!scan)
        return FLV_E_INVALID_ARG;
    *scan = nullptr;
    if (!parser)
        return FLV_E_INVALID_ARG;
    void *memory = FlvMemAlloc(sizeof(FlvDurationScan));
    if (!memory)
        return FLV_E_NOMEM;
    FlvDurationScan *created = new (memory) FlvDurationScan{};
    created->cursor.file = parser->file;
    *scan = created;
    return FLV_OK;
}

void FlvCloseDurationScan(FlvDurationScan *scan) {
    FlvMemFree(scan);
}

uint32_t FlvUpdateDuration(FlvDurationScan *scan, int64_t now, uint64_t *duration) {
    if (!scan || !duration)
        return FLV_E_INVALID_ARG;
    FlvFile *file = scan->cursor.file;
    if (file->durationStale) {
        file->durationStale = false;
        ScanWindowAgain(&scan->cursor);
    }
    uint32_t result = FLV_OK;
    if (RescanDue(*file, now))
        result = ScanGrownData(&scan->cursor, now);
    *duration = file->duration;
    return result;
}
