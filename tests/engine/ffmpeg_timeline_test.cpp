// The time line on files ffmpeg writes at test time: a recording whose stamps start at 1000 s
// (-output_ts_offset) plays from 0 with the duration ffprobe reports, and the same recording
// followed byte-wise by a file starting at 0 plays on without going back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/flv.h"
#include "tests/support/external_tools.h"
#include "tests/support/files.h"
#include "tests/support/memory_source.h"
#include "tests/support/play_packets.h"

namespace {

using fixture::ProbeFields;
using fixture::ProbeNumber;

// Parser times count 10000 units to the millisecond, while ffprobe stamps are handled here in
// milliseconds: 2 s is 2000 ms and 20000000 units.
constexpr int64_t kMs = 10000;
constexpr int64_t kFrameMs = 40;  // 25 frames per second

// At 25 frames per second, -g 50 puts key frames at most 2 s apart, so the 4 s recording has one
// to seek to after the start. -bf 2 allows B-frames, which make presentation and decoding times
// differ.
const char kRecording[] =
    "-f lavfi -i testsrc=size=160x120:rate=25:duration=4 "
    "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=4 "
    "-c:v libx264 -preset veryfast -bf 2 -g 50 -pix_fmt yuv420p -c:a aac -ac 1 -b:a 48k";

// Decoding times place the stretches and seek targets; presentation times are what delivery is
// compared with. `kind` also indexes a three-element array in StartMs, so it must stay below 3.
struct ProbedPacket {
    uint32_t kind;
    int64_t dtsMs;
    int64_t ptsMs;
    bool key;
};

struct Probed {
    std::vector<ProbedPacket> packets;
    double startSeconds = 0;
    double durationSeconds = 0;
};

// One sample handed to a callback; `time` is in parser units, not milliseconds.
struct Delivered {
    uint32_t kind;
    int64_t time;
    bool discontinuity;
};

class FfmpegTimeline : public testing::Test {
protected:
    static void SetUpTestSuite() {
        available_ = fixture::OnPath("ffmpeg") && fixture::OnPath("ffprobe");
        // Created once for the suite. It stays null when the tools are missing, which `delete` in
        // the teardown accepts.
        if (available_)
            directory_ = new fixture::ScratchDirectory("ostrel-timeline");
    }
    static void TearDownTestSuite() {
        delete directory_;
        directory_ = nullptr;
    }
    void SetUp() override {
        // The skip returns from SetUp, so the null `directory_` is not dereferenced below, and the
        // test body does not run.
        if (!available_)
            GTEST_SKIP() << "ffmpeg or ffprobe is not on PATH";
        ASSERT_TRUE(directory_->ok());
    }

    // Returns the path even when ffmpeg fails, because a fatal assertion cannot be used in a
    // function that returns a value. The tests stop later, on their checks for empty packet lists.
    static std::string Encode(const std::string &name, const std::string &arguments) {
        const std::string path = directory_->File(name);
        std::string output;
        // Folds stderr into the captured output, so a failure message shows what ffmpeg complained
        // about.
        const std::string command = fixture::FfmpegCommand(arguments, path) + " 2>&1";
        EXPECT_TRUE(fixture::RunCommand(command, &output)) << command << "\n" << output;
        return path;
    }

    static Probed Probe(const std::string &path) {
        Probed probed;
        std::vector<ProbeFields> records;
        EXPECT_TRUE(fixture::Probe(path, "packet=codec_type,pts,dts,flags", &records)) << path;
        for (const ProbeFields &f : records) {
            probed.packets.push_back(
                {f.at("codec_type") == "video" ? FLV_KIND_VIDEO : FLV_KIND_AUDIO,
                 ProbeNumber(f, "dts"), ProbeNumber(f, "pts"),
                 f.at("flags").find('K') != std::string::npos});
        }
        std::vector<ProbeFields> format;
        EXPECT_TRUE(fixture::Probe(path, "format=start_time,duration", &format)) << path;
        // Without a format record both durations stay 0, and the callers' checks fail instead of
        // this indexing an empty vector.
        if (!format.empty()) {
            probed.startSeconds = std::stod(format[0].at("start_time"));
            probed.durationSeconds = std::stod(format[0].at("duration"));
        }
        return probed;
    }

