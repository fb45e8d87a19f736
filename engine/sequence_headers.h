// The sequence-header handlers the engine installs while it probes a file: they keep the first
// codec configuration of each stream and fill the stream description from what the codec
// parsers read in it. Their last argument is the parser whose description they fill (the
// probe's callback user).
#ifndef OSTREL_ENGINE_SEQUENCE_HEADERS_H
#define OSTREL_ENGINE_SEQUENCE_HEADERS_H

#include <cstdint>

// The handlers of an AVC and an AAC stream, whatever layout names the codec.
int32_t FlvOnAvcSequenceHeader(const uint8_t *payload, uint32_t payloadSize, uint32_t frameType,
                               uint32_t isSequenceHeader, uint64_t time, void *parser);
int32_t FlvOnAacSequenceHeader(const uint8_t *payload, uint32_t payloadSize,
                               uint32_t isSequenceHeader, uint64_t time, void *parser);

// The probe's handlers for every codec: they dispatch on the codec of the payload being
// delivered, the parser's deliveryCodec mapped onto the codec enumeration.
int32_t FlvOnVideoConfiguration(const uint8_t *payload, uint32_t payloadSize, uint32_t frameType,
                                uint32_t isSequenceHeader, uint64_t time, void *parser);
int32_t FlvOnAudioConfiguration(const uint8_t *payload, uint32_t payloadSize,
                                uint32_t isSequenceHeader, uint64_t time, void *parser);
// The body of a channel configuration tag: the channel count when nothing else gave it, and
// the speaker positions of a native channel order.
struct FlvParser;
void FlvOnChannelConfiguration(FlvParser *parser, const uint8_t *payload, uint32_t payloadSize);

#endif
