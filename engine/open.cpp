// Opening a parser: file header, PreviousTagSize bias, stream probe and the duration scan that
// follows a file while it grows.
#include <cinttypes>
#include <cstdint>
#include <ctime>

#include "engine/flv.h"
#include "engine/flv_internal.h"
#include "engine/sequence_headers.h"

namespace {

// What the probe has learnt about one stream so far.
struct ProbedStream {
    bool seen;  // a frame or sequence header of the stream was read
    bool found;
    uint32_t codecId;
    uint64_t baseTime;  // time of the tag that completed the discovery
};

// What the probe read, for the log when it finds less than the file holds.
struct ProbeTally {
    uint32_t tags;
    uint32_t byKind[4];  // indexed by FLV_KIND_*
    uint32_t empty;
    uint32_t readResult;  // of the read that ended the probe; FLV_OK when the limit did
    uint64_t stopPosition;
};

}  // namespace

uint32_t FlvDetectTagSizeBias(FlvParser *parser) {
    const uint64_t start = parser->position;
    FlvSetPosition(parser, start + FLV_TAG_SIZE_FIELD_SIZE);
    for (uint32_t pass = 0; pass < FLV_PROBE_TAG_LIMIT; ++pass) {
        FlvTagHeader header;
        if (!FlvReadTagHeader(parser, &header))
            break;
        // A tag that runs past the data has no PreviousTagSize yet; its payload bytes must not
        // be taken for one.
        if (FlvSetPosition(parser, parser->position + header.dataSize) != FLV_OK)
            break;
        uint32_t status;
        const uint32_t stored = FlvReadU32(parser, &status);
        if (status != FLV_OK)
            continue;
        if (stored != 0 && FlvIsMediaTag(header.tagType)) {
            parser->tagSizeBias =
                static_cast<int32_t>(header.dataSize + FLV_TAG_HEADER_SIZE - stored);
            break;
        }
    }
    return FlvSetPosition(parser, start);
}

// A video tag may complete the discovery; an AVC stream only with a stored configuration and
// a frame after it.
static bool DiscoverVideo(FlvParser *parser, const FlvPacket *packet, ProbedStream *video) {
    video->seen = true;
    video->codecId = packet->codecId;
    if (!packet->isSequenceHeader) {
        video->baseTime = packet->time;
        if (packet->codecId != FLV_VIDEO_AVC) {
            parser->info.width = static_cast<int32_t>(packet->width);
            parser->info.height = static_cast<int32_t>(packet->height);
        }
    }
    video->found = packet->codecId != FLV_VIDEO_AVC ||
                   (parser->info.avcConfig != nullptr && !packet->isSequenceHeader);
    return video->found;
}

// The audio counterpart: AAC takes its parameters from the configuration, every other format
// from the tag's first byte.
static bool DiscoverAudio(FlvParser *parser, const FlvPacket *packet, ProbedStream *audio) {
    audio->seen = true;
    audio->codecId = packet->codecId;
    if (!packet->isSequenceHeader) {
        audio->baseTime = packet->time;
        if (packet->codecId != FLV_AUDIO_AAC) {
            parser->info.sampleRate = packet->sampleRate;
            parser->info.bitsPerSample = packet->bitsPerSample;
            parser->info.channels = packet->channels;
        }
    }
    audio->found = packet->codecId != FLV_AUDIO_AAC ||
                   (parser->info.aacConfig != nullptr && !packet->isSequenceHeader);
    return audio->found;
}

static void InstallProbeHandlers(FlvParser *parser) {
    parser->onScript = FlvOnScriptData;
    parser->onVideo = FlvOnAvcSequenceHeader;
    parser->onAudio = FlvOnAacSequenceHeader;
    parser->callbackUser = parser;
}

static void ClearHandlers(FlvParser *parser) {
    parser->onScript = nullptr;
    parser->onVideo = nullptr;
    parser->onAudio = nullptr;
    parser->callbackUser = nullptr;
}

static const char *StreamName(uint32_t kind) {
    return kind == FLV_KIND_VIDEO ? "video" : "audio";
}

