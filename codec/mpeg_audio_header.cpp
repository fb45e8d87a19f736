#include "codec/mpeg_audio_header.h"

namespace {

// kbit/s by bitrate index 1 to 14; index 0 (free format) and 15 are no rate.
constexpr uint16_t kMpeg1Bitrates[3][14] = {
    {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
};
// MPEG-2 and 2.5: layer I, then layers II and III, which share one table.
constexpr uint16_t kMpeg2Bitrates[2][14] = {
    {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
constexpr uint32_t kMpeg1Rates[3] = {44100, 48000, 32000};

}  // namespace

int32_t MpegAudioParseFrameHeader(const uint8_t *data, uint32_t size,
                                  MpegAudioFrameHeader *header) {
    if (!data || !header || size < MPEG_AUDIO_HEADER_SIZE)
        return 0;
    // Eleven sync bits.
    if (data[0] != 0xFF || (data[1] & 0xE0) != 0xE0)
        return 0;
    const uint32_t versionBits = (data[1] >> 3) & 3;  // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
    const uint32_t layerBits = (data[1] >> 1) & 3;    // 0 reserved, 1 layer III ... 3 layer I
    const uint32_t bitrateIndex = data[2] >> 4;
    const uint32_t rateIndex = (data[2] >> 2) & 3;
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 ||
        rateIndex == 3)
        return 0;
    MpegAudioFrameHeader out = {};
    out.version = versionBits == 3   ? MPEG_AUDIO_VERSION_1
                  : versionBits == 2 ? MPEG_AUDIO_VERSION_2
                                     : MPEG_AUDIO_VERSION_2_5;
    out.layer = 4 - layerBits;
    const bool mpeg1 = out.version == MPEG_AUDIO_VERSION_1;
    const uint32_t kbits = mpeg1 ? kMpeg1Bitrates[out.layer - 1][bitrateIndex - 1]
                                 : kMpeg2Bitrates[out.layer == 1 ? 0 : 1][bitrateIndex - 1];
    out.bitrate = kbits * 1000;
    // MPEG-2 halves the MPEG-1 rates, MPEG-2.5 quarters them.
    out.sampleRate = kMpeg1Rates[rateIndex] >> (out.version - 1);
    out.padding = (data[2] >> 1) & 1;
    out.channelMode = data[3] >> 6;
    out.channels = out.channelMode == MPEG_AUDIO_MONO ? 1 : 2;
    // Layer I counts its length in 4-byte slots; the lower rates' layer III frames hold half
    // the samples of MPEG-1's.
    if (out.layer == 1) {
        out.samplesPerFrame = 384;
        out.frameLength = 12 * out.bitrate / out.sampleRate * 4;
    } else {
        out.samplesPerFrame = out.layer == 3 && !mpeg1 ? 576 : 1152;
        out.frameLength = out.samplesPerFrame / 8 * out.bitrate / out.sampleRate;
    }
    *header = out;
    return 1;
}
