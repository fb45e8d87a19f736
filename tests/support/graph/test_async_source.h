// An asynchronous reader source filter over bytes in memory: one output pin "Output" that
// offers IAsyncReader, as the framework's file source does. The available length can lag the
// total and grow, reads can be made to fail, and the reads are counted.
#ifndef OSTREL_TESTS_SUPPORT_GRAPH_TEST_ASYNC_SOURCE_H
#define OSTREL_TESTS_SUPPORT_GRAPH_TEST_ASYNC_SOURCE_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/platform.h"

namespace fixture {

class TestAsyncSourcePin;

// Reads behave as the file source's do: SyncRead and SyncReadAligned reaching past the
// available bytes copy what there is and return S_FALSE; Request completes at once (its
// result is what WaitForNext returns with the sample). Every member may be called from any
// thread.
class TestAsyncSource : public CBaseFilter {
public:
    static ComPtr<TestAsyncSource> FromBytes(std::vector<uint8_t> bytes);
    // The whole file, read now; null when it cannot be read.
    static ComPtr<TestAsyncSource> FromFile(const std::string &path);

    ~TestAsyncSource() override;

    int GetPinCount() override;
    CBasePin *GetPin(int n) override;

    // No reference is added to either.
    IPin *OutputPin() const;
    IAsyncReader *Reader() const;

    // The type the pin offers and accepts: MEDIATYPE_Stream with subtype GUID_NULL unless
    // set. Change it only while the pin is not connected.
    void SetMajorType(const GUID &majortype);
    void SetSubtype(const GUID &subtype);
    // A pin without IAsyncReader stands for an upstream filter that pushes its data.
    void SetOffersReader(bool offers);

    // The bytes that can be read now, clamped to the total; initially all of them.
    void SetAvailable(uint64_t available);
    uint64_t Available() const;
    uint64_t Total() const;
    // What Length returns; with a failure code it leaves its out-parameters alone.
    void SetLengthResult(HRESULT hr);

    // Reads of any kind are counted together: read number n (counted from 1 from now on)
    // fails; 0 disables. A failed read copies nothing.
    void FailReadNumber(uint64_t n);
    void FailAllReads(bool fail);
    // The result of a failed read; E_FAIL unless set.
    void SetReadFailure(HRESULT hr);

    uint64_t ReadCount() const;      // SyncRead, SyncReadAligned and Request calls that read
    uint64_t SyncReadCount() const;  // SyncRead calls that read
    uint64_t BytesRead() const;      // bytes copied by reads of any kind
    uint64_t LengthCount() const;    // Length calls

private:
    friend class TestAsyncSourcePin;

    explicit TestAsyncSource(std::vector<uint8_t> bytes);

    // Copies up to length bytes at position into buffer and reports the count in *pcbCopied;
    // S_OK for all of them, S_FALSE for fewer, or the injected failure.
    HRESULT ReadAt(LONGLONG position, LONG length, BYTE *buffer, bool syncRead, LONG *pcbCopied);
    HRESULT QueryLength(LONGLONG *pTotal, LONGLONG *pAvailable);

    CCritSec m_csFilter;  // the filter lock
    TestAsyncSourcePin *m_pPin = nullptr;

    mutable std::mutex m_mutex;  // guards everything below
    const std::vector<uint8_t> m_data;
    uint64_t m_cbAvailable;
    HRESULT m_hrLength = S_OK;
    HRESULT m_hrReadFailure = E_FAIL;
    bool m_bFailAllReads = false;
    uint64_t m_nFailingRead = 0;  // the value of m_cReads that fails; 0 for none
    uint64_t m_cReads = 0;
    uint64_t m_cSyncReads = 0;
    uint64_t m_cbRead = 0;
    uint64_t m_cLengthCalls = 0;
};

}  // namespace fixture

#endif
