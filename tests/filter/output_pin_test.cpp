// An output pin delivering to a recording sink: what each queued entry becomes downstream, how
// runs begin and end, and that a producer blocked on a full queue is always released.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "register/splitter_contract.h"
#include "tests/filter/pin_host.h"
#include "tests/support/graph/test_sink.h"

namespace {

using fixture::ReceiveMode;
using fixture::SinkEvent;
using fixture::SinkEventKind;
using fixture::SinkSample;
using fixture::TestSink;

// An upper limit for waits that normally end much sooner, not a time any test is meant to take.
constexpr DWORD kTimeoutMs = 10000;
// REFERENCE_TIME counts units of 100 ns.
constexpr REFERENCE_TIME kSecond = 10000000;

// Contents that can be recomputed from length and seed alone, so the expected bytes need not be
// stored. Values wrap at 256: Pattern(3, 250) is 250, 7, 20.
std::vector<BYTE> Pattern(size_t length, BYTE seed) {
    std::vector<BYTE> bytes(length);
    for (size_t i = 0; i < length; i++) {
        bytes[i] = BYTE(seed + i * 13);
    }
    return bytes;
}

// A wait that did not end would hang the whole suite: give up on the process instead.
template <class T>
T Finish(std::future<T> &future, const char *what) {
    if (future.wait_for(std::chrono::milliseconds(kTimeoutMs)) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not finish\n", what);
        // Skips destructors on purpose: the destructor of a future from std::async waits for its
        // task, so a normal way out would hang on the very thread that is stuck.
        std::_Exit(1);
    }
    // get() leaves the future invalid, which ~Producer relies on to see that the result was
    // already taken.
    return future.get();
}

// Pushes 64 KiB payloads from its own thread, as the demux thread does, until one is refused.
// Five of them fill the queue while the sink holds the first.
class Producer {
public:
    // The thread uses this object as soon as it starts. The payload and the counter are
    // initialised before the body runs, and the object must stay where it is until the thread has
    // ended.
    explicit Producer(COutputPin *pin) : m_payload(Pattern(65536, 1)) {
        m_result = std::async(std::launch::async, [this, pin] {
            for (;;) {
                const HRESULT hr = pin->QueueSample(m_payload.data(), uint32_t(m_payload.size()),
                                                    m_queued * kSecond, 1);
                // S_FALSE is the usual end, given once the run is over; an error code stops the
                // loop as well and reaches the test through Result().
                if (hr != S_OK) {
                    return hr;
                }
                // Counted only after acceptance, so a payload still waiting for room is not
                // included. The count also gives the next payload its time, one second after the
                // last.
                m_queued++;
            }
        });
    }

    // True once `count` payloads were queued and the producer has been waiting for a while.
    bool BlockedAfter(int count) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
        while (m_queued.load() < count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Reaching the count only shows that the last payload was taken. The pause gives the
        // thread time to run into the full queue, or to be refused, before its state is looked at.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // A timeout means that the thread has not returned, so nothing was refused yet. The count
        // is a floor: more payloads may have been queued by now.
        return m_result.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
    }

    // The thread uses this object and the pin, so it has to end first. A Producer is local to a
    // test body and is destroyed before TearDown stops the graph, so the test itself must end the
    // run that blocks it.
    ~Producer() {
        if (m_result.valid()) {
            Finish(m_result, "the producer");
        }
    }

    // To be called once, since the result is taken out of the future.
    HRESULT Result() { return Finish(m_result, "the producer"); }
    int Queued() const { return m_queued.load(); }

private:
    std::vector<BYTE> m_payload;
    // Written by the producer thread and read by the test thread, hence atomic.
    std::atomic<int> m_queued{0};
    std::future<HRESULT> m_result;
};

class OutputPinTest : public ::testing::Test {
protected:
    // 16-bit PCM buffers: channels x rate x 2 bytes.
    void Connect(uint32_t sampleRate = 44100, uint32_t channels = 2) {
        m_host = CAudioHost::Create(PcmInfo(sampleRate, channels));
        ASSERT_EQ(m_host->Result(), S_OK);
        m_pin = m_host->OutputPin();
        m_sink = TestSink::Create();
        // Without a media type the two pins agree on one themselves.
        ASSERT_EQ(m_pin->Connect(m_sink->InputPin(), nullptr), S_OK);
    }

