// Damaged, truncated and hostile files through opening, the duration scan, time seeks and
// delivery: every call ends quickly with a valid code, reads stay in bounds, nothing leaks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/flv.h"
#include "tests/support/flv_writer.h"
#include "tests/support/inband_frames.h"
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

// Every payload is read into a buffer of exactly its size and touched, so a payload size that
// runs past the tag or a read past the buffer shows under the address sanitizer.
void Touch(const std::vector<uint8_t> &payload, uint32_t *checksum) {
    for (uint8_t byte : payload)
        *checksum = *checksum * 31 + byte;
}

bool IsOneOf(uint32_t code, std::initializer_list<uint32_t> codes) {
    for (uint32_t c : codes)
        if (code == c)
            return true;
    return false;
}

bool IsReadCode(uint32_t code) {
    return IsOneOf(code, {FLV_OK, FLV_E_END, FLV_E_IO, FLV_E_NOMEM, FLV_E_CALLBACK, FLV_E_NOSYNC,
                          FLV_E_MALFORMED});
}

// One file through every entry point. `availableAtOpen` below the size opens it as a
// download in progress; the rest of it arrives before the rescan.
class Exerciser {
public:
    explicit Exerciser(const Bytes &bytes, uint64_t availableAtOpen)
        : memory_(bytes), budget_{memory_.Source(), 0, false} {
        memory_.SetAvailable(availableAtOpen);
    }
    ~Exerciser() {
        FlvCloseDurationScan(scan_);
        FlvClose(parser_);
    }

    void Run() {
        FlvByteSource source{&BudgetRead, &BudgetLength, &budget_, &CheckLogLine, nullptr};
        const uint32_t opened = Call([&] { return FlvOpen(&source, &parser_); });
        ASSERT_TRUE(IsOneOf(opened, {FLV_OK, FLV_E_NO_STREAMS, FLV_E_NOT_FLV, FLV_E_IO})) << opened;
        if (opened != FLV_OK) {
            EXPECT_EQ(parser_, nullptr);
            return;
        }
        FlvStreamInfo info;
        ASSERT_EQ(FlvGetStreamInfo(parser_, &info), FLV_OK);
        EXPECT_NE(info.flags & (FLV_INFO_VIDEO | FLV_INFO_AUDIO), 0u);
        FlvFreeStreamInfo(&info);
        ASSERT_EQ(FlvOpenDurationScan(parser_, &scan_), FLV_OK);
        SeekEverywhere();
        memory_.SetAvailable(memory_.data().size());
        const uint64_t position = FlvGetPosition(parser_);
        // Due whatever the time of the scan at open, which took the calendar's.
        const int64_t now = int64_t(std::time(nullptr)) + FLV_DURATION_RESCAN_SECONDS;
        uint64_t duration = 0;
        const uint32_t scanned = Call([&] { return FlvUpdateDuration(scan_, now, &duration); });
        EXPECT_TRUE(IsOneOf(scanned, {FLV_OK, FLV_E_NOSYNC})) << scanned;
        EXPECT_EQ(duration, FlvGetDuration(parser_));
        EXPECT_EQ(FlvGetPosition(parser_), position);
        SeekEverywhere();
    }

private:
    template <typename F>
    uint32_t Call(F call) {
        budget_.reads = 0;
        budget_.exhausted = false;
        const uint32_t result = call();
        EXPECT_FALSE(budget_.exhausted);
        if (parser_) {
            EXPECT_LE(FlvGetPosition(parser_), memory_.available());
        }
        return result;
    }

    void SeekEverywhere() {
        const uint64_t d = FlvGetDuration(parser_);
        for (uint64_t target : {uint64_t(0), uint64_t(5000000), d / 2, d, d + 300000000,
                                std::numeric_limits<uint64_t>::max()}) {
            uint64_t time = target;
            const uint32_t sought = Call([&] { return FlvSeekToTime(parser_, &time); });
            EXPECT_TRUE(IsOneOf(sought, {FLV_OK, FLV_E_IO})) << sought;
            if (sought == FLV_OK)
                Deliver(40);
        }
    }

