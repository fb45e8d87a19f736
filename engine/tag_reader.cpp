// Tag reader: one FLV tag forward or backward, its codec header decoded into an FlvPacket; the
// payload stays in the file for whoever reads it.
#include "codec/memory.h"
#include "engine/codec_table.h"
#include "engine/flv.h"
#include "engine/flv_internal.h"
#include "engine/tag_cursor.h"
#include "engine/timeline.h"
#include "engine/track_selection.h"

namespace {

// Where a tag's payload lies within its data; `length` is negative when the tag is shorter
// than its codec header.
struct Payload {
    uint32_t offset;
    int64_t length;
};

// The tag being read: where its header starts and where its data starts and ends.
struct TagExtent {
    uint64_t start;
    uint64_t dataStart;
    uint64_t end;
};

}  // namespace

bool FlvReadTagHeader(FlvParser *parser, FlvTagHeader *header) {
    uint8_t bytes[FLV_TAG_HEADER_SIZE];
    if (FlvReadBytes(parser, bytes, sizeof bytes) != FLV_OK)
        return false;
    const auto u24 = [&bytes](uint32_t at) {
        return uint32_t(bytes[at]) << 16 | uint32_t(bytes[at + 1]) << 8 | bytes[at + 2];
    };
    header->tagType = bytes[0];
    header->dataSize = u24(1);
    // TimestampExtended is the top byte of the 32-bit time.
    header->timestamp = uint32_t(bytes[7]) << 24 | u24(4);
    header->streamId = u24(8);
    return true;
}

uint32_t FlvReadScratch(FlvParser *parser, uint64_t start, uint32_t length) {
    // An empty payload still gets a real buffer, so handlers never see a null pointer.
    if (!parser->payloadBuffer || parser->payloadCapacity < length) {
        uint32_t capacity = length > 0 ? length : 1;
        void *grown = FlvMemRealloc(parser->payloadBuffer, capacity);
        if (!grown)
            return FLV_E_NOMEM;
        parser->payloadBuffer = static_cast<uint8_t *>(grown);
        parser->payloadCapacity = capacity;
    }
    const uint64_t saved = parser->position;
    parser->position = start;
    const uint32_t result = FlvReadBytes(parser, parser->payloadBuffer, length);
    parser->position = saved;
    return result;
}

// The picture size in the Sorenson H.263 picture header at the cursor. The header belongs to
// the payload, so the cursor is put back on it.
static void PeekH263PictureSize(FlvTagCursor *c, FlvPacket *packet) {
    static const uint32_t kFixedSizes[8][2] = {{0, 0},    {0, 0},     {352, 288}, {176, 144},
                                               {128, 96}, {320, 240}, {160, 120}, {0, 0}};
    const FlvTagCursor start = *c;
    uint32_t a = FlvTagCursorRead(c, 4);
    uint32_t b = FlvTagCursorRead(c, 4);
    uint32_t pictureSize = ((a & 3) << 1) | (b >> 31);
    if (pictureSize == 0) {
        packet->width = (b >> 23) & 0xFF;
        packet->height = (b >> 15) & 0xFF;
    } else if (pictureSize == 1) {
        uint32_t d = FlvTagCursorRead(c, 1);
        packet->width = (b >> 15) & 0xFFFF;
        packet->height = ((b & 0x7FFF) << 1) | (d >> 7);
    } else {
        packet->width = kFixedSizes[pictureSize][0];
        packet->height = kFixedSizes[pictureSize][1];
    }
    *c = start;
}

// The picture size in the VP6 frame header at the cursor, less the tag's adjustments. Inter
// frames carry no size; their bytes are taken as counts all the same.
static void PeekVp6PictureSize(FlvTagCursor *c, uint32_t adjustment, FlvPacket *packet) {
    const FlvTagCursor start = *c;
    uint32_t b0 = FlvTagCursorRead(c, 1);
    uint32_t b1 = FlvTagCursorRead(c, 1);
    bool keyFrame = (b0 & 0x80) == 0;
    if (keyFrame && ((b0 & 0x01) != 0 || (b1 & 0x06) == 0))
        FlvTagCursorSkip(c, 2);  // coefficient partition offset
    uint32_t rows = FlvTagCursorRead(c, 1);
    uint32_t cols = FlvTagCursorRead(c, 1);
    packet->height = rows * 16 - (adjustment & 0x0F);
    packet->width = cols * 16 - (adjustment >> 4);
    *c = start;
}