    // Downstream first, as the graph changes states.
    void Start() {
        // The sink must be ready to receive before the host's pin starts to deliver.
        ASSERT_EQ(m_sink->Pause(), S_OK);
        ASSERT_EQ(m_host->Pause(), S_OK);
    }
    void StopGraph() {
        // The sink goes first because its Stop makes a blocked Receive fail; the delivery thread
        // is then free to end when the host stops.
        m_sink->Stop();
        m_host->Stop();
    }
    // Only for a flush with nothing to check in between. It sends no new segment, so tests that
    // queue again afterwards call DeliverNewSegment first.
    void Flush() {
        EXPECT_EQ(m_pin->StopDeliveryAndBeginFlush(), S_OK);
        EXPECT_EQ(m_pin->EndFlushAndRestartDelivery(), S_OK);
    }

    void TearDown() override {
        // Null if Connect never got as far as the sink. Tests that have already stopped the graph
        // stop it here again, and both filters are stopped before their pins are disconnected.
        if (m_sink) {
            StopGraph();
            m_sink->InputPin()->Disconnect();
            m_pin->Disconnect();
        }
    }

    HRESULT Queue(REFERENCE_TIME time, size_t length = 10, BYTE sync = 1) {
        // The low byte of the time is the seed, so a test can rebuild the contents from the time.
        // The vector is gone on return, so the pin must have taken the bytes by then.
        const std::vector<BYTE> payload = Pattern(length, BYTE(time));
        return m_pin->QueueSample(payload.data(), uint32_t(length), time, sync);
    }

    // End of stream comes after every sample of its run, so the log is complete once it has
    // arrived. The test must have queued it, directly or through a payload after the stop time.
    std::vector<SinkSample> SamplesAfterEndOfStream() {
        EXPECT_TRUE(m_sink->WaitForEndOfStream(kTimeoutMs));
        return m_sink->Samples();
    }

