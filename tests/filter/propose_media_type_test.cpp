// A new connected type proposed while the pin runs: who decides, which sample carries it, and
// that a type whose sample never reached downstream goes to the next one.
#include <gtest/gtest.h>

#include <vector>

#include "mediatype/codec_media_types.h"
#include "register/splitter_contract.h"
#include "tests/filter/pin_host.h"
#include "tests/support/graph/test_sink.h"

namespace {

using fixture::ReceiveMode;
using fixture::SinkSample;
using fixture::TestSink;

// Connects a PCM output pin to a TestSink, runs both and checks what ProposeMediaType does to the
// connection type and to the samples that follow. The pin connects with m_first, and m_second is
// the usual proposal. Queue uses the time as the sample's label, and Carried reduces the sink's
// log to the samples that brought a type. Samples reach the sink after Queue has returned, so the
// tests wait for the end of stream or for a sample before they rely on the log.
constexpr DWORD kTimeoutMs = 10000;

CMediaType FirstAudioType(uint32_t sampleRate, uint32_t channels) {
    std::vector<CMediaType> types;
    HRESULT hr = E_FAIL;
    AddAudioMediaTypes(PcmInfo(sampleRate, channels), types, &hr);
    EXPECT_EQ(hr, S_OK);
    // An empty list gives a blank type rather than an access past the end.
    return types.empty() ? CMediaType() : types[0];
}

class ProposeMediaTypeTest : public ::testing::Test {
protected:
    void SetUp() override {
        Host(44100, 2);
        m_sink = TestSink::Create();
        m_first = FirstAudioType(44100, 2);
        m_second = FirstAudioType(22050, 1);
        // Equal types would turn the proposals below into ones that change nothing.
        ASSERT_NE(m_first, m_second);
    }
    // Stops from downstream up, as a filter graph does, and disconnects last because a base class
    // pin refuses to disconnect while its filter runs.
    void TearDown() override {
        m_sink->Stop();
        m_host->Stop();
        m_sink->InputPin()->Disconnect();
        m_pin->Disconnect();
    }

    // 16-bit PCM: buffers of channels x rate x 2 bytes.
    void Host(uint32_t sampleRate, uint32_t channels) {
        // Replacing the host may destroy the old one along with its pin, so m_pin is fetched
        // again. Call this only before connecting.
        m_host = CAudioHost::Create(PcmInfo(sampleRate, channels));
        ASSERT_EQ(m_host->Result(), S_OK);
        m_pin = m_host->OutputPin();
    }
    void ConnectAndStart() {
        ASSERT_EQ(m_pin->Connect(m_sink->InputPin(), nullptr), S_OK);
        Start();
    }
    // The sink is paused first so that it is ready before the pin can deliver. Kept apart from
    // connecting so that a stopped pair can run again.
    void Start() {
        ASSERT_EQ(m_sink->Pause(), S_OK);
        ASSERT_EQ(m_host->Pause(), S_OK);
        m_pin->DeliverNewSegment(0, OPEN_ENDED_STOP, 1.0);
    }
    HRESULT Queue(REFERENCE_TIME time, size_t length = 4) {
        std::vector<BYTE> payload(length, BYTE(time));
        return m_pin->QueueSample(payload.data(), uint32_t(length), time, 1);
    }
    // The end of stream is queued behind the samples, so once it arrives the log is complete.
    std::vector<SinkSample> SamplesAfterEndOfStream() {
        EXPECT_EQ(m_pin->QueueEndOfStream(), S_OK);
        EXPECT_TRUE(m_sink->WaitForEndOfStream(kTimeoutMs));
        return m_sink->Samples();
    }
    CMediaType ConnectionType() {
        AM_MEDIA_TYPE mt = {};
        EXPECT_EQ(m_pin->ConnectionMediaType(&mt), S_OK);
        // CMediaType makes its own copy of the format block, so the block returned by the pin is
        // freed here.
        CMediaType type(mt);
        FreeMediaType(mt);
        return type;
    }
    // The starts of the samples that carry a type, each with the type's sample rate.
    static std::vector<std::pair<REFERENCE_TIME, DWORD>> Carried(
        const std::vector<SinkSample> &samples) {
        std::vector<std::pair<REFERENCE_TIME, DWORD>> carried;
        for (const SinkSample &sample : samples) {
            if (sample.hasMediaType) {
                const WAVEFORMATEX *wfx =
                    reinterpret_cast<const WAVEFORMATEX *>(sample.mediaType.Format());
                // A type without a format block is listed with rate 0 instead of being dropped.
                carried.emplace_back(sample.start, wfx != nullptr ? wfx->nSamplesPerSec : 0);
            }
        }
        return carried;
    }

