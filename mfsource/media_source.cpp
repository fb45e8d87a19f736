/*
 * Presents an FLV byte stream as a Media Foundation source with one stream per usable track. Open
 * builds it completely before handing it out. Start, Stop, Pause and sample requests check the
 * state under m_stateLock, queue an Operation and return; a work item runs the queue in order
 * under m_engineLock, which guards the parser and the streams' queues, and reports through events.
 * The members named ForCallers hold what new calls are checked against and can be ahead of what
 * has run. Where both locks are held, the engine lock is taken first.
 */
#include "mfsource/media_source.h"

#include <ctime>
#include <utility>

#include "mfsource/annex_b.h"
#include "mfsource/media_stream.h"
#include "mfsource/mf_media_type.h"
#include "platform/com_ptr.h"

namespace {

constexpr wchar_t kMimeType[] = L"video/x-flv";
// Media Foundation times count in units of 100 ns.
constexpr LONGLONG kUnitsPerSecond = 10000000;

// Slot 0 is video and 1 is anything else; it indexes m_kindStreamForCallers and the chosen array
// in Start.
size_t KindSlot(uint32_t kind) {
    return kind == FLV_KIND_VIDEO ? 0 : 1;
}

// A fault recorded by the byte source tells more than the parser's code, so it wins. Of the
// parser's errors only lack of memory is kept apart; the rest are reported as an unsupported
// stream.
HRESULT OpenFailure(uint32_t result, HRESULT fault) {
    if (FAILED(fault)) {
        return fault;
    }
    return result == FLV_E_NOMEM ? E_OUTOFMEMORY : MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
}

}  // namespace

