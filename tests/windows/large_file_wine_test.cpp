// A file larger than 4 GiB, played and seeked through the module of this program's architecture
// without being written anywhere: a source filter of the test's own produces it on demand, in
// its IAsyncReader, from the media tags of h263_mp3.flv, repeated with their timestamps moved on by
// the span they cover. After a seek the pins must deliver exactly the tags from the key frame at or
// before the target, with the times and sizes the generator gave them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "tests/windows/wine_support.h"

namespace {

using namespace winetest;

constexpr uint64_t kFourGiB = uint64_t(1) << 32;
// How far the generated file reaches past the 4 GiB mark.
constexpr uint64_t kBeyondFourGiB = 64 << 20;
constexpr DWORD kPlaybackTimeoutMs = 60000;

// "FLV", version 1, audio and video, the 9-byte header; then PreviousTagSize0.
const BYTE kFileHeader[] = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
constexpr uint64_t kHeaderBytes = sizeof kFileHeader;
constexpr uint32_t kTagHeaderBytes = 11;
constexpr uint32_t kPreviousTagSizeBytes = 4;
constexpr BYTE kTagAudio = 8;
constexpr BYTE kTagVideo = 9;

uint32_t ReadU24(const BYTE *bytes) {
    return uint32_t(bytes[0]) << 16 | uint32_t(bytes[1]) << 8 | bytes[2];
}

// One tag of the repeated unit.
struct UnitTag {
    uint32_t offset;    // of the tag header in the unit
    uint32_t dataSize;  // the tag's data: codec header byte and payload
    uint32_t timeMs;
    bool video;
    bool key;
};

// The generated file: the header, then the unit `units` times, its tags' timestamps in copy k
// moved on by k unit spans.
class LongFlv {
public:
    // Takes the media tags of an FLV file from its first one up to its last video key frame.
    bool Load(const std::wstring &path, std::string *error) {
        std::ifstream in(path.c_str(), std::ios::binary);
        const std::vector<BYTE> file((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
        if (file.size() < kHeaderBytes || std::memcmp(file.data(), "FLV", 3) != 0) {
            *error = "cannot read " + Narrow(path) + " as FLV";
            return false;
        }
        const uint64_t dataOffset = uint64_t(file[5]) << 24 | ReadU24(&file[6]);
        std::vector<UnitTag> tags;
        std::vector<BYTE> unit;
        size_t lastKey = 0;
        for (uint64_t at = dataOffset + kPreviousTagSizeBytes;
             at + kTagHeaderBytes <= file.size();) {
            const BYTE *header = &file[at];
            const uint32_t dataSize = ReadU24(header + 1);
            const uint64_t tagBytes = kTagHeaderBytes + dataSize + kPreviousTagSizeBytes;
            if (at + tagBytes > file.size() || dataSize == 0) {
                break;
            }
            const BYTE type = header[0] & 0x1F;
            if (type == kTagAudio || type == kTagVideo) {
                const bool video = type == kTagVideo;
                const bool key = video && (header[kTagHeaderBytes] >> 4) == 1;
                if (key) {
                    lastKey = tags.size();
                }
                tags.push_back({uint32_t(unit.size()), dataSize,
                                ReadU24(header + 4) | uint32_t(header[7]) << 24, video, key});
                unit.insert(unit.end(), header, header + tagBytes);
            }
            at += tagBytes;
        }
        if (lastKey == 0) {
            *error = "no video key frame after the first tag of " + Narrow(path);
            return false;
        }
        unit_.assign(unit.begin(), unit.begin() + tags[lastKey].offset);
        spanMs_ = tags[lastKey].timeMs - tags[0].timeMs;
        tags.resize(lastKey);
        tags_ = tags;
        units_ = (kFourGiB + kBeyondFourGiB) / unit_.size() + 1;
        return spanMs_ > 0;
    }

    uint64_t Length() const { return kHeaderBytes + units_ * unit_.size(); }
    uint64_t Units() const { return units_; }
    uint64_t UnitBytes() const { return unit_.size(); }
    uint64_t SpanMs() const { return spanMs_; }

    uint64_t UnitStart(uint64_t unit) const { return kHeaderBytes + unit * unit_.size(); }

    // The tag `index` of copy `unit` as ffprobe would list it: its position is that of the
    // PreviousTagSize field before it, as the seeking tests count positions.
    ProbedPacket Packet(uint64_t unit, size_t index) const {
        const UnitTag &tag = tags_[index];
        const int64_t time = int64_t(tag.timeMs + unit * spanMs_);
        return {tag.video, time, time, int64_t(UnitStart(unit) + tag.offset),
                // The payload follows the codec header byte of H.263 and MP3 tags.
                long(tag.dataSize - 1), tag.key};
    }
    size_t TagsPerUnit() const { return tags_.size(); }

    // Fills `out` with the bytes of [position, position + length), all inside the file.
    void Read(uint64_t position, uint64_t length, BYTE *out) const {
        while (length > 0) {
            uint64_t count;
            if (position < kHeaderBytes) {
                count = std::min(length, kHeaderBytes - position);
                std::memcpy(out, kFileHeader + position, size_t(count));
            } else {
                const uint64_t unit = (position - kHeaderBytes) / unit_.size();
                const uint64_t offset = (position - kHeaderBytes) % unit_.size();
                count = std::min(length, unit_.size() - offset);
                std::memcpy(out, unit_.data() + offset, size_t(count));
                PatchTimestamps(unit, offset, count, out);
            }
            position += count;
            length -= count;
            out += count;
        }
    }

private:
    // Rewrites the timestamp bytes inside [offset, offset + count) of copy `unit`.
    void PatchTimestamps(uint64_t unit, uint64_t offset, uint64_t count, BYTE *out) const {
        const uint64_t end = offset + count;
        // The last tag starting at or before offset, whose timestamp may reach into the range.
        auto tag = std::upper_bound(tags_.begin(), tags_.end(), offset,
                                    [](uint64_t at, const UnitTag &t) { return at < t.offset; });
        if (tag != tags_.begin()) {
            --tag;
        }
        for (; tag != tags_.end() && tag->offset < end; ++tag) {
            const uint32_t time = uint32_t(tag->timeMs + unit * spanMs_);
            // Bits 23..0 big-endian, then bits 31..24.
            const BYTE bytes[4] = {BYTE(time >> 16), BYTE(time >> 8), BYTE(time), BYTE(time >> 24)};
            for (uint64_t i = 0; i < 4; i++) {
                const uint64_t at = tag->offset + 4 + i;
                if (at >= offset && at < end) {
                    out[at - offset] = bytes[i];
                }
            }
        }
    }

    std::vector<BYTE> unit_;
    std::vector<UnitTag> tags_;
    uint64_t spanMs_ = 0;
    uint64_t units_ = 0;
};

// A source filter with one output pin whose IAsyncReader produces the generated file. Nothing
// runs in the source: the splitter pulls every byte.
class GeneratedSource final : public CBaseFilter {
public:
    // `file` outlives the filter.
    explicit GeneratedSource(const LongFlv *file)
        : CBaseFilter(NAME("Generated FLV source"), nullptr, &m_csFilter, GUID_NULL),
          m_pin(this, file, &m_hrPin) {}

    int GetPinCount() override { return 1; }
    CBasePin *GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

    IPin *OutputPin() { return &m_pin; }
    // The reads the splitter made at or beyond the 4 GiB mark.
    LONG ReadsBeyondFourGiB() const { return m_pin.ReadsBeyondFourGiB(); }

private:
    class Pin final : public CBasePin, public IAsyncReader {
    public:
        Pin(GeneratedSource *owner, const LongFlv *file, HRESULT *phr)
            : CBasePin(NAME("Generated FLV output"), owner, &owner->m_csFilter, phr, L"Output",
                       PINDIR_OUTPUT),
              m_file(file) {}

        DECLARE_IUNKNOWN
        STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override {
            if (riid == IID_IAsyncReader) {
                return GetInterface(static_cast<IAsyncReader *>(this), ppv);
            }
            return CBasePin::NonDelegatingQueryInterface(riid, ppv);
        }

        // The bytes typed as FLV, as File Source (Async.) offers them after the check bytes.
        HRESULT CheckMediaType(const CMediaType *pmt) override {
            return *pmt->Type() == MEDIATYPE_Stream && *pmt->Subtype() == kFlvSubtype
                       ? S_OK
                       : VFW_E_TYPE_NOT_ACCEPTED;
        }
        HRESULT GetMediaType(int iPosition, CMediaType *pMediaType) override {
            if (iPosition != 0) {
                return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
            }
            pMediaType->InitMediaType();
            pMediaType->SetType(&MEDIATYPE_Stream);
            pMediaType->SetSubtype(&kFlvSubtype);
            return S_OK;
        }

        // The splitter reads with SyncRead only.
        STDMETHODIMP RequestAllocator(IMemAllocator *, ALLOCATOR_PROPERTIES *,
                                      IMemAllocator **) override {
            return E_NOTIMPL;
        }
        STDMETHODIMP Request(IMediaSample *, DWORD_PTR) override { return E_NOTIMPL; }
        STDMETHODIMP WaitForNext(DWORD, IMediaSample **, DWORD_PTR *) override { return E_NOTIMPL; }
        STDMETHODIMP SyncReadAligned(IMediaSample *) override { return E_NOTIMPL; }
        // As a file reader answers: S_FALSE with the bytes there are when the read reaches
        // past the end.
        STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE *pBuffer) override {
            if (pBuffer == nullptr) {
                return E_POINTER;
            }
            if (llPosition < 0 || lLength < 0) {
                return E_INVALIDARG;
            }
            const uint64_t length = m_file->Length();
            const uint64_t position = uint64_t(llPosition);
            const uint64_t count =
                position >= length ? 0 : std::min<uint64_t>(uint64_t(lLength), length - position);
            m_file->Read(position, count, pBuffer);
            if (position >= kFourGiB) {
                InterlockedIncrement(&m_readsBeyondFourGiB);
            }
            return count == uint64_t(lLength) ? S_OK : S_FALSE;
        }
        STDMETHODIMP Length(LONGLONG *pTotal, LONGLONG *pAvailable) override {
            if (pTotal == nullptr || pAvailable == nullptr) {
                return E_POINTER;
            }
            *pTotal = LONGLONG(m_file->Length());
            *pAvailable = *pTotal;
            return S_OK;
        }
        // IPin's and IAsyncReader's: neither has anything to flush.
        STDMETHODIMP BeginFlush() override { return S_OK; }
        STDMETHODIMP EndFlush() override { return S_OK; }

        LONG ReadsBeyondFourGiB() const { return m_readsBeyondFourGiB; }

    private:
        const LongFlv *const m_file;
        volatile LONG m_readsBeyondFourGiB = 0;
    };

    CCritSec m_csFilter;
    HRESULT m_hrPin = S_OK;
    Pin m_pin;
};

// A seek into the generated file, in units of copies of the tag unit from the one holding the
// 4 GiB mark: the start half-way through a copy, the stop half-way through another, or none.
struct SeekCase {
    const char *name;
    int startUnit;
    bool toTheEnd;
    int stopUnit;
};

const SeekCase kSeekCases[] = {
    // Starts before the mark and plays on across it.
    {"AcrossTheFourGiBMark", -1, false, 1},
    // Starts far beyond the mark, in the last copy but one, and plays to the end.
    {"BeyondTheFourGiBMarkToTheEnd", 0, true, 0},
};

void PrintTo(const SeekCase &c, std::ostream *out) {
    *out << c.name;
}

class WineLargeFile : public testing::TestWithParam<SeekCase> {
protected:
    static void SetUpTestSuite() {
        std::string error;
        if (!file_.Load(FlvPath("h263_mp3"), &error)) {
            loadError_ = error;
        }
    }

