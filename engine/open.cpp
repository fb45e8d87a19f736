// Opening a parser: file header, PreviousTagSize bias and the stream probe.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <new>

#include "codec/memory.h"
#include "codec/mpeg_audio_header.h"
#include "engine/codec_table.h"
#include "engine/flv.h"
#include "engine/flv_internal.h"
#include "engine/inband_config.h"
#include "engine/sequence_headers.h"
#include "engine/timeline.h"
#include "engine/track_list.h"
#include "engine/track_selection.h"

namespace {

// What the probe has learnt about one stream so far.
struct ProbedStream {
    bool seen;  // a frame or sequence header of the stream was read
    bool found;
    uint32_t codecId;  // as the tags spell it
    FlvCodec codec;
    uint64_t baseTime;  // time of the tag that completed the discovery
};

// Why a probe pass ended.
enum class ProbeStop {
    BothFound,
    OtherAbsent,  // the file header and onMetaData name no stream of the kind not found
    MediaTime,    // FLV_DISCOVERY_MEDIA_TIME past the first frame found
    Bytes,        // FLV_DISCOVERY_BYTES of tags read
    ReadEnded,    // the end of the data, or a read that failed
};

// What a probe pass read, for the log when it finds less than the file holds.
struct ProbeTally {
    uint32_t tags;
    uint32_t byKind[4];  // indexed by FLV_KIND_*
    uint32_t empty;
    uint32_t readResult;  // of the read that ended the pass; FLV_OK when the window did
    uint64_t stopPosition;
    uint64_t stopTime;  // of the last tag read
    ProbeStop stop;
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
            parser->file->tagSizeBias =
                static_cast<int32_t>(header.dataSize + FLV_TAG_HEADER_SIZE - stored);
            break;
        }
    }
    return FlvSetPosition(parser, start);
}

// Tags that carry media: configuration and frames. Metadata, channel configurations, command
// frames and sequence ends never complete a discovery.
static bool CarriesMedia(const FlvPacket *packet) {
    return packet->packetType == FLV_PACKET_SEQUENCE_START ||
           packet->packetType == FLV_PACKET_CODED_FRAMES;
}

// Whether the stream's decoders need the configuration record before the first frame.
static bool NeedsConfiguration(FlvCodec codec) {
    return FlvCodecEntryFor(codec).needsConfiguration;
}

static bool HasVideoConfiguration(const FlvParser *parser) {
    return parser->file->info.videoConfig != nullptr;
}

static bool HasAudioConfiguration(const FlvParser *parser) {
    return parser->file->info.audioConfig != nullptr;
}

// A video tag may complete the discovery; a stream whose decoder needs a configuration only
// with a stored one and a frame after it. Classic codecs other than AVC and HEVC give their
// picture size in the tag itself.
static bool DiscoverVideo(FlvParser *parser, const FlvPacket *packet, ProbedStream *video) {
    video->seen = true;
    video->codecId = packet->codecId;
    video->codec = packet->codec;
    if (!packet->isSequenceHeader) {
        video->baseTime = packet->time;
        if (!packet->isExHeader && !NeedsConfiguration(packet->codec)) {
            parser->file->info.width = static_cast<int32_t>(packet->width);
            parser->file->info.height = static_cast<int32_t>(packet->height);
        }
    }
    video->found = !NeedsConfiguration(packet->codec) ||
                   (HasVideoConfiguration(parser) && !packet->isSequenceHeader);
    if (packet->isSequenceHeader && !NeedsConfiguration(packet->codec))
        video->found = false;
    return video->found;
}

// The audio counterpart: classic formats other than AAC give their parameters in the tag's
// first byte, the others in their configuration or first frame.
static bool DiscoverAudio(FlvParser *parser, const FlvPacket *packet, ProbedStream *audio) {
    audio->seen = true;
    audio->codecId = packet->codecId;
    audio->codec = packet->codec;
    if (!packet->isSequenceHeader) {
        audio->baseTime = packet->time;
        if (!packet->isExHeader && !NeedsConfiguration(packet->codec)) {
            parser->file->info.sampleRate = packet->sampleRate;
            parser->file->info.bitsPerSample = packet->bitsPerSample;
            parser->file->info.channels = packet->channels;
        }
    }
    audio->found = !NeedsConfiguration(packet->codec) ||
                   (HasAudioConfiguration(parser) && !packet->isSequenceHeader);
    if (packet->isSequenceHeader && !NeedsConfiguration(packet->codec))
        audio->found = false;
    return audio->found;
}

