/*
 * Drives a Media Foundation source in three ways: through a source reader, directly by its event
 * queues, and through a media session with a sample grabber. The direct helpers open the source
 * with its byte stream handler, start it with StartAt and then take events one at a time from
 * NextEvent, which bounds each wait, so a silent source fails a test instead of hanging it. Media
 * Foundation must be started by the fixture before these are used. Further helpers supply
 * reference hashes, file access and a byte stream that ends early or fails on demand.
 */
#include "tests/windows/media_foundation_support.h"

#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace winetest {

// The same identifier as the text below, in binary form for CoCreateInstance. The two must change
// together.
const CLSID kHandlerClsid = {
    0x822E965D, 0xE058, 0x4DE5, {0xBD, 0x38, 0x6F, 0x88, 0xF9, 0x00, 0xD5, 0xD5}};
const wchar_t kHandlerClsidText[] = L"{822E965D-E058-4DE5-BD38-6F88F900D5D5}";
const wchar_t kByteStreamHandlersKeyText[] =
    L"SOFTWARE\\Microsoft\\Windows Media Foundation\\ByteStreamHandlers";

namespace {

// Both limits are in milliseconds: 20 seconds for opening a source, 10 for each awaited event.
constexpr DWORD kOpenTimeoutMs = 20000;
constexpr DWORD kEventTimeoutMs = 10000;

}  // namespace

void MediaFoundationTest::SetUpTestSuite() {
    ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
}

// Balances the MFStartup of SetUpTestSuite, as Media Foundation counts the two calls. Sources and
// readers should be released before this runs.
void MediaFoundationTest::TearDownTestSuite() {
    MFShutdown();
}

