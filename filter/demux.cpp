// The demux thread: each run seeks the engine to the start position, announces the segment and
// pulls packet after packet, each payload read into the place its pin reserves for it.

#include <algorithm>
#include <cstring>

#include "engine/flv.h"
#include "filter/filter.h"
#include "filter/requests.h"

namespace {

// The waits between two looks at a downloading source's length: short at first, so that
// playback resumes soon after the data arrives, then a few hundred milliseconds apart.
constexpr DWORD kFirstDownloadWaitMs = 100;
constexpr DWORD kLongestDownloadWaitMs = 400;

PinKind PinKindOf(uint32_t kind) {
    return kind == FLV_KIND_VIDEO ? PIN_VIDEO : PIN_AUDIO;
}

}  // namespace

DWORD CFilter::ThreadProc() {
    for (;;) {
        m_evIdle.Set();
        const DWORD request = GetRequest();
        m_evIdle.Reset();
        Reply(0);
        if (request == REQUEST_EXIT) {
            return 0;
        }
        RunDemux();
    }
}

void CFilter::RunDemux() {
    const DWORD seekToKeyFrame = m_bSeekToKeyFrame && m_iSwitchKind < 0;
    // A switch run goes on in the segment of the run it interrupted.
    const int switchKind = m_iSwitchKind;
    const uint64_t skipUpTo = m_ullSwitchSkipUpTo;
    m_iSwitchKind = -1;
    const REFERENCE_TIME from = switchKind >= 0 ? m_rtSwitchFrom : m_rtStart;
    {
        CAutoLock stream(&m_csStream);
        // A start before the file's beginning means its beginning; as an unsigned target it
        // would lie past the end, fail, and leave the engine wherever the last run stopped.
        uint64_t time = from > 0 ? static_cast<uint64_t>(from) : 0;
        FlvSeekToTime(m_pParser, &time);
        if (seekToKeyFrame) {
            m_rtStart = static_cast<REFERENCE_TIME>(time);
        }
    }
    m_bSeekToKeyFrame = 0;
    if (switchKind < 0) {
        m_ullTakenUpTo[PIN_VIDEO] = m_ullTakenUpTo[PIN_AUDIO] = 0;
    }

    for (int kind = 0; kind < PIN_KIND_COUNT; kind++) {
        COutputPin *pin = m_pOutputs[kind];
        if (TakesPart(pin) && (switchKind < 0 || switchKind == kind)) {
            pin->DeliverNewSegment(m_rtStart, m_rtStop, m_dRate);
            if (switchKind == kind) {
                // What the new track has before the switched pin's position only prepares it.
                pin->SetPrerollBefore(from);
            }
        }
    }
    if (m_bInterrupt) {
        return;
    }

    DownloadWait wait = {kFirstDownloadWaitMs, 0, 0};
    for (;;) {
        FlvPacketHeader packet;
        uint32_t result = FLV_OK;
        uint64_t after = 0;
        {
            CAutoLock stream(&m_csStream);
            // Reads on past a damaged stretch instead of ending the run there.
            result = FlvNextPacket(m_pParser, &packet);
            after = FlvGetPosition(m_pParser);
        }
        if (m_bInterrupt) {
            return;
        }
        // The engine has logged and passed over a tag that does not add up.
        if (result == FLV_E_MALFORMED) {
            continue;
        }
        // The other pin has had the packets up to where it was before the switch.
        if (result == FLV_OK && switchKind >= 0 && PinKindOf(packet.kind) != switchKind &&
            after <= skipUpTo) {
            continue;
        }
        if (result == FLV_OK) {
            result = DeliverPacket(packet, after);
            if (result == FLV_OK) {
                continue;
            }
            if (m_bInterrupt) {
                return;
            }
        }
        if (result != FLV_OK && !WaitForDownload(result, &wait)) {
            break;
        }
    }
    if (m_bInterrupt) {
        return;
    }

    // The run ended by itself, at the end of the data or on any engine error.
    for (COutputPin *pin : m_pOutputs) {
        if (TakesPart(pin)) {
            pin->QueueEndOfStream();
        }
    }
}

COutputPin *CFilter::OutputOf(uint32_t kind) const {
    return m_pOutputs[PinKindOf(kind)];
}

COutputPin *CFilter::ReceiverOf(uint32_t kind, uint32_t frameType, uint32_t isSequenceHeader) {
    COutputPin *pin = OutputOf(kind);
    // The decoder configuration travels in the media type; command frames carry no picture.
    if (!TakesPart(pin) || isSequenceHeader != 0 ||
        (kind == FLV_KIND_VIDEO && frameType == FLV_FRAME_COMMAND)) {
        return nullptr;
    }
    return pin;
}

