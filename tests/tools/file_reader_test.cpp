// flvsplit's file source: IAsyncReader over a file, synchronous and requested reads from any
// thread, the length of a growing file, flushing, and the type its pin offers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "platform/com_ptr.h"
#include "register/setup_data.h"
#include "tests/support/files.h"
#include "tools/file_reader.h"

namespace {

using flvsplit::CFileReader;
using flvsplit::ReadOnlyFile;

// IAsyncReader samples carry byte positions as times, one second per byte: position 100 becomes
// 1000000000.
const LONGLONG kUnits = 10000000;

// The second term keeps the bytes from repeating every 256: position 0 gives 0, position 256 gives
// 1. A read from the wrong offset therefore shows up.
uint8_t PatternByte(uint64_t position) {
    return uint8_t(position * 7 + position / 251);
}

std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++) {
        bytes[i] = PatternByte(i);
    }
    return bytes;
}

class FileReaderTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.ok());
        path_ = scratch_.File("data.bin");
        fixture::WriteWholeFile(path_, Pattern(1000));
        Open(path_);
    }

    // Can be called again within a test to switch reader_ and async_ to another file. The asserts
    // leave only this function, not the calling test.
    void Open(const std::string &path) {
        auto file = std::make_unique<ReadOnlyFile>();
        std::string error;
        ASSERT_TRUE(file->Open(path, &error)) << error;
        ASSERT_EQ(CFileReader::Create(std::move(file), reader_.Receive()), S_OK);
        // The reading interface is asked of the output pin, not of the filter.
        reader_->OutputPin()->QueryInterface(IID_IAsyncReader, async_.ReceiveVoid());
        ASSERT_TRUE(async_);
    }

    // A committed allocator with two 256-byte buffers, of the reader's choosing.
    ComPtr<IMemAllocator> Allocator() {
        ALLOCATOR_PROPERTIES request = {2, 256, 1, 0};
        ComPtr<IMemAllocator> allocator;
        EXPECT_EQ(async_->RequestAllocator(nullptr, &request, allocator.Receive()), S_OK);
        if (allocator) {
            EXPECT_EQ(allocator->Commit(), S_OK);
        }
        return allocator;
    }

    // Encodes the wanted range in the sample times: 900 and 200 give 9000000000 to 11000000000.
    // GetBuffer waits while both buffers are in use, so a test can hold at most two samples.
    static ComPtr<IMediaSample> SampleFor(IMemAllocator *allocator, LONGLONG position,
                                          LONGLONG length) {
        ComPtr<IMediaSample> sample;
        EXPECT_EQ(allocator->GetBuffer(sample.Receive(), nullptr, nullptr, 0), S_OK);
        REFERENCE_TIME start = position * kUnits;
        REFERENCE_TIME stop = (position + length) * kUnits;
        sample->SetTime(&start, &stop);
        return sample;
    }

    // A mismatch ends this helper only, and the test carries on. With length 0 nothing is
    // compared.
    static void ExpectPattern(const BYTE *bytes, LONGLONG position, LONG length) {
        for (LONG i = 0; i < length; i++) {
            ASSERT_EQ(bytes[i], PatternByte(uint64_t(position + i))) << "byte " << position + i;
        }
    }

    fixture::ScratchDirectory scratch_{"ostrel-flvsplit"};
    std::string path_;
    ComPtr<CFileReader> reader_;
    ComPtr<IAsyncReader> async_;
};

TEST_F(FileReaderTest, SyncReadGivesAllTheBytesOrSaysTheFileEnded) {
    struct Case {
        LONGLONG position;
        LONG length;
        HRESULT result;
        LONG valid;  // bytes that must match the file
    };
    // The file has 1000 bytes, so 950 + 100 gives 50 bytes and S_FALSE. Starting at or past the
    // end is also S_FALSE, not an error; only negative positions or lengths are invalid.
    const Case cases[] = {
        {0, 100, S_OK, 100},
        {900, 100, S_OK, 100},
        {950, 100, S_FALSE, 50},
        {1000, 1, S_FALSE, 0},
        {5000, 10, S_FALSE, 0},
        {10, 0, S_OK, 0},
        {-1, 10, E_INVALIDARG, 0},
        {0, -1, E_INVALIDARG, 0},
        // Reads larger than the read-ahead block's share go to the file directly.
        {0, 5000, S_FALSE, 1000},
        {100, 4097, S_FALSE, 900},
        {10, 900, S_OK, 900},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << " + " << c.length);
        // Big enough for the longest read in the table.
        std::vector<BYTE> buffer(5000, 0xEE);
        EXPECT_EQ(async_->SyncRead(c.position, c.length, buffer.data()), c.result);
        ExpectPattern(buffer.data(), c.position, c.valid);
    }
    EXPECT_EQ(async_->SyncRead(0, 1, nullptr), E_POINTER);
}

