// Layout of a fuzz_filter input: a few control bytes that steer the graph, then the file.
#ifndef OSTREL_FUZZ_FILTER_INPUT_H
#define OSTREL_FUZZ_FILTER_INPUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzinput {

constexpr size_t kFilterControlSize = 9;

// FilterControl.flags bits.
constexpr uint32_t FILTER_RUN = 0x01;           // Run instead of Pause
constexpr uint32_t FILTER_GROW_SHIFT = 1;       // two bits: when the data grows, a FilterGrow
constexpr uint32_t FILTER_SEEK_AUDIO = 0x08;    // seek through the audio pin when connected
constexpr uint32_t FILTER_SEEK_KEY = 0x10;      // the first seek snaps to the key frame
constexpr uint32_t FILTER_SEEK_STOP = 0x20;     // the first seek stops at the second target
constexpr uint32_t FILTER_RESTART = 0x40;       // stop and play again between the seeks
constexpr uint32_t FILTER_SEEK_BOTH = 0x80;     // the second seek arrives through both pins
constexpr uint32_t FILTER_INPUT_FIRST = 0x100;  // disconnect the input before the outputs
// The second seek moves the start by the difference of the targets.
constexpr uint32_t FILTER_SEEK_RELATIVE = 0x200;
// The first seek's stop lies the second target after its start.
constexpr uint32_t FILTER_STOP_INCREMENTAL = 0x400;

enum class FilterGrow : uint32_t { BeforePlay, AfterFirstRun, AfterFirstSeek, Never };

// What the sinks do with samples once they have accepted `acceptFirst` of them; a flush sets
// them back to accepting.
enum class FilterSinkMode : uint32_t { Accept, Refuse, Fail, Block };

struct FilterControl {
    // Share of the file available when the input connects, in 1/65535ths.
    uint32_t availableShare;
    uint32_t flags;
    FilterSinkMode sinkMode;
    uint32_t acceptFirst;
    // The two seek targets, in units of 10 ms.
    uint32_t seekTargets[2];
};

inline FilterGrow GrowPoint(const FilterControl &control) {
    return FilterGrow(control.flags >> FILTER_GROW_SHIFT & 3);
}

inline FilterControl DecodeFilterControl(const uint8_t *bytes) {
    FilterControl control;
    control.availableShare = uint32_t(bytes[0]) << 8 | bytes[1];
    control.flags = bytes[2] | uint32_t(bytes[8] & 7) << 8;
    control.sinkMode = FilterSinkMode(bytes[3] & 3);
    control.acceptFirst = bytes[3] >> 2;
    control.seekTargets[0] = uint32_t(bytes[4]) << 8 | bytes[5];
    control.seekTargets[1] = uint32_t(bytes[6]) << 8 | bytes[7];
    return control;
}

inline std::vector<uint8_t> EncodeFilterControl(const FilterControl &control) {
    return {uint8_t(control.availableShare >> 8),
            uint8_t(control.availableShare),
            uint8_t(control.flags),
            uint8_t(uint32_t(control.sinkMode) | control.acceptFirst << 2),
            uint8_t(control.seekTargets[0] >> 8),
            uint8_t(control.seekTargets[0]),
            uint8_t(control.seekTargets[1] >> 8),
            uint8_t(control.seekTargets[1]),
            uint8_t(control.flags >> 8 & 7)};
}

}  // namespace fuzzinput

#endif
