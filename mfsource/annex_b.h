// H.264 and HEVC samples as the system's decoders take them: each NAL unit after a start code
// instead of a length, and the parameter sets of the configuration record in front of every key
// frame, so that a decoder can start at any key frame.
#ifndef OSTREL_MFSOURCE_ANNEX_B_H
#define OSTREL_MFSOURCE_ANNEX_B_H

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t ANNEX_B_START_CODE_BYTES = 4;

// NAL units each after a 2-byte big-endian length (the parameter sets as the configuration
// records keep them), each after a start code instead; false when a length runs past the end.
bool AnnexBFromRecordUnits(const uint8_t *units, size_t size, std::vector<uint8_t> *out);

// One sample: `payload` holds NAL units each after a big-endian length of `lengthSize` bytes (1
// to 4). Writes `prefix` (the parameter sets, already with start codes) and then every unit
// after a start code to `out`, and returns the bytes written; with a null `out` only counts
// them. A length that runs past the payload ends the sample before that unit.
size_t WriteAnnexBSample(const uint8_t *payload, size_t size, uint32_t lengthSize,
                         const uint8_t *prefix, size_t prefixSize, uint8_t *out);

#endif
