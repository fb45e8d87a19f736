/*
 * Builds and tears down the splitter's pin set around the life of the input connection. OpenStream
 * opens the engine over the input pin, reads the stream description and makes one output pin for
 * each kind that yields a media type; CloseStream undoes this in an order that keeps other threads
 * and clients out of freed state. Pins that leave the set move to a retired list and are deleted
 * only with the filter. Pin enumeration shows output pins only while the input is connected.
 */
#include "filter/filter.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>

#include "filter/diagnostics.h"
#include "filter/input_pin.h"
#include "register/setup_data.h"

namespace {

int64_t CalendarSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

// Where the stream description tells of the stream of each pin kind, and its name in the log.
struct StreamOfKind {
    uint32_t infoFlag;
    // A pointer to member, so that one loop can read either codec field through m_Info.*codec.
    uint32_t FlvStreamInfo::*codec;
    const char *name;
    const char *pinName;
};

// The rows must stand in PinKind order, because OpenStream indexes the table with the kind.
const StreamOfKind kStreamOfKind[PIN_KIND_COUNT] = {
    {FLV_INFO_VIDEO, &FlvStreamInfo::videoCodecId, "video", "Video"},
    {FLV_INFO_AUDIO, &FlvStreamInfo::audioCodecId, "audio", "Audio"},
};

// The downstream side first, so that both ends let go of each other.
void DisconnectOutputPin(COutputPin *pin) {
    if (pin == nullptr || !pin->IsConnected()) {
        return;
    }
    // Must come before the pin's own Disconnect, which drops the pointer to the downstream pin.
    pin->GetConnected()->Disconnect();
    static_cast<IPin *>(pin)->Disconnect();
}

}  // namespace

CUnknown *CALLBACK CFilter::CreateInstance(LPUNKNOWN outer, HRESULT *result) {
    CFilter *filter = new (std::nothrow) CFilter(outer, result);
    if (filter == nullptr && result != nullptr) {
        *result = E_OUTOFMEMORY;
    }
    return filter;
}

// CBaseFilter gets `this` as its lock before the CCritSec base is constructed; that works because
// it only stores the pointer.
CFilter::CFilter(LPUNKNOWN outer, HRESULT *result)
    : CBaseFilter(nullptr, outer, this, CLSID_OstrelFlvSplitter),
      CMediaTimeSeeking(AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                        AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetStopPos |
                        AM_SEEKING_CanGetDuration),
      m_evIdle(TRUE),
      m_evInterrupt(TRUE),
      m_pfnClock(CalendarSeconds) {
    HRESULT hr = S_OK;
    {
        CAutoLock lock(FilterLock());
        m_pInput = new (std::nothrow) CInputPin(this, &hr);
    }
    // A failure the pin's own construction reported is the filter's failure too.
    if (m_pInput == nullptr) {
        hr = E_FAIL;
    }
    std::memset(&m_Info, 0, sizeof m_Info);
    if (result != nullptr) {
        *result = hr;
    }
}

CFilter::~CFilter() {
    // The framework stops a filter and disconnects its pins before releasing it; when that
    // order was not kept, end the threads and the engine here so nothing outlives the filter.
    if (!IsStopped()) {
        Stop();
    }
    CloseEngine();
    // Puts the pins still in the set on the retired list, so the loop below deletes each pin
    // exactly once.
    RetireOutputPins();
    for (COutputPin *pin : m_RetiredPins) {
        delete pin;
    }
    delete m_pInput;
}

STDMETHODIMP CFilter::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IAMMediaContent || riid == IID_IDispatch) {
        return GetInterface(static_cast<IAMMediaContent *>(&m_MediaContent), ppv);
    }
    if (riid == IID_IAMStreamSelect) {
        return GetInterface(static_cast<IAMStreamSelect *>(this), ppv);
    }
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

int CFilter::GetPinCount() {
    CAutoLock lock(FilterLock());
    int count = 1;
    if (m_pInput->IsConnected()) {
        count += int(std::count_if(std::begin(m_pOutputs), std::end(m_pOutputs),
                                   [](const COutputPin *pin) { return pin != nullptr; }));
    }
    return count;
}

