/*
 * Alternates FlvNextPacket and FlvReadPacketPayload on the caller's parser, handing each pair to
 * the callback.
 */
#include "tests/support/play_packets.h"

namespace fixture {

uint32_t PlayPackets(FlvParser *parser, const PacketCallback &onPacket) {
    std::vector<uint8_t> payload;
    for (;;) {
        FlvPacketHeader header;
        uint32_t result = FlvNextPacket(parser, &header);
        if (result == FLV_E_MALFORMED)
            continue;
        if (result != FLV_OK)
            return result;
        // Sized from the header just before the read; shrinking keeps the capacity for later
        // packets.
        payload.resize(header.payloadSize);
        result = FlvReadPacketPayload(parser, payload.data());
        if (result != FLV_OK)
            return result;
        if (!onPacket(header, payload))
            return FLV_OK;
    }
}

}  // namespace fixture