static int64_t SignExtend24(uint32_t value) {
    return (value & 0x800000) ? int64_t(value) - 0x1000000 : int64_t(value);
}

// A field the source could not give fails the tag; one running past the data marks the tag
// cut, shorter than its codec header.
static uint32_t FieldResult(const FlvTagCursor &c, Payload *payload) {
    if (c.status != FLV_OK)
        return c.status;
    if (c.malformed)
        payload->length = -1;
    return FLV_OK;
}

// Decodes the VP6 adjustment byte and, with alpha, OffsetToAlpha. `*delivers` is false when
// the tag is too short to carry them, and then nothing is delivered.
static uint32_t DecodeVp6Header(FlvTagCursor *c, uint32_t dataSize, bool peek, FlvPacket *packet,
                                Payload *payload, bool *delivers) {
    *delivers = false;
    if (payload->length == 0)
        return FLV_OK;
    uint32_t adjustment = FlvTagCursorRead(c, 1);
    if (c->status != FLV_OK)
        return FLV_E_IO;
    *payload = {2, int64_t(dataSize) - 2};
    if (packet->codecId == FLV_VIDEO_VP6_ALPHA) {
        if (payload->length < 3)
            return FLV_OK;
        uint32_t offsetToAlpha = FlvTagCursorRead(c, 3);
        if (c->status != FLV_OK)
            return FLV_E_IO;
        // The colour plane ends with the tag: the bytes after it belong to the next tag.
        int64_t room = int64_t(dataSize) - 5;
        *payload = {5, offsetToAlpha < room ? int64_t(offsetToAlpha) : room};
    }
    if (peek)
        PeekVp6PictureSize(c, adjustment, packet);
    *delivers = true;
    return FLV_OK;
}

// Whether a classic tag has AVC's layout: a packet type and a composition time after the codec
// byte.
static bool HasAvcLayout(uint32_t codecId) {
    return codecId == FLV_VIDEO_AVC || codecId == FLV_VIDEO_HEVC || codecId == FLV_VIDEO_AV1 ||
           codecId == FLV_VIDEO_AV1_MARKED;
}

// The packet type of a classic tag; those of AVC's layout carry theirs in the byte after the
// codec byte.
static uint32_t ClassicVideoPacketType(uint32_t codecId, uint32_t stored) {
    if (!HasAvcLayout(codecId))
        return FLV_PACKET_CODED_FRAMES;
    if (stored == FLV_AVC_SEQUENCE_HEADER)
        return FLV_PACKET_SEQUENCE_START;
    if (stored == FLV_AVC_END_OF_SEQUENCE)
        return FLV_PACKET_SEQUENCE_END;
    return FLV_PACKET_CODED_FRAMES;
}

// A tag too short for its packet type and composition time is cut: there is no payload, and
// what the fields would have said is not guessed.
static uint32_t DecodeAvcHeader(FlvTagCursor *c, uint32_t dataSize, FlvPacket *packet,
                                Payload *payload) {
    const uint32_t packetType = FlvTagCursorRead(c, 1);
    const int64_t compositionTime = SignExtend24(FlvTagCursorRead(c, FLV_COMPOSITION_TIME_SIZE));
    *payload = {FLV_AVC_HEADER_SIZE, int64_t(dataSize) - FLV_AVC_HEADER_SIZE};
    if (!FlvTagCursorUsable(*c))
        return FieldResult(*c, payload);
    if (packetType == FLV_AVC_SEQUENCE_HEADER)
        packet->isSequenceHeader = 1;
    packet->packetType = ClassicVideoPacketType(packet->codecId, packetType);
    if (packetType == FLV_AVC_NALU)
        packet->compositionOffset = compositionTime * int64_t(FLV_TIME_UNITS_PER_MS);
    return FLV_OK;
}