    ComPtr<CAudioHost> m_host;
    // Borrowed from m_host, with no reference held here; valid only as long as the host is.
    COutputPin *m_pin = nullptr;
    ComPtr<TestSink> m_sink;
};

TEST_F(OutputPinTest, PayloadIsCutToTheBufferSize) {
    Connect(25, 2);  // 100-byte buffers
    Start();
    m_pin->DeliverNewSegment(0, OPEN_ENDED_STOP, 1.0);
    // An empty payload, a short one, an exact fit and one too long for the buffer.
    const size_t lengths[] = {0, 60, 100, 300};
    for (size_t length : lengths) {
        ASSERT_EQ(Queue(0, length), S_OK);
    }
    ASSERT_EQ(m_pin->QueueEndOfStream(), S_OK);

    const std::vector<SinkSample> samples = SamplesAfterEndOfStream();
    // One sample for each payload: the last 200 bytes of the 300-byte payload are dropped, not
    // carried over into further samples.
    ASSERT_EQ(samples.size(), 4u);
    for (size_t i = 0; i < 4; i++) {
        const size_t expected = std::min<size_t>(lengths[i], 100);
        std::vector<BYTE> payload = Pattern(lengths[i], 0);
        payload.resize(expected);
        EXPECT_EQ(samples[i].bufferSize, 100);
        EXPECT_EQ(samples[i].data, payload) << "payload of " << lengths[i] << " bytes";
    }
}

// The expected stamp is (time - segmentStart) / rate, in units of 100 ns. For AfterTheStart that
// is (15000000 - 10000000) / 1.0 = 5000000.
struct StampCase {
    const char *name;
    REFERENCE_TIME segmentStart;
    double rate;
    REFERENCE_TIME time;
    REFERENCE_TIME expected;
};

class PinStamps : public OutputPinTest, public ::testing::WithParamInterface<StampCase> {};

TEST_P(PinStamps, SampleTimeIsRelativeToTheSegment) {
    const StampCase &c = GetParam();
    Connect();
    Start();
    EXPECT_EQ(m_pin->DeliverNewSegment(c.segmentStart, INT64_MAX, c.rate), S_OK);
    // The same time twice, differing only in the sync flag, which must reach the sink for each
    // sample on its own.
    ASSERT_EQ(Queue(c.time, 10, 1), S_OK);
    ASSERT_EQ(Queue(c.time, 10, 0), S_OK);
    ASSERT_EQ(m_pin->QueueEndOfStream(), S_OK);

    const std::vector<SinkSample> samples = SamplesAfterEndOfStream();
    ASSERT_EQ(samples.size(), 2u);
    for (const SinkSample &sample : samples) {
        EXPECT_TRUE(sample.hasStart);
        EXPECT_FALSE(sample.hasStop);
        EXPECT_FALSE(sample.hasMediaTime);
        EXPECT_EQ(sample.start, c.expected);
        // A sample from before the segment start has a negative stamp and must be marked as
        // preroll; a stamp of exactly 0 is not.
        EXPECT_EQ(sample.preroll, c.expected < 0);
    }
    EXPECT_TRUE(samples[0].syncPoint);
    EXPECT_FALSE(samples[1].syncPoint);

    const std::vector<SinkEvent> events = m_sink->Events();
    ASSERT_EQ(events.front().kind, SinkEventKind::NewSegment) << "at once, before any sample";
    EXPECT_EQ(events.front().segmentStart, c.segmentStart);
    EXPECT_EQ(events.front().segmentStop, INT64_MAX);
    EXPECT_EQ(events.front().rate, c.rate);
}

// Two cases guard the arithmetic: a rate of 0 must give 0 and not a division by zero, and a
// difference too low for 64 bits must stop at INT64_MIN and not wrap to a positive time.
INSTANTIATE_TEST_SUITE_P(
    Cases, PinStamps,
    ::testing::Values(StampCase{"AfterTheStart", kSecond, 1.0, 3 * kSecond / 2, kSecond / 2},
                      StampCase{"BeforeTheStartIsPreroll", kSecond, 1.0, kSecond / 2, -kSecond / 2},
                      StampCase{"DoubleRateHalves", 0, 2.0, kSecond, kSecond / 2},
                      StampCase{"ZeroRateGivesZero", kSecond, 0.0, 5 * kSecond, 0},
                      StampCase{"DifferenceBelowTheRange", OPEN_ENDED_STOP, 0.5, INT64_MIN,
                                INT64_MIN}),
    [](const ::testing::TestParamInfo<StampCase> &info) { return std::string(info.param.name); });

TEST_F(OutputPinTest, FirstPayloadAfterTheStopEndsTheStream) {
    Connect();
    Start();
    m_pin->DeliverNewSegment(0, 2 * kSecond, 1.0);
    EXPECT_EQ(Queue(kSecond), S_OK);
    EXPECT_EQ(Queue(2 * kSecond), S_OK) << "the stop time itself is still played";
    EXPECT_EQ(Queue(3 * kSecond), S_OK) << "queues end of stream instead";
    // This time lies inside the segment again, but the end is final for the run: refusal depends
    // on the end already queued, not on the time of the payload.
    EXPECT_EQ(Queue(kSecond), S_FALSE);
    EXPECT_EQ(m_pin->QueueEndOfStream(), S_FALSE);

    EXPECT_EQ(SamplesAfterEndOfStream().size(), 2u);
    EXPECT_EQ(m_sink->Count(SinkEventKind::EndOfStream), 1u);
    EXPECT_EQ(m_sink->Events().back().kind, SinkEventKind::EndOfStream);
}

TEST_F(OutputPinTest, SecondEndOfStreamIsRefused) {
    Connect();
    Start();
    m_pin->DeliverNewSegment(0, OPEN_ENDED_STOP, 1.0);
    EXPECT_EQ(m_pin->QueueEndOfStream(), S_OK);
    // The first end closes the queue, so a second one, or a payload after it, is refused and the
    // sink sees a single end.
    EXPECT_EQ(m_pin->QueueEndOfStream(), S_FALSE);
    EXPECT_EQ(Queue(0), S_FALSE);
    ASSERT_TRUE(m_sink->WaitForEndOfStream(kTimeoutMs));
    EXPECT_EQ(m_sink->Count(SinkEventKind::EndOfStream), 1u);
    EXPECT_EQ(m_sink->Count(SinkEventKind::Sample), 0u);
}

TEST_F(OutputPinTest, FirstSampleOfEveryRunIsADiscontinuity) {
    Connect();
    Start();
    auto run = [this](REFERENCE_TIME base) {
        // The sink's log runs on across runs; without this the samples and the end of the run
        // before would be counted again.
        m_sink->ClearLog();
        m_pin->DeliverNewSegment(0, OPEN_ENDED_STOP, 1.0);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(Queue(base + i), S_OK);
        }
        EXPECT_EQ(m_pin->QueueEndOfStream(), S_OK);
        const std::vector<SinkSample> samples = SamplesAfterEndOfStream();
        ASSERT_EQ(samples.size(), 3u);
        EXPECT_TRUE(samples[0].discontinuity);
        EXPECT_FALSE(samples[1].discontinuity);
        EXPECT_FALSE(samples[2].discontinuity);
        // Each run has its own base time, so a sample left over from an earlier run would show
        // here.
        EXPECT_EQ(samples[0].start, base);
    };
    run(100);
    Flush();  // after a run that ended at end of stream
    run(200);
    // The second way to begin a new run: stopping and restarting must set the discontinuity mark
    // just as a flush does.
    StopGraph();
    Start();
    run(300);
}

