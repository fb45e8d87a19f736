// The file source of flvsplit's graph: a filter with one output pin "Output" that offers
// IAsyncReader over a file, with the media type MEDIATYPE_Stream, as the framework's
// asynchronous file source does. Its subtype is the FLV stream subtype when the file begins with
// the FLV check bytes, otherwise MEDIASUBTYPE_NULL.
#ifndef OSTREL_TOOLS_FILE_READER_H
#define OSTREL_TOOLS_FILE_READER_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/platform.h"
#include "tools/system.h"

namespace flvsplit {

class CFileReader;

// Every IAsyncReader method may be called from any thread. Reads have no alignment
// requirement. Request completes the read at once; WaitForNext hands the requests back in
// order with their results. Samples carry byte positions as times (position x 10^7), and no
// reference is taken on a requested sample: it is the caller's until WaitForNext returns it.
// The length is the file's size at the time of the call, so a file that grows is seen growing.
// Small reads, as a demuxer without a cache makes for every header it parses, are served from
// one small block of the file read ahead; a read that reaches past the block's bytes reads the
// file again. Larger reads go to the file straight into the caller's buffer.
class CFileReaderPin : public CBasePin, public IAsyncReader {
public:
    CFileReaderPin(CFileReader *pFilter, CCritSec *pLock, const ReadOnlyFile *pFile, HRESULT *phr);

    DECLARE_IUNKNOWN
    // IAsyncReader besides the base's interfaces.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    HRESULT CheckMediaType(const CMediaType *pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType *pMediaType) override;

    // The preferred allocator when it takes the properties, otherwise a new one.
    STDMETHODIMP RequestAllocator(IMemAllocator *pPreferred, ALLOCATOR_PROPERTIES *pProps,
                                  IMemAllocator **ppActual) override;
    // VFW_E_WRONG_STATE while flushing.
    STDMETHODIMP Request(IMediaSample *pSample, DWORD_PTR dwUser) override;
    // The oldest completed request and its result; while flushing, VFW_E_WRONG_STATE, with the
    // sample when one is left to hand back. VFW_E_TIMEOUT when none completes in time.
    STDMETHODIMP WaitForNext(DWORD dwTimeout, IMediaSample **ppSample, DWORD_PTR *pdwUser) override;
    STDMETHODIMP SyncReadAligned(IMediaSample *pSample) override;
    // S_OK for all the bytes, S_FALSE for fewer (the end of the file), E_FAIL on a read error.
    STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE *pBuffer) override;
    // Total and available bytes are both the file's current size.
    STDMETHODIMP Length(LONGLONG *pTotal, LONGLONG *pAvailable) override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // The system's reason for the last read that failed; empty when none has.
    std::string LastReadError() const;

private:
    // Reads the bytes the sample's times designate into it.
    HRESULT ReadIntoSample(IMediaSample *pSample);
    HRESULT ReadAt(LONGLONG position, LONG length, BYTE *buffer, LONG *pcbRead);
    HRESULT ReadThroughBlock(LONGLONG position, LONG length, BYTE *buffer, LONG *pcbRead);
    // The file's ReadAt, noting the reason of a failure.
    int64_t ReadFile(LONGLONG position, LONG length, BYTE *buffer);

    const ReadOnlyFile *const m_pFile;
    std::mutex m_blockMutex;  // guards the read-ahead block
    std::vector<BYTE> m_block;
    LONGLONG m_blockStart = 0;
    LONG m_blockValid = 0;            // bytes of the block read from the file
    mutable std::mutex m_errorMutex;  // guards the member below
    std::string m_lastReadError;
    CAsyncRequests m_requests{CAsyncRequests::kWrongState};
};

class CFileReader : public CBaseFilter {
public:
    // Takes over `file`; *ppReader holds one reference.
    static HRESULT Create(std::unique_ptr<ReadOnlyFile> file, CFileReader **ppReader);
    ~CFileReader() override;

    int GetPinCount() override;
    CBasePin *GetPin(int n) override;

    // No reference is added.
    CFileReaderPin *OutputPin() const { return m_pPin; }
    const ReadOnlyFile *File() const { return m_pFile.get(); }

private:
    explicit CFileReader(std::unique_ptr<ReadOnlyFile> file);

    CCritSec m_csFilter;
    const std::unique_ptr<ReadOnlyFile> m_pFile;
    CFileReaderPin *m_pPin = nullptr;
};

}  // namespace flvsplit

#endif
