// Allocation failures: every allocation of the engine and the codec parsers is made to fail in
// turn while a file is opened, described, walked and seeked, until a run needs no allocation
// that could fail. Each fault must be reported (FLV_E_NOMEM) or end in one of the documented
// degraded outcomes, and nothing may leak or be lost.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/memory.h"
#include "engine/flv.h"
#include "tests/support/flv_writer.h"
#include "tests/support/inband_frames.h"
#include "tests/support/memory_source.h"
#include "tests/support/play_packets.h"

namespace {

// Which part of a run the allocations are counted for.
enum Phase { kOpen, kStreamInfo, kWalk, kSeek, kPhaseCount };
const char *const kPhaseNames[kPhaseCount] = {"open", "stream info", "walk", "seek"};

// The allocation counter behind the three functions below. Allocation number `failAt`
// (counted from 1) fails; 0 fails none.
struct Allocations {
    uint64_t count = 0;
    uint64_t failAt = 0;
    bool injected = false;
    Phase phase = kOpen;
    Phase injectedIn = kOpen;
    int64_t live = 0;     // blocks obtained and not yet released
    bool paused = false;  // while the test itself looks at the open parser: none counted
};

Allocations gAllocations;

bool FailThisOne() {
    if (gAllocations.paused || ++gAllocations.count != gAllocations.failAt)
        return false;
    gAllocations.injected = true;
    gAllocations.injectedIn = gAllocations.phase;
    return true;
}

}  // namespace

// These replace codec/memory.cpp for this program.
void *FlvMemAlloc(size_t size) {
    if (FailThisOne())
        return nullptr;
    void *block = std::malloc(size);
    if (block)
        ++gAllocations.live;
    return block;
}

void *FlvMemRealloc(void *block, size_t size) {
    if (FailThisOne())
        return nullptr;
    void *grown = std::realloc(block, size);
    if (grown && !block)
        ++gAllocations.live;
    return grown;
}

void FlvMemFree(void *block) {
    if (block)
        --gAllocations.live;
    std::free(block);
}

namespace {

using fixture::Amf;
using fixture::Bytes;
using fixture::FlvWriter;

constexpr uint64_t kUnitsPerMs = 10000;
const Bytes kAacConfig = {0x12, 0x10};  // AAC LC, 44100 Hz, stereo

Bytes Pattern(size_t size, uint32_t seed) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = uint8_t(i * 29 + seed);
    return out;
}

// Payload sizes rise through the file, so the payload buffer grows several times after the
// probe as well as during it.
size_t FrameSize(uint32_t timeMs, bool key) {
    return (key ? 1500 : 100) + timeMs / 4;
}

// onMetaData with stream values and a keyframe index, AVC and AAC sequence headers, then
// 2 s of frames with a key frame every 400 ms.
Bytes AvcAacWithIndex() {
    std::vector<double> positions = {0, 0, 0, 0, 0};
    const std::vector<double> times = {0, 0.4, 0.8, 1.2, 1.6};
    Bytes bytes;
    // The metadata keeps its size whatever the positions, so the second pass lays out the file
    // exactly as the first and the index points at the key frames' tags.
    for (int pass = 0; pass < 2; ++pass) {
        FlvWriter writer;
        writer.Script(
            fixture::OnMetaData({{"duration", Amf::Num(2)},
                                 {"framerate", Amf::Num(25)},
                                 {"videodatarate", Amf::Num(600)},
                                 {"audiosamplerate", Amf::Num(44100)},
                                 {"audiosamplesize", Amf::Num(16)},
                                 {"keyframes", fixture::KeyframesIndex(positions, times)}}));
        writer.AvcSequenceHeader(0, fixture::AvcRecord1080p());
        writer.AacSequenceHeader(0, kAacConfig);
        size_t key = 0;
        for (uint32_t t = 0; t < 2000; t += 40) {
            const bool isKey = t % 400 == 0;
            const uint64_t at =
                writer.AvcNalu(isKey ? 1 : 2, t, 80, Pattern(FrameSize(t, isKey), t));
            if (isKey)
                positions[key++] = double(at + 4);
            writer.AacRaw(t, Pattern(120 + t / 20, t + 1));
        }
        bytes = writer.bytes();
    }
    return bytes;
}

