// flvsplit packets: plays the file once through a null sink on each output pin, with the
// positions set through the filter's seeking first, and prints what every pin delivers as it
// delivers it: the two pins' lines interleave, each pin's in its own order. With a dump
// directory each pin's types and samples go to files there too (tools/packet_dump.h).
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "register/splitter_contract.h"
#include "tools/commands.h"
#include "tools/json_writer.h"
#include "tools/packet_dump.h"
#include "tools/sample_type_line.h"
#include "tools/session.h"
#include "tools/track_select.h"

namespace flvsplit {

namespace {

// While stderr is a terminal and the run takes more than a second: the media time reached
// against the duration, rewritten in place.
class Progress {
public:
    // The one-second delay counts from construction, so opening the dumps and starting the graph
    // are part of it.
    explicit Progress(LONGLONG duration)
        : m_enabled(StderrIsTerminal()), m_duration(duration), m_begin(Clock::now()) {}

    void Show(REFERENCE_TIME time) {
        if (!m_enabled || Clock::now() - m_begin < std::chrono::seconds(1)) {
            return;
        }
        // The carriage return goes back to the start of the line without a new one, so each call
        // overwrites the last. A time of 25000000 against 600000000 shows "2.5 s of 60.0 s".
        std::fprintf(stderr, "\rflvsplit: %.1f s of %.1f s", double(time) / 1e7,
                     double(m_duration) / 1e7);
        std::fflush(stderr);
        m_shown = true;
    }

    void Clear() {
        // The escape sequence erases the terminal line, so it is sent only if Show has drawn
        // something; with stderr redirected, none reaches the file.
        if (m_shown) {
            std::fprintf(stderr, "\r\033[K");
            std::fflush(stderr);
        }
    }

private:
    using Clock = std::chrono::steady_clock;

