// The whole splitter in the test graph on one input: a reader source over the file, of which
// only a share is available at first and the rest arrives once, the splitter, and a recording
// sink on every output pin there is. The graph plays, queries the duration, seeks twice through
// the pins' IMediaSeeking (stopping and playing again between the seeks when asked), stops,
// disconnects and lets go of everything. Aborts on a hang (a watchdog), on a run that ends
// without end of stream while the sinks accept, on sink logs out of order, and when the first
// run delivers other payloads than the engine itself reads from the same bytes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "codec/parameter_set_units.h"
#include "engine/flv.h"
#include "filter/filter.h"
#include "fuzz/filter_input.h"
#include "mediatype/codec_media_types.h"
#include "tests/support/graph/test_async_source.h"
#include "tests/support/graph/test_graph.h"
#include "tests/support/graph/test_sink.h"
#include "tests/support/memory_source.h"
#include "tests/support/play_packets.h"

namespace {

using fixture::SinkEvent;
using fixture::SinkEventKind;
using fixture::SinkLog;
using fixture::SinkSample;
using fixture::TestAsyncSource;
using fixture::TestGraph;
using fixture::TestSink;
using fuzzinput::FilterControl;
using fuzzinput::FilterGrow;
using fuzzinput::FilterSinkMode;

constexpr REFERENCE_TIME kTargetUnit = 10 * 10000;  // 10 ms
// Far longer than any step takes; a step that does not end in time is a hang.
constexpr auto kStepLimit = std::chrono::seconds(10);
constexpr auto kRunLimit = std::chrono::seconds(5);
constexpr DWORD kLookIntervalMs = 1;

void Require(bool condition, const char *what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_filter: %s\n", what);
        std::abort();
    }
}

// Aborts when one step of a run takes longer than kStepLimit, naming the step. One watchdog
// serves every run: a thread per run would cost more than a small run itself.
class Watchdog {
public:
    Watchdog() : m_thread([this] { Watch(); }) {}
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_over = true;
        }
        m_changed.notify_one();
        m_thread.join();
    }

    void Step(const char *name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_step = name;
        m_deadline = std::chrono::steady_clock::now() + kStepLimit;
        m_armed = true;
    }
    void Rest() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_armed = false;
        m_changed.notify_one();
    }

