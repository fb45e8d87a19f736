/*
 * Holds what the Wine tests share. ffprobe's lists are read into a Probe, and ExpectedSample turns
 * its packets into the samples a pin should deliver. SplitterGraph connects a file source to the
 * splitter and each output pin to a grabber and a null renderer; a SampleRecorder collects the
 * samples under a lock while the graph streams, and DeliveredAsExpected compares them afterwards.
 * A CountingReader can be put between source and splitter to count the reads. SetDataDirectory has
 * to run before a path is built or a probe is loaded.
 */
#include "tests/windows/wine_support.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace winetest {

const CLSID kSplitterClsid = {
    0x6A3F2C1D, 0x8E47, 0x4B90, {0xA5, 0xD2, 0x3C, 0x71, 0xE9, 0xF0, 0x4B, 0x68}};
const GUID kFlvSubtype = {
    0xB29E7D45, 0x13C6, 0x4F8A, {0x9E, 0x0B, 0x57, 0xD4, 0xA2, 0xC8, 0x6F, 0x13}};
const CLSID kSampleGrabberClsid = {
    0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
const CLSID kNullRendererClsid = {
    0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
// The text forms have to name the same GUIDs as the binary ones above; whoever changes one must
// change the other.
const wchar_t kSplitterClsidText[] = L"{6A3F2C1D-8E47-4B90-A5D2-3C71E9F04B68}";
const wchar_t kFlvSubtypeText[] = L"{B29E7D45-13C6-4F8A-9E0B-57D4A2C86F13}";
const wchar_t kStreamTypeText[] = L"{E436EB83-524F-11CE-9F53-0020AF0BA770}";
const wchar_t kAsyncReaderText[] = L"{E436EBB5-524F-11CE-9F53-0020AF0BA770}";
const CLSID kPropertyHandlerClsid = {
    0xB5890A3B, 0xB1C5, 0x41B6, {0x94, 0xAB, 0x6C, 0xA5, 0xA2, 0x55, 0x1A, 0x97}};
const wchar_t kPropertyHandlerClsidText[] = L"{B5890A3B-B1C5-41B6-94AB-6CA5A2551A97}";
const wchar_t kPropertyHandlersKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\PropertyHandlers";
const wchar_t kFlvPropertyHandlerKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\PropertyHandlers\\.flv";

#ifdef _WIN64
// A process can only load modules of its own bitness, so the folder follows the one the tests are
// built for.
const wchar_t kArchitectureFolder[] = L"x64";
#else
const wchar_t kArchitectureFolder[] = L"x86";
#endif

const char *const kEncodings[3] = {"h263_mp3", "h264_aac", "mp3_only"};
const char kRecordingEncoding[] = "h264_aac_offset";
const char kAudioLeadEncoding[] = "h264_aac_audio_lead";
const char kResolutionChangeEncoding[] = "resolution_change";

namespace {

// Set once through SetDataDirectory and read by DataPath, on which the other path functions rest.
std::wstring g_dataDirectory;

}  // namespace

// Reads one record per line, with fields parted by '|'. The line "packet|pts=40|flags=K_" gives
// pts and flags; the leading word has no '=' and is dropped. Records are added to what the vector
// already holds, and false means only that the file could not be opened.
bool ReadCompact(const std::wstring &path, std::vector<CompactFields> *records) {
    std::ifstream in(path.c_str());
    if (!in) {
        return false;
    }
    for (std::string line; std::getline(in, line);) {
        // The lists may have Windows line ends; a '\r' left in place would become part of the last
        // field's value.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        CompactFields fields;
        std::istringstream parts(line);
        for (std::string part; std::getline(parts, part, '|');) {
            // Splits at the first '=', so a value may itself contain the character.
            const size_t equals = part.find('=');
            if (equals != std::string::npos) {
                fields[part.substr(0, equals)] = part.substr(equals + 1);
            }
        }
        if (!fields.empty()) {
            records->push_back(fields);
        }
    }
    return true;
}

// A missing field gives -1. A field that is present but not a number, such as "N/A", gives 0,
// because strtoll finds no digits.
int64_t CompactNumber(const CompactFields &fields, const char *key) {
    const auto found = fields.find(key);
    return found == fields.end() ? -1 : std::strtoll(found->second.c_str(), nullptr, 10);
}

void SetDataDirectory(const std::wstring &directory) {
    g_dataDirectory = directory;
}

std::wstring DataPath(const std::wstring &name) {
    return g_dataDirectory + L"\\" + name;
}

std::wstring ModulePath() {
    return DataPath(std::wstring(kArchitectureFolder) + L"\\ostrelflv.ax");
}

std::wstring FlvPath(const std::string &encoding) {
    return DataPath(Widen(encoding) + L".flv");
}

// Keeps the packets in the order of the list, which the sample comparisons rely on.
std::vector<ProbedPacket> Probe::Stream(bool video) const {
    std::vector<ProbedPacket> stream;
    for (const ProbedPacket &packet : packets) {
        if (packet.video == video) {
            stream.push_back(packet);
        }
    }
    return stream;
}

bool Probe::HasVideo() const {
    for (const ProbedPacket &packet : packets) {
        if (packet.video) {
            return true;
        }
    }
    return false;
}

// Takes the earlier of the two streams' first decoding times. If video begins at 1000040 ms and
// audio at 1000000 ms, the time line starts at 1000000 ms. A probe without packets starts at 0.
REFERENCE_TIME Probe::TimeLineStart() const {
    int64_t start = INT64_MAX;
    for (bool video : {true, false}) {
        const std::vector<ProbedPacket> stream = Stream(video);
        if (!stream.empty()) {
            start = std::min(start, stream.front().dtsMs);
        }
    }
    return start == INT64_MAX ? 0 : start * kUnitsPerMs;
}

// Appends to probe->packets without clearing them, so it expects a fresh Probe. On failure *error
// is set, and the probe may already hold some of the packets.
bool LoadProbe(const std::string &name, Probe *probe, std::string *error) {
    std::vector<CompactFields> packets;
    std::vector<CompactFields> format;
    if (!ReadCompact(DataPath(Widen(name + ".packets")), &packets) ||
        !ReadCompact(DataPath(Widen(name + ".format")), &format) || format.empty()) {
        *error = "cannot read ffprobe's lists for " + name + " in " + Narrow(g_dataDirectory);
        return false;
    }
    for (const CompactFields &f : packets) {
        const auto type = f.find("codec_type");
        const auto flags = f.find("flags");
        if (type == f.end() || flags == f.end()) {
            *error = "packet record without codec_type or flags for " + name;
            return false;
        }
        // ffprobe marks a key frame with a K in the flags, as in "K_"; the other characters do not
        // matter here.
        probe->packets.push_back({type->second == "video", CompactNumber(f, "pts"),
                                  CompactNumber(f, "dts"), CompactNumber(f, "pos"),
                                  long(CompactNumber(f, "size")),
                                  flags->second.find('K') != std::string::npos});
    }
    // The index operator adds an empty value when the field is absent, and strtod reads that as 0,
    // so a missing duration is caught by the check below.
    probe->durationSeconds = std::strtod(format.front()["duration"].c_str(), nullptr);
    probe->startSeconds = std::strtod(format.front()["start_time"].c_str(), nullptr);
    // Written as a negation so that a NaN duration fails too.
    if (probe->packets.empty() || !(probe->durationSeconds > 0)) {
        *error = "ffprobe listed no packets or no duration for " + name;
        return false;
    }
    return true;
}

// Times count from the segment's start. After a seek to 5000 ms, a packet at 4960 ms is expected
// at -40 ms and as preroll; one at 5000 ms is expected at 0 and is not preroll. The last three
// fields are placeholders that SameSample leaves out.
RecordedSample ExpectedSample(const ProbedPacket &packet, REFERENCE_TIME segmentStart) {
    const REFERENCE_TIME start = packet.ptsMs * kUnitsPerMs - segmentStart;
    // Every audio payload is a sync point; ffprobe marks only some formats' packets as keys.
    return {true, start, packet.size, packet.key || !packet.video, start < 0, false, false, 0};
}

// Leaves out the discontinuity, which depends on the place in the run and is checked by
// DeliveredAsExpected, and the media type a sample may carry.
bool SameSample(const RecordedSample &a, const RecordedSample &b) {
    return a.hasTime == b.hasTime && a.start == b.start && a.size == b.size && a.sync == b.sync &&
           a.preroll == b.preroll;
}

std::string Describe(const RecordedSample &sample) {
    std::ostringstream out;
    if (sample.hasTime) {
        out << "at " << sample.start;
    } else {
        out << "no time";
    }
    out << ", " << sample.size << " bytes" << (sample.sync ? ", sync" : "")
        << (sample.preroll ? ", preroll" : "") << (sample.discontinuity ? ", discontinuity" : "");
    return out.str();
}

// Compares the counts first, so that one index is valid in both lists. Two empty lists agree. The
// first difference ends the comparison and is described in the failure.
testing::AssertionResult DeliveredAsExpected(const std::vector<RecordedSample> &delivered,
                                             const std::vector<RecordedSample> &expected) {
    if (delivered.size() != expected.size()) {
        return testing::AssertionFailure()
               << delivered.size() << " samples delivered, " << expected.size() << " expected";
    }
    for (size_t i = 0; i < expected.size(); i++) {
        if (!SameSample(delivered[i], expected[i])) {
            return testing::AssertionFailure() << "sample " << i << ": " << Describe(delivered[i])
                                               << ", expected " << Describe(expected[i]);
        }
        // Only a run's first sample follows a break in the stream.
        if (delivered[i].discontinuity != (i == 0)) {
            return testing::AssertionFailure()
                   << "sample " << i << ": " << Describe(delivered[i]) << ", expected "
                   << (i == 0 ? "a" : "no") << " discontinuity";
        }
    }
    return testing::AssertionSuccess();
}

SampleRecorder::SampleRecorder() {
    InitializeCriticalSection(&m_lock);
}

SampleRecorder::~SampleRecorder() {
    DeleteCriticalSection(&m_lock);
}

// Hands out the pointer without counting a reference: the SplitterGraph that created the recorder
// deletes it, after the graph has been torn down.
STDMETHODIMP SampleRecorder::QueryInterface(REFIID riid, void **ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
        *ppv = static_cast<ISampleGrabberCB *>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// Runs on a streaming thread while the test's thread may be calling Count or Samples. It notes the
// properties of the sample and keeps no reference to it.
STDMETHODIMP SampleRecorder::SampleCB(double, IMediaSample *sample) {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    // GetTime also succeeds, with a code other than S_OK, when a sample has a start but no stop
    // time; hence SUCCEEDED and no comparison with S_OK.
    const HRESULT hrTime = sample->GetTime(&start, &stop);
    AM_MEDIA_TYPE *type = nullptr;
    // A sample carries a type only when the format changes at it; otherwise GetMediaType answers
    // S_FALSE and gives a null pointer.
    const bool carriesType = sample->GetMediaType(&type) == S_OK && type != nullptr;
    // Stays 0 unless the sample brings a video type of one of the two formats below with a format
    // block large enough to read.
    long typeWidth = 0;
    // VIDEOINFOHEADER2 and MPEG2VIDEOINFO begin alike.
    if (carriesType &&
        (type->formattype == FORMAT_VideoInfo2 || type->formattype == FORMAT_MPEG2Video) &&
        type->cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        typeWidth = reinterpret_cast<const VIDEOINFOHEADER2 *>(type->pbFormat)->bmiHeader.biWidth;
    }
    // The type was allocated for the caller. The format block and the interface pointer have to go
    // before the structure that holds them.
    if (type != nullptr) {
        CoTaskMemFree(type->pbFormat);
        if (type->pUnk != nullptr) {
            type->pUnk->Release();
        }
        CoTaskMemFree(type);
    }
    const RecordedSample recorded = {SUCCEEDED(hrTime),
                                     SUCCEEDED(hrTime) ? start : 0,
                                     sample->GetActualDataLength(),
                                     sample->IsSyncPoint() == S_OK,
                                     sample->IsPreroll() == S_OK,
                                     sample->IsDiscontinuity() == S_OK,
                                     carriesType,
                                     typeWidth};
    // The record is complete by now, so the lock covers only the append and the calls on the
    // sample stay outside it.
    EnterCriticalSection(&m_lock);
    m_samples.push_back(recorded);
    LeaveCriticalSection(&m_lock);
    return S_OK;
}

// AddGrabbers asks the grabber for SampleCB, so buffers are not expected here.
STDMETHODIMP SampleRecorder::BufferCB(double, BYTE *, long) {
    return E_NOTIMPL;
}

// Returns a copy made under the lock, which stays unchanged even if the graph goes on delivering.
std::vector<RecordedSample> SampleRecorder::Samples() {
    EnterCriticalSection(&m_lock);
    std::vector<RecordedSample> copy = m_samples;
    LeaveCriticalSection(&m_lock);
    return copy;
}

// Lets a test poll the progress without copying the samples each time.
size_t SampleRecorder::Count() {
    EnterCriticalSection(&m_lock);
    const size_t count = m_samples.size();
    LeaveCriticalSection(&m_lock);
    return count;
}

CountingReader::CountingReader(IPin *sourcePin, IAsyncReader *reader)
    : CBaseFilter(NAME("Counting reader"), nullptr, &m_csFilter, GUID_NULL),
      m_sourcePin(sourcePin),
      m_reader(this, reader),
      m_pin(this, &m_hrPin) {}

// Connects pin to pin without a graph, since Build does not add this filter to one. For the same
// reason removing the filters from the graph does not end the connection, and Disconnect has to be
// called.
HRESULT CountingReader::ConnectTo(IPin *splitterInput) {
    return m_pin.Connect(splitterInput, nullptr);
}

HRESULT CountingReader::Disconnect() {
    return m_pin.Disconnect();
}

// Each counter is cleared atomically, but not the three together: a read that happens meanwhile
// may show up in some and not in others.
void CountingReader::ResetCounts() {
    InterlockedExchange(&m_reader.reads, 0);
    InterlockedExchange(&m_reader.lengthQueries, 0);
    InterlockedExchange64(&m_reader.bytes, 0);
}

CountingReader::OutputPin::OutputPin(CountingReader *owner, HRESULT *phr)
    : CBasePin(NAME("Counting reader output"), owner, &owner->m_csFilter, phr, L"Output",
               PINDIR_OUTPUT),
      m_owner(owner) {}

// The splitter asks the pin it is connected to for IAsyncReader. Answering with the counting
// reader sends its reads through the counters; other interfaces come from the base class.
STDMETHODIMP CountingReader::OutputPin::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
    if (riid == IID_IAsyncReader) {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = static_cast<IAsyncReader *>(&m_owner->m_reader);
        m_owner->m_reader.AddRef();
        return S_OK;
    }
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

// The source's own pin decides, so the splitter is offered the same types as in a direct
// connection.
HRESULT CountingReader::OutputPin::CheckMediaType(const CMediaType *pmt) {
    return m_owner->m_sourcePin->QueryAccept(pmt) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Passes on the source pin's types by position. For position 2 it skips two entries of a new
// enumerator and takes the third.
HRESULT CountingReader::OutputPin::GetMediaType(int iPosition, CMediaType *pMediaType) {
    ComPtr<IEnumMediaTypes> types;
    HRESULT hr = m_owner->m_sourcePin->EnumMediaTypes(&types);
    if (FAILED(hr)) {
        return hr;
    }
    // Position 0 must not call Skip. A negative position, or one past the last type, ends the
    // enumeration.
    if (iPosition < 0 || (iPosition > 0 && types->Skip(ULONG(iPosition)) != S_OK)) {
        return VFW_S_NO_MORE_ITEMS;
    }
    AM_MEDIA_TYPE *type = nullptr;
    if (types->Next(1, &type, nullptr) != S_OK) {
        return VFW_S_NO_MORE_ITEMS;
    }
    hr = pMediaType->Set(*type);
    // Set made its own copy, so the enumerator's block is released whether or not the copy
    // succeeded.
    DeleteMediaType(type);
    return hr;
}

// The reader acts as part of the pin: queries go to the pin and references to the filter, so a
// held reader keeps the whole filter alive.
STDMETHODIMP CountingReader::Reader::QueryInterface(REFIID riid, void **ppv) {
    return owner->m_pin.QueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CountingReader::Reader::AddRef() {
    return owner->AddRef();
}

STDMETHODIMP_(ULONG) CountingReader::Reader::Release() {
    return owner->Release();
}

STDMETHODIMP CountingReader::Reader::RequestAllocator(IMemAllocator *pPreferred,
                                                      ALLOCATOR_PROPERTIES *pProps,
                                                      IMemAllocator **ppActual) {
    return real->RequestAllocator(pPreferred, pProps, ppActual);
}

// Counted before the call is passed on, so a request that fails counts as well. The bytes are the
// size of the sample's buffer, not what the read returned.
STDMETHODIMP CountingReader::Reader::Request(IMediaSample *pSample, DWORD_PTR dwUser) {
    InterlockedIncrement(&reads);
    if (pSample != nullptr) {
        InterlockedExchangeAdd64(&bytes, pSample->GetSize());
    }
    return real->Request(pSample, dwUser);
}

// Not counted, because Request already counted the read that finishes here.
STDMETHODIMP CountingReader::Reader::WaitForNext(DWORD dwTimeout, IMediaSample **ppSample,
                                                 DWORD_PTR *pdwUser) {
    return real->WaitForNext(dwTimeout, ppSample, pdwUser);
}

STDMETHODIMP CountingReader::Reader::SyncReadAligned(IMediaSample *pSample) {
    InterlockedIncrement(&reads);
    if (pSample != nullptr) {
        InterlockedExchangeAdd64(&bytes, pSample->GetSize());
    }
    return real->SyncReadAligned(pSample);
}

STDMETHODIMP CountingReader::Reader::SyncRead(LONGLONG llPosition, LONG lLength, BYTE *pBuffer) {
    InterlockedIncrement(&reads);
    // Adds the length asked for, even if the read ends short at the end of the file.
    InterlockedExchangeAdd64(&bytes, lLength);
    return real->SyncRead(llPosition, lLength, pBuffer);
}

STDMETHODIMP CountingReader::Reader::Length(LONGLONG *pTotal, LONGLONG *pAvailable) {
    InterlockedIncrement(&lengthQueries);
    return real->Length(pTotal, pAvailable);
}

STDMETHODIMP CountingReader::Reader::BeginFlush() {
    return real->BeginFlush();
}

STDMETHODIMP CountingReader::Reader::EndFlush() {
    return real->EndFlush();
}

// Returns a list of references and not an enumerator, so a caller can remove filters from the
// graph while walking it.
std::vector<ComPtr<IBaseFilter>> GraphFilters(IFilterGraph *graph) {
    std::vector<ComPtr<IBaseFilter>> filters;
    ComPtr<IEnumFilters> filterEnum;
    if (FAILED(graph->EnumFilters(&filterEnum))) {
        return filters;
    }
    // Taking the address of a ComPtr releases what it held, so the one variable can serve every
    // round.
    for (ComPtr<IBaseFilter> filter; filterEnum->Next(1, &filter, nullptr) == S_OK;) {
        filters.push_back(filter);
    }
    return filters;
}

// Gives GUID_NULL when the filter does not tell its class.
CLSID ClassOf(IBaseFilter *filter) {
    CLSID clsid = GUID_NULL;
    filter->GetClassID(&clsid);
    return clsid;
}

std::vector<ComPtr<IPin>> PinsOf(IBaseFilter *filter, PIN_DIRECTION direction) {
    std::vector<ComPtr<IPin>> pins;
    ComPtr<IEnumPins> pinEnum;
    if (FAILED(filter->EnumPins(&pinEnum))) {
        return pins;
    }
    for (ComPtr<IPin> pin; pinEnum->Next(1, &pin, nullptr) == S_OK;) {
        PIN_DIRECTION pinDirection;
        if (SUCCEEDED(pin->QueryDirection(&pinDirection)) && pinDirection == direction) {
            pins.push_back(pin);
        }
    }
    return pins;
}

std::wstring PinName(IPin *pin) {
    PIN_INFO info = {};
    if (FAILED(pin->QueryPinInfo(&info))) {
        return std::wstring();
    }
    // QueryPinInfo adds a reference to the filter it reports; without this release the filter
    // would never be destroyed.
    if (info.pFilter != nullptr) {
        info.pFilter->Release();
    }
    return info.achName;
}

ComPtr<IBaseFilter> ConnectedFilter(IPin *pin) {
    ComPtr<IPin> peer;
    PIN_INFO info = {};
    if (FAILED(pin->ConnectedTo(&peer)) || FAILED(peer->QueryPinInfo(&info))) {
        return nullptr;
    }
    ComPtr<IBaseFilter> filter;
    // Attach takes over the reference that QueryPinInfo added; an assignment would add a second
    // one and leak the first.
    filter.Attach(info.pFilter);
    return filter;
}

// Returns the event that ended playback, or 0 when the time ran out or the graph has no event
// interface. Other events are freed and skipped.
long WaitForCompletion(IUnknown *graph, DWORD timeoutMs) {
    ComPtr<IMediaEvent> events;
    // The SDK headers give IMediaEvent no __uuidof.
    if (FAILED(graph->QueryInterface(IID_IMediaEvent,
                                     reinterpret_cast<void **>(events.GetAddressOf())))) {
        return 0;
    }
    const DWORD begin = GetTickCount();
    for (;;) {
        // Unsigned subtraction stays right when the tick count wraps around to 0.
        const DWORD elapsed = GetTickCount() - begin;
        if (elapsed >= timeoutMs) {
            return 0;
        }
        long code = 0;
        LONG_PTR param1 = 0;
        LONG_PTR param2 = 0;
        if (events->GetEvent(&code, &param1, &param2, timeoutMs - elapsed) != S_OK) {
            // Wine's graph answers E_ABORT at once, without waiting, to the first call after
            // its queue ran empty: only the deadline ends the wait.
            Sleep(10);
            continue;
        }
        // Events may carry strings or references in their parameters, so each one received is
        // freed, whatever its code.
        events->FreeEventParams(code, param1, param2);
        if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) {
            return code;
        }
    }
}

// Without a clock the renderers do not wait for presentation times, so the file plays as fast as
// it can be read. The clock has to go before Run, since a graph accepts a new one only while
// stopped. A failed ASSERT leaves only this function, not the calling test.
void PlayToCompletion(SplitterGraph *graph, DWORD timeoutMs) {
    ASSERT_EQ(graph->RemoveClock(), S_OK);
    ComPtr<IMediaControl> control;
    ASSERT_EQ(graph->graph.As(&control), S_OK);
    const HRESULT hr = control->Run();
    ASSERT_TRUE(SUCCEEDED(hr)) << HrText(hr);
    EXPECT_EQ(WaitForCompletion(graph->graph.Get(), timeoutMs), EC_COMPLETE);
    EXPECT_EQ(control->Stop(), S_OK);
}

// The order matters: stop the streaming threads, take the filters out of the graph, part the
// counting reader, release the remaining filters, and delete the recorders last, because the
// grabbers hold plain pointers to them until then.
SplitterGraph::~SplitterGraph() {
    if (graph) {
        ComPtr<IMediaControl> control;
        if (SUCCEEDED(graph.As(&control))) {
            control->Stop();
        }
        for (const ComPtr<IBaseFilter> &filter : GraphFilters(graph.Get())) {
            graph->RemoveFilter(filter.Get());
        }
    }
    if (counter) {
        counter->Disconnect();
    }
    // The grabbers let go of their recorders as they go.
    splitter.Reset();
    source.Reset();
    graph.Reset();
    for (SampleRecorder *recorder : recorders) {
        delete recorder;
    }
}

// Each step runs only if the one before it succeeded, and the first failure is returned. What was
// built by then stays in the members for the destructor to take down.
HRESULT SplitterGraph::Build(const std::wstring &path, bool countReads) {
    HRESULT hr = CreateWithSplitter();
    ComPtr<IFileSourceFilter> file;
    if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&source));
    }
    if (SUCCEEDED(hr)) {
        hr = graph->AddFilter(source.Get(), L"File Source (Async.)");
    }
    if (SUCCEEDED(hr)) {
        hr = source.As(&file);
    }
    if (SUCCEEDED(hr)) {
        hr = file->Load(path.c_str(), nullptr);
    }
    if (FAILED(hr)) {
        return hr;
    }
    const std::vector<ComPtr<IPin>> sourcePins = PinsOf(source.Get(), PINDIR_OUTPUT);
    const std::vector<ComPtr<IPin>> inputs = PinsOf(splitter.Get(), PINDIR_INPUT);
    if (sourcePins.size() != 1 || inputs.size() != 1) {
        return E_UNEXPECTED;
    }
    // The counting reader takes the place of the direct connection: it wraps the source pin's
    // reader, and the source pin itself stays unconnected.
    if (countReads) {
        ComPtr<IAsyncReader> reader;
        hr = sourcePins[0].As(&reader);
        if (FAILED(hr)) {
            return hr;
        }
        counter = new CountingReader(sourcePins[0].Get(), reader.Get());
        hr = counter->ConnectTo(inputs[0].Get());
    } else {
        // ConnectDirect adds no filters in between, so a refusal by the splitter shows up as an
        // error here.
        hr = graph->ConnectDirect(sourcePins[0].Get(), inputs[0].Get(), nullptr);
    }
    if (FAILED(hr)) {
        return hr;
    }
    return AddGrabbers();
}

// Leaves the splitter in the graph with its input unconnected, so a test can also attach a source
// and renderers of its own.
HRESULT SplitterGraph::CreateWithSplitter() {
    HRESULT hr =
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph));
    if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(kSplitterClsid, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&splitter));
    }
    if (SUCCEEDED(hr)) {
        hr = graph->AddFilter(splitter.Get(), L"Ostrel FLV Splitter");
    }
    return hr;
}

