// What the probe hands the stream description of a chosen stream's tag payload: the first
// sequence start of each stream is kept as its configuration record, and what the codec
// parsers read in it goes into the stream description; the frames of the codecs whose
// parameters only a frame gives (VP9, AC-3, E-AC-3) are read for them.
#ifndef OSTREL_ENGINE_SEQUENCE_HEADERS_H
#define OSTREL_ENGINE_SEQUENCE_HEADERS_H

#include <cstdint>

#include "engine/codec_table.h"

struct FlvParser;
struct FlvStreamInfo;

// FLV_OK, FLV_E_NOMEM when the record cannot be kept, FLV_E_INVALID_ARG without a payload (an
// empty AAC payload counts as none).
uint32_t FlvDescribeVideoPayload(FlvParser *parser, FlvCodec codec, const uint8_t *payload,
                                 uint32_t payloadSize, uint32_t frameType, bool isSequenceStart);
uint32_t FlvDescribeAudioPayload(FlvParser *parser, FlvCodec codec, const uint8_t *payload,
                                 uint32_t payloadSize, bool isSequenceStart);
// The body of a channel configuration tag: the channel count when nothing else gave it, and
// the speaker positions of a native channel order.
void FlvOnChannelConfiguration(FlvParser *parser, const uint8_t *payload, uint32_t payloadSize);

// The same into a description of its own (a track's, not the stream's); `log` (optional) takes
// the lines about records that cannot be read.
uint32_t FlvDescribeVideoInto(const FlvParser *log, FlvStreamInfo *info, FlvCodec codec,
                              const uint8_t *payload, uint32_t payloadSize, uint32_t frameType,
                              bool isSequenceStart);
uint32_t FlvDescribeAudioInto(const FlvParser *log, FlvStreamInfo *info, FlvCodec codec,
                              const uint8_t *payload, uint32_t payloadSize, bool isSequenceStart);
void FlvDescribeChannelsInto(FlvStreamInfo *info, const uint8_t *payload, uint32_t payloadSize);

#endif
