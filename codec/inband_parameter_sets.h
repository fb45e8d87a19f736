// Configuration records built from the parameter sets a coded frame carries in-band, for streams
// that come without a sequence header (live capture, recorders that start mid-stream). The frame
// is a run of NAL units, each after a 4-byte big-endian length, as FLV muxers write them; the
// record built is the one a muxer would have written from the same parameter sets, with 4-byte
// NAL lengths.
#ifndef OSTREL_CODEC_INBAND_PARAMETER_SETS_H
#define OSTREL_CODEC_INBAND_PARAMETER_SETS_H

#include <cstdint>

// A record built from a frame: `bytes` obtained from FlvMemAlloc, the caller's to free with
// FlvMemFree; the parameter sets it holds by kind (VPS for HEVC only).
struct InbandRecord {
    uint8_t *bytes;
    uint32_t size;
    uint32_t vpsCount;
    uint32_t spsCount;
    uint32_t ppsCount;
};

enum InbandResult : int32_t {
    INBAND_NO_MEMORY = -1,
    // The frame is no source of parameter sets: its lengths do not add up, or it lacks a kind
    // the record needs, or its first SPS cannot be read.
    INBAND_NONE = 0,
    INBAND_BUILT = 1,
};

// An AVCDecoderConfigurationRecord from every SPS, PPS and SPS extension of the frame, in frame
// order; the high profiles' chroma format and bit depths from the first SPS.
InbandResult InbandBuildAvcRecord(const uint8_t *frame, uint32_t size, InbandRecord *record);
// An HEVCDecoderConfigurationRecord from every VPS, SPS and PPS of the frame, in frame order, an
// array of each; profile, tier, level, chroma format, bit depths and temporal layers from the
// first SPS (and VPS); spatial segmentation and parallelism unknown (0).
InbandResult InbandBuildHevcRecord(const uint8_t *frame, uint32_t size, InbandRecord *record);

#endif
