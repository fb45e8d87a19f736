// Writes the seed corpora of the fuzz targets into one directory per target under the directory
// given first. The files come from the test fixtures and from any further FLV files named on the
// command line (made by ffmpeg): each file is a fuzz_engine and a fuzz_filter seed under several
// control prefixes, and its script data and sequence headers seed the codec and script targets.
// The fuzz_queue seeds are operation sequences written here.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/engine_input.h"
#include "fuzz/filter_input.h"
#include "fuzz/queue_input.h"
#include "tests/codec/codec_test_support.h"
#include "tests/support/flv_join.h"
#include "tests/support/flv_writer.h"
#include "tests/support/hevc_record.h"
#include "tests/support/inband_frames.h"

namespace {

namespace fs = std::filesystem;

using fixture::Amf;
using fixture::Bytes;
using fixture::Concat;
using fixture::FlvWriter;
using fixture::TagOptions;

const fuzzinput::EngineControl kControls[] = {
    {0xFFFF, 0, 0, 1500, 0},   // all data at once
    {0x8000, 6, 3, 2500, 0},   // half, growing after six packets; every third payload passed over
    {0x1000, 0, 0, 40000, 0},  // a sixteenth, growing at the first failed read
    {0xFFFF, 0, 0, 1000, 7},   // one read failing while the file opens
    {0xFFFF, 0, 0, 500, 400},  // one read failing later
};

using fuzzinput::FilterGrow;
using fuzzinput::FilterSinkMode;

// Moves the growth moment into its own bits of the flags word, so that it can be combined by OR
// with the FILTER_ flags in the table below.
constexpr uint32_t Grow(FilterGrow when) {
    return uint32_t(when) << fuzzinput::FILTER_GROW_SHIFT;
}

// Control prefixes for fuzz_filter, numbered by position like the engine ones. The last pair holds
// the seek targets in hundredths of a second: 50 and 100 are 0.5 s and 1 s. In the relative row
// the pair 150 and 20 means 1.5 s and then 0.2 s, which is the step back by 1.3 s.
const fuzzinput::FilterControl kFilterControls[] = {
    // all data, paused, seeks to 0.5 s and 1 s
    {0xFFFF, 0, FilterSinkMode::Accept, 0, {50, 100}},
    // half, running, growing after the first run; a key-frame seek, then one back by 1.3 s
    // through both pins
    {0x8000,
     fuzzinput::FILTER_RUN | Grow(FilterGrow::AfterFirstRun) | fuzzinput::FILTER_SEEK_KEY |
         fuzzinput::FILTER_SEEK_BOTH | fuzzinput::FILTER_SEEK_RELATIVE,
     FilterSinkMode::Accept,
     0,
     {150, 20}},
    // an eighth, growing after the first seek, which goes through the audio pin and stops
    // 1.2 s after its start; stopped and played again before the second seek
    {0x2000,
     Grow(FilterGrow::AfterFirstSeek) | fuzzinput::FILTER_SEEK_AUDIO | fuzzinput::FILTER_SEEK_STOP |
         fuzzinput::FILTER_STOP_INCREMENTAL | fuzzinput::FILTER_RESTART,
     FilterSinkMode::Accept,
     0,
     {30, 120}},
    // sinks blocking after three samples; the input disconnected first
    {0xFFFF,
     Grow(FilterGrow::Never) | fuzzinput::FILTER_INPUT_FIRST,
     FilterSinkMode::Block,
     3,
     {0, 200}},
    // sinks failing after two samples, running, stopped and played again
    {0xFFFF, fuzzinput::FILTER_RUN | fuzzinput::FILTER_RESTART, FilterSinkMode::Fail, 2, {70, 0}},
};

const Bytes kAacLc44100Stereo = {0x12, 0x10};

// Writes seeds below one root directory and remembers what it has written. A write error does not
// stop the run: it is printed and kept in a flag that main turns into the exit code.
class Corpus {
public:
    explicit Corpus(fs::path root) : root_(std::move(root)) {}

