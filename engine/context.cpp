// Engine context: byte-source access, positioning against the cached length, the file header
// and the stream description copies.
#include <cinttypes>
#include <cstring>

#include "codec/memory.h"
#include "engine/flv.h"
#include "engine/flv_internal.h"
#include "engine/stream_configuration.h"

// Keeps a parser's position in step with its byte source, checks the file header and hands out
// copies of the stream description. Reads go through FlvReadBytes, which advances the position
// only on success, and the big-endian readers build on it. Positioning is checked against lengths
// cached in the FlvFile, which parsers can share, while the position belongs to one parser.
// FlvQueryLength refreshes those lengths and leaves the old ones in place when the source reports
// an error. Descriptions given to callers own their record copies and are released with
// FlvFreeStreamInfo.
void FlvQueryLength(FlvParser *parser) {
    uint64_t total = 0;
    uint64_t available = 0;
    if (parser->file->source.getLength(&total, &available, parser->file->source.user) != 0)
        return;
    parser->file->availableLength = available;
    parser->file->totalLength = total;
}

// The source is asked for its length only when the target lies past the cached one, so a growing
// file is noticed without a query on each move. A target equal to the available length is
// accepted, and on failure the position stays where it was.
uint32_t FlvSetPosition(FlvParser *parser, uint64_t target) {
    if (target > parser->file->availableLength) {
        FlvQueryLength(parser);
        if (target > parser->file->availableLength)
            return FLV_E_IO;
    }
    parser->position = target;
    return FLV_OK;
}

uint32_t FlvReadBytes(FlvParser *parser, uint8_t *buffer, uint32_t length) {
    if (length == 0)
        return FLV_OK;
    uint64_t position = parser->position;
    // A read whose end would wrap past 2^64 cannot be satisfied by any source.
    if (position > UINT64_MAX - length)
        return FLV_E_IO;
    // The source takes the 64-bit position as two halves, low half first.
    uint32_t result = parser->file->source.read(uint32_t(position), uint32_t(position >> 32),
                                                length, buffer, parser->file->source.user);
    if (result != 0)
        return FLV_E_IO;
    parser->position = position + length;
    return FLV_OK;
}