// The body of a video metadata or audio channel configuration tag of the stream, read into the
// payload buffer from the tag before `position`; the position is kept.
static void ReadStreamInformation(FlvParser *parser, uint64_t tagPosition,
                                  const FlvPacket *packet) {
    if (!FlvBelongsToStream(FlvSelectionFor(parser, packet->kind), *packet))
        return;
    const uint64_t after = parser->position;
    const uint64_t body =
        tagPosition + FLV_TAG_SIZE_FIELD_SIZE + FLV_TAG_HEADER_SIZE + packet->payloadOffset;
    if (FlvSetPosition(parser, body) == FLV_OK &&
        FlvReadScratch(parser, body, packet->payloadSize) == FLV_OK) {
        if (packet->packetType == FLV_PACKET_METADATA)
            FlvOnScriptData(parser->payloadBuffer, packet->payloadSize, parser);
        else
            FlvOnChannelConfiguration(parser, parser->payloadBuffer, packet->payloadSize);
    }
    parser->position = after;
}

static bool DescribesStream(const FlvPacket *packet) {
    return (packet->kind == FLV_KIND_VIDEO && packet->packetType == FLV_PACKET_METADATA) ||
           (packet->kind == FLV_KIND_AUDIO && packet->packetType == FLV_PACKET_CHANNEL_CONFIG);
}

// What one pass of the probe has found, and the lowest track of each kind it passed over.
struct ProbeState {
    ProbedStream video;
    ProbedStream audio;
    bool firstFound;
    bool secondPass;
    bool anchored;  // a frame was found: the media time window runs from its time
    uint64_t anchorTime;
    ProbeTally tally;  // of the latest pass
    FlvPassedTracks passed;
    FlvInbandCandidate inband;  // the video stream's, while it has no record
};

static bool IsMp3Frame(const FlvPacket &packet) {
    return (packet.codec == FLV_CODEC_MP3 || packet.codec == FLV_CODEC_MP3_8K) &&
           !packet.isSequenceHeader;
}

// Whether the probe's handlers look at a tag's payload: script data, configuration, and the
// frames of the codecs whose parameters only a frame carries (MP3's until a frame header
// parses). The probe leaves every other payload unread, so that an open reads little more than
// the tags' headers.
static bool HandlersReadPayload(const FlvParser *parser, const FlvPacket &packet) {
    if (packet.kind == FLV_KIND_SCRIPT || packet.isSequenceHeader)
        return true;
    if (IsMp3Frame(packet))
        return parser->file->info.audioFrame.length == 0;
    return FlvCodecEntryFor(packet.codec).probeReadsFrames;
}

// Of an MP3 frame only its header is of use: it is read onto the stack, so that the probe of an
// MP3 stream allocates nothing.
static bool GiveMp3Header(FlvParser *parser, uint64_t payloadStart, const FlvPacket &packet) {
    uint8_t header[MPEG_AUDIO_HEADER_SIZE];
    const uint32_t length =
        packet.payloadSize < sizeof header ? packet.payloadSize : uint32_t(sizeof header);
    const uint64_t saved = parser->position;
    parser->position = payloadStart;
    const uint32_t read = FlvReadBytes(parser, header, length);
    parser->position = saved;
    return read == FLV_OK &&
           FlvDescribeAudioPayload(parser, packet.codec, header, length, false) == FLV_OK;
}

