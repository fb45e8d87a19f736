// The null sink of flvsplit's graph: a filter with one input pin "Input" that accepts exactly
// one media type, takes samples through IMemInputPin with the allocator its upstream pin
// negotiates, and records what arrives: the segment, each sample's stamps and size, and the end
// of stream.
#ifndef OSTREL_TOOLS_NULL_SINK_H
#define OSTREL_TOOLS_NULL_SINK_H

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace flvsplit {

struct SinkRecord {
    enum Kind { kSample, kNewSegment, kEndOfStream };
    Kind kind = kSample;
    // kSample
    bool hasTime = false;
    REFERENCE_TIME time = 0;  // start time as the upstream pin stamped it
    LONG size = 0;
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

    // S_OK for the sink's one type only.
    HRESULT CheckMediaType(const CMediaType *pmt) override;

    STDMETHODIMP Receive(IMediaSample *pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

private:
    CNullSink *const m_pSink;
};

// The records may be read while samples arrive; every member is safe from any thread.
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

    // TRUE once end of stream has arrived, waiting up to dwTimeout milliseconds for it.
    BOOL WaitForEndOfStream(DWORD dwTimeout) { return m_evEndOfStream.Wait(dwTimeout); }
    std::vector<SinkRecord> Records() const;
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
    std::vector<SinkRecord> m_records;
    REFERENCE_TIME m_segmentStart = 0;
    bool m_bHasLatest = false;
    REFERENCE_TIME m_latest = 0;
};

}  // namespace flvsplit

#endif
