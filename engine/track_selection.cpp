// Track selection: which track of each kind is the stream, and which tags belong to it. Track 0
// is every kind's default; a kind without track 0 among the first tags takes its lowest track;
// the first media tag of the chosen track fixes the stream's codec.
#include "engine/track_selection.h"

#include <cinttypes>
#include <cstdio>

#include "engine/codec_table.h"

uint32_t FlvKindSlot(uint32_t kind) {
    return kind == FLV_KIND_AUDIO ? 1 : 0;
}

const FlvTrackSelection &FlvSelectionFor(const FlvFile &file, uint32_t kind) {
    return kind == FLV_KIND_AUDIO ? file.audioSelection : file.videoSelection;
}

FlvTrackSelection *FlvSelectionFor(FlvFile *file, uint32_t kind) {
    return kind == FLV_KIND_AUDIO ? &file->audioSelection : &file->videoSelection;
}

const FlvTrackSelection &FlvSelectionFor(const FlvParser *parser, uint32_t kind) {
    return FlvSelectionFor(*parser->file, kind);
}

bool FlvBelongsToStream(const FlvTrackSelection &selection, const FlvPacket &packet) {
    if (!selection.chosen)
        return true;
    if (packet.trackId != selection.trackId)
        return false;
    if (selection.codecId == FLV_CODEC_ANY)
        return true;
    // Classic tags of a classic stream are delivered whatever their codec, as they always were.
    if (!packet.isExHeader && !FlvIsFourCc(selection.codecId))
        return true;
    // Two FourCCs the engine does not know are one codec only when they are the same.
    if (packet.codec == FLV_CODEC_NONE)
        return packet.codecId == selection.codecId;
    return packet.codec == selection.codec;
}

void FlvSelectDefaultTracks(FlvFile *file) {
    file->videoSelection = {1, 0, FLV_CODEC_ANY, FLV_CODEC_NONE};
    file->audioSelection = {1, 0, FLV_CODEC_ANY, FLV_CODEC_NONE};
}

void FlvFixStreamCodec(FlvParser *parser, const FlvPacket &packet) {
    FlvTrackSelection *selection = FlvSelectionFor(parser->file, packet.kind);
    if (selection->codecId == FLV_CODEC_ANY) {
        selection->codecId = packet.codecId;
        selection->codec = packet.codec;
    }
}

void FlvBeginPassedTracks(FlvPassedTracks *passed) {
    *passed = {};
    passed->lowest[0] = UINT32_MAX;
    passed->lowest[1] = UINT32_MAX;
}

void FlvNotePassedTrack(FlvPassedTracks *passed, const FlvPacket &packet) {
    const uint32_t slot = FlvKindSlot(packet.kind);
    if (packet.trackId < passed->lowest[slot])
        passed->lowest[slot] = packet.trackId;
    const uint32_t track = packet.trackId & 0xFF;
    passed->seen[slot][track / 64] |= uint64_t(1) << (track % 64);
}

bool FlvSelectLowestTracks(FlvFile *file, const FlvPassedTracks &passed, bool videoFound,
                           bool audioFound) {
    bool again = false;
    if (!videoFound && passed.lowest[0] != UINT32_MAX) {
        file->videoSelection = {1, passed.lowest[0], FLV_CODEC_ANY, FLV_CODEC_NONE};
        again = true;
    }
    if (!audioFound && passed.lowest[1] != UINT32_MAX) {
        file->audioSelection = {1, passed.lowest[1], FLV_CODEC_ANY, FLV_CODEC_NONE};
        again = true;
    }
    return again;
}

void FlvLogPassedTracks(const FlvParser *parser, const FlvPassedTracks &passed, uint32_t kind) {
    const uint64_t *seen = passed.seen[FlvKindSlot(kind)];
    const uint32_t chosen = FlvSelectionFor(parser, kind).trackId;
    char list[160] = "";
    size_t used = 0;
    for (uint32_t track = 0; track < 256 && used + 8 < sizeof list; ++track) {
        if (track == chosen || !(seen[track / 64] >> (track % 64) & 1))
            continue;
        int written =
            std::snprintf(list + used, sizeof list - used, "%s%" PRIu32, used ? ", " : "", track);
        if (written > 0)
            used += size_t(written);
    }
    if (used > 0)
        FlvLog(parser, "%s tracks %s passed over: the stream is track %" PRIu32,
               kind == FLV_KIND_VIDEO ? "video" : "audio", list, chosen);
}
