// What the media source's Wine tests share: Media Foundation started for the suite, the
// handler's identifiers, the source reader's and the source's own ways of handing out samples
// and events, each with a time limit, and a byte stream that fails its reads on demand.
#ifndef OSTREL_TESTS_WINDOWS_MEDIA_FOUNDATION_SUPPORT_H
#define OSTREL_TESTS_WINDOWS_MEDIA_FOUNDATION_SUPPORT_H

#include <gtest/gtest.h>

#include "platform/media_foundation.h"
#include "tests/windows/wine_support.h"

// After <windows.h>.
#include <mfreadwrite.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#define EXPECT_FAILED(expression) EXPECT_TRUE(FAILED(expression))

namespace winetest {

// {822E965D-E058-4DE5-BD38-6F88F900D5D5}
extern const CLSID kHandlerClsid;
extern const wchar_t kHandlerClsidText[];
extern const wchar_t kByteStreamHandlersKeyText[];

// Media Foundation started for each suite.
class MediaFoundationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
};

std::string GuidText(const GUID &guid);
uint64_t FileSize(const std::wstring &path);
std::vector<uint8_t> ReadWholeFile(const std::wstring &path);
bool WriteWholeFile(const std::wstring &path, const std::vector<uint8_t> &bytes);
// A directory of the test's own below the temporary directory.
std::wstring ScratchDirectory();

// The source reader for the file, through the source resolver and the registered handlers.
HRESULT OpenSourceReader(const std::wstring &path, ComPtr<IMFSourceReader> *reader);
// MF_PD_DURATION of the reader's source, 100-ns units; -1 when it has none.
LONGLONG SourceDuration(IMFSourceReader *reader);

struct ReadSampleRecord {
    LONGLONG time;
    LONGLONG duration;
    DWORD size;
    bool cleanPoint;
    bool discontinuity;
    std::vector<uint8_t> bytes;  // kept when asked for
};

// Every sample of that stream alone, from the start to its end.
std::vector<ReadSampleRecord> ReadAllSamples(IMFSourceReader *reader, DWORD stream,
                                             bool keepBytes = false);
// The next sample of the stream; false at its end or on failure.
bool ReadOneSample(IMFSourceReader *reader, DWORD stream, ReadSampleRecord *record);

// IMFAsyncCallback that keeps the result it is called with.
class OpenCallback final : public IMFAsyncCallback {
public:
    OpenCallback();
    ~OpenCallback();
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetParameters(DWORD *pdwFlags, DWORD *pdwQueue) override;
    STDMETHODIMP Invoke(IMFAsyncResult *pAsyncResult) override;

    bool Wait(DWORD timeoutMs);
    IMFAsyncResult *Result() const { return m_result.Get(); }
    // The result holds this callback: letting go of it ends that cycle.
    void Clear() { m_result.Reset(); }

private:
    std::atomic<ULONG> m_references{1};
    HANDLE m_done;
    ComPtr<IMFAsyncResult> m_result;
};

// The handler of this module, created through COM, opens a source on the file or the stream.
HRESULT OpenSourceDirectly(const std::wstring &path, ComPtr<IMFMediaSource> *source);
HRESULT OpenSourceOnStream(IMFByteStream *stream, ComPtr<IMFMediaSource> *source);

// IMFMediaSource::Start with VT_EMPTY (null) or the position.
HRESULT StartAt(IMFMediaSource *source, IMFPresentationDescriptor *descriptor,
                const LONGLONG *position);

// The next event within the time limit; null when none came.
ComPtr<IMFMediaEvent> NextEvent(IMFMediaEventGenerator *generator, DWORD timeoutMs);
bool HasEvent(IMFMediaEventGenerator *generator, DWORD timeoutMs);
// The next events are of these types, each with S_OK; the streams that MENewStream or
// MEUpdatedStream hand over are added to *streams (new ones only) when it is given.
testing::AssertionResult ExpectSourceEvents(IMFMediaSource *source,
                                            std::initializer_list<MediaEventType> types,
                                            std::vector<ComPtr<IMFMediaStream>> *streams);
testing::AssertionResult ExpectEvents(IMFMediaEventGenerator *generator,
                                      std::initializer_list<MediaEventType> types);
