/*
 * Feeds AMF payloads to FlvOnScriptData and checks what reaches the parser's file record:
 * converted numbers, the keyframe index and the flags that say which values were set. Payloads
 * come from the fixture writer, or from raw bytes where the encoding itself is under test. The
 * call returns 1 for malformed data too, so a failed walk shows only in which keys were applied.
 * Values stay in the record from one payload to the next, so table tests call Reset before each
 * row, while the replacement test relies on their staying.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/flv.h"
#include "engine/flv_internal.h"
#include "engine/tests/test_parser.h"
#include "tests/support/flv_writer.h"

namespace {

using fixture::Amf;
using fixture::Bytes;
using Properties = std::vector<std::pair<std::string, Amf>>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A zero-filled parser fed script tag data directly; `file_` is its file record.
class ScriptData : public ::testing::Test {
protected:
    // Takes the record's address again after the reset, so file_ does not depend on the record
    // staying in the same place.
    void Reset() {
        parser_.Reset();
        file_ = &parser_.file();
    }

    // Expects 1 whatever the payload, even an empty or broken one. ASSERT_EQ returns from Feed
    // alone, so after a failure the calling test still runs its own checks.
    void Feed(const Bytes &payload) {
        ASSERT_EQ(FlvOnScriptData(payload.data(), uint32_t(payload.size()), parser_.get()), 1);
    }

    std::vector<uint64_t> Positions() const {
        // Tests the pointer and not the count: a rejected array leaves a null pointer with a count
        // that can be above zero, and a range built from those would be invalid.
        if (!file_->filePositions)
            return {};
        return {file_->filePositions, file_->filePositions + file_->filePositionCount};
    }

    std::vector<uint64_t> Times() const {
        if (!file_->keyframeTimes)
            return {};
        return {file_->keyframeTimes, file_->keyframeTimes + file_->keyframeTimeCount};
    }

    bool FrameRateApplied() const { return (file_->info.flags & FLV_INFO_FRAME_RATE) != 0; }

    // Must stay declared before file_, whose initialiser calls parser_.file().
    enginetest::TestParser parser_;
    FlvFile *file_ = &parser_.file();
};

// `value` as property "a" between two recognised keys: shows whether the walk measured it and
// went on, and that keys before a failure stay applied.
Bytes Around(const Amf &value) {
    // The keys are applied in order, so videodatarate shows that the walk began and framerate that
    // it got past "a". If "a" is measured wrongly, the next name is read from the wrong offset and
    // framerate is missed.
    return fixture::OnMetaData(
        {{"videodatarate", Amf::Num(100)}, {"a", value}, {"framerate", Amf::Num(25)}});
}

Bytes NestedStrictArrays(uint32_t levels) {
    Bytes out;
    for (uint32_t i = 0; i < levels; ++i) {
        // Five bytes a level: the strict array marker and a count, which is 1 for an outer array
        // and 0 for the innermost. Two levels give marker, 1, marker, 0, ten bytes in all.
        out.push_back(10);
        fixture::PutU32(out, i + 1 < levels ? 1 : 0);
    }
    return out;
}

// Expected record after one key. The zero defaults stand for "ignored", so a row that gives no
// more than key and value expects the record untouched.
struct NumberCase {
    const char *label;
    std::string key;
    Amf value;
    uint32_t flags = 0;
    int64_t frameDuration = 0;
    uint32_t videoBitrate = 0;
    uint32_t audioBitrate = 0;
    uint32_t metaFlags = 0;
    uint32_t sampleRate = 0;
    uint32_t sampleSize = 0;
};

// Frame duration is in units of 100 ns: 10,000,000 / 29.97 gives 333667. Data rates are multiplied
// by 1000 and rounded half up, so 64.0625 becomes 64062.5 and then 64063, while 5e6 becomes 5e9
// and no longer fits 32 bits. The range check on the sample rate applies to the rounded value:
// 4294967295.4 still fits, 4294967295.5 rounds to 4294967296 and is ignored. A sample size of 16
// is stored as 16 * 1024 = 16384.
TEST_F(ScriptData, NumberKeysConvertOrIgnoreTheirValues) {
    const std::vector<NumberCase> cases = {
        {"framerate 29.97", "framerate", Amf::Num(29.97), FLV_INFO_FRAME_RATE, 333667},
        {"framerate 0", "framerate", Amf::Num(0)},
        {"framerate as a string", "framerate", Amf::Str("29.97")},
        {"framerate negative", "framerate", Amf::Num(-25)},
        {"framerate NaN", "framerate", Amf::Num(kNaN)},
        {"frame duration past 63 bits", "framerate", Amf::Num(1e-300)},
        {"videodatarate 781.25", "videodatarate", Amf::Num(781.25), FLV_INFO_VIDEO_BITRATE, 0,
         781250},
        {"videodatarate past 32 bits", "videodatarate", Amf::Num(5e6)},
        {"videodatarate infinite", "videodatarate", Amf::Num(kInfinity)},
        {"audiodatarate 0", "audiodatarate", Amf::Num(0)},
        {"audiodatarate half up", "audiodatarate", Amf::Num(64.0625), FLV_INFO_AUDIO_BITRATE, 0, 0,
         64063},
        {"audiosamplerate 44100", "audiosamplerate", Amf::Num(44100), 0, 0, 0, 0,
         FLV_META_SAMPLE_RATE, 44100},
        {"audiosamplerate largest", "audiosamplerate", Amf::Num(4294967295.4), 0, 0, 0, 0,
         FLV_META_SAMPLE_RATE, 4294967295u},
        {"audiosamplerate rounds past 32 bits", "audiosamplerate", Amf::Num(4294967295.5)},
        {"audiosamplesize 16", "audiosamplesize", Amf::Num(16), 0, 0, 0, 0, FLV_META_SAMPLE_SIZE, 0,
         16384},
        {"audiosamplesize as a boolean", "audiosamplesize", Amf::Bool(true)},
        {"keys are case-sensitive", "FrameRate", Amf::Num(25)},
        {"key below onMetaData", "info", Amf::Object({{"framerate", Amf::Num(25)}})},
    };
    for (const NumberCase &c : cases) {
        SCOPED_TRACE(c.label);
        Reset();
        Feed(fixture::OnMetaData({{c.key, c.value}}));
        // The whole set of fields is compared for each row, so a key that also changed another
        // key's field would fail here.
        EXPECT_EQ(file_->info.flags, c.flags);
        EXPECT_EQ(file_->info.frameDuration, c.frameDuration);
        EXPECT_EQ(file_->info.videoBitrate, c.videoBitrate);
        EXPECT_EQ(file_->info.audioBitrate, c.audioBitrate);
        EXPECT_EQ(file_->metaFlags, c.metaFlags);
        EXPECT_EQ(file_->metaSampleRate, c.sampleRate);
        EXPECT_EQ(file_->metaSampleSize, c.sampleSize);
    }
}

TEST_F(ScriptData, KeyframeIndexIsConverted) {
    Feed(fixture::OnMetaData({{"keyframes", fixture::KeyframesIndex({1000, 52000}, {0, 2.5})}}));
    EXPECT_EQ(Positions(), (std::vector<uint64_t>{1000, 52000}));
    // Times are converted from seconds to units of 100 ns: 2.5 becomes 25,000,000.
    EXPECT_EQ(Times(), (std::vector<uint64_t>{0, 25000000}));
}

// The two arrays are judged apart, so one can be rejected while the other is kept. The counts have
// their own fields because they outlive a rejection.
struct IndexCase {
    const char *label;
    Amf filePositions;
    Amf times;
    std::vector<uint64_t> positions;  // empty: rejected
    uint32_t positionCount;
    std::vector<uint64_t> keyframeTimes;
    uint32_t timeCount;
};

// One bad element rejects its whole array, but the count still tells how many elements were
// announced. Unlike the number keys, index values are truncated: 1000.9 gives 1000, 1.9e-7 s is
// 1.9 units and gives 1, and -0.5 gives 0 and is accepted, while -5 is refused. A value that is
// not a strict array leaves the count at 0.
TEST_F(ScriptData, IndexArraysAreRejectedButTheirCountsKept) {
    const Amf good = Amf::Numbers({1000, 52000});
    const std::vector<IndexCase> cases = {
        {"times with a string element",
         good,
         Amf::Strict({Amf::Num(0), Amf::Str("2.5")}),
         {1000, 52000},
         2,
         {},
         2},
        {"negative time", good, Amf::Numbers({-5, 2.5}), {1000, 52000}, 2, {}, 2},
        {"infinite time", good, Amf::Numbers({0, kInfinity}), {1000, 52000}, 2, {}, 2},
        {"position past 64 bits",
         Amf::Numbers({1000, 1e300}),
         Amf::Numbers({0, 2.5}),
         {},
         2,
         {0, 25000000},
         2},
        {"NaN position", Amf::Numbers({kNaN}), Amf::Numbers({0}), {}, 1, {0}, 1},
        {"fractions truncated toward zero",
         Amf::Numbers({-0.5, 1000.9}),
         Amf::Numbers({0, 1.9e-7}),
         {0, 1000},
         2,
         {0, 1},
         2},
        {"empty arrays", Amf::Numbers({}), Amf::Numbers({}), {}, 0, {}, 0},
        {"not strict arrays", Amf::Num(1000), Amf::Object({}), {}, 0, {}, 0},
    };
    for (const IndexCase &c : cases) {
        SCOPED_TRACE(c.label);
        Reset();
        Feed(fixture::OnMetaData({{"keyframes", Amf::Object({{"filepositions", c.filePositions},
                                                             {"times", c.times}})}}));
        EXPECT_EQ(Positions(), c.positions);
        EXPECT_EQ(file_->filePositionCount, c.positionCount);
        EXPECT_EQ(Times(), c.keyframeTimes);
        EXPECT_EQ(file_->keyframeTimeCount, c.timeCount);
    }
}

TEST_F(ScriptData, LaterMetadataReplacesEarlierValues) {
    Feed(fixture::OnMetaData({{"framerate", Amf::Num(25)},
                              {"keyframes", fixture::KeyframesIndex({1000, 52000}, {0, 2.5})}}));
    // No Reset in between: the one-entry index must replace the two-entry one, count included, and
    // 50 frames a second gives 200,000 units.
    Feed(fixture::OnMetaData(
        {{"framerate", Amf::Num(50)}, {"keyframes", fixture::KeyframesIndex({2000}, {1})}}));
    EXPECT_EQ(file_->info.frameDuration, 200000);
    EXPECT_EQ(Positions(), (std::vector<uint64_t>{2000}));
    EXPECT_EQ(Times(), (std::vector<uint64_t>{10000000}));

    // A rejected array also removes the times stored before it, leaving a null pointer and the new
    // count of 2. The positions survive because this payload has no filepositions key.
    Feed(fixture::OnMetaData(
        {{"keyframes", Amf::Object({{"times", Amf::Strict({Amf::Str("x"), Amf::Num(1)})}})}}));
    EXPECT_EQ(Positions(), (std::vector<uint64_t>{2000}));
    EXPECT_EQ(Times(), std::vector<uint64_t>{});
    EXPECT_EQ(file_->keyframeTimeCount, 2u);
}

struct WalkCase {
    const char *label;
    Bytes value;
    bool walkGoesOn;
};

// A value of unknown type has no length the walk could skip, so an unknown marker ends it, as does
// a length or count larger than the data left. The lone object marker fails differently: the
// object takes in the framerate property that follows, which then lies below "a" and is not
// recognised.
TEST_F(ScriptData, ValuesAreMeasuredOrFailTheWalk) {
    // A date is 11 bytes: the marker, an 8-byte double and a 2-byte time zone.
    Bytes date = {11};
    fixture::PutDouble(date, 1e12);
    fixture::PutU16(date, 0);
    const std::vector<WalkCase> cases = {
        {"null takes one byte", {5}, true},
        {"undefined", {6}, true},
        {"boolean", {1, 1}, true},
        {"string", {2, 0, 3, 'a', 'b', 'c'}, true},
        {"movie clip", {4, 0, 2, 'x', 'y'}, true},
        {"reference", {7, 0, 1}, true},
        {"date", date, true},
        {"long string", {12, 0, 0, 0, 2, 'h', 'i'}, true},
        {"ECMA array count not used", {8, 0, 0, 0, 99, 0, 0, 9}, true},
        {"strict array of mixed values", {10, 0, 0, 0, 2, 5, 1, 0}, true},
        {"end marker in value position", {9}, false},
        {"marker 13", {13}, false},
        {"marker 255", {255}, false},
        {"string past the tag data", {2, 0xFF, 0xFF, 'a'}, false},
        {"long string past the tag data", {12, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, false},
        {"strict array count past the tag data", {10, 0xFF, 0xFF, 0xFF, 0xFF, 5}, false},
        {"object without its end marker", {3}, false},
    };
    for (const WalkCase &c : cases) {
        SCOPED_TRACE(c.label);
        Reset();
        Feed(Around(Amf::RawBytes(c.value)));
        // Holds for failing rows too: what was applied before the walk stopped is not undone. 100
        // * 1000 gives 100000.
        EXPECT_EQ(file_->info.videoBitrate, 100000u);
        EXPECT_EQ(FrameRateApplied(), c.walkGoesOn);
    }
}

struct LimitCase {
    const char *label;
    Amf value;
    bool walkGoesOn;
};

TEST_F(ScriptData, PathNameAndDepthLimits) {
    // "onMetaData->a->" + 50 + "->" + 52 characters: a path of exactly 119.
    const std::string outer(50, 'p');
    // The inner names of 52 and 53 characters are below the name limit, so the path length alone
    // decides these rows.
    auto twoLevels = [&](size_t innerLength) {
        return Amf::Object({{std::string(innerLength, 'q'), Amf::Object({})}});
    };
    // The name rows stay clear of the path limit in turn: 15 characters of prefix plus 80 make 95,
    // below 119. The last row is a payload of over 5,000,000 bytes, which has to be refused at the
    // depth limit and not followed down a million levels.
    const std::vector<LimitCase> cases = {
        {"path of 119 characters", Amf::Object({{outer, twoLevels(52)}}), true},
        {"path of 120 characters", Amf::Object({{outer, twoLevels(53)}}), false},
        {"name of 79 bytes", Amf::Object({{std::string(79, 'n'), Amf::Null()}}), true},
        {"name of 80 bytes", Amf::Object({{std::string(80, 'n'), Amf::Null()}}), false},
        // Property "a" is at depth 1, so its innermost array is at depth `levels`.
        {"strict arrays to the depth limit", Amf::RawBytes(NestedStrictArrays(FLV_AMF_DEPTH_LIMIT)),
         true},
        {"strict arrays past the depth limit",
         Amf::RawBytes(NestedStrictArrays(FLV_AMF_DEPTH_LIMIT + 1)), false},
        {"a million nested strict arrays", Amf::RawBytes(NestedStrictArrays(1000000)), false},
    };
    for (const LimitCase &c : cases) {
        SCOPED_TRACE(c.label);
        Reset();
        Feed(Around(c.value));
        EXPECT_EQ(FrameRateApplied(), c.walkGoesOn);
    }
}

TEST_F(ScriptData, NameIsUsedUpToItsFirstZeroByte) {
    // The length of 14 (9 + 1 + 4) has to be given, since a std::string built from the literal
    // alone would end at the zero byte.
    Feed(fixture::OnMetaData({{std::string("framerate\0junk", 14), Amf::Num(25)}}));
    EXPECT_EQ(file_->info.frameDuration, 400000);
}

struct TagCase {
    const char *label;
    Bytes payload;
    bool applied;
};

TEST_F(ScriptData, OnlyTheOnMetaDataOfAStringNamedTagIsApplied) {
    const Properties frameRate = {{"framerate", Amf::Num(25)}};
    Bytes numberNamed = fixture::OnMetaData(frameRate);
    // The first byte is the type marker of the tag's name, and 0 marks a number. The rest of the
    // payload is unchanged, so the marker alone decides this row.
    numberNamed[0] = 0;
    const std::vector<TagCase> cases = {
        {"onMetaData", fixture::OnMetaData(frameRate), true},
        {"onMetaData as an object", fixture::ScriptData("onMetaData", Amf::Object(frameRate)),
         true},
        {"another name", fixture::ScriptData("onCuePoint", Amf::Ecma(frameRate)), false},
        {"name not a string", numberNamed, false},
    };
    for (const TagCase &c : cases) {
        SCOPED_TRACE(c.label);
        Reset();
        Feed(c.payload);
        EXPECT_EQ(FrameRateApplied(), c.applied);
    }
}

// Every prefix of a full onMetaData payload, each in a buffer of exactly its size, so a read
// past the data or a leaked array shows under the sanitizers.
TEST_F(ScriptData, TruncatedPayloadsReadNothingOutsideAndKeepWholeArrays) {
    const Bytes full = fixture::OnMetaData({
        {"duration", Amf::Num(12.5)},
        {"framerate", Amf::Num(25)},
        {"encoder", Amf::Str("writer 1.0")},
        {"keyframes", fixture::KeyframesIndex({1000, 52000}, {0, 2.5})},
        {"tracks", Amf::Strict({Amf::Object({{"id", Amf::Num(1)}}), Amf::Null()})},
        {"audiosamplerate", Amf::Num(44100)},
    });
    // Starts at 0, so an empty payload is covered, and stops one byte short of the full one, which
    // is fed after the loop.
    for (size_t size = 0; size < full.size(); ++size) {
        SCOPED_TRACE(size);
        Bytes prefix(full.begin(), full.begin() + size);
        Reset();
        Feed(prefix);
        // The pointer is null while the prefix ends before the array is complete. Once it is set,
        // both elements must be there, so a partly filled array fails the comparison.
        if (file_->filePositions) {
            EXPECT_EQ(Positions(), (std::vector<uint64_t>{1000, 52000}));
        }
        if (file_->keyframeTimes) {
            EXPECT_EQ(Times(), (std::vector<uint64_t>{0, 25000000}));
        }
    }
    Reset();
    Feed(full);
    // audiosamplerate is the last key, so its value shows that the walk measured the nested
    // "tracks" array and got to the end.
    EXPECT_EQ(file_->metaSampleRate, 44100u);
    EXPECT_EQ(Times(), (std::vector<uint64_t>{0, 25000000}));
}

}  // namespace
