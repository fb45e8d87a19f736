/*
 * Opens an FLV media source asynchronously for the source resolver. BeginCreateObject wraps its
 * arguments in a COpenRequest, keeps it in a locked list and queues it; the work item opens the
 * source, hands the outcome to the caller's callback and has the handler forget the request.
 * EndCreateObject then takes the source out of the async result. The list holds a reference to
 * each request, and each request holds one to the handler, so both stay alive while an open is
 * under way.
 */
#include "mfsource/byte_stream_handler.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "engine/flv_format.h"
#include "mfsource/media_source.h"

// One BeginCreateObject: the open, run as a work item, and the caller's callback once it is
// done. Its IUnknown is the cancel cookie.
class COpenRequest final : public CUnknown, public IMFAsyncCallback {
public:
    COpenRequest(const MfFunctions &mf, CByteStreamHandler *handler, IMFByteStream *stream,
                 IMFAsyncCallback *callback, IUnknown *state)
        : CUnknown(NAME("FLV open request"), nullptr),
          m_mf(mf),
          m_pHandler(handler),
          m_pStream(stream),
          m_pCallback(callback),
          m_pState(state) {
        // The request outlives BeginCreateObject, so it keeps its own references to the interfaces
        // the work item will use. m_mf is a plain reference and has to stay valid for as long.
        static_cast<IMFByteStreamHandler *>(m_pHandler)->AddRef();
        m_pStream->AddRef();
        m_pCallback->AddRef();
        if (m_pState != nullptr) {
            m_pState->AddRef();
        }
    }

