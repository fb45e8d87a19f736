/*
 * Turns a key frame's in-band parameter sets into a configuration record in two stages. During the
 * probe, a qualifying key frame is read into the parser's scratch buffer and the record built from
 * it is held in the candidate, which owns it. When the window ends, that record goes through the
 * same handler as a sequence header's, and the candidate is dropped whether or not it was
 * accepted.
 */
#include "engine/inband_config.h"

#include <cinttypes>
#include <cstdio>

#include "codec/inband_parameter_sets.h"
#include "codec/memory.h"
#include "engine/flv.h"
#include "engine/sequence_headers.h"

bool FlvTakesInbandParameterSets(FlvCodec codec) {
    return codec == FLV_CODEC_AVC || codec == FLV_CODEC_HEVC;
}

const char *FlvInbandParameterSetNames(FlvCodec codec) {
    return codec == FLV_CODEC_HEVC ? "VPS, SPS and PPS" : "SPS and PPS";
}

bool FlvWantsInbandParameterSets(const FlvParser *parser, const FlvPacket &packet,
                                 const FlvInbandCandidate &candidate) {
    // Requiring an empty candidate keeps the first usable key frame and stops a later one from
    // overwriting a record still owned.
    return FlvTakesInbandParameterSets(packet.codec) && packet.isKeyFrame && packet.isDelivered &&
           !packet.isCut && packet.payloadSize > 0 && !candidate.record && !candidate.givenUp &&
           !parser->file->info.videoConfig;
}

bool FlvNoteInbandParameterSets(FlvParser *parser, uint64_t tagPosition, const FlvPacket &packet,
                                FlvInbandCandidate *candidate) {
    // tagPosition is that of the size field before the tag: 1000 + 4 + 11 + a payloadOffset of 5
    // reads from 1020.
    const uint64_t payload =
        tagPosition + FLV_TAG_SIZE_FIELD_SIZE + FLV_TAG_HEADER_SIZE + packet.payloadOffset;
    const uint32_t read = FlvReadScratch(parser, payload, packet.payloadSize);
    if (read != FLV_OK) {
        // Only lack of memory ends the attempts; after any other failure a later key frame may
        // still give the record.
        candidate->givenUp = read == FLV_E_NOMEM;
        return false;
    }
    InbandRecord record;
    const InbandResult built =
        packet.codec == FLV_CODEC_HEVC
            ? InbandBuildHevcRecord(parser->payloadBuffer, packet.payloadSize, &record)
            : InbandBuildAvcRecord(parser->payloadBuffer, packet.payloadSize, &record);
    if (built != INBAND_BUILT) {
        candidate->givenUp = built == INBAND_NO_MEMORY;
        return false;
    }
    // Ownership passes to the candidate here; FlvDropInbandCandidate frees it.
    candidate->record = record.bytes;
    candidate->size = record.size;
    candidate->tagPosition = tagPosition;
    candidate->time = packet.time;
    candidate->vpsCount = record.vpsCount;
    candidate->spsCount = record.spsCount;
    candidate->ppsCount = record.ppsCount;
    return true;
}

bool FlvUseInbandRecord(FlvParser *parser, FlvCodec codec, uint32_t codecId,
                        FlvInbandCandidate *candidate) {
    // Success alone is not enough: the handler must also have left a stored configuration.
    const bool kept = FlvDescribeVideoPayload(parser, codec, candidate->record, candidate->size,
                                              FLV_FRAME_KEY, true) == FLV_OK &&
                      parser->file->info.videoConfig;
    if (kept) {
        char vps[24] = "";
        if (codec == FLV_CODEC_HEVC)
            std::snprintf(vps, sizeof vps, "%" PRIu32 " VPS, ", candidate->vpsCount);
        FlvLog(parser,
               "video codec %" PRIu32
               ": no sequence header; configuration record built from the in-band parameter sets "
               "of the key frame at byte %" PRIu64 " (%s%" PRIu32 " SPS, %" PRIu32 " PPS)",
               codecId, candidate->tagPosition + FLV_TAG_SIZE_FIELD_SIZE, vps, candidate->spsCount,
               candidate->ppsCount);
    }
    FlvDropInbandCandidate(candidate);
    return kept;
}

// Position, time, counts and givenUp stay as they were.
void FlvDropInbandCandidate(FlvInbandCandidate *candidate) {
    FlvMemFree(candidate->record);
    candidate->record = nullptr;
    candidate->size = 0;
}
