// Throughput of one output pin: entries pushed through QueueSample on this thread, copied into
// samples on the pin's delivery thread and delivered to a sink that only counts them. Beside it
// the pin's own data movement without any of its machinery: each payload copied into a ring
// and out of it again, on one thread and then handed between two.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "filter/output_pin.h"
#include "register/splitter_contract.h"

namespace {

constexpr uint32_t kMaxPayload = 65536;

// Receives everything, keeps nothing but the counts.
class CNullSink;

class CNullInputPin : public CBaseInputPin {
public:
    CNullInputPin(CNullSink *sink, CCritSec *lock, HRESULT *phr);

    HRESULT CheckMediaType(const CMediaType *) override { return S_OK; }
    STDMETHODIMP Receive(IMediaSample *pSample) override {
        const HRESULT hr = CBaseInputPin::Receive(pSample);
        if (hr != S_OK) {
            return hr;
        }
        m_entries++;
        m_bytes += uint64_t(pSample->GetActualDataLength());
        return S_OK;
    }
    STDMETHODIMP EndOfStream() override {
        m_evEndOfStream.Set();
        return S_OK;
    }

    void Reset() {
        m_entries = 0;
        m_bytes = 0;
    }
    CAMEvent m_evEndOfStream;
    uint64_t m_entries = 0;  // written by the delivery thread, read after end of stream
    uint64_t m_bytes = 0;
};

class CNullSink : public CBaseFilter {
public:
    CNullSink()
        : CBaseFilter(NAME("null sink"), nullptr, &m_lock, GUID_NULL),
          m_pin(this, &m_lock, &m_hr) {}
    int GetPinCount() override { return 1; }
    CBasePin *GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    CNullInputPin *Input() { return &m_pin; }

private:
    CCritSec m_lock;
    HRESULT m_hr = S_OK;
    CNullInputPin m_pin;
};

CNullInputPin::CNullInputPin(CNullSink *sink, CCritSec *lock, HRESULT *phr)
    : CBaseInputPin(NAME("null input"), sink, lock, phr, L"In") {}

// Holds the pin under test, as the splitter holds its output pins.
class CBenchSource : public CBaseFilter {
public:
    explicit CBenchSource(const FlvStreamInfo &info)
        : CBaseFilter(NAME("bench source"), nullptr, &m_lock, GUID_NULL),
          m_pin(PIN_AUDIO, this, &m_lock, nullptr, info, &m_hr) {}
    int GetPinCount() override { return 1; }
    CBasePin *GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    COutputPin *Output() { return &m_pin; }
    HRESULT Result() const { return m_hr; }

private:
    CCritSec m_lock;
    HRESULT m_hr = S_OK;
    COutputPin m_pin;
};

struct Result {
    uint64_t entries;
    uint64_t bytes;
    double seconds;
};

// Sizes spread evenly over [100, 64 KiB], the same sequence in every run.
std::vector<uint32_t> MixedSizes(uint32_t count) {
    std::vector<uint32_t> sizes(count);
    uint32_t state = 12345;
    for (uint32_t &size : sizes) {
        state = state * 1664525u + 1013904223u;
        size = 100 + (state >> 8) % (kMaxPayload - 100 + 1);
    }
    return sizes;
}

Result RunPin(CBenchSource &source, CNullSink &sink, const std::vector<uint32_t> &sizes,
              const BYTE *payload) {
    COutputPin *pin = source.Output();
    sink.Input()->Reset();
    sink.Input()->m_evEndOfStream.Reset();
    sink.Pause();
    source.Pause();
    pin->DeliverNewSegment(0, OPEN_ENDED_STOP, 1.0);

    const auto begin = std::chrono::steady_clock::now();
    REFERENCE_TIME time = 0;
    for (uint32_t size : sizes) {
        pin->QueueSample(payload, size, time, 1);
        time += 10000;
    }
    pin->QueueEndOfStream();
    sink.Input()->m_evEndOfStream.Wait();
    const auto end = std::chrono::steady_clock::now();

    source.Stop();
    sink.Stop();
    return {sink.Input()->m_entries, sink.Input()->m_bytes,
            std::chrono::duration<double>(end - begin).count()};
}

// The same bytes copied twice, into a ring of the queue's size and from there into one sample
// buffer, on one thread.
Result RunMemcpy(const std::vector<uint32_t> &sizes, const BYTE *payload) {
    std::vector<BYTE> ring(QUEUE_ROOM_LIMIT + sizeof(QueueEntryHeader) + kMaxPayload);
    std::vector<BYTE> sample(kMaxPayload);
    uint64_t bytes = 0;
    uint32_t offset = 0;
    unsigned checksum = 0;

    const auto begin = std::chrono::steady_clock::now();
    for (uint32_t size : sizes) {
        // Laid out as the queue lays out its entries: each payload after a header.
        const uint32_t entry = sizeof(QueueEntryHeader) + size;
        if (offset + entry > ring.size()) {
            offset = 0;
        }
        BYTE *stored = ring.data() + offset + sizeof(QueueEntryHeader);
        std::memcpy(stored, payload, size);
        std::memcpy(sample.data(), stored, size);
        checksum += sample[size - 1];
        offset += entry;
        bytes += size;
    }
    const auto end = std::chrono::steady_clock::now();

    volatile unsigned sink = checksum;
    (void)sink;
    return {uint64_t(sizes.size()), bytes, std::chrono::duration<double>(end - begin).count()};
}

// What two threads can move on this machine at best: the same two copies, the second on
// another thread, handed over through a ring of four slots by spinning on two counters, with
// no locks, waits or samples. Moving the bytes between the cores' caches is what the single
// thread baseline does not pay.
Result RunHandoff(const std::vector<uint32_t> &sizes, const BYTE *payload) {
    constexpr uint64_t kSlots = 4;
    constexpr uint32_t kSlotSize = sizeof(QueueEntryHeader) + kMaxPayload;
    std::vector<BYTE> ring(kSlots * kSlotSize);
    std::atomic<uint64_t> written{0};
    std::atomic<uint64_t> read{0};
    uint64_t bytes = 0;

    const auto begin = std::chrono::steady_clock::now();
    std::thread consumer([&] {
        std::vector<BYTE> sample(kMaxPayload);
        for (uint64_t i = 0; i < sizes.size(); i++) {
            while (written.load(std::memory_order_acquire) <= i) {
            }
            std::memcpy(sample.data(), ring.data() + (i % kSlots) * kSlotSize, sizes[i]);
            read.store(i + 1, std::memory_order_release);
        }
    });
    for (uint64_t i = 0; i < sizes.size(); i++) {
        while (i - read.load(std::memory_order_acquire) >= kSlots) {
        }
        std::memcpy(ring.data() + (i % kSlots) * kSlotSize, payload, sizes[i]);
        written.store(i + 1, std::memory_order_release);
        bytes += sizes[i];
    }
    consumer.join();
    const auto end = std::chrono::steady_clock::now();
    return {uint64_t(sizes.size()), bytes, std::chrono::duration<double>(end - begin).count()};
}

double Rate(const Result &result) {
    return double(result.bytes) / result.seconds;
}

void Print(const char *name, const Result &result) {
    std::printf("%-28s %9llu entries %8.3f s %12.0f entries/s %9.1f MB/s\n", name,
                static_cast<unsigned long long>(result.entries), result.seconds,
                double(result.entries) / result.seconds, Rate(result) / 1e6);
}

}  // namespace

