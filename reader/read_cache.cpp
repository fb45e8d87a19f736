#include "reader/read_cache.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

uint32_t ReadCached(uint32_t positionLow, uint32_t positionHigh, uint32_t length, void *buffer,
                    void *user) {
    const uint64_t position = uint64_t(positionHigh) << 32 | positionLow;
    if (length > 0x7FFFFFFFu || position > uint64_t(INT64_MAX)) {
        return FLV_E_IO;
    }
    return static_cast<CReadCache *>(user)->Read(LONGLONG(position), LONG(length),
                                                 static_cast<BYTE *>(buffer)) == S_OK
               ? FLV_OK
               : FLV_E_IO;
}

uint32_t CachedLength(uint64_t *total, uint64_t *available, void *user) {
    LONGLONG llTotal = 0;
    LONGLONG llAvailable = 0;
    if (static_cast<CReadCache *>(user)->Length(&llTotal, &llAvailable) != S_OK) {
        return FLV_E_IO;
    }
    *total = uint64_t(llTotal);
    *available = uint64_t(llAvailable);
    return FLV_OK;
}

}  // namespace

CReadCache::~CReadCache() {
    Attach(nullptr);
}

void CReadCache::Attach(IAsyncReader *reader) {
    if (reader != nullptr) {
        reader->AddRef();
    }
    if (m_pReader != nullptr) {
        m_pReader->Release();
    }
    m_pReader = reader;
    if (reader == nullptr) {
        FreeBlocks();
    } else {
        DropBlocks();
    }
    m_llTotal = 0;
    m_llAvailable = 0;
    m_llLastPosition = 0;
    m_llDirectEnd = -1;
    m_pDirectFrom = nullptr;
    m_cbDirectFill = 0;
}

HRESULT CReadCache::Read(LONGLONG llPosition, LONG lLength, BYTE *pBuffer) {
    // Most reads are a few bytes after the last one (blocks exist only while a reader does).
    Block *recent = m_pRecent;
    if (recent != nullptr && lLength > 0 && pBuffer != nullptr && llPosition >= recent->llStart &&
        llPosition - recent->llStart <= recent->cbLength - lLength) {
        Serve(recent, llPosition, lLength, pBuffer);
        return S_OK;
    }
    if (m_pReader == nullptr) {
        return E_UNEXPECTED;
    }
    // Anything out of the ordinary is the reader's to answer, exactly as without the cache.
    if (llPosition < 0 || lLength <= 0 || pBuffer == nullptr || llPosition > INT64_MAX - lLength) {
        return ReadDirect(llPosition, lLength, pBuffer);
    }
    const LONGLONG llEnd = llPosition + lLength;
    Block *block = Find(llPosition, llEnd);
    if (block != nullptr) {
        Serve(block, llPosition, lLength, pBuffer);
        return S_OK;
    }
    if (lLength > kLargestCachedRead || llEnd > m_llAvailable) {
        return ReadDirect(llPosition, lLength, pBuffer);
    }
    return ReadThroughBlock(llPosition, lLength, pBuffer);
}

HRESULT CReadCache::Length(LONGLONG *pTotal, LONGLONG *pAvailable) {
    if (m_pReader == nullptr) {
        return E_UNEXPECTED;
    }
    const HRESULT hr = m_pReader->Length(pTotal, pAvailable);
    if (SUCCEEDED(hr) && pTotal != nullptr && pAvailable != nullptr) {
        const LONGLONG llAvailable = std::max<LONGLONG>(*pAvailable, 0);
        // Whatever changed may have changed bytes already cached.
        if (*pTotal != m_llTotal || llAvailable != m_llAvailable) {
            DropBlocks();
        }
        m_llTotal = *pTotal;
        m_llAvailable = llAvailable;
    }
    return hr;
}

CReadCache::Block *CReadCache::Find(LONGLONG llStart, LONGLONG llEnd) {
    const auto holds = [llStart, llEnd](const Block &block) {
        return llStart >= block.llStart && llEnd <= block.llStart + block.cbLength;
    };
    if (m_pRecent != nullptr && holds(*m_pRecent)) {
        return m_pRecent;
    }
    for (Block &block : m_Blocks) {
        if (holds(block)) {
            return &block;
        }
    }
    return nullptr;
}

void CReadCache::Serve(Block *block, LONGLONG llPosition, LONG lLength, BYTE *pBuffer) {
    const BYTE *bytes = block->pData + (llPosition - block->llStart);
    // Header fields are one to four bytes: too few for a call to memcpy to pay.
    if (lLength <= 4) {
        for (LONG i = 0; i < lLength; i++) {
            pBuffer[i] = bytes[i];
        }
    } else {
        std::memcpy(pBuffer, bytes, size_t(lLength));
    }
    block->llServedStart = std::min(block->llServedStart, llPosition);
    block->llServedEnd = std::max(block->llServedEnd, llPosition + lLength);
    block->nLastUse = ++m_nUseClock;
    m_pRecent = block;
    m_llLastPosition = llPosition;
}