TEST_F(OutputPinTest, FlushDiscardsQueuedEntries) {
    Connect();
    Start();
    m_pin->DeliverNewSegment(0, OPEN_ENDED_STOP, 1.0);
    // Set before anything is queued, so the first sample is held in Receive and the others have to
    // wait inside the pin.
    m_sink->SetReceiveMode(ReceiveMode::Block);
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(Queue(i), S_OK);
    }
    // The flush must meet a delivery thread that is already inside Receive, not one still on its
    // way there.
    ASSERT_TRUE(m_sink->WaitForBlockedReceive(kTimeoutMs));
    m_pin->StopDeliveryAndBeginFlush();
    Queue(9);  // refused, or taken and discarded with the rest
    m_pin->EndFlushAndRestartDelivery();
    // Before the next run starts, or its first sample would be held as well.
    m_sink->SetReceiveMode(ReceiveMode::Accept);

    m_pin->DeliverNewSegment(0, OPEN_ENDED_STOP, 1.0);
    ASSERT_EQ(Queue(10), S_OK);
    ASSERT_EQ(m_pin->QueueEndOfStream(), S_OK);
    const std::vector<SinkSample> samples = SamplesAfterEndOfStream();
    ASSERT_EQ(samples.size(), 1u) << "the held sample was refused by the flushing sink";
    EXPECT_EQ(samples[0].start, 10);
    EXPECT_TRUE(samples[0].discontinuity);
}

TEST_F(OutputPinTest, StopDiscardsQueuedEntries) {
    Connect();
    Start();
    m_pin->DeliverNewSegment(0, OPEN_ENDED_STOP, 1.0);
    // Ten samples at 50 ms each take about half a second, so the Stop that follows the first one
    // finds most of them still queued.
    m_sink->SetReceiveDelay(50);
    for (int i = 0; i < 10; i++) {
        ASSERT_EQ(Queue(i), S_OK);
    }
    ASSERT_TRUE(m_sink->WaitForSamples(1, kTimeoutMs));
    m_host->Stop();  // while the sink still takes its time
    EXPECT_LT(m_sink->Count(SinkEventKind::Sample), 10u);
    EXPECT_EQ(m_sink->Count(SinkEventKind::EndOfStream), 0u);
    EXPECT_EQ(Queue(20), S_FALSE) << "an inactive pin's queue is closed";
}

