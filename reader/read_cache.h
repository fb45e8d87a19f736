// The read cache of the input pin's byte source. The engine reads tag headers and codec fields
// one to four bytes at a time, and each IAsyncReader::SyncRead may cost a system call, so small
// reads are served from a few blocks read ahead. The reader's answers stay what they were:
// - a Read costs at most one SyncRead, and none while its bytes are in a block (two only when
//   the reader turns out to hold fewer bytes than it reported, after which nothing is cached
//   until it reports its length again);
// - a block holds only bytes below the available length the reader last reported, so a read
//   reaching further goes to the reader unchanged: it fails there as before, or succeeds once
//   a growing file has the bytes;
// - nothing is kept about bytes that could not be read, and any change of the reported lengths
//   drops every block.
// The cache takes no lock: its caller serialises every call (the filter's stream lock).
#ifndef OSTREL_READER_READ_CACHE_H
#define OSTREL_READER_READ_CACHE_H

#include <cstdint>

#include "engine/flv.h"
#include "platform/platform.h"

class CReadCache {
public:
    static constexpr int kBlockCount = 4;
    static constexpr LONG kBlockCapacity = 256 * 1024;
    // What a block reads after a jump; every read that carries on where a block's reads ended
    // doubles it, up to the capacity.
    static constexpr LONG kFirstFill = 4 * 1024;
    // Longer reads (whole payloads) go to the reader straight into the caller's buffer.
    static constexpr LONG kLargestCachedRead = kBlockCapacity / 2;
    // How far a block read for a backward scan reaches past the request.
    static constexpr LONG kBackwardOverhang = 32;

    CReadCache() = default;
    ~CReadCache();
    CReadCache(const CReadCache &) = delete;
    CReadCache &operator=(const CReadCache &) = delete;

    // Serves `reader` from now on, holding one reference on it; null lets go of the reader.
    // Either way the cache starts empty, with the available length unknown.
    void Attach(IAsyncReader *reader);

    // IAsyncReader::SyncRead of the attached reader; E_UNEXPECTED without one.
    HRESULT Read(LONGLONG llPosition, LONG lLength, BYTE *pBuffer);
    // IAsyncReader::Length of the attached reader; a success bounds the blocks by the available
    // count. E_UNEXPECTED without a reader.
    HRESULT Length(LONGLONG *pTotal, LONGLONG *pAvailable);
    // The engine's byte source over Read and Length, valid while the cache lives: FLV_OK only
    // when the answer is exactly S_OK, so a short read (S_FALSE) is a failure.
    FlvByteSource ByteSource(FlvLogFunc log = nullptr, void *logUser = nullptr);

private:
    struct Block {
        BYTE *pData = nullptr;  // kBlockCapacity bytes once the block is first filled
        LONGLONG llStart = 0;
        LONG cbLength = 0;       // 0: empty
        LONG cbFill = 0;         // the read-ahead this block was filled with
        bool bBackward = false;  // filled for a backward scan, ending at its request
        // The span the block's reads have covered, to tell a scan carrying on from a jump.
        LONGLONG llServedStart = 0;
        LONGLONG llServedEnd = 0;
        uint64_t nLastUse = 0;
    };

    Block *Find(LONGLONG llStart, LONGLONG llEnd);
    void Serve(Block *block, LONGLONG llPosition, LONG lLength, BYTE *pBuffer);
    HRESULT ReadDirect(LONGLONG llPosition, LONG lLength, BYTE *pBuffer);
    HRESULT ReadThroughBlock(LONGLONG llPosition, LONG lLength, BYTE *pBuffer);
    Block *Victim();
    void DropBlocks();
    void FreeBlocks();

    IAsyncReader *m_pReader = nullptr;  // one reference held while attached
    Block m_Blocks[kBlockCount];
    Block *m_pRecent = nullptr;  // the block the last read was served from
    uint64_t m_nUseClock = 0;
    // The reader's lengths as last reported; a zero available count caches nothing.
    LONGLONG m_llTotal = 0;
    LONGLONG m_llAvailable = 0;
    LONGLONG m_llLastPosition = 0;
    // Where the last successful direct read ended, and the block whose scan it carried on
    // with that block's read-ahead then.
    LONGLONG m_llDirectEnd = -1;
    Block *m_pDirectFrom = nullptr;
    LONG m_cbDirectFill = 0;
};

#endif