// A stream whose tags the probe saw without completing its discovery: an AVC or AAC stream
// without its sequence header, or without a frame after it, in the tags probed.
static void LogUnfinishedStream(const FlvParser *parser, const ProbedStream &stream,
                                const ProbeTally &tally, uint32_t kind) {
    if (stream.found || !stream.seen)
        return;
    FlvLog(parser,
           "%s codec %" PRIu32
           " passed over: no sequence header with a frame after it in the "
           "first %" PRIu32 " tags",
           StreamName(kind), stream.codecId, tally.tags);
}

static void LogNoStream(const FlvParser *parser, const ProbeTally &tally) {
    FlvLog(parser,
           "no audio or video stream in the first %" PRIu32 " tags (%" PRIu32 " video, %" PRIu32
           " audio, %" PRIu32 " script, %" PRIu32 " other, %" PRIu32
           " empty); the probe stopped at byte %" PRIu64 " (%s)",
           tally.tags, tally.byKind[FLV_KIND_VIDEO], tally.byKind[FLV_KIND_AUDIO],
           tally.byKind[FLV_KIND_SCRIPT], tally.byKind[FLV_KIND_OTHER], tally.empty,
           tally.stopPosition,
           tally.readResult == FLV_OK      ? "tag limit"
           : tally.readResult == FLV_E_END ? "end of data"
                                           : "read failed");
}

static void TallyPacket(const FlvParser *parser, const FlvPacket &packet, uint64_t tagPosition,
                        ProbeTally *tally) {
    ++tally->byKind[packet.kind];
    if (packet.dataSize == 0)
        ++tally->empty;
    if (packet.kind == FLV_KIND_OTHER)
        FlvLog(parser, "tag of unknown type at byte %" PRIu64 " passed over",
               tagPosition + FLV_TAG_SIZE_FIELD_SIZE);
}

uint32_t FlvProbeStreams(FlvParser *parser) {
    ProbedStream video = {};
    ProbedStream audio = {};
    ProbeTally tally = {};
    parser->firstMediaPos = parser->dataOffset;
    InstallProbeHandlers(parser);
    for (uint32_t read = 0; read < FLV_PROBE_TAG_LIMIT && !(video.found && audio.found); ++read) {
        const uint64_t tagPosition = parser->position;
        FlvPacket packet;
        tally.readResult = FlvReadPacket(parser, 0, &packet, 1);
        if (tally.readResult != FLV_OK)
            break;
        ++tally.tags;
        TallyPacket(parser, packet, tagPosition, &tally);
        if (packet.dataSize == 0)
            continue;
        const bool nothingFound = !video.found && !audio.found;
        bool completed = false;
        if (!video.found && packet.kind == FLV_KIND_VIDEO && !FlvIsCommandFrame(packet.frameType))
            completed = DiscoverVideo(parser, &packet, &video);
        else if (!audio.found && packet.kind == FLV_KIND_AUDIO)
            completed = DiscoverAudio(parser, &packet, &audio);
        // Delivery starts at the first discovered frame, after the configuration tags.
        if (completed && nothingFound)
            parser->firstMediaPos = tagPosition;
    }
    ClearHandlers(parser);
    tally.stopPosition = parser->position;
    FlvSetPosition(parser, parser->firstMediaPos);
    LogUnfinishedStream(parser, video, tally, FLV_KIND_VIDEO);
    LogUnfinishedStream(parser, audio, tally, FLV_KIND_AUDIO);
    if (!video.found && !audio.found) {
        LogNoStream(parser, tally);
        return FLV_E_NO_STREAMS;
    }
    if (video.found) {
        parser->info.flags |= FLV_INFO_VIDEO;
        parser->info.videoCodec = video.codecId;
        if (parser->info.flags & FLV_INFO_FRAME_RATE)
            parser->videoFrameDuration = static_cast<uint64_t>(parser->info.frameDuration);
        else
            parser->videoFrameDuration =
                FlvEstimateFrameDuration(parser, video.baseTime, FLV_KIND_VIDEO);
    }
    if (audio.found) {
        parser->info.flags |= FLV_INFO_AUDIO;
        parser->info.audioCodec = audio.codecId;
        parser->audioFrameDuration =
            FlvEstimateFrameDuration(parser, audio.baseTime, FLV_KIND_AUDIO);
    }
    return FLV_OK;
}

static bool CountsTowardEstimate(const FlvPacket *packet, uint32_t kind) {
    if (packet->kind != kind || packet->isSequenceHeader)
        return false;
    return kind != FLV_KIND_VIDEO || !FlvIsCommandFrame(packet->frameType);
}