// The payload of the tag at `tagPosition` given to the probe's handler for it: script data to the
// metadata reader, the chosen streams' tags to the configuration handlers. False when that
// fails (a payload that cannot be read, a handler that cannot go on).
static bool GiveToHandlers(FlvParser *parser, uint64_t tagPosition, const FlvPacket &packet) {
    const uint64_t dataStart = tagPosition + FLV_TAG_SIZE_FIELD_SIZE + FLV_TAG_HEADER_SIZE;
    if (packet.kind == FLV_KIND_SCRIPT) {
        if (packet.dataSize == 0)
            return true;
        if (FlvReadScratch(parser, dataStart, packet.dataSize) != FLV_OK)
            return false;
        return FlvOnScriptData(parser->payloadBuffer, packet.dataSize, parser) != 0;
    }
    if (!packet.isDelivered)
        return true;
    if (IsMp3Frame(packet))
        return GiveMp3Header(parser, dataStart + packet.payloadOffset, packet);
    if (FlvReadScratch(parser, dataStart + packet.payloadOffset, packet.payloadSize) != FLV_OK)
        return false;
    if (packet.kind == FLV_KIND_VIDEO)
        return FlvDescribeVideoPayload(parser, packet.codec, parser->payloadBuffer,
                                       packet.payloadSize, packet.frameType,
                                       packet.isSequenceHeader != 0) == FLV_OK;
    return FlvDescribeAudioPayload(parser, packet.codec, parser->payloadBuffer, packet.payloadSize,
                                   packet.isSequenceHeader != 0) == FLV_OK;
}

static const char *StreamName(uint32_t kind) {
    return kind == FLV_KIND_VIDEO ? "video" : "audio";
}

// A stream whose tags the probe saw without completing its discovery: a stream whose decoder
// needs a configuration without its sequence header, or without a frame after it.
static void LogUnfinishedStream(const FlvParser *parser, const ProbedStream &stream,
                                const ProbeTally &tally, uint32_t kind) {
    if (stream.found || !stream.seen)
        return;
    FlvLog(parser,
           "%s codec %" PRIu32
           " passed over: no sequence header with a frame after it in the first %" PRIu32 " tags",
           StreamName(kind), stream.codecId, tally.tags);
    if (kind == FLV_KIND_VIDEO && FlvTakesInbandParameterSets(stream.codec) &&
        !parser->file->info.videoConfig)
        FlvLog(parser,
               "video codec %" PRIu32
               ": no key frame carries in-band parameter sets (%s) that give a configuration "
               "record either: no video stream is offered",
               stream.codecId, FlvInbandParameterSetNames(stream.codec));
}

static const char *StopReason(const ProbeTally &tally) {
    switch (tally.stop) {
        case ProbeStop::BothFound:
            return "both streams found";
        case ProbeStop::OtherAbsent:
            return "neither the file header nor onMetaData names such a stream";
        case ProbeStop::MediaTime:
            return "10 s of media past the first frame found";
        case ProbeStop::Bytes:
            return "8 MiB of tags read";
        case ProbeStop::ReadEnded:
            break;
    }
    return tally.readResult == FLV_E_END ? "end of data" : "read failed";
}

static void LogNoStream(const FlvParser *parser, const ProbeTally &tally) {
    FlvLog(parser,
           "no audio or video stream in the first %" PRIu32 " tags (%" PRIu32 " video, %" PRIu32
           " audio, %" PRIu32 " script, %" PRIu32 " other, %" PRIu32
           " empty); the probe stopped at byte %" PRIu64 " (%s)",
           tally.tags, tally.byKind[FLV_KIND_VIDEO], tally.byKind[FLV_KIND_AUDIO],
           tally.byKind[FLV_KIND_SCRIPT], tally.byKind[FLV_KIND_OTHER], tally.empty,
           tally.stopPosition, StopReason(tally));
}

// Discovery's decision when it ends with one kind found and not the other.
static void LogDiscovery(const FlvParser *parser, const ProbeState &state) {
    const ProbeTally &tally = state.tally;
    if (state.video.found == state.audio.found)
        return;
    const uint32_t missing = state.video.found ? FLV_KIND_AUDIO : FLV_KIND_VIDEO;
    FlvLog(parser,
           "discovery gave up on %s at byte %" PRIu64 " (tag time %" PRIu64 " ms, %" PRIu32
           " tags): %s",
           StreamName(missing), tally.stopPosition + FLV_TAG_SIZE_FIELD_SIZE,
           tally.stopTime / FLV_TIME_UNITS_PER_MS, tally.tags, StopReason(tally));
}

