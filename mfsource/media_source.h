// The media source: the engine over an IMFByteStream, offering the default video and audio
// stream selected and every other track of the file deselected. Every command is answered on a
// Media Foundation work queue, in the order it was given: a start seeks the engine and announces
// the streams, a sample request pulls packets until the stream has its next sample. Every engine
// call is made there, under one lock. Windows only.
#ifndef OSTREL_MFSOURCE_MEDIA_SOURCE_H
#define OSTREL_MFSOURCE_MEDIA_SOURCE_H

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "engine/flv.h"
#include "mfsource/mf_functions.h"
#include "mfsource/stream_media_type.h"
#include "platform/platform.h"
#include "reader/mf_byte_stream_source.h"

class CMediaStream;

class CMediaSource final : public CUnknown, public IMFMediaSource {
public:
    // Opens the engine over `stream`, reading on the calling thread, and hands out the source
    // with one reference. MF_E_UNSUPPORTED_BYTESTREAM_TYPE for data that is not FLV or has no
    // stream the source offers a type for.
    static HRESULT Open(const MfFunctions &mf, IMFByteStream *stream, CMediaSource **source);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    STDMETHODIMP GetEvent(DWORD dwFlags, IMFMediaEvent **ppEvent) override;
    STDMETHODIMP BeginGetEvent(IMFAsyncCallback *pCallback, IUnknown *punkState) override;
    STDMETHODIMP EndGetEvent(IMFAsyncResult *pResult, IMFMediaEvent **ppEvent) override;
    STDMETHODIMP QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                            const PROPVARIANT *pvValue) override;

    STDMETHODIMP GetCharacteristics(DWORD *pdwCharacteristics) override;
    STDMETHODIMP CreatePresentationDescriptor(
        IMFPresentationDescriptor **ppPresentationDescriptor) override;
    STDMETHODIMP Start(IMFPresentationDescriptor *pPresentationDescriptor,
                       const GUID *pguidTimeFormat, const PROPVARIANT *pvarStartPosition) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Shutdown() override;

    // IMFMediaStream::RequestSample of stream `index`.
    HRESULT RequestSample(size_t index, IUnknown *token);

private:
    enum class State { Stopped, Paused, Started };
    static constexpr uint32_t kNoTrack = UINT32_MAX;
    enum class Command { Start, Pause, Stop, Request };

    struct Operation {
        Command command;
        bool hasPosition;  // Start: seek to `position`; otherwise carry on where it stands
        bool seek;         // Start from started or paused with a position
        LONGLONG position;
        std::vector<bool> selected;  // Start: the streams of the descriptor selected
        uint64_t generation;         // Start: counts the starts with a position
        size_t stream;               // Request
        IUnknown *token;             // Request: one reference held, or null
    };

    // A sample read ahead, waiting for a request.
    struct Pending {
        IMFSample *sample;
        LONGLONG time;
    };

    // What the work queue keeps of each stream.
    struct Stream {
        CMediaStream *object = nullptr;
        uint32_t kind = 0;
        uint32_t track = kNoTrack;  // its index in the engine's track list
        MfMediaTypeValues values = {};
        LONGLONG frameDuration = 0;  // video of a known frame rate; 0 otherwise
        bool active = false;         // selected by the last start the work queue ran
        bool atEnd = false;          // no packet follows the pending ones
        bool endSent = false;        // MEEndOfStream queued
        bool discontinuity = false;  // the next sample follows a start or a seek
        LONGLONG lastDuration = 0;
        std::deque<IUnknown *> tokens;  // one reference each; null tokens too
        std::deque<Pending> samples;
    };

    // The work item that runs the queued operations; its references are the source's.
    class CPump final : public IMFAsyncCallback {
    public:
        explicit CPump(CMediaSource *owner) : m_owner(owner) {}
        STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;
        STDMETHODIMP GetParameters(DWORD *pdwFlags, DWORD *pdwQueue) override;
        STDMETHODIMP Invoke(IMFAsyncResult *pAsyncResult) override;

    private:
        CMediaSource *const m_owner;
    };

    CMediaSource(const MfFunctions &mf, IMFByteStream *stream);
    ~CMediaSource() override;

    HRESULT Initialise();
    HRESULT AddStream(uint32_t kind, const FlvStreamInfo &info, IMFStreamDescriptor **descriptor);
    HRESULT AddOtherTracks(const FlvStreamInfo &defaults,
                           std::vector<IMFStreamDescriptor *> *descriptors);
    HRESULT Enqueue(Operation operation);
    void RunOperations();
    void Execute(Operation &operation);
    void ExecuteStart(const Operation &operation);
    void ExecutePause();
    void ExecuteStop();
    void Deliver();
    bool DeliverOne(Stream &stream);
    void ReadPacket();
    HRESULT ReadSample(const FlvPacketHeader &packet, Stream &stream, IMFSample **sample);
    void EndStream(Stream &stream);
    void Fail(HRESULT hr);
    void FollowDuration();
    Stream *StreamOfKind(uint32_t kind);
    static void ReleaseQueues(Stream &stream);
    static void ReleaseOperation(Operation &operation);

    const MfFunctions &m_mf;
    CPump m_pump;

    // The state as the callers see it, the operations not yet run, and the end of it all.
    CCritSec m_stateLock;
    State m_state = State::Stopped;
    bool m_shutdown = false;
    bool m_pumpQueued = false;
    std::deque<Operation> m_operations;
    std::vector<bool> m_activeForCallers;  // selected by the last Start
    std::vector<bool> m_endForCallers;     // MEEndOfStream queued
    // The stream of each kind (video, audio) whose track the engine reads since the last Start.
    size_t m_kindStreamForCallers[2] = {SIZE_MAX, SIZE_MAX};
    // Of the sample delivered last: where a switch of tracks without a position goes on.
    std::atomic<LONGLONG> m_deliveredTime{0};
    uint64_t m_startGeneration = 0;

    // The engine and what the work queue keeps; only under this lock.
    CCritSec m_engineLock;
    CMfByteStreamSource m_bytes;
    FlvParser *m_pParser = nullptr;
    FlvDurationScan *m_pScan = nullptr;
    IMFMediaEventQueue *m_pEvents = nullptr;
    IMFPresentationDescriptor *m_pDescriptor = nullptr;
    std::vector<Stream> m_streams;
    std::vector<uint8_t> m_payload;  // an AVC or HEVC payload before its conversion
    bool m_running = false;
    uint64_t m_runGeneration = 0;  // of the start the work queue ran last
    bool m_failed = false;
    bool m_presentationEnded = false;
    uint64_t m_duration = 0;
};

#endif
