// What the Windows tests share: the module's identifiers, the test data that scripts/wine-test
// prepares (the unpacked package, files made by ffmpeg and ffprobe's packet lists), and the graph
// pieces: filter and pin enumeration, a sample recorder for the Sample Grabber, event waits.
#ifndef OSTREL_TESTS_WINDOWS_WINE_SUPPORT_H
#define OSTREL_TESTS_WINDOWS_WINE_SUPPORT_H

#include <gtest/gtest.h>
#include <wrl/client.h>

#include "platform/platform.h"

// After <windows.h>, which platform.h includes.
#include <dshow.h>
#include <qedit.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace winetest {

using Microsoft::WRL::ComPtr;

// {6A3F2C1D-8E47-4B90-A5D2-3C71E9F04B68}
extern const CLSID kSplitterClsid;
// {B29E7D45-13C6-4F8A-9E0B-57D4A2C86F13}
extern const GUID kFlvSubtype;
// qedit's Sample Grabber and Null Renderer, which the SDK headers do not declare.
extern const CLSID kSampleGrabberClsid;
extern const CLSID kNullRendererClsid;
extern const wchar_t kSplitterClsidText[];
extern const wchar_t kFlvSubtypeText[];
extern const wchar_t kStreamTypeText[];
extern const wchar_t kAsyncReaderText[];
// The shell's property handler: {B5890A3B-B1C5-41B6-94AB-6CA5A2551A97}, and its entry in the
// property system's list of handlers below HKEY_LOCAL_MACHINE.
extern const CLSID kPropertyHandlerClsid;
extern const wchar_t kPropertyHandlerClsidText[];
extern const wchar_t kPropertyHandlersKey[];
extern const wchar_t kFlvPropertyHandlerKey[];

constexpr REFERENCE_TIME kUnitsPerMs = 10000;

// The test data directory (a Windows path) given on the command line; see main.
void SetDataDirectory(const std::wstring &directory);
std::wstring DataPath(const std::wstring &name);
// The package's folder for the module of this program's architecture: "x64" or "x86".
extern const wchar_t kArchitectureFolder[];
// Where the module was registered from: the package, unpacked into the data directory, holds
// the module of each architecture in its own folder.
std::wstring ModulePath();
// NAME.flv in the data directory, for one of kEncodings.
std::wstring FlvPath(const std::string &encoding);

// The encodings scripts/wine-test makes with ffmpeg: NAME.flv with NAME.packets (ffprobe
// -show_packets, compact) and NAME.format (ffprobe -show_format, compact) beside it.
extern const char *const kEncodings[3];
// One more made the same way: H.264 and AAC whose stamps start at 1000 s.
extern const char kRecordingEncoding[];
// Live capture: the AAC 2 s ahead of the first H.264 frame.
extern const char kAudioLeadEncoding[];
// A recording that reconnected: 320x240 H.264 + AAC, then 640x360 with its own sequence starts.
extern const char kResolutionChangeEncoding[];

struct ProbedPacket {
    bool video;
    int64_t ptsMs;
    int64_t dtsMs;
    int64_t pos;  // the tag's file offset
    long size;
    bool key;
};

struct Probe {
    std::vector<ProbedPacket> packets;
    double durationSeconds = 0;
    double startSeconds = 0;  // ffprobe's start time: the earliest presentation time

    // The packets of one stream, in file order.
    std::vector<ProbedPacket> Stream(bool video) const;
    bool HasVideo() const;
    // Where the splitter's time line begins: the earliest of the streams' first tag times.
    REFERENCE_TIME TimeLineStart() const;
};

// A record of ffprobe's compact output: its "key=value" fields by key.
using CompactFields = std::map<std::string, std::string>;
// The records of the file at path, one a line, fields separated by '|'; false when it cannot be
// read.
bool ReadCompact(const std::wstring &path, std::vector<CompactFields> *records);
// The field `key` as a number; -1 when the record has none.
int64_t CompactNumber(const CompactFields &fields, const char *key);

// False, with the reason in *error, when the files are missing or unreadable.
bool LoadProbe(const std::string &name, Probe *probe, std::string *error);

// A sample as a Sample Grabber's callback saw it.
struct RecordedSample {
    bool hasTime;
    REFERENCE_TIME start;
    long size;
    bool sync;
    bool preroll;
    bool discontinuity;
    // The sample carries a media type (IMediaSample::GetMediaType), with this picture width
    // for a video type (0 otherwise).
    bool carriesType;
    long typeWidth;
};

// What a pin should have delivered: ffprobe's packet stamped relative to the segment start.
RecordedSample ExpectedSample(const ProbedPacket &packet, REFERENCE_TIME segmentStart);
bool SameSample(const RecordedSample &a, const RecordedSample &b);
std::string Describe(const RecordedSample &sample);

// Every expected sample delivered in order, only the first one marked as a discontinuity.
testing::AssertionResult DeliveredAsExpected(const std::vector<RecordedSample> &delivered,
                                             const std::vector<RecordedSample> &expected);

// ISampleGrabberCB that records every sample; called on the delivering pin's thread.
class SampleRecorder final : public ISampleGrabberCB {
public:
    SampleRecorder();
    ~SampleRecorder();
    SampleRecorder(const SampleRecorder &) = delete;
    SampleRecorder &operator=(const SampleRecorder &) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    // The test owns the recorder and outlives the graph: no counting.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SampleCB(double sampleTime, IMediaSample *sample) override;
    STDMETHODIMP BufferCB(double sampleTime, BYTE *buffer, long length) override;

    std::vector<RecordedSample> Samples();
    size_t Count();

private:
    CRITICAL_SECTION m_lock;
    std::vector<RecordedSample> m_samples;
};

