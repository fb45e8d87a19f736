// The glue between the tag reader and the codec parsers: a sequence header's bytes are kept as
// the stream's configuration, and what the parser reads in them goes into the stream
// description.
#include "engine/sequence_headers.h"

#include <cstring>

#include "codec/aac_config.h"
#include "codec/avc_config.h"
#include "codec/memory.h"
#include "engine/flv.h"

// A copy of the payload the stream description owns; null when it cannot be allocated.
static uint8_t *KeepConfiguration(const uint8_t *payload, uint32_t payloadSize) {
    uint8_t *copy = static_cast<uint8_t *>(FlvMemAlloc(payloadSize));
    if (copy)
        std::memcpy(copy, payload, payloadSize);
    return copy;
}

int32_t FlvOnAvcSequenceHeader(const uint8_t *payload, uint32_t payloadSize, uint32_t frameType,
                               uint32_t isSequenceHeader, uint64_t /*time*/, void *parser) {
    if (!payload || !parser)
        return 0;
    FlvStreamInfo *info = &static_cast<FlvParser *>(parser)->info;
    // Only the first sequence header of the file counts; command frames carry none.
    if (payloadSize == 0 || !isSequenceHeader || info->avcConfig || FlvIsCommandFrame(frameType))
        return 1;
    uint8_t *copy = KeepConfiguration(payload, payloadSize);
    if (!copy)
        return 0;
    info->avcConfig = copy;
    info->avcConfigSize = payloadSize;

    AvcDecoderConfig *config = AvcParseDecoderConfig(copy, payloadSize);
    if (!config)
        return 1;
    AvcPicture picture;
    if (AvcParseFirstSpsPicture(config, &picture) == 1) {
        info->width = picture.width;
        info->height = picture.height;
        info->sarX = picture.sarWidth;
        info->sarY = picture.sarHeight;
    }
    AvcFreeDecoderConfig(config);
    return 1;
}

int32_t FlvOnAacSequenceHeader(const uint8_t *payload, uint32_t payloadSize,
                               uint32_t isSequenceHeader, uint64_t /*time*/, void *parser) {
    if (!payload || payloadSize == 0 || !parser)
        return 0;
    FlvStreamInfo *info = &static_cast<FlvParser *>(parser)->info;
    // Only the first sequence header of the file counts.
    if (!isSequenceHeader || info->aacConfig)
        return 1;
    uint8_t *copy = KeepConfiguration(payload, payloadSize);
    if (!copy)
        return 0;
    info->aacConfig = copy;
    info->aacConfigSize = payloadSize;

    AacAudioConfig config = {};
    if (AacParseAudioSpecificConfig(copy, payloadSize, &config) != AAC_OK)
        return 1;
    info->sampleRate = config.samplingFrequency;
    info->channels = config.channelsConfiguration;
    info->bitsPerSample = 16;
    return 1;
}
