// Configuration of the audio codecs of the enhanced layouts: the Opus identification header,
// FLAC STREAMINFO, and the AC-3 and E-AC-3 sync frame headers (which carry no separate
// configuration, so the first frame stands for it).
#ifndef OSTREL_CODEC_AUDIO_CONFIGS_H
#define OSTREL_CODEC_AUDIO_CONFIGS_H

#include <cstdint>

struct OpusHeadInfo {
    uint32_t version;
    uint32_t channels;
    uint32_t preSkip;          // samples at 48 kHz
    uint32_t inputSampleRate;  // informative only: Opus always decodes at 48 kHz
    int32_t outputGain;        // Q7.8 dB
    uint32_t mappingFamily;
    uint32_t streamCount;
    uint32_t coupledCount;
};

struct FlacStreamInfo {
    uint32_t minBlockSize;
    uint32_t maxBlockSize;
    uint32_t sampleRate;
    uint32_t channels;
    uint32_t bitsPerSample;
    uint64_t totalSamples;
};

struct Ac3FrameInfo {
    uint32_t isEac3;
    uint32_t bsid;
    uint32_t sampleRate;
    uint32_t acmod;
    uint32_t lfeOn;
    uint32_t channels;   // acmod's channels plus the LFE
    uint32_t bitrate;    // bits per second; AC-3 only, 0 for E-AC-3
    uint32_t frameSize;  // bytes
};

constexpr uint32_t OPUS_OUTPUT_RATE = 48000;
constexpr uint32_t FLAC_STREAMINFO_SIZE = 34;

// 1 for an identification header ("OpusHead", version 0 to 15, at least one channel, and the
// channel mapping table when the mapping family has one).
int32_t OpusParseHead(const uint8_t *data, uint32_t size, OpusHeadInfo *head);
// 1 for a STREAMINFO block, bare or behind the "fLaC" marker and/or its metadata block header.
int32_t FlacParseStreamInfo(const uint8_t *data, uint32_t size, FlacStreamInfo *info);
// 1 when `data` starts with an AC-3 (bsid up to 10) or E-AC-3 (bsid 11 to 16) sync frame header
// with a valid sample rate code.
int32_t Ac3ParseFrameHeader(const uint8_t *data, uint32_t size, Ac3FrameInfo *frame);

#endif
