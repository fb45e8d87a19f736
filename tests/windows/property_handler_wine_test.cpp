// The shell's property handler under Wine, as the shell uses it: its class from ".flv" in the
// property system's list of this program's registry view, created through the registry and
// initialised with a stream on each test file (SHCreateStreamOnFileEx). Its values are the
// file's: the duration the splitter reports for the same file, at the end of the oracle's
// packets; the picture size, sample rate and channels of ffprobe's (or FFmpeg 8.1's) stream list
// where scripts/wine-test writes one, else of the recipe; the frame rate and the bit rates of the
// recipe (onMetaData's bit rates are the encoder's bit_rate, which FFmpeg writes in units of
// 1024 b/s and the engine reads in units of 1000); the compression and format the first type of
// each pin of the splitter. Then what it does with streams it cannot read, and that it is read
// only, reads little, and holds nothing; and the shell's own property store, where Wine has one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "shell/property_keys.h"
#include "tests/windows/wine_support.h"

// After the SDK headers wine_support.h includes.
#include <shlwapi.h>
#include <shobjidl.h>

namespace {

using namespace winetest;

// A value the recipe leaves to the encoder: present, of any size.
constexpr long kAny = 0;
constexpr long kNone = -1;

// What the recipe of each file fixes. The picture size, sample rate and channels are needed only
// for the files without a stream list (NAME.streams).
struct RecipeFacts {
    const char *name;
    long frameRate;  // frames per 1,000 s, kNone without video
    long videoBitrate;
    long audioBitrate;
    long width = kNone;
    long height = kNone;
    long sampleRate = kNone;
    long channels = kNone;
};

// flv1's default 200 kb/s and the audio rates of the recipes, as 1024 b/s units read as 1000.
constexpr long Read(long bitsPerSecond) {
    return (bitsPerSecond * 1000 + 512) / 1024;
}

const RecipeFacts kFiles[] = {
    {"h263_mp3", 25000, Read(200000), Read(32000), 200, 120, 22050, 1},
    {"h264_aac", 25000, kNone, Read(64000), 320, 240, 44100, 2},
    {"mp3_only", kNone, kNone, Read(64000), kNone, kNone, 44100, 2},
    {"h264_aac_offset", 25000, kNone, Read(64000), 320, 240, 44100, 2},
    {"alaw_only", kNone, kNone, Read(64000)},
    {"h263_mulaw_stereo", 15000, Read(200000), Read(128000)},
    {"speex_only", kNone, kNone, kAny},
    {"hevc_aac", 25000, kAny, kAny},
    {"hevc_bframes_opus", 25000, kAny, kAny},
    {"av1_opus", 25000, kAny, kAny},
    {"vp9_flac", 25000, kAny, kAny},
    {"h264_ac3", 25000, kAny, Read(192000)},
    {"h264_eac3_51", 25000, kAny, Read(384000)},
    {"h264_aac_51", 25000, kAny, kAny},
    {"multitrack", 25000, kAny, kAny},
};

void PrintTo(const RecipeFacts &facts, std::ostream *out) {
    *out << facts.name;
}

struct Value {
    VARTYPE type = VT_EMPTY;
    unsigned long long number = 0;
    std::wstring text;
};

Value FromVariant(const PROPVARIANT &variant) {
    Value value;
    value.type = variant.vt;
    if (variant.vt == VT_UI4) {
        value.number = variant.ulVal;
    } else if (variant.vt == VT_UI8) {
        value.number = variant.uhVal.QuadPart;
    } else if (variant.vt == VT_LPWSTR) {
        value.text = variant.pwszVal;
    } else if (variant.vt == (VT_VECTOR | VT_LPWSTR) && variant.calpwstr.cElems > 0) {
        value.text = variant.calpwstr.pElems[0];
    }
    return value;
}

Value Get(IPropertyStore *store, REFPROPERTYKEY key) {
    PROPVARIANT variant;
    PropVariantInit(&variant);
    EXPECT_EQ(store->GetValue(key, &variant), S_OK);
    const Value value = FromVariant(variant);
    PropVariantClear(&variant);
    return value;
}

// The handler as the shell finds it: the class ".flv" names in the list of handlers.
HRESULT CreateHandler(ComPtr<IInitializeWithStream> *handler) {
    std::wstring text;
    if (!ReadRegistryString(HKEY_LOCAL_MACHINE, kFlvPropertyHandlerKey, L"", &text)) {
        return REGDB_E_CLASSNOTREG;
    }
    CLSID clsid = GUID_NULL;
    const HRESULT hr = CLSIDFromString(text.c_str(), &clsid);
    if (FAILED(hr)) {
        return hr;
    }
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER,
                            IID_PPV_ARGS(handler->GetAddressOf()));
}