// Graph pieces; each gives an empty result on failure, for the tests to assert on.
std::vector<ComPtr<IBaseFilter>> GraphFilters(IFilterGraph *graph);
CLSID ClassOf(IBaseFilter *filter);
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter *filter, PIN_DIRECTION direction);
std::wstring PinName(IPin *pin);
// The filter at the other end of pin's connection, or none.
ComPtr<IBaseFilter> ConnectedFilter(IPin *pin);

// Waits up to timeoutMs for EC_COMPLETE, returning it, or the first abort event
// (EC_ERRORABORT, EC_USERABORT), or 0 on timeout.
long WaitForCompletion(IUnknown *graph, DWORD timeoutMs);

// Stands in for the file source in front of the splitter's input pin: a filter of ours, built on
// our base classes, whose one output pin offers the file source's own media types and its
// IAsyncReader, passing every call on and counting the reads made through it. The reader is a
// member object because IPin and IAsyncReader both have BeginFlush and EndFlush. The filter
// stays out of the graph: it only hands bytes on.
class CountingReader final : public CBaseFilter {
public:
    // Holds a reference on the source pin and one on its reader.
    CountingReader(IPin *sourcePin, IAsyncReader *reader);

    int GetPinCount() override { return 1; }
    CBasePin *GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

    // Connects the splitter's input pin to this filter's pin with the source pin's first type.
    HRESULT ConnectTo(IPin *splitterInput);
    HRESULT Disconnect();
    // Every read the splitter made through this filter: SyncRead, SyncReadAligned and Request.
    LONG Reads() const { return m_reader.reads; }
    LONGLONG BytesRead() const { return m_reader.bytes; }
    LONG LengthQueries() const { return m_reader.lengthQueries; }
    void ResetCounts();

private:
    class Reader final : public IAsyncReader {
    public:
        Reader(CountingReader *owner, IAsyncReader *reader) : owner(owner), real(reader) {}

        STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;
        STDMETHODIMP RequestAllocator(IMemAllocator *pPreferred, ALLOCATOR_PROPERTIES *pProps,
                                      IMemAllocator **ppActual) override;
        STDMETHODIMP Request(IMediaSample *pSample, DWORD_PTR dwUser) override;
        STDMETHODIMP WaitForNext(DWORD dwTimeout, IMediaSample **ppSample,
                                 DWORD_PTR *pdwUser) override;
        STDMETHODIMP SyncReadAligned(IMediaSample *pSample) override;
        STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE *pBuffer) override;
        STDMETHODIMP Length(LONGLONG *pTotal, LONGLONG *pAvailable) override;
        STDMETHODIMP BeginFlush() override;
        STDMETHODIMP EndFlush() override;

        CountingReader *const owner;
        ComPtr<IAsyncReader> real;
        volatile LONG reads = 0;
        volatile LONG lengthQueries = 0;
        volatile LONGLONG bytes = 0;
    };

    // The source pin's types, and IAsyncReader besides the base's interfaces.
    class OutputPin final : public CBasePin {
    public:
        OutputPin(CountingReader *owner, HRESULT *phr);
        STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;
        HRESULT CheckMediaType(const CMediaType *pmt) override;
        HRESULT GetMediaType(int iPosition, CMediaType *pMediaType) override;

    private:
        CountingReader *const m_owner;
    };

    CCritSec m_csFilter;
    ComPtr<IPin> m_sourcePin;
    Reader m_reader;
    HRESULT m_hrPin = S_OK;
    OutputPin m_pin;
};

// A file source on path, the splitter, and per splitter output pin a Sample Grabber with a
// recorder in front of a Null Renderer, all connected directly.
struct SplitterGraph {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IBaseFilter> source;
    ComPtr<IBaseFilter> splitter;
    ComPtr<CountingReader> counter;      // between source and splitter when asked for
    std::vector<std::wstring> pinNames;  // of the splitter's output pins, in order
    std::vector<SampleRecorder *> recorders;

    ~SplitterGraph();
    // Builds the graph; with countReads the splitter reads through a CountingReader.
    HRESULT Build(const std::wstring &path, bool countReads = false);
    // The two halves of Build around the splitter's input, for a test that connects a source
    // of its own: the graph with the splitter in it; then, once the input is connected, a
    // grabber and a renderer on each output pin.
    HRESULT CreateWithSplitter();
    HRESULT AddGrabbers();
    // Stream time runs as fast as the pins deliver.
    HRESULT RemoveClock();
    SampleRecorder *Recorder(const std::wstring &pinName);
};

// Runs the graph with no clock, so the pins deliver as fast as they can, until every pin has
// ended or timeoutMs has passed.
void PlayToCompletion(SplitterGraph *graph, DWORD timeoutMs);

// A REG_SZ value; false when the key or the value is missing or has another type. An empty
// value name reads the key's default value.
bool ReadRegistryString(HKEY root, const std::wstring &key, const std::wstring &value,
                        std::wstring *data);
bool RegistryKeyExists(HKEY root, const std::wstring &key);

// The filters IFilterMapper2::EnumMatchingFilters finds, at the merit given or above, with an
// input pin registered for exactly MEDIATYPE_Stream and the FLV subtype (no wildcards).
std::vector<CLSID> FiltersForFlvStreams(DWORD merit);

// ASCII only, as the names and paths here are.
std::wstring Widen(const std::string &text);
std::string Narrow(const std::wstring &text);
std::string HrText(HRESULT hr);

}  // namespace winetest

#endif  // OSTREL_TESTS_WINDOWS_WINE_SUPPORT_H