// Sorenson H.263 pictures and MP3 tags, no metadata.
Bytes H263WithMp3() {
    FlvWriter writer;
    for (uint32_t t = 0; t < 2000; t += 40) {
        const bool isKey = t % 1000 == 0;
        writer.Video(
            isKey ? 1 : 2, FLV_VIDEO_H263, t,
            fixture::Concat({fixture::H263PictureHeader(3), Pattern(FrameSize(t, isKey), t)}));
        writer.Audio(0x2E, t, Pattern(200 + t / 10, t + 1));
    }
    return writer.bytes();
}

// H.264 without a sequence header, its key frames repeating the parameter sets in-band, beside
// AAC.
Bytes HeaderlessAvcWithAac() {
    FlvWriter writer;
    writer.AacSequenceHeader(0, kAacConfig);
    for (uint32_t t = 0; t < 2000; t += 40) {
        const bool isKey = t % 400 == 0;
        writer.AvcNalu(isKey ? 1 : 2, t, 80,
                       isKey ? fixture::AvcInbandKeyFrame()
                             : fixture::NalFrame({Pattern(FrameSize(t, false), t)}));
        writer.AacRaw(t, Pattern(120 + t / 20, t + 1));
    }
    return writer.bytes();
}

struct Delivery {
    uint32_t kind;
    uint32_t size;
    uint32_t frameType;
    uint64_t time;
    uint32_t checksum;

    bool operator==(const Delivery &other) const {
        return kind == other.kind && size == other.size && frameType == other.frameType &&
               time == other.time && checksum == other.checksum;
    }
};

uint32_t Checksum(const uint8_t *payload, uint32_t size) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < size; ++i)
        sum = sum * 31 + payload[i];
    return sum;
}

// Plays to the end of the data, recording every packet. The result of the read that ended it.
uint32_t PlayAndRecord(FlvParser *parser, std::vector<Delivery> *deliveries) {
    return fixture::PlayPackets(
        parser, [deliveries](const FlvPacketHeader &header, const Bytes &payload) {
            deliveries->push_back({header.kind, header.payloadSize, header.frameType, header.time,
                                   Checksum(payload.data(), uint32_t(payload.size()))});
            return true;
        });
}

// What the open left in the parser that an allocation failure could change.
struct Opened {
    uint32_t flags = 0;
    uint32_t videoCodec = 0;
    uint32_t audioCodec = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t sarX = 0;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint32_t videoConfigSize = 0;
    uint32_t audioConfigSize = 0;
    bool index = false;  // the keyframe index is kept whole: the open logs no unused one
    uint64_t firstMediaPos = 0;

    bool operator==(const Opened &o) const {
        return flags == o.flags && videoCodec == o.videoCodec && audioCodec == o.audioCodec &&
               width == o.width && height == o.height && sarX == o.sarX &&
               sampleRate == o.sampleRate && channels == o.channels &&
               videoConfigSize == o.videoConfigSize && audioConfigSize == o.audioConfigSize &&
               index == o.index && firstMediaPos == o.firstMediaPos;
    }
};

// The stream description copied without any allocation failing or being counted.
Opened Describe(FlvParser *parser, const fixture::MemorySource &memory) {
    gAllocations.paused = true;
    FlvStreamInfo info = {};
    EXPECT_EQ(FlvGetStreamInfo(parser, &info), FLV_OK);
    Opened opened;
    opened.flags = info.flags;
    opened.videoCodec = info.videoCodec;
    opened.audioCodec = info.audioCodec;
    opened.width = info.width;
    opened.height = info.height;
    opened.sarX = info.sarX;
    opened.sampleRate = info.sampleRate;
    opened.channels = info.channels;
    opened.videoConfigSize = info.videoConfig ? info.videoConfigSize : 0;
    opened.audioConfigSize = info.audioConfig ? info.audioConfigSize : 0;
    FlvFreeStreamInfo(&info);
    gAllocations.paused = false;
    opened.index = true;
    for (const std::string &line : memory.logLines())
        if (line.rfind("keyframe index not used:", 0) == 0)
            opened.index = false;
    opened.firstMediaPos = FlvGetPosition(parser);
    return opened;
}

