// A tiny stand-in for the filter graph manager: it holds filters, connects pins through their
// own Connect/ReceiveConnection protocol and changes the state of all filters in the order the
// real one uses, downstream filters before the filters that feed them. There is no reference
// clock; the events filters send are recorded.
#ifndef OSTREL_TESTS_SUPPORT_GRAPH_TEST_GRAPH_H
#define OSTREL_TESTS_SUPPORT_GRAPH_TEST_GRAPH_H

#include <functional>
#include <mutex>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/platform.h"

namespace fixture {

struct GraphEvent {
    LONG code = 0;
    LONG_PTR param1 = 0;
    LONG_PTR param2 = 0;
};

// What a filter finds through the IFilterGraph it joined: the graph's IMediaEventSink, which
// records every event. The graph methods themselves are not offered.
class GraphEventSink : public IFilterGraph, public IMediaEventSink {
public:
    GraphEventSink() = default;
    GraphEventSink(const GraphEventSink &) = delete;
    GraphEventSink &operator=(const GraphEventSink &) = delete;
    virtual ~GraphEventSink() = default;

    // Lives as long as its graph: the references only count.
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP AddFilter(IBaseFilter *, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveFilter(IBaseFilter *) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFilters(IEnumFilters **) override { return E_NOTIMPL; }
    STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter **) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectDirect(IPin *, IPin *, const AM_MEDIA_TYPE *) override { return E_NOTIMPL; }
    STDMETHODIMP Reconnect(IPin *) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect(IPin *) override { return E_NOTIMPL; }
    STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }

    // Records the event, then runs the hook on the notifying thread.
    STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

    std::vector<GraphEvent> Events() const;
    size_t Count(LONG code) const;
    void SetHook(std::function<void(const GraphEvent &)> hook);

private:
    mutable std::mutex m_mutex;
    std::vector<GraphEvent> m_events;
    std::function<void(const GraphEvent &)> m_hook;
};

class TestGraph {
public:
    TestGraph() = default;
    TestGraph(const TestGraph &) = delete;
    TestGraph &operator=(const TestGraph &) = delete;
    // Stops the graph, breaks every connection and lets go of the filters, the order in
    // which filters expect to be torn down.
    ~TestGraph();

    // Holds a reference; the filter joins with its name and the graph's event sink.
    HRESULT AddFilter(IBaseFilter *pFilter, LPCWSTR pName);

    GraphEventSink &Events() { return m_events; }

    // pOut->Connect(pIn, pmt), pmt null for any type; VFW_E_NOT_IN_GRAPH unless both pins
    // belong to filters of this graph.
    HRESULT ConnectDirect(IPin *pOut, IPin *pIn, const AM_MEDIA_TYPE *pmt = nullptr);
    // Disconnects the pin and the pin it is connected to; S_FALSE when it is not connected.
    HRESULT Disconnect(IPin *pPin);
    void DisconnectAll();

    // Pause and Run pause a stopped graph first, Stop pauses a running one first, as the
    // graph manager does. A failed Pause or Run stops the graph. The result is the first
    // failure, else S_FALSE when a filter has not completed its change, else S_OK.
    HRESULT Pause();
    HRESULT Run();
    HRESULT Stop();
    FILTER_STATE State() const { return m_state; }

    // The filters in state-change order: every filter before those upstream of it.
    std::vector<IBaseFilter *> StateChangeOrder() const;

    // A pin by name (IBaseFilter::FindPin), or the index-th pin of a direction; null when
    // there is none.
    static ComPtr<IPin> FindPin(IBaseFilter *pFilter, LPCWSTR pName);
    static ComPtr<IPin> FindPin(IBaseFilter *pFilter, PIN_DIRECTION direction, int index = 0);

private:
    bool Contains(IPin *pPin) const;
    HRESULT PauseFilters();
    HRESULT RunFilters();
    HRESULT StopFilters();

    GraphEventSink m_events;                     // outlives every filter's membership
    std::vector<ComPtr<IBaseFilter>> m_filters;  // in the order they were added
    FILTER_STATE m_state = State_Stopped;
};

}  // namespace fixture

#endif
