#include "tools/stream_description.h"

#include <cstdlib>

namespace flvsplit {

namespace {

struct FileSource {
    const ReadOnlyFile *file;
    std::string error;
};

uint32_t ReadFile(uint32_t positionLow, uint32_t positionHigh, uint32_t length, void *buffer,
                  void *user) {
    FileSource *source = static_cast<FileSource *>(user);
    const uint64_t position = uint64_t(positionHigh) << 32 | positionLow;
    return source->file->ReadAt(position, buffer, length, &source->error) == int64_t(length)
               ? FLV_OK
               : FLV_E_IO;
}

uint32_t FileLength(uint64_t *total, uint64_t *available, void *user) {
    FileSource *source = static_cast<FileSource *>(user);
    if (!source->file->Size(available, &source->error)) {
        return FLV_E_IO;
    }
    *total = *available;
    return FLV_OK;
}

void KeepLogLine(const char *line, void *user) {
    static_cast<std::vector<std::string> *>(user)->push_back(line);
}

}  // namespace

uint32_t StreamDescription::Describe(const ReadOnlyFile &file, std::string *readError,
                                     std::vector<std::string> *logLines) {
    FileSource user = {&file, std::string()};
    const FlvByteSource source = {ReadFile, FileLength, &user,
                                  logLines != nullptr ? KeepLogLine : nullptr, logLines};
    FlvParser *parser = static_cast<FlvParser *>(std::calloc(1, sizeof(FlvParser)));
    if (parser == nullptr) {
        return FLV_E_NOMEM;
    }
    FlvFreeStreamInfo(&m_info);
    uint32_t result = FlvOpen(&source, parser, nullptr, nullptr, nullptr);
    if (result == FLV_OK) {
        result = FlvGetStreamInfo(parser, &m_info);
    }
    FlvClose(parser);
    std::free(parser);
    *readError = user.error;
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
        case 14:
            return "MP3 8 kHz";
        case 15:
            return "Device-specific sound";
        default:
            return "unknown";
    }
}

}  // namespace flvsplit