uint64_t FlvEstimateFrameDuration(FlvParser *parser, uint64_t baseTime, uint32_t kind) {
    const uint64_t start = parser->position;
    uint64_t counted = 0;
    uint64_t lastTime = 0;
    uint64_t result = 0;
    bool wentBack = false;
    for (uint32_t read = 0; read < FLV_PROBE_TAG_LIMIT; ++read) {
        FlvPacket packet;
        if (FlvReadPacket(parser, 0, &packet, 0) != FLV_OK)
            break;
        if (!CountsTowardEstimate(&packet, kind))
            continue;
        // Tags stamped before the base time (timestamps going backwards) tell nothing about
        // the step between frames.
        if (packet.time < baseTime) {
            if (!wentBack)
                FlvLog(parser,
                       "%s timestamps go back to %" PRIu64 " ms after %" PRIu64
                       " ms: such tags are left out of the frame duration estimate",
                       StreamName(kind), packet.time / FLV_TIME_UNITS_PER_MS,
                       baseTime / FLV_TIME_UNITS_PER_MS);
            wentBack = true;
            continue;
        }
        if (counted > 0 && packet.time == lastTime)
            continue;
        ++counted;
        lastTime = packet.time;
        if (counted > 1)
            result = (packet.time - baseTime) / (counted - 1);
    }
    parser->position = start;
    return result;
}

static uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

static uint64_t TagEndTime(const FlvParser *parser, const FlvPacket *packet) {
    if (packet->kind == FLV_KIND_VIDEO)
        return SaturatingAdd(packet->time, parser->videoFrameDuration);
    if (packet->kind == FLV_KIND_AUDIO)
        return SaturatingAdd(packet->time, parser->audioFrameDuration);
    return packet->time;
}

uint32_t FlvScanDurationAt(FlvParser *parser, int64_t now) {
    if (!parser)
        return FLV_E_INVALID_ARG;
    parser->scanTime = now;
    FlvQueryLength(parser);
    const uint64_t length = parser->availableLength;
    if (length == parser->scannedLength)
        return FLV_OK;
    // The demux thread may be between two reads: whatever happens, its position comes back.
    const uint64_t saved = parser->position;
    const uint64_t windowStart = parser->dataOffset + FLV_DURATION_WINDOW;
    const uint64_t start =
        length >= windowStart ? length - FLV_DURATION_WINDOW : parser->dataOffset;
    FlvSetPosition(parser, start);
    if (FlvResyncNearest(parser) != FLV_OK) {
        parser->position = saved;
        return FLV_E_NOSYNC;
    }
    FlvPacket packet;
    while (FlvReadPacket(parser, 0, &packet, 0) == FLV_OK) {
        const uint64_t end = TagEndTime(parser, &packet);
        if (end > parser->duration)
            parser->duration = end;
    }
    parser->position = saved;
    parser->scannedLength = length;
    return FLV_OK;
}

uint32_t FlvScanDuration(FlvParser *parser) {
    return FlvScanDurationAt(parser, static_cast<int64_t>(std::time(nullptr)));
}

uint32_t FlvOpen(const FlvByteSource *source, FlvParser *parser, void *user,
                 FlvVideoCallback onVideo, FlvAudioCallback onAudio) {
    if (!parser || !source || !source->read || !source->getLength)
        return FLV_E_INVALID_ARG;
    // Copied first: the caller may hand in the source of the parser being reopened.
    const FlvByteSource copy = *source;
    FlvClose(parser);
    *parser = FlvParser{};
    parser->source = copy;
    FlvQueryLength(parser);
    uint32_t result = FlvReadFileHeader(parser);
    if (result == FLV_OK) {
        FlvDetectTagSizeBias(parser);
        result = FlvProbeStreams(parser);
    }
    if (result != FLV_OK) {
        FlvClose(parser);
        return result;
    }
    FlvScanDuration(parser);
    const char *indexProblem = FlvIndexUnusableReason(parser);
    if (indexProblem)
        FlvLog(parser, "keyframe index not used: %s; seeks search the file", indexProblem);
    parser->onVideo = onVideo;
    parser->onAudio = onAudio;
    parser->callbackUser = user;
    return FLV_OK;
}