    void SetUp() override {
        ASSERT_TRUE(loadError_.empty()) << loadError_;
        ASSERT_GT(file_.Length(), kFourGiB);
        ASSERT_EQ(graph_.CreateWithSplitter(), S_OK);
        source_ = new GeneratedSource(&file_);
        graph_.source = source_;
        ASSERT_EQ(graph_.graph->AddFilter(graph_.source.Get(), L"Generated FLV"), S_OK);
        const std::vector<ComPtr<IPin>> inputs = PinsOf(graph_.splitter.Get(), PINDIR_INPUT);
        ASSERT_EQ(inputs.size(), 1u);
        HRESULT hr = graph_.graph->ConnectDirect(source_->OutputPin(), inputs[0].Get(), nullptr);
        ASSERT_EQ(hr, S_OK) << HrText(hr);
        hr = graph_.AddGrabbers();
        ASSERT_EQ(hr, S_OK) << HrText(hr);
        ASSERT_EQ(graph_.graph.As(&seeking_), S_OK);
    }

    // Every tag from copy `first` to the end, in file order.
    static std::vector<ProbedPacket> PacketsFrom(uint64_t first) {
        std::vector<ProbedPacket> packets;
        for (uint64_t unit = first; unit < file_.Units(); unit++) {
            for (size_t i = 0; i < file_.TagsPerUnit(); i++) {
                packets.push_back(file_.Packet(unit, i));
            }
        }
        return packets;
    }

