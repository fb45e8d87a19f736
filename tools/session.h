// What the info and packets commands share: the file opened and checked, its stream described,
// the filter module loaded and the filter connected to the file. A failure is reported on
// stderr as one line and becomes the program's exit status.
#ifndef OSTREL_TOOLS_SESSION_H
#define OSTREL_TOOLS_SESSION_H

#include <string>

#include "platform/platform.h"
#include "tools/filter_module.h"
#include "tools/splitter_graph.h"
#include "tools/stream_description.h"

namespace flvsplit {

enum ExitStatus {
    kExitSuccess = 0,
    kExitUsage = 1,
    // The file cannot be played: missing, unreadable, not FLV, no stream the filter offers.
    kExitBadFile = 2,
    // Anything else: the module, COM or the registry failed.
    kExitFailure = 3,
};

// "flvsplit: <subject>: <reason>" on stderr.
void ReportError(const std::string &subject, const std::string &reason);
// "<what> failed (0x80004005)".
std::string Failure(const char *what, HRESULT hr);

class Session {
public:
    // kExitSuccess once the filter is connected to the file. With `verbose`, the engine's log
    // lines of a file the filter never gets to open are printed before the failure.
    ExitStatus Open(const std::string &path, bool verbose);

    const std::string &Path() const { return m_path; }
    const FlvStreamInfo &Info() const { return m_description.Info(); }
    const std::vector<TrackDescription> &Tracks() const { return m_description.Tracks(); }
    SplitterGraph &Graph() { return m_graph; }

private:
    ExitStatus ReportEngineFailure(uint32_t result, const ReadOnlyFile &file,
                                   const std::string &readError);
    std::string StreamSummary() const;

    std::string m_path;
    StreamDescription m_description;
    FilterModule m_module;
    SplitterGraph m_graph;  // last, so that it goes first
};

}  // namespace flvsplit

#endif
