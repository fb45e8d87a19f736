// The splitter filter: owns the input pin, the engine opened over the upstream reader while the
// input is connected, the output pins built from the stream description, the demux thread that
// feeds them, and the seeking state that both output pins share.
#ifndef OSTREL_FILTER_FILTER_H
#define OSTREL_FILTER_FILTER_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/flv.h"
#include "filter/media_content.h"
#include "filter/output_pin.h"
#include "filter/track_names.h"
#include "platform/platform.h"
#include "register/splitter_contract.h"

class CInputPin;

// The filter lock is the CCritSec base: CBaseFilter's lock and every pin's m_pLock. The stream
// lock m_csStream is held around every engine call, from its start to its end. Nobody takes the
// filter lock while holding the stream lock, and neither is held while the demux thread waits
// for queue room.
class CFilter : public CBaseFilter,
                public CAMThread,
                public CCritSec,
                public CMediaTimeSeeking,
                public IAMStreamSelect {
public:
    // The class factory's creation function: E_OUTOFMEMORY and no object when the allocation
    // fails; a constructor failure is reported through `result`.
    static CUnknown *CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT *result);

    DECLARE_IUNKNOWN
    // The base's interfaces, IAMMediaContent (also as IDispatch) and IAMStreamSelect;
    // IMediaSeeking is reached through the output pins.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // Every track of the file, video first, each kind in track id order, one group per kind
    // (0 video, 1 audio); the track each pin plays is enabled and exclusive. Enable switches a
    // pin to another track of its kind: stopped, the next run plays it; running or paused, the
    // pin flushes and plays the new track from its current position on, the other pin
    // undisturbed. A track whose type differs from the connected one needs downstream's
    // QueryAccept, else VFW_E_TYPE_NOT_ACCEPTED and nothing changes.
    STDMETHODIMP Count(DWORD *pcStreams) override;
    STDMETHODIMP Info(LONG lIndex, AM_MEDIA_TYPE **ppmt, DWORD *pdwFlags, LCID *plcid,
                      DWORD *pdwGroup, WCHAR **ppszName, IUnknown **ppObject,
                      IUnknown **ppUnk) override;
    STDMETHODIMP Enable(LONG lIndex, DWORD dwFlags) override;
    ~CFilter() override;

    // The input pin, then, while the input is connected, the video and the audio pin.
    int GetPinCount() override;
    CBasePin *GetPin(int n) override;

    // Pause from stopped activates the connected pins and starts a demux run at m_rtStart;
    // Stop ends the demux thread before any pin becomes inactive.
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;

    // The duration, the stop and the rate; the rest of IMediaSeeking is CMediaTimeSeeking's.
    STDMETHODIMP GetDuration(LONGLONG *pDuration) override;
    STDMETHODIMP GetStopPosition(LONGLONG *pStop) override;
    STDMETHODIMP SetRate(double dRate) override;
    STDMETHODIMP GetRate(double *pdRate) override;

    // A position change from output pin `pin`. The same request arriving through the other pin
    // is only recorded, so that one request through both pins seeks once.
    HRESULT SetPositionsFromPin(IPin *pin, LONGLONG *pCurrent, DWORD dwCurrentFlags,
                                LONGLONG *pStop, DWORD dwStopFlags) override;

    // The input pin's connection: open the engine over its reader and build the output pins;
    // close the engine and disconnect the output pins.
    HRESULT OpenStream();
    void CloseStream();

    // onMetaData's text `which` as FlvGetMetadataText gives it; FLV_E_NO_ENTRY while no file is
    // open.
    uint32_t GetMetadataText(uint32_t which, char *buffer, uint32_t size);

    // Replaces the calendar clock (whole seconds) that paces the duration rescan.
    void SetClockForTesting(int64_t (*clock)());
    // How long a run waits for a downloading source that has stopped growing before it ends
    // with end of stream (kDownloadStallLimitMs unless set).
    void SetDownloadStallLimitForTesting(DWORD milliseconds);

    // A download that brings no new byte for this long is taken as ended.
    static constexpr DWORD kDownloadStallLimitMs = 30000;

protected:
    DWORD ThreadProc() override;