HRESULT OpenStream(const std::wstring &path, ComPtr<IStream> *stream) {
    return SHCreateStreamOnFileEx(path.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE,
                                  FILE_ATTRIBUTE_NORMAL, FALSE, nullptr, stream->GetAddressOf());
}

// A stream passed on to another, counting the bytes read through it and the references held on
// it by others, and failing every Read when asked to.
class CountingStream final : public IStream {
public:
    explicit CountingStream(IStream *inner) : m_inner(inner) {}

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
            *ppv = static_cast<IStream *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&references)); }
    STDMETHODIMP_(ULONG) Release() override { return ULONG(InterlockedDecrement(&references)); }
    STDMETHODIMP Read(void *pv, ULONG cb, ULONG *pcbRead) override {
        reads++;
        if (failReads) {
            return STG_E_READFAULT;
        }
        ULONG got = 0;
        const HRESULT hr = m_inner->Read(pv, cb, &got);
        bytes += got;
        if (pcbRead != nullptr) {
            *pcbRead = got;
        }
        return hr;
    }
    STDMETHODIMP Write(const void *pv, ULONG cb, ULONG *pcbWritten) override {
        return m_inner->Write(pv, cb, pcbWritten);
    }
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER *position) override {
        seeks++;
        return m_inner->Seek(move, origin, position);
    }
    STDMETHODIMP SetSize(ULARGE_INTEGER size) override { return m_inner->SetSize(size); }
    STDMETHODIMP CopyTo(IStream *to, ULARGE_INTEGER cb, ULARGE_INTEGER *read,
                        ULARGE_INTEGER *written) override {
        return m_inner->CopyTo(to, cb, read, written);
    }
    STDMETHODIMP Commit(DWORD flags) override { return m_inner->Commit(flags); }
    STDMETHODIMP Revert() override { return m_inner->Revert(); }
    STDMETHODIMP LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD type) override {
        return m_inner->LockRegion(offset, cb, type);
    }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD type) override {
        return m_inner->UnlockRegion(offset, cb, type);
    }
    STDMETHODIMP Stat(STATSTG *stat, DWORD flags) override { return m_inner->Stat(stat, flags); }
    STDMETHODIMP Clone(IStream **clone) override { return m_inner->Clone(clone); }

    volatile LONG references = 1;  // the test's own
    long reads = 0;
    long seeks = 0;
    unsigned long long bytes = 0;
    bool failReads = false;

private:
    ComPtr<IStream> m_inner;
};

// The subtype of the first type the splitter's pin offers, as the shell writes an identifier;
// empty without that pin.
std::wstring FirstSubtype(IBaseFilter *splitter, const wchar_t *pinName) {
    for (const ComPtr<IPin> &pin : PinsOf(splitter, PINDIR_OUTPUT)) {
        if (PinName(pin.Get()) != pinName) {
            continue;
        }
        ComPtr<IEnumMediaTypes> types;
        AM_MEDIA_TYPE *first = nullptr;
        if (FAILED(pin->EnumMediaTypes(&types)) || types->Next(1, &first, nullptr) != S_OK) {
            return L"<no type>";
        }
        wchar_t text[CHARS_IN_GUID] = {};
        StringFromGUID2(first->subtype, text, CHARS_IN_GUID);
        CoTaskMemFree(first->pbFormat);
        CoTaskMemFree(first);
        return text;
    }
    return std::wstring();
}