// Counts the tag; the first pass also logs a tag of an unknown type it passes over.
static void TallyPacket(const FlvParser *parser, const FlvPacket &packet, uint64_t tagPosition,
                        ProbeState *state) {
    ProbeTally &tally = state->tally;
    ++tally.tags;
    ++tally.byKind[packet.kind];
    if (packet.dataSize == 0)
        ++tally.empty;
    if (packet.kind == FLV_KIND_OTHER && !state->secondPass)
        FlvLog(parser, "tag of unknown type at byte %" PRIu64 " passed over",
               tagPosition + FLV_TAG_SIZE_FIELD_SIZE);
}

// Whether neither the file header nor onMetaData names a stream of `kind`.
static bool NamedNowhere(const FlvFile &file, uint32_t kind) {
    const bool video = kind == FLV_KIND_VIDEO;
    const uint32_t header = video ? FLV_HEADER_VIDEO : FLV_HEADER_AUDIO;
    const uint32_t meta = video ? FLV_META_NAMES_VIDEO : FLV_META_NAMES_AUDIO;
    return !(file.headerFlags & header) && !(file.metaStreams & meta);
}

// Why discovery stops before the tag at `position`, or false while it goes on: both kinds
// found, the one not found named nowhere, or the byte window used up.
static bool StopsBefore(const FlvParser *parser, const ProbeState &state, uint64_t position,
                        ProbeStop *stop) {
    const FlvFile &file = *parser->file;
    if (state.video.found && state.audio.found)
        *stop = ProbeStop::BothFound;
    else if ((state.video.found && NamedNowhere(file, FLV_KIND_AUDIO)) ||
             (state.audio.found && NamedNowhere(file, FLV_KIND_VIDEO)))
        *stop = ProbeStop::OtherAbsent;
    else if (position - file.dataOffset >= FLV_DISCOVERY_BYTES)
        *stop = ProbeStop::Bytes;
    else
        return false;
    return true;
}

// A media tag later than the media time window: the kind not found is given up there.
static bool PastMediaWindow(const ProbeState &state, const FlvPacket &packet) {
    return state.anchored && (packet.kind == FLV_KIND_VIDEO || packet.kind == FLV_KIND_AUDIO) &&
           packet.time > state.anchorTime + FLV_DISCOVERY_MEDIA_TIME;
}

// A video stream whose window held no sequence header with a frame after it: the record its
// first key frame's parameter sets give makes it, from that key frame on.
static void CompleteFromInband(FlvParser *parser, ProbeState *state) {
    FlvInbandCandidate &candidate = state->inband;
    if (state->video.found || !candidate.record || HasVideoConfiguration(parser)) {
        FlvDropInbandCandidate(&candidate);
        return;
    }
    const uint64_t position = candidate.tagPosition;
    const uint64_t time = candidate.time;
    if (!FlvUseInbandRecord(parser, state->video.codec, state->video.codecId, &candidate))
        return;
    state->video.found = true;
    state->video.baseTime = time;
    if (!state->firstFound || position < parser->file->firstMediaPos) {
        parser->file->firstMediaPos = position;
        state->firstFound = true;
    }
}

