// The enhanced codec headers: ExHeader video, SoundFormat 9 audio, their ModEx prefixes and
// multitrack bodies. Every field is read within the tag's data; a layout that does not add up
// marks the packet unknown, and such a tag is passed over without delivery.
#include <cstdint>

#include "engine/codec_table.h"
#include "engine/flv.h"
#include "engine/flv_internal.h"
#include "engine/tag_cursor.h"

namespace {

using TagCursor = FlvTagCursor;

bool Usable(const TagCursor &c) {
    return FlvTagCursorUsable(c);
}

uint64_t Remaining(const TagCursor &c) {
    return FlvTagCursorRemaining(c);
}

bool Skip(TagCursor *c, uint64_t count) {
    return FlvTagCursorSkip(c, count);
}

uint32_t ReadBig(TagCursor *c, uint32_t count) {
    return FlvTagCursorRead(c, count);
}

// Bit 23 is the sign: 0xFFFFFF becomes -1 and 0x800000 becomes -8388608.
int64_t SignExtend24(uint32_t value) {
    return (value & 0x800000) ? int64_t(value) - 0x1000000 : int64_t(value);
}

// The ModEx prefixes: returns the packet type after the last one and adds a timestamp offset
// to the packet.
uint32_t ReadModEx(TagCursor *c, uint32_t packetType, FlvPacket *packet) {
    // Prefixes can be chained, so the loop runs until a type byte names another packet type. If
    // the cursor fails first, FLV_EX_MODEX can be what is returned, which callers treat as a
    // broken layout.
    while (packetType == FLV_EX_MODEX && Usable(*c)) {
        uint32_t size = ReadBig(c, 1) + 1;
        // A size byte of 255 is an escape to a 16-bit size, also stored less one: FF 01 2B means
        // 300 bytes.
        if (size == 256)
            size = ReadBig(c, 2) + 1;
        const uint64_t data = c->position;
        if (!Skip(c, size))
            break;
        // The byte after the data holds the prefix's own type in its high half and the next packet
        // type in its low half.
        const uint32_t typeByte = ReadBig(c, 1);
        packetType = typeByte & 0x0F;
        if ((typeByte >> 4) == FLV_MODEX_TIMESTAMP_OFFSET_NANO && size >= 3) {
            const uint64_t after = c->position;
            // The prefix's type is known only after its data has been skipped, so the cursor goes
            // back to read the offset and then returns to where the next field starts.
            c->position = data;
            packet->nanoOffset = ReadBig(c, 3);
            c->position = after;
        }
    }
    return packetType;
}

// One track's part of the tag: where it lies, its id and codec.
struct TrackPart {
    uint32_t trackId;
    uint32_t codecId;
    uint64_t start;
    uint64_t end;
};

// The track whose part the packet reports: the stream's when the tag carries it, else the
// lowest id.
bool Prefer(const FlvTrackSelection &selection, const TrackPart &candidate, const TrackPart &best,
            bool haveBest) {
    // With track 2 selected, entries 3, 1, 2 end with 2; with no selection, or when the selected
    // track is absent, the lowest id wins. Of two entries with the same id the first is kept.
    if (!haveBest)
        return true;
    if (selection.chosen) {
        if (best.trackId == selection.trackId)
            return false;
        if (candidate.trackId == selection.trackId)
            return true;
    }
    return candidate.trackId < best.trackId;
}

// The track entries after the header. Their sizes must cover the data exactly.
bool ReadTracks(TagCursor *c, bool multitrack, uint32_t multitrackType, uint32_t codecId,
                const FlvTrackSelection &selection, TrackPart *chosen, FlvPacket *packet) {
    uint32_t *count = &packet->trackCount;
    *count = 0;
    if (!multitrack) {
        *chosen = {0, codecId, c->position, c->end};
        *count = 1;
        // Bit 0 stands for track 0, the id given to a tag without track entries.
        packet->trackIds[0] = 1;
        return true;
    }
    bool haveBest = false;
    do {
        TrackPart part = {0, codecId, 0, 0};
        // Field order within an entry is FourCC, id, size. The FourCC is there only when tracks
        // differ in codec, and the size is left out for a single track, which takes the rest of
        // the data.
        if (multitrackType == FLV_MULTITRACK_MANY_CODECS)
            part.codecId = ReadBig(c, FLV_FOURCC_SIZE);
        part.trackId = ReadBig(c, 1);
        uint64_t size = multitrackType == FLV_MULTITRACK_ONE_TRACK ? Remaining(*c) : ReadBig(c, 3);
        part.start = c->position;
        if (!Skip(c, size))
            return false;
        part.end = c->position;
        ++*count;
        // One bit per id across 64-bit words: id 70 sets bit 6 of word 1. The id is one byte, so
        // the word index is at most 3.
        packet->trackIds[part.trackId / 64] |= uint64_t(1) << (part.trackId % 64);
        if (Prefer(selection, part, *chosen, haveBest)) {
            *chosen = part;
            haveBest = true;
        }
    } while (multitrackType != FLV_MULTITRACK_ONE_TRACK && Remaining(*c) > 0 && Usable(*c));
    return Usable(*c);
}

// Both coded-frame types map to one packet type, so the caller must keep the stored value to know
// whether a composition time may follow.
uint32_t VideoPacketType(uint32_t stored) {
    switch (stored) {
        case FLV_EX_SEQUENCE_START:
            return FLV_PACKET_SEQUENCE_START;
        case FLV_EX_CODED_FRAMES:
        case FLV_EX_CODED_FRAMES_X:
            return FLV_PACKET_CODED_FRAMES;
        case FLV_EX_SEQUENCE_END:
            return FLV_PACKET_SEQUENCE_END;
        case FLV_EX_METADATA:
            return FLV_PACKET_METADATA;
        default:
            return FLV_PACKET_UNKNOWN;
    }
}

uint32_t AudioPacketType(uint32_t stored) {
    switch (stored) {
        case FLV_EX_SEQUENCE_START:
            return FLV_PACKET_SEQUENCE_START;
        case FLV_EX_CODED_FRAMES:
            return FLV_PACKET_CODED_FRAMES;
        case FLV_EX_SEQUENCE_END:
            return FLV_PACKET_SEQUENCE_END;
        case FLV_EX_AUDIO_MULTICHANNEL_CONFIG:
            return FLV_PACKET_CHANNEL_CONFIG;
        default:
            return FLV_PACKET_UNKNOWN;
    }
}

bool CarriesCompositionTime(uint32_t codecId) {
    return FlvCodecEntryFor(FlvCodecFromTag(FLV_KIND_VIDEO, codecId, true)).hasCompositionTime;
}

// The parts shared by both kinds: ModEx, multitrack header, FourCC, track entries. Returns the
// stored packet type, or FLV_EX_MODEX when the layout does not add up.
uint32_t ReadExBody(TagCursor *c, uint32_t packetType, uint32_t multitrackPacketType,
                    const FlvTrackSelection &selection, FlvPacket *packet, TrackPart *part) {
    // The video path has already consumed its prefixes, so this does work only for audio.
    // `packet->kind` must be set before the call, because the codec lookup below depends on it.
    packetType = ReadModEx(c, packetType, packet);
    bool multitrack = packetType == multitrackPacketType;
    uint32_t multitrackType = FLV_MULTITRACK_ONE_TRACK;
    if (multitrack) {
        // The high half says how the tracks are laid out and the low half gives the real packet
        // type: 0x21 is layout 2 with packet type 1. A nested multitrack or ModEx type is refused.
        const uint32_t byte = ReadBig(c, 1);
        multitrackType = byte >> 4;
        packetType = byte & 0x0F;
        if (multitrackType > FLV_MULTITRACK_MANY_CODECS || packetType == multitrackPacketType ||
            packetType == FLV_EX_MODEX)
            return FLV_EX_MODEX;
    }
    uint32_t codecId = 0;
    // With a codec per track there is no shared FourCC here; each entry brings its own.
    if (multitrackType != FLV_MULTITRACK_MANY_CODECS)
        codecId = ReadBig(c, FLV_FOURCC_SIZE);
    if (!Usable(*c) || !ReadTracks(c, multitrack, multitrackType, codecId, selection, part, packet))
        return FLV_EX_MODEX;
    packet->codecId = part->codecId;
    packet->codec = FlvCodecFromTag(packet->kind, part->codecId, true);
    packet->trackId = part->trackId;
    return packetType;
}

void SetPayload(const TagCursor &c, uint64_t dataStart, uint64_t start, FlvPacket *packet) {
    // The offset counts from `dataStart` and the size runs to the cursor's end: with data at 1000,
    // payload at 1005 and end at 1100 they are 5 and 95. The end must therefore already be
    // narrowed to the chosen track.
    packet->payloadOffset = uint32_t(start - dataStart);
    packet->payloadSize = uint32_t(c.end - start);
}

uint32_t Finish(const TagCursor &c, FlvPacket *packet) {
    // A read error is returned as such, before the packet is touched. A malformed layout still
    // returns FLV_OK, with the packet marked unknown and cut.
    if (c.status != FLV_OK)
        return c.status;
    if (c.malformed) {
        packet->packetType = FLV_PACKET_UNKNOWN;
        packet->isCut = 1;
    }
    if (packet->packetType == FLV_PACKET_UNKNOWN)
        packet->payloadSize = 0;
    // Nanoseconds become 100-ns units, the remainder dropped: 999999 adds 9999. Both decoders
    // leave through here exactly once, so the offset is added once.
    packet->time += packet->nanoOffset / 100;
    return FLV_OK;
}

}  // namespace

