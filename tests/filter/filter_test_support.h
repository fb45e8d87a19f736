// What the splitter tests share: FLV files with the payloads the splitter must deliver, a graph
// of reader source, splitter and one recording sink per output pin, and a watchdog that turns a
// hang into a failure.
#ifndef OSTREL_TESTS_FILTER_FILTER_TEST_SUPPORT_H
#define OSTREL_TESTS_FILTER_FILTER_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "filter/filter.h"
#include "platform/com_ptr.h"
#include "tests/support/flv_writer.h"
#include "tests/support/graph/test_async_source.h"
#include "tests/support/graph/test_graph.h"
#include "tests/support/graph/test_sink.h"

namespace fixture {

constexpr REFERENCE_TIME kMs = 10000;  // 100-ns units per millisecond
constexpr DWORD kWaitMs = 5000;

// MP3, 44.1 kHz, 16-bit, stereo.
constexpr uint8_t kMp3SoundByte = 0x2F;
// AAC LC, 44.1 kHz, stereo.
const Bytes kAacConfig = {0x12, 0x10};

// A payload as the splitter must deliver it: file time, bytes and sync flag.
struct Payload {
    REFERENCE_TIME time = 0;
    Bytes data;
    bool sync = false;
};

struct TestFile {
    Bytes bytes;
    std::vector<Payload> video;
    std::vector<Payload> audio;
};

// Payload bytes that differ from one payload to the next.
inline Bytes PayloadBytes(size_t size, uint32_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; i++) {
        bytes[i] = uint8_t(seed * 31 + i * 7);
    }
    return bytes;
}

// Sorenson H.263 320x240 at 25 frames per second with a key frame every `keyInterval` frames,
// interleaved with MP3 audio every 26 ms; `videoSize` is the typical video payload.
inline TestFile H263Mp3File(uint32_t durationMs, uint32_t keyInterval = 10, size_t videoSize = 600,
                            bool withAudio = true) {
    TestFile file;
    FlvWriter writer;
    uint32_t frame = 0;
    uint32_t audioTime = 0;
    for (uint32_t videoTime = 0; videoTime < durationMs; videoTime += 40, frame++) {
        while (withAudio && audioTime <= videoTime) {
            Payload audio{audioTime * kMs, PayloadBytes(200 + audioTime % 50, audioTime), true};
            writer.Audio(kMp3SoundByte, audioTime, audio.data);
            file.audio.push_back(audio);
            audioTime += 26;
        }
        const bool key = frame % keyInterval == 0;
        Bytes body = Concat({H263PictureHeader(5), PayloadBytes(videoSize + frame % 97, frame)});
        writer.Video(key ? 1 : 2, FLV_VIDEO_H263, videoTime, body);
        file.video.push_back({videoTime * kMs, body, key});
    }
    file.bytes = writer.bytes();
    return file;
}

// The last key frame at or before `target` in a file's video.
inline REFERENCE_TIME KeyFrameAtOrBefore(const TestFile &file, REFERENCE_TIME target) {
    REFERENCE_TIME key = 0;
    for (const Payload &payload : file.video) {
        if (payload.sync && payload.time <= target) {
            key = payload.time;
        }
    }
    return key;
}

// Fails the whole test program when a scope does not end in time: a hang must not pass.
class Watchdog {
public:
    Watchdog(int seconds, const char *what)
        : m_thread([this, seconds, what] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_done.wait_for(lock, std::chrono::seconds(seconds),
                                   [this] { return m_over; })) {
                  std::fprintf(stderr, "hang: %s did not end within %d s\n", what, seconds);
                  std::abort();
              }
          }) {}
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_over = true;
        }
        m_done.notify_one();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_over = false;
    std::thread m_thread;
};

inline ComPtr<IBaseFilter> CreateSplitter(CFilter **splitter) {
    HRESULT hr = E_FAIL;
    CUnknown *object = CFilter::CreateInstance(nullptr, &hr);
    EXPECT_EQ(hr, S_OK);
    *splitter = static_cast<CFilter *>(object);
    return ComPtr<IBaseFilter>(static_cast<IBaseFilter *>(*splitter));
}

