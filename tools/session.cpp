/*
 * Opens a file in stages and stops at the first that fails, with a message and an exit status. The
 * stream is first described by reading it directly through the reader's pin, so a bad file is
 * explained before the filter module is loaded. Only then is the filter created, connected to that
 * same reader and asked for its outputs. The later stages depend on the earlier ones, so their
 * order matters.
 */
#include "tools/session.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace flvsplit {

namespace {

std::string CodecLabel(FlvCodec codec, uint32_t id) {
    return CodecName(codec, id) + " (codec " + std::to_string(id) + ")";
}

}  // namespace

void ReportError(const std::string &subject, const std::string &reason) {
    std::fprintf(stderr, "flvsplit: %s: %s\n", subject.c_str(), reason.c_str());
}

std::string Failure(const char *what, HRESULT hr) {
    char code[16];
    // The prefix, eight digits and the terminator take 11 of the 16 bytes.
    std::snprintf(code, sizeof code, "0x%08X", unsigned(hr));
    return std::string(what) + " failed (" + code + ")";
}

ExitStatus Session::Open(const std::string &path, bool verbose) {
    m_path = path;
    auto file = std::make_unique<ReadOnlyFile>();
    std::string error;
    if (!file->Open(path, &error)) {
        ReportError(path, "cannot open: " + error);
        return kExitBadFile;
    }
    CFileReader *created = nullptr;
    HRESULT hr = CFileReader::Create(std::move(file), &created);
    if (FAILED(hr)) {
        ReportError(path, Failure("creating the file reader", hr));
        return kExitFailure;
    }
    // Adopts the reference from Create. It is dropped when Open returns; the graph holds its own
    // once ConnectSource has been called.
    const ComPtr<CFileReader> reader = ComPtr<CFileReader>::Attach(created);
    std::vector<std::string> logLines;
    const uint32_t result =
        m_description.Describe(reader->OutputPin(), verbose ? &logLines : nullptr);
    if (result != FLV_OK) {
        // Once the filter opens the file it logs for itself; these would only repeat it.
        for (const std::string &line : logLines) {
            ReportError(path, line);
        }
        // The file was moved into the reader, so it is reached through the reader here.
        return ReportEngineFailure(result, *reader->File(), reader->OutputPin()->LastReadError());
    }
    if (!m_module.Load(&error)) {
        ReportError(m_module.Path(), "cannot load the filter module: " + error);
        return kExitFailure;
    }
    hr = m_graph.CreateFilter(m_module);
    if (FAILED(hr)) {
        ReportError(m_module.Path(), Failure("creating the filter", hr));
        return kExitFailure;
    }
    hr = m_graph.ConnectSource(reader.Get());
    // The engine has already accepted the file, so a refused connection is put down to its codecs,
    // and the message lists them.
    if (FAILED(hr)) {
        ReportError(path, "no stream the filter can offer (" + StreamSummary() + ")");
        return kExitBadFile;
    }
    hr = m_graph.FindOutputs();
    // Finding no outputs is a failure even when the call succeeds; E_UNEXPECTED then stands in for
    // the missing error code.
    if (FAILED(hr) || m_graph.Outputs().empty()) {
        ReportError(path,
                    Failure("finding the filter's output pins", FAILED(hr) ? hr : E_UNEXPECTED));
        return kExitFailure;
    }
    return kExitSuccess;
}

ExitStatus Session::ReportEngineFailure(uint32_t result, const ReadOnlyFile &file,
                                        const std::string &readError) {
    switch (result) {
        case FLV_E_NOT_FLV:
            ReportError(m_path, "not an FLV file");
            return kExitBadFile;
        case FLV_E_NO_STREAMS:
            ReportError(m_path, "no audio or video stream found");
            return kExitBadFile;
        case FLV_E_NOMEM:
            ReportError(m_path, "out of memory");
            return kExitFailure;
        case FLV_E_IO:
            break;
        default:
            ReportError(m_path, "cannot open the FLV stream (engine result " +
                                    std::to_string(result) + ")");
            return kExitBadFile;
    }
    // FLV_E_IO covers both a read that failed and data that ran out. Only the first leaves an
    // error text, so an empty one leads on to the checks below.
    if (!readError.empty()) {
        ReportError(m_path, "cannot read: " + readError);
        return kExitBadFile;
    }
    // The data ended inside the file header: a short file, FLV or not.
    uint8_t start[FLV_SIGNATURE_SIZE];
    const int64_t count = file.ReadAt(0, start, sizeof start, nullptr);
    if (count == 0) {
        ReportError(m_path, "empty file");
    } else if (count > 0 && std::memcmp(start, FLV_SIGNATURE, size_t(count)) == 0) {
        ReportError(m_path, "truncated: the file ends inside the FLV header");
    } else {
        ReportError(m_path, "not an FLV file");
    }
    return kExitBadFile;
}

std::string Session::StreamSummary() const {
    const FlvStreamInfo &info = Info();
    std::string summary;
    if (info.flags & FLV_INFO_VIDEO) {
        summary = "video: " + CodecLabel(info.videoCodec, info.videoCodecId);
    }
    if (info.flags & FLV_INFO_AUDIO) {
        // The separator is added only after a video part, giving "video: ...; audio: ..." or
        // either part alone.
        summary += summary.empty() ? "" : "; ";
        summary += "audio: " + CodecLabel(info.audioCodec, info.audioCodecId);
    }
    return summary;
}

}  // namespace flvsplit