// `byteCount` must not exceed 4, the size of the local buffer. The bytes 00 01 02 give 258. A
// failed read returns 0, which only `status` tells apart from a stored 0.
static uint32_t ReadBigEndian(FlvParser *parser, uint32_t byteCount, uint32_t *status) {
    uint8_t bytes[4];
    uint32_t result = FlvReadBytes(parser, bytes, byteCount);
    if (status)
        *status = result;
    if (result != FLV_OK)
        return 0;
    uint32_t value = 0;
    for (uint32_t i = 0; i < byteCount; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

uint32_t FlvReadU8(FlvParser *parser, uint32_t *status) {
    return ReadBigEndian(parser, 1, status);
}

uint32_t FlvReadU24(FlvParser *parser, uint32_t *status) {
    return ReadBigEndian(parser, 3, status);
}

uint32_t FlvReadU32(FlvParser *parser, uint32_t *status) {
    return ReadBigEndian(parser, 4, status);
}

// The reads run in file order, each starting where the last one ended: signature, flags byte, then
// the 32-bit data offset. On success the parser stands at the data offset.
uint32_t FlvReadFileHeader(FlvParser *parser) {
    if (FlvSetPosition(parser, 0) != FLV_OK)
        return FLV_E_IO;
    uint8_t signature[FLV_SIGNATURE_SIZE];
    if (FlvReadBytes(parser, signature, sizeof signature) != FLV_OK)
        return FLV_E_IO;
    if (!FlvHasSignature(signature, sizeof signature)) {
        FlvLog(parser, "not an FLV file: it starts with %02X %02X %02X %02X", signature[0],
               signature[1], signature[2], signature[3]);
        return FLV_E_NOT_FLV;
    }
    // TypeFlags: the probe decides which streams exist; the flags only let it stop early.
    parser->file->headerFlags = FlvReadU8(parser, nullptr);
    // No status is taken here: a failed read gives 0, which the check below rejects as an offset
    // inside the header.
    parser->file->dataOffset = FlvReadU32(parser, nullptr);
    if (parser->file->dataOffset < FLV_FILE_HEADER_SIZE) {
        FlvLog(parser, "not an FLV file: its data offset %" PRIu32 " lies inside the header",
               parser->file->dataOffset);
        return FLV_E_NOT_FLV;
    }
    if (FlvSetPosition(parser, parser->file->dataOffset) != FLV_OK)
        return FLV_E_IO;
    return FLV_OK;
}

static void FreeFile(FlvFile *file) {
    FlvMemFree(file->filePositions);
    FlvMemFree(file->keyframeTimes);
    FlvFreeStreamInfo(&file->info);
    for (uint32_t i = 0; i < file->trackCount; ++i)
        FlvFreeStreamInfo(&file->tracks[i].info);
    FlvFreeConfigurations(file);
    FlvMemFree(file);
}

// The payload buffer belongs to each parser, but the FlvFile is freed only by the parser that owns
// it, since others may point to the same one.
void FlvClose(FlvParser *parser) {
    if (!parser)
        return;
    FlvMemFree(parser->payloadBuffer);
    if (parser->ownsFile)
        FreeFile(parser->file);
    FlvMemFree(parser);
}

uint64_t FlvGetPosition(const FlvParser *parser) {
    return parser ? parser->position : 0;
}

FlvLengths FlvQueryLengths(FlvParser *parser) {
    if (!parser)
        return {};
    FlvQueryLength(parser);
    return {parser->file->totalLength, parser->file->availableLength};
}

uint64_t FlvGetDuration(const FlvParser *parser) {
    return parser ? parser->file->duration : 0;
}

uint8_t *FlvCopyRecord(const uint8_t *record, uint32_t size) {
    // An empty record still gets one byte, so a null result means only that memory ran out.
    uint8_t *copy = static_cast<uint8_t *>(FlvMemAlloc(size > 0 ? size : 1));
    if (copy && size > 0)
        std::memcpy(copy, record, size);
    return copy;
}

// False only when a present buffer cannot be copied.
static bool CopyConfig(const uint8_t *source, uint32_t size, uint8_t **copy) {
    if (!source)
        return true;
    *copy = FlvCopyRecord(source, size);
    return *copy != nullptr;
}

uint32_t FlvGetStreamInfo(const FlvParser *parser, FlvStreamInfo *out) {
    if (!parser || !out)
        return FLV_E_INVALID_ARG;
    const FlvFile &file = *parser->file;
    const FlvStreamInfo &info = file.info;
    *out = info;
    // The struct copy above also copied the parser's own record pointers. They are cleared before
    // anything can fail, or the cleanup below would free records the parser still uses.
    out->videoConfig = nullptr;
    out->audioConfig = nullptr;
    if (!CopyConfig(info.videoConfig, info.videoConfigSize, &out->videoConfig) ||
        !CopyConfig(info.audioConfig, info.audioConfigSize, &out->audioConfig)) {
        FlvFreeStreamInfo(out);
        return FLV_E_NOMEM;
    }
    // Without a stated frame rate the caller gets the file's working frame duration, flagged as an
    // estimate.
    if ((out->flags & FLV_INFO_VIDEO) && !(out->flags & FLV_INFO_FRAME_RATE)) {
        out->frameDuration = int64_t(file.videoFrameDuration);
        out->flags |= FLV_INFO_FRAME_ESTIMATE;
    }
    const uint32_t bothMeta = FLV_META_SAMPLE_RATE | FLV_META_SAMPLE_SIZE;
    if ((out->flags & FLV_INFO_AUDIO) && !(out->flags & FLV_INFO_AUDIO_BITRATE) &&
        (file.metaFlags & bothMeta) == bothMeta) {
        uint64_t product = uint64_t(file.metaSampleSize) * file.metaSampleRate;
        // Rounds to the nearest multiple of 1024: 16 bits at 44100 give 705600, and (705600 + 512)
        // / 1024 is 689. A result of 0 leaves the flag unset.
        out->audioBitrate = uint32_t((product + 512) / 1024);
        if (out->audioBitrate != 0)
            out->flags |= FLV_INFO_AUDIO_BITRATE;
    }
    return FLV_OK;
}

// Frees the two records but not the struct itself. Clearing the pointers keeps a second call from
// freeing the same memory again; sizes and flags keep their values.
uint32_t FlvFreeStreamInfo(FlvStreamInfo *info) {
    if (!info)
        return FLV_E_INVALID_ARG;
    FlvMemFree(info->videoConfig);
    info->videoConfig = nullptr;
    FlvMemFree(info->audioConfig);
    info->audioConfig = nullptr;
    return FLV_OK;
}
