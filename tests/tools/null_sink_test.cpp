// flvsplit's null sink fed by an output pin of the base classes: each record carries the
// sample's payload and stamps, a sample carrying a new type of the connection's major type is
// taken with that type in its record, and the line packets prints for such a type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/platform.h"
#include "tests/tools/json_reader.h"
#include "tools/null_sink.h"
#include "tools/sample_type_line.h"

namespace {

using flvsplit::CNullSink;
using flvsplit::SinkRecord;
using tooltest::Json;
using tooltest::JsonParser;

// Handed to the CBaseFilter constructor as the source's class identifier; the tests create the
// filter with new and never look it up by this value.
const CLSID kSourceClsid = {
    0x6A0E57C1, 0x3D2B, 0x4C84, {0x9E, 0x07, 0x51, 0xB3, 0x2C, 0x8F, 0x4A, 0x90}};

// PCM at `rate` Hz, 16 bits, stereo.
CMediaType PcmType(DWORD rate) {
    CMediaType mt(&MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_PCM);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    // Zeroing leaves cbSize at 0, so the format block is the bare structure of 18 bytes, the size
    // the text line in the first test reports.
    WAVEFORMATEX wave = {};
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = 2;
    wave.nSamplesPerSec = rate;
    wave.wBitsPerSample = 16;
    // 2 channels of 2 bytes make 4 bytes a frame, so 44100 Hz gives 176400 bytes a second below.
    wave.nBlockAlign = 4;
    wave.nAvgBytesPerSec = rate * 4;
    mt.SetFormat(reinterpret_cast<BYTE *>(&wave), sizeof wave);
    return mt;
}

class CSourcePin : public CBaseOutputPin {
public:
    CSourcePin(CBaseFilter *pFilter, CCritSec *pLock, HRESULT *phr)
        : CBaseOutputPin(NAME("Source pin"), pFilter, pLock, phr, L"Out") {}

    HRESULT CheckMediaType(const CMediaType *pmt) override {
        // The comparison covers the format block too, so a 48000 Hz type is refused when
        // connecting. A type attached to a sample later does not pass through this check: Deliver
        // puts it on the sample directly.
        return *pmt == PcmType(44100) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int iPosition, CMediaType *pMediaType) override {
        if (iPosition != 0) {
            return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
        }
        *pMediaType = PcmType(44100);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pRequest) override {
        // The request may arrive with zeros or small values. Raising it to one buffer of 64 bytes
        // leaves room for the longest payload here, 8 bytes, while larger requests stand.
        pRequest->cBuffers = std::max<LONG>(pRequest->cBuffers, 1);
        pRequest->cbBuffer = std::max<LONG>(pRequest->cbBuffer, 64);
        ALLOCATOR_PROPERTIES actual = {};
        return pAlloc->SetProperties(pRequest, &actual);
    }
};

// A source filter with a single output pin that it owns. It has no streaming thread: the fixture
// pushes samples through the pin from the test's own thread.
class CSource : public CBaseFilter {
public:
    CSource() : CBaseFilter(NAME("Source"), nullptr, &m_lock, kSourceClsid) {
        HRESULT hr = S_OK;
        m_pin = new CSourcePin(this, &m_lock, &hr);
    }
    // A base class pin forwards its reference counting to its filter, so nothing else frees it and
    // the filter deletes it here.
    ~CSource() override { delete m_pin; }
    int GetPinCount() override { return 1; }
    CBasePin *GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
    CSourcePin *Pin() { return m_pin; }

private:
    CCritSec m_lock;
    CSourcePin *m_pin = nullptr;
};

// Connects the source to the sink and runs both before each test. Samples then go from Deliver
// through the pins into the record handler, which stores copies in received_ for the test to
// compare.
class NullSinkTest : public testing::Test {
protected:
    void SetUp() override {
        source_ = new CSource();
        // A new filter starts with a reference count of 0. This takes the one reference that
        // TearDown releases, which destroys the source and its pin.
        source_->AddRef();
        ASSERT_EQ(CNullSink::Create(PcmType(44100), sink_.Receive()), S_OK);
        sink_->SetRecordHandler([this](const SinkRecord &record) {
            // Records of other kinds, such as a new segment or the end of the stream, are left
            // out, so received_ counts samples only.
            if (record.kind != SinkRecord::kSample) {
                return;
            }
            Received received;
            received.record = record;
            // The record holds bare pointers, and copying it copies only those. The bytes and the
            // type are copied here because the buffer may be filled again by the next sample
            // before the test looks at them.
            received.payload.assign(record.data, record.data + record.size);
            if (record.mediaType != nullptr) {
                received.type = *record.mediaType;
                received.textLine = flvsplit::SampleTypeTextLine("audio", *record.mediaType);
                received.jsonLine = flvsplit::SampleTypeJsonLine("audio", *record.mediaType);
            }
            received_.push_back(received);
        });
        const CMediaType mt = PcmType(44100);
        ASSERT_EQ(source_->Pin()->Connect(sink_->InputPin(), &mt), S_OK);
        // The sink runs first so that it is ready when the source can deliver. Running the source
        // also commits the allocator; until then GetDeliveryBuffer fails.
        ASSERT_EQ(sink_->Run(0), S_OK);
        ASSERT_EQ(source_->Run(0), S_OK);
    }

