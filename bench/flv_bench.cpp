// The splitter's figures against what a user would pick instead, all taken in one run over the
// inputs bench_inputs writes (see README.md):
// - the engine pulling every packet and reading its payload, through the input pin's byte source
//   (the read cache over an IAsyncReader) and, for comparison, straight through SyncRead;
// - the whole filter from a file reader to two null sinks;
// - `flvsplit packets`, the same filter graph alone in a process of its own, `ffmpeg -c copy
//   -f null` and a GStreamer flvdemux pipeline: wall, CPU time and peak RSS; `flvsplit packets`
//   on the file of small tags for its peak RSS, and `flvsplit info` for the bytes and read calls
//   of the whole process;
// - FlvOpen and FlvSeekToTime: bytes read, SyncRead calls and time.
// SyncRead calls and bytes are counted in the file reader every measurement reads through.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/flv.h"
#include "filter/filter.h"
#include "reader/read_cache.h"

// POSIX has a program declare this variable itself; SpawnAndMeasure passes it on, so spawned
// programs see the same environment as the benchmark, PATH included.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point begin, Clock::time_point end) {
    return std::chrono::duration<double>(end - begin).count();
}

// ---------------------------------------------------------------------------------------------
// The file, behind IAsyncReader as the framework's file source offers it.

class CBenchReaderPin : public CBasePin, public IAsyncReader {
public:
    // The descriptor is borrowed: CBenchReader opens and closes it, so the pin must not outlive
    // the filter that created it.
    CBenchReaderPin(CBaseFilter *filter, CCritSec *lock, int fd, HRESULT *phr)
        : CBasePin(NAME("Bench reader output"), filter, lock, phr, L"Output", PINDIR_OUTPUT),
          m_fd(fd) {}

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override {
        // A pin that connects to this one asks it for IAsyncReader to pull the file. The cast
        // picks the IAsyncReader part of the object, which lies at another address than the
        // CBasePin part.
        if (riid == IID_IAsyncReader) {
            return GetInterface(static_cast<IAsyncReader *>(this), ppv);
        }
        return CBasePin::NonDelegatingQueryInterface(riid, ppv);
    }

    // The major type alone decides; the subtype is not looked at, so a stream of any subtype is
    // accepted.
    HRESULT CheckMediaType(const CMediaType *pmt) override {
        return *pmt->Type() == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // There is one type, at position 0. RunFilter also calls this directly to get the type it
    // connects the splitter's input with.
    HRESULT GetMediaType(int iPosition, CMediaType *pMediaType) override {
        if (iPosition != 0) {
            return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
        }
        pMediaType->InitMediaType();
        pMediaType->SetType(&MEDIATYPE_Stream);
        pMediaType->SetSubtype(&GUID_NULL);
        pMediaType->SetFormatType(&FORMAT_None);
        return S_OK;
    }

    // The pin serves plain synchronous reads through SyncRead and nothing else. The allocator, the
    // queued requests and the aligned reads are refused, so whatever reads from it has to go
    // through SyncRead, where the counting is done.
    STDMETHODIMP RequestAllocator(IMemAllocator *, ALLOCATOR_PROPERTIES *,
                                  IMemAllocator **) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Request(IMediaSample *, DWORD_PTR) override { return E_NOTIMPL; }
    STDMETHODIMP WaitForNext(DWORD, IMediaSample **, DWORD_PTR *) override { return E_NOTIMPL; }
    STDMETHODIMP SyncReadAligned(IMediaSample *) override { return E_NOTIMPL; }
    // Follows the IAsyncReader convention for the end of the file: with 40 bytes left, a read of
    // 100 fills 40, adds 40 to the byte count and returns S_FALSE. That is a success code, so
    // callers that need the full length must compare with S_OK.
    STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE *pBuffer) override {
        // Counted before the arguments are checked, and once per call however many times pread
        // runs below, so the figure is calls made by the reader's user, not system calls.
        m_cReads.fetch_add(1, std::memory_order_relaxed);
        if (llPosition < 0 || lLength < 0) {
            return E_INVALIDARG;
        }
        LONG done = 0;
        while (done < lLength) {
            // pread takes its position as an argument and leaves the descriptor's own offset
            // alone, so reads from several threads cannot disturb one another. It may return less
            // than asked for, hence the loop.
            const ssize_t count =
                pread(m_fd, pBuffer + done, size_t(lLength - done), off_t(llPosition + done));
            if (count < 0) {
                return E_FAIL;
            }
            // Zero bytes means the end of the file. Without this exit, a read reaching past the
            // end would loop forever.
            if (count == 0) {
                break;
            }
            done += LONG(count);
        }
        // Adds what arrived, not what was asked for. A call that failed with E_FAIL has left
        // before this point and adds no bytes, though it counts as a read.
        m_cbRead.fetch_add(uint64_t(done), std::memory_order_relaxed);
        return done == lLength ? S_OK : S_FALSE;
    }
    // A local file is there as a whole, so the available length equals the total. It is asked from
    // the system on each call rather than remembered.
    STDMETHODIMP Length(LONGLONG *pTotal, LONGLONG *pAvailable) override {
        struct stat status;
        if (fstat(m_fd, &status) != 0) {
            return E_FAIL;
        }
        *pTotal = *pAvailable = LONGLONG(status.st_size);
        return S_OK;
    }
    // IPin's and IAsyncReader's: neither has anything to flush.
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }

    uint64_t Reads() const { return m_cReads.load(); }
    uint64_t BytesRead() const { return m_cbRead.load(); }
    // Called right before a timed section, so that reads made while opening or connecting stay out
    // of its figures. It must not run while another thread is still reading through the pin.
    void ResetCounts() {
        m_cReads = 0;
        m_cbRead = 0;
    }

private:
    const int m_fd;
    // Atomic because a running graph may read on threads other than the one that collects the
    // figures. The two counters are independent sums that order nothing else, so relaxed additions
    // are enough.
    std::atomic<uint64_t> m_cReads{0};
    std::atomic<uint64_t> m_cbRead{0};
};

