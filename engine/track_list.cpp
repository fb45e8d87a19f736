// The track list. Each track's description is filled by the same code as the stream's, from the
// tags of that track alone; the stream's own description stays what the probe made it, so the
// default tracks play exactly as they would without the list.
#include "engine/track_list.h"

#include <cstring>

#include "codec/memory.h"
#include "engine/codec_table.h"
#include "engine/flv.h"
#include "engine/sequence_headers.h"
#include "engine/stream_configuration.h"
#include "engine/track_selection.h"

namespace {

bool IsVideo(uint32_t kind) {
    return kind == FLV_KIND_VIDEO;
}

// Video first, each kind by track id.
bool Before(uint32_t kind, uint32_t trackId, const FlvTrack &track) {
    // Entries of different kinds never compare by id: video 7 goes before audio 0. Equal kind and
    // id give false, but Add is reached only after Find has failed, so the list holds no
    // duplicates.
    if (kind != track.kind)
        return IsVideo(kind);
    return trackId < track.trackId;
}

// The track seen as a chosen selection, so that FlvBelongsToStream can test a tag against a listed
// track as it does against the stream's.
FlvTrackSelection SelectionOf(const FlvTrack &track) {
    return {1, track.trackId, track.codecId, track.codec};
}

// Kind and id together are the key, since video 0 and audio 0 are separate tracks. The pointer
// goes into the array itself, so a later Add may leave it on a different track.
FlvTrack *Find(FlvFile *file, uint32_t kind, uint32_t trackId) {
    for (uint32_t i = 0; i < file->trackCount; ++i) {
        if (file->tracks[i].kind == kind && file->tracks[i].trackId == trackId)
            return &file->tracks[i];
    }
    return nullptr;
}

// The new track in its place in the list; null when the list is full.
FlvTrack *Add(FlvFile *file, const FlvPacket &packet) {
    if (file->trackCount >= FLV_TRACK_LIMIT)
        return nullptr;
    uint32_t at = 0;
    // With video 0 and audio 0 listed, a new video 1 passes video 0, stops at audio 0 and takes
    // index 1; audio 0 moves to index 2.
    while (at < file->trackCount && !Before(packet.kind, packet.trackId, file->tracks[at]))
        ++at;
    std::memmove(&file->tracks[at + 1], &file->tracks[at],
                 (file->trackCount - at) * sizeof(FlvTrack));
    ++file->trackCount;
    // The slot still holds the bytes of the entry that was shifted up, configuration pointers
    // included. They belong to the shifted entry now, so the slot is cleared without freeing them.
    FlvTrack *track = &file->tracks[at];
    *track = {};
    track->kind = packet.kind;
    track->trackId = packet.trackId;
    track->codecId = packet.codecId;
    track->codec = packet.codec;
    FlvStreamInfo &info = track->info;
    if (IsVideo(packet.kind)) {
        info.flags = FLV_INFO_VIDEO;
        info.videoCodec = packet.codec;
        info.videoCodecId = packet.codecId;
        info.videoTrackId = packet.trackId;
    } else {
        info.flags = FLV_INFO_AUDIO;
        info.audioCodec = packet.codec;
        info.audioCodecId = packet.codecId;
        info.audioTrackId = packet.trackId;
    }
    return track;
}

// What of the tag's payload the track's description still needs.
bool NeedsPayload(const FlvTrack &track, const FlvPacket &packet) {
    // A zero width, sample rate or frame length and a null configuration mean "not described yet".
    // Once filled, they stop further payload reads, so the first usable tag decides. Channel
    // configurations have no such mark and are read every time.
    const FlvStreamInfo &info = track.info;
    if (packet.packetType == FLV_PACKET_CHANNEL_CONFIG)
        return true;
    if (packet.isSequenceHeader)
        return IsVideo(track.kind) ? info.videoConfig == nullptr : info.audioConfig == nullptr;
    if (IsVideo(track.kind))
        return FlvCodecEntryFor(track.codec).probeReadsFrames && info.width == 0;
    // The sample rate can't serve as the mark here: FromTagHeader runs first and may have set it
    // from the tag header already.
    if (track.codec == FLV_CODEC_MP3 || track.codec == FLV_CODEC_MP3_8K)
        return info.audioFrame.length == 0;
    return FlvCodecEntryFor(track.codec).probeReadsFrames && info.sampleRate == 0;
}

// A classic tag of a codec without a configuration gives its parameters in the tag itself.
void FromTagHeader(FlvTrack *track, const FlvPacket &packet) {
    FlvStreamInfo &info = track->info;
    // For a codec that needs a configuration, the fields stay zero until its payload is described.
    if (packet.isExHeader || packet.isSequenceHeader ||
        FlvCodecEntryFor(track->codec).needsConfiguration)
        return;
    if (IsVideo(track->kind)) {
        if (info.width == 0) {
            info.width = static_cast<int32_t>(packet.width);
            info.height = static_cast<int32_t>(packet.height);
        }
    } else if (info.sampleRate == 0) {
        // The three values come from the same tag and are guarded by the sample rate alone, so
        // values of different tags are never mixed.
        info.sampleRate = packet.sampleRate;
        info.bitsPerSample = packet.bitsPerSample;
        info.channels = packet.channels;
    }
}

void FromPayload(FlvParser *parser, FlvTrack *track, uint64_t tagPosition,
                 const FlvPacket &packet) {
    // `tagPosition` is that of the PreviousTagSize field, 4 bytes before the 11-byte tag header.
    // With a tag at 1000 and a payload offset of 5, the body starts at 1000 + 4 + 11 + 5 = 1020.
    const uint64_t body =
        tagPosition + FLV_TAG_SIZE_FIELD_SIZE + FLV_TAG_HEADER_SIZE + packet.payloadOffset;
    // A cut, empty or unreadable payload leaves the description as it was, so NeedsPayload can ask
    // again at the track's next tag.
    if (packet.isCut || packet.payloadSize == 0 ||
        FlvReadScratch(parser, body, packet.payloadSize) != FLV_OK)
        return;
    const uint8_t *payload = parser->payloadBuffer;
    FlvStreamInfo *info = &track->info;
    if (packet.packetType == FLV_PACKET_CHANNEL_CONFIG)
        FlvDescribeChannelsInto(info, payload, packet.payloadSize);
    else if (IsVideo(track->kind))
        FlvDescribeVideoInto(nullptr, info, track->codec, payload, packet.payloadSize,
                             packet.frameType, packet.isSequenceHeader != 0);
    else
        FlvDescribeAudioInto(nullptr, info, track->codec, payload, packet.payloadSize,
                             packet.isSequenceHeader != 0);
}

// Compares the id only, not whether a stream of this kind exists. Callers check the kind's flag in
// the description as well.
bool IsStream(const FlvFile &file, const FlvTrack &track) {
    return FlvSelectionFor(file, track.kind).trackId == track.trackId;
}

// One track's part of the tag; `reported` for the part the tag reader reports, which is the
// stream's while the probe has not chosen its track.
void NoteTrackPart(FlvParser *parser, uint64_t tagPosition, const FlvPacket &packet,
                   bool reported) {
    if ((packet.kind != FLV_KIND_VIDEO && packet.kind != FLV_KIND_AUDIO) || packet.dataSize == 0)
        return;
    const bool media = packet.packetType == FLV_PACKET_SEQUENCE_START ||
                       packet.packetType == FLV_PACKET_CODED_FRAMES;
    // A channel configuration adds to a track already listed but never lists one: it doesn't count
    // as media, so for an unknown track it is dropped below.
    const bool describes =
        packet.kind == FLV_KIND_AUDIO && packet.packetType == FLV_PACKET_CHANNEL_CONFIG;
    if (!media && !describes)
        return;
    if (IsVideo(packet.kind) && FlvIsCommandFrame(packet.frameType))
        return;
    FlvFile *file = parser->file;
    FlvTrack *track = Find(file, packet.kind, packet.trackId);
    if (!track) {
        if (!media || !(track = Add(file, packet)))
            return;
    } else if (!FlvBelongsToStream(SelectionOf(*track), packet)) {
        // The id is known but the tag doesn't match the entry, for example in its codec. The entry
        // keeps the codec of the tag that created it.
        return;
    }
    // The stream's track: the probe describes it in the file's description.
    const FlvTrackSelection &stream = FlvSelectionFor(parser, packet.kind);
    // This comes after Add on purpose: the stream's track gets its place in the list, while its
    // entry stays undescribed and FlvGetTrackInfo answers from the file's description.
    if ((reported || stream.chosen) && FlvBelongsToStream(stream, packet))
        return;
    if (media)
        FromTagHeader(track, packet);
    if (NeedsPayload(*track, packet)) {
        // The payload is read out of order, so the position is put back for the caller's walk
        // through the tags.
        const uint64_t position = parser->position;
        FromPayload(parser, track, tagPosition, packet);
        parser->position = position;
    }
}

// The part of track `trackId` in a tag of many tracks, read again as the stream's would be.
bool ReadTrackPart(FlvParser *parser, uint64_t tagPosition, uint32_t kind, uint32_t trackId,
                   FlvPacket *packet) {
    // The tag reader reports the part of the selected track, so the selection is switched for one
    // read. Selection and position are both restored before the result is looked at, so a failed
    // read leaves no trace in them.
    FlvTrackSelection *selection = FlvSelectionFor(parser->file, kind);
    const FlvTrackSelection kept = *selection;
    const uint64_t position = parser->position;
    *selection = {1, trackId, kept.codecId, kept.codec};
    parser->position = tagPosition;
    const uint32_t result = FlvReadPacket(parser, 0, packet);
    parser->position = position;
    *selection = kept;
    // The reader may succeed and still report another track's part, which must not be noted under
    // this id.
    return result == FLV_OK && packet->trackId == trackId;
}

}  // namespace