    // Packets as the demux loop reads them: a read that succeeds moves on, one that fails does
    // not go back.
    void Deliver(int packets) {
        for (int i = 0; i < packets; ++i) {
            const uint64_t before = FlvGetPosition(parser_);
            FlvPacketHeader header;
            uint32_t read = Call([&] { return FlvNextPacket(parser_, &header); });
            EXPECT_TRUE(IsReadCode(read)) << read;
            // Passed over: the next tag is read as if it had not been there.
            if (read == FLV_E_MALFORMED) {
                EXPECT_GT(FlvGetPosition(parser_), before);
                continue;
            }
            if (read != FLV_OK) {
                EXPECT_GE(FlvGetPosition(parser_), before);
                return;
            }
            EXPECT_GT(FlvGetPosition(parser_), before);
            std::vector<uint8_t> payload(header.payloadSize);
            read = Call([&] { return FlvReadPacketPayload(parser_, payload.data()); });
            EXPECT_EQ(read, FLV_OK);
            Touch(payload, &checksum_);
        }
    }

    MemorySource memory_;
    BudgetSource budget_;
    FlvParser *parser_ = nullptr;
    FlvDurationScan *scan_ = nullptr;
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
    memory.RecordLog(true);
    FlvByteSource source = memory.Source();
    FlvParser *parser = nullptr;
    ASSERT_EQ(FlvOpen(&source, &parser), FLV_OK);
    FlvStreamInfo info;
    ASSERT_EQ(FlvGetStreamInfo(parser, &info), FLV_OK);
    EXPECT_EQ(info.flags & (FLV_INFO_VIDEO | FLV_INFO_AUDIO), FLV_INFO_VIDEO | FLV_INFO_AUDIO);
    FlvFreeStreamInfo(&info);
    for (const std::string &line : memory.logLines())
        ASSERT_NE(line.rfind("keyframe index not used:", 0), 0u) << line;
    uint64_t time = 15000000;
    EXPECT_EQ(FlvSeekToTime(parser, &time), FLV_OK);
    EXPECT_EQ(time, 10000000u);
    EXPECT_EQ(FlvGetPosition(parser), made.keyFrames[1]);
    FlvClose(parser);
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

// Audio running 3 s ahead of the video, damaged: discovery's longer window meets the damage.
TEST(HostileInputTest, DamagedAudioLead) {
    FlvWriter w;
    w.AacSequenceHeader(0, {0x12, 0x10});
    for (uint32_t ms = 0; ms < 3000; ms += 23)
        w.AacRaw(ms, fixture::Repeat(uint8_t(ms), 6));
    w.AvcSequenceHeader(3000, fixture::AvcRecord1080p());
    for (uint32_t ms = 3000; ms < 4000; ms += 40)
        w.AvcNalu(ms % 1000 == 0 ? 1 : 2, ms, 40, fixture::Repeat(0x65, 12));
    const Bytes original = w.bytes();
    Exercise(original);
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        Bytes bytes = original;
        for (uint32_t flips = 1 + random() % 8; flips > 0; --flips)
            bytes[random() % bytes.size()] = uint8_t(random());
        Exercise(bytes);
    }
}

// Three seconds of H.264 without a sequence header beside AAC: a key frame each second that
// repeats the parameter sets in-band, the first `damaged` of them passed through `damage`.
MadeFile HeaderlessAvc(uint32_t damaged, Bytes (*damage)(Bytes frame)) {
    FlvWriter w;
    w.AacSequenceHeader(0, {0x12, 0x10});
    std::vector<uint64_t> keyFrames;
    for (uint32_t ms = 0; ms < 3000; ms += 40) {
        if (ms % 120 == 0)
            w.AacRaw(ms, fixture::Repeat(uint8_t(ms), 6));
        if (ms % 1000 != 0) {
            w.AvcNalu(2, ms, 40, fixture::NalFrame({fixture::Repeat(0x41, 9)}));
            continue;
        }
        Bytes frame = fixture::AvcInbandKeyFrame();
        if (keyFrames.size() < damaged)
            frame = damage(frame);
        keyFrames.push_back(w.AvcNalu(1, ms, 40, frame));
    }
    return {w.bytes(), w.tagPositions(), keyFrames};
}