    ~COpenRequest() override {
        if (m_pState != nullptr) {
            m_pState->Release();
        }
        m_pCallback->Release();
        m_pStream->Release();
        static_cast<IMFByteStreamHandler *>(m_pHandler)->Release();
    }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override {
        if (riid == IID_IMFAsyncCallback) {
            return GetInterface(static_cast<IMFAsyncCallback *>(this), ppv);
        }
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP GetParameters(DWORD *, DWORD *) override { return E_NOTIMPL; }

    STDMETHODIMP Invoke(IMFAsyncResult *) override {
        CMediaSource *source = nullptr;
        HRESULT hr = MF_E_OPERATION_CANCELLED;
        // A cancel before the work item runs spares the open altogether.
        if (!m_bCancelled) {
            hr = CMediaSource::Open(m_mf, m_pStream, &source);
        }
        // A cancel during the open is noticed here, and the finished source must be shut down
        // before it is dropped. A cancel after this test has no effect.
        if (source != nullptr && m_bCancelled) {
            source->Shutdown();
            static_cast<IMFMediaSource *>(source)->Release();
            source = nullptr;
            hr = MF_E_OPERATION_CANCELLED;
        }
        IUnknown *object = source != nullptr ? static_cast<IMFMediaSource *>(source) : nullptr;
        IMFAsyncResult *result = nullptr;
        if (SUCCEEDED(m_mf.CreateAsyncResult(object, m_pCallback, m_pState, &result))) {
            result->SetStatus(hr);
            m_mf.InvokeCallback(result);
            result->Release();
        }
        // The async result keeps its own reference to the source, so the one from Open is given
        // back.
        if (object != nullptr) {
            object->Release();
        }
        // This may drop the last reference, so no member is touched afterwards.
        m_pHandler->Forget(this);
        return S_OK;
    }

    void Cancel() { m_bCancelled = true; }

private:
    const MfFunctions &m_mf;
    CByteStreamHandler *const m_pHandler;
    IMFByteStream *const m_pStream;
    IMFAsyncCallback *const m_pCallback;
    IUnknown *const m_pState;
    // Set by Cancel on a caller's thread and read by Invoke on the work queue without a lock,
    // hence atomic.
    std::atomic<bool> m_bCancelled{false};
};

CUnknown *CALLBACK CByteStreamHandler::CreateInstance(LPUNKNOWN pUnk, HRESULT *phr) {
    const MfFunctions *mf = GetMfFunctions();
    if (mf == nullptr) {
        *phr = E_NOTIMPL;
        return nullptr;
    }
    CByteStreamHandler *handler = new (std::nothrow) CByteStreamHandler(pUnk, mf);
    *phr = handler != nullptr ? S_OK : E_OUTOFMEMORY;
    return handler;
}

CByteStreamHandler::CByteStreamHandler(LPUNKNOWN pUnk, const MfFunctions *mf)
    : CUnknown(NAME("FLV byte-stream handler"), pUnk), m_mf(mf) {}

CByteStreamHandler::~CByteStreamHandler() = default;

STDMETHODIMP CByteStreamHandler::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
    if (riid == IID_IMFByteStreamHandler) {
        return GetInterface(static_cast<IMFByteStreamHandler *>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CByteStreamHandler::BeginCreateObject(IMFByteStream *pByteStream, LPCWSTR,
                                                   DWORD dwFlags, IPropertyStore *,
                                                   IUnknown **ppIUnknownCancelCookie,
                                                   IMFAsyncCallback *pCallback,
                                                   IUnknown *punkState) {
    if (ppIUnknownCancelCookie != nullptr) {
        *ppIUnknownCancelCookie = nullptr;
    }
    if (pByteStream == nullptr || pCallback == nullptr) {
        return E_POINTER;
    }
    if ((dwFlags & MF_RESOLUTION_MEDIASOURCE) == 0) {
        return E_INVALIDARG;
    }
    COpenRequest *request =
        new (std::nothrow) COpenRequest(*m_mf, this, pByteStream, pCallback, punkState);
    if (request == nullptr) {
        return E_OUTOFMEMORY;
    }
    // The list's reference; Forget gives it back.
    request->NonDelegatingAddRef();
    {
        CAutoLock lock(&m_lock);
        // Listed before it is queued, so that Forget finds the request even if the work item
        // finishes at once.
        m_requests.push_back(request);
    }
    // Taken before the work item is queued: the open may run to its end, and the request be
    // freed, before PutWorkItem returns.
    IUnknown *cookie = nullptr;
    if (ppIUnknownCancelCookie != nullptr) {
        request->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void **>(&cookie));
    }
    const HRESULT hr = m_mf->PutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD,
                                         static_cast<IMFAsyncCallback *>(request), nullptr);
    if (FAILED(hr)) {
        if (cookie != nullptr) {
            cookie->Release();
        }
        // The work item will not run, so the list's reference is dropped here instead of in
        // Invoke.
        Forget(request);
        return hr;
    }
    // The cookie's reference passes to the caller.
    if (ppIUnknownCancelCookie != nullptr) {
        *ppIUnknownCancelCookie = cookie;
    }
    return S_OK;
}

STDMETHODIMP CByteStreamHandler::EndCreateObject(IMFAsyncResult *pResult,
                                                 MF_OBJECT_TYPE *pObjectType, IUnknown **ppObject) {
    if (pResult == nullptr || pObjectType == nullptr || ppObject == nullptr) {
        return E_POINTER;
    }
    *pObjectType = MF_OBJECT_INVALID;
    *ppObject = nullptr;
    // The status set by Invoke: a failed or cancelled open ends here with the outputs marked
    // invalid and null.
    HRESULT hr = pResult->GetStatus();
    if (FAILED(hr)) {
        return hr;
    }
    IUnknown *object = nullptr;
    hr = pResult->GetObject(&object);
    if (FAILED(hr)) {
        return hr;
    }
    *pObjectType = MF_OBJECT_MEDIASOURCE;
    *ppObject = object;
    return S_OK;
}

STDMETHODIMP CByteStreamHandler::CancelObjectCreation(IUnknown *pIUnknownCancelCookie) {
    if (pIUnknownCancelCookie == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(&m_lock);
    for (COpenRequest *request : m_requests) {
        IUnknown *cookie = nullptr;
        request->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void **>(&cookie));
        // COM gives an object a single IUnknown pointer, so comparing it identifies the request.
        // The list's reference keeps the request alive after this release.
        cookie->Release();
        if (cookie == pIUnknownCancelCookie) {
            // Sets a flag and no more; the open ends with MF_E_OPERATION_CANCELLED if Invoke sees
            // it in time.
            request->Cancel();
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

STDMETHODIMP CByteStreamHandler::GetMaxNumberOfBytesRequiredForResolution(QWORD *pqwBytes) {
    if (pqwBytes == nullptr) {
        return E_POINTER;
    }
    *pqwBytes = FLV_FILE_HEADER_SIZE;
    return S_OK;
}

void CByteStreamHandler::Forget(COpenRequest *request) {
    {
        CAutoLock lock(&m_lock);
        const auto found = std::find(m_requests.begin(), m_requests.end(), request);
        // The reference is dropped once: a request no longer listed has been released already.
        if (found == m_requests.end()) {
            return;
        }
        m_requests.erase(found);
    }
    // Outside the lock, because the request's destructor releases the handler, which may destroy
    // it and m_lock with it.
    request->NonDelegatingRelease();
}