    // Identical inputs are written once per target.
    void Add(const std::string &target, const std::string &name, const Bytes &bytes) {
        // The key is the target and the bytes, without the name: the first name given to some
        // content wins, while the same bytes may still be written for another target.
        if (!seen_.insert({target, bytes}).second) {
            return;
        }
        fs::path directory = root_ / target;
        std::error_code error;
        // The error code overload keeps a failure from throwing. The code is not read, because
        // without the directory the file below cannot be opened and the stream test reports it.
        fs::create_directories(directory, error);
        std::ofstream out(directory / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        // A stream that failed to open stays in the failed state through the write, so this one
        // test covers a missing directory, a refused open and an error during the write.
        if (!out) {
            std::fprintf(stderr, "make_seeds: cannot write %s/%s\n", target.c_str(), name.c_str());
            failed_ = true;
        }
    }

    // The file under every control prefix, and its parts for the parser targets.
    void AddFlv(const std::string &name, const Bytes &file) {
        // Five rows here and five in the filter table make ten seeds of each file, besides those
        // cut from its tags.
        for (size_t i = 0; i < std::size(kControls); ++i) {
            Add("fuzz_engine", name + "-" + std::to_string(i),
                Concat({fuzzinput::EncodeControl(kControls[i]), file}));
        }
        for (size_t i = 0; i < std::size(kFilterControls); ++i) {
            Add("fuzz_filter", name + "-" + std::to_string(i),
                Concat({fuzzinput::EncodeFilterControl(kFilterControls[i]), file}));
        }
        AddParts(name, file);
    }

    bool failed() const { return failed_; }

private:
    // Reads a big-endian 24-bit number. There is no range check: the caller must make sure that
    // the bytes at, at + 1 and at + 2 exist.
    static uint32_t ReadU24(const Bytes &bytes, size_t at) {
        return uint32_t(bytes[at]) << 16 | uint32_t(bytes[at + 1]) << 8 | bytes[at + 2];
    }

    // Script tag data, AVC and AAC sequence-header payloads of the well-formed tags at the start.
    void AddParts(const std::string &name, const Bytes &file) {
        // Thirteen bytes are the 9-byte FLV header and the first PreviousTagSize field. The test
        // also makes the reads of bytes 5 to 8 below valid.
        if (file.size() < 13 || file[0] != 'F' || file[1] != 'L' || file[2] != 'V') {
            return;
        }
        // The header gives its own length as a big-endian 32-bit number in bytes 5 to 8, and the
        // first tag follows it and a 4-byte size field: 9 + 4 = 13 for the usual header. The sum
        // is 64 bits wide, so a length near the 32-bit maximum gives a position past the file, and
        // the loop doesn't run, instead of wrapping to a small one.
        uint64_t position = (uint64_t(file[5]) << 24 | ReadU24(file, 6)) + 4;
        // Eleven bytes is the length of a tag header. The counter goes up for every tag, also for
        // one that yields no seed, so the number in a seed's name is the tag's index in the file.
        for (int tag = 0; position + 11 <= file.size(); ++tag) {
            // The type byte is compared whole, so a tag with a flag bit beside its type, such as
            // 0x28, is passed over.
            uint32_t type = file[position];
            uint64_t size = ReadU24(file, position + 1);
            // The loop condition guarantees position + 11 <= file.size(), so the subtraction
            // cannot go below zero. A tag whose data runs past the end of the file ends the walk,
            // and the parts found before it are kept.
            if (size > file.size() - position - 11) {
                break;
            }
            Bytes data(file.begin() + long(position + 11),
                       file.begin() + long(position + 11 + size));
            std::string part = name + "-" + std::to_string(tag);
            if (type == 18) {
                Add("fuzz_amf", part, data);
            } else if (type == 9 && size > 5 && (data[0] & 0x0F) == 7 && data[1] == 0) {
                // Five bytes come before the configuration record: frame type and codec, packet
                // type, and a 24-bit composition time. As size is above 5, the seed has at least
                // one byte.
                Add("fuzz_avc", part, Bytes(data.begin() + 5, data.end()));
            } else if (type == 8 && size > 2 && data[0] >> 4 == 10 && data[1] == 0) {
                // Only two bytes come before the AAC configuration: the sound format byte and the
                // packet type.
                Add("fuzz_aac", part, Bytes(data.begin() + 2, data.end()));
            } else if (type == 9 && size > 5 && (data[0] & 0x8F) == 0x80) {
                // The mask ignores the frame type and asks for the enhanced-header bit with packet
                // type 0, a sequence start. The first byte is replaced by the letter V, so the
                // seed reads as kind, FourCC and record, the same layout that AddCodecConfigs
                // writes.
                Add("fuzz_codecs", part, Concat({{'V'}, Bytes(data.begin() + 1, data.end())}));
            } else if (type == 8 && size > 5 && data[0] == 0x90) {
                // Sound format 9 marks the enhanced audio header, and the low nibble 0 is its
                // sequence start. The letter A stands in for that byte.
                Add("fuzz_codecs", part, Concat({{'A'}, Bytes(data.begin() + 1, data.end())}));
            }
            // The step uses the tag's own DataSize plus the 4-byte field after it, and never the
            // value in that field, so files whose PreviousTagSize fields are wrong are still
            // walked correctly.
            position += 11 + size + 4;
        }
    }

    fs::path root_;
    // Holds the full bytes of every seed written, not a hash, so two different inputs can't be
    // taken for the same one. The price is that the whole corpus stays in memory.
    std::set<std::pair<std::string, Bytes>> seen_;
    bool failed_ = false;
};

// A stereo OpusHead.
const Bytes kOpusHead = {0x4f, 0x70, 0x75, 0x73, 0x48, 0x65, 0x61, 0x64, 0x01, 0x02,
                         0x38, 0x01, 0x80, 0xbb, 0x00, 0x00, 0x00, 0x00, 0x00};

// A clip of interleaved video and audio tags in time order; a step of 0 leaves that stream out.
struct Clip {
    // The end is exclusive: WriteClip writes no tag stamped at or after it.
    uint32_t durationMs;
    uint32_t videoStepMs;
    uint32_t audioStepMs;
    // A divisor in WriteClip whenever there is video, so it must not be 0 then. Without video it
    // is not used.
    uint32_t keyEveryMs;
};

using VideoTag = std::function<void(FlvWriter &, uint32_t ms, bool key, uint32_t frame)>;
using AudioTag = std::function<void(FlvWriter &, uint32_t ms)>;

// Two parallel arrays: element i of both belongs to the same key frame. WriteClip adds to them
// together.
struct KeyFrames {
    std::vector<double> positions;  // tag starts
    std::vector<double> times;      // seconds
};

// Merges the two streams by always writing the one whose next time is earlier, and returns where
// the key frames went, so that a caller can build an index from them.
KeyFrames WriteClip(FlvWriter &w, const Clip &clip, const VideoTag &video, const AudioTag &audio) {
    KeyFrames keys;
    // A stream that is left out starts at the end of the clip. The other one is then always the
    // earlier until the loop ends, so the callback of the absent stream is never called and may be
    // null.
    uint32_t videoMs = clip.videoStepMs ? 0 : clip.durationMs;
    uint32_t audioMs = clip.audioStepMs ? 0 : clip.durationMs;
    uint32_t frame = 0;
    while (videoMs < clip.durationMs || audioMs < clip.durationMs) {
        // On equal times video goes first, so a clip with both streams begins with a video tag.
        if (videoMs <= audioMs) {
            // True for the first frame at or after each multiple of the key interval, even where
            // the step does not divide it. With a step of 66 and an interval of 500, the frame at
            // 528 is a key frame (28 < 66) and the one at 462 is not.
            bool key = videoMs % clip.keyEveryMs < clip.videoStepMs;
            if (key) {
                // Must be taken before the tag is written, since the index has to point at the
                // start of the tag and not behind it.
                keys.positions.push_back(double(w.Size()));
                keys.times.push_back(videoMs / 1000.0);
            }
            video(w, videoMs, key, frame++);
            videoMs += clip.videoStepMs;
        } else {
            audio(w, audioMs);
            audioMs += clip.audioStepMs;
        }
    }
    return keys;
}

// The payload is filler of one repeated byte, 24 long for a key frame and 8 for the others. The
// unnamed last parameter is there to fit the VideoTag signature.
void AvcFrame(FlvWriter &w, uint32_t ms, bool key, uint32_t) {
    w.AvcNalu(key ? 1 : 2, ms, 80, Bytes(key ? 24 : 8, 0x65));
}

void AacFrame(FlvWriter &w, uint32_t ms) {
    w.AacRaw(ms, Bytes(6, 0x21));
}

void H263Frame(FlvWriter &w, uint32_t ms, bool key, uint32_t frame) {
    // The first argument runs through 0 to 6 with the frame number, and the frames where it is 1
    // also get their own width and height.
    Bytes picture = frame % 7 == 1 ? fixture::H263PictureHeader(1, 300, 200)
                                   : fixture::H263PictureHeader(frame % 7, 100, 80);
    w.Video(key ? 1 : 2, 2, ms, Concat({picture, Bytes(6, 0x5A)}));
}

void Mp3Frame(FlvWriter &w, uint32_t ms) {
    w.Audio(0x2E, ms, Bytes(16, 0xFF));
}

// The plain values describe the clip that AvcAacWithIndex writes: 3 seconds for its 3000 ms, and
// 25 frames a second for its step of 40 ms. A change to that clip needs the same change here.
std::vector<std::pair<std::string, Amf>> FullMetadata(const KeyFrames &keys) {
    return {{"duration", Amf::Num(3)},
            {"width", Amf::Num(1920)},
            {"height", Amf::Num(1080)},
            {"framerate", Amf::Num(25)},
            {"videodatarate", Amf::Num(781.25)},
            {"audiodatarate", Amf::Num(64)},
            {"audiosamplerate", Amf::Num(44100)},
            {"audiosamplesize", Amf::Num(16)},
            {"stereo", Amf::Bool(true)},
            {"encoder", Amf::Str("fixture")},
            {"keyframes", fixture::KeyframesIndex(keys.positions, keys.times)}};
}

// onMetaData with a keyframe index, AVC and AAC sequence headers, then three seconds of frames.
Bytes AvcAacWithIndex() {
    const Clip clip = {3000, 40, 23, 1000};
    // Writes the whole file around the given index and returns it with the key frames as they were
    // really placed, so the result of one run can be the input of the next.
    auto build = [&](const KeyFrames &index) {
        FlvWriter w;
        w.Script(fixture::OnMetaData(FullMetadata(index)));
        w.AvcSequenceHeader(0, fixture::AvcRecord1080p());
        w.AacSequenceHeader(0, kAacLc44100Stereo);
        KeyFrames keys = WriteClip(w, clip, AvcFrame, AacFrame);
        // AVC packet type 2, the end of the sequence, stamped at the clip's end and so later than
        // every frame before it.
        w.Video(1, 7, clip.durationMs, {0x02, 0x00, 0x00, 0x00});
        return std::make_pair(w.bytes(), keys);
    };
    // The index has the same size whatever its values, so a second pass can fill it in.
    KeyFrames placeholder = build({}).second;
    // Three builds in all. The first has an empty index, so its positions are too low, but it
    // gives the right number of key frames: three, at 0, 1000 and 2000 ms. The second carries an
    // index of that length and so measures the final positions, and the third writes them into the
    // file.
    return build(build(placeholder).second).first;
}

Bytes H263Mp3() {
    FlvWriter w;
    w.Script(fixture::OnMetaData({{"framerate", Amf::Num(15)}, {"duration", Amf::Num(2)}}));
    WriteClip(w, {2000, 66, 26, 500}, H263Frame, Mp3Frame);
    return w.bytes();
}

Bytes Vp6Pcm() {
    FlvWriter w;
    auto video = [](FlvWriter &out, uint32_t ms, bool key, uint32_t frame) {
        // The clip has key frames at 0 and 1000 ms, which are frames 0 and 25, so the last
        // argument is true for one and false for the other and both header forms appear.
        Bytes picture = key ? fixture::Vp6KeyFrameHeader(15, 20, frame % 2 == 0)
                            : Bytes{0x80, 0x46, 1, 2, 3, 4, 5, 6};
        out.Vp6(key ? 1 : 2, ms, 0x48, picture);
    };
    auto audio = [](FlvWriter &out, uint32_t ms) { out.Audio(0x3F, ms, Bytes(32, 0x10)); };
    WriteClip(w, {2000, 40, 50, 1000}, video, audio);
    return w.bytes();
}

// VP6 with alpha, including an alpha offset past the tag and a tag too short for its header.
Bytes Vp6AlphaNellymoser() {
    FlvWriter w;
    auto video = [](FlvWriter &out, uint32_t ms, bool key, uint32_t frame) {
        Bytes colour = key ? fixture::Vp6KeyFrameHeader(8, 10) : Bytes{0x80, 0x46, 9, 9};
        // Normally the offset is the length of the colour data, so that the five alpha bytes begin
        // right after it. Frame 7 claims 1000 in a tag of only a few bytes.
        uint32_t offset = frame == 7 ? 1000 : uint32_t(colour.size());
        out.Vp6Alpha(key ? 1 : 2, ms, 0x00, offset, Concat({colour, Bytes(5, 0xAA)}));
        if (frame == 3) {
            // An extra tag with the same timestamp as frame 3, written after it. It isn't counted
            // as a frame.
            out.Video(2, 5, ms, {0x00, 0x00, 0x01});
        }
    };
    auto audio = [](FlvWriter &out, uint32_t ms) { out.Audio(0x6E, ms, Bytes(12, 0x33)); };
    WriteClip(w, {1500, 40, 64, 500}, video, audio);
    return w.bytes();
}

// PreviousTagSize fields that are off by a constant: 11 holds DataSize only.
Bytes BiasedSizes(int32_t bias) {
    FlvWriter w;
    // Every tag of the file goes through this helper, which keeps the error constant. The
    // callbacks below ignore the writer they are given and use the captured one, which is the same
    // object.
    auto tag = [&w, bias](uint32_t type, uint32_t ms, const Bytes &data) {
        TagOptions options;
        // The correct value is the 11-byte tag header plus the data. For 20 bytes of data that is
        // 31: a bias of 11 makes it 20, and a bias of -4 makes it 35, as if the field counted
        // itself.
        options.previousTagSize = int64_t(11 + data.size()) - bias;
        w.Tag(type, ms, data, options);
    };
    auto video = [&tag](FlvWriter &, uint32_t ms, bool key, uint32_t frame) {
        Bytes picture = fixture::H263PictureHeader(frame % 5 + 2);
        tag(9, ms, Concat({{uint8_t(key ? 0x12 : 0x22)}, picture}));
    };
    auto audio = [&tag](FlvWriter &, uint32_t ms) { tag(8, ms, Concat({{0x2A}, Bytes(10, 1)})); };
    WriteClip(w, {2000, 100, 52, 1000}, video, audio);
    return w.bytes();
}

Bytes AudioOnlyMp3() {
    FlvWriter w(9, 1, 4);
    w.Script(fixture::OnMetaData(
        {{"audiosamplerate", Amf::Num(22050)}, {"audiosamplesize", Amf::Num(16)}}));
    auto audio = [](FlvWriter &out, uint32_t ms) { out.Audio(0x2A, ms, Bytes(12, 0xFB)); };
    // The video step of 0 is what makes the null callback allowed: calling an empty std::function
    // would throw.
    WriteClip(w, {10000, 0, 26, 1000}, nullptr, audio);
    return w.bytes();
}

// Audio only, with an index the seek may use although there is no video.
Bytes AudioOnlyAacWithIndex() {
    FlvWriter w(9, 1, 4);
    // The positions are fixed numbers and not measured from the tags written below, so nothing
    // makes them fall on the start of a tag.
    w.Script(
        fixture::OnMetaData({{"keyframes", fixture::KeyframesIndex({100, 900, 1700}, {0, 1, 2})}}));
    w.AacSequenceHeader(0, {0x13, 0x90});
    WriteClip(w, {3000, 0, 23, 1000}, nullptr, AacFrame);
    return w.bytes();
}

// Key frames ten seconds apart and no index: the seek has to search.
Bytes SparseKeyFrames() {
    FlvWriter w;
    w.AvcSequenceHeader(0, fixture::AvcRecord1080p());
    w.AacSequenceHeader(0, kAacLc44100Stereo);
    // Forty seconds with key frames only at 0, 10, 20 and 30 s. Between two of them lie 19 other
    // video frames and the audio tags.
    WriteClip(w, {40000, 500, 100, 10000}, AvcFrame, AacFrame);
    return w.bytes();
}

// Tags of every odd shape the reader distinguishes.
Bytes OddTags() {
    FlvWriter w(20);
    // A number given as a string, and a data rate of zero.
    w.Script(fixture::OnMetaData({{"framerate", Amf::Str("25")}, {"audiodatarate", Amf::Num(0)}}));
    w.AvcSequenceHeader(0, fixture::AvcRecord1080p());
    // One tag of each known type with no data at all, so not even the first byte of the payload
    // can be read.
    w.Tag(9, 0, {});
    w.Tag(8, 0, {});
    w.Tag(18, 0, {});
    w.Video(5, 7, 0, {0x00});
    w.Tag(0x28, 0, Bytes(8, 0x28));
    w.AvcNalu(1, 0, -40, Bytes(10, 0x65));
    // From here to the tag of the single byte 0x12, the data stops before the fields that its
    // first byte calls for.
    w.Tag(9, 40, {0x17, 0x01});
    w.Tag(8, 40, {0xAF});
    w.Tag(9, 40, {0x14});
    w.Tag(9, 40, {0x12});
    w.Audio(0x02, 40, Bytes(4, 0));
    TagOptions stream;
    stream.streamId = 1;
    w.AvcNalu(2, 80, 0, Bytes(6, 0x41));
    w.Tag(9, 120, {0x27, 0x01, 0, 0, 0, 0x41}, stream);
    w.Tag(7, 120, Bytes(5, 7));
    // One more than 24 bits can hold, so the timestamp needs the extension byte. The next tag goes
    // back to 160 ms and has the largest positive 24-bit composition offset.
    w.AvcNalu(1, 0x01000000, 0, Bytes(6, 0x65));
    w.AvcNalu(2, 160, 0x7FFFFF, Bytes(6, 0x41));
    return w.bytes();
}

// Garbage full of would-be tag types between two tags, and PreviousTagSize fields that lie.
Bytes DamagedSizes() {
    FlvWriter w;
    w.AvcSequenceHeader(0, fixture::AvcRecord1080p());
    WriteClip(w, {600, 40, 0, 200}, AvcFrame, nullptr);
    Bytes garbage;
    for (int i = 0; i < 60; ++i) {
        // Each round adds the type bytes 8, 9 and 0x12 (18, script data) with zeros between them:
        // 300 bytes in all, written raw without a tag header.
        garbage.insert(garbage.end(), {0x08, 0x09, 0x00, 0x00, 0x12});
    }
    w.Raw(garbage);
    TagOptions lie;
    lie.previousTagSize = 0xFFFFFFFF;
    w.AvcNalu(1, 640, 0, Bytes(8, 0x65));
    w.Video(1, 7, 680, {0x01, 0, 0, 0, 0x65}, lie);
    lie.previousTagSize = 3;
    w.Video(2, 7, 720, {0x01, 0, 0, 0, 0x41}, lie);
    TagOptions beyond;
    // The declared size is the largest that 24 bits can hold, while only a few bytes follow. This
    // tag has to stay the last one, since it claims everything after it.
    beyond.dataSize = 0xFFFFFF;
    w.Video(2, 7, 760, {0x01, 0, 0, 0, 0x41}, beyond);
    return w.bytes();
}

// An index whose positions lie past the end and whose times go backwards.
Bytes MisleadingIndex() {
    FlvWriter w;
    w.Script(
        fixture::OnMetaData({{"keyframes", fixture::KeyframesIndex({5e9, 13, 1e18}, {4, 1, 2})}}));
    w.AvcSequenceHeader(0, fixture::AvcRecord1080p());
    WriteClip(w, {2000, 40, 0, 500}, AvcFrame, nullptr);
    return w.bytes();
}

// Index arrays of different lengths, and a times array with a string element.
Bytes MismatchedIndex() {
    FlvWriter w;
    // The file carries two indexes. The first has two positions against three times, one of them a
    // string, and the second has three positions against two times, so both directions of the
    // mismatch occur.
    Amf times = Amf::Strict({Amf::Num(0), Amf::Str("1"), Amf::Num(2)});
    w.Script(fixture::OnMetaData(
        {{"keyframes",
          Amf::Object({{"filepositions", Amf::Numbers({13, 200})}, {"times", times}})}}));
    w.Script(fixture::OnMetaData({{"keyframes", fixture::KeyframesIndex({13, 200, 400}, {0, 1})}}));
    WriteClip(w, {1500, 40, 23, 500}, H263Frame, Mp3Frame);
    return w.bytes();
}

Bytes ScriptTagsFirst(int count) {
    FlvWriter w;
    // The value tells the tags apart: a count of 33 gives 0 to 32, all of them before the first
    // frame.
    for (int i = 0; i < count; ++i) {
        w.Script(fixture::OnMetaData({{"index", Amf::Num(i)}}));
    }
    WriteClip(w, {500, 40, 23, 500}, H263Frame, Mp3Frame);
    return w.bytes();
}

Bytes TimestampsBackwards() {
    FlvWriter w;
    // Small steps back, then both sides of the 24-bit limit, and the largest 32-bit value, which
    // is -1 to a reader that takes it as signed. Each time is used for a video and an audio tag.
    const uint32_t times[] = {0, 40, 20, 0, 0xFFFFFF, 0x1000000, 80, 0xFFFFFFFF, 120};
    for (uint32_t ms : times) {
        w.Video(1, 2, ms, Concat({fixture::H263PictureHeader(3), Bytes(4, 1)}));
        w.Audio(0x22, ms, Bytes(4, 2));
    }
    return w.bytes();
}

// A live recording stamped from 1000 s, joined byte-wise with one stamped from 0 and one a few
// hours later: a time line of three stretches.
Bytes JoinedRecordings() {
    FlvWriter w;
    // The suffixes give all three numbers the same type, which a loop over a braced list requires.
    // The last one is 10,800,000 ms, or three hours.
    for (uint32_t startMs : {1000000u, 0u, 3u * 3600 * 1000}) {
        // The offset is added only when the tag is written. WriteClip still counts from 0, so each
        // stretch starts with a key frame and with frame number 0.
        auto video = [startMs](FlvWriter &out, uint32_t ms, bool key, uint32_t frame) {
            H263Frame(out, startMs + ms, key, frame);
        };
        auto audio = [startMs](FlvWriter &out, uint32_t ms) { Mp3Frame(out, startMs + ms); };
        WriteClip(w, {1500, 40, 26, 500}, video, audio);
    }
    return w.bytes();
}

Bytes Be24(uint32_t value) {
    Bytes out;
    fixture::PutU24(out, value);
    return out;
}

// HEVC and Opus in the enhanced layouts, with ModEx offsets, metadata, a channel configuration
// and ManyTracks tags of a second track.
// The NAL units of `record`'s arrays, each after a 4-byte length: an HEVC key frame's parameter
// sets as an encoder repeats them in-band, then a slice.
Bytes HevcInbandKeyFrame(const Bytes &record) {
    std::vector<Bytes> units;
    const uint32_t arrays = record[22];
    size_t at = 23;
    for (uint32_t array = 0; array < arrays; ++array) {
        const uint32_t count = uint32_t(record[at + 1]) << 8 | record[at + 2];
        at += 3;
        for (uint32_t i = 0; i < count; ++i) {
            const size_t length = size_t(record[at]) << 8 | record[at + 1];
            units.emplace_back(record.begin() + long(at + 2),
                               record.begin() + long(at + 2 + length));
            at += 2 + length;
        }
    }
    units.push_back({0x26, 0x01, 0xaf, 0x1d, 0x18});
    return fixture::NalFrame(units);
}

// Recordings that start without a video sequence header: H.264 and AAC with the parameter sets
// in the key frames, the first `damaged` of which have a NAL length past their end; HEVC in the
// enhanced layout likewise.
Bytes HeaderlessAvcAac(uint32_t damaged) {
    FlvWriter w;
    w.AacSequenceHeader(0, kAacLc44100Stereo);
    uint32_t keyFrames = 0;
    auto video = [&](FlvWriter &out, uint32_t ms, bool key, uint32_t) {
        if (!key) {
            out.AvcNalu(2, ms, 80, fixture::NalFrame({Bytes(8, 0x41)}));
            return;
        }
        Bytes frame = fixture::AvcInbandKeyFrame();
        if (keyFrames++ < damaged)
            frame[3] = 0xF0;
        out.AvcNalu(1, ms, 80, frame);
    };
    WriteClip(w, {2500, 40, 23, 1000}, video, AacFrame);
    return w.bytes();
}

Bytes HeaderlessHevc() {
    using fixture::ExVideoByte;
    using fixture::FourCc;
    FlvWriter w;
    const Bytes keyFrame = HevcInbandKeyFrame(fixture::kHevcMain10Record);
    for (uint32_t ms = 0; ms < 2000; ms += 40) {
        const bool key = ms % 1000 == 0;
        w.Tag(9, ms,
              Concat({ExVideoByte(key ? 1 : 2, 3), FourCc("hvc1"),
                      key ? keyFrame : fixture::NalFrame({Bytes(6, 0x02)})}));
    }
    return w.bytes();
}

// HEVC and Opus in the enhanced layouts, with ModEx offsets, metadata, a channel configuration
// and ManyTracks tags of a second track.
Bytes EnhancedHevcOpus() {
    using fixture::ExAudioByte;
    using fixture::ExVideoByte;
    using fixture::FourCc;
    FlvWriter w;
    w.Script(fixture::OnMetaData(
        {{"videocodecid", Amf::Num(1752589105)}, {"audiocodecid", Amf::Num(1332770163)}}));
    w.Tag(9, 0, Concat({ExVideoByte(1, 0), FourCc("hvc1"), fixture::kHevcMain10Record}));
    w.Tag(9, 0,
          Concat({ExVideoByte(5, 4), FourCc("hvc1"),
                  fixture::ScriptData(
                      "colorInfo",
                      Amf::Object({{"colorConfig", Amf::Object({{"colorPrimaries", Amf::Num(9)}})},
                                   {"hdrCll", Amf::Object({{"maxCLL", Amf::Num(1000)}})},
                                   {"hdrMdcv", Amf::Object({{"redX", Amf::Num(0.7)}})}}))}));
    w.Tag(8, 0, Concat({ExAudioByte(0), FourCc("Opus"), kOpusHead}));
    w.Tag(8, 0, Concat({ExAudioByte(4), FourCc("Opus"), {0x01, 0x02, 0x00, 0x00, 0x00, 0x03}}));
    for (uint32_t ms = 0; ms < 2000; ms += 40) {
        const bool key = ms % 1000 == 0;
        // Packet type 7 is the ModEx prefix. The real packet type, 1 for coded frames, is passed
        // to the helper that writes the nanosecond offset, and the FourCC and the composition time
        // come after it.
        w.Tag(9, ms,
              Concat({ExVideoByte(key ? 1 : 2, 7), fixture::ModExNanoOffset(ms * 7, 1),
                      FourCc("hvc1"), Be24(80), Bytes(key ? 20 : 6, 0x26)}));
        w.Tag(8, ms, Concat({ExAudioByte(1), FourCc("Opus"), Bytes(8, 0xFC)}));
        // These tracks are numbered 1 and 2. The HEVC video above comes in plain tags without a
        // track number.
        w.Tag(9, ms,
              Concat(
                  {ExVideoByte(key ? 1 : 2, 6),
                   fixture::Multitrack(1, 3, "av01", {{1, Bytes(5, 0x12)}, {2, Bytes(3, 0x32)}})}));
    }
    w.Tag(9, 2000, Concat({ExVideoByte(1, 2), FourCc("hvc1")}));
    return w.bytes();
}

// Multitrack audio of several codecs and HEVC in the AVC layout (CodecID 12), no track 0 of audio.
Bytes ManyCodecsHevc12() {
    using fixture::ExAudioByte;
    FlvWriter w;
    w.Video(1, 12, 0, Concat({{0x00}, Be24(0), fixture::kHevcMain10Record}));
    for (uint32_t ms = 0; ms < 1500; ms += 33) {
        // As 33 and 500 have no common factor, the only frame below 1500 ms that passes the key
        // test is the one at 0.
        w.Video(ms % 500 == 0 ? 1 : 2, 12, ms, Concat({{0x01}, Be24(33), Bytes(9, 0x02)}));
        w.Tag(8, ms,
              Concat({ExAudioByte(5),
                      fixture::Multitrack(2, 1, nullptr,
                                          {{2, {0x0b, 0x77, 0x42, 0x23, 0x5c, 0x40, 0xeb}, "ac-3"},
                                           {1, Bytes(7, 0xAA), "fLaC"}})}));
    }
    w.Audio(0xE2, 1500, Bytes(12, 0xFF));  // SoundFormat 14
    w.Audio(0x72, 1500, Bytes(12, 0xD5));  // G.711 A-law
    return w.bytes();
}

// H.264 and AAC with tags of both streams that do not add up in the middle: cut before their
// packet type or composition time, header only, an empty configuration, an enhanced header cut
// inside its FourCC. Playback passes each over and goes on.
Bytes MalformedTagsMidStream() {
    FlvWriter w;
    w.AvcSequenceHeader(0, fixture::AvcRecord1080p());
    w.AacSequenceHeader(0, kAacLc44100Stereo);
    WriteClip(w, {400, 40, 23, 200}, AvcFrame, AacFrame);
    w.Tag(8, 400, {0xAF});
    w.Tag(8, 400, {0xAF, 0x01});
    w.Tag(8, 400, {0xAF, 0x00});
    w.Tag(9, 400, {0x27, 0x01, 0x00});
    w.Tag(9, 400, {0x27, 0x01, 0, 0, 0});
    w.Tag(9, 400, {0x91, 'a', 'v'});
    w.Tag(8, 400, {0x2E});
    AvcFrame(w, 440, true, 0);
    AacFrame(w, 440);
    return w.bytes();
}

const Bytes kAv1Record = {0x81, 0x00, 0x4c, 0x00, 0x0a, 0x0e, 0x00, 0x00, 0x00, 0x04,
                          0x3e, 0xa7, 0xbc, 0x02, 0xf8, 0x50, 0x10, 0x10, 0x18, 0x40};

// AV1 in the AVC layout under `codecId` (13, or 14, whose record must be av1C's), its record
// first byte `marker`, beside MP3 frames whose headers parse at several rates; then tags cut in
// the AV1 packet type and composition time, a free-format and a cut MP3 header.
Bytes ClassicAv1Mp3(uint32_t codecId, uint8_t marker) {
    FlvWriter w;
    Bytes record = kAv1Record;
    record[0] = marker;
    w.Video(1, codecId, 0, Concat({{0x00, 0x00, 0x00, 0x00}, record}));
    const Bytes mp3Headers[] = {{0xFF, 0xFB, 0x90, 0x00},
                                {0xFF, 0xF3, 0x42, 0xC0},
                                {0xFF, 0xE3, 0x18, 0xC4},
                                {0xFF, 0xFD, 0xA4, 0x80}};
    auto video = [codecId](FlvWriter &out, uint32_t ms, bool key, uint32_t frame) {
        // A temporal delimiter, then an OBU of the frame's bytes; a composition time on some.
        const Bytes obus = Concat({{0x12, 0x00, 0x32, 0x06}, Bytes(6, uint8_t(frame))});
        out.Video(key ? 1 : 2, codecId, ms, Concat({{0x01, 0x00, 0x00, uint8_t(frame % 3)}, obus}));
    };
    auto audio = [&mp3Headers](FlvWriter &out, uint32_t ms) {
        out.Audio(0x2F, ms, Concat({mp3Headers[ms / 26 % 4], Bytes(20, 0x55)}));
    };
    WriteClip(w, {1200, 40, 26, 400}, video, audio);
    w.Tag(9, 1200, {uint8_t(0x10 | codecId), 0x01, 0x00});
    w.Tag(9, 1200, {uint8_t(0x20 | codecId)});
    w.Tag(9, 1200, {uint8_t(0x10 | codecId), 0x02, 0x00, 0x00, 0x00});
    w.Audio(0x2F, 1200, {0xFF, 0xFB, 0x00, 0x00, 0x11});
    w.Audio(0x2F, 1226, {0xFF, 0xFB});
    video(w, 1240, true, 0);
    return w.bytes();
}

// Audio running 3 s ahead of the first video key frame, as recorders that start between key
// frames write it: discovery looks past the first tags for the video.
Bytes AudioLead() {
    FlvWriter w;
    w.AacSequenceHeader(0, kAacLc44100Stereo);
    for (uint32_t ms = 0; ms < 3000; ms += 23)
        AacFrame(w, ms);
    w.AvcSequenceHeader(3000, fixture::AvcRecord1080p());
    WriteClip(w, {400, 40, 23, 200}, AvcFrame, AacFrame);
    return w.bytes();
}

void AddEngineFiles(Corpus &corpus) {
    corpus.AddFlv("audio_lead", AudioLead());
    corpus.AddFlv("classic_av1_13_mp3", ClassicAv1Mp3(13, 0x81));
    corpus.AddFlv("classic_av1_14_mp3", ClassicAv1Mp3(14, 0x81));
    corpus.AddFlv("classic_14_unmarked_mp3", ClassicAv1Mp3(14, 0x01));
    corpus.AddFlv("malformed_mid_stream", MalformedTagsMidStream());
    corpus.AddFlv("enhanced_hevc_opus", EnhancedHevcOpus());
    corpus.AddFlv("many_codecs_hevc12", ManyCodecsHevc12());
    Bytes avcAac = AvcAacWithIndex();
    corpus.AddFlv("avc_aac_index", avcAac);
    corpus.AddFlv("avc_aac_truncated",
                  Bytes(avcAac.begin(), avcAac.begin() + long(avcAac.size() * 3 / 5)));
    corpus.AddFlv("h263_mp3", H263Mp3());
    corpus.AddFlv("vp6_pcm", Vp6Pcm());
    corpus.AddFlv("vp6_alpha", Vp6AlphaNellymoser());
    corpus.AddFlv("bias_11", BiasedSizes(11));
    corpus.AddFlv("bias_minus_4", BiasedSizes(-4));
    corpus.AddFlv("mp3_only", AudioOnlyMp3());
    corpus.AddFlv("aac_only_index", AudioOnlyAacWithIndex());
    corpus.AddFlv("sparse_keys", SparseKeyFrames());
    corpus.AddFlv("odd_tags", OddTags());
    corpus.AddFlv("damaged_sizes", DamagedSizes());
    corpus.AddFlv("misleading_index", MisleadingIndex());
    corpus.AddFlv("mismatched_index", MismatchedIndex());
    corpus.AddFlv("scripts_33", ScriptTagsFirst(33));
    corpus.AddFlv("timestamps_backwards", TimestampsBackwards());
    corpus.AddFlv("joined_recordings", JoinedRecordings());
    corpus.AddFlv("headerless_avc_inband", HeaderlessAvcAac(0));
    corpus.AddFlv("headerless_avc_damaged_lengths", HeaderlessAvcAac(1));
    corpus.AddFlv("headerless_avc_no_parameter_sets", HeaderlessAvcAac(3));
    corpus.AddFlv("headerless_hevc_inband", HeaderlessHevc());
    corpus.AddFlv("codec_change", fixture::CodecChangeFile(400));
    corpus.AddFlv("repeated_sequence_starts", fixture::RepeatSequenceStarts(avcAac));
    corpus.AddFlv("header_only", FlvWriter().bytes());
    corpus.AddFlv("version_2", FlvWriter(9, 2).bytes());
}

// Builds from the inside out: the number is wrapped depth times, so a depth of 0 returns the bare
// number.
Amf Nested(int depth, bool strict) {
    Amf value = Amf::Num(depth);
    for (int i = 0; i < depth; ++i) {
        value = strict ? Amf::Strict({value}) : Amf::Object({{"level", value}});
    }
    return value;
}

void AddScriptData(Corpus &corpus) {
    // An AMF0 long string spelled out: the type byte 12, a 32-bit big-endian length of 4, and the
    // four characters.
    Bytes longString = {12, 0, 0, 0, 4, 'l', 'o', 'n', 'g'};
    // Values made by RawBytes begin with their type byte, so their lengths have to be right by
    // hand. The reference, for example, is type 7 and a 16-bit index of 1.
    corpus.Add("fuzz_amf", "all_types",
               fixture::OnMetaData({{"number", Amf::Num(1.5)},
                                    {"bool", Amf::Bool(false)},
                                    {"string", Amf::Str("text")},
                                    {"object", Amf::Object({{"inner", Amf::Null()}})},
                                    {"clip", Amf::RawBytes({4, 0, 2, 'm', 'c'})},
                                    {"null", Amf::Null()},
                                    {"undefined", Amf::Undefined()},
                                    {"reference", Amf::RawBytes({7, 0, 1})},
                                    {"ecma", Amf::Ecma({{"a", Amf::Num(1)}})},
                                    {"strict", Amf::Strict({Amf::Str("x"), Amf::Num(2)})},
                                    {"date", Amf::RawBytes({11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
                                    {"long", Amf::RawBytes(longString)},
                                    {"end", Amf::RawBytes({9})},
                                    {"unknown", Amf::RawBytes({13})}}));
    corpus.Add("fuzz_amf", "deep_objects", fixture::OnMetaData({{"deep", Nested(12, false)}}));
    corpus.Add("fuzz_amf", "deep_strict_arrays", fixture::OnMetaData({{"deep", Nested(70, true)}}));
    // One name of 79 characters, used at the top level and inside an object, and one of 80.
    std::string longName(79, 'n');
    corpus.Add("fuzz_amf", "long_names",
               fixture::OnMetaData({{longName, Amf::Object({{longName, Amf::Num(1)}})},
                                    {longName + "x", Amf::Num(2)}}));
    corpus.Add("fuzz_amf", "index_only",
               fixture::OnMetaData(
                   {{"keyframes", fixture::KeyframesIndex({13, 1000, 2e9}, {0, 0.5, 1e12})}}));
}

// High profile with chroma 4:2:2, scaling lists, picture order type 1, cropping and an extended
// sample aspect ratio; baseline with a table aspect ratio; an SPS that needs emulation
// prevention.
Bytes HighProfileSps() {
    codec_test::BitWriter bits;
    // Fields in the order of the H.264 SPS syntax, from the profile on. The NAL header byte is not
    // included, because DecoderRecord puts 0x67 in front.
    bits.Bits(8, 122).Bits(8, 0).Bits(8, 40).Ue(0);
    bits.Ue(2).Ue(2).Ue(2).Bits(1, 0).Bits(1, 1);
    for (int i = 0; i < 8; ++i) {
        bits.Bits(1, i % 3 == 0 ? 1 : 0);
        if (i % 3 == 0) {
            bits.Se(-8).Se(3).Se(0);
        }
    }
    bits.Ue(0).Ue(1).Bits(1, 0).Se(-1).Se(2).Ue(2).Se(1).Se(-1);
    bits.Ue(4).Bits(1, 0).Ue(119).Ue(33).Bits(1, 0).Bits(1, 1).Bits(1, 1);
    bits.Bits(1, 1).Ue(0).Ue(0).Ue(0).Ue(4);
    bits.Bits(1, 1).Bits(1, 1).Bits(8, 255).Bits(16, 4).Bits(16, 3);
    return bits.Nal();
}

Bytes BaselineSps() {
    codec_test::BitWriter bits;
    bits.Bits(8, 66).Bits(8, 0xC0).Bits(8, 30).Ue(0);
    // Order type 2 has no fields of its own, so the reference frame count follows directly. The
    // two sizes are in macroblocks minus one: 19 and 14 give 20 x 16 = 320 by 15 x 16 = 240
    // pixels.
    bits.Ue(0).Ue(2).Ue(1).Bits(1, 0).Ue(19).Ue(14).Bits(1, 1).Bits(1, 1).Bits(1, 0);
    bits.Bits(1, 1).Bits(1, 1).Bits(8, 2);
    return bits.Nal();
}

Bytes ZeroHeavySps() {
    codec_test::BitWriter bits;
    bits.Bits(8, 77).Bits(8, 0).Bits(8, 0).Ue(0);
    bits.Ue(0).Ue(0).Ue(0).Ue(0).Bits(1, 0).Ue(0).Ue(0).Bits(1, 0).Bits(1, 0).Bits(1, 0);
    // Wherever these 24 zero bits start, they cover at least two whole bytes, and such a pair
    // followed by a small byte value is what emulation prevention has to break up.
    bits.Bits(1, 0).Bits(24, 0);
    return bits.Nal();
}

Bytes DecoderRecord(const std::vector<Bytes> &sps, const std::vector<Bytes> &pps) {
    // The profile and level bytes are fixed and don't follow the sets passed in. The set count
    // shares its byte with three reserved bits, so at most 31 SPS fit.
    Bytes record = {1, 0x64, 0x00, 0x28, 0xFF, uint8_t(0xE0 | sps.size())};
    for (const Bytes &set : sps) {
        // The length counts the 0x67 pushed next. An empty set thus becomes an entry of length 1
        // holding just that byte.
        fixture::PutU16(record, uint32_t(set.size() + 1));
        record.push_back(0x67);
        record.insert(record.end(), set.begin(), set.end());
    }
    // The PPS count has a whole byte to itself. Unlike the SPS, these sets bring their own header
    // byte, so their length is written as it is.
    record.push_back(uint8_t(pps.size()));
    for (const Bytes &set : pps) {
        fixture::PutU16(record, uint32_t(set.size()));
        record.insert(record.end(), set.begin(), set.end());
    }
    return record;
}

void AddAvcRecords(Corpus &corpus) {
    Bytes pps = {0x68, 0xEB, 0xEC, 0xB2};
    corpus.Add("fuzz_avc", "record_1080p", fixture::AvcRecord1080p());
    // Key frames with their parameter sets in-band, as the input is also read.
    corpus.Add("fuzz_avc", "inband_key_frame", fixture::AvcInbandKeyFrame());
    corpus.Add("fuzz_avc", "inband_two_sets",
               fixture::NalFrame({fixture::kX264Sps, fixture::kX264Sps, fixture::kX264Pps,
                                  fixture::kX264Pps, fixture::kAvcIdrSlice}));
    corpus.Add("fuzz_avc", "high_422", DecoderRecord({HighProfileSps()}, {pps}));
    corpus.Add("fuzz_avc", "baseline_two_sets",
               DecoderRecord({BaselineSps(), ZeroHeavySps()}, {pps, {0x68, 0xCE}}));
    corpus.Add("fuzz_avc", "no_pps", DecoderRecord({BaselineSps()}, {}));
    corpus.Add("fuzz_avc", "empty_sps", DecoderRecord({{}}, {pps}));
}

void AddAacConfigs(Corpus &corpus) {
    // Runs the writer on a fresh bit buffer and returns the bytes, so each configuration below can
    // be written as a chain of fields.
    auto config = [](const std::function<void(codec_test::BitWriter &)> &write) {
        codec_test::BitWriter bits;
        write(bits);
        return bits.Data();
    };
    corpus.Add("fuzz_aac", "lc_44100_stereo", kAacLc44100Stereo);
    corpus.Add("fuzz_aac", "explicit_sbr", config([](codec_test::BitWriter &b) {
                   // Object type 5 announces SBR from the start: a core rate index of 6 (24000
                   // Hz), two channels, an extension index of 3 (48000 Hz), and only then the
                   // core's object type 2.
                   b.Bits(5, 5).Bits(4, 6).Bits(4, 2).Bits(4, 3).Bits(5, 2).Bits(3, 0);
               }));
    corpus.Add("fuzz_aac", "sync_extension", config([](codec_test::BitWriter &b) {
                   // Starts as a plain AAC LC configuration. The 11-bit sync word after it
                   // announces SBR, and the rate index 15 is the escape that puts the rate itself,
                   // 44100, in the next 24 bits.
                   b.Bits(5, 2).Bits(4, 7).Bits(4, 2).Bits(3, 0);
                   b.Bits(11, 0x2B7).Bits(5, 5).Bits(1, 1).Bits(4, 15).Bits(24, 44100);
               }));
    corpus.Add("fuzz_aac", "program_config", config([](codec_test::BitWriter &b) {
                   // A channel configuration of 0 means that the channels are described by the
                   // program config element that follows, so the next lines have to match its
                   // syntax field by field.
                   b.Bits(5, 2).Bits(4, 4).Bits(4, 0).Bits(3, 0);
                   b.Bits(4, 1).Bits(2, 1).Bits(4, 4).Bits(4, 2).Bits(4, 1).Bits(4, 1);
                   b.Bits(2, 1).Bits(3, 1).Bits(4, 1).Bits(1, 1).Bits(4, 1).Bits(1, 0);
                   b.Bits(1, 1).Bits(2, 1).Bits(1, 0);
                   // Each element is a pair flag in the top bit and a 4-bit tag, and their number
                   // has to match the counts written above. Two front elements (a pair and a
                   // single), a side pair, a back pair and one LFE make 3 + 2 + 2 + 1 = 8
                   // channels.
                   b.Bits(5, 1 << 4 | 0).Bits(5, 0 << 4 | 1).Bits(5, 1 << 4 | 2);
                   b.Bits(5, 1 << 4 | 3).Bits(4, 0).Bits(4, 5).Bits(5, 1 << 4 | 6);
                   b.Align().Bits(8, 2).Bits(8, 'h').Bits(8, 'i');
               }));
    corpus.Add("fuzz_aac", "er_lc_resilience", config([](codec_test::BitWriter &b) {
                   // The bit after the frame length flag says that a core coder delay follows,
                   // which is why 14 more bits come before the extension flag.
                   b.Bits(5, 17).Bits(4, 3).Bits(4, 1).Bits(1, 1).Bits(1, 1).Bits(14, 100);
                   b.Bits(1, 1).Bits(3, 5).Bits(2, 0);
               }));
    corpus.Add("fuzz_aac", "escape_index", {0x17, 0x80});
}

// Operation sequences for the queue: placements at the end, across the wrap and with growth,
// the room limit crossed both ways, closing with entries pending, refusals.
// Configuration records and first frames of the enhanced codecs, each behind its kind and FourCC.
void AddCodecConfigs(Corpus &corpus) {
    const Bytes &av1 = kAv1Record;
    const Bytes vpcc = {0x01, 0x00, 0x00, 0x00, 0x02, 0x1F, 0xA3, 0x09, 0x10, 0x09, 0x00, 0x00};
    const Bytes vp9Key = {0x82, 0x49, 0x83, 0x42, 0x40, 0x15, 0xf0, 0x11, 0xf6, 0x08, 0x38, 0x24};
    const Bytes streamInfo = {0x12, 0x00, 0x12, 0x00, 0x00, 0x13, 0x2f, 0x00, 0x13,
                              0x2f, 0x0a, 0xc4, 0x43, 0x70, 0x00, 0x00, 0x11, 0x3a,
                              0x94, 0x10, 0x93, 0x3e, 0x95, 0xfb, 0x8c, 0x76, 0x90,
                              0xb4, 0x0c, 0xef, 0xe7, 0xa5, 0x83, 0x65};
    const Bytes ac3 = {0x0b, 0x77, 0x42, 0x23, 0x5c, 0x40, 0xeb, 0xf8};
    const Bytes eac3 = {0x0b, 0x77, 0x03, 0x7f, 0x3f, 0x87, 0xc0, 0x00};
    const std::vector<std::pair<const char *, Bytes>> inputs = {
        {"Vhvc1", fixture::kHevcMain10Record},
        {"Vav01", av1},
        {"Vvp09", vpcc},
        {"Vvp09", vp9Key},
        {"AOpus", kOpusHead},
        {"AfLaC", streamInfo},
        {"AfLaC", Concat({{'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22}, streamInfo})},
        {"Vhvc1", HevcInbandKeyFrame(fixture::kHevcMain10Record)},
        {"Vavc1", fixture::AvcInbandKeyFrame()},
        {"Aac-3", ac3},
        {"Aec-3", eac3},
        {"A.mp3", {0xFF, 0xFB, 0x90, 0x00, 0x55, 0x55}},
        {"A.mp3", {0xFF, 0xE3, 0x18, 0xC4}},
    };
    int index = 0;
    for (const auto &input : inputs) {
        corpus.Add("fuzz_codecs", "config-" + std::to_string(index++),
                   Concat({Bytes(input.first, input.first + 5), input.second}));
    }
}

// Builds the byte strings that fuzz_queue reads back one operation at a time. Pop and Burst run
// once more than their parameter says: a Pop of 0 removes one entry, and a Burst of 31 pushes 32.
void AddQueueSequences(Corpus &corpus) {
    using fuzzinput::AppendQueueOp;
    using fuzzinput::AppendSample;
    using fuzzinput::QueueOpKind;

    Bytes wrap;
    AppendQueueOp(wrap, QueueOpKind::Open);
    for (uint32_t size : {1000, 1000, 1000, 1000}) {
        AppendSample(wrap, size);
    }
    // Removes two of the four entries. The space freed at the start is that of two 1000-byte
    // samples with their headers, exactly what the samples of 1500 and 500 need together, so the
    // ring is full before the one of 3000 arrives.
    AppendQueueOp(wrap, QueueOpKind::Pop, 1);
    AppendSample(wrap, 1500);  // wraps to offset 0
    AppendSample(wrap, 500);   // fills the ring to the read offset
    AppendSample(wrap, 3000);  // grows the wrapped ring
    AppendQueueOp(wrap, QueueOpKind::Pop, 0);
    AppendSample(wrap, 40);
    // Asks for 32 entries, but the driver stops at an empty queue, so this drains the five that
    // are left.
    AppendQueueOp(wrap, QueueOpKind::Pop, 31);
    corpus.Add("fuzz_queue", "wrap_and_grow", wrap);

    Bytes limit;
    AppendQueueOp(limit, QueueOpKind::Open);
    for (int i = 0; i < 5; ++i) {
        // Five large samples raise the fill quickly. The pops that follow bring it down again, and
        // the burst adds many entries to what remains.
        AppendSample(limit, 60000);
    }
    AppendQueueOp(limit, QueueOpKind::Pop, 0);
    AppendSample(limit, 0x1FFF);
    AppendQueueOp(limit, QueueOpKind::Pop, 2);
    AppendQueueOp(limit, QueueOpKind::Burst, 31);
    // Burst takes one more byte after the operation itself, so it is pushed by hand right behind
    // it.
    limit.push_back(200);
    AppendQueueOp(limit, QueueOpKind::Pop, 31);
    corpus.Add("fuzz_queue", "room_limit", limit);

    Bytes unopened;
    // No Open comes first. The model starts out as not closed, so the driver expects these samples
    // to be accepted.
    AppendSample(unopened, 131072);
    AppendSample(unopened, 131072);
    AppendQueueOp(unopened, QueueOpKind::Pop, 0);
    AppendQueueOp(unopened, QueueOpKind::EndOfStream);
    AppendQueueOp(unopened, QueueOpKind::Pop, 1);
    corpus.Add("fuzz_queue", "before_open", unopened);

    Bytes closing;
    AppendQueueOp(closing, QueueOpKind::Open);
    AppendQueueOp(closing, QueueOpKind::Burst, 7);
    closing.push_back(0);
    AppendQueueOp(closing, QueueOpKind::EndOfStream);
    // Nine entries are pending here, eight from the burst and the end of stream. The two pushes
    // that follow must be refused until the queue is opened again.
    AppendQueueOp(closing, QueueOpKind::CloseAndClear);
    AppendSample(closing, 100);
    AppendQueueOp(closing, QueueOpKind::EndOfStream);
    AppendQueueOp(closing, QueueOpKind::Open);
    AppendSample(closing, 100);
    // The parameter is subtracted from the largest 32-bit size, so these ask for UINT32_MAX and
    // UINT32_MAX - 31 bytes. The pop after them then takes the one sample pushed since the
    // reopening.
    AppendQueueOp(closing, QueueOpKind::Oversize, 0);
    AppendQueueOp(closing, QueueOpKind::Oversize, 31);
    AppendQueueOp(closing, QueueOpKind::Pop, 0);
    corpus.Add("fuzz_queue", "close_pending", closing);
}

Bytes ReadFile(const char *path, bool *ok) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration. A file that didn't open gives no bytes and is reported through ok,
    // while an empty file counts as read.
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    *ok = bool(in) || in.eof();
    return bytes;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_seeds OUTPUT_DIRECTORY [FLV_FILE...]\n");
        return 2;
    }
    Corpus corpus(argv[1]);
    AddEngineFiles(corpus);
    AddScriptData(corpus);
    AddAvcRecords(corpus);
    AddAacConfigs(corpus);
    AddCodecConfigs(corpus);
    AddQueueSequences(corpus);
    std::map<std::string, Bytes> files;
    for (int i = 2; i < argc; ++i) {
        bool ok = false;
        Bytes file = ReadFile(argv[i], &ok);
        if (!ok) {
            std::fprintf(stderr, "make_seeds: cannot read %s\n", argv[i]);
            return 1;
        }
        const std::string name = fs::path(argv[i]).stem().string();
        corpus.AddFlv(name, file);
        files[name] = file;
    }
    // A recording that reconnected with another picture size and sound format.
    const auto small = files.find("ffmpeg_x264_aac");
    const auto large = files.find("ffmpeg_x264_aac_wide");
    if (small != files.end() && large != files.end()) {
        corpus.AddFlv("ffmpeg_x264_aac_joined",
                      fixture::JoinRecordings(small->second, large->second));
    }
    return corpus.failed() ? 1 : 0;
}