private:
    void Watch() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_over) {
            if (!m_armed) {
                m_changed.wait(lock);
            } else if (m_changed.wait_until(lock, m_deadline) == std::cv_status::timeout &&
                       m_armed && std::chrono::steady_clock::now() >= m_deadline) {
                std::fprintf(stderr, "fuzz_filter: hang: %s did not end in time\n", m_step);
                std::abort();
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    const char *m_step = "";
    std::chrono::steady_clock::time_point m_deadline;
    bool m_armed = false;
    bool m_over = false;
    std::thread m_thread;
};

// Every duration query finds the rescan due.
int64_t AdvancingClock() {
    static std::atomic<int64_t> seconds{0};
    return seconds += FLV_DURATION_RESCAN_SECONDS;
}

// One output pin and the sink on it.
struct Branch {
    ComPtr<TestSink> sink = TestSink::Create();
    ComPtr<IPin> pin;      // the splitter's pin, once connected
    bool limited = false;  // the fuzzed receive mode still applies
    uint32_t acceptFirst = 0;

    bool Connected() const { return bool(pin); }
};

// The graph is the last member, so that it stops and disconnects the filters before they go.
struct Graph {
    explicit Graph(std::vector<uint8_t> bytes)
        : source(TestAsyncSource::FromBytes(std::move(bytes))) {
        HRESULT hr = E_FAIL;
        CUnknown *object = CFilter::CreateInstance(nullptr, &hr);
        Require(object != nullptr && hr == S_OK, "the splitter is created");
        splitter = static_cast<CFilter *>(object);
        filter = ComPtr<IBaseFilter>(static_cast<IBaseFilter *>(splitter));
        splitter->SetClockForTesting(AdvancingClock);
        // The source never grows while a run waits for it: a short stall ends such a run
        // soon, with what the data held.
        splitter->SetDownloadStallLimitForTesting(10);
        Require(source && video.sink && audio.sink, "the test filters are created");
        graph.AddFilter(source.Get(), L"Source");
        graph.AddFilter(filter.Get(), L"Splitter");
        graph.AddFilter(video.sink.Get(), L"Video sink");
        graph.AddFilter(audio.sink.Get(), L"Audio sink");
    }

    ComPtr<TestAsyncSource> source;
    CFilter *splitter = nullptr;  // the object behind `filter`
    ComPtr<IBaseFilter> filter;
    Branch video;
    Branch audio;
    TestGraph graph;
};

struct Session {
    FilterControl control;
    Graph *graph;
    Watchdog *dog;
    bool grown = false;
    uint64_t availableAtOpen = 0;
    bool openEndedStop = true;  // no stop position set yet
};

void Grow(Session *s) {
    if (!s->grown) {
        s->graph->source->SetAvailable(UINT64_MAX);
        s->grown = true;
    }
}

// The input, retried once with all of the data when the share was refused, then every output
// pin the splitter built. False when the splitter refused the file.
bool Connect(Session *s) {
    Graph &g = *s->graph;
    s->dog->Step("connecting the input");
    const ComPtr<IPin> input = TestGraph::FindPin(g.filter.Get(), L"Input");
    Require(bool(input), "the splitter has its input pin");
    HRESULT hr = g.graph.ConnectDirect(g.source->OutputPin(), input.Get());
    if (hr != S_OK && !s->grown) {
        Require(g.splitter->GetPinCount() == 1, "a refused file leaves the input pin alone");
        Grow(s);
        hr = g.graph.ConnectDirect(g.source->OutputPin(), input.Get());
    }
    if (hr != S_OK) {
        Require(g.splitter->GetPinCount() == 1, "a refused file leaves the input pin alone");
        return false;
    }
    s->availableAtOpen = g.source->Available();
    Require(g.splitter->GetPinCount() >= 2, "an accepted file has an output pin");

    s->dog->Step("connecting the outputs");
    Branch *branches[] = {&g.video, &g.audio};
    const wchar_t *names[] = {L"Video", L"Audio"};
    for (int i = 0; i < 2; ++i) {
        ComPtr<IPin> pin = TestGraph::FindPin(g.filter.Get(), names[i]);
        // A picture too large for any buffer may leave a pin unconnectable.
        if (pin && g.graph.ConnectDirect(pin.Get(), branches[i]->sink->InputPin()) == S_OK) {
            branches[i]->pin = pin;
        }
    }
    return true;
}

void SetReceiveModes(Session *s) {
    static const fixture::ReceiveMode kModes[] = {
        fixture::ReceiveMode::Accept, fixture::ReceiveMode::Refuse, fixture::ReceiveMode::Fail,
        fixture::ReceiveMode::Block};
    if (s->control.sinkMode == FilterSinkMode::Accept) {
        return;
    }
    for (Branch *branch : {&s->graph->video, &s->graph->audio}) {
        branch->sink->SetReceiveMode(kModes[uint32_t(s->control.sinkMode)], s->control.acceptFirst);
        branch->limited = true;
        branch->acceptFirst = s->control.acceptFirst;
    }
}

size_t CountOf(const SinkLog &log, SinkEventKind kind) {
    size_t count = 0;
    for (const SinkEvent &event : log.events) {
        count += event.kind == kind ? 1 : 0;
    }
    return count;
}

// An end of stream newer than `before` of them that ends the log: nothing follows the end of
// a run but the flush or the segment of the next one. Cheap while the run goes on, since the
// condition is evaluated on every sample.
bool EndedSince(const SinkLog &log, size_t before) {
    return !log.events.empty() && log.events.back().kind == SinkEventKind::EndOfStream &&
           CountOf(log, SinkEventKind::EndOfStream) > before;
}

struct Marks {
    size_t endsOfStream[2] = {};
    size_t flushes[2] = {};
};

Marks MarksOf(Session *s) {
    Marks marks;
    const Branch *branches[] = {&s->graph->video, &s->graph->audio};
    for (int i = 0; i < 2; ++i) {
        marks.endsOfStream[i] = branches[i]->sink->Count(SinkEventKind::EndOfStream);
        marks.flushes[i] = branches[i]->sink->Count(SinkEventKind::BeginFlush);
    }
    return marks;
}

// Waits for the run each connected sink is in to end. While the sinks accept, that is end of
// stream, which must come. A limited sink may instead refuse or block one sample; a blocked
// sink holds the demux thread up, so that the other sink's run need not end.
void AwaitRuns(Session *s, const Marks &marks) {
    const Branch *branches[] = {&s->graph->video, &s->graph->audio};
    auto ended = [&](int i) {
        const size_t before = marks.endsOfStream[i];
        const Branch *branch = branches[i];
        return [before, branch](const SinkLog &log) {
            return EndedSince(log, before) ||
                   (branch->limited &&
                    (log.receiveCalls > branch->acceptFirst || log.blockedReceives > 0));
        };
    };
    auto blocked = [](const SinkLog &log) { return log.blockedReceives > 0; };
    s->dog->Step("waiting for the runs to end");
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    for (;;) {
        int waitOn = -1;
        bool anyBlocked = false;
        for (int i = 0; i < 2; ++i) {
            const Branch *branch = branches[i];
            if (!branch->Connected()) {
                continue;
            }
            if (waitOn < 0 && !branch->sink->WaitUntil(ended(i), 0)) {
                waitOn = i;
            }
            anyBlocked = anyBlocked || (branch->limited && branch->sink->WaitUntil(blocked, 0));
        }
        if (waitOn < 0 || anyBlocked) {
            return;
        }
        Require(std::chrono::steady_clock::now() < deadline, "a run did not end");
        // Wakes at once when this sink's run ends; another sink blocking shows at the next look.
        branches[waitOn]->sink->WaitUntil(ended(waitOn), kLookIntervalMs);
    }
}

// A position change while the graph plays flushes every connected pin, which sets its sink
// back to accepting.
void NoteFlushes(Session *s, const Marks &marks) {
    Branch *branches[] = {&s->graph->video, &s->graph->audio};
    for (int i = 0; i < 2; ++i) {
        if (branches[i]->Connected()) {
            Require(branches[i]->sink->Count(SinkEventKind::BeginFlush) > marks.flushes[i],
                    "a position change while playing flushes every pin");
            branches[i]->limited = false;
        }
    }
}

// The order a sink may see: a segment, its samples (the first one marked as a discontinuity, as
// may be the first after a jump in the file's times, which the first run compares),
// at most one end of stream; a flush, during which a segment or an end of stream still in
// flight may arrive but no sample, and after which the next run begins with its segment.
void CheckLog(const std::vector<SinkEvent> &events) {
    enum class State { Idle, Running, Ended, Flushing } state = State::Idle;
    bool first = false;
    for (const SinkEvent &event : events) {
        switch (event.kind) {
            case SinkEventKind::NewSegment:
                if (state != State::Flushing) {
                    state = State::Running;
                    first = true;
                }
                break;
            case SinkEventKind::Sample:
                Require(state == State::Running, "a sample outside a segment's run");
                Require(event.sample.discontinuity || !first, "discontinuity on the first sample");
                Require(event.sample.hasStart && !event.sample.hasMediaTime, "sample times");
                Require(event.sample.preroll == (event.sample.start < 0), "preroll before time 0");
                first = false;
                break;
            case SinkEventKind::EndOfStream:
                Require(state == State::Running || state == State::Flushing,
                        "end of stream outside a run, or twice");
                if (state == State::Running) {
                    state = State::Ended;
                }
                break;
            case SinkEventKind::BeginFlush:
                Require(state != State::Flushing, "a flush inside a flush");
                state = State::Flushing;
                break;
            case SinkEventKind::EndFlush:
                Require(state == State::Flushing, "end of a flush that did not begin");
                state = State::Idle;
                break;
        }
    }
}

void CheckLogs(Session *s) {
    for (Branch *branch : {&s->graph->video, &s->graph->audio}) {
        CheckLog(branch->sink->Events());
    }
}

struct Payload {
    REFERENCE_TIME time;
    std::vector<uint8_t> bytes;
    bool sync;
    bool discontinuity;  // the first of its stream after a jump in the file's times
};

struct EngineRun {
    // Whether the open or the walk found a jump in the tag times: the engine logs each stretch
    // it starts. Then where a rescan during the filter's run finds a jump may move the
    // stretches after it, so the times are not compared.
    bool jumps;
    std::vector<Payload> video;
    std::vector<Payload> audio;
};

// What the pins keep of a stream's configuration, as the filter does with a sink that takes
// every type: the codec the pin's type is for, and the parameter sets waiting for a key frame.
struct PinModel {
    FlvCodec typeCodec;
    std::vector<uint8_t> parameterSets;
};

// A new configuration: a codec with types becomes the pin's; H.264 and HEVC records wait to go
// in front of the next key frame.
void OnNewConfiguration(FlvParser *parser, const FlvPacketHeader &header, PinModel *pin) {
    FlvStreamInfo info = {};
    if (FlvGetConfigurationInfo(parser, header.kind, &info) != FLV_OK) {
        return;
    }
    const bool video = header.kind == FLV_KIND_VIDEO;
    std::vector<CMediaType> types;
    HRESULT built = E_FAIL;
    (video ? AddVideoMediaTypes : AddAudioMediaTypes)(info, types, &built);
    if (SUCCEEDED(built) && !types.empty()) {
        pin->typeCodec = header.codec;
    }
    pin->parameterSets.clear();
    if (video && header.codec == pin->typeCodec && info.videoConfig != nullptr &&
        (info.videoCodec == FLV_CODEC_AVC || info.videoCodec == FLV_CODEC_HEVC)) {
        const ParameterSetRecord record =
            info.videoCodec == FLV_CODEC_AVC ? PARAMETER_SETS_AVC : PARAMETER_SETS_HEVC;
        const uint32_t lengthSize =
            RecordNalLengthSize(record, info.videoConfig, info.videoConfigSize);
        pin->parameterSets.resize(ParameterSetUnits(record, info.videoConfig, info.videoConfigSize,
                                                    lengthSize, nullptr, 0));
        ParameterSetUnits(record, info.videoConfig, info.videoConfigSize, lengthSize,
                          pin->parameterSets.data(), uint32_t(pin->parameterSets.size()));
    }
    FlvFreeStreamInfo(&info);
}

// As the pins take them: no sequence headers, no command frames, no codec their type is not
// for, the parameter sets of a new configuration in front of the next key frame.
void Collect(EngineRun *run, FlvParser *parser, PinModel pins[2], const FlvPacketHeader &header,
             const std::vector<uint8_t> &payload) {
    const bool video = header.kind == FLV_KIND_VIDEO;
    PinModel &pin = pins[video ? 0 : 1];
    if (header.isNewConfiguration != 0) {
        OnNewConfiguration(parser, header, &pin);
    }
    if (header.isSequenceStart != 0 || header.codec != pin.typeCodec) {
        return;
    }
    if (video && header.frameType == FLV_FRAME_COMMAND) {
        return;
    }
    std::vector<uint8_t> bytes;
    if (header.isKeyFrame != 0) {
        bytes.swap(pin.parameterSets);
    }
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    (video ? run->video : run->audio)
        .push_back({REFERENCE_TIME(header.time), bytes, !video || header.frameType == FLV_FRAME_KEY,
                    header.isDiscontinuity != 0});
}

// What the first run must deliver: the engine's own walk from time 0 over the same bytes,
// opened with the same share available and played with what is available now.
EngineRun ReadWithEngine(const std::vector<uint8_t> &bytes, uint64_t availableAtOpen,
                         uint64_t availableAtPlay) {
    EngineRun run = {};
    fixture::MemorySource memory(bytes);
    memory.RecordLog(true);
    memory.SetAvailable(availableAtOpen);
    const FlvByteSource source = memory.Source();
    FlvParser *parser = nullptr;
    Require(FlvOpen(&source, &parser) == FLV_OK, "the engine opens what the splitter opened");
    memory.SetAvailable(availableAtPlay);
    uint64_t time = 0;
    FlvSeekToTime(parser, &time);
    FlvStreamInfo info = {};
    FlvGetStreamInfo(parser, &info);
    PinModel pins[2] = {{info.videoCodec, {}}, {info.audioCodec, {}}};
    FlvFreeStreamInfo(&info);
    fixture::PlayPackets(parser,
                         [&](const FlvPacketHeader &header, const std::vector<uint8_t> &payload) {
                             Collect(&run, parser, pins, header, payload);
                             return true;
                         });
    FlvClose(parser);
    for (const std::string &line : memory.logLines()) {
        run.jumps = run.jumps || line.rfind("tag times jump", 0) == 0;
    }
    return run;
}

// The first run's samples of one sink, between its first segment and its end of stream, are
// the engine's payloads: every one, in order, cut to the sample buffer, with time and flag.
void CompareFirstRun(const Branch &branch, const std::vector<Payload> &expected, bool oneStretch) {
    if (!branch.Connected()) {
        return;
    }
    std::vector<SinkSample> samples;
    for (const SinkEvent &event : branch.sink->Events()) {
        if (event.kind == SinkEventKind::EndOfStream) {
            break;
        }
        if (event.kind == SinkEventKind::Sample) {
            samples.push_back(event.sample);
        }
    }
    Require(samples.size() == expected.size(), "the first run delivers every payload");
    for (size_t i = 0; i < samples.size(); ++i) {
        const SinkSample &sample = samples[i];
        const Payload &payload = expected[i];
        const size_t kept = payload.bytes.size() < size_t(sample.bufferSize)
                                ? payload.bytes.size()
                                : size_t(sample.bufferSize);
        Require(sample.data.size() == kept &&
                    std::equal(sample.data.begin(), sample.data.end(), payload.bytes.begin()),
                "a sample carries its payload");
        Require(sample.syncPoint == payload.sync, "a sample carries its key-frame flag");
        if (oneStretch) {
            Require(sample.start == payload.time, "a sample carries its time");
            Require(sample.discontinuity == (i == 0 || payload.discontinuity),
                    "the first sample and the first after a jump carry the discontinuity flag");
        }
    }
}

IMediaSeeking *SeekingPin(Session *s, bool audioFirst, ComPtr<IMediaSeeking> *holder) {
    Graph &g = *s->graph;
    const Branch &preferred = audioFirst ? g.audio : g.video;
    const Branch &other = audioFirst ? g.video : g.audio;
    const Branch &branch = preferred.Connected() ? preferred : other;
    *holder = branch.pin.Query<IMediaSeeking>(IID_IMediaSeeking);
    return holder->Get();
}

void QueryDuration(Session *s) {
    ComPtr<IMediaSeeking> seeking;
    if (SeekingPin(s, false, &seeking) == nullptr) {
        return;
    }
    s->dog->Step("querying the duration");
    LONGLONG duration = -1;
    Require(seeking->GetDuration(&duration) == S_OK && duration >= 0, "a duration");
    LONGLONG earliest = -1;
    LONGLONG latest = -1;
    Require(seeking->GetAvailable(&earliest, &latest) == S_OK && earliest == 0 && latest >= 0,
            "the available range");
}

// One position change as IMediaSeeking::SetPositions takes it.
struct SeekRequest {
    LONGLONG current;
    DWORD currentFlags;
    LONGLONG stop;
    DWORD stopFlags;  // 0 leaves the stop where it is
};

// A position change through one pin, or the same one through both; the stop asked for is the
// one reported. Waits for the new runs.
void Seek(Session *s, const SeekRequest &request, bool bothPins) {
    Graph &g = *s->graph;
    const bool audioFirst = s->control.flags & fuzzinput::FILTER_SEEK_AUDIO;
    ComPtr<IMediaSeeking> seeking[2];
    IMediaSeeking *first = SeekingPin(s, audioFirst, &seeking[0]);
    if (first == nullptr) {
        return;
    }
    IMediaSeeking *second = nullptr;
    if (bothPins && g.video.Connected() && g.audio.Connected()) {
        second = SeekingPin(s, !audioFirst, &seeking[1]);
    }
    s->dog->Step("seeking");
    LONGLONG stop = 0;
    Require(first->GetStopPosition(&stop) == S_OK, "a stop position");
    if (request.stopFlags == AM_SEEKING_AbsolutePositioning) {
        stop = request.stop;
    } else if (request.stopFlags == AM_SEEKING_IncrementalPositioning) {
        stop = request.current + request.stop;
    }
    if (request.stopFlags != 0) {
        s->openEndedStop = false;
    }
    const Marks marks = MarksOf(s);
    for (IMediaSeeking *pin : {first, second}) {
        if (pin == nullptr) {
            continue;
        }
        SeekRequest asked = request;
        Require(pin->SetPositions(&asked.current, asked.currentFlags, &asked.stop,
                                  asked.stopFlags) == S_OK,
                "a position change is taken");
    }
    LONGLONG reported = 0;
    Require(first->GetPositions(nullptr, &reported) == S_OK, "the stop asked for");
    // An open-ended stop is reported as the duration, which the new run may change when it
    // reads past a jump in the tag times; the reported stop then moves with it.
    LONGLONG duration = 0;
    Require(reported == stop ||
                (s->openEndedStop && first->GetDuration(&duration) == S_OK && duration != stop),
            "the stop asked for");
    if (g.graph.State() == State_Stopped) {
        return;
    }
    NoteFlushes(s, marks);
    AwaitRuns(s, marks);
}

// Pause or Run from stopped, the duration queried while the run goes on; false when the graph
// could not start.
bool Play(Session *s) {
    Graph &g = *s->graph;
    const Marks marks = MarksOf(s);
    s->dog->Step("starting the graph");
    const bool run = s->control.flags & fuzzinput::FILTER_RUN;
    if (FAILED(run ? g.graph.Run() : g.graph.Pause())) {
        return false;
    }
    // The duration rescan takes turns with the run's reads.
    QueryDuration(s);
    AwaitRuns(s, marks);
    return true;
}

void PlaySession(Session *s, const std::vector<uint8_t> &bytes) {
    Graph &g = *s->graph;
    const FilterGrow grow = fuzzinput::GrowPoint(s->control);
    SetReceiveModes(s);
    if (grow == FilterGrow::BeforePlay) {
        Grow(s);
    }
    const uint64_t availableAtPlay = g.source->Available();
    const bool playing = Play(s);
    if (playing && s->control.sinkMode == FilterSinkMode::Accept) {
        s->dog->Step("reading with the engine");
        const EngineRun expected = ReadWithEngine(bytes, s->availableAtOpen, availableAtPlay);
        CompareFirstRun(g.video, expected.video, !expected.jumps);
        CompareFirstRun(g.audio, expected.audio, !expected.jumps);
    }
    if (grow == FilterGrow::AfterFirstRun) {
        Grow(s);
        QueryDuration(s);
    }

    const uint32_t flags = s->control.flags;
    const REFERENCE_TIME first = s->control.seekTargets[0] * kTargetUnit;
    const REFERENCE_TIME second = s->control.seekTargets[1] * kTargetUnit;
    SeekRequest request = {first, AM_SEEKING_AbsolutePositioning, second, 0};
    if (flags & fuzzinput::FILTER_SEEK_KEY) {
        request.currentFlags |= AM_SEEKING_SeekToKeyFrame;
    }
    if (flags & fuzzinput::FILTER_SEEK_STOP) {
        request.stopFlags = (flags & fuzzinput::FILTER_STOP_INCREMENTAL)
                                ? AM_SEEKING_IncrementalPositioning
                                : AM_SEEKING_AbsolutePositioning;
    }
    Seek(s, request, false);
    if (grow == FilterGrow::AfterFirstSeek) {
        Grow(s);
        QueryDuration(s);
    }
    if (s->control.flags & fuzzinput::FILTER_RESTART) {
        s->dog->Step("stopping between the seeks");
        Require(g.graph.Stop() == S_OK, "the graph stops");
        Play(s);
    }
    request = {second, AM_SEEKING_AbsolutePositioning, 0, 0};
    if (flags & fuzzinput::FILTER_SEEK_RELATIVE) {
        request = {second - first, AM_SEEKING_RelativePositioning, 0, 0};
    }
    Seek(s, request, flags & fuzzinput::FILTER_SEEK_BOTH);
    CheckLogs(s);

    s->dog->Step("stopping");
    Require(g.graph.Stop() == S_OK, "the graph stops");
    CheckLogs(s);
}

void Disconnect(Session *s) {
    Graph &g = *s->graph;
    s->dog->Step("disconnecting");
    const ComPtr<IPin> input = TestGraph::FindPin(g.filter.Get(), L"Input");
    if (s->control.flags & fuzzinput::FILTER_INPUT_FIRST) {
        Require(SUCCEEDED(g.graph.Disconnect(input.Get())), "the input disconnects");
    }
    for (Branch *branch : {&g.video, &g.audio}) {
        if (branch->Connected()) {
            Require(SUCCEEDED(g.graph.Disconnect(branch->sink->InputPin())),
                    "an output disconnects");
        }
    }
    Require(SUCCEEDED(g.graph.Disconnect(input.Get())), "the input disconnects");
    Require(g.splitter->GetPinCount() == 1, "a disconnected splitter has its input pin only");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < fuzzinput::kFilterControlSize) {
        return 0;
    }
    const std::vector<uint8_t> bytes(data + fuzzinput::kFilterControlSize, data + size);
    static Watchdog dog;
    {
        Graph graph(bytes);
        Session session;
        session.control = fuzzinput::DecodeFilterControl(data);
        session.graph = &graph;
        session.dog = &dog;
        graph.source->SetAvailable(bytes.size() * session.control.availableShare / 0xFFFF);
        if (Connect(&session)) {
            PlaySession(&session, bytes);
            Disconnect(&session);
        }
        dog.Step("releasing the graph");
    }
    dog.Rest();
    return 0;
}
