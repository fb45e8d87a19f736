// The filter's IMediaSeeking, reached through the output pins: one start, stop and rate for
// the whole file, a position change flushing and restarting the demux run, and the duration
// rescanned at most every FLV_DURATION_RESCAN_SECONDS while the file grows.

#include <algorithm>
#include <cstdint>

#include "engine/flv.h"
#include "filter/filter.h"
#include "filter/requests.h"
#include "register/splitter_contract.h"

namespace {

// Position arithmetic wraps in 64 bits, as the interface defines it.
REFERENCE_TIME WrappingSum(REFERENCE_TIME a, REFERENCE_TIME b) {
    // The sum is taken unsigned because signed overflow is undefined in C++; negative offsets
    // still work, so 50 and -20 give 30.
    return static_cast<REFERENCE_TIME>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

}  // namespace

STDMETHODIMP CFilter::GetDuration(LONGLONG *pDuration) {
    if (pDuration == nullptr) {
        return E_POINTER;
    }
    *pDuration = CurrentDuration();
    return S_OK;
}

STDMETHODIMP CFilter::GetStopPosition(LONGLONG *pStop) {
    if (pStop == nullptr) {
        return E_POINTER;
    }
    *pStop = ReportedStop();
    return S_OK;
}

STDMETHODIMP CFilter::SetRate(double dRate) {
    // NaN equals nothing, so it is refused too.
    if (!(dRate == 1.0)) {
        return E_INVALIDARG;
    }
    m_dRate = dRate;
    return S_OK;
}

STDMETHODIMP CFilter::GetRate(double *pdRate) {
    if (pdRate == nullptr) {
        return E_POINTER;
    }
    *pdRate = m_dRate;
    return S_OK;
}

LONGLONG CFilter::CurrentDuration() {
    LONGLONG duration = DURATION_WITHOUT_ENGINE;
    bool grew = false;
    {
        CAutoLock stream(&m_csStream);
        if (m_pParser == nullptr) {
            return duration;
        }
        // The scan has a position of its own: the demux thread's parser never moves for it.
        uint64_t scanned = m_ullDuration;
        FlvUpdateDuration(m_pDurationScan, m_pfnClock(), &scanned);
        grew = scanned > m_ullDuration;
        m_ullDuration = scanned;
        duration = static_cast<LONGLONG>(scanned);
    }
    // Outside every lock of ours: the graph may call back into the filter to redraw.
    if (grew) {
        NotifyEvent(EC_LENGTH_CHANGED, 0, 0);
    }
    return duration;
}

LONGLONG CFilter::ReportedStop() {
    // Copied once, so the value tested is the value returned. OPEN_ENDED_STOP is a marker,
    // reported as the duration.
    const REFERENCE_TIME stop = m_rtStop;
    return stop == OPEN_ENDED_STOP ? CurrentDuration() : stop;
}

REFERENCE_TIME CFilter::CurrentStart() {
    // A run started with m_bSeekToKeyFrame moves the start to the key frame under this lock.
    CAutoLock stream(&m_csStream);
    return m_rtStart;
}

// Carries out a seek asked for through one pin. The arguments are checked before anything changes,
// so a refused call leaves positions and run as they were. Zero flags keep that position, and its
// pointer may then be null.
HRESULT CFilter::SetPositionsFromPin(IPin *pin, LONGLONG *pCurrent, DWORD dwCurrentFlags,
                                     LONGLONG *pStop, DWORD dwStopFlags) {
    if (pin == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(FilterLock());

    const DWORD stopPositioning = dwStopFlags & AM_SEEKING_PositioningBitsMask;
    if (dwStopFlags != 0) {
        if (pStop == nullptr) {
            return E_POINTER;
        }
        if (dwStopFlags != stopPositioning) {
            return E_INVALIDARG;
        }
    }
    const DWORD startPositioning = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
    if (dwCurrentFlags != 0) {
        if (pCurrent == nullptr) {
            return E_POINTER;
        }
        // Also refuses modifier bits without a positioning mode, such as the key-frame flag alone.
        if (startPositioning != AM_SEEKING_AbsolutePositioning &&
            startPositioning != AM_SEEKING_RelativePositioning) {
            return E_INVALIDARG;
        }
    }

    const REFERENCE_TIME currentStart = CurrentStart();
    REFERENCE_TIME start = currentStart;
    if (startPositioning == AM_SEEKING_AbsolutePositioning) {
        start = *pCurrent;
    } else if (startPositioning == AM_SEEKING_RelativePositioning) {
        start = WrappingSum(currentStart, *pCurrent);
    }
    REFERENCE_TIME stop = m_rtStop;
    if (stopPositioning == AM_SEEKING_AbsolutePositioning) {
        stop = *pStop;
    } else if (stopPositioning == AM_SEEKING_IncrementalPositioning) {
        // Incremental counts from the new start, relative from the old stop. With the stop at 500
        // and the start moving from 100 to 200, a value of 50 gives 250 here but 550 in the branch
        // below.
        stop = WrappingSum(start, *pStop);
    } else if (stopPositioning == AM_SEEKING_RelativePositioning) {
        stop = WrappingSum(m_rtStop, *pStop);
    }

    const bool askedBefore =
        std::find(m_SeekPins.begin(), m_SeekPins.end(), pin) != m_SeekPins.end();
    // If video has moved the start to 200, audio asking for 200 is only recorded; audio asking
    // again is already listed, so it seeks anew. With an empty list even a request that changes
    // nothing is carried out.
    if (start == currentStart && stop == m_rtStop && !m_SeekPins.empty() && !askedBefore) {
        // The request another pin has already carried out.
        m_SeekPins.push_back(pin);
        return S_OK;
    }

    const bool running = ThreadExists();
    if (running) {
        // Without a worker thread the new values are simply stored. With one, they are written
        // after the old run has gone idle and before the next starts.
        BeginSeek();
    }
    m_rtStart = start;
    m_rtStop = stop;
    m_bSeekToKeyFrame = dwCurrentFlags & AM_SEEKING_SeekToKeyFrame;
    if (running) {
        EndSeek();
    }
    // Forgets earlier askers, so each can have one matching request absorbed again.
    m_SeekPins.assign(1, pin);
    return S_OK;
}

void CFilter::BeginSeek() {
    CAutoLock lock(FilterLock());
    SetInterrupt(true);
    // Flushing empties each queue and wakes a demux thread waiting for room in it.
    for (COutputPin *pin : m_pOutputs) {
        if (TakesPart(pin)) {
            pin->StopDeliveryAndBeginFlush();
        }
    }
    m_evIdle.Wait();
    SetInterrupt(false);
}

void CFilter::EndSeek() {
    CAutoLock lock(FilterLock());
    for (COutputPin *pin : m_pOutputs) {
        if (TakesPart(pin)) {
            pin->EndFlushAndRestartDelivery();
        }
    }
    CallWorker(REQUEST_RUN);
}
