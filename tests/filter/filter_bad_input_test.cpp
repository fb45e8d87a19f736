// Damaged, truncated and unreadable files: the splitter either refuses the connection or
// plays to end of stream, never crashing, hanging or leaking.
#include <gtest/gtest.h>

#include <random>

#include "tests/filter/filter_test_support.h"
#include "tests/support/clips.h"

namespace fixture {
namespace {

// Connects what the file allows, plays it and expects end of stream on every connected sink.
// False when the splitter refused the file.
bool PlaysToEndOfStream(const Bytes &bytes) {
    Watchdog dog(20, "playing a damaged file");
    SplitterGraph g(bytes);
    if (g.ConnectInput() != S_OK) {
        EXPECT_EQ(g.splitter->GetPinCount(), 1);
        return false;
    }
    const bool video = g.VideoPin() && g.ConnectVideo() == S_OK;
    const bool audio = g.AudioPin() && g.ConnectAudio() == S_OK;
    EXPECT_EQ(g.graph.Pause(), S_OK);
    if (video) {
        EXPECT_TRUE(g.video->WaitForEndOfStream(kWaitMs));
        EXPECT_EQ(g.video->Count(SinkEventKind::EndOfStream), 1u);
    }
    if (audio) {
        EXPECT_TRUE(g.audio->WaitForEndOfStream(kWaitMs));
        EXPECT_EQ(g.audio->Count(SinkEventKind::EndOfStream), 1u);
    }
    // A seek over the same damage ends the same way.
    ComPtr<IPin> pin = video ? g.VideoPin() : g.AudioPin();
    TestSink *sink = video ? g.video.Get() : g.audio.Get();
    if (video || audio) {
        LONGLONG start = 700 * kMs;
        EXPECT_EQ(SplitterGraph::SeekingOf(pin)->SetPositions(
                      &start, AM_SEEKING_AbsolutePositioning, nullptr, 0),
                  S_OK);
        EXPECT_TRUE(sink->WaitForEndOfStream(kWaitMs));
    }
    EXPECT_EQ(g.graph.Stop(), S_OK);
    return true;
}

TEST(FilterBadInput, TruncatedFilesPlayToEndOfStream) {
    const Bytes bytes = H263Mp3File(1500).bytes;
    int played = 0;
    for (size_t size = 9; size < bytes.size(); size += 613) {
        SCOPED_TRACE(size);
        played += PlaysToEndOfStream(Bytes(bytes.begin(), bytes.begin() + size)) ? 1 : 0;
    }
    EXPECT_GT(played, 30);
}

TEST(FilterBadInput, DamagedFilesPlayToEndOfStreamOrAreRefused) {
    const TestFile file = H263Mp3File(1500);
    const size_t middle = file.bytes.size() / 2;
    struct Case {
        const char *name;
        size_t offset;  // where the damage goes
        Bytes bytes;    // what overwrites the file there
    };
    std::vector<Case> cases = {
        {"DataSize of 16 MiB", 0, {}},
        {"zeroed middle", middle, Bytes(3000, 0)},
        {"0xFF middle", middle, Bytes(3000, 0xFF)},
        {"zero DataOffset gap", 5, {0x00, 0x00, 0x00, 0x09}},
        {"huge DataOffset", 5, {0x7F, 0xFF, 0xFF, 0xFF}},
    };
    // The first tag's DataSize.
    cases[0].offset = 9 + 4 + 1;
    cases[0].bytes = {0xFF, 0xFF, 0xFF};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = file.bytes;
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + c.offset);
        PlaysToEndOfStream(bytes);
    }

    std::mt19937 random(77);
    for (int i = 0; i < 40; i++) {
        SCOPED_TRACE(i);
        Bytes bytes = file.bytes;
        for (int flips = 0; flips < 8; flips++) {
            bytes[9 + random() % (bytes.size() - 9)] ^= uint8_t(1 + random() % 255);
        }
        PlaysToEndOfStream(bytes);
    }
}