uint32_t CFilter::DeliverPacket(const FlvPacketHeader &packet, uint64_t after) {
    const PinKind kind = PinKindOf(packet.kind);
    if (packet.isNewConfiguration != 0 && TakesPart(OutputOf(packet.kind))) {
        OnNewConfiguration(kind, packet);
    }
    COutputPin *pin = ReceiverOf(packet.kind, packet.frameType, packet.isSequenceStart);
    if (pin == nullptr || PassesOver(kind, packet)) {
        return FLV_OK;
    }
    // The parameter sets of a new configuration go in front of the next key frame.
    std::vector<uint8_t> &parameterSets = m_PinConfigurations[kind].parameterSets;
    uint32_t prefix = 0;
    if (packet.isKeyFrame != 0 && parameterSets.size() <= UINT32_MAX - packet.payloadSize) {
        prefix = uint32_t(parameterSets.size());
    }
    const BYTE syncPoint = packet.kind == FLV_KIND_AUDIO || packet.frameType == FLV_FRAME_KEY;
    HRESULT hr = S_OK;
    BYTE *place =
        pin->BeginSample(prefix + packet.payloadSize, static_cast<REFERENCE_TIME>(packet.time),
                         syncPoint, &hr, packet.isDiscontinuity ? 1 : 0);
    if (place == nullptr) {
        // Refused (a flush, end of stream queued): the payload is passed over.
        return FAILED(hr) ? FLV_E_CALLBACK : FLV_OK;
    }
    if (prefix != 0) {
        std::memcpy(place, parameterSets.data(), prefix);
    }
    uint32_t result = FLV_OK;
    {
        CAutoLock stream(&m_csStream);
        result = FlvReadPacketPayload(m_pParser, place + prefix);
    }
    const HRESULT handed = pin->EndSample(result == FLV_OK);
    if (result != FLV_OK) {
        return result;
    }
    if (handed == S_OK) {
        m_ullTakenUpTo[kind] = after;
        if (prefix != 0) {
            parameterSets.clear();
        }
    }
    return FAILED(handed) ? FLV_E_CALLBACK : FLV_OK;
}

STDMETHODIMP CFilter::Pause() {
    CAutoLock lock(FilterLock());
    if (!IsStopped()) {
        m_State = State_Paused;
        return S_OK;
    }
    m_SeekPins.clear();
    const int count = GetPinCount();
    for (int i = 0; i < count; i++) {
        CBasePin *pin = GetPin(i);
        if (pin == nullptr || !pin->IsConnected()) {
            continue;
        }
        const HRESULT hr = pin->Active();
        if (FAILED(hr)) {
            // The filter stays stopped, so no Stop would end the delivery threads started here.
            DeactivatePins(i);
            return hr;
        }
    }
    if (m_pParser != nullptr) {
        Create();
        CallWorker(REQUEST_RUN);
    }
    m_State = State_Paused;
    return S_OK;
}

void CFilter::DeactivatePins(int count) {
    for (int i = 0; i < count; i++) {
        CBasePin *pin = GetPin(i);
        if (pin != nullptr && pin->IsConnected()) {
            pin->Inactive();
        }
    }
}

STDMETHODIMP CFilter::Stop() {
    CAutoLock lock(FilterLock());
    if (IsStopped()) {
        return S_OK;
    }
    EndDemuxThread();
    HRESULT hrFirstFailure = S_OK;
    const int count = GetPinCount();
    for (int i = 0; i < count; i++) {
        CBasePin *pin = GetPin(i);
        if (pin == nullptr || !pin->IsConnected()) {
            continue;
        }
        const HRESULT hr = pin->Inactive();
        if (FAILED(hr) && SUCCEEDED(hrFirstFailure)) {
            hrFirstFailure = hr;
        }
    }
    m_State = State_Stopped;
    return hrFirstFailure;
}

void CFilter::EndDemuxThread() {
    if (!ThreadExists()) {
        return;
    }
    SetInterrupt(true);
    m_evIdle.Wait();
    SetInterrupt(false);
    CallWorker(REQUEST_EXIT);
    Close();
}

void CFilter::SetInterrupt(bool interrupt) {
    m_bInterrupt = interrupt ? 1 : 0;
    if (interrupt) {
        m_evInterrupt.Set();
    } else {
        m_evInterrupt.Reset();
    }
}

void CFilter::SetDownloadStallLimitForTesting(DWORD milliseconds) {
    CAutoLock stream(&m_csStream);
    m_dwDownloadStallLimitMs = milliseconds;
}

bool CFilter::DownloadPending(uint32_t readResult, uint64_t *available) {
    CAutoLock stream(&m_csStream);
    // Missing data makes the read fail at the tag header or in its data; nothing else is
    // cured by waiting.
    if (readResult != FLV_E_END && readResult != FLV_E_IO) {
        return false;
    }
    const FlvLengths lengths = FlvQueryLengths(m_pParser);
    *available = lengths.available;
    return lengths.total > lengths.available && FlvGetPosition(m_pParser) < lengths.total;
}

bool CFilter::WaitForDownload(uint32_t readResult, DownloadWait *wait) {
    uint64_t available = 0;
    if (!DownloadPending(readResult, &available)) {
        return false;
    }
    if (available != wait->available) {
        wait->available = available;
        wait->stalledMs = 0;
        wait->nextMs = kFirstDownloadWaitMs;
    }
    DWORD limit = 0;
    {
        CAutoLock stream(&m_csStream);
        limit = m_dwDownloadStallLimitMs;
    }
    if (wait->stalledMs >= limit) {
        return false;
    }
    const DWORD waitMs = std::min(wait->nextMs, limit - wait->stalledMs);
    // Set by a stop or a seek, which then wait for this thread to be idle.
    if (m_evInterrupt.Wait(waitMs)) {
        return false;
    }
    wait->stalledMs += waitMs;
    wait->nextMs = std::min(wait->nextMs * 2, kLongestDownloadWaitMs);
    return true;
}
