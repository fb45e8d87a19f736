#include "mfsource/media_stream.h"

#include "mfsource/media_source.h"

CMediaStream::CMediaStream(CMediaSource *source, IMFStreamDescriptor *descriptor, size_t index,
                           IMFMediaEventQueue *events)
    : CUnknown(NAME("FLV media stream"), nullptr),
      m_pSource(source),
      m_pDescriptor(descriptor),
      m_pEvents(events),
      m_index(index) {
    static_cast<IMFMediaSource *>(m_pSource)->AddRef();
    m_pDescriptor->AddRef();
    m_pEvents->AddRef();
}

CMediaStream::~CMediaStream() {
    Shutdown();
    m_pEvents->Release();
}

STDMETHODIMP CMediaStream::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
    if (riid == IID_IMFMediaStream || riid == IID_IMFMediaEventGenerator) {
        return GetInterface(static_cast<IMFMediaStream *>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CMediaStream::GetEvent(DWORD dwFlags, IMFMediaEvent **ppEvent) {
    return m_pEvents->GetEvent(dwFlags, ppEvent);
}

STDMETHODIMP CMediaStream::BeginGetEvent(IMFAsyncCallback *pCallback, IUnknown *punkState) {
    return m_pEvents->BeginGetEvent(pCallback, punkState);
}

STDMETHODIMP CMediaStream::EndGetEvent(IMFAsyncResult *pResult, IMFMediaEvent **ppEvent) {
    return m_pEvents->EndGetEvent(pResult, ppEvent);
}

STDMETHODIMP CMediaStream::QueueEvent(MediaEventType met, REFGUID guidExtendedType,
                                      HRESULT hrStatus, const PROPVARIANT *pvValue) {
    return m_pEvents->QueueEventParamVar(met, guidExtendedType, hrStatus, pvValue);
}

STDMETHODIMP CMediaStream::GetMediaSource(IMFMediaSource **ppMediaSource) {
    if (ppMediaSource == nullptr) {
        return E_POINTER;
    }
    *ppMediaSource = nullptr;
    CAutoLock lock(&m_lock);
    if (m_pSource == nullptr) {
        return MF_E_SHUTDOWN;
    }
    *ppMediaSource = m_pSource;
    (*ppMediaSource)->AddRef();
    return S_OK;
}

STDMETHODIMP CMediaStream::GetStreamDescriptor(IMFStreamDescriptor **ppStreamDescriptor) {
    if (ppStreamDescriptor == nullptr) {
        return E_POINTER;
    }
    *ppStreamDescriptor = nullptr;
    CAutoLock lock(&m_lock);
    if (m_pDescriptor == nullptr) {
        return MF_E_SHUTDOWN;
    }
    *ppStreamDescriptor = m_pDescriptor;
    m_pDescriptor->AddRef();
    return S_OK;
}

STDMETHODIMP CMediaStream::RequestSample(IUnknown *pToken) {
    CMediaSource *source = nullptr;
    {
        CAutoLock lock(&m_lock);
        if (m_pSource == nullptr) {
            return MF_E_SHUTDOWN;
        }
        source = m_pSource;
        static_cast<IMFMediaSource *>(source)->AddRef();
    }
    const HRESULT hr = source->RequestSample(m_index, pToken);
    static_cast<IMFMediaSource *>(source)->Release();
    return hr;
}

HRESULT CMediaStream::QueueObject(MediaEventType met, IUnknown *object) {
    return m_pEvents->QueueEventParamUnk(met, GUID_NULL, S_OK, object);
}

void CMediaStream::Shutdown() {
    CMediaSource *source = nullptr;
    IMFStreamDescriptor *descriptor = nullptr;
    {
        CAutoLock lock(&m_lock);
        source = m_pSource;
        descriptor = m_pDescriptor;
        m_pSource = nullptr;
        m_pDescriptor = nullptr;
    }
    if (source == nullptr) {
        return;
    }
    m_pEvents->Shutdown();
    descriptor->Release();
    static_cast<IMFMediaSource *>(source)->Release();
}