// What the reader hands on: the stream's coded frames and sequence starts. Classic tags of the
// classic codecs keep delivering every tag but command frames, as they always did.
static bool Delivers(const FlvParser *parser, const FlvPacket *packet) {
    if (!FlvBelongsToStream(FlvSelectionFor(parser, packet->kind), *packet))
        return false;
    // HEVC and AV1 in AVC's layout deliver what their enhanced tags deliver.
    const bool enhancedCodec = packet->kind == FLV_KIND_VIDEO && packet->codecId != FLV_VIDEO_AVC &&
                               HasAvcLayout(packet->codecId);
    if (!packet->isExHeader && !enhancedCodec)
        return packet->packetType != FLV_PACKET_COMMAND;
    return packet->packetType == FLV_PACKET_SEQUENCE_START ||
           packet->packetType == FLV_PACKET_CODED_FRAMES;
}

// Decodes the video codec header at the start of the tag's data. A header field that cannot
// be read fails the tag, since guessing it would mislabel or corrupt the payload. `*delivers`
// is false when the tag delivers nothing (empty, command frame, VP6 header cut short, not the
// stream's, no media).
static uint32_t DecodeVideoHeader(FlvParser *parser, const TagExtent &tag, uint32_t dataSize,
                                  bool peek, FlvPacket *packet, Payload *payload, bool *delivers) {
    *delivers = false;
    if (dataSize == 0)
        return FLV_OK;
    FlvTagCursor c;
    FlvTagCursorBegin(&c, parser, tag.dataStart, tag.end);
    uint32_t byte0 = FlvTagCursorRead(&c, 1);
    if (c.status != FLV_OK)
        return FLV_E_IO;
    if (byte0 & FLV_VIDEO_EX_HEADER_BIT) {
        uint32_t result = FlvDecodeExVideoHeader(&c, tag.dataStart, byte0, packet);
        *payload = {packet->payloadOffset, packet->payloadSize};
        *delivers = result == FLV_OK && Delivers(parser, packet);
        return result;
    }
    packet->frameType = byte0 >> 4;
    if (FlvIsCommandFrame(packet->frameType)) {
        packet->packetType = FLV_PACKET_COMMAND;
        return FLV_OK;
    }
    packet->codecId = byte0 & 0x0F;
    packet->codec = FlvCodecFromTag(FLV_KIND_VIDEO, packet->codecId, false);
    packet->packetType = FLV_PACKET_CODED_FRAMES;
    packet->trackCount = 1;
    *payload = {1, int64_t(dataSize) - 1};
    uint32_t result = FLV_OK;
    switch (packet->codecId) {
        case FLV_VIDEO_H263:
            if (peek)
                PeekH263PictureSize(&c, packet);
            break;
        case FLV_VIDEO_VP6:
        case FLV_VIDEO_VP6_ALPHA:
            result = DecodeVp6Header(&c, dataSize, peek, packet, payload, delivers);
            if (result != FLV_OK || !*delivers)
                return result;
            break;
        case FLV_VIDEO_AVC:
        case FLV_VIDEO_HEVC:
        case FLV_VIDEO_AV1:
        case FLV_VIDEO_AV1_MARKED:
            result = DecodeAvcHeader(&c, dataSize, packet, payload);
            if (result != FLV_OK)
                return result;
            break;
        default:
            break;
    }
    packet->isKeyFrame = packet->frameType == FLV_FRAME_KEY &&
                         packet->packetType == FLV_PACKET_CODED_FRAMES && payload->length > 0;
    if (payload->length >= 0)
        packet->payloadOffset = payload->offset;
    packet->payloadSize = payload->length > 0 ? uint32_t(payload->length) : 0;
    *delivers = Delivers(parser, packet);
    return FLV_OK;
}

// Whether the reader hands the packet on, and whether the tag is too short for a payload.
static void SetDelivery(FlvPacket *packet, const Payload &payload, bool delivers) {
    packet->isDelivered = delivers ? 1 : 0;
    if (payload.length < 0)
        packet->isCut = 1;
}

