// The native system memory allocator (CLSID_MemoryAllocator) and its media samples.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <vector>

#include "platform/win32.h"

namespace {

// Runs the system memory allocator through its COM interfaces, from sizing and committing the pool
// to lending samples and getting them back. The fixture creates a fresh allocator for each test;
// Prepare must come before Get or GetLater, because a buffer is lent after SetProperties and
// Commit have both succeeded. A sample from Get carries a reference that the test must release to
// return the buffer to the pool. The blocking tests hold the one buffer on the test thread while
// GetLater waits on a second thread, and both use the same allocator.
class AllocatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IMemAllocator, reinterpret_cast<void **>(&allocator_)),
                  S_OK);
    }

    void TearDown() override {
        // The pointer is null when creation failed, and also after
        // OutstandingSampleKeepsTheAllocatorAlive has given up the fixture's reference itself, so
        // a second Release is avoided here.
        if (allocator_ != nullptr) {
            allocator_->Decommit();
            allocator_->Release();
        }
    }

    // Sets and commits cBuffers buffers of cbBuffer bytes.
    void Prepare(LONG cBuffers, LONG cbBuffer) {
        // The members are, in order, buffer count, buffer size, alignment and prefix; an alignment
        // of 1 puts no limit on the address and a prefix of 0 reserves nothing in front of it.
        ALLOCATOR_PROPERTIES request = {cBuffers, cbBuffer, 1, 0};
        ALLOCATOR_PROPERTIES actual = {};
        ASSERT_EQ(allocator_->SetProperties(&request, &actual), S_OK);
        ASSERT_EQ(allocator_->Commit(), S_OK);
    }

    IMediaSample *Get() {
        IMediaSample *pSample = nullptr;
        // A fatal assertion needs a function returning void, so this one is non-fatal; after a
        // failed call the caller gets whatever pSample holds, which starts as null.
        EXPECT_EQ(allocator_->GetBuffer(&pSample, nullptr, nullptr, 0), S_OK);
        return pSample;
    }

    // GetBuffer on another thread; the sample it gets is released there at once.
    std::future<HRESULT> GetLater() {
        // The async policy forces a separate thread. A deferred call would run inside get() on the
        // test thread, and wait_for would report deferred instead of the timeout the tests look
        // for.
        return std::async(std::launch::async, [this] {
            IMediaSample *pSample = nullptr;
            const HRESULT hr = allocator_->GetBuffer(&pSample, nullptr, nullptr, 0);
            if (pSample != nullptr) {
                pSample->Release();
            }
            return hr;
        });
    }

    IMemAllocator *allocator_ = nullptr;
};

struct PropertiesCase {
    const char *name;
    ALLOCATOR_PROPERTIES request;
    HRESULT expected;
    LONG actualBuffer;
};

class AllocatorPropertiesTest : public AllocatorTest,
                                public ::testing::WithParamInterface<PropertiesCase> {};

TEST_P(AllocatorPropertiesTest, ChecksAndRoundsTheRequest) {
    const PropertiesCase &c = GetParam();
    ALLOCATOR_PROPERTIES request = c.request;
    ALLOCATOR_PROPERTIES actual = {};
    ASSERT_EQ(allocator_->SetProperties(&request, &actual), c.expected);
    if (FAILED(c.expected)) {
        return;
    }
    EXPECT_EQ(actual.cBuffers, c.request.cBuffers);
    EXPECT_EQ(actual.cbBuffer, c.actualBuffer);
    EXPECT_EQ(actual.cbAlign, c.request.cbAlign);
    EXPECT_EQ(actual.cbPrefix, c.request.cbPrefix);
    ALLOCATOR_PROPERTIES stored = {};
    ASSERT_EQ(allocator_->GetProperties(&stored), S_OK);
    EXPECT_EQ(stored.cbBuffer, c.actualBuffer);

    // The buffers honour the alignment and leave room for the prefix.
    ASSERT_EQ(allocator_->Commit(), S_OK);
    IMediaSample *pSample = Get();
    BYTE *pBuffer = nullptr;
    ASSERT_EQ(pSample->GetPointer(&pBuffer), S_OK);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pBuffer) % c.request.cbAlign, 0u);
    EXPECT_EQ(pSample->GetSize(), c.actualBuffer);
    // Writes the first byte of the prefix, which sits just before the pointer: index -8 with a
    // prefix of 8, or simply byte 0 of the buffer with none.
    pBuffer[-c.request.cbPrefix] = 1;
    pBuffer[c.actualBuffer - 1] = 1;
    pSample->Release();
}