uint32_t FlvDecodeExVideoHeader(FlvTagCursor *cursor, uint64_t dataStart, uint32_t byte0,
                                FlvPacket *packet) {
    TagCursor &c = *cursor;
    const FlvParser *parser = c.parser;
    packet->isExHeader = 1;
    // Only three bits are the frame type; the top bit is masked off, so 0x91 gives frame type 1
    // and packet type 1.
    packet->frameType = (byte0 >> 4) & 7;
    // The prefixes must go first, for the command check below needs the real packet type, not
    // FLV_EX_MODEX.
    uint32_t stored = ReadModEx(&c, byte0 & 0x0F, packet);
    // Metadata is exempt because its frame type says nothing about a picture; it is set to 0
    // further down.
    if (stored != FLV_EX_METADATA && FlvIsCommandFrame(packet->frameType)) {
        ReadBig(&c, 1);  // the command
        packet->packetType = FLV_PACKET_COMMAND;
        return Finish(c, packet);
    }
    TrackPart part = {};
    stored = ReadExBody(&c, stored, FLV_EX_VIDEO_MULTITRACK, parser->file->videoSelection, packet,
                        &part);
    packet->packetType = stored == FLV_EX_MODEX ? FLV_PACKET_UNKNOWN : VideoPacketType(stored);
    if (packet->packetType == FLV_PACKET_METADATA)
        packet->frameType = 0;
    if (packet->packetType == FLV_PACKET_UNKNOWN)
        return Finish(c, packet);
    // Reading the entries left the cursor behind the last one. It goes back to the chosen track,
    // and the narrowed end keeps later reads out of the next track's data.
    c.position = part.start;
    c.end = part.end;
    // The offset is present only in the plain coded-frames type, and only for codecs whose table
    // entry says so. It is signed milliseconds: 0xFFFFD8 is -40. Reading it moves the cursor, so
    // the payload set below starts after it.
    if (stored == FLV_EX_CODED_FRAMES && CarriesCompositionTime(part.codecId)) {
        int64_t compositionTime = SignExtend24(ReadBig(&c, FLV_COMPOSITION_TIME_SIZE));
        packet->compositionOffset = compositionTime * int64_t(FLV_TIME_UNITS_PER_MS);
    }
    packet->isSequenceHeader = packet->packetType == FLV_PACKET_SEQUENCE_START ? 1 : 0;
    // A sequence start can carry the key frame type too, but it holds no picture and so does not
    // count as a key frame.
    packet->isKeyFrame =
        packet->packetType == FLV_PACKET_CODED_FRAMES && packet->frameType == FLV_FRAME_KEY;
    SetPayload(c, dataStart, c.position, packet);
    return Finish(c, packet);
}

