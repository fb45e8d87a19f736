// The input pin's read cache: the reader's own answers to every read, at far fewer reads, also
// for the engine reading a growing file with duration scans and seeks in between.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "engine/flv.h"
#include "reader/read_cache.h"
#include "tests/filter/filter_test_support.h"
#include "tests/support/memory_source.h"
#include "tests/support/play_packets.h"

namespace fixture {
namespace {

// Tests CReadCache over a reader that holds its bytes in memory and logs each SyncRead. The first
// tests send positions and lengths straight to Read, compare results and bytes with the reader's
// own, and use the log to tell a block fill from a read passed through or served from memory. The
// later ones put the FLV engine on top: it calls CachedRead and CachedLength, and its payloads
// return through OnVideo and OnAudio into Deliveries. Order matters throughout: after Attach,
// Length has to succeed before blocks are expected, and a changed length must drop them.
struct Span {
    LONGLONG position;
    LONG length;
};

// An IAsyncReader over bytes in memory that records every SyncRead. A read reaching past the
// available bytes copies what there is and returns S_FALSE, as the file source's do. The object
// lives on the stack: references are counted but never free it.
class RecordingReader : public IAsyncReader {
public:
    // The lengths come from the member because the parameter has been moved from by then. This
    // relies on data being declared before available, and available before total.
    explicit RecordingReader(Bytes bytes)
        : data(std::move(bytes)), available(LONGLONG(data.size())), total(available) {}

    // Hands out a counted reference, as COM requires, so the tests can compare the count before
    // and after.
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        if (riid == IID_IUnknown || riid == IID_IAsyncReader) {
            *ppv = static_cast<IAsyncReader *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++references); }
    STDMETHODIMP_(ULONG) Release() override { return ULONG(--references); }

    // Reading through allocators and samples is refused, which leaves SyncRead and Length as the
    // ways to get at the bytes.
    STDMETHODIMP RequestAllocator(IMemAllocator *, ALLOCATOR_PROPERTIES *,
                                  IMemAllocator **) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Request(IMediaSample *, DWORD_PTR) override { return E_NOTIMPL; }
    STDMETHODIMP WaitForNext(DWORD, IMediaSample **, DWORD_PTR *) override { return E_NOTIMPL; }
    STDMETHODIMP SyncReadAligned(IMediaSample *) override { return E_NOTIMPL; }
    STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE *pBuffer) override {
        // Logged before any check, so failed, refused and short reads count as well.
        calls.push_back({llPosition, lLength});
        if (failing != S_OK) {
            return failing;
        }
        if (llPosition < 0 || lLength < 0) {
            return E_INVALIDARG;
        }
        // The smaller of the reported and the held length, so a test may report more than there
        // is. With 20000 reported and 10000 held, a read of 4 at 9998 copies 2 bytes and returns
        // S_FALSE.
        const LONGLONG readable = std::min<LONGLONG>(available, LONGLONG(data.size()));
        // A start at or past the end gives 0 instead of a negative count.
        const LONGLONG count =
            llPosition >= readable ? 0 : std::min<LONGLONG>(lLength, readable - llPosition);
        if (count > 0) {
            std::memcpy(pBuffer, data.data() + llPosition, size_t(count));
        }
        // A read of length 0 counts as complete, even past the end.
        return count == lLength ? S_OK : S_FALSE;
    }
    STDMETHODIMP Length(LONGLONG *pTotal, LONGLONG *pAvailable) override {
        lengthCalls++;
        // On failure the caller's variables stay as they were; a success code other than S_OK
        // would still fill them.
        if (FAILED(lengthResult)) {
            return lengthResult;
        }
        *pTotal = total;
        *pAvailable = available;
        return lengthResult;
    }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }

    // Bytes read, as the reader's own answer would have it.
    Bytes data;
    LONGLONG available;  // reported, and the bound of what reads copy
    LONGLONG total;
    HRESULT lengthResult = S_OK;
    HRESULT failing = S_OK;  // returned by every SyncRead while not S_OK
    std::vector<Span> calls;
    int lengthCalls = 0;
    // Starts at 1 for the test itself, so a reader attached to one cache shows 2.
    long references = 1;
};