// Size and prefix are rounded up together and the prefix is then taken off: 100 + 8 = 108 goes up
// to 112 for alignment 16, leaving 104. Without a prefix, 100 goes up to 128 for alignment 64.
// Rounding 0x7FFFFFFF up to a multiple of 4 gives 0x80000000, which no longer fits a LONG, so that
// request fails though its size was positive.
INSTANTIATE_TEST_SUITE_P(
    Cases, AllocatorPropertiesTest,
    ::testing::Values(PropertiesCase{"Plain", {2, 100, 1, 0}, S_OK, 100},
                      PropertiesCase{"RoundedToAlignment", {1, 100, 64, 0}, S_OK, 128},
                      PropertiesCase{"PrefixCountsInTheRounding", {1, 100, 16, 8}, S_OK, 104},
                      PropertiesCase{"AlignmentZero", {1, 100, 0, 0}, VFW_E_BADALIGN, 0},
                      PropertiesCase{"AlignmentNotAPowerOfTwo", {1, 100, 24, 0}, VFW_E_BADALIGN, 0},
                      PropertiesCase{"NegativeSize", {1, -1, 1, 0}, E_INVALIDARG, 0},
                      PropertiesCase{"NegativePrefix", {1, 100, 1, -4}, E_INVALIDARG, 0},
                      PropertiesCase{
                          "TooLargeOnceRounded", {1, 0x7FFFFFFF, 4, 0}, E_OUTOFMEMORY, 0}),
    [](const ::testing::TestParamInfo<PropertiesCase> &info) { return info.param.name; });