// Where the splitter's time line ends by the oracle's packets: one frame after the last tag
// (the shortest step between the tags of its stream), from the first tag; and the shortest frame.
void TimeLineEnd(const Probe &probe, REFERENCE_TIME *end, REFERENCE_TIME *frame) {
    int64_t first = INT64_MAX;
    int64_t last = INT64_MIN;
    int64_t shortestOfAll = INT64_MAX;
    for (bool video : {true, false}) {
        const std::vector<ProbedPacket> packets = probe.Stream(video);
        if (packets.empty()) {
            continue;
        }
        int64_t shortest = 0;
        for (size_t i = 1; i < packets.size(); i++) {
            const int64_t step = packets[i].dtsMs - packets[i - 1].dtsMs;
            if (step > 0 && (shortest == 0 || step < shortest)) {
                shortest = step;
            }
        }
        first = std::min(first, packets.front().dtsMs);
        last = std::max(last, packets.back().dtsMs + shortest);
        shortestOfAll = std::min(shortestOfAll, shortest);
    }
    *end = (last - first) * kUnitsPerMs;
    *frame = shortestOfAll * kUnitsPerMs;
}

void ExpectNumber(IPropertyStore *store, REFPROPERTYKEY key, const char *name, long expected) {
    SCOPED_TRACE(name);
    const Value value = Get(store, key);
    if (expected == kNone) {
        EXPECT_EQ(value.type, VT_EMPTY);
        return;
    }
    EXPECT_EQ(value.type, VT_UI4);
    if (expected == kAny) {
        EXPECT_GT(value.number, 0u);
    } else {
        EXPECT_EQ(value.number, static_cast<unsigned long long>(expected));
    }
}

class WinePropertyHandlerFiles : public testing::TestWithParam<RecipeFacts> {};