    const bool m_enabled;
    const LONGLONG m_duration;
    const Clock::time_point m_begin;
    bool m_shown = false;
};

std::string Lowercase(const std::string &text) {
    std::string lower = text;
    for (char &c : lower) {
        // tolower is defined only for unsigned char values and EOF, so a negative `char` has to be
        // cast first.
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

REFERENCE_TIME LatestStreamTime(const std::vector<SplitterOutput> &outputs) {
    REFERENCE_TIME latest = 0;
    for (const SplitterOutput &output : outputs) {
        REFERENCE_TIME time = 0;
        // A sink that has had no stamped sample yet is passed over. As `latest` starts at 0, the
        // result is never negative.
        if (output.sink && output.sink->LatestStreamTime(&time) && time > latest) {
            latest = time;
        }
    }
    return latest;
}

void WaitForEndOfStream(const std::vector<SplitterOutput> &outputs, Progress *progress) {
    for (const SplitterOutput &output : outputs) {
        // The 100 ms timeout sets the pace of the progress display. The sinks can be waited for
        // one after another because the event is manual-reset: a pin that ended earlier returns at
        // once. The function returns only when every sink has its end of stream.
        while (!output.sink->WaitForEndOfStream(100)) {
            progress->Show(LatestStreamTime(outputs));
        }
    }
    progress->Clear();
}

// Each record becomes one line, written by one call, so that the lines of the two pins'
// delivery threads never mix within a line.
void WriteLine(const std::string &line) {
    // stdio locks the stream for each call; splitting a line over two calls would let the other
    // pin's thread write in between.
    std::fputs(line.c_str(), stdout);
}

std::string JsonLine(const std::string &pin, const SinkRecord &record) {
    JsonWriter json;
    json.BeginObject();
    json.Member("pin", pin);
    if (record.kind == SinkRecord::kEndOfStream) {
        json.Member("event", std::string("end-of-stream"));
    } else {
        // The time is in raw 100-ns units, not seconds as in the text output. A sample without one
        // gets null instead of losing the member, so all sample lines have the same members.
        // New-segment records must not come here, as they would be written like samples; the
        // handler holds them back.
        json.Key("time");
        if (record.hasTime) {
            json.Int(record.time);
        } else {
            json.Null();
        }
        json.Member("size", record.size);
        json.Member("sync", record.syncPoint);
        json.Member("preroll", record.preroll);
        json.Member("discontinuity", record.discontinuity);
    }
    json.EndObject();
    return json.Text() + "\n";
}

// "sync preroll discontinuity", as far as they are set.
std::string SampleFlags(const SinkRecord &record) {
    std::string flags;
    const auto add = [&flags](bool set, const char *name) {
        if (set) {
            // The space goes in only before a second or third flag: sync and discontinuity give
            // "sync discontinuity". With no flag set the result is empty, and SampleLine then
            // leaves out the column's separator too.
            flags += flags.empty() ? "" : " ";
            flags += name;
        }
    };
    add(record.syncPoint, "sync");
    add(record.preroll, "preroll");
    add(record.discontinuity, "discontinuity");
    return flags;
}

// Declared separately because GCC does not take the attribute in this place on a definition. It
// lets the compiler check the arguments against the format string.
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char *format, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf returns the length the whole text would have had, which can exceed the buffer. For
    // a text of 300 characters it returns 300, and the min below keeps the 255 that were stored.
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return length < 0 ? std::string()
                      : std::string(text, std::min(size_t(length), sizeof text - 1));
}

// A line built in place, for the line of every sample: formatted with printf it would cost as
// much as the sample's delivery.
class LineBuilder {
public:
    void Append(const char *text, size_t length) {
        // m_length never exceeds the buffer size less one, so this subtraction cannot wrap and a
        // byte is left for the terminator. Text beyond that is dropped. A sample line with "video"
        // and all three flags takes 62 characters at the usual column widths, well below the 159
        // available.
        length = std::min(length, sizeof m_text - 1 - m_length);
        std::memcpy(m_text + m_length, text, length);
        m_length += length;
    }
    void Append(const char *text) { Append(text, std::strlen(text)); }
    void Pad(size_t count) {
        while (count-- > 0 && m_length < sizeof m_text - 1) {
            m_text[m_length++] = ' ';
        }
    }
    // `text` right-aligned in `width` columns.
    void AppendRight(const char *text, size_t length, size_t width) {
        // The comparison keeps the unsigned subtraction from wrapping. Text wider than its column
        // is not cut; it pushes the following columns to the right.
        Pad(width > length ? width - length : 0);
        Append(text, length);
    }
    void AppendLeft(const char *text, size_t length, size_t width) {
        Append(text, length);
        Pad(width > length ? width - length : 0);
    }
    const char *Text() {
        // The terminator is written only here, so the text can still grow afterwards. The pointer
        // is into the builder and ends with it.
        m_text[m_length] = '\0';
        return m_text;
    }

private:
    char m_text[160];
    size_t m_length = 0;
};

// The decimal digits of `value`, written to end at `end`; returns where they start.
char *DecimalDigits(uint64_t value, char *end, int minimumDigits = 1) {
    // Digits come out lowest first, so they are stored backwards from `end`. The loop runs at
    // least once, which gives "0" for zero, and goes on with zeros up to minimumDigits: 42 with 7
    // becomes "0000042". There is no terminator, so callers take the length from `end`, and they
    // must leave room for up to 20 digits before it.
    char *at = end;
    do {
        *--at = char('0' + value % 10);
        value /= 10;
    } while (value != 0 || end - at < minimumDigits);
    return at;
}

// FormatSeconds, written to end at `end`.
char *SecondsText(REFERENCE_TIME time, char *end) {
    // Negating after the conversion to unsigned also gives the right magnitude for INT64_MIN,
    // where negating the signed value would overflow.
    const uint64_t magnitude = time < 0 ? 0 - uint64_t(time) : uint64_t(time);
    // Built from right to left: fraction, point, whole seconds, sign. For -12500000 that is
    // "2500000", ".", "1" and "-", so "-1.2500000". The sign is added separately because a whole
    // part of 0, as in -0.5 s, could not carry it.
    char *at = DecimalDigits(magnitude % 10000000, end, 7);
    *--at = '.';
    at = DecimalDigits(magnitude / 10000000, at);
    if (time < 0) {
        *--at = '-';
    }
    return at;
}

std::string SampleLine(const std::string &pin, const SinkRecord &record) {
    LineBuilder line;
    // The widths 6, 16 and 9 and the gaps between them match the heading that
    // PrintRecordsAsDelivered writes; change them together.
    line.AppendLeft(pin.data(), pin.size(), 6);
    line.Pad(1);
    char number[32];
    char *const end = number + sizeof number;
    if (record.hasTime) {
        const char *time = SecondsText(record.time, end);
        line.AppendRight(time, size_t(end - time), 16);
    } else {
        line.AppendRight("none", 4, 16);
    }
    line.Pad(1);
    // Widened to 64 bits so that the lowest LONG has a magnitude too. The digits reuse the buffer
    // of the time, which the builder has already copied.
    const int64_t size = record.size;
    char *digits = DecimalDigits(size < 0 ? 0 - uint64_t(size) : uint64_t(size), end);
    if (size < 0) {
        *--digits = '-';
    }
    line.AppendRight(digits, size_t(end - digits), 9);
    const std::string flags = SampleFlags(record);
    if (!flags.empty()) {
        line.Append("  ", 2);
        line.Append(flags.data(), flags.size());
    }
    line.Append("\n", 1);
    return line.Text();
}

std::string TextLine(const std::string &pin, const SinkRecord &record) {
    switch (record.kind) {
        case SinkRecord::kNewSegment:
            // The strings made by FormatSeconds are temporaries that live until the end of this
            // full expression, so their c_str() pointers hold for the whole call.
            return Format("%-6s new segment: start %s s, stop %s, rate %g\n", pin.c_str(),
                          FormatSeconds(record.segmentStart).c_str(),
                          record.segmentStop >= OPEN_ENDED_STOP
                              ? "none"
                              : (FormatSeconds(record.segmentStop) + " s").c_str(),
                          record.rate);
        case SinkRecord::kEndOfStream:
            return Format("%-6s end of stream\n", pin.c_str());
        case SinkRecord::kSample:
            break;
    }
    return SampleLine(pin, record);
}

using PinDumps = std::vector<std::unique_ptr<PinDump>>;

// Every sink prints its records as they arrive, on its pin's delivery thread, and hands them to
// its pin's dump when there is one.
void PrintRecordsAsDelivered(std::vector<SplitterOutput> &outputs, bool json,
                             const PinDumps &dumps) {
    // The heading is written before any handler is set, so no sample line can precede it.
    if (!json) {
        WriteLine(Format("%-6s %16s %9s  %s\n", "pin", "time (s)", "size", "flags"));
    }
    for (size_t i = 0; i < outputs.size(); i++) {
        const std::string pin = Lowercase(outputs[i].name);
        // Dumps and outputs are matched by index; an empty vector means no dump directory was
        // given.
        PinDump *dump = dumps.empty() ? nullptr : dumps[i].get();
        // `pin` is captured by copy because it ends with this loop pass. `dump` is a bare pointer
        // whose owner is the caller's vector, so that vector must outlive the last delivery.
        outputs[i].sink->SetRecordHandler([pin, json, dump](const SinkRecord &record) {
            if (dump != nullptr) {
                dump->Write(record);
            }
            // A type change is announced ahead of the line of the sample that carries it, since it
            // applies from that sample on.
            if (record.mediaType != nullptr) {
                WriteLine(json ? SampleTypeJsonLine(pin, *record.mediaType)
                               : SampleTypeTextLine(pin, *record.mediaType));
            }
            if (!json) {
                WriteLine(TextLine(pin, record));
            } else if (record.kind != SinkRecord::kNewSegment) {
                // JSON output has no line for a new segment; the text output does.
                WriteLine(JsonLine(pin, record));
            }
        });
    }
}

// A dump of every output pin in `directory`; false when one cannot be written, reported.
bool OpenDumps(const PacketsOptions &options, std::vector<SplitterOutput> &outputs,
               PinDumps *dumps) {
    for (SplitterOutput &output : outputs) {
        // Added before it is opened, so that the dumps keep the order of the outputs. If Open
        // fails, the ones already open are closed when the caller's vector is destroyed.
        dumps->push_back(std::make_unique<PinDump>());
        std::string error;
        if (!dumps->back()->Open(options.dumpDirectory, Lowercase(output.name),
                                 output.sink->AcceptedType(), &error)) {
            ReportError(options.path, error);
            return false;
        }
    }
    return true;
}

// Closes the dumps; false when a write failed, reported.
bool CloseDumps(const std::string &path, const PinDumps &dumps) {
    bool closed = true;
    for (const std::unique_ptr<PinDump> &dump : dumps) {
        std::string error;
        // Close is the left operand, so each dump is closed even after another has failed; only
        // the first error is reported.
        if (!dump->Close(&error) && closed) {
            ReportError(path, error);
            closed = false;
        }
    }
    return closed;
}

// The tracks the options ask for, each made its pin's before the sinks connect; the exit status
// of a failure, or kExitSuccess.
ExitStatus ChooseTracks(Session &session, const PacketsOptions &options) {
    // A negative track number means the option was not given. With neither given, the pins keep
    // the tracks they have and nothing is refreshed.
    if (options.videoTrack < 0 && options.audioTrack < 0) {
        return kExitSuccess;
    }
    SplitterGraph &graph = session.Graph();
    const struct {
        bool video;
        int trackId;
    } kChoices[] = {{true, options.videoTrack}, {false, options.audioTrack}};
    for (const auto &choice : kChoices) {
        if (choice.trackId < 0) {
            continue;
        }
        const std::string what = std::string(choice.video ? "video" : "audio") + " track " +
                                 std::to_string(choice.trackId);
        const HRESULT hr =
            EnableTrack(graph.Filter(), session.Tracks(), choice.video, uint32_t(choice.trackId));
        // S_FALSE is a success code that FAILED would let through, so it has its own test: the
        // file lacks such a track, which is reported as a bad file and not as a failed run.
        if (hr == S_FALSE) {
            ReportError(options.path, "no " + what + " in the file");
            return kExitBadFile;
        }
        if (FAILED(hr)) {
            ReportError(options.path, Failure(("playing " + what).c_str(), hr));
            return kExitFailure;
        }
    }
    // Switching a track can change what its pin offers. The types are found anew once, after both
    // choices, so that the sinks are connected with those of the chosen tracks.
    const HRESULT hr = graph.RefreshMediaTypes();
    if (FAILED(hr)) {
        ReportError(options.path, Failure("finding the output pins' media types", hr));
        return kExitFailure;
    }
    return kExitSuccess;
}

// In JSON, which track each pin plays, where the file has more than one of its kind or the
// options chose one.
void PrintPlayingTracks(Session &session, const PacketsOptions &options) {
    // -1 stands for a pin whose track is not known; such a pin gets no line below.
    int playing[2] = {-1, -1};
    PlayingTracks(session.Graph().Filter(), session.Tracks(), &playing[0], &playing[1]);
    for (const SplitterOutput &output : session.Graph().Outputs()) {
        const bool video = output.name == "Video";
        size_t ofKind = 0;
        for (const TrackDescription &track : session.Tracks()) {
            ofKind += track.video == video ? 1 : 0;
        }
        const int chosen = video ? options.videoTrack : options.audioTrack;
        const int track = playing[video ? 0 : 1];
        // With one video track, two audio tracks and no option given, only the audio pin gets a
        // line. Choosing the video track explicitly adds one for the video pin.
        if (track < 0 || (ofKind < 2 && chosen < 0)) {
            continue;
        }
        JsonWriter json;
        json.BeginObject();
        json.Member("pin", Lowercase(output.name));
        json.Member("event", std::string("track"));
        json.Member("track", uint32_t(track));
        json.EndObject();
        WriteLine(json.Text() + "\n");
    }
}

HRESULT SetPositions(IMediaSeeking *seeking, const PacketsOptions &options) {
    // Copies, because SetPositions takes pointers to non-const values and the options are const.
    LONGLONG start = options.start;
    LONGLONG stop = options.stop;
    const DWORD startFlags =
        AM_SEEKING_AbsolutePositioning | (options.keyFrame ? AM_SEEKING_SeekToKeyFrame : 0);
    // Flags of 0 mean no positioning, so without a stop option the current stop stays and the
    // pointer may be null. The start is always set, even if only a stop or the key-frame option
    // was given.
    const DWORD stopFlags = options.hasStop ? AM_SEEKING_AbsolutePositioning : 0;
    return seeking->SetPositions(&start, startFlags, options.hasStop ? &stop : nullptr, stopFlags);
}

}  // namespace

// The order of the steps matters. Tracks are chosen before the sinks connect, because a sink
// accepts just the one type it was made for; dumps are opened after that, because they record this
// type. Positions and handlers are set before the graph runs, so that the first record already
// reflects them.
int RunPackets(const PacketsOptions &options) {
    Session session;
    const ExitStatus status = session.Open(options.path, options.verbose);
    if (status != kExitSuccess) {
        return status;
    }
    const ExitStatus chosen = ChooseTracks(session, options);
    if (chosen != kExitSuccess) {
        return chosen;
    }
    SplitterGraph &graph = session.Graph();
    std::vector<SplitterOutput> &outputs = graph.Outputs();
    for (SplitterOutput &output : outputs) {
        const HRESULT hr = graph.ConnectSink(&output);
        if (FAILED(hr)) {
            ReportError(
                options.path,
                Failure(("connecting a null sink to the " + output.name + " pin").c_str(), hr));
            return kExitFailure;
        }
    }
    ComPtr<IMediaSeeking> seeking = graph.Seeking();
    if (!seeking) {
        ReportError(options.path, "the filter's output pin offers no IMediaSeeking");
        return kExitFailure;
    }
    // With none of these options the filter is not asked to seek at all and plays from its own
    // initial positions.
    if (options.hasStart || options.hasStop || options.keyFrame) {
        const HRESULT hr = SetPositions(seeking.Get(), options);
        if (FAILED(hr)) {
            ReportError(options.path, Failure("setting the positions", hr));
            return kExitFailure;
        }
    }
    LONGLONG duration = 0;
    // Only the progress display uses the duration, so a failure here does not end the run.
    seeking->GetDuration(&duration);
    Progress progress(duration);
    // Declared after the session and therefore destroyed before it, on early returns as well.
    PinDumps dumps;
    if (!options.dumpDirectory.empty() && !OpenDumps(options, outputs, &dumps)) {
        return kExitFailure;
    }
    // Written while no sample is being delivered yet, so these lines come first in the JSON
    // output.
    if (options.json) {
        PrintPlayingTracks(session, options);
    }
    PrintRecordsAsDelivered(outputs, options.json, dumps);

    HRESULT hr = graph.Run();
    if (SUCCEEDED(hr)) {
        WaitForEndOfStream(outputs, &progress);
    }
    // Stop is called even if Run failed, since part of the graph may have started. If both fail,
    // the error from Run is reported, as it came first.
    const HRESULT hrStop = graph.Stop();
    if (FAILED(hr) || FAILED(hrStop)) {
        ReportError(options.path,
                    Failure(FAILED(hr) ? "running" : "stopping", FAILED(hr) ? hr : hrStop));
        return kExitFailure;
    }
    // The dumps are closed only after Stop, because until then a delivery thread may still write
    // to them. A failed close turns an otherwise complete run into a failure, as the files may be
    // incomplete.
    return CloseDumps(options.path, dumps) ? kExitSuccess : kExitFailure;
}

std::string FormatSeconds(REFERENCE_TIME time) {
    // Integer arithmetic keeps every 100-ns unit, where a double would round large times. 400000
    // becomes "0.0400000". SecondsText must give the same text, so a change to the format has to
    // be made in both.
    const uint64_t magnitude = time < 0 ? 0 - uint64_t(time) : uint64_t(time);
    char text[32];
    std::snprintf(text, sizeof text, "%s%" PRIu64 ".%07" PRIu64, time < 0 ? "-" : "",
                  magnitude / 10000000, magnitude % 10000000);
    return text;
}

}  // namespace flvsplit