TEST_F(AllocatorTest, PropertiesAreFixedWhileCommittedOrLent) {
    IMediaSample *pSample = nullptr;
    EXPECT_EQ(allocator_->Commit(), VFW_E_SIZENOTSET);
    EXPECT_EQ(allocator_->GetBuffer(&pSample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    EXPECT_EQ(pSample, nullptr);

    Prepare(1, 10);
    ALLOCATOR_PROPERTIES request = {2, 20, 1, 0};
    ALLOCATOR_PROPERTIES actual = {};
    EXPECT_EQ(allocator_->SetProperties(&request, &actual), VFW_E_ALREADY_COMMITTED);
    pSample = Get();
    // Decommit succeeds with a sample still out, but the properties stay locked until that sample
    // is released: the error merely changes from already committed to buffers outstanding.
    ASSERT_EQ(allocator_->Decommit(), S_OK);
    EXPECT_EQ(allocator_->SetProperties(&request, &actual), VFW_E_BUFFERS_OUTSTANDING);
    pSample->Release();
    EXPECT_EQ(allocator_->SetProperties(&request, &actual), S_OK);
    EXPECT_EQ(allocator_->SetProperties(nullptr, &actual), E_POINTER);
}

TEST_F(AllocatorTest, GetBufferWaitsUntilASampleComesBack) {
    Prepare(1, 16);
    IMediaSample *pHeld = Get();
    IMediaSample *pNone = nullptr;
    EXPECT_EQ(allocator_->GetBuffer(&pNone, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);

    std::future<HRESULT> waiting = GetLater();
    // Still no result after 50 ms means that the call is blocked in the pool; the Release below is
    // what lets it finish.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    pHeld->Release();
    EXPECT_EQ(waiting.get(), S_OK);
}

TEST_F(AllocatorTest, DecommitWakesEveryWaiter) {
    Prepare(1, 16);
    IMediaSample *pHeld = Get();
    std::future<HRESULT> first = GetLater();
    std::future<HRESULT> second = GetLater();
    // Waiting on the first is enough. If the second thread reaches GetBuffer after the decommit,
    // it finds the allocator uncommitted and returns the same error.
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

    ASSERT_EQ(allocator_->Decommit(), S_OK);
    EXPECT_EQ(first.get(), VFW_E_NOT_COMMITTED);
    EXPECT_EQ(second.get(), VFW_E_NOT_COMMITTED);

    // The sample still out stays usable, and a new commit lends it again once it is back.
    BYTE *pBuffer = nullptr;
    ASSERT_EQ(pHeld->GetPointer(&pBuffer), S_OK);
    pBuffer[15] = 7;
    pHeld->Release();
    ASSERT_EQ(allocator_->Commit(), S_OK);
    Get()->Release();
}

TEST_F(AllocatorTest, OutstandingSampleKeepsTheAllocatorAlive) {
    Prepare(2, 8);
    IMediaSample *pSample = Get();
    allocator_->Decommit();
    allocator_->Release();
    // Clearing the pointer keeps TearDown from using the reference just released. From here on the
    // sample alone keeps its buffer memory valid.
    allocator_ = nullptr;
    BYTE *pBuffer = nullptr;
    ASSERT_EQ(pSample->GetPointer(&pBuffer), S_OK);
    pBuffer[0] = 1;
    EXPECT_EQ(pSample->Release(), 0u);
}

TEST_F(AllocatorTest, SampleKeepsItsPropertiesUntilItComesBack) {
    Prepare(1, 32);
    REFERENCE_TIME start = 100;
    REFERENCE_TIME stop = 0;
    IMediaSample *pSample = nullptr;
    ASSERT_EQ(allocator_->GetBuffer(&pSample, &start, nullptr, 0), S_OK);

    // A start without a stop reads back with a stop one unit later.
    REFERENCE_TIME readStart = 0;
    // The return value tells an invented stop from a real one: start 100 gives 101 here, and S_OK
    // comes back once a stop has been set.
    EXPECT_EQ(pSample->GetTime(&readStart, &stop), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(readStart, 100);
    EXPECT_EQ(stop, 101);
    stop = 200;
    ASSERT_EQ(pSample->SetTime(&start, &stop), S_OK);
    EXPECT_EQ(pSample->GetTime(&readStart, &stop), S_OK);
    EXPECT_EQ(stop, 200);
    // The latest possible start has no later stop to report.
    REFERENCE_TIME latest = INT64_MAX;
    ASSERT_EQ(pSample->SetTime(&latest, nullptr), S_OK);
    EXPECT_EQ(pSample->GetTime(&readStart, &stop), VFW_S_NO_STOP_TIME);
    // INT64_MAX + 1 would overflow, so the stop equals the start.
    EXPECT_EQ(stop, INT64_MAX);
    ASSERT_EQ(pSample->SetTime(nullptr, nullptr), S_OK);
    EXPECT_EQ(pSample->GetTime(&readStart, &stop), VFW_E_SAMPLE_TIME_NOT_SET);

    LONGLONG mediaStart = 5;
    LONGLONG mediaStop = 6;
    EXPECT_EQ(pSample->GetMediaTime(&mediaStart, &mediaStop), VFW_E_MEDIA_TIME_NOT_SET);
    // Media times are set as a pair or cleared as a pair; unlike SetTime, a start alone is
    // refused.
    EXPECT_EQ(pSample->SetMediaTime(&mediaStart, nullptr), E_POINTER);
    ASSERT_EQ(pSample->SetMediaTime(&mediaStart, &mediaStop), S_OK);
    mediaStart = mediaStop = 0;
    EXPECT_EQ(pSample->GetMediaTime(&mediaStart, &mediaStop), S_OK);
    EXPECT_EQ(mediaStart, 5);
    EXPECT_EQ(mediaStop, 6);
    ASSERT_EQ(pSample->SetMediaTime(nullptr, nullptr), S_OK);
    EXPECT_EQ(pSample->GetMediaTime(&mediaStart, &mediaStop), VFW_E_MEDIA_TIME_NOT_SET);

    EXPECT_EQ(pSample->GetActualDataLength(), 32);
    EXPECT_EQ(pSample->SetActualDataLength(33), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(pSample->SetActualDataLength(-1), VFW_E_BUFFER_OVERFLOW);
    ASSERT_EQ(pSample->SetActualDataLength(12), S_OK);
    EXPECT_EQ(pSample->GetActualDataLength(), 12);

    ASSERT_EQ(pSample->SetSyncPoint(TRUE), S_OK);
    ASSERT_EQ(pSample->SetPreroll(TRUE), S_OK);
    ASSERT_EQ(pSample->SetDiscontinuity(TRUE), S_OK);
    EXPECT_EQ(pSample->IsSyncPoint(), S_OK);
    EXPECT_EQ(pSample->IsPreroll(), S_OK);
    EXPECT_EQ(pSample->IsDiscontinuity(), S_OK);

    AM_MEDIA_TYPE *pType = nullptr;
    EXPECT_EQ(pSample->GetMediaType(&pType), S_FALSE);
    EXPECT_EQ(pType, nullptr);
    BYTE format[3] = {1, 2, 3};
    AM_MEDIA_TYPE type = {};
    type.majortype = MEDIATYPE_Audio;
    type.cbFormat = sizeof(format);
    type.pbFormat = format;
    ASSERT_EQ(pSample->SetMediaType(&type), S_OK);
    format[0] = 9;  // the sample keeps its own copy
    ASSERT_EQ(pSample->GetMediaType(&pType), S_OK);
    ASSERT_NE(pType, nullptr);
    EXPECT_TRUE(IsEqualGUID(pType->majortype, MEDIATYPE_Audio));
    ASSERT_EQ(pType->cbFormat, 3u);
    EXPECT_EQ(pType->pbFormat[0], 1);
    // GetMediaType hands over a copy that the caller frees, the format block first because its
    // pointer lives in the structure.
    CoTaskMemFree(pType->pbFormat);
    CoTaskMemFree(pType);

    pSample->Release();
    // With one buffer in the pool this must be the same sample, so the checks below show that its
    // return wiped the times, length, flags and type.
    pSample = Get();
    EXPECT_EQ(pSample->GetTime(&readStart, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(pSample->GetActualDataLength(), 32);
    EXPECT_EQ(pSample->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(pSample->IsPreroll(), S_FALSE);
    EXPECT_EQ(pSample->IsDiscontinuity(), S_FALSE);
    EXPECT_EQ(pSample->GetMediaType(&pType), S_FALSE);
    pSample->Release();
}

TEST_F(AllocatorTest, LendsEachBufferOnce) {
    Prepare(3, 4);
    std::vector<IMediaSample *> samples;
    std::vector<BYTE *> buffers;
    for (int i = 0; i < 3; i++) {
        samples.push_back(Get());
        BYTE *pBuffer = nullptr;
        ASSERT_EQ(samples.back()->GetPointer(&pBuffer), S_OK);
        for (BYTE *pOther : buffers) {
            EXPECT_NE(pOther, pBuffer);
        }
        buffers.push_back(pBuffer);
    }
    IMediaSample *pNone = nullptr;
    EXPECT_EQ(allocator_->GetBuffer(&pNone, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    EXPECT_EQ(allocator_->ReleaseBuffer(nullptr), E_POINTER);

    // A sample comes back when its last reference goes, whichever interface holds it.
    IUnknown *pUnknown = nullptr;
    ASSERT_EQ(samples[0]->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&pUnknown)), S_OK);
    // Two references exist after QueryInterface, so this leaves one and the buffer stays out; the
    // Release through IUnknown is the one that returns it.
    EXPECT_EQ(samples[0]->Release(), 1u);
    EXPECT_EQ(allocator_->GetBuffer(&pNone, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    EXPECT_EQ(pUnknown->Release(), 0u);
    ASSERT_EQ(allocator_->GetBuffer(&samples[0], nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    for (IMediaSample *pSample : samples) {
        pSample->Release();
    }
}

}  // namespace