TEST_P(WinePropertyHandlerFiles, AreTheValuesOfTheFile) {
    const RecipeFacts &facts = GetParam();
    Probe probe;
    std::string error;
    ASSERT_TRUE(LoadProbe(facts.name, &probe, &error)) << error;
    std::vector<CompactFields> records;
    const bool listed =
        ReadCompact(DataPath(Widen(std::string(facts.name) + ".streams")), &records);
    std::map<std::string, CompactFields> streams;
    for (const CompactFields &fields : records) {
        streams[fields.at("codec_type")] = fields;
    }
    const auto streamNumber = [&](const char *type, const char *key, long recipe) -> long {
        if (!listed) {
            return recipe;
        }
        return streams.count(type) ? long(CompactNumber(streams.at(type), key)) : kNone;
    };

    ComPtr<IInitializeWithStream> handler;
    ASSERT_EQ(CreateHandler(&handler), S_OK);
    ComPtr<IStream> stream;
    ASSERT_EQ(OpenStream(FlvPath(facts.name), &stream), S_OK);
    ASSERT_EQ(handler->Initialize(stream.Get(), STGM_READ), S_OK);
    ComPtr<IPropertyStore> store;
    ASSERT_EQ(handler.As(&store), S_OK);

    // Every key GetAt lists has its value, and GetValue has one for no other key.
    DWORD count = 0;
    ASSERT_EQ(store->GetCount(&count), S_OK);
    std::vector<PROPERTYKEY> keys(count);
    for (DWORD i = 0; i < count; i++) {
        ASSERT_EQ(store->GetAt(i, &keys[i]), S_OK);
        EXPECT_NE(Get(store.Get(), keys[i]).type, VT_EMPTY);
    }
    PROPERTYKEY past = {};
    EXPECT_EQ(store->GetAt(count, &past), E_INVALIDARG);
    const PROPERTYKEY kAll[] = {PROPERTY_MEDIA_DURATION,
                                PROPERTY_VIDEO_FRAME_WIDTH,
                                PROPERTY_VIDEO_FRAME_HEIGHT,
                                PROPERTY_VIDEO_FRAME_RATE,
                                PROPERTY_VIDEO_COMPRESSION,
                                PROPERTY_VIDEO_ENCODING_BITRATE,
                                PROPERTY_AUDIO_SAMPLE_RATE,
                                PROPERTY_AUDIO_CHANNEL_COUNT,
                                PROPERTY_AUDIO_ENCODING_BITRATE,
                                PROPERTY_AUDIO_FORMAT,
                                PROPERTY_TITLE,
                                PROPERTY_AUTHOR,
                                PROPERTY_COPYRIGHT,
                                PROPERTY_COMMENT};
    DWORD present = 0;
    for (const PROPERTYKEY &key : kAll) {
        present += Get(store.Get(), key).type != VT_EMPTY;
    }
    EXPECT_EQ(present, count);

    SplitterGraph graph;
    ASSERT_EQ(graph.Build(FlvPath(facts.name)), S_OK);
    const std::vector<ComPtr<IPin>> outputs = PinsOf(graph.splitter.Get(), PINDIR_OUTPUT);
    ASSERT_FALSE(outputs.empty());
    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(outputs[0].As(&seeking), S_OK);
    LONGLONG splitterDuration = 0;
    ASSERT_EQ(seeking->GetDuration(&splitterDuration), S_OK);
    const Value duration = Get(store.Get(), PROPERTY_MEDIA_DURATION);
    EXPECT_EQ(duration.type, VT_UI8);
    EXPECT_EQ(duration.number, static_cast<unsigned long long>(splitterDuration));
    REFERENCE_TIME end = 0;
    REFERENCE_TIME frame = 0;
    TimeLineEnd(probe, &end, &frame);
    EXPECT_LE(std::llabs(LONGLONG(duration.number) - end), frame) << "the packets end at " << end;

    ExpectNumber(store.Get(), PROPERTY_VIDEO_FRAME_WIDTH, "FrameWidth",
                 streamNumber("video", "width", facts.width));
    ExpectNumber(store.Get(), PROPERTY_VIDEO_FRAME_HEIGHT, "FrameHeight",
                 streamNumber("video", "height", facts.height));
    ExpectNumber(store.Get(), PROPERTY_VIDEO_FRAME_RATE, "FrameRate", facts.frameRate);
    ExpectNumber(store.Get(), PROPERTY_VIDEO_ENCODING_BITRATE, "Video.EncodingBitrate",
                 facts.videoBitrate);
    ExpectNumber(store.Get(), PROPERTY_AUDIO_SAMPLE_RATE, "SampleRate",
                 streamNumber("audio", "sample_rate", facts.sampleRate));
    ExpectNumber(store.Get(), PROPERTY_AUDIO_CHANNEL_COUNT, "ChannelCount",
                 streamNumber("audio", "channels", facts.channels));
    ExpectNumber(store.Get(), PROPERTY_AUDIO_ENCODING_BITRATE, "Audio.EncodingBitrate",
                 facts.audioBitrate);
    const struct {
        PROPERTYKEY key;
        const wchar_t *pin;
    } kSubtypes[] = {{PROPERTY_VIDEO_COMPRESSION, L"Video"}, {PROPERTY_AUDIO_FORMAT, L"Audio"}};
    for (const auto &subtype : kSubtypes) {
        SCOPED_TRACE(Narrow(subtype.pin));
        const std::wstring offered = FirstSubtype(graph.splitter.Get(), subtype.pin);
        const Value value = Get(store.Get(), subtype.key);
        EXPECT_EQ(value.type, offered.empty() ? VT_EMPTY : VT_LPWSTR);
        EXPECT_EQ(Narrow(value.text), Narrow(offered));
    }
    for (const PROPERTYKEY &text :
         {PROPERTY_TITLE, PROPERTY_AUTHOR, PROPERTY_COPYRIGHT, PROPERTY_COMMENT}) {
        EXPECT_EQ(Get(store.Get(), text).type, VT_EMPTY);
    }

    std::printf("%s:", facts.name);
    const char *const kNames[] = {"Duration",     "FrameWidth",   "FrameHeight", "FrameRate",
                                  "Compression",  "VideoBitrate", "SampleRate",  "ChannelCount",
                                  "AudioBitrate", "AudioFormat"};
    for (size_t i = 0; i < std::size(kNames); i++) {
        const Value value = Get(store.Get(), kAll[i]);
        if (value.type == VT_UI4 || value.type == VT_UI8) {
            std::printf(" %s=%llu", kNames[i], value.number);
        } else if (value.type == VT_LPWSTR) {
            std::printf(" %s=%s", kNames[i], Narrow(value.text).c_str());
        }
    }
    std::printf("\n");
}

