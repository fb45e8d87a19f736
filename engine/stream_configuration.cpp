// Configuration changes inside a stream: recordings joined after a reconnection carry a new
// sequence start (another picture size, another sound format, even another codec) where the
// second part begins. Identical repeats, which many recorders send before every key frame, are
// no change.
#include "engine/stream_configuration.h"

#include <cinttypes>
#include <cstring>

#include "codec/memory.h"
#include "engine/sequence_headers.h"
#include "engine/track_list.h"
#include "engine/track_selection.h"

namespace {

// Follows, for video and audio separately, which codec and record the handed packets belong to.
// FlvNoteConfiguration compares a packet with `inUse` and on a difference replaces it, marks the
// packet's header and keeps the change by file position. FlvConfigurationAfterSeek picks from the
// kept changes and sets `pending`, which the next frame of that codec turns into the header's
// mark. A configuration without `isLater` stands for the first one, whose codec and record stay in
// the file's info. `inUse` and the kept changes own separate copies of their records.
bool IsVideo(uint32_t kind) {
    return kind == FLV_KIND_VIDEO;
}

// Emptying the struct clears `isLater` too, so it stands for the first configuration again; that
// one's record belongs to the file's info and is not freed here.
void FreeConfiguration(FlvConfiguration *config) {
    FlvMemFree(config->record);
    *config = {};
}

// The codec and record a configuration stands for; the first one's are the description's.
struct ConfigView {
    FlvCodec codec;
    const uint8_t *record;
    uint32_t size;
};

// The view borrows its record, so it must not be used once the configuration or the file's info
// frees it.
ConfigView ViewOf(const FlvFile &file, uint32_t kind, const FlvConfiguration &config) {
    if (config.isLater)
        return {config.codec, config.record, config.size};
    const FlvStreamInfo &info = file.info;
    if (IsVideo(kind))
        return {info.videoCodec, info.videoConfig, info.videoConfigSize};
    return {info.audioCodec, info.audioConfig, info.audioConfigSize};
}

bool SameRecord(const ConfigView &view, const uint8_t *record, uint32_t size) {
    // Two missing records match, a missing and a present one do not; memcmp is never given null.
    if (!view.record || !record)
        return !view.record && !record;
    return view.size == size && std::memcmp(view.record, record, size) == 0;
}

// A copy of `from` in `to`, its record duplicated; false when out of memory.
bool CopyConfiguration(const FlvConfiguration &from, FlvConfiguration *to) {
    *to = from;
    // Until this line both structs point at one record, which would then be freed twice.
    to->record = from.record ? FlvCopyRecord(from.record, from.size) : nullptr;
    return !from.record || to->record;
}

// Keeps a change found at `position` in order of position, once.
void NoteChange(FlvStreamConfigs *configs, uint64_t position, const FlvConfiguration &config) {
    uint32_t at = 0;
    while (at < configs->changeCount && configs->changes[at].position < position)
        ++at;
    if (at < configs->changeCount && configs->changes[at].position == position)
        return;
    // With the list full, playback still switches, but a later seek does not know of this change.
    if (configs->changeCount >= FLV_CONFIG_CHANGE_LIMIT)
        return;
    FlvConfigChange change = {position, {}};
    // Copied before the list is touched, so a failure leaves it as it was.
    if (!CopyConfiguration(config, &change.config))
        return;
    // With changes at 100 and 300, one at 200 gets `at` 1 and the entry for 300 moves to index 2.
    std::memmove(&configs->changes[at + 1], &configs->changes[at],
                 (configs->changeCount - at) * sizeof(FlvConfigChange));
    configs->changes[at] = change;
    ++configs->changeCount;
}

// The configuration a packet brings: its codec and record (or the first one, when they are the
// first's). False when the record cannot be read or kept.
bool ConfigurationOf(FlvParser *parser, const FlvPacket &packet, const uint8_t *record,
                     uint32_t size, FlvConfiguration *config) {
    const FlvFile &file = *parser->file;
    const ConfigView first = ViewOf(file, packet.kind, FlvConfiguration{});
    // A stream that goes back to its first configuration gets an empty one, without a second copy
    // of the record.
    if (packet.codec == first.codec && SameRecord(first, record, size)) {
        *config = {};
        return true;
    }
    *config = {};
    config->isLater = 1;
    config->codec = packet.codec;
    config->codecId = packet.codecId;
    // Only classic audio tags carry rate, sample size and channels in their codec byte.
    if (!IsVideo(packet.kind) && !packet.isExHeader) {
        config->sampleRate = packet.sampleRate;
        config->bitsPerSample = packet.bitsPerSample;
        config->channels = packet.channels;
    }
    if (!record)
        return true;
    // The caller's record lies in the scratch buffer, which the next scratch read overwrites.
    config->record = FlvCopyRecord(record, size);
    config->size = size;
    return config->record != nullptr;
}

}  // namespace