    static bool available_;
    static fixture::ScratchDirectory *directory_;
};

bool FfmpegTimeline::available_ = false;
fixture::ScratchDirectory *FfmpegTimeline::directory_ = nullptr;

// The earliest of the streams' first tags: where the time line begins.
int64_t StartMs(const std::vector<ProbedPacket> &packets) {
    // An empty list would return this value and overflow later sums, so callers first assert that
    // there are packets.
    int64_t start = INT64_MAX;
    bool seen[3] = {};
    for (const ProbedPacket &p : packets) {
        if (!seen[p.kind]) {
            seen[p.kind] = true;
            start = std::min(start, p.dtsMs);
        }
    }
    return start;
}

int64_t LatestMs(const std::vector<ProbedPacket> &packets) {
    int64_t latest = 0;
    for (const ProbedPacket &p : packets)
        latest = std::max(latest, p.dtsMs);
    return latest;
}

struct Player {
    explicit Player(std::vector<uint8_t> bytes) : memory(std::move(bytes)) {
        const FlvByteSource source = memory.Source();
        opened = FlvOpen(&source, &parser);
    }
    ~Player() { FlvClose(parser); }

    int64_t Seek(int64_t targetMs) {
        uint64_t time = uint64_t(targetMs * kMs);
        EXPECT_EQ(FlvSeekToTime(parser, &time), FLV_OK);
        return int64_t(time);
    }
    // The samples the filter takes: no sequence headers, no empty video payloads.
    void PlayToEnd() {
        fixture::PlayPackets(
            parser, [this](const FlvPacketHeader &header, const std::vector<uint8_t> &payload) {
                const bool video = header.kind == FLV_KIND_VIDEO;
                if (!header.isSequenceStart &&
                    (!video || (!payload.empty() && header.frameType != FLV_FRAME_COMMAND)))
                    delivered.push_back(
                        {header.kind, int64_t(header.time), header.isDiscontinuity != 0});
                return true;
            });
    }

