// Damaged, truncated and hostile files through opening, the duration scan, time seeks and
// delivery: every call ends quickly with a valid code, reads stay in bounds, nothing leaks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <vector>

#include "engine/flv.h"
#include "engine/flv_internal.h"
#include "engine/timeline.h"
#include "tests/support/flv_writer.h"
#include "tests/support/memory_source.h"

namespace {

using fixture::Amf;
using fixture::Bytes;
using fixture::FlvWriter;
using fixture::MemorySource;

// Far above what the engine's bounded scans need for one call on these small files; a loop
// that does not end runs into it instead of hanging the test.
constexpr uint64_t kReadBudget = 8000000;

// Counts reads and refuses them past the budget.
struct BudgetSource {
    FlvByteSource inner;
    uint64_t reads;
    bool exhausted;
};

uint32_t BudgetRead(uint32_t low, uint32_t high, uint32_t length, void *buffer, void *user) {
    auto *budget = static_cast<BudgetSource *>(user);
    if (++budget->reads > kReadBudget) {
        budget->exhausted = true;
        return 1;
    }
    return budget->inner.read(low, high, length, buffer, budget->inner.user);
}

uint32_t BudgetLength(uint64_t *total, uint64_t *available, void *user) {
    auto *budget = static_cast<BudgetSource *>(user);
    return budget->inner.getLength(total, available, budget->inner.user);
}

// Hostile input reaches every log point too: each line must be text that fits the limit.
void CheckLogLine(const char *line, void *) {
    const size_t length = std::strlen(line);
    EXPECT_GT(length, 0u);
    EXPECT_LT(length, FLV_LOG_LINE_LIMIT);
}

// The payload callbacks touch every delivered byte, so a payload pointer or size that runs
// past its buffer shows under the address sanitizer.
void Touch(const uint8_t *payload, uint32_t size, void *user) {
    auto *checksum = static_cast<uint32_t *>(user);
    for (uint32_t i = 0; i < size; ++i)
        *checksum = *checksum * 31 + payload[i];
}

int32_t TouchVideo(const uint8_t *payload, uint32_t size, uint32_t, uint32_t, uint64_t,
                   void *user) {
    Touch(payload, size, user);
    return 1;
}

int32_t TouchAudio(const uint8_t *payload, uint32_t size, uint32_t, uint64_t, void *user) {
    Touch(payload, size, user);
    return 1;
}

bool IsOneOf(uint32_t code, std::initializer_list<uint32_t> codes) {
    for (uint32_t c : codes)
        if (code == c)
            return true;
    return false;
}

bool IsReadCode(uint32_t code) {
    return IsOneOf(code, {FLV_OK, FLV_E_END, FLV_E_IO, FLV_E_NOMEM, FLV_E_CALLBACK, FLV_E_NOSYNC});
}

// One file through every entry point. `availableAtOpen` below the size opens it as a
// download in progress; the rest of it arrives before the rescan.
class Exerciser {
public:
    explicit Exerciser(const Bytes &bytes, uint64_t availableAtOpen)
        : memory_(bytes), budget_{memory_.Source(), 0, false} {
        memory_.SetAvailable(availableAtOpen);
    }
    ~Exerciser() { FlvClose(&parser_); }

    void Run() {
        FlvByteSource source{&BudgetRead, &BudgetLength, &budget_, &CheckLogLine, nullptr};
        const uint32_t opened =
            Call([&] { return FlvOpen(&source, &parser_, &checksum_, &TouchVideo, &TouchAudio); });
        ASSERT_TRUE(IsOneOf(opened, {FLV_OK, FLV_E_NO_STREAMS, FLV_E_NOT_FLV, FLV_E_IO})) << opened;
        if (opened != FLV_OK) {
            EXPECT_TRUE(!parser_.payloadBuffer && !parser_.filePositions &&
                        !parser_.keyframeTimes && !parser_.info.videoConfig &&
                        !parser_.info.audioConfig);
            return;
        }
        EXPECT_NE(parser_.info.flags & (FLV_INFO_VIDEO | FLV_INFO_AUDIO), 0u);
        EXPECT_EQ(parser_.position, parser_.firstMediaPos);
        SeekEverywhere();
        memory_.SetAvailable(memory_.data().size());
        const uint64_t position = parser_.position;
        const uint32_t scanned = Call([&] { return FlvScanDurationAt(&parser_, 1); });
        EXPECT_TRUE(IsOneOf(scanned, {FLV_OK, FLV_E_NOSYNC})) << scanned;
        EXPECT_EQ(parser_.position, position);
        SeekEverywhere();
    }

private:
    template <typename F>
    uint32_t Call(F call) {
        budget_.reads = 0;
        budget_.exhausted = false;
        const uint32_t result = call();
        EXPECT_FALSE(budget_.exhausted);
        EXPECT_LE(parser_.position, parser_.availableLength);
        return result;
    }