// The same seed gives the same bytes on each run, and random content makes a copy from the wrong
// offset show up in a comparison.
Bytes RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (uint8_t &byte : bytes) {
        byte = uint8_t(random());
    }
    return bytes;
}

// Reads `spans` through the cache and straight from a twin of its reader: same results, same
// bytes (buffers start out alike, so a short read copies alike too). Returns the cache's reads
// to its reader.
size_t ExpectSameAnswers(RecordingReader *reader, const std::vector<Span> &spans) {
    // The twin takes over the data and the available length and keeps its own log, so its reads do
    // not enter the count returned below.
    RecordingReader twin(reader->data);
    twin.available = reader->available;
    // Local to this function, so its reference to the reader is gone when the caller checks the
    // count.
    CReadCache cache;
    cache.Attach(reader);
    LONGLONG total = 0;
    LONGLONG available = 0;
    // Tells the cache how far it may read ahead. Without a known length it would pass each read
    // on, and the comparison would not exercise its blocks.
    EXPECT_EQ(cache.Length(&total, &available), S_OK);
    for (size_t i = 0; i < spans.size(); i++) {
        const Span &span = spans[i];
        Bytes got(size_t(span.length), 0xA5);
        Bytes want(size_t(span.length), 0xA5);
        const HRESULT hrWant = twin.SyncRead(span.position, span.length, want.data());
        const HRESULT hrGot = cache.Read(span.position, span.length, got.data());
        EXPECT_EQ(hrGot, hrWant) << "read " << i << " at " << span.position;
        EXPECT_TRUE(got == want) << "read " << i << " at " << span.position;
    }
    return reader->calls.size();
}

// The reads of one tag as the engine makes them: the PreviousTagSize field, the five header
// fields, a codec byte, then the payload.
void AddTagReads(std::vector<Span> *spans, LONGLONG position, LONG payload) {
    // The fields add up to 16 bytes, which is why callers advance by 16 plus the payload. From
    // position 13 with a payload of 100, the field reads start at 13, 17, 18, 21, 24, 25 and 28,
    // the payload at 29, and the next tag at 129.
    static const LONG kFields[] = {4, 1, 3, 3, 1, 3, 1};
    for (LONG field : kFields) {
        spans->push_back({position, field});
        position += field;
    }
    spans->push_back({position, payload});
}

