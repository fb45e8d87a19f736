// A tiny stand-in for the filter graph manager: it holds filters, connects pins through their
// own Connect/ReceiveConnection protocol and changes the state of all filters in the order the
// real one uses, downstream filters before the filters that feed them. There is no reference
// clock and no event sink.
#ifndef OSTREL_TESTS_SUPPORT_GRAPH_TEST_GRAPH_H
#define OSTREL_TESTS_SUPPORT_GRAPH_TEST_GRAPH_H

#include <vector>

#include "platform/com_ptr.h"
#include "platform/platform.h"

namespace fixture {

class TestGraph {
public:
    TestGraph() = default;
    TestGraph(const TestGraph &) = delete;
    TestGraph &operator=(const TestGraph &) = delete;
    // Stops the graph, breaks every connection and lets go of the filters, the order in
    // which filters expect to be torn down.
    ~TestGraph();

    // Holds a reference; the filter learns its name through JoinFilterGraph (with no graph
    // object).
    HRESULT AddFilter(IBaseFilter *pFilter, LPCWSTR pName);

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

    std::vector<ComPtr<IBaseFilter>> m_filters;  // in the order they were added
    FILTER_STATE m_state = State_Stopped;
};

}  // namespace fixture

#endif