    void SeekEverywhere() {
        const uint64_t d = parser_.duration;
        for (uint64_t target : {uint64_t(0), uint64_t(5000000), d / 2, d, d + 300000000,
                                std::numeric_limits<uint64_t>::max()}) {
            uint64_t time = target;
            const uint32_t sought = Call([&] { return FlvSeekToTime(&parser_, &time); });
            EXPECT_TRUE(IsOneOf(sought, {FLV_OK, FLV_E_IO})) << sought;
            ExpectSoundTimeline();
            if (sought == FLV_OK) {
                ExpectReportedTimeOfTheNextFrame(time);
                Deliver(40);
                ExpectSoundTimeline();
            }
        }
    }

    // Stretches follow each other through the file and along the time line, the first at 0.
    void ExpectSoundTimeline() {
        const FlvTimeline &timeline = parser_.timeline;
        ASSERT_GE(timeline.count, 1u);
        ASSERT_LE(timeline.count, FLV_STRETCH_LIMIT);
        EXPECT_EQ(timeline.stretches[0].lineStart, 0u);
        for (uint32_t i = 1; i < timeline.count; ++i) {
            EXPECT_GT(timeline.stretches[i].position, timeline.stretches[i - 1].position) << i;
            EXPECT_GE(timeline.stretches[i].lineStart, timeline.stretches[i - 1].lineStart) << i;
        }
    }

    // The time a seek reports is that of the first frame delivery starts with, when there is
    // one within the tags a seek looks at.
    void ExpectReportedTimeOfTheNextFrame(uint64_t reported) {
        const uint64_t start = parser_.position;
        for (uint32_t read = 0; read < FLV_PROBE_TAG_LIMIT; ++read) {
            const uint64_t field = parser_.position;
            FlvPacket packet;
            if (FlvReadPacket(&parser_, 0, &packet, 0) != FLV_OK)
                break;
            if (FlvIsTimedTag(&parser_, &packet)) {
                EXPECT_EQ(reported, FlvTimelineTime(&parser_, field, packet.time));
                break;
            }
        }
        parser_.position = start;
    }

    void Deliver(int tags) {
        for (int i = 0; i < tags; ++i) {
            const uint32_t read = Call([&] { return FlvReadPacket(&parser_, 0, nullptr, 1); });
            EXPECT_TRUE(IsReadCode(read)) << read;
            if (read != FLV_OK)
                return;
        }
    }