// Owns the file descriptor and the one output pin that reads it. Its lifetime is governed by its
// reference count, so users call Release and do not delete it.
class CBenchReader : public CBaseFilter {
public:
    // Returns null if the file cannot be opened. Otherwise the caller holds one reference, and the
    // Release that gives it back destroys the filter, its pin and the descriptor.
    static CBenchReader *Open(const std::string &path) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return nullptr;
        }
        CBenchReader *reader = new CBenchReader(fd);
        reader->AddRef();
        return reader;
    }
    ~CBenchReader() override {
        // The pin reads through m_fd, so it goes before the descriptor is closed.
        delete m_pPin;
        close(m_fd);
    }

    int GetPinCount() override { return 1; }
    CBasePin *GetPin(int n) override { return n == 0 ? m_pPin : nullptr; }
    CBenchReaderPin *Pin() { return m_pPin; }
    // The conversion to IAsyncReader happens here, on a typed pointer. Engine::Open relies on it,
    // because it passes the result on as void *.
    IAsyncReader *Reader() { return m_pPin; }

private:
    explicit CBenchReader(int fd)
        : CBaseFilter(NAME("Bench reader"), nullptr, &m_lock, GUID_NULL), m_fd(fd) {
        HRESULT hr = S_OK;
        m_pPin = new CBenchReaderPin(this, &m_lock, fd, &hr);
    }

    CCritSec m_lock;
    const int m_fd;
    CBenchReaderPin *m_pPin = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The engine's byte source: the input pin's (through the read cache) or straight to SyncRead.

uint32_t CachedRead(uint32_t positionLow, uint32_t positionHigh, uint32_t length, void *buffer,
                    void *user) {
    // The engine hands over a 64-bit position in two halves. High 1 and low 16 give 4294967296 +
    // 16 = 4294967312; without widening the high half first, the shift by 32 would be undefined.
    const uint64_t position = (uint64_t(positionHigh) << 32) | positionLow;
    // Compared with S_OK rather than tested with SUCCEEDED: S_FALSE also counts as success there,
    // and the engine would take a partly filled buffer for a full one.
    return static_cast<CReadCache *>(user)->Read(LONGLONG(position), LONG(length),
                                                 static_cast<BYTE *>(buffer)) == S_OK
               ? FLV_OK
               : FLV_E_IO;
}

// The interface's lengths are signed and the engine's unsigned, so they go through local
// variables. On failure the engine's two outputs are left unwritten.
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

// The counterpart of CachedRead with no cache between: one engine read becomes exactly one
// SyncRead call, which is what makes the two byte sources comparable by their read counts.
uint32_t DirectRead(uint32_t positionLow, uint32_t positionHigh, uint32_t length, void *buffer,
                    void *user) {
    const uint64_t position = (uint64_t(positionHigh) << 32) | positionLow;
    // The void * must have been made from an IAsyncReader *, as Engine::Open does. One made from a
    // CBenchReaderPin * would point at a different base part of the object, and this cast would
    // not correct it.
    return static_cast<IAsyncReader *>(user)->SyncRead(LONGLONG(position), LONG(length),
                                                       static_cast<BYTE *>(buffer)) == S_OK
               ? FLV_OK
               : FLV_E_IO;
}

uint32_t DirectLength(uint64_t *total, uint64_t *available, void *user) {
    LONGLONG llTotal = 0;
    LONGLONG llAvailable = 0;
    if (static_cast<IAsyncReader *>(user)->Length(&llTotal, &llAvailable) != S_OK) {
        return FLV_E_IO;
    }
    *total = uint64_t(llTotal);
    *available = uint64_t(llAvailable);
    return FLV_OK;
}

// Running totals that PullToEnd adds to; it does not clear them, so WalkEngine assigns a fresh
// value before it starts the clock.
struct Delivered {
    uint64_t tags = 0;
    uint64_t bytes = 0;
    unsigned checksum = 0;
};

// One engine over the bench reader, with either byte source.
class Engine {
public:
    // Does no work beyond storing its arguments; the parser exists after Open has succeeded. The
    // reader is not reference-counted here, so the caller must keep its own reference until the
    // engine is destroyed.
    Engine(CBenchReader *reader, bool cached) : m_pReader(reader), m_bCached(cached) {}
    // The destructor's body runs before the members are destroyed, so the cache that the parser
    // reads through still exists while the parser is closed.
    ~Engine() { FlvClose(m_pParser); }

    uint32_t Open() {
        // Attached in both modes, but in the direct mode the source below does not refer to the
        // cache, so nothing is read through it.
        m_Cache.Attach(m_pReader->Reader());
        // The callbacks and the user pointer must match: CachedRead and CachedLength cast it to
        // CReadCache *, DirectRead and DirectLength to IAsyncReader *. Mixing the pairs would
        // compile, since the pointer is void *.
        const FlvByteSource source =
            m_bCached
                ? FlvByteSource{CachedRead, CachedLength, &m_Cache, nullptr, nullptr}
                : FlvByteSource{DirectRead, DirectLength, m_pReader->Reader(), nullptr, nullptr};
        return FlvOpen(&source, &m_pParser);
    }
    FlvParser *Parser() { return m_pParser; }
    Delivered &Counts() { return m_Delivered; }

    // Every packet to the end of the data, each payload read into one buffer, grown as needed
    // and reused, as delivery did.
    void PullToEnd() {
        FlvPacketHeader header;
        for (;;) {
            const uint32_t result = FlvNextPacket(m_pParser, &header);
            // A malformed packet is passed over without being counted, and the next one is asked
            // for. Any other result than FLV_OK ends the walk, the end of the data included.
            if (result == FLV_E_MALFORMED) {
                continue;
            }
            if (result != FLV_OK) {
                return;
            }
            // The buffer grows to the largest payload met and does not shrink, so after the first
            // packets the loop seldom allocates and the timing shows the engine rather than the
            // heap.
            if (m_Buffer.size() < header.payloadSize) {
                m_Buffer.resize(header.payloadSize);
            }
            if (FlvReadPacketPayload(m_pParser, m_Buffer.data()) != FLV_OK) {
                return;
            }
            const uint32_t size = header.payloadSize;
            m_Delivered.tags++;
            m_Delivered.bytes += size;
            // The last byte is found from the packet's own size, as the buffer may be longer and
            // hold the tail of an earlier payload. An empty payload adds 0; size - 1 would wrap
            // round for it.
            m_Delivered.checksum += size > 0 ? m_Buffer[size - 1] : 0;
        }
    }

private:
    CBenchReader *const m_pReader;
    const bool m_bCached;
    CReadCache m_Cache;
    FlvParser *m_pParser = nullptr;
    Delivered m_Delivered;
    std::vector<uint8_t> m_Buffer;
};

