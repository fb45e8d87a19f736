// Playable FLV clips for the tests that drive the whole splitter: the bytes, every payload the
// splitter must deliver with its time and sync flag, and where each tag ends in the file, so
// that a test knows what a seek must deliver and what a partly available file holds.
#ifndef OSTREL_TESTS_SUPPORT_CLIPS_H
#define OSTREL_TESTS_SUPPORT_CLIPS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/flv.h"
#include "tests/support/flv_writer.h"

namespace fixture {

struct ClipPayload {
    int64_t time = 0;  // 100-ns units
    Bytes data;
    bool sync = false;
    uint64_t end = 0;  // the file offset after the tag and its PreviousTagSize
};

enum class ClipCodecs {
    H263Mp3,      // Sorenson H.263 and MP3, no metadata
    AvcAacIndex,  // H.264 and AAC after onMetaData with a keyframe index
    AvcAac,       // H.264 and AAC, onMetaData without an index
};

inline const char *ClipCodecsName(ClipCodecs codecs) {
    static const char *const kNames[] = {"H263Mp3", "AvcAacIndex", "AvcAac"};
    return kNames[static_cast<int>(codecs)];
}

struct Clip {
    std::string name;
    Bytes bytes;
    std::vector<ClipPayload> video;
    std::vector<ClipPayload> audio;
    // For each video payload, the index of the first audio payload after its tag: where the
    // audio of a run that starts at that tag begins.
    std::vector<size_t> audioAfterVideo;

    // The last key frame at or before `time`; the first one when every key frame is later.
    size_t KeyFrameAtOrBefore(int64_t time) const {
        size_t key = 0;
        for (size_t i = 0; i < video.size(); i++) {
            if (video[i].sync && video[i].time <= time) {
                key = i;
            }
        }
        return key;
    }
};

namespace clip_detail {

inline Bytes Payload(size_t size, uint32_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; i++) {
        bytes[i] = uint8_t(seed * 13 + i * 5);
    }
    return bytes;
}

// One layout pass. `keyPositions` holds the tag offsets of the key frames for the index (any
// values on the first pass: the metadata has the same size whatever they are); the offsets
// this pass produced come back in it.
inline Clip Write(ClipCodecs codecs, uint32_t durationMs, uint32_t keyInterval, size_t videoSize,
                  std::vector<double> *keyPositions) {
    constexpr int64_t kMs = 10000;
    constexpr uint32_t kStepMs = 40;
    Clip clip;
    FlvWriter writer;
    const bool avc = codecs != ClipCodecs::H263Mp3;
    if (avc) {
        std::vector<std::pair<std::string, Amf>> meta = {
            {"duration", Amf::Num(durationMs / 1000.0)}, {"framerate", Amf::Num(25)}};
        if (codecs == ClipCodecs::AvcAacIndex) {
            std::vector<double> times;
            for (uint32_t frame = 0; frame * kStepMs < durationMs; frame += keyInterval) {
                times.push_back(frame * kStepMs / 1000.0);
            }
            keyPositions->resize(times.size(), 0);
            meta.push_back({"keyframes", KeyframesIndex(*keyPositions, times)});
        }
        writer.Script(OnMetaData(meta));
        writer.AvcSequenceHeader(0, AvcRecord1080p());
        writer.AacSequenceHeader(0, {0x12, 0x10});
    }
    size_t key = 0;
    for (uint32_t frame = 0; frame * kStepMs < durationMs; frame++) {
        const uint32_t time = frame * kStepMs;
        const bool sync = frame % keyInterval == 0;
        ClipPayload video{time * kMs, Payload(videoSize + frame % 89, frame), sync, 0};
        uint64_t at = 0;
        if (avc) {
            at = writer.AvcNalu(sync ? 1 : 2, time, 0, video.data);
        } else {
            video.data = Concat({H263PictureHeader(5), video.data});
            at = writer.Video(sync ? 1 : 2, FLV_VIDEO_H263, time, video.data);
        }
        if (sync && codecs == ClipCodecs::AvcAacIndex) {
            (*keyPositions)[key++] = double(at + 4);
        }
        video.end = writer.Size();
        clip.video.push_back(video);
        clip.audioAfterVideo.push_back(clip.audio.size());

        ClipPayload audio{time * kMs, Payload(180 + frame % 31, 1000 + frame), true, 0};
        if (avc) {
            writer.AacRaw(time, audio.data);
        } else {
            writer.Audio(0x2F, time, audio.data);
        }
        audio.end = writer.Size();
        clip.audio.push_back(audio);
    }
    clip.bytes = writer.bytes();
    return clip;
}

}  // namespace clip_detail

// Video and audio every 40 ms for `durationMs`, interleaved video first; a key frame every
// `keyInterval` frames; video payloads of about `videoSize` bytes.
inline Clip MakeClip(ClipCodecs codecs, uint32_t durationMs, uint32_t keyInterval = 10,
                     size_t videoSize = 600) {
    std::vector<double> keyPositions;
    Clip clip = clip_detail::Write(codecs, durationMs, keyInterval, videoSize, &keyPositions);
    if (codecs == ClipCodecs::AvcAacIndex) {
        clip = clip_detail::Write(codecs, durationMs, keyInterval, videoSize, &keyPositions);
    }
    clip.name = ClipCodecsName(codecs);
    return clip;
}

}  // namespace fixture

#endif