TEST_F(FileReaderTest, LengthFollowsAFileThatGrows) {
    LONGLONG total = 0;
    LONGLONG available = 0;
    ASSERT_EQ(async_->Length(&total, &available), S_OK);
    EXPECT_EQ(total, 1000);
    EXPECT_EQ(available, 1000);
    // Reaching past the end leaves the read-ahead block short; once the file has grown, the
    // same read must see the new bytes.
    BYTE buffer[100];
    EXPECT_EQ(async_->SyncRead(950, 100, buffer), S_FALSE);
    {
        // The inner scope closes the stream, so the new bytes are in the file before Length is
        // asked again.
        std::ofstream append(path_, std::ios::binary | std::ios::app);
        // A longer pattern begins with the same bytes as a shorter one, so appending its bytes
        // 1000 to 1499 continues the file seamlessly.
        const std::vector<uint8_t> more = Pattern(1500);
        append.write(reinterpret_cast<const char *>(more.data()) + 1000, 500);
    }
    ASSERT_EQ(async_->Length(&total, &available), S_OK);
    EXPECT_EQ(total, 1500);
    EXPECT_EQ(available, 1500);
    EXPECT_EQ(async_->SyncRead(950, 100, buffer), S_OK);
    ExpectPattern(buffer, 950, 100);
    // Ends exactly at the new end, 1500, which still counts as a full read.
    EXPECT_EQ(async_->SyncRead(1400, 100, buffer), S_OK);
    ExpectPattern(buffer, 1400, 100);
    EXPECT_EQ(async_->Length(nullptr, &available), E_POINTER);
}