void FlvNoteTrack(FlvParser *parser, uint64_t tagPosition, const FlvPacket &packet) {
    NoteTrackPart(parser, tagPosition, packet, true);
    if (packet.trackCount < 2)
        return;
    // `trackIds` is a bit set over ids 0 to 255 in 64-bit words: id 70 is bit 6 of word 1. The
    // part already noted above is skipped.
    for (uint32_t id = 0; id < 256; ++id) {
        FlvPacket part;
        if (id != packet.trackId && (packet.trackIds[id / 64] >> (id % 64) & 1) &&
            ReadTrackPart(parser, tagPosition, packet.kind, id, &part))
            NoteTrackPart(parser, tagPosition, part, false);
    }
}

// Hands the configuration record over instead of copying it: the target's old record is freed and
// the source's pointer cleared, so one description owns it. The two must be different objects. The
// source's plain fields keep their values.
void FlvMoveTrackFields(uint32_t kind, FlvStreamInfo *from, FlvStreamInfo *to) {
    if (IsVideo(kind)) {
        FlvMemFree(to->videoConfig);
        to->videoCodec = from->videoCodec;
        to->videoCodecId = from->videoCodecId;
        to->width = from->width;
        to->height = from->height;
        to->sarX = from->sarX;
        to->sarY = from->sarY;
        to->videoTrackId = from->videoTrackId;
        to->videoConfig = from->videoConfig;
        to->videoConfigSize = from->videoConfigSize;
        to->videoProfile = from->videoProfile;
        to->videoLevel = from->videoLevel;
        to->bitDepth = from->bitDepth;
        to->chromaFormat = from->chromaFormat;
        to->colorPrimaries = from->colorPrimaries;
        to->transferCharacteristics = from->transferCharacteristics;
        to->matrixCoefficients = from->matrixCoefficients;
        to->fullRange = from->fullRange;
        // Only the colour bits follow the track. The target's other flags, such as which streams
        // are present, stay as they are.
        to->flags = (to->flags & ~FLV_INFO_COLOR) | (from->flags & FLV_INFO_COLOR);
        from->videoConfig = nullptr;
        from->videoConfigSize = 0;
        return;
    }
    FlvMemFree(to->audioConfig);
    to->audioCodec = from->audioCodec;
    to->audioCodecId = from->audioCodecId;
    to->sampleRate = from->sampleRate;
    to->bitsPerSample = from->bitsPerSample;
    to->channels = from->channels;
    to->audioTrackId = from->audioTrackId;
    to->audioConfig = from->audioConfig;
    to->audioConfigSize = from->audioConfigSize;
    to->channelMask = from->channelMask;
    to->audioPreSkip = from->audioPreSkip;
    to->audioFrame = from->audioFrame;
    to->flags = (to->flags & ~FLV_INFO_CHANNEL_MASK) | (from->flags & FLV_INFO_CHANNEL_MASK);
    from->audioConfig = nullptr;
    from->audioConfigSize = 0;
}