INSTANTIATE_TEST_SUITE_P(Files, WinePropertyHandlerFiles, testing::ValuesIn(kFiles),
                         [](const testing::TestParamInfo<RecipeFacts> &info) {
                             return std::string(info.param.name);
                         });

TEST(WinePropertyHandler, IsListedForFlvAndServedByTheModuleOfThisArchitecture) {
    std::wstring named;
    ASSERT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE, kFlvPropertyHandlerKey, L"", &named));
    EXPECT_EQ(Narrow(named), Narrow(kPropertyHandlerClsidText));
    const std::wstring server = std::wstring(L"CLSID\\") + kPropertyHandlerClsidText;
    std::wstring value;
    ASSERT_TRUE(ReadRegistryString(HKEY_CLASSES_ROOT, server, L"", &value));
    EXPECT_EQ(Narrow(value), "Ostrel FLV Property Handler");
    ASSERT_TRUE(ReadRegistryString(HKEY_CLASSES_ROOT, server + L"\\InprocServer32",
                                   L"ThreadingModel", &value));
    EXPECT_EQ(Narrow(value), "Both");
    ComPtr<IInitializeWithStream> handler;
    ASSERT_EQ(CreateHandler(&handler), S_OK);
    HMODULE module = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        *reinterpret_cast<LPCWSTR *>(handler.Get()), &module));
    wchar_t path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(module, path, MAX_PATH), 0u);
    EXPECT_EQ(CompareStringOrdinal(path, -1, ModulePath().c_str(), -1, TRUE), CSTR_EQUAL)
        << Narrow(path) << " is not " << Narrow(ModulePath());
}

// A copy of the first `size` bytes of a test file, in the temporary directory (the data
// directory holds only the files other test programs list), deleted when the copy goes.
class TruncatedCopy {
public:
    TruncatedCopy(const char *name, LONGLONG size) {
        wchar_t directory[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, directory);
        m_path = std::wstring(directory) + L"ostrel-" + Widen(name) + L"-" +
                 Widen(std::to_string(size)) + L"-" + kArchitectureFolder + L".flv";
        ComPtr<IStream> whole;
        ComPtr<IStream> part;
        ULARGE_INTEGER length;
        length.QuadPart = ULONGLONG(size);
        // Wine's file stream writes both counts whether asked for them or not.
        ULARGE_INTEGER read;
        ULARGE_INTEGER written;
        if (FAILED(OpenStream(FlvPath(name), &whole)) ||
            FAILED(SHCreateStreamOnFileEx(m_path.c_str(), STGM_CREATE | STGM_WRITE,
                                          FILE_ATTRIBUTE_NORMAL, TRUE, nullptr,
                                          part.GetAddressOf())) ||
            FAILED(whole->CopyTo(part.Get(), length, &read, &written))) {
            ADD_FAILURE() << "cannot write " << Narrow(m_path);
        }
    }
    ~TruncatedCopy() { DeleteFileW(m_path.c_str()); }
    TruncatedCopy(const TruncatedCopy &) = delete;
    TruncatedCopy &operator=(const TruncatedCopy &) = delete;

    const std::wstring &Path() const { return m_path; }

private:
    std::wstring m_path;
};

