// The input as an AVC sequence header: the decoder configuration record, each of its sequence
// parameter sets, the input itself as a parameter set, and the handler the probe gives it to
// while it opens a file of that sequence header and one key frame. Then the input as the one key
// frame of a stream without a sequence header: the record its in-band parameter sets give.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/avc_config.h"
#include "codec/inband_parameter_sets.h"
#include "codec/memory.h"
#include "engine/flv.h"
#include "tests/support/flv_writer.h"
#include "tests/support/memory_source.h"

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

// A record built from the frame is one the record parser reads with the frame's parameter sets,
// and it becomes the stream's; a frame that gives none leaves the file without a stream.
void AsInbandKeyFrame(const uint8_t *data, size_t size) {
    InbandRecord record;
    const InbandResult built = InbandBuildAvcRecord(data, uint32_t(size), &record);
    Require(built != INBAND_NO_MEMORY);
    if (built == INBAND_BUILT) {
        AvcDecoderConfig *config = AvcParseDecoderConfig(record.bytes, record.size);
        Require(config != nullptr);
        Require(config->numSps == record.spsCount && config->numPps == record.ppsCount &&
                config->lengthSizeMinusOne == 3);
        ParseParameterSets(config);
        AvcFreeDecoderConfig(config);
    }
    fixture::FlvWriter writer;
    writer.AvcNalu(FLV_FRAME_KEY, 0, 0, std::vector<uint8_t>(data, data + size));
    fixture::MemorySource source(writer.bytes());
    const FlvByteSource byteSource = source.Source();
    FlvParser *parser = nullptr;
    const uint32_t opened = FlvOpen(&byteSource, &parser);
    Require(opened == (built == INBAND_BUILT ? FLV_OK : FLV_E_NO_STREAMS));
    if (opened == FLV_OK) {
        FlvStreamInfo info;
        Require(FlvGetStreamInfo(parser, &info) == FLV_OK && (info.flags & FLV_INFO_VIDEO));
        Require(std::vector<uint8_t>(info.videoConfig, info.videoConfig + info.videoConfigSize) ==
                std::vector<uint8_t>(record.bytes, record.bytes + record.size));
        FlvFreeStreamInfo(&info);
    }
    FlvClose(parser);
    FlvMemFree(record.bytes);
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

    // The largest payload a tag can carry after its five header bytes.
    if (size > 0xFFFFFF - 5) {
        return 0;
    }
    const std::vector<uint8_t> record(data, data + size);
    fixture::FlvWriter writer;
    writer.AvcSequenceHeader(0, record);
    writer.AvcNalu(FLV_FRAME_KEY, 0, 0, {0, 0, 0, 1, 0x65});
    fixture::MemorySource source(writer.bytes());
    const FlvByteSource byteSource = source.Source();
    FlvParser *parser = nullptr;
    // The handler takes every record, keeping any but an empty one, which gives no stream.
    const uint32_t opened = FlvOpen(&byteSource, &parser);
    Require(opened == (size > 0 ? FLV_OK : FLV_E_NO_STREAMS));
    if (opened == FLV_OK) {
        FlvStreamInfo info;
        Require(FlvGetStreamInfo(parser, &info) == FLV_OK && (info.flags & FLV_INFO_VIDEO));
        Require(std::vector<uint8_t>(info.videoConfig, info.videoConfig + info.videoConfigSize) ==
                record);
        FlvFreeStreamInfo(&info);
    }
    FlvClose(parser);
    AsInbandKeyFrame(data, size);
    return 0;
}