TEST_F(OutputPinTest, RefusedDeliveryEndsTheRunUntilTheNextFlush) {
    Connect();
    Start();
    m_pin->DeliverNewSegment(0, OPEN_ENDED_STOP, 1.0);
    // Accepts one sample and refuses from the second on, so the log ends with two calls to Receive
    // but only one sample from this run.
    m_sink->SetReceiveMode(ReceiveMode::Refuse, 1);
    ASSERT_EQ(Queue(1), S_OK);
    ASSERT_EQ(Queue(2), S_OK);
    ASSERT_TRUE(m_sink->WaitUntil([](const fixture::SinkLog &log) { return log.receiveCalls == 2; },
                                  kTimeoutMs));

    // Once the run has ended the queue is closed; nothing more goes downstream.
    for (int tries = 0; Queue(3) == S_OK; tries++) {
        ASSERT_LT(tries, 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(m_pin->QueueEndOfStream(), S_FALSE);
    // Time for a wrong extra delivery to show up before the log is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(m_sink->Log().receiveCalls, 2u);
    EXPECT_EQ(m_sink->Count(SinkEventKind::EndOfStream), 0u);

    m_sink->SetReceiveMode(ReceiveMode::Accept);
    Flush();
    m_pin->DeliverNewSegment(0, OPEN_ENDED_STOP, 1.0);
    ASSERT_EQ(Queue(4), S_OK);
    ASSERT_EQ(m_pin->QueueEndOfStream(), S_OK);
    const std::vector<SinkSample> samples = SamplesAfterEndOfStream();
    // The sample accepted before the refusal and the one from the new run, as the log was not
    // cleared.
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[1].start, 4);
    EXPECT_TRUE(samples[1].discontinuity);
}

// A producer waiting for room in a full queue, and each way the run can end under it.
TEST_F(OutputPinTest, BlockedProducerIsReleasedByBeginFlush) {
    Connect();
    Start();
    m_pin->DeliverNewSegment(0, OPEN_ENDED_STOP, 1.0);
    m_sink->SetReceiveMode(ReceiveMode::Block);
    Producer producer(m_pin);
    ASSERT_TRUE(producer.BlockedAfter(4));
    m_pin->StopDeliveryAndBeginFlush();
    // Taken before the flush ends, so the producer has been turned away and cannot push its
    // payloads into the next run.
    EXPECT_EQ(producer.Result(), S_FALSE);
    m_pin->EndFlushAndRestartDelivery();
    EXPECT_EQ(Queue(0), S_OK) << "the next run takes entries again";
}

TEST_F(OutputPinTest, BlockedProducerIsReleasedByInactive) {
    Connect();
    Start();
    m_pin->DeliverNewSegment(0, OPEN_ENDED_STOP, 1.0);
    // Slow instead of blocked: each Receive returns by itself, so the host can stop its delivery
    // thread although the sink is not stopped first.
    m_sink->SetReceiveDelay(20);
    Producer producer(m_pin);
    ASSERT_TRUE(producer.BlockedAfter(5));
    m_host->Stop();
    EXPECT_EQ(producer.Result(), S_FALSE);
    // More was queued than delivered, so the Stop discarded the rest instead of playing it out.
    EXPECT_LT(m_sink->Count(SinkEventKind::Sample), size_t(producer.Queued()));
}

TEST_F(OutputPinTest, BlockedProducerIsReleasedWhenDownstreamRefuses) {
    Connect();
    Start();
    m_pin->DeliverNewSegment(0, OPEN_ENDED_STOP, 1.0);
    m_sink->SetReceiveMode(ReceiveMode::Block);
    Producer producer(m_pin);
    ASSERT_TRUE(producer.BlockedAfter(4));
    m_sink->Stop();  // the blocked Receive fails, as when the downstream filters stop first
    EXPECT_EQ(producer.Result(), S_FALSE);
    m_host->Stop();
}

TEST_F(OutputPinTest, StopAndRestartWhileIdle) {
    Connect();
    Start();
    m_pin->DeliverNewSegment(0, OPEN_ENDED_STOP, 1.0);
    ASSERT_EQ(m_pin->QueueEndOfStream(), S_OK);
    ASSERT_TRUE(m_sink->WaitForEndOfStream(kTimeoutMs));
    // Stopped from another thread so that a delivery thread that never wakes from its empty queue
    // fails through Finish and does not hang the suite.
    std::future<void> stopped = std::async(std::launch::async, [this] { StopGraph(); });
    Finish(stopped, "Stop of an idle pin");
    Start();
    m_pin->DeliverNewSegment(0, OPEN_ENDED_STOP, 1.0);
    EXPECT_EQ(Queue(0), S_OK) << "Active reopened the queue";
}

}  // namespace