    MemorySource memory_;
    BudgetSource budget_;
    FlvParser parser_ = {};
    uint32_t checksum_ = 0;
};

void Exercise(const Bytes &bytes, uint64_t availableAtOpen = UINT64_MAX) {
    Exerciser(bytes, availableAtOpen).Run();
}

struct MadeFile {
    Bytes bytes;
    std::vector<uint64_t> tagPositions;  // PreviousTagSize field before each tag
    std::vector<uint64_t> keyFrames;     // the same for each video key frame
};

struct IndexEntries {
    std::vector<double> filePositions;
    std::vector<double> times;
};

// Two seconds of H.264 and AAC: video every 100 ms with a key frame each second, audio every
// 46 ms, `videoTimes` replacing the video timestamps when given. With `index` null the
// onMetaData index points at the key frames.
MadeFile MakeFile(const IndexEntries *index = nullptr,
                  const std::vector<uint32_t> &videoTimes = {}) {
    std::vector<uint32_t> times = videoTimes;
    if (times.empty())
        for (uint32_t t = 0; t < 2000; t += 100)
            times.push_back(t);
    const size_t keyFrames = (times.size() + 9) / 10;
    IndexEntries entries =
        index ? *index
              : IndexEntries{std::vector<double>(keyFrames), std::vector<double>(keyFrames)};
    MadeFile made;
    // The size of an index of numbers depends only on their count: write once to learn where
    // the key frames land, then again with their positions.
    for (int pass = 0; pass < 2; ++pass) {
        FlvWriter w;
        w.Script(fixture::OnMetaData(
            {{"duration", Amf::Num(2)},
             {"keyframes", fixture::KeyframesIndex(entries.filePositions, entries.times)}}));
        w.AvcSequenceHeader(0, fixture::AvcRecord1080p());
        w.AacSequenceHeader(0, {0x12, 0x10});
        std::vector<uint64_t> keyFrameFields;
        std::vector<double> keyPositions;
        std::vector<double> keyTimes;
        uint32_t audio = 0;
        for (size_t i = 0; i < times.size(); ++i) {
            for (; audio <= times[i] && audio < 2000; audio += 46)
                w.AacRaw(audio, fixture::Repeat(uint8_t(audio), 6));
            const bool key = i % 10 == 0;
            const uint64_t at = w.AvcNalu(key ? 1 : 2, times[i], 40, fixture::Repeat(0x65, 12));
            if (key) {
                keyFrameFields.push_back(at);
                keyPositions.push_back(double(at + 4));
                keyTimes.push_back(times[i] / 1000.0);
            }
        }
        if (!index)
            entries = {keyPositions, keyTimes};
        made = {w.bytes(), w.tagPositions(), keyFrameFields};
    }
    return made;
}

TEST(HostileInputTest, WellFormedFileOpensAndSeeksByItsIndex) {
    MadeFile made = MakeFile();
    MemorySource memory(made.bytes);
    FlvByteSource source = memory.Source();
    FlvParser parser = {};
    ASSERT_EQ(FlvOpen(&source, &parser, nullptr, nullptr, nullptr), FLV_OK);
    EXPECT_EQ(parser.info.flags, FLV_INFO_VIDEO | FLV_INFO_AUDIO);
    ASSERT_EQ(parser.filePositionCount, 2u);
    uint64_t time = 15000000;
    EXPECT_EQ(FlvSeekToTime(&parser, &time), FLV_OK);
    EXPECT_EQ(time, 10000000u);
    EXPECT_EQ(parser.position, made.keyFrames[1]);
    FlvClose(&parser);
    Exercise(made.bytes);
}

TEST(HostileInputTest, EveryPrefixOfAFile) {
    const Bytes bytes = MakeFile().bytes;
    for (size_t length = 0; length <= bytes.size(); ++length) {
        SCOPED_TRACE(length);
        Exercise(Bytes(bytes.begin(), bytes.begin() + length));
        Exercise(bytes, length);
    }
}

Bytes RandomBytes(std::mt19937 &random, size_t count, bool tagLike) {
    // Tag-like bytes are mostly TagTypes and zeros, so candidate tags and plausible
    // neighbours turn up often.
    static const uint8_t kTagLike[] = {0, 0, 0, 8, 9, 18, 0xFF, 0x17, 0xAF};
    Bytes out(count);
    for (uint8_t &byte : out)
        byte = tagLike ? kTagLike[random() % sizeof kTagLike] : uint8_t(random());
    return out;
}

TEST(HostileInputTest, GarbageBetweenTags) {
    const MadeFile made = MakeFile();
    std::mt19937 random(7);
    for (size_t tag = 1; tag < made.tagPositions.size(); tag += 3) {
        for (size_t count : {1, 4, 11, 300, 5000}) {
            SCOPED_TRACE(testing::Message() << "tag " << tag << ", " << count << " bytes");
            Bytes bytes = made.bytes;
            const Bytes garbage = RandomBytes(random, count, count % 2 == 0);
            bytes.insert(bytes.begin() + made.tagPositions[tag] + 4, garbage.begin(),
                         garbage.end());
            Exercise(bytes);
        }
    }
}

void PutU32At(Bytes &bytes, uint64_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = uint8_t(value >> (24 - 8 * i));
}

void PutU24At(Bytes &bytes, uint64_t at, uint32_t value) {
    for (int i = 0; i < 3; ++i)
        bytes[at + i] = uint8_t(value >> (16 - 8 * i));
}

TEST(HostileInputTest, PreviousTagSizeThatLies) {
    const MadeFile made = MakeFile();
    std::vector<uint64_t> fields = made.tagPositions;
    fields.push_back(made.bytes.size() - 4);
    for (size_t i = 0; i < fields.size(); ++i) {
        for (uint32_t lie : {0u, 1u, 11u, 15u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
            SCOPED_TRACE(testing::Message() << "field " << i << " = " << lie);
            Bytes bytes = made.bytes;
            PutU32At(bytes, fields[i], lie);
            Exercise(bytes);
        }
    }
}

TEST(HostileInputTest, DataSizeBeyondTheEnd) {
    const MadeFile made = MakeFile();
    for (size_t i = 0; i < made.tagPositions.size(); ++i) {
        const uint64_t tagStart = made.tagPositions[i] + 4;
        const uint64_t left = made.bytes.size() - tagStart - 11;
        for (uint64_t size : {left - 3, left + 1, uint64_t(0xFFFFFF)}) {
            SCOPED_TRACE(testing::Message() << "tag " << i << " DataSize " << size);
            Bytes bytes = made.bytes;
            PutU24At(bytes, tagStart + 1, uint32_t(size));
            Exercise(bytes);
        }
    }
}

TEST(HostileInputTest, KeyframeIndexThatMisleads) {
    const MadeFile plain = MakeFile();
    const double key = double(plain.tagPositions[4] + 4);
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const IndexEntries cases[] = {
        {{1e9, 2e12}, {0, 1}},          // beyond the data
        {{key + 7, key + 20}, {0, 1}},  // inside tags
        {{0, 5}, {0, 1}},               // inside the file header
        {{-1, -1e6}, {0, 1}},           // negative
        {{1e30, inf}, {0, 1}},          // beyond 64 bits
        {{key, key}, {1, 0}},           // times out of order
        {{key, key}, {nan, inf}},       // times that are not numbers
        {{key, key}, {-5, 1e300}},      // times out of range
        {{key, key, key}, {0, 1}},      // counts differ
        {{key}, {30}},                  // one entry far later than the file
    };
    for (const IndexEntries &index : cases) {
        SCOPED_TRACE(testing::Message() << index.filePositions[0] << " at " << index.times[0]);
        Exercise(MakeFile(&index).bytes);
    }
}

TEST(HostileInputTest, TimestampsThatJumpBackwards) {
    const std::vector<uint32_t> cases[] = {
        {0, 1000, 500, 2000, 100, 3000, 50, 4000},
        {1900, 1800, 1700, 1600, 1500, 1400, 1300, 1200, 1100, 1000, 900},
        {0xFFFFFF00, 0, 0xFFFFFFFF, 100, 0x00FFFFFF, 0x01000000},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        // A jump at every tag, more of them than stretches are kept.
        {0, 900000, 0, 900000, 0, 900000, 0, 900000, 0, 900000, 0, 900000, 0, 900000, 0, 900000,
         0, 900000, 0, 900000, 0, 900000, 0, 900000, 0, 900000, 0, 900000, 0, 900000, 0, 900000,
         0, 900000, 0, 900000, 0, 900000, 0, 900000, 0, 900000, 0, 900000, 0, 900000, 0, 900000,
         0, 900000, 0, 900000, 0, 900000, 0, 900000, 0, 900000, 0, 900000, 0, 900000, 0, 900000,
         0, 900000, 0, 900000, 0, 900000, 0, 900000, 0, 900000},
        {0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0xFFFFFFFF, 4000, 0x80000000, 0x7FFFFFFF},
    };
    for (const std::vector<uint32_t> &times : cases) {
        SCOPED_TRACE(times[1]);
        Exercise(MakeFile(nullptr, times).bytes);
        const IndexEntries none = {{}, {}};
        Exercise(MakeFile(&none, times).bytes);
    }
}

TEST(HostileInputTest, RandomBytesAfterAValidHeader) {
    const Bytes header = FlvWriter().bytes();
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const size_t count = random() % 6000;
        Exercise(fixture::Concat({header, RandomBytes(random, count, seed % 2 == 0)}));
    }
}

// Tags with random types, sizes, times, codec bytes and PreviousTagSize fields that are right
// most of the time, so that files open and the later stages see nonsense.
TEST(HostileInputTest, RandomTagsAfterAValidHeader) {
    static const uint8_t kTypes[] = {8, 9, 18, 8, 9, 0x28};
    static const uint8_t kFirstBytes[] = {0x17, 0x27, 0x12, 0x22, 0x14, 0x15, 0x57, 0xAF, 0x2E};
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        FlvWriter w;
        for (uint32_t tags = 1 + random() % 60; tags > 0; --tags) {
            Bytes data = RandomBytes(random, random() % 40, true);
            if (!data.empty())
                data[0] = kFirstBytes[random() % sizeof kFirstBytes];
            if (data.size() > 1 && random() % 2)
                data[1] = uint8_t(random() % 3);
            fixture::TagOptions options;
            if (random() % 8 == 0)
                options.previousTagSize = random() % 64;
            if (random() % 16 == 0)
                options.dataSize = random() % 64;
            w.Tag(kTypes[random() % sizeof kTypes], random() % 3000, data, options);
        }
        Exercise(w.bytes());
    }
}

TEST(HostileInputTest, RandomlyDamagedFile) {
    const Bytes original = MakeFile().bytes;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        Bytes bytes = original;
        for (uint32_t flips = 1 + random() % 8; flips > 0; --flips)
            bytes[random() % bytes.size()] = uint8_t(random());
        Exercise(bytes);
    }
}

}  // namespace