    ComPtr<CAudioHost> m_host;
    // Owned by m_host.
    COutputPin *m_pin = nullptr;
    ComPtr<TestSink> m_sink;
    CMediaType m_first;
    CMediaType m_second;
};

TEST_F(ProposeMediaTypeTest, AcceptedTypeGoesWithTheNextSampleOnly) {
    ConnectAndStart();
    ASSERT_EQ(Queue(1), S_OK);
    ASSERT_EQ(m_pin->ProposeMediaType(m_second), S_OK);
    EXPECT_EQ(m_sink->CheckedTypes().back(), m_second) << "downstream was asked";
    EXPECT_EQ(ConnectionType(), m_second);
    ASSERT_EQ(Queue(2), S_OK);
    ASSERT_EQ(Queue(3), S_OK);
    const std::vector<SinkSample> samples = SamplesAfterEndOfStream();
    ASSERT_EQ(samples.size(), 3u);
    // Sample 1 was queued before the proposal and sample 3 follows the one that took the type, so
    // neither carries it.
    EXPECT_EQ(Carried(samples), (std::vector<std::pair<REFERENCE_TIME, DWORD>>{{2, 22050}}));
    EXPECT_EQ(samples[1].mediaType, m_second);
}

TEST_F(ProposeMediaTypeTest, ProposingTheConnectedTypeChangesNothing) {
    ConnectAndStart();
    const size_t asked = m_sink->CheckedTypes().size();
    EXPECT_EQ(m_pin->ProposeMediaType(m_first), S_FALSE);
    // An unchanged count shows that downstream was not asked again.
    EXPECT_EQ(m_sink->CheckedTypes().size(), asked);
    ASSERT_EQ(Queue(1), S_OK);
    EXPECT_TRUE(Carried(SamplesAfterEndOfStream()).empty());
}

TEST_F(ProposeMediaTypeTest, RefusedTypeChangesNothing) {
    const CMediaType first = m_first;
    // Set before connecting, since the connection asks too; the filter must let m_first through.
    m_sink->AcceptIf([first](const CMediaType &type) { return type == first; });
    ConnectAndStart();
    EXPECT_EQ(m_pin->ProposeMediaType(m_second), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(ConnectionType(), m_first);
    ASSERT_EQ(Queue(1), S_OK);
    EXPECT_TRUE(Carried(SamplesAfterEndOfStream()).empty());
}

TEST_F(ProposeMediaTypeTest, UnconnectedPinHasNoTypeToChange) {
    EXPECT_EQ(m_pin->ProposeMediaType(m_second), VFW_E_NOT_CONNECTED);
}

// Each way a sample that took the type can fail to reach downstream: the next sample that does
// carries the newest type.
TEST_F(ProposeMediaTypeTest, TypeOfADiscardedSampleGoesToTheNextOne) {
    ConnectAndStart();
    // Holds sample 1 inside the sink, so samples 2 and 3 are still waiting when the flush comes.
    m_sink->SetReceiveMode(ReceiveMode::Block);
    ASSERT_EQ(Queue(1), S_OK);
    ASSERT_TRUE(m_sink->WaitForBlockedReceive(kTimeoutMs));
    ASSERT_EQ(m_pin->ProposeMediaType(m_second), S_OK);
    ASSERT_EQ(Queue(2), S_OK);
    ASSERT_EQ(m_pin->ProposeMediaType(FirstAudioType(8000, 1)), S_OK);
    ASSERT_EQ(Queue(3), S_OK);
    // By now sample 2 has taken 22050 Hz, sample 3 has taken 8000 Hz, and this last proposal has
    // no sample yet. Sample 4 must carry 22050: getting back the type of the discarded sample 3
    // would show 8000.
    ASSERT_EQ(m_pin->ProposeMediaType(m_second), S_OK);
    // The flush refuses the held sample and discards the queued ones.
    m_pin->StopDeliveryAndBeginFlush();
    m_pin->EndFlushAndRestartDelivery();
    m_pin->DeliverNewSegment(0, OPEN_ENDED_STOP, 1.0);
    ASSERT_EQ(Queue(4), S_OK);
    ASSERT_EQ(Queue(5), S_OK);
    const std::vector<SinkSample> samples = SamplesAfterEndOfStream();
    EXPECT_EQ(Carried(samples), (std::vector<std::pair<REFERENCE_TIME, DWORD>>{{4, 22050}}));
}

TEST_F(ProposeMediaTypeTest, TypeProposedWhileStoppedGoesWithTheFirstSampleOfTheRun) {
    ConnectAndStart();
    ASSERT_EQ(Queue(1), S_OK);
    // Sample 1 has to arrive before the stop, which could otherwise discard it.
    ASSERT_TRUE(m_sink->WaitForSamples(1, kTimeoutMs));
    m_sink->Stop();
    m_host->Stop();
    ASSERT_EQ(m_pin->ProposeMediaType(m_second), S_OK);
    // Drops sample 1 from the log, leaving only the second run.
    m_sink->ClearLog();
    Start();
    ASSERT_EQ(Queue(2), S_OK);
    ASSERT_EQ(Queue(3), S_OK);
    EXPECT_EQ(Carried(SamplesAfterEndOfStream()),
              (std::vector<std::pair<REFERENCE_TIME, DWORD>>{{2, 22050}}));
}

// The buffers grow for a type that needs larger ones, so that its payloads are not cut as the
// old type's are; a type that needs no more leaves them as they are.
TEST_F(ProposeMediaTypeTest, LargerTypeGrowsTheBuffersBeforeItsFirstSample) {
    Host(25, 2);  // 100-byte buffers
    ConnectAndStart();
    ASSERT_EQ(Queue(1, 150), S_OK);
    // Waits so that no buffer is in use when the next proposal needs larger ones.
    ASSERT_TRUE(m_sink->WaitForSamples(1, kTimeoutMs)) << "delivered and given back";
    ASSERT_EQ(m_pin->ProposeMediaType(FirstAudioType(50, 2)), S_OK);  // 200 bytes
    ASSERT_EQ(Queue(2, 150), S_OK);
    ASSERT_EQ(m_pin->ProposeMediaType(FirstAudioType(25, 1)), S_OK);  // 50 bytes
    ASSERT_EQ(Queue(3, 150), S_OK);
    const std::vector<SinkSample> samples = SamplesAfterEndOfStream();
    ASSERT_EQ(samples.size(), 3u);
    // Sample 1 is cut from 150 to 100 bytes. The second type needs 50 * 2 * 2 = 200, so sample 2
    // fits whole. The third needs only 50, yet the buffers stay at 200 and sample 3 keeps its 150
    // bytes.
    const LONG bufferSizes[] = {100, 200, 200};
    const size_t lengths[] = {100, 150, 150};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(samples[i].bufferSize, bufferSizes[i]) << "sample " << i;
        EXPECT_EQ(samples[i].data.size(), lengths[i]) << "sample " << i;
    }
}

}  // namespace
