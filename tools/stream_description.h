// The stream description as the filter copies it when its input connects: the engine opened a
// second time, on the same file, and FlvGetStreamInfo. The filter keeps its copy to itself, and
// the engine is deterministic, so this is the very record the filter built its pins from.
#ifndef OSTREL_TOOLS_STREAM_DESCRIPTION_H
#define OSTREL_TOOLS_STREAM_DESCRIPTION_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/flv.h"
#include "tools/system.h"

namespace flvsplit {

// Owns the configuration copies of its record.
class StreamDescription {
public:
    StreamDescription() = default;
    StreamDescription(const StreamDescription &) = delete;
    StreamDescription &operator=(const StreamDescription &) = delete;
    ~StreamDescription() { FlvFreeStreamInfo(&m_info); }

    // The engine's result code; on a failed read *readError holds the system's reason (empty
    // when the data simply ended). The engine's log lines go to *logLines when given.
    uint32_t Describe(const ReadOnlyFile &file, std::string *readError,
                      std::vector<std::string> *logLines);
    const FlvStreamInfo &Info() const { return m_info; }

private:
    FlvStreamInfo m_info = {};
};

// "H.264", "Sorenson H.263", ...; "unknown" for identifiers FLV does not define.
const char *VideoCodecName(uint32_t codecId);
// "AAC", "MP3", ...
const char *AudioCodecName(uint32_t soundFormat);

}  // namespace flvsplit

#endif
