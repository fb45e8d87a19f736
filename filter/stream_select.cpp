// The filter's IAMStreamSelect: the tracks of the file, one group per pin kind, and the switch
// of a pin to another track of its kind, at once while the filter runs.

#include "filter/filter.h"
#include "filter/requests.h"
#include "shell/property_values.h"

namespace {

constexpr DWORD kSelectedFlags = AMSTREAMSELECTINFO_ENABLED | AMSTREAMSELECTINFO_EXCLUSIVE;

PinKind KindOf(const FlvStreamInfo &track) {
    return (track.flags & FLV_INFO_VIDEO) ? PIN_VIDEO : PIN_AUDIO;
}

}  // namespace

void CFilter::ListTracks() {
    m_Tracks.clear();
    m_iPlaying[PIN_VIDEO] = m_iPlaying[PIN_AUDIO] = -1;
    CAutoLock stream(&m_csStream);
    const uint32_t count = FlvGetTrackCount(m_pParser);
    for (uint32_t i = 0; i < count; ++i) {
        FlvStreamInfo info = {};
        if (FlvGetTrackInfo(m_pParser, i, &info) != FLV_OK) {
            continue;
        }
        SelectableTrack track;
        track.kind = KindOf(info);
        track.codec = track.kind == PIN_VIDEO ? info.videoCodec : info.audioCodec;
        HRESULT built = E_FAIL;
        COutputPin::AddMediaTypes(track.kind, info, track.types, &built);
        if (FAILED(built)) {
            track.types.clear();
        }
        char text[FLV_META_TEXT_LIMIT + 1];
        track.name = FlvGetTrackName(m_pParser, i, text, sizeof text) == FLV_OK
                         ? WideFromUtf8(text)
                         : BuildTrackName(info);
        track.lcid = FlvGetTrackLanguage(m_pParser, i, text, sizeof text) == FLV_OK
                         ? LcidFromLanguage(text)
                         : 0;
        if (FlvIsStreamTrack(&m_Info, &info)) {
            m_iPlaying[track.kind] = LONG(m_Tracks.size());
        }
        FlvFreeStreamInfo(&info);
        m_Tracks.push_back(std::move(track));
    }
}