CBasePin *CFilter::GetPin(int n) {
    CAutoLock lock(FilterLock());
    if (n == 0) {
        return m_pInput;
    }
    if (n < 0 || !m_pInput->IsConnected()) {
        return nullptr;
    }
    for (COutputPin *pin : m_pOutputs) {
        // Empty slots do not use up an index. With audio only, n = 1 skips the null video slot and
        // gives the audio pin; with both, n = 2 drops to 1 at video and to 0 at audio.
        if (pin != nullptr && --n == 0) {
            return pin;
        }
    }
    return nullptr;
}

void CFilter::SetClockForTesting(int64_t (*clock)()) {
    CAutoLock stream(&m_csStream);
    m_pfnClock = clock;
}

void CFilter::RetireOutputPins() {
    for (COutputPin *&pin : m_pOutputs) {
        if (pin != nullptr) {
            pin->Retire();
            m_RetiredPins.push_back(pin);
            pin = nullptr;
        }
    }
}

// Leaves every member as it is before a connection, so it can run again, as it does when the
// destructor follows CloseStream.
void CFilter::CloseEngine() {
    {
        // A duration query may reach the engine from another thread at any time.
        CAutoLock stream(&m_csStream);
        // The scan was opened from the parser, so it is closed first.
        FlvCloseDurationScan(m_pDurationScan);
        m_pDurationScan = nullptr;
        FlvClose(m_pParser);
        m_pParser = nullptr;
        m_ullDuration = 0;
    }
    FlvFreeStreamInfo(&m_Info);
    std::memset(&m_Info, 0, sizeof m_Info);
    // Taken only after the block above has released the stream lock; nesting the two would break
    // the filter's lock order.
    CAutoLock lock(FilterLock());
    m_Tracks.clear();
    m_iPlaying[PIN_VIDEO] = m_iPlaying[PIN_AUDIO] = -1;
}

HRESULT CFilter::OpenStream() {
    RetireOutputPins();

    const FlvLogFunc log = ChooseLogSink();
    const FlvByteSource source = {CInputPin::SourceRead, CInputPin::SourceLength, m_pInput, log,
                                  nullptr};
    {
        CAutoLock stream(&m_csStream);
        // The calls build on each other and stop at the first failure. What they have set by then
        // stays in the members until CloseEngine.
        if (FlvOpen(&source, &m_pParser) != FLV_OK ||
            FlvOpenDurationScan(m_pParser, &m_pDurationScan) != FLV_OK ||
            FlvGetStreamInfo(m_pParser, &m_Info) != FLV_OK) {
            return E_FAIL;
        }
        m_ullDuration = FlvGetDuration(m_pParser);
    }
    m_pfnLog = log;
    ResetPinConfigurations();

    bool anyPin = false;
    for (int kind = 0; kind < PIN_KIND_COUNT; kind++) {
        const StreamOfKind &stream = kStreamOfKind[kind];
        if ((m_Info.flags & stream.infoFlag) == 0) {
            continue;
        }
        HRESULT hr = S_OK;
        COutputPin *pin =
            new (std::nothrow) COutputPin(PinKind(kind), this, FilterLock(), this, m_Info, &hr);
        // Any result but S_OK costs the file this pin only: if video gets no type but audio does,
        // the connection succeeds with one output pin.
        if (pin != nullptr && hr != S_OK) {
            // Nobody has seen this pin yet.
            FlvLogLine(log, nullptr, "%s codec %u: no media type (0x%08X), no %s pin", stream.name,
                       unsigned(m_Info.*stream.codec), unsigned(hr), stream.pinName);
            delete pin;
            pin = nullptr;
        }
        if (pin != nullptr) {
            pin->SetProducerInterrupt(m_evInterrupt);
        }
        m_pOutputs[kind] = pin;
        anyPin = anyPin || pin != nullptr;
    }
    if (!anyPin) {
        return E_FAIL;
    }
    ListTracks();

    m_rtStart = 0;
    m_rtStop = OPEN_ENDED_STOP;
    return S_OK;
}

void CFilter::CloseStream() {
    CloseEngine();
    for (COutputPin *pin : m_pOutputs) {
        // Needs the pins still in m_pOutputs, so it precedes RetireOutputPins, which empties the
        // slots.
        DisconnectOutputPin(pin);
    }
    // Clients keep pin pointers across a reconnection; the pins stay until the filter goes.
    RetireOutputPins();
}
