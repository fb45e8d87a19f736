/*
 * Implements a read-only COM stream whose reads and seeks share one position, so each read carries
 * on where the last read or seek left off. The object owns its file and lives until its reference
 * count reaches zero. Reads go to the file at an explicit offset, and the size is asked of the
 * file anew for each seek from the end and each Stat.
 */
#include "tools/file_stream.h"

#include <cstring>
#include <new>

namespace flvsplit {

// The file comes by value, so when allocation fails it is destroyed with the parameter and the
// caller has nothing to clean up.
HRESULT CFileStream::Create(std::unique_ptr<ReadOnlyFile> file, CFileStream **ppStream) {
    if (ppStream == nullptr || file == nullptr) {
        return E_POINTER;
    }
    *ppStream = new (std::nothrow) CFileStream(std::move(file));
    return *ppStream != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CFileStream::QueryInterface(REFIID riid, void **ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
        *ppv = static_cast<IStream *>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CFileStream::AddRef() {
    return ++m_cRef;
}

STDMETHODIMP_(ULONG) CFileStream::Release() {
    // Keeps the count in a local, since m_cRef is gone once the object has deleted itself.
    const ULONG count = --m_cRef;
    if (count == 0) {
        delete this;
    }
    return count;
}

STDMETHODIMP CFileStream::Read(void *pv, ULONG cb, ULONG *pcbRead) {
    if (pcbRead != nullptr) {
        *pcbRead = 0;
    }
    if (pv == nullptr && cb > 0) {
        return STG_E_INVALIDPOINTER;
    }
    ULONG done = 0;
    // One ReadAt may give fewer bytes than asked, so the loop runs until cb bytes are read or a
    // count of 0 marks the end. With 10 bytes left and cb 16 it reads 10, then 0, and returns
    // S_FALSE.
    while (done < cb) {
        const int64_t count =
            m_file->ReadAt(m_position, static_cast<BYTE *>(pv) + done, cb - done, &m_lastReadError);
        if (count < 0) {
            return STG_E_READFAULT;
        }
        if (count == 0) {
            break;
        }
        m_position += uint64_t(count);
        done += ULONG(count);
    }
    if (pcbRead != nullptr) {
        *pcbRead = done;
    }
    return done == cb ? S_OK : S_FALSE;
}

STDMETHODIMP CFileStream::Write(const void *, ULONG, ULONG *) {
    return STG_E_ACCESSDENIED;
}

STDMETHODIMP CFileStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                               ULARGE_INTEGER *plibNewPosition) {
    int64_t base = 0;
    if (dwOrigin == STREAM_SEEK_CUR) {
        base = int64_t(m_position);
    } else if (dwOrigin == STREAM_SEEK_END) {
        uint64_t size = 0;
        std::string error;
        if (!m_file->Size(&size, &error)) {
            return STG_E_READFAULT;
        }
        base = int64_t(size);
    } else if (dwOrigin != STREAM_SEEK_SET) {
        return STG_E_INVALIDFUNCTION;
    }
    const int64_t move = dlibMove.QuadPart;
    // Tests the bounds without forming a sum that overflows, and before m_position changes, so a
    // refused seek moves nothing. From 100, a move of -100 lands on 0 and -101 is refused.
    if ((move < 0 && base + move < 0) || (move > 0 && base > INT64_MAX - move)) {
        return STG_E_INVALIDFUNCTION;
    }
    m_position = uint64_t(base + move);
    if (plibNewPosition != nullptr) {
        plibNewPosition->QuadPart = m_position;
    }
    return S_OK;
}

STDMETHODIMP CFileStream::SetSize(ULARGE_INTEGER) {
    return STG_E_ACCESSDENIED;
}

STDMETHODIMP CFileStream::CopyTo(IStream *, ULARGE_INTEGER, ULARGE_INTEGER *, ULARGE_INTEGER *) {
    return E_NOTIMPL;
}

STDMETHODIMP CFileStream::Commit(DWORD) {
    return S_OK;
}

STDMETHODIMP CFileStream::Revert() {
    return S_OK;
}

STDMETHODIMP CFileStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    return STG_E_INVALIDFUNCTION;
}

STDMETHODIMP CFileStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    return STG_E_INVALIDFUNCTION;
}

STDMETHODIMP CFileStream::Stat(STATSTG *pstatstg, DWORD) {
    if (pstatstg == nullptr) {
        return STG_E_INVALIDPOINTER;
    }
    uint64_t size = 0;
    std::string error;
    if (!m_file->Size(&size, &error)) {
        return STG_E_READFAULT;
    }
    // Zeroes the fields not set below, so pwcsName is null whatever the flag asks for.
    std::memset(pstatstg, 0, sizeof *pstatstg);
    pstatstg->type = STGTY_STREAM;
    pstatstg->cbSize.QuadPart = size;
    pstatstg->grfMode = STGM_READ;
    return S_OK;
}

STDMETHODIMP CFileStream::Clone(IStream **ppstm) {
    if (ppstm != nullptr) {
        *ppstm = nullptr;
    }
    return E_NOTIMPL;
}

}  // namespace flvsplit
