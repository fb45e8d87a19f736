// The input as the data of a script tag, walked by the script-data handler the probe installs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/flv.h"
#include "engine/flv_internal.h"

namespace {

// Reads every entry an index array claims, so a count larger than its allocation shows under
// the address sanitizer.
uint64_t SumEntries(const uint64_t *entries, uint32_t count) {
    uint64_t sum = 0;
    for (uint32_t i = 0; entries && i < count; ++i) {
        sum += entries[i];
    }
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FlvParser parser = {};
    if (FlvOnScriptData(data, uint32_t(size), &parser) != 1) {
        std::abort();
    }
    volatile uint64_t sum = SumEntries(parser.filePositions, parser.filePositionCount) +
                            SumEntries(parser.keyframeTimes, parser.keyframeTimeCount);
    (void)sum;
    FlvClose(&parser);
    return 0;
}