namespace {

// Entries reserved first and filled afterwards without the queue lock, as the demux thread
// reads a payload straight into the queue.
TEST_F(OutputPinTest, BegunSamplesAreDeliveredOnlyWhenFilled) {
    Connect();
    Start();
    m_pin->DeliverNewSegment(0, OPEN_ENDED_STOP, 1.0);
    HRESULT hr = E_FAIL;
    // Reserves room for 10 bytes at time 1 and returns where to write them. Every successful begin
    // is followed by EndSample, which either hands the entry to delivery or, with false, drops it.
    BYTE *place = m_pin->BeginSample(10, 1, 1, &hr);
    ASSERT_NE(place, nullptr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(m_pin->EndSample(false), S_FALSE) << "a payload that could not be read";

    const std::vector<BYTE> payload = Pattern(10, 2);
    place = m_pin->BeginSample(10, 2, 0, &hr);
    ASSERT_NE(place, nullptr);
    std::copy(payload.begin(), payload.end(), place);
    EXPECT_EQ(m_pin->EndSample(true), S_OK);
    ASSERT_EQ(m_pin->QueueEndOfStream(), S_OK);

    const std::vector<SinkSample> samples = SamplesAfterEndOfStream();
    // The dropped entry leaves no trace: only the sample at time 2 arrives, with the bytes written
    // into the reserved place.
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].start, 2);
    EXPECT_FALSE(samples[0].syncPoint);
    EXPECT_EQ(samples[0].data, payload);
}

TEST_F(OutputPinTest, SampleBegunBeforeAFlushIsDropped) {
    Connect();
    Start();
    m_pin->DeliverNewSegment(0, OPEN_ENDED_STOP, 1.0);
    HRESULT hr = E_FAIL;
    ASSERT_NE(m_pin->BeginSample(10, 1, 1, &hr), nullptr);
    Flush();
    // The payload counts as filled, yet the result is S_FALSE, so a caller has to look at the
    // result of EndSample and not only at that of BeginSample.
    EXPECT_EQ(m_pin->EndSample(true), S_FALSE) << "the entry went with the flushed run";
    m_pin->DeliverNewSegment(0, OPEN_ENDED_STOP, 1.0);
    ASSERT_EQ(Queue(5), S_OK);
    ASSERT_EQ(m_pin->QueueEndOfStream(), S_OK);
    const std::vector<SinkSample> samples = SamplesAfterEndOfStream();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].start, 5);
}

TEST_F(OutputPinTest, BegunSampleAfterTheStopEndsTheStream) {
    Connect();
    Start();
    m_pin->DeliverNewSegment(0, 100, 1.0);
    HRESULT hr = E_FAIL;
    // A null place has two meanings, told apart by hr: S_OK when this call ended the stream
    // because 101 lies after the stop at 100, S_FALSE when the run had ended before.
    EXPECT_EQ(m_pin->BeginSample(10, 101, 1, &hr), nullptr);
    EXPECT_EQ(hr, S_OK) << "end of stream queued instead";
    EXPECT_TRUE(m_sink->WaitForEndOfStream(kTimeoutMs));
    EXPECT_EQ(m_pin->BeginSample(10, 50, 1, &hr), nullptr);
    EXPECT_EQ(hr, S_FALSE);
}

// The delivery thread waits for a batch, but never indefinitely: a few small samples from a
// producer that then falls silent (a stalled download) still arrive.
TEST_F(OutputPinTest, SamplesShortOfABatchAreDelivered) {
    Connect();
    Start();
    m_pin->DeliverNewSegment(0, OPEN_ENDED_STOP, 1.0);
    for (REFERENCE_TIME time = 0; time < 3; time++) {
        ASSERT_EQ(Queue(time), S_OK);
    }
    EXPECT_TRUE(m_sink->WaitForSamples(3, kTimeoutMs));
    // No end was queued, so it cannot have been what pushed the three samples out.
    EXPECT_EQ(m_sink->Count(SinkEventKind::EndOfStream), 0u);
}

