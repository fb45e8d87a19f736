// Layout of a fuzz_engine input: a few control bytes that steer the run, then the FLV data.
#ifndef OSTREL_FUZZ_ENGINE_INPUT_H
#define OSTREL_FUZZ_ENGINE_INPUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzinput {

constexpr size_t kControlSize = 10;

struct EngineControl {
    // Share of the data available at first, in 1/65535ths.
    uint32_t availableShare;
    // The data grows to its full length after this many forward packets (0: when the first
    // forward read fails), or as soon as a read fails before that.
    uint32_t growAfterPackets;
    // Every so many packets (counted from 1) the payload is passed over instead of read; 0
    // reads every payload.
    uint32_t passOverEvery;
    // A seek target in milliseconds, beside the fixed ones.
    uint32_t seekTargetMs;
    // The read through the byte source (counted from 1) that fails, once; 0 fails none.
    uint32_t failRead;
};

inline EngineControl DecodeControl(const uint8_t *bytes) {
    EngineControl control;
    control.availableShare = uint32_t(bytes[0]) << 8 | bytes[1];
    control.growAfterPackets = bytes[2];
    control.passOverEvery = bytes[3];
    control.seekTargetMs =
        uint32_t(bytes[4]) << 24 | uint32_t(bytes[5]) << 16 | uint32_t(bytes[6]) << 8 | bytes[7];
    control.failRead = uint32_t(bytes[8]) << 8 | bytes[9];
    return control;
}

inline std::vector<uint8_t> EncodeControl(const EngineControl &control) {
    return {uint8_t(control.availableShare >> 8), uint8_t(control.availableShare),
            uint8_t(control.growAfterPackets),    uint8_t(control.passOverEvery),
            uint8_t(control.seekTargetMs >> 24),  uint8_t(control.seekTargetMs >> 16),
            uint8_t(control.seekTargetMs >> 8),   uint8_t(control.seekTargetMs),
            uint8_t(control.failRead >> 8),       uint8_t(control.failRead)};
}

}  // namespace fuzzinput

#endif