int main(int argc, char **argv) {
    const uint32_t count = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 1000000;
    const char *only = argc > 2 ? argv[2] : nullptr;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);

    // 16-bit stereo PCM at 44100 Hz: one-second buffers, larger than any payload.
    FlvStreamInfo info = {};
    info.flags = FLV_INFO_AUDIO;
    info.audioCodec = FLV_CODEC_PCM_LE;
    info.sampleRate = 44100;
    info.bitsPerSample = 16;
    info.channels = 2;

    CBenchSource *source = new CBenchSource(info);
    CNullSink *sink = new CNullSink();
    source->AddRef();
    sink->AddRef();
    int status = 0;
    if (source->Result() != S_OK || FAILED(source->Output()->Connect(sink->Input(), nullptr))) {
        std::fprintf(stderr, "cannot connect the pin to the sink\n");
        status = 1;
    } else {
        std::vector<BYTE> payload(kMaxPayload);
        for (uint32_t i = 0; i < kMaxPayload; i++) {
            payload[i] = BYTE(i * 7);
        }
        const struct {
            const char *key;
            const char *name;
            std::vector<uint32_t> sizes;
        } loads[] = {
            {"mixed", "mixed 100 B - 64 KiB", MixedSizes(count)},
            {"64k", "64 KiB", std::vector<uint32_t>(count / 10, kMaxPayload)},
            {"100", "100 B", std::vector<uint32_t>(count, 100)},
        };
        for (const auto &load : loads) {
            if (only != nullptr && std::strcmp(only, load.key) != 0) {
                continue;
            }
            const Result pin = RunPin(*source, *sink, load.sizes, payload.data());
            const Result copy = RunMemcpy(load.sizes, payload.data());
            const Result handoff = RunHandoff(load.sizes, payload.data());
            std::printf("%s\n", load.name);
            Print("  pin", pin);
            Print("  memcpy twice", copy);
            Print("  two-thread handoff", handoff);
            std::printf("  pin bytes/s: %.2f of memcpy twice, %.2f of the handoff\n",
                        Rate(pin) / Rate(copy), Rate(pin) / Rate(handoff));
            if (pin.entries != load.sizes.size()) {
                std::fprintf(stderr, "  the sink received %llu entries\n",
                             static_cast<unsigned long long>(pin.entries));
                status = 1;
            }
        }
        source->Output()->Disconnect();
        sink->Input()->Disconnect();
    }
    source->Release();
    sink->Release();
    CoUninitialize();
    return status;
}
