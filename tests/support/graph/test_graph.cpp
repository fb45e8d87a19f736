/*
 * Holds a set of filters, wires their pins together and takes them through stop, pause and run as
 * a small filter graph. StateChangeOrder works out from the current connections which filters lie
 * downstream, and each state change and DisconnectAll walks that order. Pause, Run and Stop keep
 * m_state and undo a failed start, while the private helpers just pass the call to each filter and
 * merge the results. Filters report events to the sink, which has its own mutex because they may
 * notify from streaming threads; the graph itself has no lock.
 */
#include "tests/support/graph/test_graph.h"

namespace fixture {

namespace {

// COM identity: the same object answers the same IUnknown pointer whatever interface it was
// reached through.
ComPtr<IUnknown> Identity(IUnknown *pObject) {
    ComPtr<IUnknown> identity;
    if (pObject != nullptr) {
        pObject->QueryInterface(IID_IUnknown, identity.ReceiveVoid());
    }
    return identity;
}

// Collects the pins with references before anyone acts on them, so callers can disconnect while
// walking the result. It is empty when the filter gives no enumerator.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter *pFilter) {
    std::vector<ComPtr<IPin>> pins;
    ComPtr<IEnumPins> pEnum;
    if (FAILED(pFilter->EnumPins(pEnum.Receive())) || !pEnum) {
        return pins;
    }
    ComPtr<IPin> pPin;
    ULONG fetched = 0;
    while (pEnum->Next(1, pPin.Receive(), &fetched) == S_OK && fetched == 1) {
        pins.push_back(pPin);
    }
    return pins;
}

ComPtr<IBaseFilter> FilterOf(IPin *pPin) {
    PIN_INFO info = {};
    if (FAILED(pPin->QueryPinInfo(&info))) {
        return ComPtr<IBaseFilter>();
    }
    // QueryPinInfo hands over a reference to the filter, so Attach takes that one instead of
    // adding another.
    return ComPtr<IBaseFilter>::Attach(info.pFilter);
}

ComPtr<IPin> PeerOf(IPin *pPin) {
    ComPtr<IPin> pPeer;
    if (pPin->ConnectedTo(pPeer.Receive()) != S_OK) {
        pPeer.Reset();
    }
    return pPeer;
}

bool IsOutput(IPin *pPin) {
    PIN_DIRECTION direction = PINDIR_INPUT;
    // A pin that cannot tell its direction is treated as an input.
    return SUCCEEDED(pPin->QueryDirection(&direction)) && direction == PINDIR_OUTPUT;
}

// The first failure wins; otherwise an incomplete change (S_FALSE) is remembered.
HRESULT Combine(HRESULT hrSoFar, HRESULT hr) {
    if (FAILED(hrSoFar)) {
        return hrSoFar;
    }
    // The results S_OK, S_FALSE, S_OK give S_FALSE, and a later E_FAIL replaces it. Other success
    // codes are dropped, so callers see only S_OK, S_FALSE or a failure.
    if (FAILED(hr) || hr == S_FALSE) {
        return hr;
    }
    return hrSoFar;
}

}  // namespace

STDMETHODIMP GraphEventSink::QueryInterface(REFIID riid, void **ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    // Both bases contain an IUnknown. Answering from the IFilterGraph side each time keeps the
    // object's identity the same.
    if (riid == IID_IUnknown || riid == IID_IFilterGraph) {
        *ppv = static_cast<IFilterGraph *>(this);
    } else if (riid == IID_IMediaEventSink) {
        *ppv = static_cast<IMediaEventSink *>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // No AddRef is needed, as the sink's counts are fixed and do not control its lifetime.
    return S_OK;
}

STDMETHODIMP GraphEventSink::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
    const GraphEvent event = {EventCode, EventParam1, EventParam2};
    std::function<void(const GraphEvent &)> hook;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
        // The hook is copied here and called after the lock is released, so it can itself use
        // Events, Count or SetHook without a deadlock. The event is already recorded when it runs.
        hook = m_hook;
    }
    if (hook) {
        hook(event);
    }
    return S_OK;
}

std::vector<GraphEvent> GraphEventSink::Events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

size_t GraphEventSink::Count(LONG code) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t count = 0;
    for (const GraphEvent &event : m_events) {
        count += event.code == code ? 1 : 0;
    }
    return count;
}

void GraphEventSink::SetHook(std::function<void(const GraphEvent &)> hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A Notify that has already copied the previous hook may still call it after this returns.
    m_hook = std::move(hook);
}

TestGraph::~TestGraph() {
    Stop();
    DisconnectAll();
    for (const ComPtr<IBaseFilter> &pFilter : m_filters) {
        // Filters may outlive the graph through references held elsewhere, so they must let go of
        // the sink, which is a member of this object.
        pFilter->JoinFilterGraph(nullptr, nullptr);
    }
}

