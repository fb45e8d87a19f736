// The stream flvsplit hands the property handler, as the shell hands it one of a file
// (SHCreateStreamOnFileEx): a read-only IStream over a file, with its own position.
#ifndef OSTREL_TOOLS_FILE_STREAM_H
#define OSTREL_TOOLS_FILE_STREAM_H

#include <atomic>
#include <memory>
#include <string>

#include "platform/property_system.h"
#include "tools/system.h"

namespace flvsplit {

// Read and Seek as a file stream answers them: Read stops at the end of the file (S_FALSE when
// it reads fewer bytes than asked), Seek goes anywhere at or after the start. Writing fails with
// STG_E_ACCESSDENIED; Stat gives the type and size only. One thread at a time.
class CFileStream final : public IStream {
public:
    // Takes over `file`; *ppStream holds one reference.
    static HRESULT Create(std::unique_ptr<ReadOnlyFile> file, CFileStream **ppStream);

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP Read(void *pv, ULONG cb, ULONG *pcbRead) override;
    STDMETHODIMP Write(const void *pv, ULONG cb, ULONG *pcbWritten) override;
    STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                      ULARGE_INTEGER *plibNewPosition) override;
    STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override;
    STDMETHODIMP CopyTo(IStream *pstm, ULARGE_INTEGER cb, ULARGE_INTEGER *pcbRead,
                        ULARGE_INTEGER *pcbWritten) override;
    STDMETHODIMP Commit(DWORD grfCommitFlags) override;
    STDMETHODIMP Revert() override;
    STDMETHODIMP LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                              DWORD dwLockType) override;
    STDMETHODIMP Stat(STATSTG *pstatstg, DWORD grfStatFlag) override;
    STDMETHODIMP Clone(IStream **ppstm) override;

    // The system's reason for the last read that failed; empty when none has.
    const std::string &LastReadError() const { return m_lastReadError; }

private:
    explicit CFileStream(std::unique_ptr<ReadOnlyFile> file) : m_file(std::move(file)) {}

    std::atomic<ULONG> m_cRef{1};
    const std::unique_ptr<ReadOnlyFile> m_file;
    uint64_t m_position = 0;
    std::string m_lastReadError;
};

}  // namespace flvsplit

#endif