HRESULT CReadCache::ReadDirect(LONGLONG llPosition, LONG lLength, BYTE *pBuffer) {
    // A payload read straight after the tag header a block served carries that block's scan on.
    Block *from = nullptr;
    for (Block &block : m_Blocks) {
        if (block.cbLength > 0 && llPosition == block.llServedEnd) {
            from = &block;
            break;
        }
    }
    const HRESULT hr = m_pReader->SyncRead(llPosition, lLength, pBuffer);
    m_llLastPosition = llPosition;
    m_llDirectEnd = hr == S_OK && lLength > 0 ? llPosition + lLength : -1;
    m_pDirectFrom = from;
    m_cbDirectFill = from != nullptr ? from->cbFill : 0;
    return hr;
}

// One SyncRead fills a block with the bytes around the request, below the available length:
// ahead of it for a forward scan, behind it for a backward one. A read that carries on where a
// block's reads ended (a scan, or playback going from tag to tag) reads twice as far as that
// block did, and a forward one refills that same block; any other read ahead is short and
// takes the least recently used block, so that reads of tag headers spread over the file (a
// seek, the duration scan) read little more than those headers and leave the playback's block
// alone.
HRESULT CReadCache::ReadThroughBlock(LONGLONG llPosition, LONG lLength, BYTE *pBuffer) {
    const LONGLONG llEnd = llPosition + lLength;
    Block *carried = nullptr;
    LONG cbFill = kFirstFill;
    bool backward = llEnd <= m_llLastPosition;
    if (llPosition == m_llDirectEnd) {
        carried = m_pDirectFrom;
        cbFill = std::min(kBlockCapacity, std::max(kFirstFill, 2 * m_cbDirectFill));
        backward = false;
    } else {
        for (Block &block : m_Blocks) {
            if (block.cbLength == 0) {
                continue;
            }
            if (llPosition == block.llServedEnd) {
                // A forward scan leaves the bytes of a block it filled behind it.
                carried = block.bBackward ? nullptr : &block;
                backward = false;
            } else if (llEnd == block.llServedStart) {
                // The block is kept: a forward scan also looks just behind itself, at the
                // PreviousTagSize field before a candidate tag.
                backward = true;
            } else {
                continue;
            }
            cbFill = std::min(kBlockCapacity, 2 * block.cbFill);
            break;
        }
    }
    const LONG cbWanted = std::max(cbFill, lLength);
    LONGLONG llStart = llPosition;
    if (backward) {
        // The tags are still read forward: the header after a PreviousTagSize field comes with it.
        const LONGLONG llAfter = std::min(m_llAvailable, llEnd + kBackwardOverhang);
        llStart = std::min(llPosition, std::max<LONGLONG>(0, llAfter - cbWanted));
    }
    const LONGLONG llStop = m_llAvailable - llStart < cbWanted ? m_llAvailable : llStart + cbWanted;

    Block *block = carried != nullptr ? carried : Victim();
    if (block->pData == nullptr) {
        block->pData = new (std::nothrow) BYTE[kBlockCapacity];
        if (block->pData == nullptr) {
            return ReadDirect(llPosition, lLength, pBuffer);
        }
    }
    block->cbLength = 0;
    const HRESULT hr = m_pReader->SyncRead(llStart, LONG(llStop - llStart), block->pData);
    if (hr == S_FALSE) {
        // The reader holds less than it reported: cache nothing until it reports again, and
        // answer the request as it stands.
        DropBlocks();
        m_llAvailable = 0;
        return ReadDirect(llPosition, lLength, pBuffer);
    }
    if (hr != S_OK) {
        m_llLastPosition = llPosition;
        m_llDirectEnd = -1;
        return hr;
    }
    block->llStart = llStart;
    block->cbLength = LONG(llStop - llStart);
    block->cbFill = cbFill;
    block->bBackward = backward;
    block->llServedStart = llPosition;
    block->llServedEnd = llPosition;
    m_llDirectEnd = -1;
    Serve(block, llPosition, lLength, pBuffer);
    return S_OK;
}

CReadCache::Block *CReadCache::Victim() {
    Block *victim = &m_Blocks[0];
    for (Block &block : m_Blocks) {
        if (block.cbLength == 0) {
            return &block;
        }
        if (block.nLastUse < victim->nLastUse) {
            victim = &block;
        }
    }
    return victim;
}

void CReadCache::DropBlocks() {
    for (Block &block : m_Blocks) {
        block.cbLength = 0;
    }
    m_pRecent = nullptr;
}

void CReadCache::FreeBlocks() {
    for (Block &block : m_Blocks) {
        delete[] block.pData;
        block = Block();
    }
    m_pRecent = nullptr;
}

FlvByteSource CReadCache::ByteSource(FlvLogFunc log, void *logUser) {
    return FlvByteSource{ReadCached, CachedLength, this, log, logUser};
}