// Gives the upper-case form without braces, so kHandlerClsid becomes
// 822E965D-E058-4DE5-BD38-6F88F900D5D5. That is 36 characters, which fit the buffer with their
// terminator.
std::string GuidText(const GUID &guid) {
    char text[40];
    std::snprintf(text, sizeof(text), "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return text;
}

// Returns 0 both for an empty file and for one whose attributes cannot be read, so the result
// alone does not tell them apart.
uint64_t FileSize(const std::wstring &path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return 0;
    }
    // Widens the high half before the shift, which would otherwise lose it. With a high part of 1
    // and a low part of 5 the size is 4294967301.
    return uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadWholeFile(const std::wstring &path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

// Replaces whatever the file held. The result reflects the stream state after the write, before
// the destructor closes the file.
bool WriteWholeFile(const std::wstring &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// The directory is shared by all callers and is not removed here, so files from an earlier run may
// still be in it. An existing directory makes CreateDirectoryW fail, which is harmless, hence the
// ignored result. GetTempPathW ends its path with a backslash, so the name can be appended
// directly.
std::wstring ScratchDirectory() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    std::wstring directory = std::wstring(temp) + L"ostrel-media-source";
    CreateDirectoryW(directory.c_str(), nullptr);
    return directory;
}

HRESULT OpenSourceReader(const std::wstring &path, ComPtr<IMFSourceReader> *reader) {
    return MFCreateSourceReaderFromURL(path.c_str(), nullptr, reader->ReleaseAndGetAddressOf());
}

// Returns the duration in units of 100 ns, or -1 when the source gives none or gives it in another
// type than VT_UI8. A duration of 0 therefore stays distinguishable from a missing one.
LONGLONG SourceDuration(IMFSourceReader *reader) {
    PROPVARIANT value;
    PropVariantInit(&value);
    if (FAILED(reader->GetPresentationAttribute(DWORD(MF_SOURCE_READER_MEDIASOURCE), MF_PD_DURATION,
                                                &value)) ||
        value.vt != VT_UI8) {
        PropVariantClear(&value);
        return -1;
    }
    const LONGLONG duration = LONGLONG(value.uhVal.QuadPart);
    PropVariantClear(&value);
    return duration;
}

namespace {

// The record starts zeroed, so a time or duration that the sample lacks reads as 0. Missing flags
// count as false.
ReadSampleRecord RecordOf(IMFSample *sample, bool keepBytes) {
    ReadSampleRecord record = {};
    sample->GetSampleTime(&record.time);
    sample->GetSampleDuration(&record.duration);
    sample->GetTotalLength(&record.size);
    record.cleanPoint = MFGetAttributeUINT32(sample, MFSampleExtension_CleanPoint, 0) != 0;
    record.discontinuity = MFGetAttributeUINT32(sample, MFSampleExtension_Discontinuity, 0) != 0;
    // Copying the payload is optional because it joins the sample's buffers into one. If joining
    // or locking fails, bytes stays empty while size still holds the total length.
    if (keepBytes) {
        ComPtr<IMFMediaBuffer> buffer;
        BYTE *data = nullptr;
        DWORD length = 0;
        if (SUCCEEDED(sample->ConvertToContiguousBuffer(&buffer)) &&
            SUCCEEDED(buffer->Lock(&data, nullptr, &length))) {
            record.bytes.assign(data, data + length);
            buffer->Unlock();
        }
    }
    return record;
}

}  // namespace

// The record is also an input: if its bytes are not empty on entry, the new sample's bytes are
// kept too, otherwise only its properties. It is left untouched when no sample comes.
bool ReadOneSample(IMFSourceReader *reader, DWORD stream, ReadSampleRecord *record) {
    // ReadSample can succeed without a sample, for instance to report a stream tick or a gap, so
    // the loop goes on until a sample, an end or an error arrives.
    for (;;) {
        DWORD index = 0;
        DWORD flags = 0;
        LONGLONG time = 0;
        ComPtr<IMFSample> sample;
        if (FAILED(reader->ReadSample(stream, 0, &index, &flags, &time, &sample))) {
            return false;
        }
        // The sample is looked at before the flags, so one that arrives together with a flag is
        // still returned.
        if (sample) {
            *record = RecordOf(sample.Get(), !record->bytes.empty());
            return true;
        }
        if ((flags & (MF_SOURCE_READERF_ENDOFSTREAM | MF_SOURCE_READERF_ERROR)) != 0) {
            return false;
        }
    }
}

// Leaves the reader with only this stream selected. A read error ends the list just as the end of
// the stream does, so callers should check the number of samples they get.
std::vector<ReadSampleRecord> ReadAllSamples(IMFSourceReader *reader, DWORD stream,
                                             bool keepBytes) {
    std::vector<ReadSampleRecord> samples;
    // Deselects everything first, so that samples of other streams do not pile up in the reader
    // while this one is read.
    reader->SetStreamSelection(DWORD(MF_SOURCE_READER_ALL_STREAMS), FALSE);
    reader->SetStreamSelection(stream, TRUE);
    // Rewinds to time 0, so that a reader already used for another stream or a seek gives the
    // whole stream again.
    PROPVARIANT start;
    PropVariantInit(&start);
    start.vt = VT_I8;
    start.hVal.QuadPart = 0;
    reader->SetCurrentPosition(GUID_NULL, start);
    for (;;) {
        DWORD index = 0;
        DWORD flags = 0;
        LONGLONG time = 0;
        ComPtr<IMFSample> sample;
        if (FAILED(reader->ReadSample(stream, 0, &index, &flags, &time, &sample))) {
            break;
        }
        if (sample) {
            samples.push_back(RecordOf(sample.Get(), keepBytes));
        }
        if ((flags & (MF_SOURCE_READERF_ENDOFSTREAM | MF_SOURCE_READERF_ERROR)) != 0) {
            break;
        }
    }
    return samples;
}

// A manual-reset event, initially unset: once Invoke has signalled it, each later Wait succeeds at
// once.
OpenCallback::OpenCallback() : m_done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

OpenCallback::~OpenCallback() {
    CloseHandle(m_done);
}

STDMETHODIMP OpenCallback::QueryInterface(REFIID riid, void **ppv) {
    if (riid == IID_IUnknown || riid == IID_IMFAsyncCallback) {
        *ppv = static_cast<IMFAsyncCallback *>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) OpenCallback::AddRef() {
    return ++m_references;
}

STDMETHODIMP_(ULONG) OpenCallback::Release() {
    // The count is kept in a local because the member no longer exists after the delete.
    const ULONG left = --m_references;
    if (left == 0) {
        delete this;
    }
    return left;
}

// E_NOTIMPL tells Media Foundation to use its default behaviour for the callback.
STDMETHODIMP OpenCallback::GetParameters(DWORD *, DWORD *) {
    return E_NOTIMPL;
}

STDMETHODIMP OpenCallback::Invoke(IMFAsyncResult *pAsyncResult) {
    // The result is stored before the event is set, so a thread that returns from Wait finds it in
    // place.
    m_result = pAsyncResult;
    SetEvent(m_done);
    return S_OK;
}

bool OpenCallback::Wait(DWORD timeoutMs) {
    return WaitForSingleObject(m_done, timeoutMs) == WAIT_OBJECT_0;
}

// Makes the handler's asynchronous open look synchronous: begin, wait for the callback, then end
// with the result the callback received. The source is reset first, so any failure leaves the
// caller a null pointer rather than an earlier source.
HRESULT OpenSourceOnStream(IMFByteStream *stream, ComPtr<IMFMediaSource> *source) {
    source->Reset();
    ComPtr<IMFByteStreamHandler> handler;
    HRESULT hr = CoCreateInstance(kHandlerClsid, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IMFByteStreamHandler, &handler);
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<OpenCallback> callback;
    // Attach takes over the new object's own reference. Assigning the raw pointer would add
    // another one and leak the callback.
    callback.Attach(new OpenCallback());
    hr = handler->BeginCreateObject(stream, nullptr, MF_RESOLUTION_MEDIASOURCE, nullptr, nullptr,
                                    callback.Get(), nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    // EndCreateObject may only follow the callback, so a timeout returns without calling it.
    if (!callback->Wait(kOpenTimeoutMs)) {
        return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    }
    MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
    ComPtr<IUnknown> object;
    hr = handler->EndCreateObject(callback->Result(), &type, &object);
    callback->Clear();
    if (FAILED(hr)) {
        return hr;
    }
    // A handler may create other kinds of object, so the type is checked before the object is
    // asked for its media source interface.
    if (type != MF_OBJECT_MEDIASOURCE) {
        return E_UNEXPECTED;
    }
    return object.As(source);
}

HRESULT OpenSourceDirectly(const std::wstring &path, ComPtr<IMFMediaSource> *source) {
    ComPtr<IMFByteStream> stream;
    const HRESULT hr = MFCreateFile(MF_ACCESSMODE_READ, MF_OPENMODE_FAIL_IF_NOT_EXIST,
                                    MF_FILEFLAGS_NONE, path.c_str(), &stream);
    return FAILED(hr) ? hr : OpenSourceOnStream(stream.Get(), source);
}

// A null position leaves the start value VT_EMPTY, which means the current position, or the
// beginning on a first start. Otherwise the value is in units of 100 ns: 10000000 starts at one
// second. Start only queues the request, and its outcome arrives as events.
HRESULT StartAt(IMFMediaSource *source, IMFPresentationDescriptor *descriptor,
                const LONGLONG *position) {
    PROPVARIANT start;
    PropVariantInit(&start);
    if (position != nullptr) {
        start.vt = VT_I8;
        start.hVal.QuadPart = *position;
    }
    return source->Start(descriptor, nullptr, &start);
}

// Polls without blocking, because a waiting GetEvent has no time limit. The queue is asked before
// the clock is, so even a timeout of 0 makes one attempt. A null result means either that time ran
// out or that the generator failed, for instance after its shutdown, in which case there is no
// wait.
ComPtr<IMFMediaEvent> NextEvent(IMFMediaEventGenerator *generator, DWORD timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        ComPtr<IMFMediaEvent> event;
        const HRESULT hr = generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event);
        if (SUCCEEDED(hr)) {
            return event;
        }
        if (hr != MF_E_NO_EVENTS_AVAILABLE || GetTickCount64() >= deadline) {
            return nullptr;
        }
        Sleep(2);
    }
}

// Takes the event out of the queue, so a later NextEvent will not see it.
bool HasEvent(IMFMediaEventGenerator *generator, DWORD timeoutMs) {
    ComPtr<IMFMediaEvent> event = NextEvent(generator, timeoutMs);
    return bool(event);
}

namespace {

// Events must come in exactly the listed order, each with status S_OK. Those up to the first
// mismatch are consumed, and events after the last expected one stay queued unchecked.
testing::AssertionResult ExpectEventList(IMFMediaEventGenerator *generator,
                                         std::initializer_list<MediaEventType> types,
                                         std::vector<ComPtr<IMFMediaStream>> *streams) {
    size_t index = 0;
    for (MediaEventType expected : types) {
        ComPtr<IMFMediaEvent> event = NextEvent(generator, kEventTimeoutMs);
        if (!event) {
            return testing::AssertionFailure()
                   << "event " << index << ": none, " << expected << " expected";
        }
        MediaEventType type = MEUnknown;
        HRESULT status = E_FAIL;
        event->GetType(&type);
        event->GetStatus(&status);
        if (type != expected || status != S_OK) {
            return testing::AssertionFailure()
                   << "event " << index << ": " << type << " (" << HrText(status) << "), "
                   << expected << " expected";
        }
        // Both event types carry the stream as their value and must hold one. Only new streams are
        // added to the list, because an updated stream is one the caller already received at an
        // earlier start.
        if (streams != nullptr && (type == MENewStream || type == MEUpdatedStream)) {
            PROPVARIANT value;
            PropVariantInit(&value);
            event->GetValue(&value);
            ComPtr<IMFMediaStream> stream;
            if (value.vt == VT_UNKNOWN && value.punkVal != nullptr) {
                value.punkVal->QueryInterface(IID_PPV_ARGS(&stream));
            }
            PropVariantClear(&value);
            if (!stream) {
                return testing::AssertionFailure() << "event " << index << " holds no stream";
            }
            if (type == MENewStream) {
                streams->push_back(stream);
            }
        }
        ++index;
    }
    return testing::AssertionSuccess();
}

}  // namespace

testing::AssertionResult ExpectSourceEvents(IMFMediaSource *source,
                                            std::initializer_list<MediaEventType> types,
                                            std::vector<ComPtr<IMFMediaStream>> *streams) {
    return ExpectEventList(source, types, streams);
}

testing::AssertionResult ExpectEvents(IMFMediaEventGenerator *generator,
                                      std::initializer_list<MediaEventType> types) {
    return ExpectEventList(generator, types, nullptr);
}

// Returns the first match, or null if no stream has this major type. A stream whose descriptor
// cannot be read is passed over.
ComPtr<IMFMediaStream> StreamOfMajorType(const std::vector<ComPtr<IMFMediaStream>> &streams,
                                         REFGUID majorType) {
    for (const ComPtr<IMFMediaStream> &stream : streams) {
        ComPtr<IMFStreamDescriptor> descriptor;
        ComPtr<IMFMediaTypeHandler> handler;
        GUID major = GUID_NULL;
        if (SUCCEEDED(stream->GetStreamDescriptor(&descriptor)) &&
            SUCCEEDED(descriptor->GetMediaTypeHandler(&handler)) &&
            SUCCEEDED(handler->GetMajorType(&major)) && major == majorType) {
            return stream;
        }
    }
    return nullptr;
}

// Expects the very next event to be a sample. Any other event, such as the end of the stream, is
// consumed and recorded as a test failure. A -1 in the message means that no event came at all.
bool NextSample(IMFMediaStream *stream, SampleInfo *sample) {
    ComPtr<IMFMediaEvent> event = NextEvent(stream, kEventTimeoutMs);
    MediaEventType type = MEUnknown;
    if (!event || FAILED(event->GetType(&type)) || type != MEMediaSample) {
        ADD_FAILURE() << "no sample but " << (event ? int(type) : -1);
        return false;
    }
    PROPVARIANT value;
    PropVariantInit(&value);
    event->GetValue(&value);
    ComPtr<IMFSample> media;
    if (value.vt == VT_UNKNOWN && value.punkVal != nullptr) {
        value.punkVal->QueryInterface(IID_PPV_ARGS(&media));
    }
    PropVariantClear(&value);
    if (!media) {
        ADD_FAILURE() << "a sample event without a sample";
        return false;
    }
    *sample = SampleInfo();
    media->GetSampleTime(&sample->time);
    media->GetSampleDuration(&sample->duration);
    sample->cleanPoint = MFGetAttributeUINT32(media.Get(), MFSampleExtension_CleanPoint, 0) != 0;
    sample->discontinuity =
        MFGetAttributeUINT32(media.Get(), MFSampleExtension_Discontinuity, 0) != 0;
    // Holds the token given with the request that this sample answers. The attribute is absent
    // when the request had none, so the result is not checked.
    media->GetUnknown(MFSampleExtension_Token, IID_PPV_ARGS(&sample->token));
    return true;
}

// Plays a source from start to end without a session, keeping one request outstanding per stream.
// Failures to start or answer are recorded in the test, and the result collected so far is
// returned.
PlayResult PlayDirectly(IMFMediaSource *source) {
    PlayResult result;
    ComPtr<IMFPresentationDescriptor> descriptor;
    if (FAILED(source->CreatePresentationDescriptor(&descriptor)) ||
        FAILED(StartAt(source, descriptor.Get(), nullptr))) {
        ADD_FAILURE() << "the source does not start";
        return result;
    }
    std::vector<ComPtr<IMFMediaStream>> streams;
    DWORD count = 0;
    descriptor->GetStreamDescriptorCount(&count);
    std::vector<MediaEventType> starting(count, MENewStream);
    // New streams are announced on the source's queue before MESourceStarted, so the list is
    // complete when this loop ends.
    for (;;) {
        ComPtr<IMFMediaEvent> event = NextEvent(source, kEventTimeoutMs);
        MediaEventType type = MEUnknown;
        if (!event || FAILED(event->GetType(&type))) {
            ADD_FAILURE() << "the source did not start";
            return result;
        }
        if (type == MENewStream) {
            PROPVARIANT value;
            PropVariantInit(&value);
            event->GetValue(&value);
            ComPtr<IMFMediaStream> stream;
            if (value.vt == VT_UNKNOWN && value.punkVal != nullptr) {
                value.punkVal->QueryInterface(IID_PPV_ARGS(&stream));
            }
            PropVariantClear(&value);
            streams.push_back(stream);
        } else if (type == MESourceStarted) {
            break;
        }
    }
    // Null for a source without video, in which case each sample counts as audio.
    ComPtr<IMFMediaStream> video = StreamOfMajorType(streams, MFMediaType_Video);
    std::vector<bool> ended(streams.size(), false);
    size_t endedCount = 0;
    // Bounds the whole playback to one minute, in addition to the limit on each event.
    const ULONGLONG deadline = GetTickCount64() + 60000;
    while (endedCount < streams.size() && GetTickCount64() < deadline) {
        for (size_t i = 0; i < streams.size(); ++i) {
            if (ended[i]) {
                continue;
            }
            // A refused request also ends the stream for this loop, so that a source that has
            // failed or shut down does not keep it running.
            if (FAILED(streams[i]->RequestSample(nullptr))) {
                ended[i] = true;
                ++endedCount;
                continue;
            }
            // One request is answered by one sample or by the end of the stream. Other events,
            // such as the stream's start, are skipped without making a new request.
            for (;;) {
                ComPtr<IMFMediaEvent> event = NextEvent(streams[i].Get(), kEventTimeoutMs);
                MediaEventType type = MEUnknown;
                if (!event || FAILED(event->GetType(&type))) {
                    ADD_FAILURE() << "stream " << i << " answered no request";
                    return result;
                }
                if (type == MEMediaSample) {
                    ++(streams[i].Get() == video.Get() ? result.videoSamples : result.audioSamples);
                    break;
                }
                if (type == MEEndOfStream) {
                    ended[i] = true;
                    ++endedCount;
                    break;
                }
            }
        }
    }
    // Reads what the source queued meanwhile. The loop ends at the end of the presentation or
    // after 2 seconds of silence, so errors before that point are counted and the status of the
    // last one is kept.
    while (ComPtr<IMFMediaEvent> event = NextEvent(source, 2000)) {
        MediaEventType type = MEUnknown;
        event->GetType(&type);
        if (type == MEError) {
            ++result.errors;
            event->GetStatus(&result.errorStatus);
        } else if (type == MEEndOfPresentation) {
            result.presentationEnded = true;
            break;
        }
    }
    // Asks once more on each stream, in the order they were announced, to record how the source
    // answers requests after its end.
    for (const ComPtr<IMFMediaStream> &stream : streams) {
        result.requestsAfterEnd.push_back(stream->RequestSample(nullptr));
    }
    return result;
}

// Tells whether the module reports that nothing holds it any more. Callers must have released
// their own objects first. GetModuleHandleW adds no reference, so the check itself does not keep
// the module loaded.
bool ModuleCanUnload() {
    HMODULE module = GetModuleHandleW(ModulePath().c_str());
    if (module == nullptr) {
        ADD_FAILURE() << "the module is not loaded";
        return false;
    }
    typedef HRESULT(STDAPICALLTYPE * CanUnloadNow)();
    // The step through void * avoids a compiler warning about casting between unlike function
    // types.
    const CanUnloadNow canUnload = reinterpret_cast<CanUnloadNow>(
        reinterpret_cast<void *>(GetProcAddress(module, "DllCanUnloadNow")));
    // Allows up to a second, because references held by worker threads may be dropped slightly
    // after the last call returns.
    const ULONGLONG deadline = GetTickCount64() + 1000;
    while (canUnload != nullptr && canUnload() != S_OK) {
        if (GetTickCount64() >= deadline) {
            return false;
        }
        Sleep(10);
    }
    return canUnload != nullptr;
}

// Reads lines such as "0, 0, 0, 33, 1024, <hash>" into a size of 1024 and its hash. Comment lines
// and lines without exactly six fields are skipped, and a missing file gives an empty list, so
// callers should check that it is not empty.
std::vector<FrameHash> LoadFrameHashes(const std::string &name, const char *kind) {
    std::vector<FrameHash> hashes;
    std::ifstream in(DataPath(Widen(name + "." + kind + ".framemd5")).c_str());
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // stream, dts, pts, duration, size, hash
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t comma; (comma = line.find(',', start)) != std::string::npos;) {
            fields.push_back(line.substr(start, comma - start));
            start = comma + 1;
        }
        // The last field has no comma after it, so the loop above leaves it over.
        fields.push_back(line.substr(start));
        if (fields.size() != 6) {
            continue;
        }
        // The fields are padded with spaces, and a carriage return may remain from a Windows line
        // ending. Either would spoil the comparison with Md5Text. The size needs no trimming, as
        // strtoull skips leading spaces.
        std::string md5 = fields[5];
        md5.erase(0, md5.find_first_not_of(' '));
        md5.erase(md5.find_last_not_of(" \r") + 1);
        hashes.push_back({size_t(std::strtoull(fields[4].c_str(), nullptr, 10)), md5});
    }
    return hashes;
}