ComPtr<IMFMediaStream> StreamOfMajorType(const std::vector<ComPtr<IMFMediaStream>> &streams,
                                         REFGUID majorType);

struct SampleInfo {
    LONGLONG time = 0;
    LONGLONG duration = 0;
    bool cleanPoint = false;
    bool discontinuity = false;
    ComPtr<IUnknown> token;
};

// The stream's next event is a sample.
bool NextSample(IMFMediaStream *stream, SampleInfo *sample);

// A whole run of the source from the start, one request at a time for each stream.
struct PlayResult {
    bool presentationEnded = false;
    size_t videoSamples = 0;
    size_t audioSamples = 0;
    size_t errors = 0;
    HRESULT errorStatus = S_OK;
    std::vector<HRESULT> requestsAfterEnd;
};
PlayResult PlayDirectly(IMFMediaSource *source);

// DllCanUnloadNow of this architecture's module answers S_OK within a second.
bool ModuleCanUnload();

// One frame of ffmpeg's decode as `ffmpeg -f framemd5` lists it.
struct FrameHash {
    size_t size;
    std::string md5;
};
// NAME.KIND.framemd5 of the data directory, which scripts/wine-test writes; empty when missing.
std::vector<FrameHash> LoadFrameHashes(const std::string &name, const char *kind);
// The MD5 of the bytes in lower-case hexadecimal, as framemd5 writes it.
std::string Md5Text(const uint8_t *data, size_t size);

// The media session playing the source to its end into a sample grabber of this uncompressed
// type, without a clock; what reached the grabber.
struct SessionResult {
    bool ended = false;
    HRESULT status = S_OK;  // of the first failing event
    size_t samples = 0;
    uint64_t bytes = 0;
};
SessionResult PlayThroughSession(IMFMediaSource *source, IMFMediaType *outputType, DWORD timeoutMs);

// Passes every call to a file's byte stream, except the reads at and after a position once
// that is set, which fail with E_FAIL, and what lies past a length once that is set, which the
// stream then does not have (a file still being written).
class FaultyByteStream final : public IMFByteStream {
public:
    explicit FaultyByteStream(IMFByteStream *stream) : m_stream(stream) {}
    void FailReadsFrom(QWORD position) { m_failFrom = position; }
    void LimitLength(QWORD length) { m_limit = length; }

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetCapabilities(DWORD *pdwCapabilities) override;
    STDMETHODIMP GetLength(QWORD *pqwLength) override;
    STDMETHODIMP SetLength(QWORD qwLength) override;
    STDMETHODIMP GetCurrentPosition(QWORD *pqwPosition) override;
    STDMETHODIMP SetCurrentPosition(QWORD qwPosition) override;
    STDMETHODIMP IsEndOfStream(BOOL *pfEndOfStream) override;
    STDMETHODIMP Read(BYTE *pb, ULONG cb, ULONG *pcbRead) override;
    STDMETHODIMP BeginRead(BYTE *pb, ULONG cb, IMFAsyncCallback *pCallback,
                           IUnknown *punkState) override;
    STDMETHODIMP EndRead(IMFAsyncResult *pResult, ULONG *pcbRead) override;
    STDMETHODIMP Write(const BYTE *pb, ULONG cb, ULONG *pcbWritten) override;
    STDMETHODIMP BeginWrite(const BYTE *pb, ULONG cb, IMFAsyncCallback *pCallback,
                            IUnknown *punkState) override;
    STDMETHODIMP EndWrite(IMFAsyncResult *pResult, ULONG *pcbWritten) override;
    STDMETHODIMP Seek(MFBYTESTREAM_SEEK_ORIGIN SeekOrigin, LONGLONG llSeekOffset, DWORD dwSeekFlags,
                      QWORD *pqwCurrentPosition) override;
    STDMETHODIMP Flush() override;
    STDMETHODIMP Close() override;

private:
    std::atomic<ULONG> m_references{1};
    ComPtr<IMFByteStream> m_stream;
    std::atomic<QWORD> m_failFrom{~QWORD(0)};
    std::atomic<QWORD> m_limit{~QWORD(0)};
};

}  // namespace winetest

#endif
