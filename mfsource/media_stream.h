// One stream of the media source: its descriptor and event queue. Requests go to the source,
// whose work queue answers them with the samples and the end of the stream. Windows only.
#ifndef OSTREL_MFSOURCE_MEDIA_STREAM_H
#define OSTREL_MFSOURCE_MEDIA_STREAM_H

#include "mfsource/mf_functions.h"
#include "platform/platform.h"

class CMediaSource;

class CMediaStream final : public CUnknown, public IMFMediaStream {
public:
    // Holds a reference on the source and on the descriptor until Shutdown.
    CMediaStream(CMediaSource *source, IMFStreamDescriptor *descriptor, size_t index,
                 IMFMediaEventQueue *events);
    ~CMediaStream() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    STDMETHODIMP GetEvent(DWORD dwFlags, IMFMediaEvent **ppEvent) override;
    STDMETHODIMP BeginGetEvent(IMFAsyncCallback *pCallback, IUnknown *punkState) override;
    STDMETHODIMP EndGetEvent(IMFAsyncResult *pResult, IMFMediaEvent **ppEvent) override;
    STDMETHODIMP QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                            const PROPVARIANT *pvValue) override;

    STDMETHODIMP GetMediaSource(IMFMediaSource **ppMediaSource) override;
    STDMETHODIMP GetStreamDescriptor(IMFStreamDescriptor **ppStreamDescriptor) override;
    STDMETHODIMP RequestSample(IUnknown *pToken) override;

    // For the source: an event with an object as its value (a sample), and the end of every
    // call but those the event queue answers itself with MF_E_SHUTDOWN.
    HRESULT QueueObject(MediaEventType met, IUnknown *object);
    void Shutdown();

private:
    CCritSec m_lock;
    CMediaSource *m_pSource;  // null after Shutdown
    IMFStreamDescriptor *m_pDescriptor;
    IMFMediaEventQueue *const m_pEvents;
    const size_t m_index;
};

#endif