uint32_t FlvDecodeExAudioHeader(FlvTagCursor *cursor, uint64_t dataStart, uint32_t byte0,
                                FlvPacket *packet) {
    TagCursor &c = *cursor;
    const FlvParser *parser = c.parser;
    packet->isExHeader = 1;
    // In this layout the low bits of the first byte hold the packet type, not the classic sound
    // bits, so the tag itself gives no rate, sample size or channel count.
    packet->sampleRate = 0;
    packet->bitsPerSample = 0;
    packet->channels = 0;
    TrackPart part = {};
    uint32_t stored = ReadExBody(&c, byte0 & 0x0F, FLV_EX_AUDIO_MULTITRACK,
                                 parser->file->audioSelection, packet, &part);
    packet->packetType = stored == FLV_EX_MODEX ? FLV_PACKET_UNKNOWN : AudioPacketType(stored);
    if (packet->packetType == FLV_PACKET_UNKNOWN)
        return Finish(c, packet);
    // As for video, the cursor is confined to the chosen track before the payload is measured; no
    // composition time precedes audio data.
    c.position = part.start;
    c.end = part.end;
    packet->isSequenceHeader = packet->packetType == FLV_PACKET_SEQUENCE_START ? 1 : 0;
    SetPayload(c, dataStart, c.position, packet);
    return Finish(c, packet);
}
