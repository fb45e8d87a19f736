/*
 * Turns the raw bytes that describe an Opus, FLAC or AC-3/E-AC-3 stream into plain structs. Each
 * parser stands alone: it checks pointers and size, zeroes its output and returns 1 or 0. A
 * rejection found after the zeroing leaves the struct partly filled, so its fields count only
 * after a 1. Opus and FLAC fields sit at fixed byte offsets and are read directly. AC-3 fields
 * shift with the channel mode, so that header goes through a bit reader.
 */
#include "codec/audio_configs.h"

#include <cstdint>
#include <cstring>

#include "codec/bit_reader.h"

namespace {

constexpr uint32_t kOpusHeadSize = 19;
constexpr uint32_t kOpusMappingTableOffset = 21;
constexpr uint32_t kFlacBlockHeaderSize = 4;
constexpr uint32_t kFlacStreamInfoType = 0;
constexpr uint32_t kAc3SyncWord = 0x0B77;
// Seven bytes are exactly what the longest AC-3 path reads: with acmod 5 or 7 both mix level
// fields are present and lfeon is bit 56.
constexpr uint32_t kAc3HeaderSize = 7;
constexpr uint32_t kAc3MaxBsid = 10;
constexpr uint32_t kEac3MinBsid = 11;
constexpr uint32_t kEac3MaxBsid = 16;

const uint32_t kAc3Rates[3] = {48000, 44100, 32000};
const uint32_t kEac3ReducedRates[3] = {24000, 22050, 16000};
const uint32_t kAc3ChannelsByMode[8] = {2, 1, 2, 3, 3, 4, 4, 5};
// kbit/s by frmsizecod / 2.
const uint32_t kAc3Bitrates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                   192, 224, 256, 320, 384, 448, 512, 576, 640};
// 16-bit words per frame at 48 kHz by frmsizecod / 2; 44.1 kHz adds a word for odd codes.
const uint32_t kAc3Words48k[19] = {64,  80,  96,  112, 128, 160, 192,  224,  256, 320,
                                   384, 448, 512, 640, 768, 896, 1024, 1152, 1280};