TEST_F(FileReaderTest, ConcurrentReadsEachGetTheirOwnBytes) {
    std::vector<std::thread> threads;
    // One slot for each thread, so no lock is needed; the threads only count, and the check is
    // made after they have joined.
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([this, t, &mismatches] {
            for (int i = 0; i < 2000; i++) {
                // The position is at most 899 and the length at most 100, so no read passes byte
                // 999 and anything but S_OK is a mismatch. For t = 1 and i = 2 it is 28 bytes from
                // position 205.
                const LONGLONG position = (t * 131 + i * 37) % 900;
                const LONG length = 1 + (i * 13 + t) % 100;
                BYTE buffer[100];
                if (async_->SyncRead(position, length, buffer) != S_OK) {
                    mismatches[t]++;
                    continue;
                }
                for (LONG j = 0; j < length; j++) {
                    mismatches[t] += buffer[j] != PatternByte(uint64_t(position + j));
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

TEST_F(FileReaderTest, RequestsComeBackInOrderWithTheirResults) {
    ComPtr<IMemAllocator> allocator = Allocator();
    ASSERT_TRUE(allocator);
    ComPtr<IMediaSample> first = SampleFor(allocator.Get(), 100, 200);
    ComPtr<IMediaSample> last = SampleFor(allocator.Get(), 900, 200);
    // The numbers 1 and 2 are the caller's own tags, which must come back with the matching
    // sample.
    ASSERT_EQ(async_->Request(first.Get(), 1), S_OK);
    ASSERT_EQ(async_->Request(last.Get(), 2), S_OK);

    IMediaSample *sample = nullptr;
    DWORD_PTR user = 0;
    ASSERT_EQ(async_->WaitForNext(INFINITE, &sample, &user), S_OK);
    // The very same sample object must come back, not a copy.
    EXPECT_EQ(sample, first.Get());
    EXPECT_EQ(user, 1u);
    EXPECT_EQ(sample->GetActualDataLength(), 200);
    BYTE *bytes = nullptr;
    ASSERT_EQ(sample->GetPointer(&bytes), S_OK);
    ExpectPattern(bytes, 100, 200);

    // The second one reaches past the end: what there is, and S_FALSE.
    ASSERT_EQ(async_->WaitForNext(0, &sample, &user), S_FALSE);
    EXPECT_EQ(sample, last.Get());
    EXPECT_EQ(user, 2u);
    // Of the 200 bytes asked for from 900, only 100 exist.
    EXPECT_EQ(sample->GetActualDataLength(), 100);

    // Nothing is queued any more, so the wait runs out and the sample pointer is set to null.
    EXPECT_EQ(async_->WaitForNext(10, &sample, &user), VFW_E_TIMEOUT);
    EXPECT_EQ(sample, nullptr);
    // Both buffers of the allocator are taken; without these resets the next GetBuffer would wait
    // forever.
    first.Reset();
    last.Reset();

    ComPtr<IMediaSample> aligned = SampleFor(allocator.Get(), 0, 256);
    EXPECT_EQ(async_->SyncReadAligned(aligned.Get()), S_OK);
    ASSERT_EQ(aligned->GetPointer(&bytes), S_OK);
    ExpectPattern(bytes, 0, 256);
    aligned.Reset();
    // More than the sample holds.
    ComPtr<IMediaSample> tooLong = SampleFor(allocator.Get(), 0, 257);
    // One byte more than the buffer's 256. The request itself is accepted, and the error arrives
    // with its result in WaitForNext.
    EXPECT_EQ(async_->Request(tooLong.Get(), 3), S_OK);
    EXPECT_EQ(async_->WaitForNext(0, &sample, &user), E_INVALIDARG);
}

TEST_F(FileReaderTest, FlushingReleasesAWaiterAndRefusesRequests) {
    ComPtr<IMemAllocator> allocator = Allocator();
    ASSERT_TRUE(allocator);
    HRESULT waited = S_OK;
    // A dummy that is not null and is never dereferenced, so the null check below proves that
    // WaitForNext cleared it.
    IMediaSample *sample = reinterpret_cast<IMediaSample *>(1);
    std::thread waiter([&] {
        DWORD_PTR user = 0;
        waited = async_->WaitForNext(INFINITE, &sample, &user);
    });
    // Gives the waiter time to block. If it is slower than that, it meets the flush on entry, and
    // the same result is expected.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(async_->BeginFlush(), S_OK);
    // The thread writes waited and sample, so both may be read only after the join.
    waiter.join();
    EXPECT_EQ(waited, VFW_E_WRONG_STATE);
    EXPECT_EQ(sample, nullptr);

    ComPtr<IMediaSample> request = SampleFor(allocator.Get(), 0, 10);
    // The flush lasts until EndFlush, not just until the waiter is released. A refused request
    // leaves the sample with the test, which sends the same one again below.
    EXPECT_EQ(async_->Request(request.Get(), 7), VFW_E_WRONG_STATE);
    ASSERT_EQ(async_->EndFlush(), S_OK);
    EXPECT_EQ(async_->Request(request.Get(), 7), S_OK);
    DWORD_PTR user = 0;
    EXPECT_EQ(async_->WaitForNext(0, &sample, &user), S_OK);
    EXPECT_EQ(user, 7u);
}

TEST_F(FileReaderTest, ThePinOffersAStreamTypeWithTheFlvSubtypeForFlvFiles) {
    CMediaType type;
    ASSERT_EQ(reader_->OutputPin()->GetMediaType(0, &type), S_OK);
    EXPECT_EQ(*type.Type(), MEDIATYPE_Stream);
    // This file holds only the test pattern, so the subtype stays open.
    EXPECT_EQ(*type.Subtype(), GUID_NULL);
    // The pin offers a single type. The end of the list is a success code, so it has to be
    // compared by value.
    EXPECT_EQ(reader_->OutputPin()->GetMediaType(1, &type), VFW_S_NO_MORE_ITEMS);

    const std::string flv = scratch_.File("start.flv");
    // A file that begins with the letters FLV.
    fixture::WriteWholeFile(flv, {'F', 'L', 'V', 1, 5, 0, 0, 0, 9});
    Open(flv);
    ASSERT_EQ(reader_->OutputPin()->GetMediaType(0, &type), S_OK);
    EXPECT_EQ(*type.Type(), MEDIATYPE_Stream);
    EXPECT_EQ(*type.Subtype(), MEDIASUBTYPE_FlvStream);
    EXPECT_EQ(*type.FormatType(), FORMAT_None);
    // The pin must accept the type it offers itself and refuse a different major type.
    EXPECT_EQ(reader_->OutputPin()->CheckMediaType(&type), S_OK);
    CMediaType video(&MEDIATYPE_Video);
    EXPECT_NE(reader_->OutputPin()->CheckMediaType(&video), S_OK);
}

// The expected texts are the system's own error messages. A directory can usually be opened for
// reading on POSIX systems, so that case needs its own check in Open.
TEST(ReadOnlyFileTest, OpenReportsWhyItFails) {
    ReadOnlyFile file;
    std::string error;
    EXPECT_FALSE(file.Open("/nonexistent/file.flv", &error));
    EXPECT_EQ(error, "No such file or directory");
    ReadOnlyFile directory;
    EXPECT_FALSE(directory.Open("/", &error));
    EXPECT_EQ(error, "Is a directory");
}

}  // namespace
