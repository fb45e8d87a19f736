// H.264 parameter sets as x264 writes them and the frames that carry them in-band, for the
// tests and seeds of streams without a sequence header. Header-only.
#ifndef OSTREL_TESTS_SUPPORT_INBAND_FRAMES_H
#define OSTREL_TESTS_SUPPORT_INBAND_FRAMES_H

#include <cstdint>
#include <vector>

namespace fixture {

// x264's SPS and PPS for 320x240 High 4:2:0 8-bit, and the avcC ffmpeg's FLV muxer writes for
// them.
inline const std::vector<uint8_t> kX264Sps = {
    0x67, 0x64, 0x00, 0x0d, 0xac, 0xd9, 0x41, 0x41, 0xfb, 0x01, 0x10, 0x00, 0x00,
    0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0x20, 0xf1, 0x42, 0x99, 0x60,
};
inline const std::vector<uint8_t> kX264Pps = {
    0x68,
    0xef,
    0x8f,
    0xcb,
};
inline const std::vector<uint8_t> kX264Record = {
    0x01, 0x64, 0x00, 0x0d, 0xff, 0xe1, 0x00, 0x19, 0x67, 0x64, 0x00, 0x0d, 0xac, 0xd9, 0x41,
    0x41, 0xfb, 0x01, 0x10, 0x00, 0x00, 0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0x20, 0xf1,
    0x42, 0x99, 0x60, 0x01, 0x00, 0x04, 0x68, 0xef, 0x8f, 0xcb, 0xfd, 0xf8, 0xf8, 0x00,
};
inline const std::vector<uint8_t> kAvcIdrSlice = {0x65, 0x88, 0x84, 0x00, 0x33, 0xff};

// NAL units each after a 4-byte big-endian length, as FLV muxers write a frame.
inline std::vector<uint8_t> NalFrame(const std::vector<std::vector<uint8_t>> &units) {
    std::vector<uint8_t> frame;
    for (const std::vector<uint8_t> &unit : units) {
        const uint32_t size = uint32_t(unit.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            frame.push_back(uint8_t(size >> shift));
        frame.insert(frame.end(), unit.begin(), unit.end());
    }
    return frame;
}

// An H.264 key frame that repeats x264's parameter sets before its slice.
inline std::vector<uint8_t> AvcInbandKeyFrame() {
    return NalFrame({kX264Sps, kX264Pps, kAvcIdrSlice});
}

}  // namespace fixture

#endif
