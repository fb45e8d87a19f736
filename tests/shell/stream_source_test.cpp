// The engine's byte source over an IStream: an open makes the reads the filter's open makes
// through the input pin's cache, a Seek only where the stream does not stand already, the length
// asked once; short reads are read on, and the stream's own failure is kept.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/flv.h"
#include "reader/read_cache.h"
#include "reader/stream_source.h"
#include "tests/shell/memory_stream.h"

namespace {

using fixture::Bytes;
using shelltest::MemoryStream;
using shelltest::Span;

// The file source as the input pin's cache reads it: SyncRead and Length over bytes in memory,
// each SyncRead recorded.
class RecordingReader final : public IAsyncReader {
public:
    // Keeps a reference, not a copy: the bytes must outlive the reader.
    explicit RecordingReader(const Bytes &bytes) : data(bytes) {}

    STDMETHODIMP QueryInterface(REFIID, void **ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants and Release deletes nothing, as the reader lives on the test's
    // stack.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP RequestAllocator(IMemAllocator *, ALLOCATOR_PROPERTIES *,
                                  IMemAllocator **) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Request(IMediaSample *, DWORD_PTR) override { return E_NOTIMPL; }
    STDMETHODIMP WaitForNext(DWORD, IMediaSample **, DWORD_PTR *) override { return E_NOTIMPL; }
    STDMETHODIMP SyncReadAligned(IMediaSample *) override { return E_NOTIMPL; }
    STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE *pBuffer) override {
        // Recorded before the read is cut to the data, so calls holds the lengths asked for, not
        // those delivered.
        calls.push_back({llPosition, lLength});
        const LONGLONG size = LONGLONG(data.size());
        // A read past the end gets what there is: with 100 bytes, 20 asked at 90 give 10 and
        // S_FALSE. A position at or beyond the end gives 0, never a negative count.
        const LONGLONG count =
            llPosition >= size ? 0 : std::min<LONGLONG>(lLength, size - llPosition);
        if (count > 0) {
            std::memcpy(pBuffer, data.data() + llPosition, size_t(count));
        }
        return count == lLength ? S_OK : S_FALSE;
    }
    STDMETHODIMP Length(LONGLONG *pTotal, LONGLONG *pAvailable) override {
        *pTotal = *pAvailable = LONGLONG(data.size());
        return S_OK;
    }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }

    const Bytes &data;
    std::vector<Span> calls;
};

// What an open yields. After a successful one the caller owns info and has to free it with
// FlvFreeStreamInfo.
struct Described {
    uint32_t opened = FLV_E_INVALID_ARG;
    FlvStreamInfo info = {};
    uint64_t duration = 0;
};

// Opens, describes and closes in one go. A failed open is returned in opened and is no test
// failure here, since some tests expect it; info and duration then stay zero.
Described Describe(const FlvByteSource &source) {
    Described described;
    FlvParser *parser = nullptr;
    described.opened = FlvOpen(&source, &parser);
    if (described.opened == FLV_OK) {
        EXPECT_EQ(FlvGetStreamInfo(parser, &described.info), FLV_OK);
        described.duration = FlvGetDuration(parser);
    }
    FlvClose(parser);
    return described;
}

// Compares plain values only, so it can also be used on descriptions from different parsers.
void ExpectSameDescription(const Described &a, const Described &b) {
    EXPECT_EQ(a.opened, b.opened);
    EXPECT_EQ(a.duration, b.duration);
    EXPECT_EQ(a.info.flags, b.info.flags);
    EXPECT_EQ(a.info.width, b.info.width);
    EXPECT_EQ(a.info.height, b.info.height);
    EXPECT_EQ(a.info.frameDuration, b.info.frameDuration);
    EXPECT_EQ(a.info.sampleRate, b.info.sampleRate);
    EXPECT_EQ(a.info.channels, b.info.channels);
}

TEST(StreamSource, AnOpenMakesTheReadsOfTheInputPinsCache) {
    const Bytes file = shelltest::AvcAacFile(500, 9000);
    RecordingReader reader(file);
    CReadCache cache;
    cache.Attach(&reader);
    const FlvByteSource pinSource = cache.ByteSource();
    Described throughPin = Describe(pinSource);
    // Detaches the cache once the description is made; the recorded calls stay in the reader for
    // the comparison below.
    cache.Attach(nullptr);

    MemoryStream stream(file);
    Described throughStream;
    {
        CStreamSource source;
        ASSERT_EQ(source.Attach(&stream), S_OK);
        throughStream = Describe(source.Source());
        EXPECT_EQ(source.StreamFailure(), S_OK);
    }
    ASSERT_EQ(throughPin.opened, FLV_OK);
    ExpectSameDescription(throughStream, throughPin);
    // Same positions and same lengths in the same order, not just the same total.
    EXPECT_EQ(stream.reads, reader.calls);
    // An open must not read through the file: less than an eighth of it is allowed.
    EXPECT_LT(stream.bytesRead, file.size() / 8) << "of " << file.size();
    // The length at the start, then one Seek for each read that does not go on where the last
    // one ended.
    EXPECT_EQ(stream.endSeeks, 1);
    int jumps = 0;
    for (size_t i = 0; i < stream.reads.size(); i++) {
        // Asking for the length leaves the stream at its end, so a first read at 0 is a jump.
        // Reads of 100 at 0, 50 at 100 and 20 at 400 would make two jumps, thus three seeks with
        // the one for the length.
        const int64_t from = i == 0 ? int64_t(file.size())
                                    : stream.reads[i - 1].position + stream.reads[i - 1].length;
        jumps += stream.reads[i].position != from;
    }
    EXPECT_EQ(stream.seeks, 1 + jumps);
    // Only the test's own reference is left.
    EXPECT_EQ(stream.references, 1);
    FlvFreeStreamInfo(&throughPin.info);
    FlvFreeStreamInfo(&throughStream.info);
}

