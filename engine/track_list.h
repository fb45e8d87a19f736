// The track list: every track of both kinds the probe sees media of, each with a stream
// description of its own, and the switch of a kind's stream to another of them.
#ifndef OSTREL_ENGINE_TRACK_LIST_H
#define OSTREL_ENGINE_TRACK_LIST_H

#include <cstdint>

#include "engine/flv_internal.h"

// The probe's hook for each tag it reads, at `tagPosition` (the PreviousTagSize field before
// it): a media tag of a track not yet listed adds the track, and the tags of a listed track
// (configuration, channel configuration, the frames that carry parameters) fill its
// description. The parser's position is kept; its scratch buffer is not.
void FlvNoteTrack(FlvParser *parser, uint64_t tagPosition, const FlvPacket &packet);

// The fields of a stream description that belong to one stream of the kind, moved from `from`
// into `to`, which owns the configuration record afterwards.
void FlvMoveTrackFields(uint32_t kind, FlvStreamInfo *from, FlvStreamInfo *to);

#endif