HRESULT TestGraph::AddFilter(IBaseFilter *pFilter, LPCWSTR pName) {
    if (pFilter == nullptr) {
        return E_POINTER;
    }
    // Joining comes before storing, so a filter that refuses leaves the list unchanged. The
    // filter's state is not touched, even when the graph is already paused or running.
    const HRESULT hr = pFilter->JoinFilterGraph(static_cast<IFilterGraph *>(&m_events), pName);
    if (FAILED(hr)) {
        return hr;
    }
    m_filters.emplace_back(pFilter);
    return S_OK;
}

HRESULT TestGraph::ConnectDirect(IPin *pOut, IPin *pIn, const AM_MEDIA_TYPE *pmt) {
    if (pOut == nullptr || pIn == nullptr) {
        return E_POINTER;
    }
    if (!Contains(pOut) || !Contains(pIn)) {
        return VFW_E_NOT_IN_GRAPH;
    }
    return pOut->Connect(pIn, pmt);
}

HRESULT TestGraph::Disconnect(IPin *pPin) {
    if (pPin == nullptr) {
        return E_POINTER;
    }
    // The peer is held by reference because it can no longer be looked up once either end has
    // disconnected.
    const ComPtr<IPin> pPeer = PeerOf(pPin);
    if (!pPeer) {
        return S_FALSE;
    }
    // The downstream end first, as a filter breaking its own connections does.
    IPin *pInput = IsOutput(pPin) ? pPeer.Get() : pPin;
    IPin *pOutput = IsOutput(pPin) ? pPin : pPeer.Get();
    const HRESULT hrInput = pInput->Disconnect();
    // The output is disconnected even if the input failed, so that one refusal does not skip the
    // other end. The input's failure is reported first.
    const HRESULT hrOutput = pOutput->Disconnect();
    return FAILED(hrInput) ? hrInput : FAILED(hrOutput) ? hrOutput : S_OK;
}

void TestGraph::DisconnectAll() {
    // Breaking one connection may break or hide others (a splitter drops its outputs with
    // its input), so the pins are looked at afresh until none is connected; a pin that
    // refuses (a running filter) ends the attempt after one pass per filter.
    for (size_t pass = 0; pass <= m_filters.size(); ++pass) {
        bool anyConnected = false;
        for (IBaseFilter *pFilter : StateChangeOrder()) {
            for (const ComPtr<IPin> &pPin : PinsOf(pFilter)) {
                // Asked again for each pin, since its connection may have gone earlier in this
                // pass when the other end was handled.
                if (PeerOf(pPin.Get())) {
                    anyConnected = true;
                    Disconnect(pPin.Get());
                }
            }
        }
        // A clean pass is what ends the loop early. With 3 filters there are at most 4 passes.
        if (!anyConnected) {
            return;
        }
    }
}

HRESULT TestGraph::Pause() {
    if (m_state == State_Paused) {
        return S_OK;
    }
    const HRESULT hr = PauseFilters();
    if (FAILED(hr)) {
        // Filters before the failing one may already be paused, so all are stopped. The result of
        // stopping is ignored to keep the original failure for the caller.
        StopFilters();
        m_state = State_Stopped;
        return hr;
    }
    // Also reached with S_FALSE: the graph counts as paused while a filter is still completing its
    // change, and a second Pause then returns S_OK without asking the filters.
    m_state = State_Paused;
    return hr;
}

HRESULT TestGraph::Run() {
    if (m_state == State_Running) {
        return S_OK;
    }
    HRESULT hr = S_OK;
    if (m_state == State_Stopped) {
        hr = Pause();
        if (FAILED(hr)) {
            return hr;
        }
    }
    const HRESULT hrRun = RunFilters();
    if (FAILED(hrRun)) {
        // Some filters may be running by now. Marking the graph as running makes Stop pause them
        // before stopping them.
        m_state = State_Running;
        Stop();
        return hrRun;
    }
    m_state = State_Running;
    // Keeps an S_FALSE from the pause even when each filter's Run returned S_OK.
    return Combine(hr, hrRun);
}

HRESULT TestGraph::Stop() {
    HRESULT hr = S_OK;
    if (m_state == State_Running) {
        hr = PauseFilters();
    }
    // Filters are stopped even when pausing failed, and that earlier failure remains the result. A
    // graph already stopped passes Stop to its filters again.
    hr = Combine(hr, StopFilters());
    m_state = State_Stopped;
    return hr;
}