STDMETHODIMP CMediaSource::CPump::QueryInterface(REFIID riid, void **ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == IID_IMFAsyncCallback) {
        *ppv = static_cast<IMFAsyncCallback *>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// The pump has no count of its own: its references are the source's, so a queued work item keeps
// the source alive.
STDMETHODIMP_(ULONG) CMediaSource::CPump::AddRef() {
    return m_owner->NonDelegatingAddRef();
}

STDMETHODIMP_(ULONG) CMediaSource::CPump::Release() {
    return m_owner->NonDelegatingRelease();
}

STDMETHODIMP CMediaSource::CPump::GetParameters(DWORD *, DWORD *) {
    return E_NOTIMPL;
}

STDMETHODIMP CMediaSource::CPump::Invoke(IMFAsyncResult *) {
    m_owner->RunOperations();
    return S_OK;
}

CMediaSource::CMediaSource(const MfFunctions &mf, IMFByteStream *stream)
    : CUnknown(NAME("FLV media source"), nullptr), m_mf(mf), m_pump(this), m_bytes(stream) {}

CMediaSource::~CMediaSource() {
    // Cleans up when the owner skipped Shutdown; a repeated call returns at once.
    Shutdown();
}

HRESULT CMediaSource::Open(const MfFunctions &mf, IMFByteStream *stream, CMediaSource **source) {
    *source = nullptr;
    DWORD capabilities = 0;
    HRESULT hr = stream->GetCapabilities(&capabilities);
    if (FAILED(hr)) {
        return hr;
    }
    if ((capabilities & MFBYTESTREAM_IS_READABLE) == 0) {
        return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    }
    if ((capabilities & MFBYTESTREAM_IS_SEEKABLE) == 0) {
        return MF_E_BYTESTREAM_NOT_SEEKABLE;
    }
    CMediaSource *created = new (std::nothrow) CMediaSource(mf, stream);
    if (created == nullptr) {
        return E_OUTOFMEMORY;
    }
    // Held before Initialise, so that a reference taken and dropped in there cannot delete the
    // object.
    created->NonDelegatingAddRef();
    hr = created->Initialise();
    if (FAILED(hr)) {
        // Initialise returns at the first failure and leaves the members it has set, so the
        // cleanup falls to Shutdown.
        created->Shutdown();
        created->NonDelegatingRelease();
        return hr;
    }
    *source = created;
    return S_OK;
}

HRESULT CMediaSource::Initialise() {
    CAutoLock engine(&m_engineLock);
    HRESULT hr = m_mf.CreateEventQueue(&m_pEvents);
    if (FAILED(hr)) {
        return hr;
    }
    const FlvByteSource source = m_bytes.Source();
    uint32_t result = FlvOpen(&source, &m_pParser);
    if (result != FLV_OK) {
        return OpenFailure(result, m_bytes.Fault());
    }
    result = FlvOpenDurationScan(m_pParser, &m_pScan);
    if (result != FLV_OK) {
        return OpenFailure(result, m_bytes.Fault());
    }
    FlvStreamInfo info = {};
    if (FlvGetStreamInfo(m_pParser, &info) != FLV_OK) {
        return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    }
    std::vector<IMFStreamDescriptor *> descriptors;
    hr = S_OK;
    // Video first, then audio. A kind without a mapped media type yields no descriptor and takes
    // no index, so a descriptor's position equals its stream's index in m_streams.
    for (uint32_t kind : {FLV_KIND_VIDEO, FLV_KIND_AUDIO}) {
        IMFStreamDescriptor *descriptor = nullptr;
        if (SUCCEEDED(hr)) {
            hr = AddStream(kind, info, &descriptor);
        }
        if (descriptor != nullptr) {
            m_kindStreamForCallers[KindSlot(kind)] = descriptors.size();
            descriptors.push_back(descriptor);
        }
    }
    // The streams so far are the default ones and get selected below; those added after them are
    // merely offered.
    const size_t defaults = descriptors.size();
    if (SUCCEEDED(hr) && defaults == 0) {
        hr = MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    }
    if (SUCCEEDED(hr)) {
        hr = AddOtherTracks(info, &descriptors);
    }
    FlvFreeStreamInfo(&info);
    if (SUCCEEDED(hr)) {
        hr = m_mf.CreatePresentationDescriptor(DWORD(descriptors.size()), descriptors.data(),
                                               &m_pDescriptor);
    }
    // Released on success and failure alike; the presentation descriptor holds its own references.
    for (IMFStreamDescriptor *descriptor : descriptors) {
        descriptor->Release();
    }
    for (DWORD i = 0; SUCCEEDED(hr) && i < defaults; ++i) {
        hr = m_pDescriptor->SelectStream(i);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Remembered so that FollowDuration can tell when the file has grown.
    m_duration = FlvGetDuration(m_pParser);
    const FlvLengths lengths = FlvQueryLengths(m_pParser);
    hr = m_pDescriptor->SetUINT64(MF_PD_DURATION, m_duration);
    if (SUCCEEDED(hr)) {
        hr = m_pDescriptor->SetUINT64(MF_PD_TOTAL_FILE_SIZE, lengths.total);
    }
    if (SUCCEEDED(hr)) {
        hr = m_pDescriptor->SetString(MF_PD_MIME_TYPE, kMimeType);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Stream objects come last, since each needs the descriptor and index that are now settled.
    // Each has its own event queue, separate from the source's.
    for (size_t i = 0; i < m_streams.size(); ++i) {
        IMFStreamDescriptor *descriptor = nullptr;
        BOOL selected = FALSE;
        hr = m_pDescriptor->GetStreamDescriptorByIndex(DWORD(i), &selected, &descriptor);
        if (FAILED(hr)) {
            return hr;
        }
        ComPtr<IMFMediaEventQueue> events;
        hr = m_mf.CreateEventQueue(events.Receive());
        if (SUCCEEDED(hr)) {
            m_streams[i].object =
                new (std::nothrow) CMediaStream(this, descriptor, i, events.Get());
            hr = m_streams[i].object != nullptr ? S_OK : E_OUTOFMEMORY;
        }
        descriptor->Release();
        if (FAILED(hr)) {
            return hr;
        }
        // The source's reference to its stream object, given back in Shutdown.
        m_streams[i].object->NonDelegatingAddRef();
    }
    CAutoLock state(&m_stateLock);
    // One flag per stream from here on; RequestSample bounds its index by this size.
    m_activeForCallers.assign(m_streams.size(), false);
    m_endForCallers.assign(m_streams.size(), false);
    return S_OK;
}

HRESULT CMediaSource::AddStream(uint32_t kind, const FlvStreamInfo &info,
                                IMFStreamDescriptor **descriptor) {
    *descriptor = nullptr;
    Stream stream;
    stream.kind = kind;
    // Not an error: the stream is left out, which callers see from the null descriptor.
    if (!MapStreamToMediaType(info, kind, &stream.values)) {
        return S_OK;
    }
    if (stream.values.frameRateNumerator != 0) {
        // 30000/1001 gives 10000000 * 1001 / 30000 = 333666 units, rounded down.
        stream.frameDuration =
            kUnitsPerSecond * stream.values.frameRateDenominator / stream.values.frameRateNumerator;
    }
    ComPtr<IMFMediaType> type;
    HRESULT hr = CreateMfMediaType(m_mf, stream.values, type.Receive());
    if (FAILED(hr)) {
        return hr;
    }
    IMFMediaType *types[] = {type.Get()};
    ComPtr<IMFStreamDescriptor> created;
    // The identifier is the index the stream is about to take in m_streams; Start maps the
    // client's selection back through it.
    hr = m_mf.CreateStreamDescriptor(DWORD(m_streams.size()), 1, types, created.Receive());
    ComPtr<IMFMediaTypeHandler> handler;
    if (SUCCEEDED(hr)) {
        hr = created->GetMediaTypeHandler(handler.Receive());
    }
    if (SUCCEEDED(hr)) {
        hr = handler->SetCurrentMediaType(type.Get());
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Added once the calls that can fail are done, so every stream has a descriptor.
    m_streams.push_back(std::move(stream));
    *descriptor = created.Get();
    (*descriptor)->AddRef();
    return S_OK;
}

// Every track of the list but the default ones (whose list index their streams take), as
// streams after them; a track without a media type is left out.
HRESULT CMediaSource::AddOtherTracks(const FlvStreamInfo &defaults,
                                     std::vector<IMFStreamDescriptor *> *descriptors) {
    const uint32_t count = FlvGetTrackCount(m_pParser);
    for (uint32_t index = 0; index < count; ++index) {
        FlvStreamInfo info = {};
        const uint32_t result = FlvGetTrackInfo(m_pParser, index, &info);
        if (result != FLV_OK) {
            FlvFreeStreamInfo(&info);
            // Lack of memory stops the open; any other failure costs just this track.
            if (result == FLV_E_NOMEM) {
                return E_OUTOFMEMORY;
            }
            continue;
        }
        const bool video = (info.flags & FLV_INFO_VIDEO) != 0;
        const uint32_t kind = video ? FLV_KIND_VIDEO : FLV_KIND_AUDIO;
        const bool isDefault = FlvIsStreamTrack(&defaults, &info);
        HRESULT hr = S_OK;
        if (isDefault) {
            // The default stream exists already and merely learns its track index, which
            // ExecuteStart needs to switch back to it. SIZE_MAX means the kind has no stream.
            const size_t stream = m_kindStreamForCallers[KindSlot(kind)];
            if (stream != SIZE_MAX) {
                m_streams[stream].track = index;
            }
        } else {
            IMFStreamDescriptor *descriptor = nullptr;
            hr = AddStream(kind, info, &descriptor);
            if (descriptor != nullptr) {
                // A descriptor means that AddStream has just appended a stream, so back() is this
                // track's.
                m_streams.back().track = index;
                descriptors->push_back(descriptor);
            }
        }
        FlvFreeStreamInfo(&info);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

STDMETHODIMP CMediaSource::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
    if (riid == IID_IMFMediaSource || riid == IID_IMFMediaEventGenerator) {
        return GetInterface(static_cast<IMFMediaSource *>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CMediaSource::GetEvent(DWORD dwFlags, IMFMediaEvent **ppEvent) {
    IMFMediaEventQueue *events = nullptr;
    {
        CAutoLock state(&m_stateLock);
        if (m_shutdown) {
            return MF_E_SHUTDOWN;
        }
        events = m_pEvents;
        // The extra reference keeps the queue alive if Shutdown releases m_pEvents during the
        // wait.
        events->AddRef();
    }
    // A blocking wait, so without the lock.
    const HRESULT hr = events->GetEvent(dwFlags, ppEvent);
    events->Release();
    return hr;
}

STDMETHODIMP CMediaSource::BeginGetEvent(IMFAsyncCallback *pCallback, IUnknown *punkState) {
    CAutoLock state(&m_stateLock);
    // m_shutdown is set under this lock before the queue is released, so the pointer is valid
    // while it is false.
    return m_shutdown ? MF_E_SHUTDOWN : m_pEvents->BeginGetEvent(pCallback, punkState);
}

STDMETHODIMP CMediaSource::EndGetEvent(IMFAsyncResult *pResult, IMFMediaEvent **ppEvent) {
    CAutoLock state(&m_stateLock);
    return m_shutdown ? MF_E_SHUTDOWN : m_pEvents->EndGetEvent(pResult, ppEvent);
}

STDMETHODIMP CMediaSource::QueueEvent(MediaEventType met, REFGUID guidExtendedType,
                                      HRESULT hrStatus, const PROPVARIANT *pvValue) {
    CAutoLock state(&m_stateLock);
    return m_shutdown ? MF_E_SHUTDOWN
                      : m_pEvents->QueueEventParamVar(met, guidExtendedType, hrStatus, pvValue);
}

STDMETHODIMP CMediaSource::GetCharacteristics(DWORD *pdwCharacteristics) {
    if (pdwCharacteristics == nullptr) {
        return E_POINTER;
    }
    CAutoLock state(&m_stateLock);
    if (m_shutdown) {
        return MF_E_SHUTDOWN;
    }
    *pdwCharacteristics = MFMEDIASOURCE_CAN_SEEK | MFMEDIASOURCE_CAN_PAUSE;
    return S_OK;
}

STDMETHODIMP CMediaSource::CreatePresentationDescriptor(
    IMFPresentationDescriptor **ppPresentationDescriptor) {
    if (ppPresentationDescriptor == nullptr) {
        return E_POINTER;
    }
    *ppPresentationDescriptor = nullptr;
    CAutoLock state(&m_stateLock);
    if (m_shutdown) {
        return MF_E_SHUTDOWN;
    }
    // A copy, so that a client selecting streams does not change the source's own descriptor.
    return m_pDescriptor->Clone(ppPresentationDescriptor);
}

STDMETHODIMP CMediaSource::Start(IMFPresentationDescriptor *pPresentationDescriptor,
                                 const GUID *pguidTimeFormat,
                                 const PROPVARIANT *pvarStartPosition) {
    if (pPresentationDescriptor == nullptr || pvarStartPosition == nullptr) {
        return E_INVALIDARG;
    }
    if (pguidTimeFormat != nullptr && *pguidTimeFormat != GUID_NULL) {
        return MF_E_UNSUPPORTED_TIME_FORMAT;
    }
    // VT_I8 is a position in 100 ns units; VT_EMPTY means to go on from where the source stands.
    if (pvarStartPosition->vt != VT_EMPTY && pvarStartPosition->vt != VT_I8) {
        return MF_E_UNSUPPORTED_TIME_FORMAT;
    }
    Operation operation = {};
    operation.command = Command::Start;
    DWORD count = 0;
    HRESULT hr = pPresentationDescriptor->GetStreamDescriptorCount(&count);
    if (FAILED(hr)) {
        return hr;
    }
    CAutoLock state(&m_stateLock);
    if (m_shutdown) {
        return MF_E_SHUTDOWN;
    }
    // The descriptor must have as many streams as this source, since its identifiers are used as
    // indexes below.
    if (count != m_streams.size()) {
        return MF_E_INVALIDREQUEST;
    }
    operation.selected.assign(count, false);
    for (DWORD i = 0; i < count; ++i) {
        BOOL selected = FALSE;
        ComPtr<IMFStreamDescriptor> descriptor;
        hr =
            pPresentationDescriptor->GetStreamDescriptorByIndex(i, &selected, descriptor.Receive());
        DWORD identifier = 0;
        if (SUCCEEDED(hr)) {
            hr = descriptor->GetStreamIdentifier(&identifier);
        }
        if (FAILED(hr)) {
            return hr;
        }
        if (identifier >= count) {
            return MF_E_INVALIDREQUEST;
        }
        operation.selected[identifier] = selected != FALSE;
    }
    // The engine reads one track of each kind: two streams of one kind at once are refused.
    size_t chosen[2] = {SIZE_MAX, SIZE_MAX};
    for (size_t i = 0; i < count; ++i) {
        if (operation.selected[i]) {
            size_t &slot = chosen[KindSlot(m_streams[i].kind)];
            if (slot != SIZE_MAX) {
                return MF_E_INVALIDREQUEST;
            }
            slot = i;
        }
    }
    // Becomes true when a kind changes to another stream than the one it last had.
    bool switched = false;
    for (size_t k = 0; k < 2; ++k) {
        if (chosen[k] != SIZE_MAX && chosen[k] != m_kindStreamForCallers[k]) {
            switched = true;
        }
    }
    if (pvarStartPosition->vt == VT_I8) {
        operation.hasPosition = true;
        // A new position while started or paused is a seek, which changes the events sent; from
        // stopped it is a plain start.
        operation.seek = m_state != State::Stopped;
        operation.position = pvarStartPosition->hVal.QuadPart;
    } else if (m_state == State::Stopped) {
        // From stopped, "where it stands" is the beginning.
        operation.hasPosition = true;
    }
    if (switched && !operation.hasPosition) {
        // Another track's packets start at a key frame: it goes on where the samples stand.
        operation.hasPosition = true;
        operation.seek = true;
        operation.position = m_deliveredTime;
    }
    if (operation.hasPosition) {
        // Each start with a position opens a new generation. Say a stream ends in generation 1
        // after the start of generation 2 was queued: EndStream sees that 1 and 2 differ and does
        // not mark the stream as ended.
        ++m_startGeneration;
    }
    operation.generation = m_startGeneration;
    hr = Enqueue(std::move(operation));
    if (FAILED(hr)) {
        return hr;
    }
    // The callers' view moves on as soon as the operation is queued, not when it has run, so a
    // request right after Start is accepted.
    m_state = State::Started;
    for (size_t k = 0; k < 2; ++k) {
        if (chosen[k] != SIZE_MAX) {
            m_kindStreamForCallers[k] = chosen[k];
        }
    }
    for (size_t i = 0; i < m_streams.size(); ++i) {
        // operation has been moved from, so its queued copy is read; the pump cannot have removed
        // it while this lock is held.
        const bool selected = m_operations.back().selected[i];
        // A plain resume keeps the end mark, because the data does not start over.
        if (m_operations.back().hasPosition || !selected) {
            m_endForCallers[i] = false;
        }
        m_activeForCallers[i] = selected;
    }
    return S_OK;
}

STDMETHODIMP CMediaSource::Stop() {
    CAutoLock state(&m_stateLock);
    if (m_shutdown) {
        return MF_E_SHUTDOWN;
    }
    // Accepted in any state, stopped included; Pause needs a started source.
    Operation operation = {};
    operation.command = Command::Stop;
    const HRESULT hr = Enqueue(std::move(operation));
    if (SUCCEEDED(hr)) {
        m_state = State::Stopped;
    }
    return hr;
}

STDMETHODIMP CMediaSource::Pause() {
    CAutoLock state(&m_stateLock);
    if (m_shutdown) {
        return MF_E_SHUTDOWN;
    }
    if (m_state != State::Started) {
        return MF_E_INVALID_STATE_TRANSITION;
    }
    Operation operation = {};
    operation.command = Command::Pause;
    const HRESULT hr = Enqueue(std::move(operation));
    if (SUCCEEDED(hr)) {
        m_state = State::Paused;
    }
    return hr;
}

HRESULT CMediaSource::RequestSample(size_t index, IUnknown *token) {
    CAutoLock state(&m_stateLock);
    if (m_shutdown) {
        return MF_E_SHUTDOWN;
    }
    if (m_state == State::Stopped) {
        return MF_E_MEDIA_SOURCE_WRONGSTATE;
    }
    // Refused here, on the caller's thread, where the result can still be returned; Execute checks
    // again against the state at its turn.
    if (index >= m_activeForCallers.size() || !m_activeForCallers[index]) {
        return MF_E_INVALIDREQUEST;
    }
    if (m_endForCallers[index]) {
        return MF_E_END_OF_STREAM;
    }
    Operation operation = {};
    operation.command = Command::Request;
    operation.stream = index;
    operation.token = token;
    if (token != nullptr) {
        // The operation stores a plain pointer, so the reference is taken by hand; it is given
        // back when the operation or the stream's queue is done with it.
        token->AddRef();
    }
    const HRESULT hr = Enqueue(std::move(operation));
    if (FAILED(hr) && token != nullptr) {
        token->Release();
    }
    return hr;
}

STDMETHODIMP CMediaSource::Shutdown() {
    std::deque<Operation> operations;
    {
        CAutoLock state(&m_stateLock);
        if (m_shutdown) {
            return MF_E_SHUTDOWN;
        }
        m_shutdown = true;
        // The queued operations are taken out under the lock and released outside it, because
        // releasing a token can run the client's code.
        operations.swap(m_operations);
    }
    for (Operation &operation : operations) {
        ReleaseOperation(operation);
    }
    // Waits for an operation the work queue is running; none runs after it.
    CAutoLock engine(&m_engineLock);
    for (Stream &stream : m_streams) {
        ReleaseQueues(stream);
        if (stream.object != nullptr) {
            stream.object->Shutdown();
            stream.object->NonDelegatingRelease();
            stream.object = nullptr;
        }
    }
    // The scan was opened on the parser, so it is closed first.
    FlvCloseDurationScan(m_pScan);
    m_pScan = nullptr;
    FlvClose(m_pParser);
    m_pParser = nullptr;
    if (m_pDescriptor != nullptr) {
        m_pDescriptor->Release();
        m_pDescriptor = nullptr;
    }
    if (m_pEvents != nullptr) {
        m_pEvents->Shutdown();
        m_pEvents->Release();
        m_pEvents = nullptr;
    }
    return S_OK;
}

// Under the state lock.
HRESULT CMediaSource::Enqueue(Operation operation) {
    // One work item serves the whole queue. It is queued before the operation is added, so a
    // failure leaves the queue as it was; the pump needs the lock held here and cannot look before
    // the operation is in.
    if (!m_pumpQueued) {
        const HRESULT hr = m_mf.PutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, &m_pump, nullptr);
        if (FAILED(hr)) {
            return hr;
        }
        m_pumpQueued = true;
    }
    m_operations.push_back(std::move(operation));
    return S_OK;
}

void CMediaSource::RunOperations() {
    for (;;) {
        Operation operation;
        {
            CAutoLock state(&m_stateLock);
            if (m_shutdown || m_operations.empty()) {
                // Cleared under the same lock as the test for an empty queue, so an operation
                // added afterwards queues a new work item instead of being stranded.
                m_pumpQueued = false;
                return;
            }
            operation = std::move(m_operations.front());
            m_operations.pop_front();
        }
        {
            CAutoLock engine(&m_engineLock);
            // Shutdown may have run between the two locks; then the parser is gone and the
            // operation is just released.
            if (m_pParser != nullptr) {
                Execute(operation);
            }
        }
        // Drops a token that Execute did not take over.
        ReleaseOperation(operation);
    }
}

void CMediaSource::Execute(Operation &operation) {
    switch (operation.command) {
        case Command::Start:
            ExecuteStart(operation);
            break;
        case Command::Pause:
            ExecutePause();
            break;
        case Command::Stop:
            ExecuteStop();
            break;
        case Command::Request: {
            Stream &stream = m_streams[operation.stream];
            // The stream may have ended or been deselected since the request was accepted. The
            // token then stays in the operation and is released unanswered.
            if (!stream.active || stream.endSent) {
                return;
            }
            // The token moves to the stream's queue; the null left behind keeps ReleaseOperation
            // from releasing it too. A null token is queued as well, since each entry counts as
            // one request.
            stream.tokens.push_back(std::exchange(operation.token, nullptr));
            Deliver();
            FollowDuration();
            break;
        }
    }
}

void CMediaSource::ExecuteStart(const Operation &operation) {
    m_runGeneration = operation.generation;
    for (size_t i = 0; i < m_streams.size(); ++i) {
        Stream &stream = m_streams[i];
        const bool wasActive = stream.active;
        stream.active = operation.selected[i];
        if (!stream.active) {
            ReleaseQueues(stream);
            continue;
        }
        m_pEvents->QueueEventParamUnk(wasActive ? MEUpdatedStream : MENewStream, GUID_NULL, S_OK,
                                      static_cast<IMFMediaStream *>(stream.object));
    }
    PROPVARIANT value;
    PropVariantInit(&value);
    uint64_t actual = 0;
    if (operation.hasPosition) {
        // The selected streams' tracks become their kinds' streams; the seek starts their
        // packets.
        for (const Stream &stream : m_streams) {
            if (stream.active && stream.track != kNoTrack) {
                FlvSelectTrack(m_pParser, stream.track);
            }
        }
        // The wanted time, with negatives raised to 0, goes in by pointer; the value after the
        // seek is reported as the actual start and becomes m_deliveredTime.
        actual = operation.position > 0 ? uint64_t(operation.position) : 0;
        FlvSeekToTime(m_pParser, &actual);
        m_deliveredTime = LONGLONG(actual);
        value.vt = VT_I8;
        value.hVal.QuadPart = operation.position > 0 ? operation.position : 0;
        m_presentationEnded = false;
        m_failed = false;
        for (Stream &stream : m_streams) {
            // Samples read ahead belong to the old position. The tokens stay, so requests still
            // open are answered from the new one.
            for (Pending &pending : stream.samples) {
                pending.sample->Release();
            }
            stream.samples.clear();
            stream.atEnd = false;
            stream.endSent = false;
            stream.discontinuity = true;
        }
    }
    ComPtr<IMFMediaEvent> event;
    // Without a position, value stays VT_EMPTY, which marks a resume.
    HRESULT hr = m_mf.CreateMediaEvent(operation.seek ? MESourceSeeked : MESourceStarted, GUID_NULL,
                                       S_OK, &value, event.Receive());
    if (SUCCEEDED(hr) && operation.hasPosition) {
        event->SetUINT64(MF_EVENT_SOURCE_ACTUAL_START, actual);
    }
    if (SUCCEEDED(hr)) {
        m_pEvents->QueueEvent(event.Get());
    }
    for (Stream &stream : m_streams) {
        if (stream.active) {
            stream.object->QueueEvent(operation.seek ? MEStreamSeeked : MEStreamStarted, GUID_NULL,
                                      S_OK, &value);
        }
    }
    m_running = true;
    // Requests that came in while paused have waited in the token queues and are answered now.
    Deliver();
}

void CMediaSource::ExecutePause() {
    // Stops Deliver, but keeps samples and tokens for the next start.
    m_running = false;
    m_pEvents->QueueEventParamVar(MESourcePaused, GUID_NULL, S_OK, nullptr);
    for (Stream &stream : m_streams) {
        if (stream.active) {
            stream.object->QueueEvent(MEStreamPaused, GUID_NULL, S_OK, nullptr);
        }
    }
}

void CMediaSource::ExecuteStop() {
    m_running = false;
    for (Stream &stream : m_streams) {
        if (stream.active) {
            // Unlike a pause, a stop drops the open requests and the samples read ahead. The
            // stream stays active, so a start that selects it again reports it as updated.
            ReleaseQueues(stream);
            stream.object->QueueEvent(MEStreamStopped, GUID_NULL, S_OK, nullptr);
        }
    }
    m_pEvents->QueueEventParamVar(MESourceStopped, GUID_NULL, S_OK, nullptr);
}

// Answers the requests of every stream as far as the packets allow.
void CMediaSource::Deliver() {
    while (m_running) {
        bool progressed = false;
        bool waiting = false;
        for (Stream &stream : m_streams) {
            if (!stream.active || stream.tokens.empty()) {
                continue;
            }
            if (DeliverOne(stream)) {
                progressed = true;
            } else {
                waiting = true;
            }
        }
        // Reads only when no stream could be served from its queue. The packet may belong to
        // another stream and wait there. At the end of the data atEnd makes DeliverOne succeed, so
        // the loop finishes.
        if (!progressed) {
            if (!waiting) {
                return;
            }
            ReadPacket();
        }
    }
}

// The stream's next sample for its oldest request, or its end; false when neither is known yet.
// A sample goes once the one after it is read, which gives its duration.
bool CMediaSource::DeliverOne(Stream &stream) {
    // With one sample queued and more data to come, its successor is needed first, so this waits
    // even if the frame duration is fixed.
    if (stream.samples.empty() || (stream.samples.size() < 2 && !stream.atEnd)) {
        if (stream.samples.empty() && stream.atEnd) {
            EndStream(stream);
            return true;
        }
        return false;
    }
    Pending pending = stream.samples.front();
    stream.samples.pop_front();
    LONGLONG duration = stream.frameDuration;
    // Samples at 0 and 400000 give the first a duration of 400000. The last one has no successor
    // and repeats 400000, as does a sample whose successor is not later in time.
    if (duration == 0) {
        const LONGLONG delta =
            stream.samples.empty() ? 0 : stream.samples.front().time - pending.time;
        duration = delta > 0 ? delta : stream.lastDuration;
    }
    stream.lastDuration = duration;
    pending.sample->SetSampleDuration(duration);
    // Where a Start that switches tracks without giving a position goes on.
    m_deliveredTime = pending.time;
    IUnknown *token = stream.tokens.front();
    stream.tokens.pop_front();
    if (token != nullptr) {
        pending.sample->SetUnknown(MFSampleExtension_Token, token);
        token->Release();
    }
    stream.object->QueueObject(MEMediaSample, pending.sample);
    pending.sample->Release();
    return true;
}

void CMediaSource::ReadPacket() {
    FlvPacketHeader packet;
    uint32_t result = FlvNextPacket(m_pParser, &packet);
    if (result == FLV_OK) {
        Stream *stream = StreamOfKind(packet.kind);
        // The decoder configuration travels in the media type; command frames carry no picture,
        // and an empty payload (the end of an AVC sequence) nothing for a decoder.
        if (stream == nullptr || !stream->active || packet.isSequenceStart != 0 ||
            packet.payloadSize == 0 ||
            (packet.kind == FLV_KIND_VIDEO && packet.frameType == FLV_FRAME_COMMAND)) {
            return;
        }
        IMFSample *sample = nullptr;
        const HRESULT hr = ReadSample(packet, *stream, &sample);
        if (SUCCEEDED(hr)) {
            stream->samples.push_back(Pending{sample, LONGLONG(packet.time)});
            return;
        }
        if (hr != MF_E_END_OF_STREAM) {
            Fail(hr);
            return;
        }
        // The payload was not readable. The fault test below then tells a read error from data
        // that simply stops.
        result = FLV_E_END;
    }
    const HRESULT fault = m_bytes.Fault();
    if (FAILED(fault)) {
        Fail(fault);
    } else if (result == FLV_E_MALFORMED) {
        // The engine passed a tag that does not add up over; the next read goes on after it.
        return;
    } else if (result == FLV_E_END || result == FLV_E_IO) {
        // The data ends here, whole or cut short: the streams end with what they have.
        for (Stream &stream : m_streams) {
            stream.atEnd = true;
        }
    } else {
        Fail(result == FLV_E_NOMEM ? E_OUTOFMEMORY : MF_E_INVALID_FILE_FORMAT);
    }
}

// The packet's payload as a sample: H.264 and HEVC with start codes and, on a key frame, the
// parameter sets first. MF_E_END_OF_STREAM when the payload is not in the data.
HRESULT CMediaSource::ReadSample(const FlvPacketHeader &packet, Stream &stream,
                                 IMFSample **sample) {
    const MfMediaTypeValues &values = stream.values;
    const bool convert = values.nalLengthSize != 0;
    size_t size = packet.payloadSize;
    if (convert) {
        // Converted payloads pass through m_payload, because the size of the result is known only
        // after walking the units; others are read straight into the media buffer.
        m_payload.resize(packet.payloadSize);
        if (FlvReadPacketPayload(m_pParser, m_payload.data()) != FLV_OK) {
            return MF_E_END_OF_STREAM;
        }
        const bool key = packet.isKeyFrame != 0;
        // The first pass has a null target and counts the bytes, so that the media buffer can be
        // created at the right size. The second pass must get the same arguments to write just as
        // many.
        size = WriteAnnexBSample(m_payload.data(), m_payload.size(), values.nalLengthSize,
                                 values.sequenceHeader.data(),
                                 key ? values.sequenceHeader.size() : 0, nullptr);
    }
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = m_mf.CreateMemoryBuffer(DWORD(size), buffer.Receive());
    BYTE *data = nullptr;
    if (SUCCEEDED(hr)) {
        hr = buffer->Lock(&data, nullptr, nullptr);
    }
    if (FAILED(hr)) {
        return hr;
    }
    bool read = true;
    if (convert) {
        const bool key = packet.isKeyFrame != 0;
        WriteAnnexBSample(m_payload.data(), m_payload.size(), values.nalLengthSize,
                          values.sequenceHeader.data(), key ? values.sequenceHeader.size() : 0,
                          data);
    } else if (size != 0) {
        read = FlvReadPacketPayload(m_pParser, data) == FLV_OK;
    }
    // Unlocked before the result of the read is looked at, so a failed read does not leave the
    // buffer locked.
    buffer->Unlock();
    if (!read) {
        return MF_E_END_OF_STREAM;
    }
    hr = buffer->SetCurrentLength(DWORD(size));
    ComPtr<IMFSample> created;
    if (SUCCEEDED(hr)) {
        hr = m_mf.CreateSample(created.Receive());
    }
    if (SUCCEEDED(hr)) {
        hr = created->AddBuffer(buffer.Get());
    }
    if (SUCCEEDED(hr)) {
        hr = created->SetSampleTime(LONGLONG(packet.time));
    }
    // Every audio sample counts as a point where decoding can start; a video sample does so only
    // as a key frame.
    const bool cleanPoint = stream.kind == FLV_KIND_AUDIO || packet.isKeyFrame != 0;
    if (SUCCEEDED(hr) && cleanPoint) {
        hr = created->SetUINT32(MFSampleExtension_CleanPoint, TRUE);
    }
    if (SUCCEEDED(hr) && (stream.discontinuity || packet.isDiscontinuity != 0)) {
        hr = created->SetUINT32(MFSampleExtension_Discontinuity, TRUE);
        // Set for each stream by a start with a position and used up by the first sample made
        // after it.
        stream.discontinuity = false;
    }
    if (FAILED(hr)) {
        return hr;
    }
    *sample = created.Get();
    (*sample)->AddRef();
    return S_OK;
}

void CMediaSource::EndStream(Stream &stream) {
    stream.endSent = true;
    {
        // Taken while the engine lock is held, so no code may wait for the engine lock with the
        // state lock held.
        CAutoLock state(&m_stateLock);
        // Not once a later start has begun the streams anew.
        if (m_runGeneration == m_startGeneration) {
            m_endForCallers[size_t(&stream - m_streams.data())] = true;
        }
    }
    // Further requests still in the queue get no sample; the end-of-stream event stands for them
    // all.
    ReleaseQueues(stream);
    stream.object->QueueEvent(MEEndOfStream, GUID_NULL, S_OK, nullptr);
    // The presentation ends with the last active stream, and its event goes out once until a start
    // with a position clears the flag.
    for (const Stream &other : m_streams) {
        if (other.active && !other.endSent) {
            return;
        }
    }
    if (!m_presentationEnded) {
        m_presentationEnded = true;
        m_pEvents->QueueEventParamVar(MEEndOfPresentation, GUID_NULL, S_OK, nullptr);
    }
}

// A read fault or data the engine cannot read on: an error event, then every stream ends with
// the samples it has, so that no request waits for ever.
void CMediaSource::Fail(HRESULT hr) {
    // One error event until a start with a position clears the flag, however many reads fail.
    if (!m_failed) {
        m_failed = true;
        m_pEvents->QueueEventParamVar(MEError, GUID_NULL, hr, nullptr);
    }
    for (Stream &stream : m_streams) {
        stream.atEnd = true;
    }
}

// A file that grows: a longer duration goes into the presentation descriptor, and the
// characteristics-changed event tells the client to ask again.
void CMediaSource::FollowDuration() {
    uint64_t duration = m_duration;
    // The scan gets the current time in seconds. A duration that is not longer is ignored, so the
    // reported one never shrinks.
    if (FlvUpdateDuration(m_pScan, int64_t(time(nullptr)), &duration) != FLV_OK ||
        duration <= m_duration) {
        return;
    }
    m_duration = duration;
    m_pDescriptor->SetUINT64(MF_PD_DURATION, duration);
    const FlvLengths lengths = FlvQueryLengths(m_pParser);
    m_pDescriptor->SetUINT64(MF_PD_TOTAL_FILE_SIZE, lengths.total);
    m_pEvents->QueueEventParamVar(MESourceCharacteristicsChanged, GUID_NULL, S_OK, nullptr);
}

CMediaSource::Stream *CMediaSource::StreamOfKind(uint32_t kind) {
    for (Stream &stream : m_streams) {
        // Start refuses two streams of one kind, so the first active match is the only one.
        if (stream.kind == kind && stream.active) {
            return &stream;
        }
    }
    return nullptr;
}

// Releases what the queues own; active, atEnd and endSent are left for the caller.
void CMediaSource::ReleaseQueues(Stream &stream) {
    for (IUnknown *token : stream.tokens) {
        if (token != nullptr) {
            token->Release();
        }
    }
    stream.tokens.clear();
    for (Pending &pending : stream.samples) {
        pending.sample->Release();
    }
    stream.samples.clear();
}

void CMediaSource::ReleaseOperation(Operation &operation) {
    if (operation.token != nullptr) {
        operation.token->Release();
        // Nulled so that a second call releases nothing.
        operation.token = nullptr;
    }
}