// Needs the splitter's input to be connected. Each output pin gets a recorder and a name at the
// same index of the two vectors, which is how Recorder finds its answer.
HRESULT SplitterGraph::AddGrabbers() {
    HRESULT hr = S_OK;
    for (const ComPtr<IPin> &output : PinsOf(splitter.Get(), PINDIR_OUTPUT)) {
        const std::wstring name = PinName(output.Get());
        ComPtr<IBaseFilter> grabberFilter;
        ComPtr<ISampleGrabber> grabber;
        ComPtr<IBaseFilter> renderer;
        hr = CoCreateInstance(kSampleGrabberClsid, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&grabberFilter));
        if (SUCCEEDED(hr)) {
            hr = grabberFilter.As(&grabber);
        }
        if (SUCCEEDED(hr)) {
            hr = CoCreateInstance(kNullRendererClsid, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_PPV_ARGS(&renderer));
        }
        if (FAILED(hr)) {
            return hr;
        }
        // Stored before the calls that can still fail, so that the destructor deletes the recorder
        // in that case too.
        SampleRecorder *recorder = new SampleRecorder;
        recorders.push_back(recorder);
        pinNames.push_back(name);
        grabber->SetBufferSamples(FALSE);
        // Method 0 selects SampleCB, which gets the sample itself with its times and flags; method
        // 1 would pass only a buffer.
        hr = grabber->SetCallback(recorder, 0);
        if (SUCCEEDED(hr)) {
            hr = graph->AddFilter(grabberFilter.Get(), (name + L" Grabber").c_str());
        }
        if (SUCCEEDED(hr)) {
            hr = graph->AddFilter(renderer.Get(), (name + L" Renderer").c_str());
        }
        const std::vector<ComPtr<IPin>> grabberIn = PinsOf(grabberFilter.Get(), PINDIR_INPUT);
        const std::vector<ComPtr<IPin>> grabberOut = PinsOf(grabberFilter.Get(), PINDIR_OUTPUT);
        const std::vector<ComPtr<IPin>> rendererIn = PinsOf(renderer.Get(), PINDIR_INPUT);
        // Checked before element 0 of each list is used below.
        if (SUCCEEDED(hr) &&
            (grabberIn.size() != 1 || grabberOut.size() != 1 || rendererIn.size() != 1)) {
            hr = E_UNEXPECTED;
        }
        if (SUCCEEDED(hr)) {
            hr = graph->ConnectDirect(output.Get(), grabberIn[0].Get(), nullptr);
        }
        if (SUCCEEDED(hr)) {
            hr = graph->ConnectDirect(grabberOut[0].Get(), rendererIn[0].Get(), nullptr);
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    // A splitter without output pins is an error; otherwise a test that loops over pinNames would
    // pass without checking anything.
    return pinNames.empty() ? E_UNEXPECTED : S_OK;
}

HRESULT SplitterGraph::RemoveClock() {
    ComPtr<IMediaFilter> filter;
    const HRESULT hr = graph.As(&filter);
    return FAILED(hr) ? hr : filter->SetSyncSource(nullptr);
}

// Gives a null pointer for a name that no output pin had when the grabbers were added.
SampleRecorder *SplitterGraph::Recorder(const std::wstring &pinName) {
    for (size_t i = 0; i < pinNames.size(); i++) {
        if (pinNames[i] == pinName) {
            return recorders[i];
        }
    }
    return nullptr;
}

// An empty value name reads the key's default value. Types other than REG_SZ, and data that does
// not fit in the 1024 characters, count as failures and leave *data alone.
bool ReadRegistryString(HKEY root, const std::wstring &key, const std::wstring &value,
                        std::wstring *data) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) {
        return false;
    }
    wchar_t buffer[1024];
    DWORD type = 0;
    DWORD size = sizeof buffer;
    const LONG status = RegQueryValueExW(opened, value.empty() ? nullptr : value.c_str(), nullptr,
                                         &type, reinterpret_cast<BYTE *>(buffer), &size);
    RegCloseKey(opened);
    // The size is in bytes and includes the terminator: "x64" takes 8 bytes, so element 3 must be
    // the null and three characters are copied. The registry does not guarantee a terminator,
    // hence the test.
    if (status != ERROR_SUCCESS || type != REG_SZ || size < sizeof(wchar_t) ||
        buffer[size / sizeof(wchar_t) - 1] != L'\0') {
        return false;
    }
    data->assign(buffer, size / sizeof(wchar_t) - 1);
    return true;
}