// Key frames whose NAL lengths do not add up with 4 bytes each give no record: the stream takes
// it from the first key frame that does, and without one it is left out and the audio plays.
TEST(HostileInputTest, HeaderlessStreamWithDamagedNalLengths) {
    struct Damage {
        const char *name;
        Bytes (*damage)(Bytes frame);
    };
    const Damage damages[] = {
        {"a length past the end",
         [](Bytes frame) {
             PutU32At(frame, 0, uint32_t(frame.size()));
             return frame;
         }},
        {"the SPS's length short of it",
         [](Bytes frame) {
             PutU32At(frame, 0, 3);
             return frame;
         }},
        {"a byte after the last unit",
         [](Bytes frame) {
             frame.push_back(0);
             return frame;
         }},
        {"a length of 0 first",
         [](Bytes frame) {
             return fixture::Concat({Bytes(4, 0), frame});
         }},
        {"lengths of 2 bytes",
         [](Bytes) {
             Bytes frame;
             for (const Bytes &unit :
                  {fixture::kX264Sps, fixture::kX264Pps, fixture::kAvcIdrSlice}) {
                 fixture::PutU16(frame, uint32_t(unit.size()));
                 frame.insert(frame.end(), unit.begin(), unit.end());
             }
             return frame;
         }},
    };
    for (const Damage &d : damages) {
        for (uint32_t damaged = 0; damaged <= 3; ++damaged) {
            SCOPED_TRACE(testing::Message() << d.name << ", " << damaged << " key frames");
            const MadeFile made = HeaderlessAvc(damaged, d.damage);
            MemorySource memory(made.bytes);
            memory.RecordLog(true);
            FlvByteSource source = memory.Source();
            FlvParser *parser = nullptr;
            ASSERT_EQ(FlvOpen(&source, &parser), FLV_OK);
            FlvStreamInfo info;
            ASSERT_EQ(FlvGetStreamInfo(parser, &info), FLV_OK);
            EXPECT_NE(info.flags & FLV_INFO_AUDIO, 0u);
            const std::string expected =
                damaged < 3 ? "video codec 7: no sequence header; configuration record built "
                              "from the in-band parameter sets of the key frame at byte " +
                                  std::to_string(made.keyFrames[damaged] + 4) + " (1 SPS, 1 PPS)"
                            : "video codec 7: no key frame carries in-band parameter sets (SPS "
                              "and PPS) that give a configuration record either: no video "
                              "stream is offered";
            size_t logged = 0;
            for (const std::string &line : memory.logLines())
                logged += line == expected;
            EXPECT_EQ(logged, 1u);
            if (damaged < 3) {
                EXPECT_NE(info.flags & FLV_INFO_VIDEO, 0u);
                ASSERT_NE(info.videoConfig, nullptr);
                EXPECT_EQ(Bytes(info.videoConfig, info.videoConfig + info.videoConfigSize),
                          fixture::kX264Record);
                EXPECT_EQ(info.width, 320);
            } else {
                EXPECT_EQ(info.flags & FLV_INFO_VIDEO, 0u);
            }
            FlvFreeStreamInfo(&info);
            FlvClose(parser);
            Exercise(made.bytes);
        }
    }
}

TEST(HostileInputTest, RandomlyDamagedHeaderlessStream) {
    const Bytes original = HeaderlessAvc(0, nullptr).bytes;
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        Bytes bytes = original;
        for (uint32_t flips = 1 + random() % 8; flips > 0; --flips)
            bytes[random() % bytes.size()] = uint8_t(random());
        Exercise(bytes);
    }
}

