/*
 * Implements an output pin whose media types come from the stream description and whose samples
 * leave through a queue. The differences between video and audio sit in one table, indexed by the
 * pin's kind. While the filter is stopped, types are agreed in the usual connection handshake;
 * during a run, ProposeStreamInfo offers new ones, and an accepted type travels with the queue to
 * downstream. m_csConnectedType guards the connected type against that change. A flush comes in
 * two halves, which must be called in order.
 */
#include "filter/output_pin.h"

#include "mediatype/audio_media_types.h"
#include "mediatype/codec_media_types.h"
#include "mediatype/video_media_types.h"

namespace {

// What the pin of each kind takes from mediatype/.
using AddMediaTypesFunction = void (*)(const FlvStreamInfo &info, std::vector<CMediaType> &list,
                                       HRESULT *result);
using DecideBufferSizeFunction = HRESULT (*)(IMemAllocator *allocator,
                                             ALLOCATOR_PROPERTIES *request,
                                             const CMediaType &connected);
struct PinKindTraits {
    LPCWSTR name;
    AddMediaTypesFunction addMediaTypes;
    DecideBufferSizeFunction decideBufferSize;
};

// Indexed by PinKind, so the row order must follow that enumeration.
const PinKindTraits kPinKinds[PIN_KIND_COUNT] = {
    {L"Video", AddVideoMediaTypes, VideoDecideBufferSize},
    {L"Audio", AddAudioMediaTypes, AudioDecideBufferSize},
};

}  // namespace

void COutputPin::AddMediaTypes(PinKind kind, const FlvStreamInfo &info,
                               std::vector<CMediaType> &types, HRESULT *result) {
    kPinKinds[kind].addMediaTypes(info, types, result);
}

COutputPin::COutputPin(PinKind kind, CBaseFilter *filter, CCritSec *lock, ISharedSeeking *seeking,
                       const FlvStreamInfo &info, HRESULT *result)
    : CBaseOutputPin(kPinKinds[kind].name, filter, lock, result, kPinKinds[kind].name),
      CPinSeeking(seeking, this),
      m_kind(kind),
      m_streamCodec(kind == PIN_VIDEO ? info.videoCodec : info.audioCodec),
      m_typeCodec(m_streamCodec),
      m_queue(this, result) {
    // Starts as a failure, so a builder that reports nothing does not pass for success.
    HRESULT built = E_FAIL;
    AddMediaTypes(kind, info, m_mediaTypes, &built);
    // A failure of the pin's own construction is kept.
    if (result != nullptr && SUCCEEDED(*result)) {
        *result = built;
    }
}

COutputPin::~COutputPin() = default;

STDMETHODIMP COutputPin::QueryInterface(REFIID riid, void **ppv) {
    // The pin inherits IUnknown through both its pin and its seeking base. This and the next two
    // methods send both to CBasePin, which counts references on the filter; that is why the filter
    // owns and deletes its pins.
    return CBasePin::QueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) COutputPin::AddRef() {
    return CBasePin::AddRef();
}

STDMETHODIMP_(ULONG) COutputPin::Release() {
    return CBasePin::Release();
}

STDMETHODIMP COutputPin::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IMediaSeeking) {
        return GetInterface(static_cast<IMediaSeeking *>(this), ppv);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT COutputPin::Active() {
    CAutoLock lock(m_pLock);
    // The base commits the allocator, which has to happen before the queue starts working with it.
    const HRESULT hr = CBaseOutputPin::Active();
    if (hr != S_OK) {
        return hr;
    }
    ALLOCATOR_PROPERTIES properties = {};
    if (FAILED(m_pAllocator->GetProperties(&properties))) {
        properties.cBuffers = 0;
    }
    return m_queue.Start(properties.cBuffers, m_pAllocator);
}

HRESULT COutputPin::Inactive() {
    CAutoLock lock(m_pLock);
    // Reverses Active: the queue stops before the base decommits the allocator.
    m_queue.Stop();
    return CBaseOutputPin::Inactive();
}

HRESULT COutputPin::CheckMediaType(const CMediaType *pmt) {
    if (pmt == nullptr) {
        return E_POINTER;
    }
    if (m_bRetired) {
        return E_FAIL;
    }
    for (const CMediaType &offered : m_mediaTypes) {
        // The comparison covers the format block too, so the right subtype with other format bytes
        // is refused.
        if (offered == *pmt) {
            return S_OK;
        }
    }
    return E_FAIL;
}

HRESULT COutputPin::GetMediaType(int iPosition, CMediaType *pMediaType) {
    if (pMediaType == nullptr) {
        return E_POINTER;
    }
    if (iPosition < 0) {
        return E_INVALIDARG;
    }
    // With two types, positions 0 and 1 give a type and position 2 ends the enumeration.
    if (m_bRetired || size_t(iPosition) >= m_mediaTypes.size()) {
        return VFW_S_NO_MORE_ITEMS;
    }
    return pMediaType->Set(m_mediaTypes[size_t(iPosition)]);
}

HRESULT COutputPin::DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pRequest) {
    return kPinKinds[m_kind].decideBufferSize(pAlloc, pRequest, m_mt);
}

STDMETHODIMP COutputPin::ConnectionMediaType(AM_MEDIA_TYPE *pmt) {
    if (pmt == nullptr) {
        return E_POINTER;
    }
    // The base method takes the filter lock itself. Taking it first here keeps the order filter
    // lock, then type lock; the second is needed because ProposeMediaType changes m_mt without the
    // filter lock.
    CAutoLock lock(m_pLock);
    CAutoLock type(&m_csConnectedType);
    return CBaseOutputPin::ConnectionMediaType(pmt);
}

