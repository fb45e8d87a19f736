// The sequence-header handlers the engine installs while it probes a file: they keep the first
// codec configuration of each stream and fill the stream description from what the codec
// parsers read in it. Their last argument is the parser whose description they fill (the
// probe's callback user).
#ifndef OSTREL_ENGINE_SEQUENCE_HEADERS_H
#define OSTREL_ENGINE_SEQUENCE_HEADERS_H

#include <cstdint>

int32_t FlvOnAvcSequenceHeader(const uint8_t *payload, uint32_t payloadSize, uint32_t frameType,
                               uint32_t isSequenceHeader, uint64_t time, void *parser);
int32_t FlvOnAacSequenceHeader(const uint8_t *payload, uint32_t payloadSize,
                               uint32_t isSequenceHeader, uint64_t time, void *parser);

#endif
