// A renderer that takes one major type and discards what it receives. Added to a graph before
// RenderFile, it gives each of the splitter's streams somewhere to end although Wine has no
// decoder for them; Wine's own Null Renderer cannot serve here, because it takes any type and
// so would swallow the file source's byte stream before any splitter is tried.
#ifndef OSTREL_TESTS_WINDOWS_TYPED_RENDERER_H
#define OSTREL_TESTS_WINDOWS_TYPED_RENDERER_H

#include <windows.h>
#include <wrl/client.h>

// After <windows.h>.
#include <dshow.h>

namespace winetest {

class TypedRenderer final : public IBaseFilter {
public:
    // Created with one reference.
    explicit TypedRenderer(const GUID &majorType);
    TypedRenderer(const TypedRenderer &) = delete;
    TypedRenderer &operator=(const TypedRenderer &) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP GetClassID(CLSID *pClassID) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE *State) override;
    STDMETHODIMP SetSyncSource(IReferenceClock *pClock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock **pClock) override;
    STDMETHODIMP EnumPins(IEnumPins **ppEnum) override;
    STDMETHODIMP FindPin(LPCWSTR Id, IPin **ppPin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO *pInfo) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph *pGraph, LPCWSTR pName) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR *pVendorInfo) override;

private:
    class InputPin final : public IPin, public IMemInputPin {
    public:
        explicit InputPin(TypedRenderer *owner) : m_owner(owner) {}

        STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;

        STDMETHODIMP Connect(IPin *pReceivePin, const AM_MEDIA_TYPE *pmt) override;
        STDMETHODIMP ReceiveConnection(IPin *pConnector, const AM_MEDIA_TYPE *pmt) override;
        STDMETHODIMP Disconnect() override;
        STDMETHODIMP ConnectedTo(IPin **pPin) override;
        STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE *pmt) override;
        STDMETHODIMP QueryPinInfo(PIN_INFO *pInfo) override;
        STDMETHODIMP QueryDirection(PIN_DIRECTION *pPinDir) override;
        STDMETHODIMP QueryId(LPWSTR *Id) override;
        STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE *pmt) override;
        STDMETHODIMP EnumMediaTypes(IEnumMediaTypes **ppEnum) override;
        STDMETHODIMP QueryInternalConnections(IPin **apPin, ULONG *nPin) override;
        STDMETHODIMP EndOfStream() override;
        STDMETHODIMP BeginFlush() override;
        STDMETHODIMP EndFlush() override;
        STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

        STDMETHODIMP GetAllocator(IMemAllocator **ppAllocator) override;
        STDMETHODIMP NotifyAllocator(IMemAllocator *pAllocator, BOOL bReadOnly) override;
        STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES *pProps) override;
        STDMETHODIMP Receive(IMediaSample *pSample) override;
        STDMETHODIMP ReceiveMultiple(IMediaSample **pSamples, long nSamples,
                                     long *nSamplesProcessed) override;
        STDMETHODIMP ReceiveCanBlock() override;

        // Drops the connection and the copy of its media type.
        void Clear();

    private:
        TypedRenderer *const m_owner;
        Microsoft::WRL::ComPtr<IPin> m_connected;
        AM_MEDIA_TYPE m_mt = {};  // a copy with its own format block while connected
    };

    class PinEnumerator;

    ~TypedRenderer();

    volatile LONG m_refs = 1;
    const GUID m_majorType;
    InputPin m_pin;
    IFilterGraph *m_graph = nullptr;  // the graph holds the filter, not the other way round
    WCHAR m_name[MAX_FILTER_NAME] = {};
    FILTER_STATE m_state = State_Stopped;
};

}  // namespace winetest

#endif  // OSTREL_TESTS_WINDOWS_TYPED_RENDERER_H