    fixture::MemorySource memory;
    FlvParser *parser = nullptr;
    uint32_t opened = FLV_E_INVALID_ARG;
    std::vector<Delivered> delivered;
};

// Each probed packet as the time line must deliver it: its presentation time moved by `shiftMs`.
void ExpectDelivered(const std::vector<Delivered> &delivered, size_t first,
                     const std::vector<ProbedPacket> &packets, int64_t shiftMs) {
    // Guards the indexing below. It accepts extra samples, so callers check the exact count
    // themselves.
    ASSERT_GE(delivered.size(), first + packets.size());
    for (size_t i = 0; i < packets.size(); i++) {
        const Delivered &d = delivered[first + i];
        EXPECT_EQ(d.kind, packets[i].kind) << i;
        // With a shift of -1000000 ms, a packet stamped 1000080 ms must arrive at 80 ms, or 800000
        // units.
        EXPECT_EQ(d.time, (packets[i].ptsMs + shiftMs) * kMs) << i;
        // Only each stream's first sample after the jump carries the flag.
        const bool firstOfStream =
            std::none_of(packets.begin(), packets.begin() + long(i),
                         [&](const ProbedPacket &p) { return p.kind == packets[i].kind; });
        // A nonzero `first` means these packets follow a join; at the very start of playback no
        // sample may be flagged.
        EXPECT_EQ(d.discontinuity, first > 0 && firstOfStream) << i;
    }
}

TEST_F(FfmpegTimeline, ARecordingStartingAt1000SecondsPlaysFromZero) {
    for (const char *flags : {"", " -flvflags add_keyframe_index"}) {
        SCOPED_TRACE(flags);
        const std::string path =
            Encode(std::string("offset") + (*flags ? "-index" : "") + ".flv",
                   std::string(kRecording) + flags + " -output_ts_offset 1000");
        const Probed probed = Probe(path);
        ASSERT_FALSE(probed.packets.empty());
        ASSERT_GT(probed.startSeconds, 999.0);
        const int64_t startMs = StartMs(probed.packets);

        const std::string file = fixture::ReadWholeFile(path);
        Player player(std::vector<uint8_t>(file.begin(), file.end()));
        ASSERT_EQ(player.opened, FLV_OK);
        // Not the 1004 s of the last stamp: the recording's length, as ffprobe measures it.
        EXPECT_NEAR(double(FlvGetDuration(player.parser)) / kMs, probed.durationSeconds * 1000,
                    double(kFrameMs));

        // Delivery starts with the file's first packet, at its place on the time line.
        EXPECT_EQ(player.Seek(0), (probed.packets.front().dtsMs - startMs) * kMs);
        player.PlayToEnd();
        ExpectDelivered(player.delivered, 0, probed.packets, -startMs);
        EXPECT_EQ(player.delivered.size(), probed.packets.size());

        // A seek to 2 s lands on the key frame stamped 2 s after the start.
        int64_t keyMs = -1;
        for (const ProbedPacket &p : probed.packets) {
            if (p.kind == FLV_KIND_VIDEO && p.key && p.dtsMs - startMs <= 2100)
                keyMs = p.dtsMs - startMs;
        }
        ASSERT_GT(keyMs, 0);
        EXPECT_EQ(player.Seek(2100), keyMs * kMs);
    }
}

TEST_F(FfmpegTimeline, ARecordingFollowedByOneStartingAtZeroPlaysOn) {
    const std::string recording =
        Encode("recording.flv", std::string(kRecording) + " -output_ts_offset 1000");
    const std::string restart = Encode("restart.flv", kRecording);
    const Probed first = Probe(recording);
    const Probed second = Probe(restart);
    ASSERT_FALSE(first.packets.empty());
    ASSERT_FALSE(second.packets.empty());

    // Joined byte-wise: the second file's tags after the first's, without its file header.
    const std::string a = fixture::ReadWholeFile(recording);
    const std::string b = fixture::ReadWholeFile(restart);
    ASSERT_GT(b.size(), 13u);
    std::vector<uint8_t> joined(a.begin(), a.end());
    joined.insert(joined.end(), b.begin() + 13, b.end());

    const int64_t startMs = StartMs(first.packets);
    // The second stretch begins one frame after the first one's latest tag.
    const int64_t secondLineMs = LatestMs(first.packets) - startMs + kFrameMs;
    const int64_t secondRawMs = second.packets.front().dtsMs;
    const int64_t secondEndMs = secondLineMs + LatestMs(second.packets) - secondRawMs;

    Player player(joined);
    ASSERT_EQ(player.opened, FLV_OK);
    EXPECT_NEAR(double(FlvGetDuration(player.parser)) / kMs, double(secondEndMs), 2.0 * kFrameMs);
    player.Seek(0);
    player.PlayToEnd();
    ASSERT_EQ(player.delivered.size(), first.packets.size() + second.packets.size());
    ExpectDelivered(player.delivered, 0, first.packets, -startMs);
    ExpectDelivered(player.delivered, first.packets.size(), second.packets,
                    secondLineMs - secondRawMs);

    // A seek 2 s into the second part lands on its key frame there.
    int64_t keyMs = -1;
    for (const ProbedPacket &p : second.packets) {
        if (p.kind == FLV_KIND_VIDEO && p.key && p.dtsMs - secondRawMs <= 2100)
            keyMs = secondLineMs + p.dtsMs - secondRawMs;
    }
    ASSERT_GE(keyMs, secondLineMs);
    EXPECT_EQ(player.Seek(secondLineMs + 2100), keyMs * kMs);
}

}  // namespace