    static LongFlv file_;
    static std::string loadError_;
    SplitterGraph graph_;
    ComPtr<GeneratedSource> source_;
    ComPtr<IMediaSeeking> seeking_;
};

LongFlv WineLargeFile::file_;
std::string WineLargeFile::loadError_;

// The duration comes from the tags at the end, beyond the mark: the last copy's last tag, to
// within the one frame or audio block after it.
TEST_F(WineLargeFile, DurationReachesTheLastTag) {
    LONGLONG duration = 0;
    ASSERT_EQ(seeking_->GetDuration(&duration), S_OK);
    const ProbedPacket last = file_.Packet(file_.Units() - 1, file_.TagsPerUnit() - 1);
    const REFERENCE_TIME lastTime = last.ptsMs * kUnitsPerMs;
    EXPECT_GE(duration, lastTime);
    EXPECT_LE(duration, lastTime + 1000 * kUnitsPerMs);
    EXPECT_GT(source_->ReadsBeyondFourGiB(), 0);
}

TEST_P(WineLargeFile, SeekDeliversTheGeneratedTags) {
    const uint64_t markUnit = (kFourGiB - kHeaderBytes) / file_.UnitBytes();
    const SeekCase &c = GetParam();
    const uint64_t startUnit = c.toTheEnd ? file_.Units() - 2 : markUnit + c.startUnit;
    const REFERENCE_TIME halfSpan = REFERENCE_TIME(file_.SpanMs()) * kUnitsPerMs / 2;
    const REFERENCE_TIME unitTime = REFERENCE_TIME(file_.SpanMs()) * kUnitsPerMs;
    LONGLONG start = REFERENCE_TIME(startUnit) * unitTime + halfSpan;
    LONGLONG stop = REFERENCE_TIME(markUnit + c.stopUnit) * unitTime + halfSpan;
    HRESULT hr = seeking_->SetPositions(
        &start, AM_SEEKING_AbsolutePositioning, &stop,
        c.toTheEnd ? AM_SEEKING_NoPositioning : AM_SEEKING_AbsolutePositioning);
    ASSERT_EQ(hr, S_OK) << HrText(hr);

    // Where the run starts: the last video key frame at or before the start, two copies back
    // at most.
    const std::vector<ProbedPacket> packets = PacketsFrom(startUnit - 1);
    const ProbedPacket *landing = nullptr;
    for (const ProbedPacket &packet : packets) {
        if (packet.video && packet.key && packet.dtsMs * kUnitsPerMs <= start) {
            landing = &packet;
        }
    }
    ASSERT_NE(landing, nullptr);
    if (!c.toTheEnd) {
        ASSERT_LT(uint64_t(landing->pos), kFourGiB);
    } else {
        ASSERT_GT(uint64_t(landing->pos), kFourGiB);
    }

    ASSERT_NO_FATAL_FAILURE(PlayToCompletion(&graph_, kPlaybackTimeoutMs));

    ASSERT_EQ(graph_.pinNames, (std::vector<std::wstring>{L"Video", L"Audio"}));
    for (const std::wstring &pin : graph_.pinNames) {
        SCOPED_TRACE(Narrow(pin));
        const bool video = pin == L"Video";
        // Each pin ends its stream at its first tag past the stop.
        std::vector<RecordedSample> expected;
        for (const ProbedPacket &packet : packets) {
            if (packet.video != video || packet.pos < landing->pos) {
                continue;
            }
            if (!c.toTheEnd && packet.ptsMs * kUnitsPerMs > stop) {
                break;
            }
            expected.push_back(ExpectedSample(packet, start));
        }
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(DeliveredAsExpected(graph_.Recorder(pin)->Samples(), expected));
    }
}

INSTANTIATE_TEST_SUITE_P(Seeks, WineLargeFile, testing::ValuesIn(kSeekCases),
                         [](const testing::TestParamInfo<SeekCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
