// The input as the data of an enhanced sequence start or frame: a kind byte, the FourCC, then the
// payload. Every codec parser of the enhanced layouts reads the payload, and the probe's
// handlers take it as a sequence start and as a frame of that codec (audio also as a channel
// configuration), from the tags of a small file the probe opens; video also as the key frame of a
// stream without a sequence start, whose in-band parameter sets an AVC or HEVC record is built
// from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/audio_configs.h"
#include "codec/av1_config.h"
#include "codec/avc_config.h"
#include "codec/hevc_config.h"
#include "codec/inband_parameter_sets.h"
#include "codec/memory.h"
#include "codec/mpeg_audio_header.h"
#include "codec/vp9_config.h"
#include "engine/flv.h"
#include "tests/support/flv_writer.h"
#include "tests/support/memory_source.h"

namespace {

constexpr size_t kPrefixSize = 5;

// The enhanced tags of one codec that carry `payload`: a sequence start and a frame (CodedFramesX,
// without a composition time), and for audio a channel configuration; with `frameOnly` the frame
// alone, a key frame of a stream without a sequence start.
std::vector<uint8_t> OneCodecFile(bool audio, const uint8_t *fourCc, const fixture::Bytes &payload,
                                  bool frameOnly) {
    const fixture::Bytes code(fourCc, fourCc + 4);
    fixture::FlvWriter writer;
    if (frameOnly) {
        writer.Tag(FLV_TAG_VIDEO, 0,
                   fixture::Concat({fixture::ExVideoByte(FLV_FRAME_KEY, 3), code, payload}));
    } else if (audio) {
        for (uint32_t packetType : {0u, 1u, 4u}) {
            writer.Tag(FLV_TAG_AUDIO, 0,
                       fixture::Concat({fixture::ExAudioByte(packetType), code, payload}));
        }
    } else {
        for (uint32_t packetType : {0u, 3u}) {
            writer.Tag(
                FLV_TAG_VIDEO, 0,
                fixture::Concat({fixture::ExVideoByte(FLV_FRAME_KEY, packetType), code, payload}));
        }
    }
    return writer.bytes();
}

// A record built from in-band parameter sets is one its parser reads.
void BuildInband(const uint8_t *payload, uint32_t size) {
    InbandRecord record;
    if (InbandBuildHevcRecord(payload, size, &record) == INBAND_BUILT) {
        HevcDecoderConfig config;
        if (HevcParseDecoderConfig(record.bytes, record.size, &config) != 1 || !config.sps ||
            config.numArrays != 3 || config.lengthSizeMinusOne != 3)
            std::abort();
    }
    FlvMemFree(record.bytes);
    InbandRecord avc;
    if (InbandBuildAvcRecord(payload, size, &avc) == INBAND_BUILT) {
        AvcDecoderConfig *config = AvcParseDecoderConfig(avc.bytes, avc.size);
        if (!config || config->numSps != avc.spsCount || config->numPps != avc.ppsCount)
            std::abort();
        AvcFreeDecoderConfig(config);
    }
    FlvMemFree(avc.bytes);
}

void ParseAll(const uint8_t *payload, uint32_t size) {
    BuildInband(payload, size);
    HevcDecoderConfig hevc;
    HevcSpsInfo sps;
    if (HevcParseDecoderConfig(payload, size, &hevc) == 1 && hevc.sps)
        HevcParseSps(hevc.sps, hevc.spsSize, &sps);
    HevcParseSps(payload, size, &sps);
    Av1CodecConfig av1;
    Av1SequenceHeader header;
    if (Av1ParseCodecConfig(payload, size, &av1) == 1)
        Av1FindSequenceHeader(av1.configObus, av1.configObusSize, &header);
    Av1FindSequenceHeader(payload, size, &header);
    Av1ParseSequenceHeader(payload, size, &header);
    Vp9CodecConfig vp9;
    Vp9ParseCodecConfig(payload, size, &vp9);
    Vp9FrameHeader frame;
    Vp9ParseKeyFrameHeader(payload, size, &frame);
    OpusHeadInfo opus;
    OpusParseHead(payload, size, &opus);
    FlacStreamInfo flac;
    FlacParseStreamInfo(payload, size, &flac);
    Ac3FrameInfo ac3;
    Ac3ParseFrameHeader(payload, size, &ac3);
    MpegAudioFrameHeader mp3;
    MpegAudioParseFrameHeader(payload, size, &mp3);
}

// Touches every byte, so a buffer shorter than it claims shows under the address sanitizer.
uint32_t Touch(const uint8_t *bytes, uint32_t size) {
    uint32_t sum = 0;
    for (uint32_t i = 0; bytes && i < size; ++i)
        sum = sum * 31 + bytes[i];
    return sum;
}

// Opens the file and touches the configuration records the description holds.
void OpenAndTouch(const std::vector<uint8_t> &file) {
    fixture::MemorySource source(file);
    const FlvByteSource byteSource = source.Source();
    FlvParser *parser = nullptr;
    const uint32_t opened = FlvOpen(&byteSource, &parser);
    if (opened != FLV_OK && opened != FLV_E_NO_STREAMS)
        std::abort();
    if (opened == FLV_OK) {
        FlvStreamInfo info;
        if (FlvGetStreamInfo(parser, &info) != FLV_OK)
            std::abort();
        volatile uint32_t sum = Touch(info.videoConfig, info.videoConfigSize) +
                                Touch(info.audioConfig, info.audioConfigSize);
        (void)sum;
        FlvFreeStreamInfo(&info);
    }
    FlvClose(parser);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The largest DataSize a tag can give, after the header byte and the FourCC.
    if (size < kPrefixSize || size - kPrefixSize > 0xFFFFFF - kPrefixSize)
        return 0;
    const uint8_t *payload = data + kPrefixSize;
    const uint32_t payloadSize = uint32_t(size - kPrefixSize);
    ParseAll(payload, payloadSize);
    const bool audio = data[0] == 'A';
    const fixture::Bytes bytes(payload, payload + payloadSize);
    OpenAndTouch(OneCodecFile(audio, data + 1, bytes, false));
    if (!audio)
        OpenAndTouch(OneCodecFile(false, data + 1, bytes, true));
    return 0;
}