    void TearDown() override {
        // Both filters stop before the pins part, since a base class pin refuses to disconnect
        // while its filter is active. Each pin drops only its own side of the connection, hence
        // the two Disconnect calls.
        source_->Stop();
        sink_->Stop();
        source_->Pin()->Disconnect();
        sink_->InputPin()->Disconnect();
        source_->Release();
    }

    // Delivers `payload` stamped at `start`..`stop`, carrying `type` when given.
    HRESULT Deliver(const std::vector<BYTE> &payload, REFERENCE_TIME start, REFERENCE_TIME stop,
                    const CMediaType *type) {
        // Returns the sink's verdict on the sample, or the failure to get a buffer. The payload
        // must fit the buffer DecideBufferSize asked for.
        IMediaSample *sample = nullptr;
        HRESULT hr = source_->Pin()->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) {
            return hr;
        }
        BYTE *data = nullptr;
        sample->GetPointer(&data);
        std::memcpy(data, payload.data(), payload.size());
        // Without this the sample would not tell how much of the buffer is payload, and the sink
        // would report a wrong size.
        sample->SetActualDataLength(LONG(payload.size()));
        sample->SetTime(&start, &stop);
        sample->SetSyncPoint(TRUE);
        if (type != nullptr) {
            // The cast is needed only because SetMediaType takes a pointer to non-const.
            sample->SetMediaType(const_cast<CMediaType *>(type));
        }
        hr = source_->Pin()->Deliver(sample);
        // Released whether or not the sink took the sample. With a pool of one buffer, a kept
        // reference would make the next GetDeliveryBuffer wait forever.
        sample->Release();
        return hr;
    }

    // One sample as the handler saw it. The type and both lines stay empty when the sample carried
    // no type.
    struct Received {
        SinkRecord record;
        std::vector<BYTE> payload;
        CMediaType type;
        std::string textLine;
        std::string jsonLine;
    };

    CSource *source_ = nullptr;
    ComPtr<CNullSink> sink_;
    std::vector<Received> received_;
};

TEST_F(NullSinkTest, RecordsCarryThePayloadTheStampsAndANewTypeOfTheSample) {
    const std::vector<BYTE> first = {1, 2, 3, 4};
    const std::vector<BYTE> second = {5, 6, 7, 8, 9, 10, 11, 12};
    const CMediaType changed = PcmType(48000);
    ASSERT_EQ(Deliver(first, 0, 100, nullptr), S_OK);
    ASSERT_EQ(Deliver(second, 100, 300, &changed), S_OK);

    ASSERT_EQ(received_.size(), 2u);
    EXPECT_EQ(received_[0].payload, first);
    EXPECT_TRUE(received_[0].record.hasTime && received_[0].record.hasStop);
    EXPECT_EQ(received_[0].record.time, 0);
    EXPECT_EQ(received_[0].record.stop, 100);
    // A sample without a type of its own gives a null pointer, not the type of the connection.
    EXPECT_EQ(received_[0].record.mediaType, nullptr);
    EXPECT_TRUE(received_[0].textLine.empty());

    EXPECT_EQ(received_[1].payload, second);
    EXPECT_EQ(received_[1].record.time, 100);
    EXPECT_EQ(received_[1].record.stop, 300);
    EXPECT_TRUE(received_[1].type == changed);
    // The 0x00000001 is the first field of the subtype GUID, which for PCM equals the wave format
    // tag.
    EXPECT_EQ(received_[1].textLine,
              "audio  new media type: subtype 0x00000001 MEDIASUBTYPE_PCM "
              "{00000001-0000-0010-8000-00AA00389B71}, format type FORMAT_WaveFormatEx "
              "{05589F81-C356-11CE-BF01-00AA0055595A}, 18 bytes\n");
    const Json line = JsonParser::Parse(received_[1].jsonLine);
    ASSERT_TRUE(line.valid()) << received_[1].jsonLine;
    EXPECT_EQ(line["pin"].text, "audio");
    EXPECT_EQ(line["event"].text, "media-type");
    EXPECT_EQ(line["mediaType"]["subtypeName"].text, "MEDIASUBTYPE_PCM");
    EXPECT_EQ(line["mediaType"]["waveFormat"]["samplesPerSec"].Int(), 48000);
}

TEST_F(NullSinkTest, ASampleCarryingATypeOfAnotherMajorTypeIsRefused) {
    CMediaType video(&MEDIATYPE_Video);
    // The subtype is the one the connection uses, so a sink that compared subtypes alone would let
    // this sample through.
    video.SetSubtype(&MEDIASUBTYPE_PCM);
    EXPECT_EQ(Deliver({1, 2}, 0, 100, &video), VFW_E_INVALIDMEDIATYPE);
    // The refusal comes before the handler is called, so no record is left behind.
    EXPECT_TRUE(received_.empty());
}

}  // namespace