const char *SourceName(bool cached) {
    return cached ? "read cache" : "SyncRead per read";
}

// ---------------------------------------------------------------------------------------------
// Figures.

struct Figures {
    // The results of one run. The reads are SyncRead calls as counted by the reader pin. RunFilter
    // adds to `tags` instead of setting it, so a run has to start from a zeroed object.
    double seconds = 0;
    uint64_t tags = 0;
    uint64_t bytes = 0;
    uint64_t reads = 0;
};

// Times the walk over the packets alone: opening comes before the clock starts, and the counters
// are reset after it. A run that delivers no packet counts as failed, so callers may divide by the
// number of tags.
bool WalkEngine(const std::string &path, bool cached, Figures *out) {
    CBenchReader *reader = CBenchReader::Open(path);
    if (reader == nullptr) {
        return false;
    }
    bool ok = false;
    {
        // The inner scope destroys the engine before the reader is released below; closing the
        // parser after that would leave it with a byte source that is gone.
        Engine engine(reader, cached);
        if (engine.Open() == FLV_OK) {
            engine.Counts() = Delivered();
            reader->Pin()->ResetCounts();
            const auto begin = Clock::now();
            engine.PullToEnd();
            out->seconds = Seconds(begin, Clock::now());
            out->tags = engine.Counts().tags;
            out->bytes = engine.Counts().bytes;
            out->reads = reader->Pin()->Reads();
            ok = out->tags > 0;
        }
    }
    reader->Release();
    return ok;
}

// The run of median time among `repeats` runs of `measure`.
template <typename Measure>
bool MedianRun(int repeats, Measure measure, Figures *out) {
    // At least one run, so that the index taken below exists even if `repeats` is zero or
    // negative.
    std::vector<Figures> runs(size_t(std::max(1, repeats)));
    // Each run gets its own zeroed Figures. The first failure ends the series and leaves `out` as
    // it was.
    for (Figures &run : runs) {
        if (!measure(&run)) {
            return false;
        }
    }
    // Whole runs are sorted, so the reads and tags reported belong to the very run whose time is
    // reported. With 5 runs the third fastest is taken, and with 4 runs index 2, the slower of the
    // two in the middle.
    std::sort(runs.begin(), runs.end(),
              [](const Figures &a, const Figures &b) { return a.seconds < b.seconds; });
    *out = runs[runs.size() / 2];
    return true;
}

// Counts what arrives, keeps nothing.
class CCountingSink;

class CCountingPin : public CBaseInputPin {
public:
    CCountingPin(CCountingSink *sink, CCritSec *lock, HRESULT *phr);

    HRESULT CheckMediaType(const CMediaType *) override { return S_OK; }
    STDMETHODIMP Receive(IMediaSample *pSample) override {
        // The base class goes first because it decides whether the pin may take a sample at all,
        // for instance while stopped or flushing. What it refuses is not counted, and its result
        // goes back to the sender unchanged.
        const HRESULT hr = CBaseInputPin::Receive(pSample);
        if (hr == S_OK) {
            m_cSamples.fetch_add(1, std::memory_order_relaxed);
        }
        return hr;
    }
    // Does nothing but wake RunFilter, which waits for this on every sink before it reads the
    // sample counts.
    STDMETHODIMP EndOfStream() override {
        m_evEndOfStream.Set();
        return S_OK;
    }

    // A manual-reset event stays set, so the end of one stream is not lost if it arrives while
    // RunFilter is still waiting for another.
    CAMEvent m_evEndOfStream{TRUE};
    std::atomic<uint64_t> m_cSamples{0};
};

// The sink contains its pin as a member, so the pin lives exactly as long as the filter. RunFilter
// makes new sinks for each run, which is why the sample counter needs no reset.
class CCountingSink : public CBaseFilter {
public:
    CCountingSink()
        : CBaseFilter(NAME("Counting sink"), nullptr, &m_lock, GUID_NULL),
          m_pin(this, &m_lock, &m_hr) {}
    int GetPinCount() override { return 1; }
    CBasePin *GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    CCountingPin *Input() { return &m_pin; }

private:
    CCritSec m_lock;
    // Must stay declared before m_pin. Members are initialised in this order, and the pin's
    // constructor receives the address of m_hr; the other way round, this S_OK would overwrite
    // whatever the pin had stored.
    HRESULT m_hr = S_OK;
    CCountingPin m_pin;
};

// Defined here because the base constructor takes a CBaseFilter *, and the compiler can convert
// `sink` to that only once CCountingSink is complete.
CCountingPin::CCountingPin(CCountingSink *sink, CCritSec *lock, HRESULT *phr)
    : CBaseInputPin(NAME("Counting input"), sink, lock, phr, L"In") {}