TEST(FilterBadInput, ReaderFailingMidPlaybackEndsTheRun) {
    // Long enough that the input pin's read cache still needs several reads to play it.
    const TestFile file = H263Mp3File(60000);
    struct Case {
        const char *name;
        uint64_t failingRead;  // 0: every read from the start of playback
    };
    const Case cases[] = {{"one failing read", 4}, {"every read", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SplitterGraph g(file.bytes);
        g.ConnectAll();
        if (c.failingRead == 0) {
            g.source->FailAllReads(true);
        } else {
            g.source->FailReadNumber(c.failingRead);
        }
        ASSERT_EQ(g.graph.Pause(), S_OK);
        ASSERT_TRUE(g.video->WaitForEndOfStream(kWaitMs));
        ASSERT_TRUE(g.audio->WaitForEndOfStream(kWaitMs));
        EXPECT_LT(g.video->Samples().size(), file.video.size());
        ASSERT_EQ(g.graph.Stop(), S_OK);
    }
}

TEST(FilterBadInput, PlaybackOfAPartlyAvailableFileEndsAtTheAvailableData) {
    const TestFile file = H263Mp3File(3000);
    SplitterGraph g(file.bytes);
    g.source->SetAvailable(file.bytes.size() / 3);
    g.ConnectAll();
    // The source never grows: the run waits for the rest only as long as the stall limit.
    g.splitter->SetDownloadStallLimitForTesting(200);
    ASSERT_EQ(g.graph.Pause(), S_OK);
    ASSERT_TRUE(g.video->WaitForEndOfStream(kWaitMs));
    const std::vector<SinkSample> samples = g.video->Samples();
    ASSERT_FALSE(samples.empty());
    ASSERT_LT(samples.size(), file.video.size());
    for (size_t i = 0; i < samples.size(); i++) {
        EXPECT_EQ(samples[i].data, file.video[i].data) << i;
    }
}

// Tags of the streams that do not add up, put in the middle of an H.264 and AAC clip: both pins
// deliver every other sample, and the run ends with end of stream at the end of the file.
TEST(FilterBadInput, MalformedTagsArePassedOverOnBothPins) {
    const Clip clip = MakeClip(ClipCodecs::AvcAac, 2000);
    struct Case {
        const char *name;
        uint8_t type;
        Bytes data;
    };
    const Case cases[] = {
        {"AAC sound format byte only", 8, {0xAF}},
        {"AAC header only", 8, {0xAF, 0x01}},
        {"AVC composition time cut", 9, {0x27, 0x01, 0x00}},
        {"AVC header only", 9, {0x27, 0x01, 0x00, 0x00, 0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FlvWriter tag;
        tag.Tag(c.type, 1000, c.data);
        Bytes bytes = clip.bytes;
        const uint64_t at = clip.audio[clip.audio.size() / 2].end;
        bytes.insert(bytes.begin() + at, tag.bytes().begin() + 13, tag.bytes().end());
        Watchdog dog(20, "playing past malformed tags");
        SplitterGraph g(bytes);
        g.ConnectAll();
        ASSERT_EQ(g.graph.Pause(), S_OK);
        ASSERT_TRUE(g.video->WaitForEndOfStream(kWaitMs));
        ASSERT_TRUE(g.audio->WaitForEndOfStream(kWaitMs));
        const std::vector<SinkSample> video = g.video->Samples();
        const std::vector<SinkSample> audio = g.audio->Samples();
        ASSERT_EQ(video.size(), clip.video.size());
        ASSERT_EQ(audio.size(), clip.audio.size());
        for (size_t i = 0; i < video.size(); i++) {
            EXPECT_EQ(video[i].data, clip.video[i].data) << i;
            EXPECT_EQ(video[i].start, clip.video[i].time) << i;
        }
        for (size_t i = 0; i < audio.size(); i++) {
            EXPECT_EQ(audio[i].data, clip.audio[i].data) << i;
        }
        EXPECT_EQ(g.graph.Stop(), S_OK);
    }
}

}  // namespace
}  // namespace fixture