// Gives 32 lower-case hex digits, the form framemd5 files use, or an empty string if any step
// fails.
std::string Md5Text(const uint8_t *data, size_t size) {
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    std::string text;
    // CRYPT_VERIFYCONTEXT asks for a temporary provider without a stored key container, which is
    // all that hashing needs. Each step runs only if the one before succeeded.
    if (CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
        CryptCreateHash(provider, CALG_MD5, 0, 0, &hash) &&
        CryptHashData(hash, data, DWORD(size), 0)) {
        BYTE digest[16];
        DWORD length = sizeof(digest);
        if (CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0)) {
            char hex[3];
            for (DWORD i = 0; i < length; ++i) {
                std::snprintf(hex, sizeof(hex), "%02x", digest[i]);
                text += hex;
            }
        }
    }
    // The hash goes before the provider it was created from. Handles still 0 were never obtained.
    if (hash != 0) {
        CryptDestroyHash(hash);
    }
    if (provider != 0) {
        CryptReleaseContext(provider, 0);
    }
    return text;
}

namespace {

// Counts what the sample grabber receives.
class GrabberCallback final : public IMFSampleGrabberSinkCallback {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        // The grabber interface derives from IMFClockStateSink, so one pointer serves all three
        // identifiers.
        if (riid == IID_IUnknown || riid == IID_IMFClockStateSink ||
            riid == IID_IMFSampleGrabberSinkCallback) {
            *ppv = static_cast<IMFSampleGrabberSinkCallback *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_references; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --m_references;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    // Clock changes are accepted and ignored, as counting does not depend on them.
    STDMETHODIMP OnClockStart(MFTIME, LONGLONG) override { return S_OK; }
    STDMETHODIMP OnClockStop(MFTIME) override { return S_OK; }
    STDMETHODIMP OnClockPause(MFTIME) override { return S_OK; }
    STDMETHODIMP OnClockRestart(MFTIME) override { return S_OK; }
    STDMETHODIMP OnClockSetRate(MFTIME, float) override { return S_OK; }
    STDMETHODIMP OnSetPresentationClock(IMFPresentationClock *) override { return S_OK; }
    STDMETHODIMP OnProcessSample(REFGUID, DWORD, LONGLONG, LONGLONG, const BYTE *,
                                 DWORD size) override {
        ++samples;
        bytes += size;
        return S_OK;
    }
    STDMETHODIMP OnShutdown() override { return S_OK; }

    // Atomic because the sink delivers samples on a Media Foundation thread while the test runs on
    // its own.
    std::atomic<size_t> samples{0};
    std::atomic<uint64_t> bytes{0};

private:
    // Starts at 1 for the creator, whose reference PlayThroughSession takes over with Attach.
    std::atomic<ULONG> m_references{1};
};

// Builds the smallest topology, the source's first stream connected to the sink. Further streams
// are left out. The output is written only on success and then carries a reference that the caller
// must release.
HRESULT BuildTopology(IMFMediaSource *source, IMFActivate *sink, IMFTopology **topology) {
    ComPtr<IMFPresentationDescriptor> descriptor;
    HRESULT hr = source->CreatePresentationDescriptor(&descriptor);
    ComPtr<IMFStreamDescriptor> stream;
    BOOL selected = FALSE;
    if (SUCCEEDED(hr)) {
        hr = descriptor->GetStreamDescriptorByIndex(0, &selected, &stream);
    }
    ComPtr<IMFTopology> created;
    ComPtr<IMFTopologyNode> sourceNode;
    ComPtr<IMFTopologyNode> outputNode;
    if (SUCCEEDED(hr)) {
        hr = MFCreateTopology(&created);
    }
    if (SUCCEEDED(hr)) {
        hr = MFCreateTopologyNode(MF_TOPOLOGY_SOURCESTREAM_NODE, &sourceNode);
    }
    if (SUCCEEDED(hr)) {
        // A source node needs all three: the source, its presentation descriptor and the
        // descriptor of the stream.
        sourceNode->SetUnknown(MF_TOPONODE_SOURCE, source);
        sourceNode->SetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR, descriptor.Get());
        sourceNode->SetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, stream.Get());
        hr = MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, &outputNode);
    }
    if (SUCCEEDED(hr)) {
        outputNode->SetObject(sink);
        created->AddNode(sourceNode.Get());
        created->AddNode(outputNode.Get());
        hr = sourceNode->ConnectOutput(0, outputNode.Get(), 0);
    }
    if (SUCCEEDED(hr)) {
        *topology = created.Detach();
    }
    return hr;
}

}  // namespace