// File reader -> splitter -> a counting sink on each output pin; timed from Run to the last end
// of stream.
bool RunFilter(const std::string &path, Figures *out) {
    CBenchReader *reader = CBenchReader::Open(path);
    if (reader == nullptr) {
        return false;
    }
    HRESULT hr = S_OK;
    CFilter *splitter = static_cast<CFilter *>(CFilter::CreateInstance(nullptr, &hr));
    // The second pointer is for the reference count and for Run and Stop, the first for the pins.
    // The AddRef below is balanced by the Release at the end, on the failure paths too.
    IBaseFilter *filter = splitter;
    filter->AddRef();
    std::vector<CCountingSink *> sinks;
    std::vector<IPin *> outputs;
    // Pin 0 is the splitter's input, and the pins from 1 on are its outputs.
    IPin *input = splitter->GetPin(0);
    CMediaType type;
    reader->Pin()->GetMediaType(0, &type);
    bool ok = SUCCEEDED(reader->Pin()->Connect(input, &type));
    // Runs after the input is connected and stops at the first output that cannot be connected. If
    // the input failed to connect, it makes no pass at all and the code falls through to the
    // teardown.
    for (int i = 1; ok && i < splitter->GetPinCount(); i++) {
        CCountingSink *sink = new CCountingSink();
        sink->AddRef();
        sinks.push_back(sink);
        IPin *output = splitter->GetPin(i);
        // Stored before the connection is tried, as the sink was, so both vectors have the same
        // length even when Connect fails. The teardown walks them with one index.
        outputs.push_back(output);
        ok = SUCCEEDED(output->Connect(sink->Input(), nullptr));
    }
    if (ok) {
        reader->Pin()->ResetCounts();
        const auto begin = Clock::now();
        // Filters are started from the end of the graph back to the source. A sink's pin turns
        // samples away while its filter is stopped, so a splitter running first could lose some.
        for (CCountingSink *sink : sinks) {
            sink->Run(0);
        }
        filter->Run(0);
        reader->Run(0);
        // The order of the waits does not matter: the loop ends once the slowest stream has ended,
        // and that is the moment the clock is read.
        for (CCountingSink *sink : sinks) {
            sink->Input()->m_evEndOfStream.Wait();
        }
        out->seconds = Seconds(begin, Clock::now());
        out->reads = reader->Pin()->Reads();
        for (CCountingSink *sink : sinks) {
            out->tags += sink->Input()->m_cSamples.load();
        }
        // Stopped in the same order, receivers first, and only after the samples have been added
        // up.
        for (CCountingSink *sink : sinks) {
            sink->Stop();
        }
        filter->Stop();
        reader->Stop();
    }
    for (size_t i = 0; i < sinks.size(); i++) {
        // A connection is held by both of its pins, and Disconnect clears one side only. Both ends
        // are therefore disconnected before the filters are released, or the pins would keep
        // references to each other.
        outputs[i]->Disconnect();
        sinks[i]->Input()->Disconnect();
        sinks[i]->Release();
    }
    reader->Pin()->Disconnect();
    input->Disconnect();
    filter->Release();
    reader->Release();
    // A run without samples is a failure as well, which keeps the zero out of the divisions in
    // ReportFilter.
    return ok && out->tags > 0;
}

struct ProcessFigures {
    double wall = 0;
    double cpu = 0;
    // In KiB, the unit in which Linux fills ru_maxrss.
    long peakRssKib = 0;
    // Stays -1 if the program could not be started or did not exit by itself, so any value but 0
    // means there are no valid figures.
    int status = -1;
    // What the process read with read system calls of any kind: bytes and calls.
    uint64_t readBytes = 0;
    uint64_t readCalls = 0;
};

// The read counters of /proc/PID/io ("rchar", "syscr"), which stay readable while the process
// is a zombie.
void ReadIoCounters(pid_t pid, ProcessFigures *figures) {
    const std::string path = "/proc/" + std::to_string(pid) + "/io";
    FILE *file = std::fopen(path.c_str(), "r");
    // Without the file both counters keep their initial 0; the other figures are still taken.
    if (file == nullptr) {
        return;
    }
    char name[32];
    unsigned long long value = 0;
    // Each line has the form "rchar: 3000". The scan takes up to 31 characters before the colon,
    // which with the terminator fill `name`, and the newline in the format skips to the next line.
    // The end of the file gives a result other than 2 and ends the loop.
    while (std::fscanf(file, "%31[^:]: %llu\n", name, &value) == 2) {
        if (std::strcmp(name, "rchar") == 0) {
            figures->readBytes = value;
        } else if (std::strcmp(name, "syscr") == 0) {
            figures->readCalls = value;
        }
    }
    std::fclose(file);
}

// Runs `argv` with stdout to /dev/null; its wall time, its CPU time and its peak RSS.
std::string ThisProgram();