uint32_t ReadLe16(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

uint32_t ReadLe32(const uint8_t *p) {
    return ReadLe16(p) | ReadLe16(p + 2) << 16;
}

uint32_t ReadBe24(const uint8_t *p) {
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// The sample rate and frame size of an AC-3 header's fscod and frmsizecod; 0 rate when invalid.
void SetAc3RateAndSize(uint32_t fscod, uint32_t frmsizecod, Ac3FrameInfo *frame) {
    // Leaving early keeps the zero sampleRate from the caller's memset, which Ac3ParseFrameHeader
    // then rejects. The limit of 37 keeps the halved code within the 19-entry tables.
    if (fscod > 2 || frmsizecod > 37)
        return;
    frame->sampleRate = kAc3Rates[fscod];
    uint32_t index = frmsizecod >> 1;
    frame->bitrate = kAc3Bitrates[index] * 1000;
    // The table holds 48 kHz sizes, and a lower rate needs more words for the same bitrate. With
    // fscod 1 and frmsizecod 21, index 10 gives 192 kbit/s and 384 words; 384 * 48000 / 44100
    // truncates to 417, the odd code makes it 418, so the frame is 836 bytes. With fscod 2 the
    // same index gives 576 words, or 1152 bytes.
    uint32_t words = kAc3Words48k[index];
    if (fscod == 1)
        words = words * 48000 / 44100 + (frmsizecod & 1);
    else if (fscod == 2)
        words = words * 3 / 2;
    frame->frameSize = words * 2;
}

}  // namespace

int32_t OpusParseHead(const uint8_t *data, uint32_t size, OpusHeadInfo *head) {
    if (!data || !head || size < kOpusHeadSize || std::memcmp(data, "OpusHead", 8) != 0)
        return 0;
    std::memset(head, 0, sizeof *head);
    head->version = data[8];
    head->channels = data[9];
    head->preSkip = ReadLe16(data + 10);
    head->inputSampleRate = ReadLe32(data + 12);
    // The cast to int16_t restores the sign before widening: 0xFF00 becomes -256, which is -1 dB
    // in Q7.8.
    head->outputGain = int16_t(ReadLe16(data + 16));
    head->mappingFamily = data[18];
    if (head->version > 15 || head->channels == 0)
        return 0;
    // Family 0 has no mapping table, so the counts are derived: one stream, coupled for stereo
    // (coupledCount 1) and uncoupled for mono (0).
    if (head->mappingFamily == 0) {
        if (head->channels > 2)
            return 0;
        head->streamCount = 1;
        head->coupledCount = head->channels - 1;
        return 1;
    }
    // The table is two count bytes and one byte per channel, so six channels need 27 bytes in all.
    if (size < kOpusMappingTableOffset + head->channels)
        return 0;
    head->streamCount = data[19];
    head->coupledCount = data[20];
    return head->streamCount > 0 && head->coupledCount <= head->streamCount ? 1 : 0;
}

int32_t FlacParseStreamInfo(const uint8_t *data, uint32_t size, FlacStreamInfo *info) {
    if (!data || !info)
        return 0;
    std::memset(info, 0, sizeof *info);
    if (size >= 4 && std::memcmp(data, "fLaC", 4) == 0) {
        data += 4;
        size -= 4;
    }
    // A block header is told from bare STREAMINFO by its room: one is 38 bytes at least.
    if (size >= kFlacBlockHeaderSize + FLAC_STREAMINFO_SIZE &&
        (data[0] & 0x7F) == kFlacStreamInfoType && ReadBe24(data + 1) == FLAC_STREAMINFO_SIZE) {
        data += kFlacBlockHeaderSize;
        size -= kFlacBlockHeaderSize;
    }
    if (size < FLAC_STREAMINFO_SIZE)
        return 0;
    info->minBlockSize = uint32_t(data[0]) << 8 | data[1];
    info->maxBlockSize = uint32_t(data[2]) << 8 | data[3];
    uint64_t packed = 0;  // bytes 10 to 17: rate 20, channels 3, bits 5, total samples 36
    for (uint32_t i = 10; i < 18; ++i)
        packed = packed << 8 | data[i];
    // The four fields fill the 64 bits exactly, so each shift is the total width of the fields
    // after it: 36, 36 + 5 and 36 + 5 + 3. Channels and bits are stored minus one: 1 and 15 mean
    // 16-bit stereo.
    info->sampleRate = uint32_t(packed >> 44);
    info->channels = uint32_t((packed >> 41) & 7) + 1;
    info->bitsPerSample = uint32_t((packed >> 36) & 0x1F) + 1;
    // FLAC uses 0 here for an unknown length, so a zero total is not rejected.
    info->totalSamples = packed & 0xFFFFFFFFFull;
    return info->sampleRate != 0 && info->bitsPerSample >= 4 ? 1 : 0;
}

int32_t Ac3ParseFrameHeader(const uint8_t *data, uint32_t size, Ac3FrameInfo *frame) {
    if (!data || !frame || size < kAc3HeaderSize)
        return 0;
    std::memset(frame, 0, sizeof *frame);
    BitReader r;
    BitReaderInit(&r, data, size);
    if (BitReaderGet(&r, 16) != kAc3SyncWord)
        return 0;
    // The layout of the preceding bytes depends on bsid, but bsid itself is in the top five bits
    // of byte 5 in both formats. It is therefore peeked from the data without moving the reader.
    frame->bsid = (data[5] >> 3) & 0x1F;
    if (frame->bsid <= kAc3MaxBsid) {
        BitReaderGet(&r, 16);  // crc1
        uint32_t fscod = BitReaderGet(&r, 2);
        uint32_t frmsizecod = BitReaderGet(&r, 6);
        BitReaderGet(&r, 8);  // bsid, bsmod
        frame->acmod = BitReaderGet(&r, 3);
        // The optional fields must be consumed exactly, or lfeOn would be taken from the wrong
        // bit. An odd acmod other than 1 has a centre channel, and bit 2 of acmod means surround
        // channels.
        if ((frame->acmod & 1) && frame->acmod != 1)
            BitReaderGet(&r, 2);  // cmixlev
        if (frame->acmod & 4)
            BitReaderGet(&r, 2);  // surmixlev
        if (frame->acmod == 2)
            BitReaderGet(&r, 2);  // dsurmod
        frame->lfeOn = BitReaderGet(&r, 1);
        SetAc3RateAndSize(fscod, frmsizecod, frame);
    } else if (frame->bsid >= kEac3MinBsid && frame->bsid <= kEac3MaxBsid) {
        frame->isEac3 = 1;
        BitReaderGet(&r, 5);  // strmtyp, substreamid
        // The field is the frame length in 16-bit words minus one: 767 gives 1536 bytes.
        frame->frameSize = (BitReaderGet(&r, 11) + 1) * 2;
        uint32_t fscod = BitReaderGet(&r, 2);
        uint32_t code = BitReaderGet(&r, 2);  // fscod2 or numblkscod
        // An fscod of 3 turns the next two bits into an index of the halved rates. Index 3 has no
        // rate and yields 0, which the check below rejects.
        if (fscod == 3)
            frame->sampleRate = code < 3 ? kEac3ReducedRates[code] : 0;
        else
            frame->sampleRate = kAc3Rates[fscod];
        frame->acmod = BitReaderGet(&r, 3);
        frame->lfeOn = BitReaderGet(&r, 1);
    } else {
        return 0;
    }
    if (frame->sampleRate == 0)
        return 0;
    frame->channels = kAc3ChannelsByMode[frame->acmod] + frame->lfeOn;
    return 1;
}
