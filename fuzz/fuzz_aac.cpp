// The input as an AAC sequence header: the AudioSpecificConfig parser, and the handler the
// probe gives it to while it opens a file of that sequence header and one frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/aac_config.h"
#include "engine/flv.h"
#include "tests/support/flv_writer.h"
#include "tests/support/memory_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    AacAudioConfig config;
    int8_t result = AacParseAudioSpecificConfig(data, uint32_t(size), &config);
    if (result > 0) {
        std::abort();
    }
    // The largest payload a tag can carry after its two header bytes.
    if (size > 0xFFFFFF - 2) {
        return 0;
    }

    const std::vector<uint8_t> header(data, data + size);
    fixture::FlvWriter writer;
    writer.AacSequenceHeader(0, header);
    writer.AacRaw(0, {0x21, 0x10});
    fixture::MemorySource source(writer.bytes());
    const FlvByteSource byteSource = source.Source();
    FlvParser *parser = nullptr;
    const uint32_t opened = FlvOpen(&byteSource, &parser);
    // The handler keeps any configuration but an empty one, which ends the probe.
    if (opened != (size > 0 ? FLV_OK : FLV_E_NO_STREAMS)) {
        std::abort();
    }
    if (opened == FLV_OK) {
        FlvStreamInfo info;
        if (FlvGetStreamInfo(parser, &info) != FLV_OK || !(info.flags & FLV_INFO_AUDIO) ||
            std::vector<uint8_t>(info.audioConfig, info.audioConfig + info.audioConfigSize) !=
                header) {
            std::abort();
        }
        FlvFreeStreamInfo(&info);
    }
    FlvClose(parser);
    return 0;
}
