// The input as an AVC sequence header: the decoder configuration record, each of its sequence
// parameter sets, the input itself as a parameter set, and the handler the probe installs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codec/avc_config.h"
#include "engine/flv.h"
#include "engine/sequence_headers.h"

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

uint32_t ReadU16(const uint8_t *bytes) {
    return uint32_t(bytes[0]) << 8 | bytes[1];
}

// Walks the length-prefixed entries the record claims to hold and parses every SPS among them.
void ParseParameterSets(const AvcDecoderConfig *config) {
    uint32_t total = config->spsBytes + uint32_t(config->ppsBytes);
    uint32_t offset = 0;
    for (uint32_t i = 0; i < config->numSps + config->numPps; ++i) {
        Require(total - offset >= 2);
        uint32_t length = ReadU16(config->parameterSets + offset);
        Require(total - offset - 2 >= length);
        if (i < config->numSps && length > 0) {
            AvcSpsInfo sps = {};
            AvcParseSps(config->parameterSets + offset + 3, length - 1, &sps);
        }
        offset += 2 + length;
        Require(i + 1 != config->numSps || offset == config->spsBytes);
    }
    Require(offset == total);
    Require(config->numPps == 0 || config->ppsStart == config->parameterSets + config->spsBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    AvcDecoderConfig *config = AvcParseDecoderConfig(data, uint32_t(size));
    if (config) {
        Require(config->ppsBytes >= 0);
        ParseParameterSets(config);
        AvcFreeDecoderConfig(config);
    }

    AvcSpsInfo sps = {};
    AvcParseSps(data, uint32_t(size), &sps);

    FlvParser parser = {};
    Require(FlvOnAvcSequenceHeader(data, uint32_t(size), FLV_FRAME_KEY, 1, 0, &parser) == 1);
    FlvClose(&parser);
    return 0;
}