// Each stream the handler cannot read fails Initialize with its reason and leaves nothing: no
// value, no reference to the stream; the same handler then reads a good stream.
TEST(WinePropertyHandler, StreamsItCannotReadLeaveNothingBehind) {
    ComPtr<IStream> notFlv;
    ASSERT_EQ(OpenStream(ModulePath(), &notFlv), S_OK);
    const TruncatedCopy header("h264_aac", 7);
    ComPtr<IStream> cutInHeader;
    ASSERT_EQ(OpenStream(header.Path(), &cutInHeader), S_OK);
    const TruncatedCopy beforeTags("h264_aac", 13);
    ComPtr<IStream> cutBeforeTags;
    ASSERT_EQ(OpenStream(beforeTags.Path(), &cutBeforeTags), S_OK);
    ComPtr<IStream> empty;
    empty.Attach(SHCreateMemStream(nullptr, 0));
    ASSERT_TRUE(empty);
    ComPtr<IStream> failing;
    ASSERT_EQ(OpenStream(FlvPath("h264_aac"), &failing), S_OK);
    const struct {
        const char *name;
        IStream *stream;
        bool failReads;
        HRESULT expected;
    } kCases[] = {
        {"not FLV", notFlv.Get(), false, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
        {"cut in the file header", cutInHeader.Get(), false,
         HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
        {"cut before the first tag", cutBeforeTags.Get(), false,
         HRESULT_FROM_WIN32(ERROR_NOT_FOUND)},
        {"empty", empty.Get(), false, HRESULT_FROM_WIN32(ERROR_HANDLE_EOF)},
        {"reads fail", failing.Get(), true, STG_E_READFAULT},
    };
    ComPtr<IInitializeWithStream> handler;
    ASSERT_EQ(CreateHandler(&handler), S_OK);
    ComPtr<IPropertyStore> store;
    ASSERT_EQ(handler.As(&store), S_OK);
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        CountingStream counted(c.stream);
        counted.failReads = c.failReads;
        EXPECT_EQ(handler->Initialize(&counted, STGM_READ), c.expected);
        EXPECT_EQ(counted.references, 1);
        DWORD count = 1;
        EXPECT_EQ(store->GetCount(&count), S_OK);
        EXPECT_EQ(count, 0u);
    }
    ComPtr<IStream> good;
    ASSERT_EQ(OpenStream(FlvPath("h264_aac"), &good), S_OK);
    EXPECT_EQ(handler->Initialize(good.Get(), STGM_READ), S_OK);
    DWORD count = 0;
    EXPECT_EQ(store->GetCount(&count), S_OK);
    EXPECT_GT(count, 0u);
}

// Cut halfway, the file still has its streams, and a duration that ends where it is cut.
TEST(WinePropertyHandler, AFileCutHalfwayHasTheDurationOfWhatIsLeft) {
    ComPtr<IStream> whole;
    ASSERT_EQ(OpenStream(FlvPath("h264_aac"), &whole), S_OK);
    STATSTG stat = {};
    ASSERT_EQ(whole->Stat(&stat, STATFLAG_NONAME), S_OK);
    const TruncatedCopy half("h264_aac", LONGLONG(stat.cbSize.QuadPart / 2));
    unsigned long long durations[2] = {};
    const std::wstring paths[2] = {FlvPath("h264_aac"), half.Path()};
    for (int i = 0; i < 2; i++) {
        ComPtr<IInitializeWithStream> handler;
        ASSERT_EQ(CreateHandler(&handler), S_OK);
        ComPtr<IStream> stream;
        ASSERT_EQ(OpenStream(paths[i], &stream), S_OK);
        ASSERT_EQ(handler->Initialize(stream.Get(), STGM_READ), S_OK);
        ComPtr<IPropertyStore> store;
        ASSERT_EQ(handler.As(&store), S_OK);
        durations[i] = Get(store.Get(), PROPERTY_MEDIA_DURATION).number;
        EXPECT_EQ(Get(store.Get(), PROPERTY_VIDEO_FRAME_WIDTH).number, 320u);
    }
    EXPECT_GT(durations[1], durations[0] / 3);
    EXPECT_LT(durations[1], durations[0] * 2 / 3);
}

TEST(WinePropertyHandler, InitializesOnceAndIsReadOnly) {
    ComPtr<IInitializeWithStream> handler;
    ASSERT_EQ(CreateHandler(&handler), S_OK);
    ComPtr<IStream> stream;
    ASSERT_EQ(OpenStream(FlvPath("h263_mp3"), &stream), S_OK);
    EXPECT_EQ(handler->Initialize(stream.Get(), STGM_READWRITE), STG_E_ACCESSDENIED);
    ASSERT_EQ(handler->Initialize(stream.Get(), STGM_READ), S_OK);
    ComPtr<IStream> again;
    ASSERT_EQ(OpenStream(FlvPath("h264_aac"), &again), S_OK);
    CountingStream counted(again.Get());
    EXPECT_EQ(handler->Initialize(&counted, STGM_READ),
              HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
    EXPECT_EQ(counted.reads, 0);
    ComPtr<IPropertyStore> store;
    ASSERT_EQ(handler.As(&store), S_OK);
    EXPECT_EQ(Get(store.Get(), PROPERTY_VIDEO_FRAME_WIDTH).number, 200u);
    ComPtr<IPropertyStoreCapabilities> capabilities;
    ASSERT_EQ(handler.As(&capabilities), S_OK);
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_UI4;
    value.ulVal = 640;
    EXPECT_EQ(store->SetValue(PROPERTY_VIDEO_FRAME_WIDTH, value), STG_E_ACCESSDENIED);
    EXPECT_EQ(store->Commit(), STG_E_ACCESSDENIED);
    EXPECT_EQ(capabilities->IsPropertyWritable(PROPERTY_VIDEO_FRAME_WIDTH), S_FALSE);
    EXPECT_EQ(capabilities->IsPropertyWritable(PROPERTY_TITLE), S_FALSE);
    EXPECT_EQ(Get(store.Get(), PROPERTY_VIDEO_FRAME_WIDTH).number, 200u);
}

// The handler reads no more than the splitter's own open of the same file, and lets go of the
// stream once Initialize returns.
TEST(WinePropertyHandler, ReadsWhatTheSplittersOpenReadsAndHoldsNothing) {
    for (const char *name : {"h264_aac", "hevc_aac", "multitrack"}) {
        SCOPED_TRACE(name);
        SplitterGraph graph;
        ASSERT_EQ(graph.Build(FlvPath(name), true), S_OK);
        ComPtr<IStream> file;
        ASSERT_EQ(OpenStream(FlvPath(name), &file), S_OK);
        CountingStream counted(file.Get());
        ComPtr<IInitializeWithStream> handler;
        ASSERT_EQ(CreateHandler(&handler), S_OK);
        ASSERT_EQ(handler->Initialize(&counted, STGM_READ), S_OK);
        EXPECT_EQ(counted.references, 1);
        EXPECT_LE(LONGLONG(counted.bytes), graph.counter->BytesRead());
        EXPECT_LE(counted.reads, graph.counter->Reads());
        EXPECT_LE(counted.bytes, 256u * 1024);
        std::printf(
            "%s: the handler read %llu bytes in %ld reads and %ld seeks; the splitter's "
            "connection %lld bytes in %ld reads\n",
            name, counted.bytes, counted.reads, counted.seeks, graph.counter->BytesRead(),
            long(graph.counter->Reads()));
    }
}

// Wine's SHGetPropertyStoreFromParsingName, where it gives a store, gives the handler's values.
TEST(WinePropertyHandler, TheShellsStoreHasTheHandlersValues) {
    ComPtr<IPropertyStore> shell;
    const HRESULT hr = SHGetPropertyStoreFromParsingName(FlvPath("h264_aac").c_str(), nullptr,
                                                         GPS_DEFAULT, IID_PPV_ARGS(&shell));
    if (hr == E_NOTIMPL) {
        GTEST_SKIP() << "Wine's SHGetPropertyStoreFromParsingName gives no property store "
                        "(E_NOTIMPL): its shell items use no property handler";
    }
    ASSERT_EQ(hr, S_OK) << HrText(hr);
    ComPtr<IInitializeWithStream> handler;
    ASSERT_EQ(CreateHandler(&handler), S_OK);
    ComPtr<IStream> stream;
    ASSERT_EQ(OpenStream(FlvPath("h264_aac"), &stream), S_OK);
    ASSERT_EQ(handler->Initialize(stream.Get(), STGM_READ), S_OK);
    ComPtr<IPropertyStore> store;
    ASSERT_EQ(handler.As(&store), S_OK);
    for (const PROPERTYKEY &key :
         {PROPERTY_MEDIA_DURATION, PROPERTY_VIDEO_FRAME_WIDTH, PROPERTY_VIDEO_FRAME_HEIGHT,
          PROPERTY_AUDIO_SAMPLE_RATE, PROPERTY_AUDIO_FORMAT}) {
        const Value expected = Get(store.Get(), key);
        const Value got = Get(shell.Get(), key);
        EXPECT_EQ(got.type, expected.type);
        EXPECT_EQ(got.number, expected.number);
        EXPECT_EQ(Narrow(got.text), Narrow(expected.text));
    }
}

}  // namespace
