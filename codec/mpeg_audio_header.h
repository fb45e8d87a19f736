// The MPEG audio frame header (MPEG-1, MPEG-2 and MPEG-2.5, layers I to III): the four bytes in
// front of every frame, which are all an MP3 stream says of itself.
#ifndef OSTREL_CODEC_MPEG_AUDIO_HEADER_H
#define OSTREL_CODEC_MPEG_AUDIO_HEADER_H

#include <cstdint>

constexpr uint32_t MPEG_AUDIO_HEADER_SIZE = 4;

// MpegAudioFrameHeader.version.
constexpr uint32_t MPEG_AUDIO_VERSION_1 = 1;
constexpr uint32_t MPEG_AUDIO_VERSION_2 = 2;
constexpr uint32_t MPEG_AUDIO_VERSION_2_5 = 3;

// MpegAudioFrameHeader.channelMode.
constexpr uint32_t MPEG_AUDIO_STEREO = 0;
constexpr uint32_t MPEG_AUDIO_JOINT_STEREO = 1;
constexpr uint32_t MPEG_AUDIO_DUAL_CHANNEL = 2;
constexpr uint32_t MPEG_AUDIO_MONO = 3;

struct MpegAudioFrameHeader {
    uint32_t version;  // MPEG_AUDIO_VERSION_*
    uint32_t layer;    // 1, 2 or 3
    uint32_t bitrate;  // bits per second
    uint32_t sampleRate;
    uint32_t channelMode;  // MPEG_AUDIO_*
    uint32_t channels;     // 1 for mono, else 2
    uint32_t samplesPerFrame;
    uint32_t padding;      // 1 when the frame carries its padding slot
    uint32_t frameLength;  // bytes, header included, padding slot not
};

// 1 when `data` starts with a frame header of a known bit rate (free format is not: its frames
// have no length the header gives) and sample rate; 0 otherwise, `header` then untouched.
int32_t MpegAudioParseFrameHeader(const uint8_t *data, uint32_t size, MpegAudioFrameHeader *header);

#endif