// One run over a file, every result kept for the comparison with the run without faults.
struct RunResult {
    uint32_t openResult = FLV_OK;
    Opened opened;
    uint32_t streamInfoResult = FLV_OK;
    uint32_t nomemReads = 0;  // FLV_E_NOMEM reads, each repeated
    std::vector<Delivery> walk;
    uint64_t seekTime = 0;
    std::vector<Delivery> afterSeek;
};

// Reads with `read` until it ends, repeating each read that reports FLV_E_NOMEM. A failed read
// leaves the position on the tag, so the repeat delivers it and nothing is lost. Returns the
// code that ended the reads.
template <typename Read>
uint32_t ReadToEnd(Read read, uint32_t *nomemReads) {
    uint32_t result;
    uint32_t repeats = 0;
    while ((result = read()) == FLV_OK || result == FLV_E_NOMEM) {
        if (result == FLV_E_NOMEM) {
            ++*nomemReads;
            // Only one allocation fails per run: a repeat that fails again is a fault.
            if (++repeats > 1)
                break;
        } else {
            repeats = 0;
        }
    }
    return result;
}

RunResult RunOnce(const Bytes &file, uint64_t seekMs) {
    RunResult run;
    fixture::MemorySource memory(file);
    memory.RecordLog(true);
    const FlvByteSource source = memory.Source();
    FlvParser *parser = nullptr;
    std::vector<Delivery> deliveries;

    gAllocations.phase = kOpen;
    run.openResult = FlvOpen(&source, &parser);
    if (run.openResult == FLV_OK) {
        run.opened = Describe(parser, memory);

        gAllocations.phase = kStreamInfo;
        FlvStreamInfo info = {};
        run.streamInfoResult = FlvGetStreamInfo(parser, &info);
        if (run.streamInfoResult != FLV_OK) {
            EXPECT_EQ(info.videoConfig, nullptr);
            EXPECT_EQ(info.audioConfig, nullptr);
        }
        EXPECT_EQ(FlvFreeStreamInfo(&info), FLV_OK);

        gAllocations.phase = kWalk;
        EXPECT_EQ(ReadToEnd([&] { return PlayAndRecord(parser, &deliveries); }, &run.nomemReads),
                  FLV_E_END);
        run.walk.swap(deliveries);

        gAllocations.phase = kSeek;
        run.seekTime = seekMs * kUnitsPerMs;
        EXPECT_EQ(FlvSeekToTime(parser, &run.seekTime), FLV_OK);
        EXPECT_EQ(ReadToEnd([&] { return PlayAndRecord(parser, &deliveries); }, &run.nomemReads),
                  FLV_E_END);
        run.afterSeek.swap(deliveries);
    } else {
        EXPECT_EQ(parser, nullptr);
    }
    FlvClose(parser);
    return run;
}

// The open may lose what an allocation failure kept from it, but never gains anything, and a
// stream it finds has the codec the file holds.
void ExpectDegradedOpen(const Opened &degraded, const Opened &reference) {
    EXPECT_EQ(degraded.flags & ~reference.flags, 0u);
    if (degraded.flags & FLV_INFO_VIDEO) {
        EXPECT_EQ(degraded.videoCodec, reference.videoCodec);
    }
    if (degraded.flags & FLV_INFO_AUDIO) {
        EXPECT_EQ(degraded.audioCodec, reference.audioCodec);
    }
    EXPECT_TRUE(degraded.index <= reference.index);
}

struct NomemCase {
    const char *name;
    Bytes (*make)();
    uint64_t seekMs;
    // Whether the open keeps anything beyond the parser's own records (configuration,
    // metadata): the probe reads no payload that it has no use for.
    bool openAllocates;
};

class NomemTest : public testing::TestWithParam<NomemCase> {};