// Indexes are places in the sorted list, so an insertion by Add shifts those after it. An index
// kept from before may then name another track.
uint32_t FlvGetTrackCount(const FlvParser *parser) {
    return parser ? parser->file->trackCount : 0;
}

uint32_t FlvGetTrackInfo(const FlvParser *parser, uint32_t index, FlvStreamInfo *out) {
    if (!parser || !out || index >= parser->file->trackCount)
        return FLV_E_INVALID_ARG;
    const FlvFile &file = *parser->file;
    const FlvTrack &track = file.tracks[index];
    // Starting from the file's description fills in what doesn't depend on the track; the track's
    // own fields replace the stream's further down.
    const uint32_t result = FlvGetStreamInfo(parser, out);
    if (result != FLV_OK)
        return result;
    const bool video = IsVideo(track.kind);
    // Of the track's kind only: the other kind's fields are left out.
    uint8_t **other = video ? &out->audioConfig : &out->videoConfig;
    FlvMemFree(*other);
    *other = nullptr;
    out->flags &= ~(video ? FLV_INFO_AUDIO : FLV_INFO_VIDEO);
    // For the stream's track the fields are already right, and its list entry may be empty. The
    // flag test rules out an id that merely equals the selection's when the file has no stream of
    // this kind.
    if (IsStream(file, track) && (out->flags & (video ? FLV_INFO_VIDEO : FLV_INFO_AUDIO)))
        return FLV_OK;
    // This plain copy shares the entry's configuration pointer until it is replaced by a duplicate
    // below. Without that, the move would give the caller the record the list still owns.
    FlvStreamInfo own = track.info;
    const uint8_t *record = video ? own.videoConfig : own.audioConfig;
    const uint32_t size = video ? own.videoConfigSize : own.audioConfigSize;
    uint8_t *copy = record ? FlvCopyRecord(record, size) : nullptr;
    // A track without a record is no error; only a failed duplication is, and then everything
    // gathered in `out` is released.
    if (record && !copy) {
        FlvFreeStreamInfo(out);
        return FLV_E_NOMEM;
    }
    (video ? own.videoConfig : own.audioConfig) = copy;
    FlvMoveTrackFields(track.kind, &own, out);
    // The move carries no presence flag, so it is set here.
    out->flags |= video ? FLV_INFO_VIDEO : FLV_INFO_AUDIO;
    return FLV_OK;
}