// Reader source -> splitter -> one sink per output pin. The graph is a member after the
// filters, so that it stops and disconnects them before they are released.
struct SplitterGraph {
    explicit SplitterGraph(Bytes bytes)
        : source(TestAsyncSource::FromBytes(std::move(bytes))),
          filter(CreateSplitter(&splitter)),
          video(TestSink::Create()),
          audio(TestSink::Create()) {
        graph.AddFilter(source.Get(), L"Source");
        graph.AddFilter(filter.Get(), L"Splitter");
        graph.AddFilter(video.Get(), L"Video sink");
        graph.AddFilter(audio.Get(), L"Audio sink");
    }

    ComPtr<IPin> InputPin() const { return TestGraph::FindPin(filter.Get(), L"Input"); }
    ComPtr<IPin> VideoPin() const { return TestGraph::FindPin(filter.Get(), L"Video"); }
    ComPtr<IPin> AudioPin() const { return TestGraph::FindPin(filter.Get(), L"Audio"); }

    HRESULT ConnectInput() { return graph.ConnectDirect(source->OutputPin(), InputPin().Get()); }
    HRESULT ConnectVideo() {
        ComPtr<IPin> pin = VideoPin();
        return pin ? graph.ConnectDirect(pin.Get(), video->InputPin()) : E_FAIL;
    }
    HRESULT ConnectAudio() {
        ComPtr<IPin> pin = AudioPin();
        return pin ? graph.ConnectDirect(pin.Get(), audio->InputPin()) : E_FAIL;
    }
    // The input and every output pin there is.
    void ConnectAll() {
        ASSERT_EQ(ConnectInput(), S_OK);
        if (VideoPin()) {
            ASSERT_EQ(ConnectVideo(), S_OK);
        }
        if (AudioPin()) {
            ASSERT_EQ(ConnectAudio(), S_OK);
        }
    }

    static ComPtr<IMediaSeeking> SeekingOf(const ComPtr<IPin> &pin) {
        return pin.Query<IMediaSeeking>(IID_IMediaSeeking);
    }

    ComPtr<TestAsyncSource> source;
    CFilter *splitter = nullptr;  // the object behind `filter`
    ComPtr<IBaseFilter> filter;
    ComPtr<TestSink> video;
    ComPtr<TestSink> audio;
    TestGraph graph;
};

// The events of a sink after its last EndFlush (all of them without one).
inline std::vector<SinkEvent> EventsOfCurrentRun(const TestSink &sink) {
    std::vector<SinkEvent> events = sink.Events();
    size_t first = 0;
    for (size_t i = 0; i < events.size(); i++) {
        if (events[i].kind == SinkEventKind::EndFlush) {
            first = i + 1;
        }
    }
    return std::vector<SinkEvent>(events.begin() + first, events.end());
}

// The segment and the first sample of the sink's current run (after its last flush), or false
// when the run delivers none in time.
inline bool FirstSampleOfRun(TestSink &sink, SinkEvent *segment, SinkSample *first) {
    const bool arrived = sink.WaitUntil(
        [](const SinkLog &log) {
            for (size_t i = log.events.size(); i-- > 0;) {
                if (log.events[i].kind == SinkEventKind::EndFlush) {
                    return false;
                }
                if (log.events[i].kind == SinkEventKind::Sample) {
                    return true;
                }
            }
            return false;
        },
        kWaitMs);
    if (!arrived) {
        return false;
    }
    for (const SinkEvent &event : EventsOfCurrentRun(sink)) {
        if (event.kind == SinkEventKind::NewSegment) {
            *segment = event;
        } else if (event.kind == SinkEventKind::Sample) {
            *first = event.sample;
            return true;
        }
    }
    return false;
}

inline size_t CountOf(const std::vector<SinkEvent> &events, SinkEventKind kind) {
    size_t count = 0;
    for (const SinkEvent &event : events) {
        count += event.kind == kind ? 1 : 0;
    }
    return count;
}

}  // namespace fixture

#endif
