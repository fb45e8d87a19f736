// The parameter sets of an H.264 or HEVC decoder configuration record as the NAL units of a
// sample, so that they can go in-band in front of a key frame.
#ifndef OSTREL_CODEC_PARAMETER_SET_UNITS_H
#define OSTREL_CODEC_PARAMETER_SET_UNITS_H

#include <cstdint>

enum ParameterSetRecord : uint32_t {
    PARAMETER_SETS_AVC,   // AVCDecoderConfigurationRecord (avcC)
    PARAMETER_SETS_HEVC,  // HEVCDecoderConfigurationRecord (hvcC)
};

// The NAL length size (1, 2 or 4) the record declares for its samples; 0 when it is no record
// of that kind.
uint32_t RecordNalLengthSize(ParameterSetRecord kind, const uint8_t *record, uint32_t size);

// Every parameter set of the record, in its order (AVC: SPS, then PPS; HEVC: the arrays as they
// come), each preceded by its size in `lengthSize` big-endian bytes (1 to 4). Writes them into
// `out` when they fit in `capacity` bytes (`out` may be null to measure) and returns the bytes
// they take; 0 when the record is not one of that kind, holds no parameter set, or a unit is
// too large for the length field.
uint32_t ParameterSetUnits(ParameterSetRecord kind, const uint8_t *record, uint32_t size,
                           uint32_t lengthSize, uint8_t *out, uint32_t capacity);

#endif