static void ProbePass(FlvParser *parser, ProbeState *state) {
    ProbedStream &video = state->video;
    ProbedStream &audio = state->audio;
    state->tally = {};
    state->tally.stop = ProbeStop::ReadEnded;
    for (;;) {
        const uint64_t tagPosition = parser->position;
        if (StopsBefore(parser, *state, tagPosition, &state->tally.stop))
            break;
        FlvPacket packet;
        uint32_t result = FlvReadPacket(parser, 0, &packet);
        if (result == FLV_OK && PastMediaWindow(*state, packet)) {
            parser->position = tagPosition;
            state->tally.stopTime = packet.time;
            state->tally.stop = ProbeStop::MediaTime;
            break;
        }
        // Enhanced headers that do not add up are logged with the unknown packet types below.
        const char *malformed = result == FLV_OK && packet.packetType != FLV_PACKET_UNKNOWN
                                    ? FlvMalformedReason(packet)
                                    : nullptr;
        if (result == FLV_OK && !malformed && HandlersReadPayload(parser, packet) &&
            !GiveToHandlers(parser, tagPosition, packet))
            result = FLV_E_IO;
        state->tally.readResult = result;
        if (result != FLV_OK)
            break;
        state->tally.stopTime = packet.time;
        TallyPacket(parser, packet, tagPosition, state);
        if (malformed) {
            if (!state->secondPass)
                FlvLog(parser, "%s tag at byte %" PRIu64 " passed over: %s",
                       StreamName(packet.kind), tagPosition + FLV_TAG_SIZE_FIELD_SIZE, malformed);
            continue;
        }
        if (packet.dataSize == 0)
            continue;
        if (packet.packetType == FLV_PACKET_UNKNOWN && !state->secondPass)
            FlvLog(parser,
                   "%s tag at byte %" PRIu64
                   " passed over: its enhanced header does not add up or names a packet type "
                   "this reader does not know",
                   StreamName(packet.kind), tagPosition + FLV_TAG_SIZE_FIELD_SIZE);
        if (DescribesStream(&packet))
            ReadStreamInformation(parser, tagPosition, &packet);
        FlvNoteTrack(parser, tagPosition, packet);
        if (!CarriesMedia(&packet) ||
            (packet.kind != FLV_KIND_VIDEO && packet.kind != FLV_KIND_AUDIO))
            continue;
        if (!FlvBelongsToStream(FlvSelectionFor(parser, packet.kind), packet)) {
            FlvNotePassedTrack(&state->passed, packet);
            continue;
        }
        bool completed = false;
        bool candidate = false;
        if (!video.found && packet.kind == FLV_KIND_VIDEO) {
            FlvFixStreamCodec(parser, packet);
            completed = DiscoverVideo(parser, &packet, &video);
            candidate = !completed && FlvWantsInbandParameterSets(parser, packet, state->inband) &&
                        FlvNoteInbandParameterSets(parser, tagPosition, packet, &state->inband);
        } else if (!audio.found && packet.kind == FLV_KIND_AUDIO) {
            FlvFixStreamCodec(parser, packet);
            completed = DiscoverAudio(parser, &packet, &audio);
        }
        // Delivery starts at the first discovered frame, after the configuration tags.
        if (completed && (!state->firstFound || tagPosition < parser->file->firstMediaPos)) {
            parser->file->firstMediaPos = tagPosition;
            state->firstFound = true;
        }
        // A key frame that can stand in for the missing sequence header starts the window too.
        if ((completed || candidate) && !state->anchored) {
            state->anchored = true;
            state->anchorTime = packet.time;
        }
    }
    CompleteFromInband(parser, state);
}

uint32_t FlvProbeStreams(FlvParser *parser) {
    ProbeState state = {};
    FlvBeginPassedTracks(&state.passed);
    parser->file->firstMediaPos = parser->file->dataOffset;
    FlvSelectDefaultTracks(parser->file);
    ProbePass(parser, &state);
    if (FlvSelectLowestTracks(parser->file, state.passed, state.video.found, state.audio.found) &&
        FlvSetPosition(parser, parser->file->dataOffset) == FLV_OK) {
        state.secondPass = true;
        ProbePass(parser, &state);
    }
    state.tally.stopPosition = parser->position;
    const ProbedStream &video = state.video;
    const ProbedStream &audio = state.audio;
    FlvSetPosition(parser, parser->file->firstMediaPos);
    LogDiscovery(parser, state);
    LogUnfinishedStream(parser, video, state.tally, FLV_KIND_VIDEO);
    LogUnfinishedStream(parser, audio, state.tally, FLV_KIND_AUDIO);
    FlvLogPassedTracks(parser, state.passed, FLV_KIND_VIDEO);
    FlvLogPassedTracks(parser, state.passed, FLV_KIND_AUDIO);
    if (!video.found && !audio.found) {
        LogNoStream(parser, state.tally);
        return FLV_E_NO_STREAMS;
    }
    if (video.found) {
        parser->file->info.flags |= FLV_INFO_VIDEO;
        parser->file->info.videoCodec =
            FlvStreamCodec(video.codec, video.codecId, parser->file->info.videoConfig,
                           parser->file->info.videoConfigSize);
        parser->file->info.videoCodecId = video.codecId;
        parser->file->info.videoTrackId = parser->file->videoSelection.trackId;
        if (parser->file->info.flags & FLV_INFO_FRAME_RATE)
            parser->file->videoFrameDuration =
                static_cast<uint64_t>(parser->file->info.frameDuration);
        else
            parser->file->videoFrameDuration =
                FlvEstimateFrameDuration(parser, video.baseTime, FLV_KIND_VIDEO);
    }
    if (audio.found) {
        parser->file->info.flags |= FLV_INFO_AUDIO;
        parser->file->info.audioCodec = audio.codec;
        parser->file->info.audioCodecId = audio.codecId;
        parser->file->info.audioTrackId = parser->file->audioSelection.trackId;
        parser->file->audioFrameDuration =
            FlvEstimateFrameDuration(parser, audio.baseTime, FLV_KIND_AUDIO);
    }
    return FLV_OK;
}