TEST_P(NomemTest, EveryAllocationFailureIsReportedOrDegradesTheOpen) {
    const NomemCase &c = GetParam();
    const Bytes file = c.make();

    gAllocations = Allocations{};
    const RunResult reference = RunOnce(file, c.seekMs);
    ASSERT_EQ(reference.openResult, FLV_OK);
    ASSERT_EQ(gAllocations.live, 0);
    // The engine allocates through the definitions above, not the library's own.
    ASSERT_GT(gAllocations.count, 0u);
    ASSERT_FALSE(reference.walk.empty());
    ASSERT_FALSE(reference.afterSeek.empty());

    uint64_t injected[kPhaseCount] = {};
    uint64_t degradedOpens = 0;
    uint64_t total = 0;
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
        gAllocations = Allocations{};
        gAllocations.failAt = n;
        const RunResult run = RunOnce(file, c.seekMs);
        EXPECT_EQ(gAllocations.live, 0) << "blocks leaked";
        if (!gAllocations.injected) {
            // The run needed fewer than n allocations: it had no fault and matches the
            // reference.
            EXPECT_EQ(run.openResult, FLV_OK);
            EXPECT_TRUE(run.opened == reference.opened);
            EXPECT_TRUE(run.walk == reference.walk);
            EXPECT_TRUE(run.afterSeek == reference.afterSeek);
            break;
        }
        ++total;
        ++injected[gAllocations.injectedIn];
        SCOPED_TRACE(kPhaseNames[gAllocations.injectedIn]);
        if (gAllocations.injectedIn == kOpen) {
            // FLV_E_NOMEM: the parser's own records could not be had; any other failure
            // degrades the open.
            ASSERT_TRUE(run.openResult == FLV_OK || run.openResult == FLV_E_NO_STREAMS ||
                        run.openResult == FLV_E_NOMEM)
                << run.openResult;
            if (run.openResult != FLV_E_NOMEM)
                ++degradedOpens;
            if (run.openResult == FLV_OK) {
                EXPECT_FALSE(run.opened == reference.opened) << "a failure went unnoticed";
                ExpectDegradedOpen(run.opened, reference.opened);
            }
            continue;
        }
        // After the open every failure is reported, and the repeated reads lose nothing.
        EXPECT_TRUE(run.opened == reference.opened);
        EXPECT_EQ(run.streamInfoResult,
                  gAllocations.injectedIn == kStreamInfo ? FLV_E_NOMEM : FLV_OK);
        EXPECT_EQ(run.nomemReads, gAllocations.injectedIn == kStreamInfo ? 0u : 1u);
        EXPECT_TRUE(run.walk == reference.walk);
        EXPECT_EQ(run.seekTime, reference.seekTime);
        EXPECT_TRUE(run.afterSeek == reference.afterSeek);
    }

    std::printf("[ faults   ] %s: %llu allocation faults injected (", c.name,
                static_cast<unsigned long long>(total));
    for (int phase = 0; phase < kPhaseCount; ++phase)
        std::printf("%s%s %llu", phase ? ", " : "", kPhaseNames[phase],
                    static_cast<unsigned long long>(injected[phase]));
    std::printf(")\n");
    RecordProperty("allocation_faults", std::to_string(total));
    EXPECT_GT(injected[kOpen], 0u);
    EXPECT_EQ(degradedOpens > 0, c.openAllocates);
    // Playback reads every payload into memory of the caller's own: neither the walk nor the
    // seek and the play after it allocates.
    EXPECT_EQ(injected[kWalk], 0u);
    EXPECT_EQ(injected[kSeek], 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, NomemTest,
    testing::Values(NomemCase{"AvcAacWithIndex", AvcAacWithIndex, 1300, true},
                    NomemCase{"H263WithMp3", H263WithMp3, 1300, false},
                    NomemCase{"HeaderlessAvcWithAac", HeaderlessAvcWithAac, 1300, true}),
    [](const testing::TestParamInfo<NomemCase> &info) { return std::string(info.param.name); });

}  // namespace
