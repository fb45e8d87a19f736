// The stream description as the filter copies it when its input connects: the engine opened a
// second time, on the same reader, through the same read cache as the filter's input pin, and
// FlvGetStreamInfo. The filter keeps its copy to itself, and the engine is deterministic, so
// this is the very record the filter built its pins from, read with as few reads.
#ifndef OSTREL_TOOLS_STREAM_DESCRIPTION_H
#define OSTREL_TOOLS_STREAM_DESCRIPTION_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/flv.h"
#include "platform/platform.h"

namespace flvsplit {

// One track of the file's track list.
struct TrackDescription {
    bool video;
    uint32_t trackId;
    FlvCodec codec;
    uint32_t codecId;
    int32_t width;
    int32_t height;
    uint32_t sampleRate;
    uint32_t channels;
    bool playing;  // the track is its kind's stream
};

// Owns the configuration copies of its record.
class StreamDescription {
public:
    StreamDescription() = default;
    StreamDescription(const StreamDescription &) = delete;
    StreamDescription &operator=(const StreamDescription &) = delete;
    ~StreamDescription() { FlvFreeStreamInfo(&m_info); }

    // The engine's result code. The engine's log lines go to *logLines when given.
    uint32_t Describe(IAsyncReader *reader, std::vector<std::string> *logLines);
    const FlvStreamInfo &Info() const { return m_info; }
    const std::vector<TrackDescription> &Tracks() const { return m_tracks; }

private:
    FlvStreamInfo m_info = {};
    std::vector<TrackDescription> m_tracks;
};

// "H.264", "Sorenson H.263", "AAC", "Opus", ...; "unknown" for a codec the engine does not know.
// A codec both layouts name, named by its FourCC (`codecId`, as the tags give it), is
// "H.264 (enhanced)".
std::string CodecName(FlvCodec codec, uint32_t codecId);
// The FourCC of an enhanced layout's codec ("hvc1"), empty for a classic identifier.
std::string CodecFourCc(uint32_t codecId);

}  // namespace flvsplit

#endif