const char *FlvMalformedReason(const FlvPacket &packet) {
    if (packet.isCut && (packet.isDelivered || packet.packetType == FLV_PACKET_UNKNOWN))
        return packet.isExHeader ? "its enhanced header runs past its data"
                                 : "shorter than its codec header";
    if (!packet.isDelivered || packet.payloadSize > 0)
        return nullptr;
    if (packet.packetType == FLV_PACKET_SEQUENCE_START)
        return "a configuration record without payload";
    if (packet.packetType == FLV_PACKET_CODED_FRAMES)
        return "a frame without payload";
    return nullptr;
}

static uint32_t ReadVideoTag(FlvParser *parser, const TagExtent &tag, uint32_t dataSize, bool peek,
                             FlvPacket *packet) {
    Payload payload = {0, 0};
    bool delivers;
    uint32_t result = DecodeVideoHeader(parser, tag, dataSize, peek, packet, &payload, &delivers);
    SetDelivery(packet, payload, result == FLV_OK && delivers);
    return result;
}

// The sample rate of a classic tag: its rate bits, except for the formats that have one rate
// whatever the bits say.
static uint32_t ClassicSampleRate(uint32_t soundFormat, uint32_t byte0) {
    switch (soundFormat) {
        case FLV_AUDIO_G711_ALAW:
        case FLV_AUDIO_G711_MULAW:
        case FLV_AUDIO_NELLYMOSER_8K:
        case FLV_AUDIO_MP3_8K:
            return 8000;
        case FLV_AUDIO_SPEEX:
        case FLV_AUDIO_NELLYMOSER_16K:
            return 16000;
        default:
            return 44100 * (1u << ((byte0 >> 2) & 3)) / 8;
    }
}

static uint32_t DecodeAudioHeader(FlvParser *parser, const TagExtent &tag, uint32_t dataSize,
                                  FlvPacket *packet, Payload *payload) {
    FlvTagCursor c;
    FlvTagCursorBegin(&c, parser, tag.dataStart, tag.end);
    uint32_t byte0 = FlvTagCursorRead(&c, 1);
    if (c.status != FLV_OK)
        return FLV_E_IO;
    packet->codecId = byte0 >> 4;
    if (packet->codecId == FLV_AUDIO_EX_HEADER) {
        uint32_t result = FlvDecodeExAudioHeader(&c, tag.dataStart, byte0, packet);
        *payload = {packet->payloadOffset, packet->payloadSize};
        return result;
    }
    packet->codec = FlvCodecFromTag(FLV_KIND_AUDIO, packet->codecId, false);
    packet->sampleRate = ClassicSampleRate(packet->codecId, byte0);
    packet->bitsPerSample = 8u << ((byte0 >> 1) & 1);
    packet->channels = (byte0 & 1) + 1;
    packet->packetType = FLV_PACKET_CODED_FRAMES;
    packet->trackCount = 1;
    *payload = {1, int64_t(dataSize) - 1};
    if (packet->codecId == FLV_AUDIO_AAC) {
        uint32_t packetType = FlvTagCursorRead(&c, 1);
        *payload = {FLV_AAC_HEADER_SIZE, int64_t(dataSize) - FLV_AAC_HEADER_SIZE};
        if (!FlvTagCursorUsable(c))
            return FieldResult(c, payload);
        packet->isSequenceHeader = packetType == FLV_AAC_SEQUENCE_HEADER ? 1 : 0;
        if (packet->isSequenceHeader)
            packet->packetType = FLV_PACKET_SEQUENCE_START;
    }
    if (payload->length >= 0)
        packet->payloadOffset = payload->offset;
    packet->payloadSize = payload->length > 0 ? uint32_t(payload->length) : 0;
    return FLV_OK;
}