void FlvNoteConfiguration(FlvParser *parser, uint64_t field, const FlvPacket &packet,
                          FlvPacketHeader *header) {
    FlvFile *file = parser->file;
    FlvStreamConfigs *configs = &file->configs[FlvKindSlot(packet.kind)];
    const FlvCodec streamCodec =
        IsVideo(packet.kind) ? file->info.videoCodec : file->info.audioCodec;
    // Measured against the stream's described codec, not the one in use, and set before the early
    // returns. isNewConfiguration is only ever raised here, so the caller must hand it in cleared.
    header->isOtherCodec = packet.codec != streamCodec ? 1 : 0;
    const ConfigView inUse = ViewOf(*file, packet.kind, configs->inUse);
    const uint8_t *record = nullptr;
    uint32_t size = 0;
    if (packet.isSequenceHeader) {
        // A field at 1000 with a payload offset of 5 puts the payload at 1000 + 4 + 11 + 5 = 1020.
        const uint64_t body =
            field + FLV_TAG_SIZE_FIELD_SIZE + FLV_TAG_HEADER_SIZE + packet.payloadOffset;
        // A record that cannot be read now is taken for the one in use.
        if (FlvReadScratch(parser, body, packet.payloadSize) != FLV_OK)
            return;
        record = parser->payloadBuffer;
        size = packet.payloadSize;
        // `pending` survives a repeated sequence start, so the mark waits for the first frame.
        if (packet.codec == inUse.codec && SameRecord(inUse, record, size))
            return;
    } else if (packet.codec == inUse.codec) {
        if (configs->pending) {
            configs->pending = 0;
            header->isNewConfiguration = 1;
        }
        return;
    }
    FlvConfiguration config;
    // On failure `inUse` stays, so the next packet that differs tries again.
    if (!ConfigurationOf(parser, packet, record, size, &config)) {
        FlvLog(parser, "%s configuration at byte %" PRIu64 " not taken: no memory for it",
               IsVideo(packet.kind) ? "video" : "audio", field + FLV_TAG_SIZE_FIELD_SIZE);
        return;
    }
    FreeConfiguration(&configs->inUse);
    configs->inUse = config;
    configs->pending = 0;
    // NoteChange duplicates the record, so freeing `inUse` later leaves the list intact.
    NoteChange(configs, field, config);
    header->isNewConfiguration = 1;
    FlvLog(parser, "%s configuration changes at byte %" PRIu64 " (%s, %" PRIu32 " bytes of record)",
           IsVideo(packet.kind) ? "video" : "audio", field + FLV_TAG_SIZE_FIELD_SIZE,
           FlvCodecEntryFor(packet.codec).name, size);
}

void FlvRestoreConfigurationChange(FlvParser *parser, uint32_t kind) {
    // `inUse` already holds the configuration, so a comparison would find no change; the flag
    // brings the mark back on the next frame of that codec.
    parser->file->configs[FlvKindSlot(kind)].pending = 1;
}

