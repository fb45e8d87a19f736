// The demux thread: each run seeks the engine to the start position, announces the segment and
// reads tag after tag, the payload callbacks routing every payload into its pin's queue.

#include <algorithm>

#include "engine/flv.h"
#include "engine/flv_internal.h"
#include "filter/filter.h"
#include "filter/requests.h"

namespace {

// Leaves a held lock for the scope: the payload callbacks wait for queue room without it.
class CAutoUnlock {
public:
    explicit CAutoUnlock(CCritSec *lock) : m_pLock(lock) { m_pLock->Unlock(); }
    CAutoUnlock(const CAutoUnlock &) = delete;
    CAutoUnlock &operator=(const CAutoUnlock &) = delete;
    ~CAutoUnlock() { m_pLock->Lock(); }

private:
    CCritSec *const m_pLock;
};

// The waits between two looks at a downloading source's length: short at first, so that
// playback resumes soon after the data arrives, then a few hundred milliseconds apart.
constexpr DWORD kFirstDownloadWaitMs = 100;
constexpr DWORD kLongestDownloadWaitMs = 400;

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
    const DWORD seekToKeyFrame = m_bSeekToKeyFrame;
    {
        CAutoLock stream(&m_csStream);
        // A start before the file's beginning means its beginning; as an unsigned target it
        // would lie past the end, fail, and leave the engine wherever the last run stopped.
        uint64_t time = m_rtStart > 0 ? static_cast<uint64_t>(m_rtStart) : 0;
        FlvSeekToTime(m_pParser, &time);
        if (seekToKeyFrame) {
            m_rtStart = static_cast<REFERENCE_TIME>(time);
        }
    }
    m_bSeekToKeyFrame = 0;

    for (COutputPin *pin : m_pOutputs) {
        if (TakesPart(pin)) {
            pin->DeliverNewSegment(m_rtStart, m_rtStop, m_dRate);
        }
    }
    if (m_bInterrupt) {
        return;
    }

    DownloadWait wait = {kFirstDownloadWaitMs, 0, 0};
    for (;;) {
        uint32_t result = FLV_OK;
        {
            CAutoLock stream(&m_csStream);
            // Reads on past a damaged stretch instead of ending the run there.
            result = FlvReadPlaybackPacket(m_pParser);
        }
        if (m_bInterrupt) {
            return;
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

int32_t CFilter::QueueUnlocked(COutputPin *pin, uint32_t kind, const uint8_t *payload,
                               uint32_t payloadSize, uint64_t time, BYTE syncPoint) {
    // Taken under the stream lock, like every engine call.
    const BYTE discontinuity = FlvTakeStretchBreak(m_pParser, kind) ? 1 : 0;
    HRESULT hr = S_OK;
    {
        CAutoUnlock unlocked(&m_csStream);
        hr = pin->QueueSample(payload, payloadSize, static_cast<REFERENCE_TIME>(time), syncPoint,
                              discontinuity);
    }
    return FAILED(hr) ? 0 : 1;
}

int32_t CFilter::OnVideoPayload(const uint8_t *payload, uint32_t payloadSize, uint32_t frameType,
                                uint32_t isSequenceHeader, uint64_t time, void *user) {
    CFilter *filter = static_cast<CFilter *>(user);
    // The decoder configuration travels in the media type; command frames carry no picture.
    COutputPin *pin = filter->m_pOutputs[PIN_VIDEO];
    if (!TakesPart(pin) || isSequenceHeader != 0 || frameType == FLV_FRAME_COMMAND) {
        return 1;
    }
    return filter->QueueUnlocked(pin, FLV_KIND_VIDEO, payload, payloadSize, time,
                                 frameType == FLV_FRAME_KEY ? 1 : 0);
}

int32_t CFilter::OnAudioPayload(const uint8_t *payload, uint32_t payloadSize,
                                uint32_t isSequenceHeader, uint64_t time, void *user) {
    CFilter *filter = static_cast<CFilter *>(user);
    COutputPin *pin = filter->m_pOutputs[PIN_AUDIO];
    if (!TakesPart(pin) || isSequenceHeader != 0) {
        return 1;
    }
    return filter->QueueUnlocked(pin, FLV_KIND_AUDIO, payload, payloadSize, time, 1);
}

COutputPin *CFilter::OutputOf(uint32_t kind) const {
    return m_pOutputs[kind == FLV_KIND_VIDEO ? PIN_VIDEO : PIN_AUDIO];
}

COutputPin *CFilter::ReceiverOf(uint32_t kind, uint32_t frameType, uint32_t isSequenceHeader) {
    COutputPin *pin = OutputOf(kind);
    if (!TakesPart(pin) || isSequenceHeader != 0 ||
        (kind == FLV_KIND_VIDEO && frameType == FLV_FRAME_COMMAND)) {
        return nullptr;
    }
    return pin;
}

uint8_t *CFilter::PlacePayload(uint32_t kind, uint32_t payloadSize, uint32_t frameType,
                               uint32_t isSequenceHeader, uint64_t time, void *user) {
    CFilter *filter = static_cast<CFilter *>(user);
    COutputPin *pin = filter->ReceiverOf(kind, frameType, isSequenceHeader);
    if (pin == nullptr) {
        return nullptr;
    }
    const BYTE syncPoint = kind == FLV_KIND_AUDIO || frameType == FLV_FRAME_KEY ? 1 : 0;
    // Taken under the stream lock, like every engine call.
    const BYTE discontinuity = FlvTakeStretchBreak(filter->m_pParser, kind) ? 1 : 0;
    HRESULT hr = S_OK;
    CAutoUnlock unlocked(&filter->m_csStream);
    // A refused sample gets no place; the payload callback then drops it.
    return pin->BeginSample(payloadSize, static_cast<REFERENCE_TIME>(time), syncPoint, &hr,
                            discontinuity);
}

int32_t CFilter::PayloadPlaced(uint32_t kind, int32_t filled, void *user) {
    CFilter *filter = static_cast<CFilter *>(user);
    COutputPin *pin = filter->OutputOf(kind);
    return FAILED(pin->EndSample(filled != 0)) ? 0 : 1;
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
    FlvQueryLength(m_pParser);
    *available = m_pParser->availableLength;
    return m_pParser->totalLength > m_pParser->availableLength &&
           m_pParser->position < m_pParser->totalLength;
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
