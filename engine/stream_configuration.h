// The configuration each stream's packets are handed under: the first one until playback finds
// a sequence start that brings another (or a frame of another codec), and after a seek the one
// in force where playback goes on.
#ifndef OSTREL_ENGINE_STREAM_CONFIGURATION_H
#define OSTREL_ENGINE_STREAM_CONFIGURATION_H

#include <cstdint>

#include "engine/flv_internal.h"

// Playback's hook for each packet it hands, read at `field` (the PreviousTagSize field before
// its tag): sets the header's isNewConfiguration and isOtherCodec. A sequence start's payload is
// read into the scratch buffer for the comparison; the parser's position is kept.
void FlvNoteConfiguration(FlvParser *parser, uint64_t field, const FlvPacket &packet,
                          FlvPacketHeader *header);
// A packet handed as a new configuration whose payload could not be read is handed again: it
// is a new configuration again.
void FlvRestoreConfigurationChange(FlvParser *parser, uint32_t kind);
// After a seek: each stream takes the configuration in force before the parser's position.
void FlvConfigurationAfterSeek(FlvParser *parser);
// The kind's stream is another track now: its first configuration, no changes known.
void FlvResetConfigurations(FlvFile *file, uint32_t kind);
void FlvFreeConfigurations(FlvFile *file);

#endif