// Runs `argv` with stdout to /dev/null and measures it from this process.
ProcessFigures SpawnAndMeasure(char *const *argv) {
    ProcessFigures figures;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output alone is redirected. Standard error is inherited, so messages of the
    // measured programs still reach the terminal.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto begin = Clock::now();
    // The p variant looks a bare name such as "ffmpeg" up in PATH, while a name with a slash is
    // used as a path. `argv` must end with a null pointer.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return figures;
    }
    siginfo_t ended = {};
    // Waits for the exit but, through WNOWAIT, leaves the process a zombie. Its counters in /proc
    // are final by then and can still be read; after the wait4 below the entry is gone, so these
    // steps cannot change places.
    waitid(P_PID, id_t(pid), &ended, WEXITED | WNOWAIT);
    ReadIoCounters(pid, &figures);
    int status = 0;
    struct rusage usage = {};
    // Reaps the process and returns the resource usage of this child alone. getrusage with
    // RUSAGE_CHILDREN would instead combine all children waited for so far.
    wait4(pid, &status, 0, &usage);
    figures.wall = Seconds(begin, Clock::now());
    // User plus system time in seconds: 1 s and 500000 µs of user time with 0 s and 250000 µs of
    // system time give 1.75. With several threads this may exceed the wall time.
    figures.cpu = double(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6 +
                  double(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
    figures.peakRssKib = usage.ru_maxrss;
    // A program ended by a signal has no exit code and is reported as -1.
    figures.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return figures;
}

// `flv_bench --measure FILE PROGRAM ARGS...`: runs the program and writes its figures to FILE.
// A process starts with the peak RSS of the one it was spawned from (the memory it replaced at
// exec counts), so the programs are spawned from this small process, not from the benchmark
// itself, whose own memory has grown by then.
int MeasureChild(const char *output, char *const *argv) {
    const ProcessFigures figures = SpawnAndMeasure(argv);
    FILE *file = std::fopen(output, "w");
    if (file == nullptr) {
        return 1;
    }
    // One line of six values, whose order and types must match the fscanf in RunProcess. Nine
    // decimals keep the times to the nanosecond.
    std::fprintf(file, "%.9f %.9f %ld %d %" PRIu64 " %" PRIu64 "\n", figures.wall, figures.cpu,
                 figures.peakRssKib, figures.status, figures.readBytes, figures.readCalls);
    std::fclose(file);
    // Zero says that the figures were written, not that the program succeeded; its own exit status
    // travels inside the file.
    return 0;
}

// Runs `args` with stdout to /dev/null; its wall time, its CPU time, its peak RSS and what it
// read.
ProcessFigures RunProcess(const std::vector<std::string> &args) {
    const std::string output = "/tmp/flv_bench-" + std::to_string(getpid()) + ".figures";
    // This program is started again with --measure, and that copy starts the real one. What
    // SpawnAndMeasure returns here describes the copy, so only its status is used; the wanted
    // figures come back through the file.
    std::vector<std::string> measured = {ThisProgram(), "--measure", output};
    measured.insert(measured.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (const std::string &arg : measured) {
        // These pointers refer to the strings inside `measured`, which must not be changed or
        // destroyed until the spawn is done. The cast is there because posix_spawnp takes char
        // *const *, though it does not modify the strings.
        argv.push_back(const_cast<char *>(arg.c_str()));
    }
    argv.push_back(nullptr);
    ProcessFigures figures;
    if (SpawnAndMeasure(argv.data()).status != 0) {
        return figures;
    }
    FILE *file = std::fopen(output.c_str(), "r");
    if (file == nullptr) {
        return figures;
    }
    unsigned long long bytes = 0;
    unsigned long long calls = 0;
    // Fewer than six values make the run a failure, even if the status had already been read as 0.
    if (std::fscanf(file, "%lf %lf %ld %d %llu %llu", &figures.wall, &figures.cpu,
                    &figures.peakRssKib, &figures.status, &bytes, &calls) != 6) {
        figures.status = -1;
    }
    figures.readBytes = bytes;
    figures.readCalls = calls;
    std::fclose(file);
    std::remove(output.c_str());
    return figures;
}

// Takes its argument by value, so the sort leaves the caller's vector in run order; ReportPrograms
// needs that order afterwards to pair runs. The vector must not be empty. For an even count the
// upper middle value is taken: index 500 of 1000.
template <typename T>
T Median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The largest value is the worst since all that is measured here is a cost. An empty vector is not
// allowed, as there would be no element to refer to.
template <typename T>
T Worst(const std::vector<T> &values) {
    return *std::max_element(values.begin(), values.end());
}

struct OpenFigures {
    uint64_t bytes = 0;
    uint64_t reads = 0;
    double medianSeconds = 0;
};

bool MeasureOpen(const std::string &path, bool cached, int repeats, OpenFigures *out) {
    CBenchReader *reader = CBenchReader::Open(path);
    if (reader == nullptr) {
        return false;
    }
    bool ok = true;
    std::vector<double> times;
    for (int i = 0; ok && i < repeats; i++) {
        // A new engine for each pass brings an empty read cache with it, so every open starts cold
        // and none profits from what the previous one read.
        Engine engine(reader, cached);
        reader->Pin()->ResetCounts();
        const auto begin = Clock::now();
        ok = engine.Open() == FLV_OK;
        times.push_back(Seconds(begin, Clock::now()));
        // Overwritten on each pass, so the byte and read figures are those of the last open; the
        // time alone is a median.
        out->bytes = reader->Pin()->BytesRead();
        out->reads = reader->Pin()->Reads();
    }
    reader->Release();
    out->medianSeconds = ok ? Median(times) : 0;
    return ok;
}

// Each median is taken over its own column, so unlike in MedianRun the median bytes and the median
// time may come from different seeks.
struct SeekFigures {
    uint64_t medianBytes = 0;
    uint64_t worstBytes = 0;
    double medianReads = 0;
    double medianSeconds = 0;
    double worstSeconds = 0;
};

// `count` targets spread at random over the duration, the same ones in every run.
bool MeasureSeeks(const std::string &path, bool cached, int count, SeekFigures *out) {
    CBenchReader *reader = CBenchReader::Open(path);
    if (reader == nullptr) {
        return false;
    }
    bool ok = false;
    {
        // One engine serves all the seeks, so the cache keeps its contents from one target to the
        // next, as it would for a user jumping about in a file.
        Engine engine(reader, cached);
        // A duration of zero is refused here because the targets are computed modulo the duration.
        if (engine.Open() == FLV_OK && FlvGetDuration(engine.Parser()) > 0) {
            // The standard fixes the sequence of this generator for a given seed, so the targets
            // repeat for any build, and both byte sources get the same ones.
            std::mt19937_64 random(20240610);
            std::vector<uint64_t> bytes;
            std::vector<uint64_t> reads;
            std::vector<double> times;
            for (int i = 0; i < count; i++) {
                // The remainder lies between 0 and the duration minus 1. A variable of its own for
                // each seek is needed, as FlvSeekToTime takes it by address.
                uint64_t time = random() % FlvGetDuration(engine.Parser());
                reader->Pin()->ResetCounts();
                const auto begin = Clock::now();
                FlvSeekToTime(engine.Parser(), &time);
                times.push_back(Seconds(begin, Clock::now()));
                bytes.push_back(reader->Pin()->BytesRead());
                reads.push_back(reader->Pin()->Reads());
            }
            out->medianBytes = Median(bytes);
            out->worstBytes = Worst(bytes);
            out->medianReads = double(Median(reads));
            out->medianSeconds = Median(times);
            out->worstSeconds = Worst(times);
            ok = true;
        }
    }
    reader->Release();
    return ok;
}

struct Options {
    std::string dir;
    std::string flvsplit;
    std::string ffmpeg = "ffmpeg";
    std::string gstreamer = "gst-launch-1.0";
    // ParseOptions keeps both counts at 1 or more, on which Median and Worst depend.
    int runs = 3;
    int seeks = 1000;
};

void Usage(const char *program) {
    std::fprintf(stderr,
                 "usage: %s [--runs N] [--seeks N] [--ffmpeg PATH] [--gst PATH] INPUT_DIR "
                 "FLVSPLIT\n"
                 "INPUT_DIR holds the files bench_inputs writes; FLVSPLIT is the flvsplit "
                 "program. --gst \"\" leaves GStreamer out.\n",
                 program);
}

bool ParseOptions(int argc, char **argv, Options *options) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const bool valued =
            arg == "--runs" || arg == "--seeks" || arg == "--ffmpeg" || arg == "--gst";
        // An option at the very end has no value and falls through to the positional arguments, as
        // an unknown option does. "DIR FLVSPLIT --runs" thus gives three of them, and the count
        // check below rejects the command line.
        if (valued && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--runs") {
                // atoi gives 0 for text that is not a number, so "--runs 0" and "--runs abc" both
                // become one run.
                options->runs = std::max(1, std::atoi(value.c_str()));
            } else if (arg == "--seeks") {
                options->seeks = std::max(1, std::atoi(value.c_str()));
            } else if (arg == "--ffmpeg") {
                options->ffmpeg = value;
            } else {
                options->gstreamer = value;
            }
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) {
        return false;
    }
    options->dir = positional[0];
    options->flvsplit = positional[1];
    return true;
}