static bool CountsTowardEstimate(const FlvParser *parser, const FlvPacket *packet, uint32_t kind) {
    if (packet->kind != kind || packet->isSequenceHeader)
        return false;
    if (!FlvBelongsToStream(FlvSelectionFor(parser, kind), *packet))
        return false;
    if (packet->isExHeader && packet->packetType != FLV_PACKET_CODED_FRAMES)
        return false;
    return kind != FLV_KIND_VIDEO || !FlvIsCommandFrame(packet->frameType);
}

uint64_t FlvEstimateFrameDuration(FlvParser *parser, uint64_t baseTime, uint32_t kind) {
    const uint64_t start = parser->position;
    uint64_t counted = 0;
    uint64_t lastTime = 0;
    uint64_t result = 0;
    bool wentBack = false;
    // A stream that starts late has fewer than two frames in the first tags: the walk then
    // reads as many tags again from its first frame, within the discovery window.
    bool extended = false;
    uint32_t firstCounted = 0;
    for (uint32_t read = 0;; ++read) {
        if (read == FLV_PROBE_TAG_LIMIT)
            extended = counted < 2;
        if (read >= FLV_PROBE_TAG_LIMIT &&
            (!extended || (counted > 0 && read >= firstCounted + FLV_PROBE_TAG_LIMIT) ||
             parser->position - parser->file->dataOffset >= FLV_DISCOVERY_BYTES))
            break;
        FlvPacket packet;
        if (FlvReadPacket(parser, 0, &packet) != FLV_OK)
            break;
        if (extended && packet.time > baseTime + FLV_DISCOVERY_MEDIA_TIME)
            break;
        if (!CountsTowardEstimate(parser, &packet, kind))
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
        if (counted == 0)
            firstCounted = read;
        ++counted;
        lastTime = packet.time;
        if (counted > 1)
            result = (packet.time - baseTime) / (counted - 1);
    }
    parser->position = start;
    return result;
}

// A parser that owns a new, empty file record; null when either allocation fails.
static FlvParser *CreateParser(const FlvByteSource &source) {
    void *fileMemory = FlvMemAlloc(sizeof(FlvFile));
    void *parserMemory = FlvMemAlloc(sizeof(FlvParser));
    if (!fileMemory || !parserMemory) {
        FlvMemFree(fileMemory);
        FlvMemFree(parserMemory);
        return nullptr;
    }
    FlvFile *file = new (fileMemory) FlvFile{};
    file->source = source;
    FlvParser *parser = new (parserMemory) FlvParser{};
    parser->file = file;
    parser->ownsFile = true;
    return parser;
}

uint32_t FlvOpen(const FlvByteSource *source, FlvParser **opened) {
    if (opened)
        *opened = nullptr;
    if (!opened || !source || !source->read || !source->getLength)
        return FLV_E_INVALID_ARG;
    FlvParser *parser = CreateParser(*source);
    if (!parser)
        return FLV_E_NOMEM;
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
    FlvTimelineStart(parser);
    FlvScanFirstDuration(parser);
    const char *indexProblem = FlvIndexUnusableReason(parser);
    if (indexProblem)
        FlvLog(parser, "keyframe index not used: %s; seeks search the file", indexProblem);
    *opened = parser;
    return FLV_OK;
}