// Every packet from the start: its kind, time and payload, and the malformed tags passed over,
// with the log lines written after the open.
struct Played {
    std::vector<std::tuple<uint32_t, uint64_t, Bytes>> packets;
    uint32_t malformed = 0;
    uint32_t result = FLV_OK;
    std::vector<std::string> log;
};

Played PlayAll(const Bytes &bytes) {
    Played played;
    MemorySource memory(bytes);
    memory.RecordLog(true);
    FlvByteSource source = memory.Source();
    FlvParser *parser = nullptr;
    EXPECT_EQ(FlvOpen(&source, &parser), FLV_OK);
    if (!parser)
        return played;
    const size_t openLines = memory.logLines().size();
    for (;;) {
        FlvPacketHeader header;
        played.result = FlvNextPacket(parser, &header);
        if (played.result == FLV_E_MALFORMED) {
            ++played.malformed;
            continue;
        }
        if (played.result != FLV_OK)
            break;
        Bytes payload(header.payloadSize);
        EXPECT_EQ(FlvReadPacketPayload(parser, payload.data()), FLV_OK);
        played.packets.emplace_back(header.kind, header.time, payload);
    }
    played.log.assign(memory.logLines().begin() + openLines, memory.logLines().end());
    FlvClose(parser);
    return played;
}

// Tags of the file's streams that do not add up, each put between two tags in the middle of
// the file: every read passes one over with one log line, and every other packet is delivered
// as before.
TEST(HostileInputTest, MalformedTagsArePassedOver) {
    struct Case {
        const char *name;
        uint8_t type;
        Bytes data;
        const char *reason;
    };
    const Case cases[] = {
        {"AAC sound format byte only", 8, {0xAF}, "shorter than its codec header"},
        {"AAC header only", 8, {0xAF, 0x01}, "a frame without payload"},
        {"AAC empty sequence header", 8, {0xAF, 0x00}, "a configuration record without payload"},
        {"AVC composition time cut", 9, {0x27, 0x01, 0x00}, "shorter than its codec header"},
        {"AVC header only", 9, {0x27, 0x01, 0x00, 0x00, 0x00}, "a frame without payload"},
        {"AVC packet type missing", 9, {0x17}, "shorter than its codec header"},
        // AV1 in the AVC layout under both of its classic numbers.
        {"AV1 composition time cut", 9, {0x1D, 0x01, 0x00}, "shorter than its codec header"},
        {"AV1 packet type missing", 9, {0x1E}, "shorter than its codec header"},
        {"AV1 header only", 9, {0x2E, 0x01, 0x00, 0x00, 0x00}, "a frame without payload"},
        {"AV1 empty record",
         9,
         {0x1D, 0x00, 0x00, 0x00, 0x00},
         "a configuration record without payload"},
        {"enhanced FourCC cut", 9, {0x91, 'a', 'v'}, "its enhanced header runs past its data"},
    };
    const MadeFile made = MakeFile();
    const Played original = PlayAll(made.bytes);
    EXPECT_EQ(original.malformed, 0u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = made.bytes;
        const uint64_t at = made.tagPositions[made.tagPositions.size() / 2] + 4;
        FlvWriter tag;
        tag.Tag(c.type, 1000, c.data);
        const Bytes inserted(tag.bytes().begin() + 13, tag.bytes().end());
        bytes.insert(bytes.begin() + at, inserted.begin(), inserted.end());
        const Played played = PlayAll(bytes);
        EXPECT_EQ(played.result, FLV_E_END);
        EXPECT_EQ(played.malformed, 1u);
        EXPECT_EQ(played.packets, original.packets);
        size_t lines = 0;
        for (const std::string &line : played.log)
            lines += line.find(std::string("passed over: ") + c.reason) != std::string::npos;
        EXPECT_EQ(lines, 1u);
        Exercise(bytes);
    }
}

}  // namespace