std::string ThisProgram() {
    char path[4096];
    // readlink does not add a terminating zero, so the string is built from the returned length.
    // The result is the path of the running executable wherever it was started from, or an empty
    // string on failure.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, size_t(length)) : std::string();
}

const char *Verdict(bool met) {
    return met ? "met" : "NOT met";
}

// What the summary compares with the targets.
struct Summary {
    double engineTagRate = 0;
    double filterSampleRate = 0;
    double readsPerTag = 0;
    double wallRatio = 0;
    double cpuRatio = 0;
    double graphCpuRatio = 0;
    long flvsplitRssKib = 0;
    long flvsplitSmallRssKib = 0;
    uint64_t infoBytes = 0;
    uint64_t infoReads = 0;
    // Index 0 is h264-aac and index 1 h264-aac-index, here and for the seeks, following the order
    // of the array main passes. The figures kept are those taken through the read cache.
    OpenFigures open[2];
    SeekFigures seek[2];
};

// The read cache is timed over `runs` runs, the much slower SyncRead per read once.
bool ReportEngine(const std::string &small, const std::string &large, int runs, Summary *summary) {
    std::printf(
        "== engine: every packet pulled with its payload (FlvNextPacket), median of %d runs\n",
        runs);
    std::printf("%-16s %-18s %10s %10s %12s %10s %12s\n", "file", "byte source", "tags", "s",
                "tags/s", "MB/s", "SyncRead/tag");
    bool ok = true;
    // The loop goes over pointers so that comparing addresses tells which file is being measured,
    // for the label and for the summary.
    for (const std::string *path : {&small, &large}) {
        for (bool cached : {true, false}) {
            Figures figures;
            const auto walk = [path, cached](Figures *out) {
                return WalkEngine(*path, cached, out);
            };
            // A failed measurement loses its row and makes the report return false, but the
            // remaining ones are still taken.
            if (!MedianRun(cached ? runs : 1, walk, &figures)) {
                ok = false;
                continue;
            }
            if (cached && path == &small) {
                summary->engineTagRate = double(figures.tags) / figures.seconds;
            }
            if (cached && path == &large) {
                // The share of SyncRead calls per packet: 1100 calls for 1000 tags give 1.1, which
                // is within the target of 1.2.
                summary->readsPerTag = double(figures.reads) / double(figures.tags);
            }
            std::printf("%-16s %-18s %10" PRIu64 " %10.3f %12.0f %10.1f %12.3f\n",
                        path == &small ? "small-tags" : "h264-aac", SourceName(cached),
                        figures.tags, figures.seconds, double(figures.tags) / figures.seconds,
                        double(figures.bytes) / figures.seconds / 1e6,
                        double(figures.reads) / double(figures.tags));
        }
    }
    return ok;
}

bool ReportFilter(const std::string &small, const std::string &large, int runs, Summary *summary) {
    std::printf("\n== whole filter: file reader -> splitter -> counting sinks, median of %d runs\n",
                runs);
    std::printf("%-16s %10s %10s %12s %12s\n", "file", "samples", "s", "samples/s", "SyncRead/tag");
    bool ok = true;
    for (const std::string *path : {&small, &large}) {
        Figures figures;
        // Captures the pointer by value and plays the whole graph anew for each run, so no pin,
        // sink or cached data is shared between runs.
        const auto play = [path](Figures *out) { return RunFilter(*path, out); };
        if (!MedianRun(runs, play, &figures)) {
            ok = false;
            continue;
        }
        if (path == &small) {
            summary->filterSampleRate = double(figures.tags) / figures.seconds;
        }
        std::printf("%-16s %10" PRIu64 " %10.3f %12.0f %12.3f\n",
                    path == &small ? "small-tags" : "h264-aac", figures.tags, figures.seconds,
                    double(figures.tags) / figures.seconds,
                    double(figures.reads) / double(figures.tags));
    }
    return ok;
}