bool RegistryKeyExists(HKEY root, const std::wstring &key) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(opened);
    return true;
}

// Asks the filter mapper which registered filters take an FLV byte stream on an input pin and have
// at least the given merit. A failed query and one without matches both give an empty list.
std::vector<CLSID> FiltersForFlvStreams(DWORD merit) {
    std::vector<CLSID> found;
    ComPtr<IFilterMapper2> mapper;
    if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&mapper)))) {
        return found;
    }
    const GUID types[2] = {MEDIATYPE_Stream, kFlvSubtype};
    ComPtr<IEnumMoniker> monikers;
    // The types array is one pair of major type and subtype, hence the count of 1. Exact matching
    // keeps out filters registered with wildcard types.
    if (mapper->EnumMatchingFilters(&monikers, 0, TRUE, merit, TRUE, 1, types, nullptr, nullptr,
                                    FALSE, FALSE, 0, nullptr, nullptr, nullptr) != S_OK) {
        return found;
    }
    for (ComPtr<IMoniker> moniker; monikers->Next(1, &moniker, nullptr) == S_OK;) {
        ComPtr<IPropertyBag> properties;
        VARIANT clsid;
        // Makes the variant valid to clear below even if the property is never read.
        VariantInit(&clsid);
        CLSID value;
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&properties))) &&
            SUCCEEDED(properties->Read(L"CLSID", &clsid, nullptr)) && clsid.vt == VT_BSTR &&
            SUCCEEDED(CLSIDFromString(clsid.bstrVal, &value))) {
            found.push_back(value);
        }
        // Frees the string that Read allocated, also when it was no valid CLSID and the filter is
        // left out.
        VariantClear(&clsid);
    }
    return found;
}

// Widens character by character without a code page, so it suits ASCII names only.
std::wstring Widen(const std::string &text) {
    return std::wstring(text.begin(), text.end());
}

std::string Narrow(const std::wstring &text) {
    std::string narrow;
    for (wchar_t c : text) {
        // Characters outside ASCII become '?', which is enough for messages but cannot be turned
        // back.
        narrow += c < 0x80 ? char(c) : '?';
    }
    return narrow;
}

std::string HrText(HRESULT hr) {
    char text[16];
    // Always ten characters, such as 0x80004005, so the text and its terminator fit in the buffer.
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

}  // namespace winetest
