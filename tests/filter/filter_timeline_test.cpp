// The filter on the time line: a live recording that starts at 1000 s plays from 0 with its own
// duration, and a jump in the tag times makes each pin flag its first sample after it while the
// times run on; seeking reaches the later stretch.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/filter/filter_test_support.h"

namespace fixture {
namespace {

constexpr uint32_t kVideoStepMs = 40;
constexpr uint32_t kAudioStepMs = 26;

// Parts of H.263 at 25 frames per second (a key frame every 10 frames) and MP3 every 26 ms,
// each stamped from its own start; `file.video` and `file.audio` hold the time line times,
// each part continuing one frame after the latest sample of the part before.
struct Parts {
    TestFile file;
    std::vector<size_t> videoStarts;  // index of each part's first video payload
    std::vector<size_t> audioStarts;
    REFERENCE_TIME end = 0;
};

Parts WriteParts(const std::vector<std::pair<uint32_t, uint32_t>> &parts) {
    Parts out;
    FlvWriter writer;
    for (const auto &part : parts) {
        const REFERENCE_TIME lineStart = out.end;
        REFERENCE_TIME latest = lineStart;
        out.videoStarts.push_back(out.file.video.size());
        out.audioStarts.push_back(out.file.audio.size());
        uint32_t audioMs = 0;
        uint32_t frame = 0;
        for (uint32_t videoMs = 0; videoMs < part.second; videoMs += kVideoStepMs, frame++) {
            while (audioMs <= videoMs) {
                Payload audio{lineStart + audioMs * kMs, PayloadBytes(150, audioMs), true};
                writer.Audio(kMp3SoundByte, part.first + audioMs, audio.data);
                out.file.audio.push_back(audio);
                latest = std::max(latest, audio.time);
                audioMs += kAudioStepMs;
            }
            const bool key = frame % 10 == 0;
            Bytes body = Concat({H263PictureHeader(5), PayloadBytes(400 + frame % 13, frame)});
            writer.Video(key ? 1 : 2, FLV_VIDEO_H263, part.first + videoMs, body);
            out.file.video.push_back({lineStart + videoMs * kMs, body, key});
            latest = std::max(latest, lineStart + REFERENCE_TIME(videoMs) * kMs);
        }
        out.end = latest + kVideoStepMs * kMs;
    }
    out.file.bytes = writer.bytes();
    return out;
}

void ExpectPayloads(const std::vector<SinkSample> &samples, const std::vector<Payload> &payloads,
                    const std::vector<size_t> &breaks) {
    ASSERT_EQ(samples.size(), payloads.size());
    for (size_t i = 0; i < samples.size(); i++) {
        EXPECT_EQ(samples[i].start, payloads[i].time) << i;
        EXPECT_EQ(samples[i].data, payloads[i].data) << i;
        const bool expectedBreak = std::find(breaks.begin(), breaks.end(), i) != breaks.end();
        EXPECT_EQ(samples[i].discontinuity, expectedBreak) << i;
    }
}

TEST(FilterTimeline, PinsDeliverOneTimeLineAndFlagTheFirstSampleAfterAJump) {
    struct Case {
        const char *name;
        std::vector<std::pair<uint32_t, uint32_t>> parts;  // start and length in ms
    };
    const Case cases[] = {
        {"a recording starting at 1000 s", {{1000000, 3000}}},
        {"the recording followed by a file starting at 0", {{1000000, 3000}, {0, 3000}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Parts parts = WriteParts(c.parts);
        SplitterGraph g(parts.file.bytes);
        g.ConnectAll();
        ComPtr<IMediaSeeking> seeking = SplitterGraph::SeekingOf(g.VideoPin());
        LONGLONG duration = 0;
        ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
        EXPECT_EQ(duration, parts.end);

        ASSERT_EQ(g.graph.Run(), S_OK);
        ASSERT_TRUE(g.video->WaitForEndOfStream(kWaitMs));
        ASSERT_TRUE(g.audio->WaitForEndOfStream(kWaitMs));
        // The first sample of a run is flagged anyway; after it, each part's first.
        ExpectPayloads(g.video->Samples(), parts.file.video, parts.videoStarts);
        ExpectPayloads(g.audio->Samples(), parts.file.audio, parts.audioStarts);

        // A seek one second into the last part, to its key frame there.
        const size_t lastVideo = parts.videoStarts.back();
        const REFERENCE_TIME target = parts.file.video[lastVideo].time + 1000 * kMs + 1;
        LONGLONG position = target;
        ASSERT_EQ(seeking->SetPositions(&position,
                                        AM_SEEKING_AbsolutePositioning | AM_SEEKING_SeekToKeyFrame,
                                        nullptr, AM_SEEKING_NoPositioning),
                  S_OK);
        SinkEvent segment;
        SinkSample first;
        ASSERT_TRUE(FirstSampleOfRun(*g.video.Get(), &segment, &first));
        EXPECT_EQ(segment.segmentStart, KeyFrameAtOrBefore(parts.file, target));
        EXPECT_EQ(first.start, 0);
        EXPECT_TRUE(first.syncPoint);
        ASSERT_EQ(g.graph.Stop(), S_OK);
    }
}

}  // namespace
}  // namespace fixture