// The splitter's programs and ffmpeg in turn, `runs` times; medians of wall and CPU time, the
// largest peak RSS. GStreamer and the run over the small tags (there for its peak RSS) come
// after them, each `runs` times: their seconds of work on several threads leave the machine
// slower for whatever runs next, a multi-threaded program most.
bool ReportPrograms(const Options &options, const std::string &large, const std::string &small,
                    Summary *summary) {
    struct Program {
        const char *name;
        std::vector<std::string> args;
        std::vector<double> wall;
        std::vector<double> cpu;
        // The largest peak over the runs, not a median. It has no default, so each entry of the
        // table below gives its 0.
        long rss;
        bool afterTheOthers = false;
    };
    // The positions matter: further down, 0 is flvsplit packets, 1 the small tags, 2 the filter
    // graph and 3 ffmpeg. New programs belong at the end, where GStreamer is added, or those
    // indices must be changed too.
    std::vector<Program> programs = {
        {"flvsplit packets", {options.flvsplit, "packets", large}, {}, {}, 0},
        {"flvsplit small tags", {options.flvsplit, "packets", small}, {}, {}, 0, true},
        {"filter graph alone", {ThisProgram(), "--play", large}, {}, {}, 0},
        {"ffmpeg -c copy",
         {options.ffmpeg, "-v", "error", "-i", large, "-c", "copy", "-f", "null", "-"},
         {},
         {},
         0},
    };
    if (!options.gstreamer.empty()) {
        programs.push_back(
            {"gst flvdemux",
             {options.gstreamer, "-q", "filesrc", "location=" + large, "!", "flvdemux", "name=d",
              "d.video", "!", "queue", "!", "fakesink", "d.audio", "!", "queue", "!", "fakesink"},
             {},
             {},
             0,
             true});
    }
    std::printf("\n== programs over h264-aac.flv, %d runs each (medians)\n", options.runs);
    // The file is read once first, so that no program pays for the disk.
    RunProcess(programs[3].args);
    bool ok = true;
    const auto measure = [&ok](Program &program) {
        const ProcessFigures figures = RunProcess(program.args);
        if (figures.status != 0) {
            std::fprintf(stderr, "flv_bench: %s exited with %d\n", program.name, figures.status);
            ok = false;
        }
        // Recorded even for a failed run, so that all programs have one value per run and the same
        // index means the same round.
        program.wall.push_back(figures.wall);
        program.cpu.push_back(figures.cpu);
        program.rss = std::max(program.rss, figures.peakRssKib);
    };
    // The programs take turns within a round instead of finishing all their runs one by one, so a
    // slow spell of the machine affects them alike and neighbouring runs can be compared.
    for (int run = 0; run < options.runs; run++) {
        for (Program &program : programs) {
            if (!program.afterTheOthers) {
                measure(program);
            }
        }
    }
    for (Program &program : programs) {
        // The flag is part of the loop condition, so programs already measured above make no pass
        // here.
        for (int run = 0; program.afterTheOthers && run < options.runs; run++) {
            measure(program);
        }
    }
    const double ffmpegWall = Median(programs[3].wall);
    const double ffmpegCpu = Median(programs[3].cpu);
    std::printf("%-20s %10s %10s %14s %12s %12s\n", "", "wall s", "CPU s", "peak RSS MiB",
                "wall/ffmpeg", "CPU/ffmpeg");
    for (const Program &program : programs) {
        std::printf("%-20s %10.3f %10.3f %14.1f %12.2f %12.2f\n", program.name,
                    Median(program.wall), Median(program.cpu), double(program.rss) / 1024,
                    Median(program.wall) / ffmpegWall, Median(program.cpu) / ffmpegCpu);
    }
    std::printf(
        "(flvsplit small tags: packets over small-tags.flv, for its peak RSS; its "
        "ratios compare it with ffmpeg over h264-aac.flv)\n");
    summary->wallRatio = Median(programs[0].wall) / ffmpegWall;
    summary->cpuRatio = Median(programs[0].cpu) / ffmpegCpu;
    // Each run's graph against the ffmpeg run beside it; the target holds only if it holds in
    // every one of them.
    summary->graphCpuRatio = 0;
    // The pairing relies on both vectors still being in run order. With graph times of 0.30 and
    // 0.28 s beside ffmpeg times of 0.60 and 0.40 s, the ratios are 0.50 and 0.70, and 0.70 is
    // kept.
    for (size_t run = 0; run < programs[2].cpu.size(); run++) {
        summary->graphCpuRatio =
            std::max(summary->graphCpuRatio, programs[2].cpu[run] / programs[3].cpu[run]);
    }
    summary->flvsplitRssKib = programs[0].rss;
    summary->flvsplitSmallRssKib = programs[1].rss;
    return ok;
}

// `flvsplit info` over the 1 GiB file: every byte and read call of the whole process (the
// program and libraries loaded, both engine opens: the stream description and the filter's).
bool ReportInfo(const Options &options, const std::string &large, Summary *summary) {
    std::printf("\n== flvsplit info over h264-aac.flv: reads of the whole process\n");
    // A single run is enough, since the figures of interest are counts and not times.
    const ProcessFigures figures = RunProcess({options.flvsplit, "info", large});
    if (figures.status != 0) {
        std::fprintf(stderr, "flv_bench: flvsplit info exited with %d\n", figures.status);
        return false;
    }
    std::printf("%-20s %12s %10s %10s\n", "", "bytes read", "reads", "wall ms");
    std::printf("%-20s %12" PRIu64 " %10" PRIu64 " %10.1f\n", "flvsplit info", figures.readBytes,
                figures.readCalls, figures.wall * 1e3);
    summary->infoBytes = figures.readBytes;
    summary->infoReads = figures.readCalls;
    return true;
}

// The two paths come in the order h264-aac, h264-aac-index; the labels and the slots of the
// summary depend on it.
bool ReportOpen(const std::string paths[2], Summary *summary) {
    std::printf("\n== FlvOpen (median of 20 opens)\n");
    std::printf("%-20s %-18s %12s %10s %10s\n", "file", "byte source", "bytes read", "SyncRead",
                "ms");
    bool ok = true;
    for (int i = 0; i < 2; i++) {
        for (bool cached : {true, false}) {
            OpenFigures figures;
            if (!MeasureOpen(paths[i], cached, 20, &figures)) {
                ok = false;
                continue;
            }
            if (cached) {
                summary->open[i] = figures;
            }
            std::printf("%-20s %-18s %12" PRIu64 " %10" PRIu64 " %10.3f\n",
                        i == 0 ? "h264-aac" : "h264-aac-index", SourceName(cached), figures.bytes,
                        figures.reads, figures.medianSeconds * 1e3);
        }
    }
    return ok;
}