// Returns plain pointers, valid as long as the graph holds the filters. The order is computed
// afresh on each call because connections can change in between.
std::vector<IBaseFilter *> TestGraph::StateChangeOrder() const {
    const size_t count = m_filters.size();
    std::vector<ComPtr<IUnknown>> identities;
    for (const ComPtr<IBaseFilter> &pFilter : m_filters) {
        identities.push_back(Identity(pFilter.Get()));
    }
    // downstream[i]: the graph's filters that filter i's output pins feed.
    std::vector<std::vector<size_t>> downstream(count);
    for (size_t i = 0; i < count; i++) {
        for (const ComPtr<IPin> &pPin : PinsOf(m_filters[i].Get())) {
            const ComPtr<IPin> pPeer = IsOutput(pPin.Get()) ? PeerOf(pPin.Get()) : ComPtr<IPin>();
            if (!pPeer) {
                continue;
            }
            // Compared by identity, as the pointer from the pin need not equal the stored one. A
            // peer outside the graph matches no index and holds nothing back.
            const ComPtr<IUnknown> peerFilter = Identity(FilterOf(pPeer.Get()).Get());
            for (size_t j = 0; j < count; j++) {
                if (identities[j].Get() == peerFilter.Get()) {
                    downstream[i].push_back(j);
                }
            }
        }
    }
    std::vector<IBaseFilter *> order;
    std::vector<bool> placed(count, false);
    // Each round places the filters whose downstream neighbours are all placed. For source 0,
    // splitter 1 and renderer 2 connected in a row, round one places 2, round two 1 and round
    // three 0, giving 2, 1, 0.
    while (order.size() < count) {
        bool progress = false;
        for (size_t i = 0; i < count; i++) {
            bool ready = !placed[i];
            for (size_t j : downstream[i]) {
                // A filter that feeds itself does not wait for itself.
                ready = ready && (placed[j] || j == i);
            }
            if (ready) {
                placed[i] = true;
                order.push_back(m_filters[i].Get());
                progress = true;
            }
        }
        // Pins never connect in a circle, but an odd filter must not hang the test.
        for (size_t i = 0; !progress && i < count; i++) {
            if (!placed[i]) {
                placed[i] = true;
                order.push_back(m_filters[i].Get());
            }
        }
    }
    return order;
}

ComPtr<IPin> TestGraph::FindPin(IBaseFilter *pFilter, LPCWSTR pName) {
    ComPtr<IPin> pPin;
    if (pFilter == nullptr || pFilter->FindPin(pName, pPin.Receive()) != S_OK) {
        pPin.Reset();
    }
    return pPin;
}

ComPtr<IPin> TestGraph::FindPin(IBaseFilter *pFilter, PIN_DIRECTION direction, int index) {
    if (pFilter == nullptr) {
        return ComPtr<IPin>();
    }
    for (const ComPtr<IPin> &pPin : PinsOf(pFilter)) {
        PIN_DIRECTION pinDirection = PINDIR_INPUT;
        // The index is tested last, so only pins of the wanted direction lower it. For index 1
        // among input, output A and output B, A lowers it to 0 and B is returned. A negative index
        // finds nothing.
        if (SUCCEEDED(pPin->QueryDirection(&pinDirection)) && pinDirection == direction &&
            index-- == 0) {
            return pPin;
        }
    }
    return ComPtr<IPin>();
}

bool TestGraph::Contains(IPin *pPin) const {
    const ComPtr<IUnknown> filter = Identity(FilterOf(pPin).Get());
    // Without this check, a pin that names no filter would be compared as a null identity.
    if (!filter) {
        return false;
    }
    for (const ComPtr<IBaseFilter> &pFilter : m_filters) {
        if (Identity(pFilter.Get()).Get() == filter.Get()) {
            return true;
        }
    }
    return false;
}

HRESULT TestGraph::PauseFilters() {
    HRESULT hr = S_OK;
    for (IBaseFilter *pFilter : StateChangeOrder()) {
        hr = Combine(hr, pFilter->Pause());
        // Leaves the filters before this one paused; cleaning up is up to Pause and Stop, which
        // both go on to StopFilters.
        if (FAILED(hr)) {
            return hr;
        }
    }
    return hr;
}

HRESULT TestGraph::RunFilters() {
    HRESULT hr = S_OK;
    for (IBaseFilter *pFilter : StateChangeOrder()) {
        // There is no reference clock, so the start time is simply 0.
        hr = Combine(hr, pFilter->Run(0));
        if (FAILED(hr)) {
            return hr;
        }
    }
    return hr;
}

HRESULT TestGraph::StopFilters() {
    HRESULT hr = S_OK;
    for (IBaseFilter *pFilter : StateChangeOrder()) {
        // Unlike pausing and running, this carries on after a failure so that each filter is told
        // to stop; Combine keeps the first failure.
        hr = Combine(hr, pFilter->Stop());
    }
    return hr;
}

}  // namespace fixture