TEST(StreamSource, ShortReadsAreReadOn) {
    const Bytes file = shelltest::AvcAacFile(60, 3000);
    MemoryStream whole(file);
    MemoryStream dribbling(file);
    // With at most 7 bytes a call, a read of 20 takes three calls: 7, 7 and 6.
    dribbling.largestRead = 7;
    CStreamSource a;
    CStreamSource b;
    ASSERT_EQ(a.Attach(&whole), S_OK);
    ASSERT_EQ(b.Attach(&dribbling), S_OK);
    Described expected = Describe(a.Source());
    Described got = Describe(b.Source());
    ASSERT_EQ(expected.opened, FLV_OK);
    ExpectSameDescription(got, expected);
    // Equal totals show that reading on fetches no byte twice.
    EXPECT_EQ(dribbling.bytesRead, whole.bytesRead);
    FlvFreeStreamInfo(&expected.info);
    FlvFreeStreamInfo(&got.info);
}

TEST(StreamSource, TheStreamsOwnFailureIsKept) {
    const Bytes file = shelltest::AvcAacFile(10, 100);
    struct Case {
        const char *name;
        HRESULT read;
        HRESULT seek;
    };
    // Just one of the two calls fails in each case, so the code kept can come only from that call.
    const Case kCases[] = {{"read", STG_E_READFAULT, S_OK}, {"seek", S_OK, E_ACCESSDENIED}};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        MemoryStream stream(file);
        CStreamSource source;
        ASSERT_EQ(source.Attach(&stream), S_OK);
        // Set after Attach, which seeks for the length itself and would already fail in the "seek"
        // case.
        stream.readFailure = c.read;
        stream.seekFailure = c.seek;
        // The engine reports the same error for both; only StreamFailure tells which code the
        // stream gave.
        EXPECT_EQ(Describe(source.Source()).opened, FLV_E_IO);
        EXPECT_EQ(source.StreamFailure(), FAILED(c.read) ? c.read : c.seek);
    }
}

TEST(StreamSource, DataThatEndsIsNoFailureOfTheStream) {
    // Three bytes are fewer than an FLV header has. The open fails with the same FLV_E_IO as a
    // broken stream, and the S_OK below is what tells the two apart.
    MemoryStream stream(Bytes{'F', 'L', 'V'});
    CStreamSource source;
    ASSERT_EQ(source.Attach(&stream), S_OK);
    EXPECT_EQ(Describe(source.Source()).opened, FLV_E_IO);
    EXPECT_EQ(source.StreamFailure(), S_OK);
}

TEST(StreamSource, AttachFailsAsTheLengthsSeekFailsAndServesNothing) {
    MemoryStream stream(shelltest::AvcAacFile(10, 100));
    stream.seekFailure = STG_E_INVALIDFUNCTION;
    CStreamSource source;
    EXPECT_EQ(source.Attach(&stream), STG_E_INVALIDFUNCTION);
    // A failed Attach must not keep a reference.
    EXPECT_EQ(stream.references, 1);
    EXPECT_EQ(Describe(source.Source()).opened, FLV_E_IO);
    // The open fails without a single read reaching the stream.
    EXPECT_TRUE(stream.reads.empty());
}

TEST(StreamSource, LetsGoOfTheStream) {
    MemoryStream stream(shelltest::AvcAacFile(10, 100));
    CStreamSource source;
    ASSERT_EQ(source.Attach(&stream), S_OK);
    // One reference is the test's and one the source's.
    EXPECT_EQ(stream.references, 2);
    // Attaching null is the way to detach and counts as success. An open after it gets an I/O
    // error and does not reach for the released stream.
    EXPECT_EQ(source.Attach(nullptr), S_OK);
    EXPECT_EQ(stream.references, 1);
    EXPECT_EQ(Describe(source.Source()).opened, FLV_E_IO);
}

}  // namespace
