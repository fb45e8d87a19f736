// The splitter's output pins, one of each kind: each offers the media types of its stream's
// codec, sizes the downstream buffers from the connected type and hands the samples the
// filter's demux thread produces to its sample queue, which delivers them. The pin's
// IMediaSeeking passes every call on to its filter.
#ifndef OSTREL_FILTER_OUTPUT_PIN_H
#define OSTREL_FILTER_OUTPUT_PIN_H

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/flv.h"
#include "filter/sample_queue.h"
#include "platform/platform.h"

// The kinds of output pin, in the order the filter lists its pins.
enum PinKind : int { PIN_VIDEO, PIN_AUDIO, PIN_KIND_COUNT };

class COutputPin : public CBaseOutputPin, public CPinSeeking {
public:
    // The "Video" or the "Audio" pin, with the types of the stream's codec of its kind:
    // *result is E_FAIL when the codec has none (or its configuration is unusable, or a format
    // block could not be allocated). `lock` is the filter's lock. With no `seeking` every
    // IMediaSeeking call fails with E_UNEXPECTED.
    COutputPin(PinKind kind, CBaseFilter *filter, CCritSec *lock, ISharedSeeking *seeking,
               const FlvStreamInfo &info, HRESULT *result);
    ~COutputPin() override;

    // Appends the types a pin of `kind` offers for `info`'s stream of that kind; *result as the
    // builders of the kind report it.
    static void AddMediaTypes(PinKind kind, const FlvStreamInfo &info,
                              std::vector<CMediaType> &types, HRESULT *result);

    // The same object behind IPin and IMediaSeeking.
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // Commit the allocator and start the queue's delivery thread with its first run; Inactive
    // ends the thread (discarding what is queued) and decommits.
    HRESULT Active() override;
    HRESULT Inactive() override;

    HRESULT CheckMediaType(const CMediaType *pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType *pMediaType) override;
    // Buffers for one picture of the connected type, or for one second of its sound.
    HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pRequest) override;
    // The connected type, which ProposeMediaType may change while the filter runs.
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE *pmt) override;
    HRESULT BreakConnect() override;

    // A new connected type for the samples from here on: S_FALSE when it is the connected type
    // already; otherwise the connected pin's QueryAccept decides. Accepted (S_OK), it becomes
    // the connected type and the next sample queued carries it downstream; refused,
    // VFW_E_TYPE_NOT_ACCEPTED and nothing changes. Called by the demux thread without any lock
    // held, or by another thread while the demux thread is stopped.
    HRESULT ProposeMediaType(const CMediaType &type);
    // The types of `info`'s stream of the pin's kind, built as the pin's own are, proposed in
    // turn: first the one in the place of the connected type among those it was built with,
    // then the others in order. ProposeMediaType's answer for the first one that is not
    // refused; E_FAIL when `info` gives no types.
    HRESULT ProposeStreamInfo(const FlvStreamInfo &info);
    // The codec the connected type is for: the stream's first one, or that of the description
    // whose type ProposeStreamInfo made the connected one. A new connection goes back to the
    // first.
    FlvCodec TypeCodec() const { return m_typeCodec; }

    // The types offered from now on, first preferred, and the codec they are for: another
    // track's, whose packets the pin then takes. The connected type changes only through
    // ProposeMediaType. Called under the filter lock, with the demux thread idle.
    void SetTrackTypes(std::vector<CMediaType> types, FlvCodec codec);
    // See CSampleQueue.
    void SetPrerollBefore(REFERENCE_TIME time) { m_queue.SetPrerollBefore(time); }
    REFERENCE_TIME LastDeliveredTime() const { return m_queue.LastDeliveredTime(); }
    void SetProducerInterrupt(HANDLE event) { m_queue.SetProducerInterrupt(event); }

    // The pin's stream is gone: from now on it offers and accepts no media type. Called on a
    // disconnected, inactive pin.
    void Retire() { m_bRetired = true; }
    // From Active to Inactive.
    bool DeliveryThreadExists() const { return m_queue.ThreadExists(); }

    // The producer side, the sample queue's (see there), called by the demux thread without any
    // lock held: each waits for room in the queue. S_FALSE means refused (queue closed, no
    // memory, end of stream queued). `discontinuity` marks the first sample after a jump in
    // the file's times.
    HRESULT QueueSample(const BYTE *payload, uint32_t length, REFERENCE_TIME startTime,
                        BYTE syncPoint, BYTE discontinuity = 0) {
        return m_queue.QueueSample(payload, length, startTime, syncPoint, discontinuity);
    }
    // QueueSample in two steps: BeginSample returns where the `length` payload bytes go (a
    // spare downstream buffer or the queue's own entry), EndSample(filled) hands the entry
    // over or drops it.
    BYTE *BeginSample(uint32_t length, REFERENCE_TIME startTime, BYTE syncPoint, HRESULT *result,
                      BYTE discontinuity = 0) {
        return m_queue.BeginSample(length, startTime, syncPoint, result, discontinuity);
    }
    HRESULT EndSample(bool filled) { return m_queue.EndSample(filled); }
    // Queued behind the samples; the delivery thread passes it downstream in its turn.
    HRESULT QueueEndOfStream() { return m_queue.QueueEndOfStream(); }
    // A seek's flush, around the demux thread's stop: the first ends the current delivery run
    // (what is queued is discarded, a waiting producer refused) and passes BeginFlush
    // downstream, which frees the delivery thread from a downstream wait; the second waits
    // until the run has ended, passes EndFlush downstream and starts the next run.
    HRESULT StopDeliveryAndBeginFlush();
    HRESULT EndFlushAndRestartDelivery();
    // Sets the queue's segment for stamping and passes it downstream at once.
    HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    STDMETHODIMP Notify(IBaseFilter *pSelf, Quality q) override;

private:
    // The buffer size the pin's sizing asks for `type`; 0 when it cannot tell.
    LONG BufferSizeFor(const CMediaType &type);

    const PinKind m_kind;
    std::vector<CMediaType> m_mediaTypes;  // offered types, first preferred
    // Read by type enumerators on any thread, which take no lock.
    std::atomic<bool> m_bRetired{false};
    // Guards m_mt once connected, against ProposeMediaType; taken after the filter lock.
    mutable CCritSec m_csConnectedType;
    // The place of the connected type among the types it was built with (m_mediaTypes until
    // ProposeStreamInfo changes it), by the threads that may propose.
    size_t m_typePosition = 0;
    bool m_bTypeProposed = false;
    FlvCodec m_streamCodec;  // the codec of the pin's track
    FlvCodec m_typeCodec;
    CSampleQueue m_queue;
};

#endif