STDMETHODIMP CFilter::Count(DWORD *pcStreams) {
    if (pcStreams == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(FilterLock());
    *pcStreams = DWORD(m_Tracks.size());
    return S_OK;
}

STDMETHODIMP CFilter::Info(LONG lIndex, AM_MEDIA_TYPE **ppmt, DWORD *pdwFlags, LCID *plcid,
                           DWORD *pdwGroup, WCHAR **ppszName, IUnknown **ppObject,
                           IUnknown **ppUnk) {
    CAutoLock lock(FilterLock());
    if (lIndex < 0 || size_t(lIndex) >= m_Tracks.size()) {
        return S_FALSE;
    }
    const SelectableTrack &track = m_Tracks[size_t(lIndex)];
    AM_MEDIA_TYPE *type = nullptr;
    WCHAR *name = nullptr;
    if (ppmt != nullptr) {
        CMediaType none;
        none.SetType(track.kind == PIN_VIDEO ? &MEDIATYPE_Video : &MEDIATYPE_Audio);
        type = CreateMediaType(track.types.empty() ? &none : &track.types.front());
        if (type == nullptr) {
            return E_OUTOFMEMORY;
        }
    }
    if (ppszName != nullptr) {
        name = CoTaskMemStringCopy(track.name.c_str(), track.name.size());
        if (name == nullptr) {
            DeleteMediaType(type);
            return E_OUTOFMEMORY;
        }
    }
    if (ppmt != nullptr) {
        *ppmt = type;
    }
    if (ppszName != nullptr) {
        *ppszName = name;
    }
    if (pdwFlags != nullptr) {
        *pdwFlags = m_iPlaying[track.kind] == lIndex ? kSelectedFlags : 0;
    }
    if (plcid != nullptr) {
        *plcid = track.lcid;
    }
    if (pdwGroup != nullptr) {
        *pdwGroup = DWORD(track.kind);
    }
    if (ppObject != nullptr) {
        // The pin that plays the kind's tracks.
        COutputPin *pin = m_pOutputs[track.kind];
        *ppObject = pin != nullptr ? static_cast<IPin *>(pin) : nullptr;
        if (*ppObject != nullptr) {
            (*ppObject)->AddRef();
        }
    }
    if (ppUnk != nullptr) {
        *ppUnk = nullptr;
    }
    return S_OK;
}

STDMETHODIMP CFilter::Enable(LONG lIndex, DWORD dwFlags) {
    CAutoLock lock(FilterLock());
    if (lIndex < 0 || size_t(lIndex) >= m_Tracks.size()) {
        return E_INVALIDARG;
    }
    // One track of each kind plays: disabling a group or enabling all of it is not offered.
    if (dwFlags == 0 || dwFlags == AMSTREAMSELECTENABLE_ENABLEALL) {
        return E_NOTIMPL;
    }
    if (dwFlags != AMSTREAMSELECTENABLE_ENABLE) {
        return E_INVALIDARG;
    }
    const SelectableTrack &track = m_Tracks[size_t(lIndex)];
    COutputPin *pin = m_pOutputs[track.kind];
    if (m_iPlaying[track.kind] == lIndex) {
        return S_OK;
    }
    if (pin == nullptr) {
        return E_FAIL;
    }
    if (track.types.empty()) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (ThreadExists()) {
        return SwitchRunningTrack(lIndex, pin);
    }
    return TakeTrack(lIndex, pin);
}

HRESULT CFilter::TakeTrack(LONG index, COutputPin *pin) {
    const SelectableTrack &track = m_Tracks[size_t(index)];
    if (pin->IsConnected()) {
        const HRESULT proposed = pin->ProposeMediaType(track.types.front());
        if (FAILED(proposed)) {
            return proposed;
        }
    }
    {
        CAutoLock stream(&m_csStream);
        if (FlvSelectTrack(m_pParser, uint32_t(index)) != FLV_OK) {
            return E_FAIL;
        }
    }
    pin->SetTrackTypes(track.types, track.codec);
    // Parameter sets or a codec passed over belong to the track left.
    m_PinConfigurations[track.kind] = {};
    m_iPlaying[track.kind] = index;
    return S_OK;
}

HRESULT CFilter::SwitchRunningTrack(LONG index, COutputPin *pin) {
    const SelectableTrack &track = m_Tracks[size_t(index)];
    // A refusal must leave the run as it is, so downstream is asked before anything stops.
    if (pin->IsConnected()) {
        CMediaType connected;
        if (FAILED(pin->ConnectionMediaType(&connected))) {
            return E_FAIL;
        }
        if (!(connected == track.types.front()) &&
            pin->GetConnected()->QueryAccept(&track.types.front()) != S_OK) {
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
    }
    // The demux thread stops; only the switched pin flushes, and a wait for room in the other
    // pin's queue ends with the interruption.
    SetInterrupt(true);
    const bool delivering = TakesPart(pin);
    if (delivering) {
        pin->StopDeliveryAndBeginFlush();
    }
    m_evIdle.Wait();
    SetInterrupt(false);
    if (delivering) {
        pin->EndFlushAndRestartDelivery();
    }
    const HRESULT hr = TakeTrack(index, pin);
    // Refused after all, the pin plays its own track on from where it was.
    const REFERENCE_TIME from = delivering ? pin->LastDeliveredTime() : m_rtStart;
    m_iSwitchKind = track.kind;
    m_rtSwitchFrom = from > m_rtStart ? from : m_rtStart;
    const PinKind other = track.kind == PIN_VIDEO ? PIN_AUDIO : PIN_VIDEO;
    m_ullSwitchSkipUpTo = m_ullTakenUpTo[other];
    CallWorker(REQUEST_RUN);
    return hr;
}