uint32_t FlvSelectTrack(FlvParser *parser, uint32_t index) {
    if (!parser || index >= parser->file->trackCount)
        return FLV_E_INVALID_ARG;
    FlvFile *file = parser->file;
    FlvTrack &track = file->tracks[index];
    if (!(file->info.flags & (IsVideo(track.kind) ? FLV_INFO_VIDEO : FLV_INFO_AUDIO)))
        return FLV_E_NO_STREAMS;
    if (IsStream(*file, track))
        return FLV_OK;
    FlvTrackSelection *selection = FlvSelectionFor(file, track.kind);
    // The stream's description goes back to its track's entry, which the file's stood for.
    FlvTrack *previous = Find(file, track.kind, selection->trackId);
    // The order matters: the second move frees whatever configuration the file's description still
    // holds. Going from video 0 to video 1, the file's fields first return to entry 0, then those
    // of entry 1 move into the file.
    if (previous)
        FlvMoveTrackFields(track.kind, &file->info, &previous->info);
    FlvMoveTrackFields(track.kind, &track.info, &file->info);
    *selection = SelectionOf(track);
    FlvResetConfigurations(file, track.kind);
    FlvLog(parser, "%s stream switched to track %u", IsVideo(track.kind) ? "video" : "audio",
           unsigned(track.trackId));
    return FLV_OK;
}

namespace {

// The name or the language of track `index`.
uint32_t CopyTrackText(const FlvParser *parser, uint32_t index, bool language, char *buffer,
                       uint32_t size) {
    if (!parser || !buffer || size == 0 || index >= parser->file->trackCount)
        return FLV_E_INVALID_ARG;
    const FlvFile &file = *parser->file;
    const FlvTrack &track = file.tracks[index];
    // Texts are matched by kind and id rather than by index, as list places can shift. The first
    // match wins.
    for (uint32_t i = 0; i < file.trackTextCount; ++i) {
        const FlvTrackTexts &texts = file.trackTexts[i];
        if (texts.kind == track.kind && texts.trackId == track.trackId)
            return FlvCopyText(language ? texts.language : texts.name, buffer, size);
    }
    // The buffer holds a terminated, empty string even when no texts are found; the size check
    // above guarantees room for it.
    buffer[0] = '\0';
    return FLV_E_NO_ENTRY;
}

}  // namespace

uint32_t FlvGetTrackName(const FlvParser *parser, uint32_t index, char *buffer, uint32_t size) {
    return CopyTrackText(parser, index, false, buffer, size);
}

uint32_t FlvGetTrackLanguage(const FlvParser *parser, uint32_t index, char *buffer, uint32_t size) {
    return CopyTrackText(parser, index, true, buffer, size);
}