void FlvConfigurationAfterSeek(FlvParser *parser) {
    FlvFile *file = parser->file;
    for (uint32_t slot = 0; slot < 2; ++slot) {
        const uint32_t kind = slot == 0 ? FLV_KIND_VIDEO : FLV_KIND_AUDIO;
        FlvStreamConfigs *configs = &file->configs[slot];
        FlvConfiguration inForce = FlvConfiguration{};
        for (uint32_t i = 0; i < configs->changeCount; ++i) {
            // The list is sorted, so the last match wins. With changes at 1000 and 5000 and the
            // parser at 5000, the one at 1000 is in force; the tag at 5000 is still to be read and
            // brings its own.
            if (configs->changes[i].position < parser->position)
                inForce = configs->changes[i].config;
        }
        const ConfigView now = ViewOf(*file, kind, configs->inUse);
        const ConfigView then = ViewOf(*file, kind, inForce);
        if (now.codec == then.codec && SameRecord(now, then.record, then.size))
            continue;
        FlvConfiguration copy;
        // `inForce` only borrows the list's record. Copying it before the old one is freed keeps
        // `inUse` whole when memory runs out.
        if (!CopyConfiguration(inForce, &copy))
            continue;
        FreeConfiguration(&configs->inUse);
        configs->inUse = copy;
        configs->pending = 1;
    }
}

void FlvResetConfigurations(FlvFile *file, uint32_t kind) {
    FlvStreamConfigs *configs = &file->configs[FlvKindSlot(kind)];
    FreeConfiguration(&configs->inUse);
    for (uint32_t i = 0; i < configs->changeCount; ++i)
        FlvMemFree(configs->changes[i].config.record);
    // Entries past the count keep stale record pointers and must not be read.
    configs->changeCount = 0;
    configs->pending = 0;
}

void FlvFreeConfigurations(FlvFile *file) {
    FlvResetConfigurations(file, FLV_KIND_VIDEO);
    FlvResetConfigurations(file, FLV_KIND_AUDIO);
}

uint32_t FlvGetConfigurationInfo(const FlvParser *parser, uint32_t kind, FlvStreamInfo *out) {
    if (!parser || !out || (kind != FLV_KIND_VIDEO && kind != FLV_KIND_AUDIO))
        return FLV_E_INVALID_ARG;
    const uint32_t result = FlvGetStreamInfo(parser, out);
    const FlvFile &file = *parser->file;
    const FlvConfiguration &config = file.configs[FlvKindSlot(kind)].inUse;
    if (result != FLV_OK || !config.isLater)
        return result;
    // Described by the probe's own code, as if the stream had begun with this configuration.
    FlvStreamInfo own = {};
    uint32_t described = FLV_OK;
    if (IsVideo(kind)) {
        own.videoCodec = config.codec;
        own.videoCodecId = config.codecId;
        own.videoTrackId = file.videoSelection.trackId;
        if (config.record)
            described = FlvDescribeVideoInto(nullptr, &own, config.codec, config.record,
                                             config.size, 0, true);
    } else {
        own.audioCodec = config.codec;
        own.audioCodecId = config.codecId;
        own.audioTrackId = file.audioSelection.trackId;
        own.sampleRate = config.sampleRate;
        own.bitsPerSample = config.bitsPerSample;
        own.channels = config.channels;
        if (config.record) {
            // The classic tag's rate is dropped when there is a record, so any rate reported comes
            // from describing it.
            own.sampleRate = 0;
            described =
                FlvDescribeAudioInto(nullptr, &own, config.codec, config.record, config.size, true);
        }
    }
    if (described != FLV_OK) {
        FlvFreeStreamInfo(&own);
        // `out` was already filled by FlvGetStreamInfo, so it is released as well when an error is
        // returned.
        FlvFreeStreamInfo(out);
        return described;
    }
    FlvMoveTrackFields(kind, &own, out);
    FlvFreeStreamInfo(&own);
    return FLV_OK;
}
