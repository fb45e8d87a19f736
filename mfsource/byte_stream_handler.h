// The byte-stream handler Media Foundation's source resolver creates for FLV data: it opens the
// media source on a work queue, so that the caller's thread never waits for the file. Windows
// only.
#ifndef OSTREL_MFSOURCE_BYTE_STREAM_HANDLER_H
#define OSTREL_MFSOURCE_BYTE_STREAM_HANDLER_H

#include <vector>

#include "mfsource/mf_functions.h"
#include "platform/platform.h"

class COpenRequest;

class CByteStreamHandler final : public CUnknown, public IMFByteStreamHandler {
public:
    // The class factory's creation function; fails where Media Foundation is missing.
    static CUnknown *CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT *phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // MF_RESOLUTION_MEDIASOURCE only: a handler of FLV makes no byte streams.
    STDMETHODIMP BeginCreateObject(IMFByteStream *pByteStream, LPCWSTR pwszURL, DWORD dwFlags,
                                   IPropertyStore *pProps, IUnknown **ppIUnknownCancelCookie,
                                   IMFAsyncCallback *pCallback, IUnknown *punkState) override;
    STDMETHODIMP EndCreateObject(IMFAsyncResult *pResult, MF_OBJECT_TYPE *pObjectType,
                                 IUnknown **ppObject) override;
    STDMETHODIMP CancelObjectCreation(IUnknown *pIUnknownCancelCookie) override;
    // The file header, which tells FLV from anything else.
    STDMETHODIMP GetMaxNumberOfBytesRequiredForResolution(QWORD *pqwBytes) override;

    // For a request that has finished: it is no longer cancelled through this handler.
    void Forget(COpenRequest *request);

private:
    CByteStreamHandler(LPUNKNOWN pUnk, const MfFunctions *mf);
    ~CByteStreamHandler() override;

    const MfFunctions *const m_mf;
    CCritSec m_lock;
    std::vector<COpenRequest *> m_requests;  // one reference each, until they finish
};

#endif
