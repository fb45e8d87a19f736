// The input as the data of an enhanced sequence start or frame: a kind byte, the FourCC, then the
// payload. Every codec parser of the enhanced layouts reads the payload, and the probe's
// handlers take it as a sequence start and as a frame of that codec.
#include <cstddef>
#include <cstdint>

#include "codec/audio_configs.h"
#include "codec/av1_config.h"
#include "codec/hevc_config.h"
#include "codec/vp9_config.h"
#include "engine/flv.h"
#include "engine/sequence_headers.h"

namespace {

constexpr size_t kPrefixSize = 5;

void ParseAll(const uint8_t *payload, uint32_t size) {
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kPrefixSize || size - kPrefixSize > UINT32_MAX)
        return 0;
    const uint32_t fourCc =
        uint32_t(data[1]) << 24 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 8 | data[4];
    const uint8_t *payload = data + kPrefixSize;
    const uint32_t payloadSize = uint32_t(size - kPrefixSize);
    ParseAll(payload, payloadSize);

    FlvParser parser = {};
    parser.deliveryCodec = fourCc;
    if (data[0] == 'A') {
        FlvOnAudioConfiguration(payload, payloadSize, 1, 0, &parser);
        FlvOnAudioConfiguration(payload, payloadSize, 0, 0, &parser);
        FlvOnChannelConfiguration(&parser, payload, payloadSize);
    } else {
        FlvOnVideoConfiguration(payload, payloadSize, FLV_FRAME_KEY, 1, 0, &parser);
        FlvOnVideoConfiguration(payload, payloadSize, FLV_FRAME_KEY, 0, 0, &parser);
    }
    FlvClose(&parser);
    return 0;
}