// Plays the first stream through a real session and counts what reaches the grabber. A failure
// while setting up is returned as the status, with ended and the counts left at their defaults.
SessionResult PlayThroughSession(IMFMediaSource *source, IMFMediaType *outputType,
                                 DWORD timeoutMs) {
    SessionResult result;
    ComPtr<GrabberCallback> callback;
    callback.Attach(new GrabberCallback());
    ComPtr<IMFActivate> sink;
    ComPtr<IMFMediaSession> session;
    ComPtr<IMFTopology> topology;
    HRESULT hr = MFCreateSampleGrabberSinkActivate(outputType, callback.Get(), &sink);
    if (SUCCEEDED(hr)) {
        // Without this the sink would hold samples back until their presentation time, and a run
        // would last as long as the media.
        sink->SetUINT32(MF_SAMPLEGRABBERSINK_IGNORE_CLOCK, TRUE);
        hr = BuildTopology(source, sink.Get(), &topology);
    }
    if (SUCCEEDED(hr)) {
        hr = MFCreateMediaSession(nullptr, &session);
    }
    if (SUCCEEDED(hr)) {
        // The session resolves the topology asynchronously, so an unsuitable one may show up only
        // as a failed status on a later event.
        hr = session->SetTopology(0, topology.Get());
    }
    // An empty start value plays from the current position, here the beginning.
    PROPVARIANT start;
    PropVariantInit(&start);
    if (SUCCEEDED(hr)) {
        hr = session->Start(&GUID_NULL, &start);
    }
    if (FAILED(hr)) {
        result.status = hr;
        return result;
    }
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!result.ended && GetTickCount64() < deadline) {
        ComPtr<IMFMediaEvent> event = NextEvent(session.Get(), DWORD(deadline - GetTickCount64()));
        if (!event) {
            break;
        }
        MediaEventType type = MEUnknown;
        HRESULT status = S_OK;
        event->GetType(&type);
        event->GetStatus(&status);
        // The first failed event decides the status and stops the wait, since the session may
        // never report its end after it.
        if (FAILED(status) && SUCCEEDED(result.status)) {
            result.status = status;
            break;
        }
        result.ended = type == MESessionEnded;
    }
    // Close is asynchronous, so the session gets up to 5 seconds to answer with an event before it
    // is shut down.
    session->Close();
    ComPtr<IMFMediaEvent> closed = NextEvent(session.Get(), 5000);
    session->Shutdown();
    result.samples = callback->samples;
    result.bytes = callback->bytes;
    return result;
}

