// The engine's byte source over an IStream, for the classes the shell hands a stream to. It reads
// through the stream's Seek and Read only, behind the read cache of the filter's input pin, so
// that an open over a stream makes the same reads as the filter's open over the file source:
// each a Seek (none where the last Read ended) and one Read, more only when the stream hands out
// fewer bytes than asked before its end. The length is asked once, by a Seek to the end, and
// taken as the stream's for as long as it is served.
// The source takes no lock: its caller serialises every call.
#ifndef OSTREL_READER_STREAM_SOURCE_H
#define OSTREL_READER_STREAM_SOURCE_H

#include "engine/flv.h"
#include "platform/property_system.h"
#include "reader/read_cache.h"

class CStreamSource {
public:
    CStreamSource();
    ~CStreamSource();
    CStreamSource(const CStreamSource &) = delete;
    CStreamSource &operator=(const CStreamSource &) = delete;

    // Serves `stream` from now on, holding one reference on it, and learns its length; a failing
    // Seek is returned and nothing is served. Null lets go of the stream.
    HRESULT Attach(IStream *stream);
    // For FlvOpen: valid while this object lives; its reads fail while no stream is served.
    FlvByteSource Source();
    // The first failure the stream itself reported to a Seek or Read since Attach, S_OK when
    // none: what lay behind an engine's FLV_E_IO, as opposed to data that ended.
    HRESULT StreamFailure() const { return m_reader.failure; }

private:
    // The stream as the read cache reads a source: SyncRead and Length; nothing else is asked.
    class CStreamReader final : public IAsyncReader {
    public:
        STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
        // Owned by the source, which outlives the cache's reference.
        STDMETHODIMP_(ULONG) AddRef() override { return 2; }
        STDMETHODIMP_(ULONG) Release() override { return 1; }
        STDMETHODIMP RequestAllocator(IMemAllocator *pPreferred, ALLOCATOR_PROPERTIES *pProps,
                                      IMemAllocator **ppActual) override;
        STDMETHODIMP Request(IMediaSample *pSample, DWORD_PTR dwUser) override;
        STDMETHODIMP WaitForNext(DWORD dwTimeout, IMediaSample **ppSample,
                                 DWORD_PTR *pdwUser) override;
        STDMETHODIMP SyncReadAligned(IMediaSample *pSample) override;
        STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE *pBuffer) override;
        STDMETHODIMP Length(LONGLONG *pTotal, LONGLONG *pAvailable) override;
        STDMETHODIMP BeginFlush() override;
        STDMETHODIMP EndFlush() override;

        HRESULT Note(HRESULT hr);

        IStream *stream = nullptr;  // one reference held while served
        LONGLONG length = 0;
        LONGLONG position = -1;  // where the stream stands; -1 when not known
        HRESULT failure = S_OK;
    };

    CStreamReader m_reader;
    CReadCache m_cache;
};

#endif