HRESULT COutputPin::BreakConnect() {
    m_queue.ClearNextMediaType();
    m_bTypeProposed = false;
    // A run may have moved the pin to another codec's type; the next connection starts again from
    // the offered list and its codec.
    m_typeCodec = m_streamCodec;
    return CBaseOutputPin::BreakConnect();
}

void COutputPin::SetTrackTypes(std::vector<CMediaType> types, FlvCodec codec) {
    m_mediaTypes = std::move(types);
    m_streamCodec = codec;
    m_typeCodec = codec;
    // The new track is connected with its first type, so the remembered place is 0.
    m_typePosition = 0;
    m_bTypeProposed = false;
}

// Returns S_FALSE when the type is already the connected one, and S_OK once downstream has
// accepted it and it waits in the queue. On any failure the connected type stays as it was.
HRESULT COutputPin::ProposeMediaType(const CMediaType &type) {
    // The connection changes only while the filter is stopped, when no run proposes.
    IPin *connected = GetConnected();
    if (connected == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    {
        CAutoLock lock(&m_csConnectedType);
        if (m_mt == type) {
            return S_FALSE;
        }
    }
    // Asked without a lock: the downstream pin may call back into this one.
    if (connected->QueryAccept(&type) != S_OK) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Copied before m_mt changes, so running out of memory here leaves nothing to undo.
    AM_MEDIA_TYPE *carried = CreateMediaType(&type);
    if (carried == nullptr) {
        return E_OUTOFMEMORY;
    }
    CMediaType previous;
    {
        CAutoLock lock(&m_csConnectedType);
        previous = m_mt;
        const HRESULT hr = m_mt.Set(type);
        if (FAILED(hr)) {
            m_mt = previous;
            DeleteMediaType(carried);
            return hr;
        }
    }
    // From here on the copy belongs to the queue; this method frees it only on the failure path
    // above.
    m_queue.SetNextMediaType(carried, BufferSizeFor(type));
    return S_OK;
}

LONG COutputPin::BufferSizeFor(const CMediaType &type) {
    // The size the pin's own sizing asks of an allocator of its own.
    IMemAllocator *measure = nullptr;
    // A separate allocator is measured, so the one in use for the connection keeps its properties.
    // A result of 0 means that the size could not be found.
    if (FAILED(InitAllocator(&measure)) || measure == nullptr) {
        return 0;
    }
    ALLOCATOR_PROPERTIES request = {};
    ALLOCATOR_PROPERTIES granted = {};
    LONG size = 0;
    if (SUCCEEDED(kPinKinds[m_kind].decideBufferSize(measure, &request, type)) &&
        SUCCEEDED(measure->GetProperties(&granted))) {
        size = granted.cbBuffer;
    }
    measure->Release();
    return size;
}

HRESULT COutputPin::ProposeStreamInfo(const FlvStreamInfo &info) {
    std::vector<CMediaType> types;
    HRESULT built = E_FAIL;
    AddMediaTypes(m_kind, info, types, &built);
    if (FAILED(built) || types.empty()) {
        return E_FAIL;
    }
    // Only before the first accepted proposal: afterwards m_mt may match none of the offered
    // types, and m_typePosition already holds the place.
    if (!m_bTypeProposed) {
        m_typePosition = 0;
        CAutoLock lock(&m_csConnectedType);
        for (size_t i = 0; i < m_mediaTypes.size(); i++) {
            if (m_mediaTypes[i] == m_mt) {
                m_typePosition = i;
                break;
            }
        }
    }
    // The new list may be shorter: place 2 in a list of two types falls back to 0.
    const size_t first = m_typePosition < types.size() ? m_typePosition : 0;
    HRESULT hr = VFW_E_TYPE_NOT_ACCEPTED;
    // Runs one step past the size because step 0 is the preferred place. With three types and
    // first = 1 the order is 1, 0, 2. Only a refusal moves on to the next type; success or any
    // other error ends the loop.
    for (size_t i = 0; i <= types.size() && hr == VFW_E_TYPE_NOT_ACCEPTED; i++) {
        // The connected type's place first, then every place in order.
        const size_t position = i == 0 ? first : i - 1;
        if (i != 0 && position == first) {
            continue;
        }
        hr = ProposeMediaType(types[position]);
        if (hr == S_OK || hr == S_FALSE) {
            m_typePosition = position;
            m_bTypeProposed = true;
            // m_streamCodec and m_mediaTypes keep the original description, which BreakConnect
            // relies on.
            m_typeCodec = m_kind == PIN_VIDEO ? info.videoCodec : info.audioCodec;
        }
    }
    return hr;
}

HRESULT COutputPin::StopDeliveryAndBeginFlush() {
    // The run is only told to end here, not waited for: its thread may be blocked in a downstream
    // call that the flush below releases.
    m_queue.EndRun();
    CBaseOutputPin::DeliverBeginFlush();
    return S_OK;
}

HRESULT COutputPin::EndFlushAndRestartDelivery() {
    // The old run must be over before downstream leaves the flush, or one of its samples could
    // arrive as new data. Delivery restarts last, when downstream accepts samples again.
    m_queue.AwaitEndedRun();
    CBaseOutputPin::DeliverEndFlush();
    m_queue.StartRun();
    return S_OK;
}

HRESULT COutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    m_queue.SetSegment(tStart, tStop, dRate);
    return CBaseOutputPin::DeliverNewSegment(tStart, tStop, dRate);
}

STDMETHODIMP COutputPin::Notify(IBaseFilter *, Quality) {
    return S_OK;
}
