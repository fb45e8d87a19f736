// Playback through the engine's pull interface for the tests that look at what it hands on:
// each packet of the chosen streams with its payload read, as the demux loop reads them.
#ifndef OSTREL_TESTS_SUPPORT_PLAY_PACKETS_H
#define OSTREL_TESTS_SUPPORT_PLAY_PACKETS_H

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/flv.h"

namespace fixture {

// The header and the payload of one packet; the payload is only valid during the call.
using PacketCallback =
    std::function<bool(const FlvPacketHeader &header, const std::vector<uint8_t> &payload)>;

// From where the parser stands: FlvNextPacket, then the payload read into one reused buffer and
// handed to `onPacket` with the header (time line time, key frame, sequence start and
// discontinuity flags), passing malformed tags over as the demux loop does, until a call fails or
// `onPacket` returns false. The result of the call that ended the run: FLV_E_END at the end of the
// data, FLV_OK when `onPacket` stopped it.
uint32_t PlayPackets(FlvParser *parser, const PacketCallback &onPacket);

}  // namespace fixture

#endif
