/*
 * Runs the engine's parser over a read cache on the caller's reader, keeps the stream's record in
 * m_info and reduces each track's record to plain values. Parser and cache last for one Describe
 * call, while the results stay until the next call or destruction. The codec functions use none of
 * that state.
 */
#include "tools/stream_description.h"

#include "reader/read_cache.h"

namespace flvsplit {

namespace {

TrackDescription TrackOf(const FlvStreamInfo &track, const FlvStreamInfo &stream) {
    const bool video = (track.flags & FLV_INFO_VIDEO) != 0;
    return {video,
            video ? track.videoTrackId : track.audioTrackId,
            video ? track.videoCodec : track.audioCodec,
            video ? track.videoCodecId : track.audioCodecId,
            track.width,
            track.height,
            track.sampleRate,
            track.channels,
            FlvIsStreamTrack(&stream, &track)};
}

void KeepLogLine(const char *line, void *user) {
    static_cast<std::vector<std::string> *>(user)->push_back(line);
}

}  // namespace

uint32_t StreamDescription::Describe(IAsyncReader *reader, std::vector<std::string> *logLines) {
    CReadCache cache;
    cache.Attach(reader);
    const FlvByteSource source =
        cache.ByteSource(logLines != nullptr ? KeepLogLine : nullptr, logLines);
    // Releasing the previous record first lets the same object describe another reader.
    FlvFreeStreamInfo(&m_info);
    m_tracks.clear();
    FlvParser *parser = nullptr;
    uint32_t result = FlvOpen(&source, &parser);
    if (result == FLV_OK) {
        result = FlvGetStreamInfo(parser, &m_info);
    }
    for (uint32_t i = 0; result == FLV_OK && i < FlvGetTrackCount(parser); ++i) {
        FlvStreamInfo track = {};
        result = FlvGetTrackInfo(parser, i, &track);
        if (result == FLV_OK) {
            m_tracks.push_back(TrackOf(track, m_info));
        }
        // Runs after a failed read too. TrackOf copied only plain values, so the stored
        // description keeps no pointer into this record.
        FlvFreeStreamInfo(&track);
    }
    FlvClose(parser);
    return result;
}

std::string CodecName(FlvCodec codec, uint32_t codecId) {
    const FlvCodecEntry &entry = FlvCodecEntryFor(codec);
    // Both conditions matter: a codec with no classic identifier needs no suffix to tell its
    // layouts apart.
    const bool enhancedName = FlvIsFourCc(codecId) && entry.classicId != FLV_NO_CLASSIC_ID;
    return std::string(entry.name) + (enhancedName ? " (enhanced)" : "");
}

std::string CodecFourCc(uint32_t codecId) {
    // Classic identifiers are below 16; every FourCC byte is printable.
    if (codecId < 16) {
        return std::string();
    }
    std::string text;
    // Highest byte first: 0x68766331 gives 'h', 'v', 'c', '1'.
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
