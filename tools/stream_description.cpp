#include "tools/stream_description.h"

#include "reader/read_cache.h"

namespace flvsplit {

namespace {

uint32_t ReadCached(uint32_t positionLow, uint32_t positionHigh, uint32_t length, void *buffer,
                    void *user) {
    const uint64_t position = uint64_t(positionHigh) << 32 | positionLow;
    if (length > 0x7FFFFFFFu || position > uint64_t(INT64_MAX)) {
        return FLV_E_IO;
    }
    return static_cast<CReadCache *>(user)->Read(LONGLONG(position), LONG(length),
                                                 static_cast<BYTE *>(buffer)) == S_OK
               ? FLV_OK
               : FLV_E_IO;
}

uint32_t CachedLength(uint64_t *total, uint64_t *available, void *user) {
    LONGLONG llTotal = 0;
    LONGLONG llAvailable = 0;
    if (static_cast<CReadCache *>(user)->Length(&llTotal, &llAvailable) != S_OK) {
        return FLV_E_IO;
    }
    *total = uint64_t(llTotal);
    *available = uint64_t(llAvailable);
    return FLV_OK;
}

void KeepLogLine(const char *line, void *user) {
    static_cast<std::vector<std::string> *>(user)->push_back(line);
}

}  // namespace

uint32_t StreamDescription::Describe(IAsyncReader *reader, std::vector<std::string> *logLines) {
    CReadCache cache;
    cache.Attach(reader);
    const FlvByteSource source = {ReadCached, CachedLength, &cache,
                                  logLines != nullptr ? KeepLogLine : nullptr, logLines};
    FlvFreeStreamInfo(&m_info);
    FlvParser *parser = nullptr;
    uint32_t result = FlvOpen(&source, &parser);
    if (result == FLV_OK) {
        result = FlvGetStreamInfo(parser, &m_info);
    }
    FlvClose(parser);
    return result;
}

const char *VideoCodecName(uint32_t codecId) {
    switch (codecId) {
        case 1:
            return "JPEG";
        case FLV_VIDEO_H263:
            return "Sorenson H.263";
        case 3:
            return "Screen video";
        case FLV_VIDEO_VP6:
            return "On2 VP6";
        case FLV_VIDEO_VP6_ALPHA:
            return "On2 VP6 with alpha channel";
        case 6:
            return "Screen video version 2";
        case FLV_VIDEO_AVC:
            return "H.264";
        case FLV_VIDEO_HEVC:
            return "HEVC";
        case FLV_FOURCC_AVC:
            return "H.264 (enhanced)";
        case FLV_FOURCC_HEVC:
            return "HEVC (enhanced)";
        case FLV_FOURCC_AV1:
            return "AV1";
        case FLV_FOURCC_VP8:
            return "VP8";
        case FLV_FOURCC_VP9:
            return "VP9";
        case FLV_FOURCC_VVC:
            return "VVC";
        default:
            return "unknown";
    }
}

const char *AudioCodecName(uint32_t soundFormat) {
    switch (soundFormat) {
        case 0:
            return "Linear PCM, platform endian";
        case 1:
            return "ADPCM";
        case FLV_AUDIO_MP3:
            return "MP3";
        case FLV_AUDIO_PCM_LE:
            return "Linear PCM, little endian";
        case 4:
            return "Nellymoser 16 kHz mono";
        case 5:
            return "Nellymoser 8 kHz mono";
        case 6:
            return "Nellymoser";
        case 7:
            return "G.711 A-law";
        case 8:
            return "G.711 mu-law";
        case FLV_AUDIO_AAC:
            return "AAC";
        case 11:
            return "Speex";
        case FLV_AUDIO_MP3_8K:
            return "MP3 8 kHz";
        case 15:
            return "Device-specific sound";
        case FLV_FOURCC_AAC:
            return "AAC (enhanced)";
        case FLV_FOURCC_MP3:
            return "MP3 (enhanced)";
        case FLV_FOURCC_OPUS:
            return "Opus";
        case FLV_FOURCC_FLAC:
            return "FLAC";
        case FLV_FOURCC_AC3:
            return "AC-3";
        case FLV_FOURCC_EAC3:
            return "E-AC-3";
        default:
            return "unknown";
    }
}

std::string CodecFourCc(uint32_t codecId) {
    // Classic identifiers are below 16; every FourCC byte is printable.
    if (codecId < 16) {
        return std::string();
    }
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((codecId >> shift) & 0xFF);
        if (c < 0x20 || c > 0x7E) {
            return std::string();
        }
        text += c;
    }
    return text;
}

}  // namespace flvsplit