static uint32_t ReadAudioTag(FlvParser *parser, const TagExtent &tag, uint32_t dataSize,
                             FlvPacket *packet) {
    if (dataSize == 0)
        return FLV_OK;
    Payload payload = {0, 0};
    uint32_t result = DecodeAudioHeader(parser, tag, dataSize, packet, &payload);
    SetDelivery(packet, payload, result == FLV_OK && Delivers(parser, packet));
    return result;
}

// From `position` on a PreviousTagSize field to the PreviousTagSize field before the tag that
// ends there.
static uint32_t StepBackOverTag(FlvParser *parser) {
    uint64_t fieldStart = parser->position;
    uint32_t status;
    uint32_t previousTagSize = FlvReadU32(parser, &status);
    if (status != FLV_OK || previousTagSize == 0)
        return FLV_E_END;
    uint64_t back = uint64_t(uint32_t(previousTagSize + uint32_t(parser->file->tagSizeBias))) +
                    FLV_TAG_SIZE_FIELD_SIZE;
    if (fieldStart < back)
        return FLV_E_IO;
    return FlvSetPosition(parser, fieldStart - back);
}

// Reads the tag after the PreviousTagSize field at `position`; `header` is filled whenever the
// result is not FLV_E_END.
static uint32_t ReadTag(FlvParser *parser, bool peek, FlvPacket *packet, TagExtent *tag,
                        FlvTagHeader *header) {
    // Without that field the tag's header cannot be placed.
    uint32_t status;
    FlvReadU32(parser, &status);
    if (status != FLV_OK)
        return FLV_E_END;
    tag->start = parser->position;
    if (!FlvReadTagHeader(parser, header))
        return FLV_E_END;
    tag->dataStart = tag->start + FLV_TAG_HEADER_SIZE;
    if (tag->dataStart > UINT64_MAX - header->dataSize)
        return FLV_E_IO;
    tag->end = tag->dataStart + header->dataSize;
    // A tag that does not end within the data fails before it is handed on, not after: read
    // again once the data has grown, it is handed on once.
    if (tag->end > parser->file->availableLength) {
        FlvQueryLength(parser);
        if (tag->end > parser->file->availableLength)
            return FLV_E_IO;
    }
    packet->time = uint64_t(header->timestamp) * FLV_TIME_UNITS_PER_MS;
    packet->dataSize = header->dataSize;
    switch (header->tagType) {
        case FLV_TAG_SCRIPT:
            packet->kind = FLV_KIND_SCRIPT;
            return FLV_OK;
        case FLV_TAG_VIDEO:
            packet->kind = FLV_KIND_VIDEO;
            return ReadVideoTag(parser, *tag, header->dataSize, peek, packet);
        case FLV_TAG_AUDIO:
            packet->kind = FLV_KIND_AUDIO;
            return ReadAudioTag(parser, *tag, header->dataSize, packet);
        default:
            packet->kind = FLV_KIND_OTHER;
            return FLV_OK;
    }
}

static uint32_t ReadPacket(FlvParser *parser, bool backward, FlvPacket *packet, bool peek,
                           FlvTagHeader *header) {
    const uint64_t entry = parser->position;
    FlvPacket local = {};
    TagExtent tag = {};
    uint32_t result = backward ? StepBackOverTag(parser) : FLV_OK;
    if (result == FLV_OK)
        result = ReadTag(parser, peek, &local, &tag, header);
    if (result == FLV_OK) {
        uint64_t next = backward ? tag.start - FLV_TAG_SIZE_FIELD_SIZE : tag.end;
        result = FlvSetPosition(parser, next);
    }
    if (result != FLV_OK) {
        parser->position = entry;
        return result;
    }
    if (packet)
        *packet = local;
    return FLV_OK;
}

uint32_t FlvReadPacket(FlvParser *parser, int backward, FlvPacket *packet) {
    if (!parser)
        return FLV_E_INVALID_ARG;
    FlvTagHeader header;
    return ReadPacket(parser, backward != 0, packet, packet != nullptr, &header);
}

uint32_t FlvReadNextTag(FlvParser *parser, FlvPacket *packet, FlvTagHeader *header) {
    return ReadPacket(parser, false, packet, false, header);
}
