// Track selection: the track of each kind the stream is, chosen by the probe, and the test every
// tag of that kind passes to be one of the stream's.
#ifndef OSTREL_ENGINE_TRACK_SELECTION_H
#define OSTREL_ENGINE_TRACK_SELECTION_H

#include <cstdint>

#include "engine/flv_internal.h"

// Tracks of each kind (video, audio) the probe saw with media but did not take: the lowest id,
// UINT32_MAX for none, and a bit per id for the log (track ids are one byte).
struct FlvPassedTracks {
    uint32_t lowest[2];
    uint64_t seen[2][4];
};

// The place of the kind (FLV_KIND_VIDEO or FLV_KIND_AUDIO) in arrays by kind: video first.
uint32_t FlvKindSlot(uint32_t kind);
// The selection of the kind.
const FlvTrackSelection &FlvSelectionFor(const FlvFile &file, uint32_t kind);
FlvTrackSelection *FlvSelectionFor(FlvFile *file, uint32_t kind);
const FlvTrackSelection &FlvSelectionFor(const FlvParser *parser, uint32_t kind);
// Whether a tag is of the stream's track and codec; every tag is before the probe has chosen.
bool FlvBelongsToStream(const FlvTrackSelection &selection, const FlvPacket &packet);

// Track 0 of each kind, its codec fixed by its first media tag.
void FlvSelectDefaultTracks(FlvFile *file);
void FlvFixStreamCodec(FlvParser *parser, const FlvPacket &packet);

void FlvBeginPassedTracks(FlvPassedTracks *passed);
void FlvNotePassedTrack(FlvPassedTracks *passed, const FlvPacket &packet);
// A kind not found takes the lowest track passed over; true when a kind changed its track, and
// the probe reads the first tags again.
bool FlvSelectLowestTracks(FlvFile *file, const FlvPassedTracks &passed, bool videoFound,
                           bool audioFound);
// One line naming the kind's tracks that the stream leaves out.
void FlvLogPassedTracks(const FlvParser *parser, const FlvPassedTracks &passed, uint32_t kind);

#endif
