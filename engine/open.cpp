// Opening a parser: file header, PreviousTagSize bias, stream probe and the duration scan that
// follows a file while it grows.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "engine/codec_table.h"
#include "engine/flv.h"
#include "engine/flv_internal.h"
#include "engine/sequence_headers.h"
#include "engine/timeline.h"

namespace {

// What the probe has learnt about one stream so far.
struct ProbedStream {
    bool seen;  // a frame or sequence header of the stream was read
    bool found;
    uint32_t codecId;
    uint64_t baseTime;  // time of the tag that completed the discovery
};

// What a probe pass read, for the log when it finds less than the file holds.
struct ProbeTally {
    uint32_t tags;
    uint32_t byKind[4];  // indexed by FLV_KIND_*
    uint32_t empty;
    uint32_t readResult;  // of the read that ended the pass; FLV_OK when the limit did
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

// Tags that carry media: configuration and frames. Metadata, channel configurations, command
// frames and sequence ends never complete a discovery.
static bool CarriesMedia(const FlvPacket *packet) {
    return packet->packetType == FLV_PACKET_SEQUENCE_START ||
           packet->packetType == FLV_PACKET_CODED_FRAMES;
}

// Whether the stream's decoders need the configuration record before the first frame.
static bool NeedsVideoConfiguration(uint32_t codecId) {
    return FlvCodecEntryFor(FlvCodecFromTag(FLV_KIND_VIDEO, codecId, FlvIsFourCc(codecId)))
        .needsConfiguration;
}

static bool HasVideoConfiguration(const FlvParser *parser) {
    return parser->info.videoConfig != nullptr;
}

static bool NeedsAudioConfiguration(uint32_t codecId) {
    return FlvCodecEntryFor(FlvCodecFromTag(FLV_KIND_AUDIO, codecId, FlvIsFourCc(codecId)))
        .needsConfiguration;
}

static bool HasAudioConfiguration(const FlvParser *parser) {
    return parser->info.audioConfig != nullptr;
}

// A video tag may complete the discovery; a stream whose decoder needs a configuration only
// with a stored one and a frame after it. Classic codecs other than AVC and HEVC give their
// picture size in the tag itself.
static bool DiscoverVideo(FlvParser *parser, const FlvPacket *packet, ProbedStream *video) {
    video->seen = true;
    video->codecId = packet->codecId;
    if (!packet->isSequenceHeader) {
        video->baseTime = packet->time;
        if (!packet->isExHeader && !NeedsVideoConfiguration(packet->codecId)) {
            parser->info.width = static_cast<int32_t>(packet->width);
            parser->info.height = static_cast<int32_t>(packet->height);
        }
    }
    video->found = !NeedsVideoConfiguration(packet->codecId) ||
                   (HasVideoConfiguration(parser) && !packet->isSequenceHeader);
    if (packet->isSequenceHeader && !NeedsVideoConfiguration(packet->codecId))
        video->found = false;
    return video->found;
}

// The audio counterpart: classic formats other than AAC give their parameters in the tag's
// first byte, the others in their configuration or first frame.
static bool DiscoverAudio(FlvParser *parser, const FlvPacket *packet, ProbedStream *audio) {
    audio->seen = true;
    audio->codecId = packet->codecId;
    if (!packet->isSequenceHeader) {
        audio->baseTime = packet->time;
        if (!packet->isExHeader && !NeedsAudioConfiguration(packet->codecId)) {
            parser->info.sampleRate = packet->sampleRate;
            parser->info.bitsPerSample = packet->bitsPerSample;
            parser->info.channels = packet->channels;
        }
    }
    audio->found = !NeedsAudioConfiguration(packet->codecId) ||
                   (HasAudioConfiguration(parser) && !packet->isSequenceHeader);
    if (packet->isSequenceHeader && !NeedsAudioConfiguration(packet->codecId))
        audio->found = false;
    return audio->found;
}

static void InstallProbeHandlers(FlvParser *parser) {
    parser->onScript = FlvOnScriptData;
    parser->onVideo = FlvOnVideoConfiguration;
    parser->onAudio = FlvOnAudioConfiguration;
    parser->callbackUser = parser;
}

static void ClearHandlers(FlvParser *parser) {
    parser->onScript = nullptr;
    parser->onVideo = nullptr;
    parser->onAudio = nullptr;
    parser->callbackUser = nullptr;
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
        FlvReadPayload(parser, packet->payloadSize) == FLV_OK) {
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
    uint32_t otherVideoTrack;  // UINT32_MAX: none seen
    uint32_t otherAudioTrack;
    bool secondPass;
    ProbeTally tally;  // of the latest pass
    // Tracks of each kind (video, audio) seen with media but not taken, for the log; track ids
    // are one byte.
    uint64_t passedTracks[2][4];
};

// The selection the first media tag of the stream's track fixes the codec of.
static void FixCodec(FlvParser *parser, const FlvPacket *packet) {
    FlvTrackSelection *selection =
        packet->kind == FLV_KIND_AUDIO ? &parser->audioSelection : &parser->videoSelection;
    if (selection->codecId == FLV_CODEC_ANY)
        selection->codecId = packet->codecId;
}

static void NoteOtherTrack(const FlvPacket *packet, ProbeState *state) {
    const bool audio = packet->kind == FLV_KIND_AUDIO;
    uint32_t *lowest = audio ? &state->otherAudioTrack : &state->otherVideoTrack;
    if (packet->trackId < *lowest)
        *lowest = packet->trackId;
    const uint32_t track = packet->trackId & 0xFF;
    state->passedTracks[audio ? 1 : 0][track / 64] |= uint64_t(1) << (track % 64);
}

// One line per kind naming the tracks whose tags the stream leaves out.
static void LogPassedTracks(const FlvParser *parser, const ProbeState &state, uint32_t kind) {
    const uint64_t *passed = state.passedTracks[kind == FLV_KIND_AUDIO ? 1 : 0];
    const uint32_t chosen = FlvSelectionFor(parser, kind).trackId;
    char list[160] = "";
    size_t used = 0;
    for (uint32_t track = 0; track < 256 && used + 8 < sizeof list; ++track) {
        if (track == chosen || !(passed[track / 64] >> (track % 64) & 1))
            continue;
        int written =
            std::snprintf(list + used, sizeof list - used, "%s%" PRIu32, used ? ", " : "", track);
        if (written > 0)
            used += size_t(written);
    }
    if (used > 0)
        FlvLog(parser, "%s tracks %s passed over: the stream is track %" PRIu32,
               kind == FLV_KIND_VIDEO ? "video" : "audio", list, chosen);
}

// Whether the probe's handlers look at a tag's payload: script data, configuration, and the
// frames of the codecs whose parameters only a frame carries. The probe leaves every other
// payload unread, so that an open reads little more than the tags' headers.
static bool HandlersReadPayload(const FlvPacket &packet) {
    if (packet.kind == FLV_KIND_SCRIPT || packet.isSequenceHeader)
        return true;
    return FlvCodecEntryFor(
               FlvCodecFromTag(packet.kind, packet.codecId, FlvIsFourCc(packet.codecId)))
        .probeReadsFrames;
}

// The tag before `position`, at `tagPosition`, read once more, delivered to the handlers; false
// when that fails (a handler that cannot go on, a payload that cannot be read).
static bool ReadAgainWithDelivery(FlvParser *parser, uint64_t tagPosition) {
    const uint64_t after = parser->position;
    parser->position = tagPosition;
    if (FlvReadPacket(parser, 0, nullptr, 1) != FLV_OK)
        return false;
    parser->position = after;
    return true;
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

static void ProbePass(FlvParser *parser, ProbeState *state) {
    ProbedStream &video = state->video;
    ProbedStream &audio = state->audio;
    state->tally = {};
    for (uint32_t read = 0; read < FLV_PROBE_TAG_LIMIT && !(video.found && audio.found); ++read) {
        const uint64_t tagPosition = parser->position;
        FlvPacket packet;
        uint32_t result = FlvReadPacket(parser, 0, &packet, 0);
        if (result == FLV_OK && HandlersReadPayload(packet) &&
            !ReadAgainWithDelivery(parser, tagPosition))
            result = FLV_E_IO;
        state->tally.readResult = result;
        if (result != FLV_OK)
            break;
        TallyPacket(parser, packet, tagPosition, state);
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
        if (!CarriesMedia(&packet) ||
            (packet.kind != FLV_KIND_VIDEO && packet.kind != FLV_KIND_AUDIO))
            continue;
        if (!FlvBelongsToStream(FlvSelectionFor(parser, packet.kind), packet)) {
            NoteOtherTrack(&packet, state);
            continue;
        }
        bool completed = false;
        if (!video.found && packet.kind == FLV_KIND_VIDEO) {
            FixCodec(parser, &packet);
            completed = DiscoverVideo(parser, &packet, &video);
        } else if (!audio.found && packet.kind == FLV_KIND_AUDIO) {
            FixCodec(parser, &packet);
            completed = DiscoverAudio(parser, &packet, &audio);
        }
        // Delivery starts at the first discovered frame, after the configuration tags.
        if (completed && (!state->firstFound || tagPosition < parser->firstMediaPos)) {
            parser->firstMediaPos = tagPosition;
            state->firstFound = true;
        }
    }
}

// A kind without track 0 among the first tags takes its lowest track in a second pass.
static bool ChooseOtherTracks(FlvParser *parser, ProbeState *state) {
    bool again = false;
    if (!state->video.found && state->otherVideoTrack != UINT32_MAX) {
        parser->videoSelection = {1, state->otherVideoTrack, FLV_CODEC_ANY};
        again = true;
    }
    if (!state->audio.found && state->otherAudioTrack != UINT32_MAX) {
        parser->audioSelection = {1, state->otherAudioTrack, FLV_CODEC_ANY};
        again = true;
    }
    return again;
}

uint32_t FlvProbeStreams(FlvParser *parser) {
    ProbeState state = {};
    state.otherVideoTrack = UINT32_MAX;
    state.otherAudioTrack = UINT32_MAX;
    parser->firstMediaPos = parser->dataOffset;
    // Track 0 is every kind's default; its first media tag fixes the codec.
    parser->videoSelection = {1, 0, FLV_CODEC_ANY};
    parser->audioSelection = {1, 0, FLV_CODEC_ANY};
    InstallProbeHandlers(parser);
    ProbePass(parser, &state);
    if (ChooseOtherTracks(parser, &state) && FlvSetPosition(parser, parser->dataOffset) == FLV_OK) {
        state.secondPass = true;
        ProbePass(parser, &state);
    }
    ClearHandlers(parser);
    state.tally.stopPosition = parser->position;
    const ProbedStream &video = state.video;
    const ProbedStream &audio = state.audio;
    FlvSetPosition(parser, parser->firstMediaPos);
    LogUnfinishedStream(parser, video, state.tally, FLV_KIND_VIDEO);
    LogUnfinishedStream(parser, audio, state.tally, FLV_KIND_AUDIO);
    LogPassedTracks(parser, state, FLV_KIND_VIDEO);
    LogPassedTracks(parser, state, FLV_KIND_AUDIO);
    if (!video.found && !audio.found) {
        LogNoStream(parser, state.tally);
        return FLV_E_NO_STREAMS;
    }
    if (video.found) {
        parser->info.flags |= FLV_INFO_VIDEO;
        parser->info.videoCodec =
            FlvCodecFromTag(FLV_KIND_VIDEO, video.codecId, FlvIsFourCc(video.codecId));
        parser->info.videoCodecId = video.codecId;
        parser->info.videoTrackId = parser->videoSelection.trackId;
        if (parser->info.flags & FLV_INFO_FRAME_RATE)
            parser->videoFrameDuration = static_cast<uint64_t>(parser->info.frameDuration);
        else
            parser->videoFrameDuration =
                FlvEstimateFrameDuration(parser, video.baseTime, FLV_KIND_VIDEO);
    }
    if (audio.found) {
        parser->info.flags |= FLV_INFO_AUDIO;
        parser->info.audioCodec =
            FlvCodecFromTag(FLV_KIND_AUDIO, audio.codecId, FlvIsFourCc(audio.codecId));
        parser->info.audioCodecId = audio.codecId;
        parser->info.audioTrackId = parser->audioSelection.trackId;
        parser->audioFrameDuration =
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
    for (uint32_t read = 0; read < FLV_PROBE_TAG_LIMIT; ++read) {
        FlvPacket packet;
        if (FlvReadPacket(parser, 0, &packet, 0) != FLV_OK)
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

// Reads the tags from `position` to the end of the data for the latest end on the time line.
// The duration only grows, unless `replace` is set (the stretches changed since the window was
// last read) or the window itself shows stretches not known before.
static void ScanWindow(FlvParser *parser, bool replace) {
    const uint32_t stretchesBefore = parser->timeline.count;
    FlvTimelineWalk walk = {};
    bool checked = false;
    bool found = false;
    uint64_t latest = 0;
    uint64_t field = parser->position;
    FlvPacket packet;
    while (FlvReadPacket(parser, 0, &packet, 0) == FLV_OK) {
        if (!checked && FlvIsTimedTag(parser, &packet)) {
            FlvTimelineCheckWindow(parser, field, &packet);
            checked = true;
        }
        FlvTimelineObserve(parser, &walk, field, &packet);
        const uint64_t end = FlvTimelineTime(parser, field, TagEndTime(parser, &packet));
        if (!found || end > latest)
            latest = end;
        found = true;
        field = parser->position;
    }
    if (found &&
        (replace || parser->timeline.count != stretchesBefore || latest > parser->duration))
        parser->duration = latest;
}

// The window at the end of the first `length` bytes; `position` is left anywhere.
static uint32_t ScanTail(FlvParser *parser, uint64_t length, bool replace) {
    const uint64_t windowStart = parser->dataOffset + FLV_DURATION_WINDOW;
    const uint64_t start =
        length >= windowStart ? length - FLV_DURATION_WINDOW : parser->dataOffset;
    FlvSetPosition(parser, start);
    if (FlvResyncNearest(parser) != FLV_OK)
        return FLV_E_NOSYNC;
    ScanWindow(parser, replace);
    return FLV_OK;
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
    const uint32_t result = ScanTail(parser, length, false);
    parser->position = saved;
    if (result != FLV_OK)
        return result;
    parser->scannedLength = length;
    return FLV_OK;
}

void FlvRescanDuration(FlvParser *parser) {
    if (parser->scannedLength == 0)
        return;
    const uint64_t saved = parser->position;
    ScanTail(parser, parser->scannedLength, true);
    parser->position = saved;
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
    if (result == FLV_OK)
        FlvTimelineStart(parser);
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
