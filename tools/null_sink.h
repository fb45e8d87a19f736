// The null sink of flvsplit's graph: a filter with one input pin "Input" that connects with
// exactly one media type (and takes a new one of its major type a sample carries), takes samples
// through IMemInputPin with the allocator its upstream pin negotiates, and hands a record of what
// arrives (the segment, each sample's stamps, size, payload and any media type it carries, the end
// of stream) to a handler as it arrives. It keeps none of them, so its memory does not grow with
// the stream.
#ifndef OSTREL_TOOLS_NULL_SINK_H
#define OSTREL_TOOLS_NULL_SINK_H

#include <functional>
#include <mutex>

#include "platform/platform.h"

namespace flvsplit {

struct SinkRecord {
    enum Kind { kSample, kNewSegment, kEndOfStream };
    Kind kind = kSample;
    // kSample
    bool hasTime = false;
    REFERENCE_TIME time = 0;  // start time as the upstream pin stamped it
    bool hasStop = false;
    REFERENCE_TIME stop = 0;
    LONG size = 0;
    const BYTE *data = nullptr;  // the payload's `size` bytes, valid while the handler runs
    // The new type the sample carries (IMediaSample::GetMediaType gave S_OK), valid while the
    // handler runs; null for a sample in the current type.
    const AM_MEDIA_TYPE *mediaType = nullptr;
    bool syncPoint = false;
    bool preroll = false;
    bool discontinuity = false;
    // kNewSegment
    REFERENCE_TIME segmentStart = 0;
    REFERENCE_TIME segmentStop = 0;
    double rate = 0.0;
};

class CNullSink;

class CNullSinkPin : public CBaseInputPin {
public:
    CNullSinkPin(CNullSink *pFilter, CCritSec *pLock, HRESULT *phr);

    // S_OK for the sink's one type; once connected also for any type of its major type, which
    // the upstream pin may change to mid-stream.
    HRESULT CheckMediaType(const CMediaType *pmt) override;

    STDMETHODIMP Receive(IMediaSample *pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

private:
    CNullSink *const m_pSink;
};

// Every member is safe from any thread.
class CNullSink : public CBaseFilter {
public:
    // *ppSink holds one reference.
    static HRESULT Create(const AM_MEDIA_TYPE &accepted, CNullSink **ppSink);
    ~CNullSink() override;

    int GetPinCount() override;
    CBasePin *GetPin(int n) override;

    // No reference is added.
    IPin *InputPin() const { return m_pPin; }
    const CMediaType &AcceptedType() const { return m_accepted; }

    // Called with every record on the thread that delivered it (the upstream pin's), in the
    // order of arrival; set it before the graph runs.
    using RecordHandler = std::function<void(const SinkRecord &)>;
    void SetRecordHandler(RecordHandler handler);

    // TRUE once end of stream has arrived, waiting up to dwTimeout milliseconds for it.
    BOOL WaitForEndOfStream(DWORD dwTimeout) { return m_evEndOfStream.Wait(dwTimeout); }
    // The file time of the latest sample: its stamp plus the start of its segment.
    bool LatestStreamTime(REFERENCE_TIME *time) const;

private:
    friend class CNullSinkPin;

    CNullSink();
    void Record(const SinkRecord &record);

    CCritSec m_csFilter;
    CMediaType m_accepted;
    CNullSinkPin *m_pPin = nullptr;
    CAMEvent m_evEndOfStream{TRUE};
    mutable std::mutex m_mutex;  // guards the members below
    RecordHandler m_handler;
    REFERENCE_TIME m_segmentStart = 0;
    bool m_bHasLatest = false;
    REFERENCE_TIME m_latest = 0;
};

}  // namespace flvsplit

#endif