// Each case yields a list of reads that is run through ExpectSameAnswers. The read count may at
// worst equal the list's length, so reading ahead must not cost extra reads in any pattern.
TEST(ReadCache, EveryAccessPatternGetsTheReadersAnswersAndNoMoreReads) {
    // A constant with a constant initializer, which lets the lambdas below use its value without
    // capturing it.
    const size_t kSize = 3 * 1024 * 1024;
    struct Case {
        const char *name;
        LONGLONG available;  // what the reader reports and can read
        std::function<std::vector<Span>()> spans;
    };
    const LONGLONG all = LONGLONG(kSize);
    const Case cases[] = {
        {"tags with payloads of every size", all,
         [] {
             std::vector<Span> spans;
             std::mt19937 random(1);
             for (LONGLONG position = 13; position < LONGLONG(kSize) - 600000;) {
                 // About one payload in six may reach 299999 bytes, while the rest stay below
                 // 2000. Stopping 600000 bytes before the end keeps the longest last tag inside
                 // the file.
                 const LONG payload = LONG(random() % 6 == 0 ? random() % 300000 : random() % 2000);
                 AddTagReads(&spans, position, payload);
                 position += 16 + payload;
             }
             return spans;
         }},
        {"tag headers only, payloads skipped", all,
         [] {
             std::vector<Span> spans;
             std::mt19937 random(2);
             for (LONGLONG position = 13; position < LONGLONG(kSize) - 200000;) {
                 const LONG payload = LONG(random() % 100000);
                 AddTagReads(&spans, position, 1);
                 // AddTagReads appends a payload read too; taking it off leaves the seven field
                 // reads, and the step below jumps over the payload.
                 spans.pop_back();
                 position += 16 + payload;
             }
             return spans;
         }},
        {"byte scan forward", all,
         [] {
             std::vector<Span> spans;
             for (LONGLONG position = 1000; position < 400000; position++) {
                 spans.push_back({position, 1});
             }
             return spans;
         }},
        {"byte scan backward with header checks", all,
         [] {
             std::vector<Span> spans;
             // Every 97th position also reads just before, 20000 ahead and 150000 behind, so the
             // scan keeps returning from other places. The furthest reads stay inside the file,
             // from above 350000 to just over 920000.
             for (LONGLONG position = 900000; position > 500000; position--) {
                 spans.push_back({position, 1});
                 if (position % 97 == 0) {
                     spans.push_back({position - 4, 4});
                     spans.push_back({position + 20000, 11});
                     spans.push_back({position - 150000, 11});
                 }
             }
             return spans;
         }},
        {"small reads anywhere", all,
         [] {
             std::vector<Span> spans;
             std::mt19937 random(3);
             for (int i = 0; i < 20000; i++) {
                 // A start close to the end can run over it by up to 15 bytes, so short answers
                 // occur here as well.
                 spans.push_back({LONGLONG(random() % kSize), LONG(1 + random() % 16)});
             }
             return spans;
         }},
        {"reads of any size anywhere, some past the end", all,
         [] {
             std::vector<Span> spans;
             std::mt19937 random(4);
             for (int i = 0; i < 3000; i++) {
                 // Starts reach up to 999 bytes past the end, where nothing is copied and both
                 // sides must return S_FALSE.
                 spans.push_back(
                     {LONGLONG(random() % (kSize + 1000)), LONG(1 + random() % 400000)});
             }
             return spans;
         }},
        {"available bytes lag the file", all / 2,
         [] {
             std::vector<Span> spans;
             // Steps of 7 with reads of 11 overlap by 4 bytes. The list crosses the available end,
             // so it holds whole reads, cut ones and some that start beyond it, although the file
             // itself goes on.
             for (LONGLONG position = LONGLONG(kSize) / 2 - 50000;
                  position < LONGLONG(kSize) / 2 + 100; position += 7) {
                 spans.push_back({position, 11});
             }
             return spans;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingReader reader(RandomBytes(kSize, 9));
        reader.available = c.available;
        const std::vector<Span> spans = c.spans();
        const size_t reads = ExpectSameAnswers(&reader, spans);
        EXPECT_LE(reads, spans.size());
        // The count is back at the test's own reference, so the cache gave up what it took.
        EXPECT_EQ(reader.references, 1);
    }
}

// Follows one cache while its reader grows. The log's positions and lengths show whether a read
// filled a block or was passed on exactly as asked.
TEST(ReadCache, ReadsPastTheAvailableBytesGoToTheReaderUnchanged) {
    RecordingReader reader(RandomBytes(100000, 5));
    reader.available = 50000;
    CReadCache cache;
    cache.Attach(&reader);
    LONGLONG total = 0;
    LONGLONG available = 0;
    ASSERT_EQ(cache.Length(&total, &available), S_OK);

    BYTE buffer[20];
    // A block is filled below the available length only.
    ASSERT_EQ(cache.Read(49000, 4, buffer), S_OK);
    ASSERT_EQ(reader.calls.size(), 1u);
    // The fill starts at the requested position and stops at the reported length: 50000 - 49000 =
    // 1000 bytes for a read of four.
    EXPECT_EQ(reader.calls[0].position, 49000);
    EXPECT_EQ(reader.calls[0].length, 1000);

    // Past the available end: the reader's answer to this very read, each time.
    for (int i = 0; i < 2; i++) {
        // The read ends at 50010, ten bytes beyond what is available, although its first ten bytes
        // lie in the block just filled.
        EXPECT_EQ(cache.Read(49990, 20, buffer), S_FALSE);
        // One fill came before, so the first pass expects 2 calls and the second 3. A remembered
        // short answer would leave the count at 2.
        ASSERT_EQ(reader.calls.size(), 2u + i);
        EXPECT_EQ(reader.calls.back().position, 49990);
        EXPECT_EQ(reader.calls.back().length, 20);
    }

    // The file grows; the engine has not asked for the length yet. Nothing was kept about the
    // bytes that were missing, so the read succeeds now.
    reader.available = 100000;
    EXPECT_EQ(cache.Read(49990, 20, buffer), S_OK);
    EXPECT_EQ(std::memcmp(buffer, reader.data.data() + 49990, 20), 0);
    EXPECT_EQ(reader.calls.back().length, 20);
    // Until the length is asked, blocks stay below the length last reported.
    ASSERT_EQ(cache.Read(30000, 4, buffer), S_OK);
    // The reader could supply more by now, but the cache still works with the 50000 it was last
    // told.
    EXPECT_LE(reader.calls.back().position + reader.calls.back().length, 50000);

    ASSERT_EQ(cache.Length(&total, &available), S_OK);
    EXPECT_EQ(available, 100000);
    ASSERT_EQ(cache.Read(49995, 11, buffer), S_OK);
    EXPECT_EQ(std::memcmp(buffer, reader.data.data() + 49995, 11), 0);
    // The request ends at 50006. A call that reaches further shows that reading ahead has gone
    // beyond the old limit of 50000.
    EXPECT_GT(reader.calls.back().position + reader.calls.back().length, 50006);
}

// Fills a block, changes the byte it holds together with the lengths, and expects the next read to
// fetch again.
TEST(ReadCache, ChangedLengthsDropEveryBlock) {
    struct Case {
        const char *name;
        LONGLONG available;
        LONGLONG total;
        HRESULT expected;  // of the read below, once the length was asked again
    };
    // The second row leaves the available length at 60000 and changes the total alone, which must
    // be enough to drop the blocks.
    const Case cases[] = {
        {"grown", 90000, 90000, S_OK},
        {"total estimated anew", 60000, 200000, S_OK},
        {"shrunk below the read", 1000, 1000, S_FALSE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingReader reader(RandomBytes(100000, 6));
        // Both start below the 100000 bytes held, so the grown case has real bytes to read.
        reader.available = reader.total = 60000;
        CReadCache cache;
        cache.Attach(&reader);
        LONGLONG total = 0;
        LONGLONG available = 0;
        ASSERT_EQ(cache.Length(&total, &available), S_OK);
        BYTE buffer[4];
        ASSERT_EQ(cache.Read(2000, 4, buffer), S_OK);
        ASSERT_EQ(cache.Read(2004, 4, buffer), S_OK);
        // Two reads with one call prove that the second came from a block; without this the later
        // fetch would show nothing.
        ASSERT_EQ(reader.calls.size(), 1u);

        // The bytes change with the lengths, as when a recorder rewrites what it wrote.
        reader.data[2004] ^= 0xFF;
        reader.available = c.available;
        reader.total = c.total;
        // The cache learns of the new lengths here, so the block has to be dropped during this
        // call or by the next read.
        ASSERT_EQ(cache.Length(&total, &available), S_OK);
        EXPECT_EQ(cache.Read(2004, 4, buffer), c.expected);
        EXPECT_EQ(reader.calls.size(), 2u);
        // After the shrink to 1000 the read at 2004 copies nothing, so there are no new bytes to
        // compare.
        if (c.expected == S_OK) {
            EXPECT_EQ(buffer[0], reader.data[2004]);
        }
    }
}

// Goes through four troubles in separate scopes: a reader that fails, one that reports too much,
// one without a length, and none at all.
TEST(ReadCache, ReaderFailuresAreTheReadsResults) {
    BYTE buffer[16];
    {
        SCOPED_TRACE("failing fill");
        RecordingReader reader(RandomBytes(10000, 7));
        CReadCache cache;
        cache.Attach(&reader);
        LONGLONG total, available;
        ASSERT_EQ(cache.Length(&total, &available), S_OK);
        reader.failing = E_FAIL;
        EXPECT_EQ(cache.Read(100, 4, buffer), E_FAIL);
        // The failure comes back after a single call, so the cache does not try the same read a
        // second time by itself.
        EXPECT_EQ(reader.calls.size(), 1u);
        // Nothing was cached: the next read asks the reader again.
        reader.failing = S_OK;
        EXPECT_EQ(cache.Read(100, 4, buffer), S_OK);
        EXPECT_EQ(std::memcmp(buffer, reader.data.data() + 100, 4), 0);
        EXPECT_EQ(reader.calls.size(), 2u);
    }
    {
        SCOPED_TRACE("reader holding fewer bytes than it reports");
        RecordingReader reader(RandomBytes(10000, 8));
        // Reports twice the 10000 bytes held, so a fill that trusts the length runs off the end of
        // the data.
        reader.available = reader.total = 20000;
        CReadCache cache;
        cache.Attach(&reader);
        LONGLONG total, available;
        ASSERT_EQ(cache.Length(&total, &available), S_OK);
        // The block's read comes back short; the read itself is answered as it stands.
        EXPECT_EQ(cache.Read(9990, 4, buffer), S_OK);
        EXPECT_EQ(std::memcmp(buffer, reader.data.data() + 9990, 4), 0);
        // Two of the four bytes exist, so this is a short read in its own right.
        EXPECT_EQ(cache.Read(9998, 4, buffer), S_FALSE);
        // From then on every read is the reader's until it reports its length again.
        EXPECT_EQ(cache.Read(9990, 4, buffer), S_OK);
        // The calls are the short fill, the first read repeated as asked, the read at 9998, and
        // the read at 9990 once more.
        EXPECT_EQ(reader.calls.size(), 4u);
    }
    {
        SCOPED_TRACE("no length known");
        RecordingReader reader(RandomBytes(10000, 9));
        reader.lengthResult = E_FAIL;
        CReadCache cache;
        cache.Attach(&reader);
        LONGLONG total = 0, available = 0;
        EXPECT_EQ(cache.Length(&total, &available), E_FAIL);
        // Neighbouring single bytes would share a block if one were filled; three calls for three
        // reads show that none is without a length.
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(cache.Read(100 + i, 1, buffer), S_OK);
        }
        EXPECT_EQ(reader.calls.size(), 3u);
    }
    {
        SCOPED_TRACE("no reader");
        CReadCache cache;
        LONGLONG total, available;
        EXPECT_EQ(cache.Read(0, 4, buffer), E_UNEXPECTED);
        EXPECT_EQ(cache.Length(&total, &available), E_UNEXPECTED);
    }
}

// Moves one cache from reader to reader and follows both reference counts. The readers are
// declared first, so they outlive the cache.
TEST(ReadCache, AttachHoldsOneReferenceAndStartsEmpty) {
    RecordingReader first(RandomBytes(10000, 10));
    RecordingReader second(RandomBytes(10000, 11));
    CReadCache cache;
    cache.Attach(&first);
    EXPECT_EQ(first.references, 2);
    LONGLONG total, available;
    ASSERT_EQ(cache.Length(&total, &available), S_OK);
    BYTE buffer[4];
    ASSERT_EQ(cache.Read(0, 4, buffer), S_OK);

    cache.Attach(&second);
    EXPECT_EQ(first.references, 1);
    EXPECT_EQ(second.references, 2);
    // The length is unknown again, so this read goes to the new reader as it is.
    ASSERT_EQ(cache.Read(0, 4, buffer), S_OK);
    EXPECT_EQ(std::memcmp(buffer, second.data.data(), 4), 0);
    ASSERT_EQ(second.calls.size(), 1u);
    // Exactly the four bytes asked for: neither the old reader's block nor its length was carried
    // over.
    EXPECT_EQ(second.calls[0].length, 4);
    cache.Attach(nullptr);
    EXPECT_EQ(second.references, 1);
}

// Owns a copy of the payload, so deliveries can be compared long after the callback has returned.
struct Delivery {
    bool video;
    uint64_t time;
    Bytes data;
    bool operator==(const Delivery &other) const {
        return video == other.video && time == other.time && data == other.data;
    }
};

// An engine over one byte source with a duration scan of its own, and what it delivered.
struct Engine {
    ~Engine() {
        FlvCloseDurationScan(scan);
        FlvClose(parser);
    }

    uint32_t OpenOn(const FlvByteSource &source) {
        const uint32_t result = FlvOpen(&source, &parser);
        if (result == FLV_OK) {
            EXPECT_EQ(FlvOpenDurationScan(parser, &scan), FLV_OK);
        }
        return result;
    }
    // One packet with its payload, as the demux loop reads it.
    uint32_t ReadPacket() {
        FlvPacketHeader header;
        const uint32_t result = FlvNextPacket(parser, &header);
        return result == FLV_OK ? ReadPayload(header) : result;
    }
    uint32_t ReadPayload(const FlvPacketHeader &header) {
        Bytes payload(header.payloadSize);
        const uint32_t result = FlvReadPacketPayload(parser, payload.data());
        if (result == FLV_OK)
            delivered.push_back({header.kind == FLV_KIND_VIDEO, header.time, payload});
        return result;
    }
    uint32_t PlayToEnd() {
        return PlayPackets(parser, [this](const FlvPacketHeader &header, const Bytes &payload) {
            delivered.push_back({header.kind == FLV_KIND_VIDEO, header.time, payload});
            return true;
        });
    }

    FlvParser *parser = nullptr;
    FlvDurationScan *scan = nullptr;
    std::vector<Delivery> delivered;
};

struct CachedEngine : Engine {
    explicit CachedEngine(const Bytes &bytes) : reader(bytes) { cache.Attach(&reader); }

    uint32_t Open() { return OpenOn(cache.ByteSource()); }

    RecordingReader reader;
    CReadCache cache;
};

struct PlainEngine : Engine {
    explicit PlainEngine(const Bytes &bytes) : memory(bytes) {}

    uint32_t Open() { return OpenOn(memory.Source()); }

    MemorySource memory;
};

// Lists all video and then all audio, not in file order, so callers pass it through Sorted before
// comparing.
std::vector<Delivery> Expected(const TestFile &file) {
    std::vector<Delivery> all;
    for (const Payload &p : file.video) {
        all.push_back({true, uint64_t(p.time), p.data});
    }
    for (const Payload &p : file.audio) {
        all.push_back({false, uint64_t(p.time), p.data});
    }
    return all;
}

// Puts video before audio and orders each by time. The sort is stable, so payloads with equal
// times keep their order of delivery, and a swap between them still shows.
std::vector<Delivery> Sorted(std::vector<Delivery> list) {
    std::stable_sort(list.begin(), list.end(), [](const Delivery &a, const Delivery &b) {
        return a.video != b.video ? a.video : a.time < b.time;
    });
    return list;
}

TEST(ReadCache, PlaybackCostsAboutOneReadPerBlockAndLargePayloadsOneEach) {
    struct Case {
        const char *name;
        uint32_t durationMs;
        size_t videoSize;
    };
    const Case cases[] = {
        {"small tags", 60000, 600},
        {"video payloads larger than a cached read", 4000,
         size_t(CReadCache::kLargestCachedRead) + 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TestFile file = H263Mp3File(c.durationMs, 10, c.videoSize);
        CachedEngine engine(file.bytes);
        ASSERT_EQ(engine.Open(), FLV_OK);
        const size_t readsBefore = engine.reader.calls.size();
        EXPECT_EQ(engine.PlayToEnd(), FLV_E_END);
        const size_t reads = engine.reader.calls.size() - readsBefore;
        const size_t tags = engine.delivered.size();
        ASSERT_EQ(tags, file.video.size() + file.audio.size());
        EXPECT_TRUE(Sorted(engine.delivered) == Sorted(Expected(file)));
        if (c.videoSize > size_t(CReadCache::kLargestCachedRead)) {
            // A payload that does not lie in a block is read on its own, and the block read
            // after it serves the small tags that follow; the first blocks read less ahead.
            EXPECT_LE(reads, file.video.size() + 16);
        } else {
            EXPECT_LE(reads, file.bytes.size() / size_t(CReadCache::kLargestCachedRead) + 8);
        }
    }
}

// Both engines go through the same operations; only the byte sources differ, and the cache
// never reads more often than the engine does.
void ExpectSameStep(PlainEngine *plain, CachedEngine *cached, uint32_t plainResult,
                    uint32_t cachedResult, uint64_t plainReads, uint64_t cachedReads, int step) {
    EXPECT_EQ(cachedResult, plainResult) << "step " << step;
    EXPECT_LE(cachedReads, plainReads) << "step " << step;
    EXPECT_EQ(FlvGetPosition(cached->parser), FlvGetPosition(plain->parser)) << "step " << step;
    EXPECT_EQ(FlvGetDuration(cached->parser), FlvGetDuration(plain->parser)) << "step " << step;
}

TEST(ReadCache, EngineOverTheCacheDoesWhatItDoesOverTheBytesWhileTheFileGrows) {
    const TestFile file = H263Mp3File(120000, 25, 1500);
    const uint64_t size = file.bytes.size();
    PlainEngine plain(file.bytes);
    CachedEngine cached(file.bytes);
    uint64_t available = size / 5;
    plain.memory.SetAvailable(available);
    cached.reader.available = LONGLONG(available);
    ASSERT_EQ(plain.Open(), FLV_OK);
    ASSERT_EQ(cached.Open(), FLV_OK);

    std::mt19937 random(12);
    int64_t now = std::time(nullptr);
    for (int step = 0; step < 3000; step++) {
        uint32_t a = 0;
        uint32_t b = 0;
        const uint64_t plainBefore = plain.memory.reads();
        const uint64_t cachedBefore = cached.reader.calls.size();
        switch (random() % 8) {
            case 0: {
                // Growth in any step, at times in the middle of a tag.
                available = std::min<uint64_t>(size, available + random() % 200000);
                plain.memory.SetAvailable(available);
                cached.reader.available = LONGLONG(available);
                continue;
            }
            case 1: {
                now += 3;
                uint64_t plainDuration = 0;
                uint64_t cachedDuration = 0;
                a = FlvUpdateDuration(plain.scan, now, &plainDuration);
                b = FlvUpdateDuration(cached.scan, now, &cachedDuration);
                EXPECT_EQ(cachedDuration, plainDuration) << "step " << step;
                break;
            }
            case 2: {
                const uint64_t target = uint64_t(random() % 130000) * 10000;
                uint64_t plainTime = target;
                uint64_t cachedTime = target;
                a = FlvSeekToTime(plain.parser, &plainTime);
                b = FlvSeekToTime(cached.parser, &cachedTime);
                EXPECT_EQ(cachedTime, plainTime) << "step " << step;
                break;
            }
            case 3: {
                // A packet whose payload is passed over.
                FlvPacketHeader plainPacket{};
                FlvPacketHeader cachedPacket{};
                a = FlvNextPacket(plain.parser, &plainPacket);
                b = FlvNextPacket(cached.parser, &cachedPacket);
                EXPECT_EQ(cachedPacket.time, plainPacket.time) << "step " << step;
                EXPECT_EQ(cachedPacket.payloadSize, plainPacket.payloadSize) << "step " << step;
                break;
            }
            default: {
                a = plain.ReadPacket();
                b = cached.ReadPacket();
                break;
            }
        }
        ExpectSameStep(&plain, &cached, a, b, plain.memory.reads() - plainBefore,
                       cached.reader.calls.size() - cachedBefore, step);
        ASSERT_FALSE(HasFailure());
    }
    EXPECT_TRUE(cached.delivered == plain.delivered);
    EXPECT_GT(plain.delivered.size(), 1000u);
    EXPECT_LT(cached.reader.calls.size() * 4, plain.memory.reads());
}

// Between a packet's header and the read of its payload the demux loop leaves the lock, as the
// filter does while its pin reserves room for the payload.
TEST(ReadCache, DurationScansFromAnotherThreadUnderTheStreamLockLeavePlaybackWhole) {
    const TestFile file = H263Mp3File(30000);
    CachedEngine engine(file.bytes);
    engine.reader.available = LONGLONG(file.bytes.size() / 2);
    ASSERT_EQ(engine.Open(), FLV_OK);

    std::mutex stream;
    bool done = false;
    std::thread scanner([&] {
        int64_t now = std::time(nullptr);
        for (;;) {
            std::lock_guard<std::mutex> lock(stream);
            if (done) {
                return;
            }
            engine.reader.available =
                std::min<LONGLONG>(LONGLONG(file.bytes.size()), engine.reader.available + 3000);
            uint64_t duration = 0;
            FlvUpdateDuration(engine.scan, now += 2, &duration);
        }
    });
    {
        std::unique_lock<std::mutex> lock(stream);
        while (engine.delivered.size() < file.video.size() + file.audio.size()) {
            FlvPacketHeader header;
            uint32_t result = FlvNextPacket(engine.parser, &header);
            if (result == FLV_OK) {
                lock.unlock();
                std::this_thread::yield();
                lock.lock();
                result = engine.ReadPayload(header);
            }
            if (result != FLV_OK) {
                lock.unlock();
                std::this_thread::yield();
                lock.lock();
            }
        }
        done = true;
    }
    scanner.join();
    EXPECT_TRUE(Sorted(engine.delivered) == Sorted(Expected(file)));
    EXPECT_EQ(FlvGetDuration(engine.parser), uint64_t(file.video.back().time) + 400000);
}

}  // namespace
}  // namespace fixture