bool ReportSeeks(const std::string paths[2], int count, Summary *summary) {
    std::printf("\n== FlvSeekToTime, %d random targets\n", count);
    std::printf("%-20s %-18s %12s %12s %10s %10s %10s\n", "file", "byte source", "median bytes",
                "worst bytes", "SyncRead", "median ms", "worst ms");
    bool ok = true;
    for (int i = 0; i < 2; i++) {
        for (bool cached : {true, false}) {
            SeekFigures figures;
            if (!MeasureSeeks(paths[i], cached, count, &figures)) {
                ok = false;
                continue;
            }
            if (cached) {
                summary->seek[i] = figures;
            }
            std::printf("%-20s %-18s %12" PRIu64 " %12" PRIu64 " %10.0f %10.3f %10.3f\n",
                        i == 0 ? "h264-aac" : "h264-aac-index", SourceName(cached),
                        figures.medianBytes, figures.worstBytes, figures.medianReads,
                        figures.medianSeconds * 1e3, figures.worstSeconds * 1e3);
        }
    }
    return ok;
}

// Judges the exact values while printing rounded ones, so a ratio of 1.004 shows as 1.00 and still
// reads "NOT met". The verdicts are for the reader and do not affect the exit status.
void ReportTargets(const Summary &s) {
    std::printf("\n== targets\n");
    std::printf("flvsplit wall <= 1.0 x ffmpeg:              %10.2f  %s\n", s.wallRatio,
                Verdict(s.wallRatio <= 1.0));
    std::printf("flvsplit CPU <= 1.0 x ffmpeg:               %10.2f  %s\n", s.cpuRatio,
                Verdict(s.cpuRatio <= 1.0));
    std::printf("filter graph CPU <= 0.75 x ffmpeg (worst):  %10.2f  %s (0.5: %s)\n",
                s.graphCpuRatio, Verdict(s.graphCpuRatio <= 0.75), Verdict(s.graphCpuRatio <= 0.5));
    std::printf("engine >= 5,000,000 tags/s (small tags):    %10.0f  %s\n", s.engineTagRate,
                Verdict(s.engineTagRate >= 5e6));
    std::printf("filter >= 1,000,000 samples/s (small tags): %10.0f  %s\n", s.filterSampleRate,
                Verdict(s.filterSampleRate >= 1e6));
    std::printf("SyncRead per tag <= 1.2 (h264-aac):         %10.3f  %s\n", s.readsPerTag,
                Verdict(s.readsPerTag <= 1.2));
    std::printf("FlvOpen <= 256 KiB (h264-aac):              %10" PRIu64 "  %s\n", s.open[0].bytes,
                Verdict(s.open[0].bytes <= 256 * 1024));
    std::printf("FlvOpen <= 256 KiB (h264-aac-index):        %10" PRIu64 "  %s\n", s.open[1].bytes,
                Verdict(s.open[1].bytes <= 256 * 1024));
    std::printf("flvsplit info <= 512 KiB read:              %10" PRIu64 "  %s\n", s.infoBytes,
                Verdict(s.infoBytes <= 512 * 1024));
    std::printf("flvsplit info <= 500 reads:                 %10" PRIu64 "  %s\n", s.infoReads,
                Verdict(s.infoReads <= 500));
    std::printf("seek without index <= 2 MiB (worst):        %10" PRIu64 "  %s\n",
                s.seek[0].worstBytes, Verdict(s.seek[0].worstBytes <= 2 << 20));
    // The figure is printed in milliseconds but compared in seconds, 0.005 being 5 ms.
    std::printf("seek without index <= 5 ms (median):        %10.3f  %s\n",
                s.seek[0].medianSeconds * 1e3, Verdict(s.seek[0].medianSeconds <= 0.005));
    std::printf("seek with index <= 256 KiB (worst):         %10" PRIu64 "  %s\n",
                s.seek[1].worstBytes, Verdict(s.seek[1].worstBytes <= 256 * 1024));
    // Peak RSS is kept in KiB, so the limit of 8 MiB is 8 * 1024 = 8192 here, while the byte
    // counts above are compared in bytes.
    std::printf("flvsplit peak RSS <= 8 MiB (h264-aac):      %10.1f  %s\n",
                double(s.flvsplitRssKib) / 1024, Verdict(s.flvsplitRssKib <= 8 * 1024));
    std::printf("flvsplit peak RSS <= 8 MiB (small tags):    %10.1f  %s\n",
                double(s.flvsplitSmallRssKib) / 1024, Verdict(s.flvsplitSmallRssKib <= 8 * 1024));
}

}  // namespace

int main(int argc, char **argv) {
    // Handled before COM is initialised, as this process has to stay small for the peak RSS of the
    // program it starts. Four arguments are the least: this program, the option, the figures file
    // and a program. argv + 3 ends with the null pointer that closes argv itself.
    if (argc >= 4 && std::strcmp(argv[1], "--measure") == 0) {
        return MeasureChild(argv[2], argv + 3);
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // The filter graph alone in a process of its own, for its wall and CPU time and peak RSS.
    if (argc == 3 && std::strcmp(argv[1], "--play") == 0) {
        // The figures are dropped, because the parent process measures this one from outside; the
        // exit status tells it whether the graph played to the end.
        Figures figures;
        const bool ok = RunFilter(argv[2], &figures);
        CoUninitialize();
        return ok ? 0 : 1;
    }
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        Usage(argv[0]);
        return 1;
    }
    const std::string small = options.dir + "/small-tags.flv";
    const std::string large = options.dir + "/h264-aac.flv";
    const std::string both[2] = {large, options.dir + "/h264-aac-index.flv"};
    Summary summary;
    // The engine gets at least five runs, even if fewer were asked for.
    bool ok = ReportEngine(small, large, std::max(options.runs, 5), &summary);
    // The call stands before `&& ok` on purpose: the other way round, an earlier failure would
    // short-circuit and skip this report and those after it.
    ok = ReportFilter(small, large, options.runs, &summary) && ok;
    ok = ReportPrograms(options, large, small, &summary) && ok;
    ok = ReportInfo(options, large, &summary) && ok;
    ok = ReportOpen(both, &summary) && ok;
    ok = ReportSeeks(both, options.seeks, &summary) && ok;
    ReportTargets(summary);
    CoUninitialize();
    if (!ok) {
        std::fprintf(stderr, "flv_bench: some measurements failed\n");
    }
    // Reports whether everything could be measured, so a run that misses its targets still exits
    // with 0.
    return ok ? 0 : 1;
}