STDMETHODIMP FaultyByteStream::QueryInterface(REFIID riid, void **ppv) {
    if (riid == IID_IUnknown || riid == IID_IMFByteStream) {
        *ppv = static_cast<IMFByteStream *>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) FaultyByteStream::AddRef() {
    return ++m_references;
}

STDMETHODIMP_(ULONG) FaultyByteStream::Release() {
    const ULONG left = --m_references;
    if (left == 0) {
        delete this;
    }
    return left;
}

STDMETHODIMP FaultyByteStream::GetCapabilities(DWORD *pdwCapabilities) {
    return m_stream->GetCapabilities(pdwCapabilities);
}

// Reports the smaller of the real length and the limit: a 5000-byte file with a limit of 1000
// appears to have 1000 bytes.
STDMETHODIMP FaultyByteStream::GetLength(QWORD *pqwLength) {
    const HRESULT hr = m_stream->GetLength(pqwLength);
    if (SUCCEEDED(hr) && *pqwLength > m_limit) {
        *pqwLength = m_limit;
    }
    return hr;
}

STDMETHODIMP FaultyByteStream::SetLength(QWORD qwLength) {
    return m_stream->SetLength(qwLength);
}

STDMETHODIMP FaultyByteStream::GetCurrentPosition(QWORD *pqwPosition) {
    return m_stream->GetCurrentPosition(pqwPosition);
}

STDMETHODIMP FaultyByteStream::SetCurrentPosition(QWORD qwPosition) {
    return m_stream->SetCurrentPosition(qwPosition);
}

STDMETHODIMP FaultyByteStream::IsEndOfStream(BOOL *pfEndOfStream) {
    return m_stream->IsEndOfStream(pfEndOfStream);
}

// Reads from the wrapped stream's own position, which does not move when the read fails or starts
// at the limit.
STDMETHODIMP FaultyByteStream::Read(BYTE *pb, ULONG cb, ULONG *pcbRead) {
    QWORD position = 0;
    m_stream->GetCurrentPosition(&position);
    // Tests the requested range before it is cut to the limit. With m_failFrom at 1000, 100 bytes
    // at 900 still succeed, while 101 fail as a whole rather than returning the readable part.
    if (position + cb > m_failFrom) {
        *pcbRead = 0;
        return E_FAIL;
    }
    // Taken once, so that the comparison and the subtraction below use the same value and the
    // difference cannot wrap around.
    const QWORD limit = m_limit;
    if (position >= limit) {
        *pcbRead = 0;
        return S_OK;
    }
    // Cuts a read that crosses the limit: with a limit of 1000, 300 bytes asked for at 800 become
    // 200. At the limit itself the branch above answers success with 0 bytes, the usual sign of
    // the end.
    return m_stream->Read(pb, ULONG(std::min<QWORD>(cb, limit - position)), pcbRead);
}

// Only the synchronous Read applies the limit and the failure point, so asynchronous reads are
// refused rather than passed on around them.
STDMETHODIMP FaultyByteStream::BeginRead(BYTE *, ULONG, IMFAsyncCallback *, IUnknown *) {
    return E_NOTIMPL;
}

STDMETHODIMP FaultyByteStream::EndRead(IMFAsyncResult *, ULONG *) {
    return E_NOTIMPL;
}

// Writing is refused in all three forms, so the wrapped stream's data is not changed through them.
STDMETHODIMP FaultyByteStream::Write(const BYTE *, ULONG, ULONG *) {
    return E_ACCESSDENIED;
}

STDMETHODIMP FaultyByteStream::BeginWrite(const BYTE *, ULONG, IMFAsyncCallback *, IUnknown *) {
    return E_ACCESSDENIED;
}

STDMETHODIMP FaultyByteStream::EndWrite(IMFAsyncResult *, ULONG *) {
    return E_ACCESSDENIED;
}

STDMETHODIMP FaultyByteStream::Seek(MFBYTESTREAM_SEEK_ORIGIN SeekOrigin, LONGLONG llSeekOffset,
                                    DWORD dwSeekFlags, QWORD *pqwCurrentPosition) {
    return m_stream->Seek(SeekOrigin, llSeekOffset, dwSeekFlags, pqwCurrentPosition);
}

STDMETHODIMP FaultyByteStream::Flush() {
    return m_stream->Flush();
}

STDMETHODIMP FaultyByteStream::Close() {
    return m_stream->Close();
}

}  // namespace winetest
