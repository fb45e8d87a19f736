// The input as an AAC sequence header: the AudioSpecificConfig parser and the handler the probe
// installs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codec/aac_config.h"
#include "engine/flv.h"
#include "engine/sequence_headers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    AacAudioConfig config;
    int8_t result = AacParseAudioSpecificConfig(data, uint32_t(size), &config);
    if (result > 0) {
        std::abort();
    }

    FlvParser parser = {};
    if (FlvOnAacSequenceHeader(data, uint32_t(size), 1, 0, &parser) != (size > 0 ? 1 : 0)) {
        std::abort();
    }
    FlvClose(&parser);
    return 0;
}