// Payloads of at least FILLED_SAMPLE_MIN_BYTES go straight into free downstream buffers while
// the allocator has some to spare; the others, and any payload once none is spare, into the
// queue. Both kinds share one order.
TEST_F(OutputPinTest, FilledAndQueuedSamplesKeepOneOrder) {
    Connect();  // 176,400-byte buffers, 6 of them
    // Asserted because the number of spare buffers decides which payloads can go straight into
    // one.
    ASSERT_EQ(m_sink->AllocatorProperties().cBuffers, 6);
    Start();
    m_pin->DeliverNewSegment(0, OPEN_ENDED_STOP, 1.0);
    // Held back, so that both kinds wait in the pin together.
    m_sink->SetReceiveMode(ReceiveMode::Block);
    // Fewer bytes than the queue's limit in all, so that nothing waits for room.
    const size_t lengths[] = {
        FILLED_SAMPLE_MIN_BYTES - 1, FILLED_SAMPLE_MIN_BYTES, 65536, 10, 100000, 0, 30000, 5000};
    for (size_t i = 0; i < std::size(lengths); i++) {
        // The index serves as time, payload seed and, by its parity, sync flag, so a sample that
        // changed places or got another's bytes is noticed.
        ASSERT_EQ(Queue(REFERENCE_TIME(i), lengths[i], BYTE(i % 2)), S_OK);
    }
    ASSERT_EQ(m_pin->QueueEndOfStream(), S_OK);
    // Released only after the end of stream was queued, so all eight payloads were accepted while
    // the sink was holding the first.
    m_sink->Unblock();

    const std::vector<SinkSample> samples = SamplesAfterEndOfStream();
    ASSERT_EQ(samples.size(), std::size(lengths));
    for (size_t i = 0; i < samples.size(); i++) {
        EXPECT_EQ(samples[i].start, REFERENCE_TIME(i));
        EXPECT_EQ(samples[i].syncPoint, i % 2 == 1);
        EXPECT_EQ(samples[i].data, Pattern(lengths[i], BYTE(i))) << "payload " << i;
    }
}

// The producer runs ahead of a stalled downstream by the queue's limit and the spare buffers,
// never more: with the sink holding the first sample, four filled samples and four 64 KiB
// entries in the queue.
TEST_F(OutputPinTest, ProducerRunsAheadByTheSpareBuffersOnly) {
    Connect();
    Start();
    m_pin->DeliverNewSegment(0, OPEN_ENDED_STOP, 1.0);
    m_sink->SetReceiveMode(ReceiveMode::Block);
    Producer producer(m_pin);
    ASSERT_TRUE(producer.BlockedAfter(8));
    // One sample in the sink, four filled and four queued make 9. The wait above asks for 8 of
    // them; a tenth would mean that the producer got further ahead than the limit allows.
    EXPECT_LE(producer.Queued(), 9);
    m_pin->StopDeliveryAndBeginFlush();
    EXPECT_EQ(producer.Result(), S_FALSE);
    m_pin->EndFlushAndRestartDelivery();
}

// A flush or a delivery run ending otherwise hands every filled buffer back to the allocator.
TEST_F(OutputPinTest, FlushReturnsEveryFilledBuffer) {
    Connect();
    Start();
    m_pin->DeliverNewSegment(0, OPEN_ENDED_STOP, 1.0);
    m_sink->SetReceiveMode(ReceiveMode::Block);
    for (REFERENCE_TIME time = 0; time < 4; time++) {
        ASSERT_EQ(Queue(time, 65536), S_OK);
    }
    ASSERT_TRUE(m_sink->WaitForBlockedReceive(kTimeoutMs));
    HRESULT hr = E_FAIL;
    // A fifth large payload, reserved and left open, so the flush also has to deal with a sample
    // that is neither queued nor delivered.
    ASSERT_NE(m_pin->BeginSample(65536, 4, 1, &hr), nullptr) << "begun, never ended";
    Flush();
    EXPECT_EQ(m_pin->EndSample(true), S_FALSE);

    ComPtr<IMemInputPin> input =
        ComPtr<IPin>(m_sink->InputPin()).Query<IMemInputPin>(IID_IMemInputPin);
    ASSERT_TRUE(input);
    ComPtr<IMemAllocator> allocator;
    ASSERT_EQ(input->GetAllocator(allocator.Receive()), S_OK);
    // As many as the allocator has. The vector holds them all at once, so one buffer handed out
    // again cannot pass for six.
    std::vector<ComPtr<IMediaSample>> buffers(6);
    for (ComPtr<IMediaSample> &buffer : buffers) {
        // With AM_GBF_NOWAIT a missing buffer fails at once instead of blocking. The graph must
        // still be active here, since an allocator gives out no buffers once it is decommitted.
        EXPECT_EQ(allocator->GetBuffer(buffer.Receive(), nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    }
}

}  // namespace
