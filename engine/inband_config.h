// A configuration record for an AVC or HEVC stream whose discovery window holds no sequence
// header: built from the parameter sets the first key frame carries in-band (live capture and
// recorders that start between sequence headers), and used only when the window ends without a
// record.
#ifndef OSTREL_ENGINE_INBAND_CONFIG_H
#define OSTREL_ENGINE_INBAND_CONFIG_H

#include <cstdint>

#include "engine/flv_internal.h"

// The key frame whose parameter sets gave a record, while the probe goes on looking for a
// sequence header.
struct FlvInbandCandidate {
    uint8_t *record;  // null until a key frame gave one
    uint32_t size;
    uint64_t tagPosition;
    uint64_t time;
    uint32_t vpsCount;
    uint32_t spsCount;
    uint32_t ppsCount;
    bool givenUp;  // the record could not be kept: no later key frame stands in for it
};

// Whether the probe reads the payload of the chosen video stream's `packet` for its parameter
// sets: a key frame of AVC or HEVC while the stream has no record and no candidate yet.
bool FlvWantsInbandParameterSets(const FlvParser *parser, const FlvPacket &packet,
                                 const FlvInbandCandidate &candidate);
// Reads the payload of the key frame at `tagPosition` and keeps the record its parameter sets
// give; true when it did. The parser's position is kept; its scratch buffer is not.
bool FlvNoteInbandParameterSets(FlvParser *parser, uint64_t tagPosition, const FlvPacket &packet,
                                FlvInbandCandidate *candidate);
// The candidate's record as the stream's configuration, described as a sequence header's would
// be, and logged; false when it cannot be kept. The candidate is emptied either way.
bool FlvUseInbandRecord(FlvParser *parser, FlvCodec codec, uint32_t codecId,
                        FlvInbandCandidate *candidate);
void FlvDropInbandCandidate(FlvInbandCandidate *candidate);

// Whether a stream of the codec may take its record from in-band parameter sets; and the kinds
// its key frames must carry, for the log.
bool FlvTakesInbandParameterSets(FlvCodec codec);
const char *FlvInbandParameterSetNames(FlvCodec codec);

#endif