private:
    CFilter(LPUNKNOWN outer, HRESULT *result);

    CCritSec *FilterLock() { return this; }
    static bool TakesPart(const COutputPin *pin) { return pin != nullptr && pin->IsConnected(); }

    // Moves the output pins out of the pin set; they answer as unconnected pins without media
    // types until the filter is destroyed.
    void RetireOutputPins();
    void CloseEngine();
    void DeactivatePins(int count);
    void EndDemuxThread();
    void RunDemux();
    // Waiting for the rest of a downloading file: the available length when last looked at,
    // how long it has not changed, and the next wait.
    struct DownloadWait {
        DWORD nextMs;
        DWORD stalledMs;
        uint64_t available;
    };
    // Whether a read that failed with `readResult` stands before data the source is still
    // downloading; `available` receives the available length.
    bool DownloadPending(uint32_t readResult, uint64_t *available);
    // Waits a while for that data; false when the run should end: nothing is pending, the
    // download has stalled, or a stop or a seek interrupts the run.
    bool WaitForDownload(uint32_t readResult, DownloadWait *wait);
    void SetInterrupt(bool interrupt);
    // Hands one packet the engine described to its pin: a place for the payload reserved in
    // the pin's queue or a downstream buffer (waiting for room without the stream lock), the
    // payload read into it under the lock, the sample handed over, and `after`, the engine's
    // position after the packet, kept as how far the pin has taken the file. FLV_OK also for a
    // packet passed over; the read's code when it fails; FLV_E_CALLBACK when the pin fails.
    uint32_t DeliverPacket(const FlvPacketHeader &packet, uint64_t after);
    // A new configuration of the packet's stream (its pin takes part): the pin proposes the
    // types of the new description, and for H.264 and HEVC the new parameter sets wait for the
    // next key frame; a codec the pin's type is not for has its packets passed over from now on.
    void OnNewConfiguration(PinKind kind, const FlvPacketHeader &packet);
    // Whether the packet's pin passes it over: its codec is not the one the pin's type is for.
    bool PassesOver(PinKind kind, const FlvPacketHeader &packet);
    void ResetPinConfigurations();
    // The pin of an engine stream kind (FLV_KIND_VIDEO or FLV_KIND_AUDIO).
    COutputPin *OutputOf(uint32_t kind) const;
    // The pin a payload goes to, or null when it is dropped (the pin takes no part, decoder
    // configuration, command frames).
    COutputPin *ReceiverOf(uint32_t kind, uint32_t frameType, uint32_t isSequenceHeader);
    void BeginSeek();
    void EndSeek();
    REFERENCE_TIME CurrentStart();
    // The engine's duration, rescanned when due; a rescan that finds more notifies the graph
    // with EC_LENGTH_CHANGED.
    LONGLONG CurrentDuration();
    // The stop as the interface reports it: the duration while no stop is set.
    LONGLONG ReportedStop();

    // What IAMStreamSelect tells of each track of the engine's list, in its order.
    struct SelectableTrack {
        PinKind kind;
        std::vector<CMediaType> types;  // as the pin would offer them; none without a codec row
        FlvCodec codec;
        WideString name;
        LCID lcid;
    };
    void ListTracks();
    // The switch of a running or paused pin to track `index` of its kind.
    HRESULT SwitchRunningTrack(LONG index, COutputPin *pin);
    // Track `index` becomes its pin's while no demux thread reads: downstream takes its first
    // type (when connected), the engine its packets, the pin its types. Nothing changes when
    // downstream refuses the type or the engine the track.
    HRESULT TakeTrack(LONG index, COutputPin *pin);

    CInputPin *m_pInput = nullptr;
    COutputPin *m_pOutputs[PIN_KIND_COUNT] = {};  // by kind; null without a stream of the kind
    std::vector<COutputPin *> m_RetiredPins;      // owned: pins of streams that are gone
    // Set under the filter lock, read by the demux thread between engine calls.
    std::atomic<LONG> m_bInterrupt{0};
    CAMEvent m_evIdle;  // manual reset: set while the demux thread waits for a request
    // Manual reset, set together with m_bInterrupt: ends a wait for a downloading source.
    CAMEvent m_evInterrupt;
    // Under m_csStream: the playback parser, the duration scan over the same file, and the
    // duration last reported.
    FlvParser *m_pParser = nullptr;
    FlvDurationScan *m_pDurationScan = nullptr;
    uint64_t m_ullDuration = 0;
    CCritSec m_csStream;
    FlvStreamInfo m_Info{};
    std::vector<IPin *> m_SeekPins;  // no references held
    // Changed only while the demux thread is idle or absent, except that a run started with
    // m_bSeekToKeyFrame moves m_rtStart to the key frame under the stream lock.
    REFERENCE_TIME m_rtStart = 0;
    // The stop and the rate are also read by downstream streaming threads, which must not wait
    // for the filter lock: a seek holds it while it waits for those threads.
    std::atomic<REFERENCE_TIME> m_rtStop{OPEN_ENDED_STOP};
    std::atomic<double> m_dRate{1.0};
    DWORD m_bSeekToKeyFrame = 0;
    int64_t (*m_pfnClock)();
    // What the demux thread keeps of each pin's configuration, by kind; reset by OpenStream.
    struct PinConfiguration {
        bool passingOver;                    // packets of another codec are passed over
        uint64_t passedOver;                 // since then
        std::vector<uint8_t> parameterSets;  // to go in front of the next key frame
    };
    PinConfiguration m_PinConfigurations[PIN_KIND_COUNT];
    FlvLogFunc m_pfnLog = nullptr;  // the connection's, for the filter's own lines
    DWORD m_dwDownloadStallLimitMs = kDownloadStallLimitMs;  // under m_csStream
    CMediaContent m_MediaContent{this};     // IAMMediaContent, answered for this object
    std::vector<SelectableTrack> m_Tracks;  // under the filter lock
    LONG m_iPlaying[PIN_KIND_COUNT] = {-1, -1};
    // The demux thread's: the position after the last packet each pin took in this run.
    uint64_t m_ullTakenUpTo[PIN_KIND_COUNT] = {};
    // The next run is a switch of pin kind `m_iSwitchKind` (-1: a plain run): it starts at
    // m_rtSwitchFrom, announces the segment to that pin only and passes over the other pin's
    // packets up to m_ullSwitchSkipUpTo. Set while the demux thread is idle, which takes them
    // at the start of the run.
    int m_iSwitchKind = -1;
    REFERENCE_TIME m_rtSwitchFrom = 0;
    uint64_t m_ullSwitchSkipUpTo = 0;
};

#endif
