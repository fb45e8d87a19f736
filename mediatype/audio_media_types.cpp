/*
 * Builds DirectShow audio media types from FLV stream parameters and sizes the buffers of a
 * connected audio pin. The MP3, PCM and AAC builders start from WaveFormatFromInfo and lay out
 * their own format block, while the builders for the other codecs fill a WaveFormat that AddTypes
 * hands to AppendWaveFormatType. Both paths set the common fields in SetAudioFields and store the
 * type with AppendMediaType. A builder that adds two types remembers the list's length first and
 * cuts the list back to it on failure. AudioDecideBufferSize later reads the connected type's
 * format block back and passes a byte count to RequestBuffers.
 */
#include "mediatype/audio_media_types.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "mediatype/fourcc_subtype.h"
#include "mediatype/media_type_list.h"

namespace {

// These structs are copied into format blocks byte for byte and codec data starts at
// sizeof(WAVEFORMATEX), so padding to 20 bytes would shift everything after cbSize.
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is packed");
static_assert(sizeof(MPEGLAYER3WAVEFORMAT) == sizeof(WAVEFORMATEX) + MPEGLAYER3_WFX_EXTRA_BYTES,
              "MPEGLAYER3WAVEFORMAT is packed");

// The decoder delay in samples that MP3 encoders announce in their format blocks.
constexpr WORD kMp3CodecDelay = 1393;
// The bit rates an MP3 stream can have; anything else (such as a rate the metadata derived from
// a PCM-like sample size) is no MP3 bit rate.
constexpr uint32_t kMp3MinBitrate = 8000;
constexpr uint32_t kMp3MaxBitrate = 320000;

// The first frame header's bit rate; without one, the metadata's when it is one MP3 can have.
uint32_t Mp3Bitrate(const FlvStreamInfo &info) {
    if (info.audioFrame.bitrate != 0) {
        return info.audioFrame.bitrate;
    }
    // The metadata rate counts only when its flag is set and it lies in range: 128,000 passes,
    // 1,411,200 gives 0, which callers treat as unknown.
    if (!(info.flags & FLV_INFO_AUDIO_BITRATE) || info.audioBitrate < kMp3MinBitrate ||
        info.audioBitrate > kMp3MaxBitrate) {
        return 0;
    }
    return info.audioBitrate;
}

// The length of a frame without its padding byte, as the first frame header gives it; else
// MPEG-1 frames (32 kHz and up) hold 1152 samples, the lower rates of MPEG-2 and 2.5 hold 576.
// 0 when the bit rate is unknown.
WORD Mp3FrameSize(const FlvStreamInfo &info, uint32_t bitrate) {
    if (info.audioFrame.length != 0) {
        // A length that does not fit the WORD field is reported as 0 rather than cut to its low 16
        // bits.
        return info.audioFrame.length <= 0xFFFF ? WORD(info.audioFrame.length) : 0;
    }
    const uint32_t sampleRate = info.sampleRate;
    // Keeps a missing sample rate out of the division below.
    if (sampleRate == 0 || bitrate == 0) {
        return 0;
    }
    const uint64_t samplesPerFrame = sampleRate >= 32000 ? 1152 : 576;
    // 128,000 bit/s at 44,100 Hz gives 144 * 128,000 / 44,100 = 417 bytes; 64,000 bit/s at 24,000
    // Hz gives 72 * 64,000 / 24,000 = 192.
    const uint64_t size = samplesPerFrame / 8 * bitrate / sampleRate;
    return size <= 0xFFFF ? WORD(size) : 0;
}

// The fields every audio type takes from the stream description; the rest zero.
WAVEFORMATEX WaveFormatFromInfo(const FlvStreamInfo &info, WORD formatTag) {
    WAVEFORMATEX wfx;
    memset(&wfx, 0, sizeof(wfx));
    wfx.wFormatTag = formatTag;
    wfx.nChannels = WORD(info.channels);
    wfx.nSamplesPerSec = info.sampleRate;
    wfx.wBitsPerSample = WORD(info.bitsPerSample);
    return wfx;
}

// Sets everything except the format block, so it can run before or after the block is filled.
void SetAudioFields(CMediaType &mt, const GUID &subtype) {
    mt.SetType(&MEDIATYPE_Audio);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    mt.SetVariableSize();
    mt.SetSampleSize(0);
    mt.SetTemporalCompression(FALSE);
}

// One type whose format block is exactly the `size` bytes at `format`.
void AddFormatType(const BYTE *format, ULONG size, WORD formatTag, std::vector<CMediaType> &list,
                   HRESULT *result) {
    CMediaType mt;
    // The type needs its own copy of the block, because callers pass the address of a local struct
    // that is gone before the list is.
    if (!mt.SetFormat(format, size)) {
        *result = E_FAIL;
        return;
    }
    SetAudioFields(mt, FourccSubtype(formatTag));
    *result = AppendMediaType(list, mt) ? S_OK : E_FAIL;
}

// Only the bare struct is stored, so wfx.cbSize has to be 0; both callers get it that way from
// WaveFormatFromInfo.
void AddWaveFormatType(const WAVEFORMATEX &wfx, std::vector<CMediaType> &list, HRESULT *result) {
    AddFormatType(reinterpret_cast<const BYTE *>(&wfx), sizeof(wfx), wfx.wFormatTag, list, result);
}

constexpr uint32_t OPUS_OUTPUT_RATE = 48000;
constexpr uint32_t G711_RATE = 8000;
constexpr uint32_t SPEEX_WIDEBAND_RATE = 16000;
constexpr uint32_t FLAC_LARGEST_BLOCK = 65535;
constexpr uint32_t FLAC_STREAMINFO_BYTES = 34;
constexpr uint32_t FLAC_BLOCK_HEADER_BYTES = 4;

// Offers one format block under several subtypes, in the order given, all or nothing.
void AddTypes(const WaveFormat &format, const GUID *const *subtypes, size_t count,
              std::vector<CMediaType> &list, HRESULT *result) {
    const size_t start = list.size();
    for (size_t i = 0; i < count; ++i) {
        if (!AppendWaveFormatType(format, *subtypes[i], list)) {
            // Removes the types this call added before the failing one; entries that were in the
            // list earlier stay.
            list.erase(list.begin() + start, list.end());
            *result = E_FAIL;
            return;
        }
    }
    *result = S_OK;
}

void AddType(const WaveFormat &format, const GUID &subtype, std::vector<CMediaType> &list,
             HRESULT *result) {
    const GUID *subtypes[] = {&subtype};
    AddTypes(format, subtypes, 1, list, result);
}

// The largest frame a FLAC stream of these parameters can hold: every subframe verbatim (one
// bit more for a side channel), its header and the frame's header and footer.
uint64_t FlacFrameBound(const WAVEFORMATEX &wfx, const uint8_t *streamInfo, uint32_t size) {
    uint32_t largestBlock = FLAC_LARGEST_BLOCK;
    if (size >= 4) {
        // Bytes 2 and 3 of STREAMINFO hold the maximum block size, high byte first. If they are
        // absent or 0, the largest 16-bit value stands in, so the bound errs on the large side.
        const uint32_t maximum = uint32_t(streamInfo[2]) << 8 | streamInfo[3];
        if (maximum != 0) {
            largestBlock = maximum;
        }
    }
    const uint64_t bits = wfx.wBitsPerSample != 0 ? wfx.wBitsPerSample : 32;
    // Adding 7 rounds the bits up to whole bytes. For 16-bit stereo with blocks of 4,096 samples a
    // subframe takes 2 + 8,704 = 8,706 bytes, and the frame 18 + 2 * 8,706 = 17,430.
    const uint64_t subframe = 2 + (uint64_t(largestBlock) * (bits + 1) + 7) / 8;
    const uint64_t channels = wfx.nChannels != 0 ? wfx.nChannels : 8;
    return 18 + channels * subframe;
}

// The 34 bytes of STREAMINFO, also when the record keeps the "fLaC" marker or the metadata
// block header in front of them.
void BareStreamInfo(const uint8_t **data, uint32_t *size) {
    const uint8_t *p = *data;
    // A null pointer counts as length 0, so none of the checks below reads through it.
    uint32_t n = p != nullptr ? *size : 0;
    // The marker has to go first, since the block header is looked for at the start of what
    // remains. A 42-byte record shrinks to 38 here and to 34 below.
    if (n >= 4 && memcmp(p, "fLaC", 4) == 0) {
        p += 4;
        n -= 4;
    }
    // A metadata block header: type 0 (STREAMINFO), length 34.
    if (n >= FLAC_BLOCK_HEADER_BYTES + FLAC_STREAMINFO_BYTES && (p[0] & 0x7F) == 0 && p[1] == 0 &&
        p[2] == 0 && p[3] == FLAC_STREAMINFO_BYTES) {
        p += FLAC_BLOCK_HEADER_BYTES;
        n -= FLAC_BLOCK_HEADER_BYTES;
    }
    *data = p;
    *size = n > FLAC_STREAMINFO_BYTES ? FLAC_STREAMINFO_BYTES : n;
}

}  // namespace

bool AppendWaveFormatType(const WaveFormat &format, const GUID &subtype,
                          std::vector<CMediaType> &list) {
    // Without a pointer the stated size is ignored and the block ends after the WAVEFORMATEX.
    const uint32_t extraSize = format.extra != nullptr ? format.extraSize : 0;
    // cbSize is a WORD: 65,536 extra bytes would be announced as 0. This is a second cause of a
    // false result, besides failed allocation.
    if (extraSize > 0xFFFF) {
        return false;
    }
    WAVEFORMATEX wfx;
    memset(&wfx, 0, sizeof(wfx));
    wfx.wFormatTag = format.formatTag;
    wfx.nChannels = WORD(format.channels);
    wfx.nSamplesPerSec = format.sampleRate;
    wfx.nAvgBytesPerSec = format.avgBytesPerSec;
    wfx.nBlockAlign = WORD(format.blockAlign);
    wfx.wBitsPerSample = WORD(format.bitsPerSample);
    wfx.cbSize = WORD(extraSize);

    CMediaType mt;
    // The block belongs to mt, so the early returns have nothing to release.
    BYTE *block = mt.AllocFormatBuffer(ULONG(sizeof(wfx) + extraSize));
    if (block == nullptr) {
        return false;
    }
    memcpy(block, &wfx, sizeof(wfx));
    if (extraSize != 0) {
        memcpy(block + sizeof(wfx), format.extra, extraSize);
    }
    // The subtype comes from the caller and need not match the format tag; the AC-3 and Dolby
    // Digital Plus builders depend on that.
    SetAudioFields(mt, subtype);
    return AppendMediaType(list, mt);
}

void AddOpusMediaTypes(uint32_t channels, const uint8_t *opusHead, uint32_t opusHeadSize,
                       std::vector<CMediaType> &list, HRESULT *result) {
    // The values follow WaveFormat's field order: bits per sample 0, block align 1, average bytes
    // 0, then the extra bytes.
    const WaveFormat format = {WAVE_FORMAT_OPUS, channels,    OPUS_OUTPUT_RATE, 0, 1, 0,
                               opusHead,         opusHeadSize};
    AddType(format, FourccSubtype(WAVE_FORMAT_OPUS), list, result);
}

void AddFlacMediaTypes(uint32_t sampleRate, uint32_t channels, uint32_t bitsPerSample,
                       const uint8_t *streamInfo, uint32_t streamInfoSize,
                       std::vector<CMediaType> &list, HRESULT *result) {
    // Has to run before the WaveFormat is built, which takes over the adjusted pointer and size.
    BareStreamInfo(&streamInfo, &streamInfoSize);
    const WaveFormat format = {WAVE_FORMAT_FLAC, channels,      sampleRate, bitsPerSample, 1, 0,
                               streamInfo,       streamInfoSize};
    AddType(format, FourccSubtype(WAVE_FORMAT_FLAC), list, result);
}

void AddAc3MediaTypes(uint32_t sampleRate, uint32_t channels, std::vector<CMediaType> &list,
                      HRESULT *result) {
    const WaveFormat format = {WAVE_FORMAT_DVM, channels, sampleRate, 0, 1, 0, nullptr, 0};
    const GUID dvm = FourccSubtype(WAVE_FORMAT_DVM);
    // Both types carry the same format block and differ only in subtype. The array holds
    // addresses, hence the named local for the computed GUID.
    const GUID *subtypes[] = {&MEDIASUBTYPE_DOLBY_AC3, &dvm};
    AddTypes(format, subtypes, 2, list, result);
}

void AddEac3MediaTypes(uint32_t sampleRate, uint32_t channels, std::vector<CMediaType> &list,
                       HRESULT *result) {
    // The format tag names no codec here, so a decoder has to recognise the stream by the subtype.
    const WaveFormat format = {WAVE_FORMAT_UNKNOWN, channels, sampleRate, 0, 1, 0, nullptr, 0};
    AddType(format, MEDIASUBTYPE_DOLBY_DDPLUS_AUDIO, list, result);
}

void AddG711MediaTypes(WORD formatTag, uint32_t channels, std::vector<CMediaType> &list,
                       HRESULT *result) {
    // Stereo gives a block align of 2 and 16,000 bytes per second.
    const WaveFormat format = {formatTag, channels, G711_RATE, 8, channels, G711_RATE * channels,
                               nullptr,   0};
    AddType(format, FourccSubtype(formatTag), list, result);
}

void AddSpeexMediaTypes(uint32_t channels, std::vector<CMediaType> &list, HRESULT *result) {
    const WaveFormat format = {
        WAVE_FORMAT_SPEEX_VOICE, channels, SPEEX_WIDEBAND_RATE, 16, 1, 0, nullptr, 0};
    AddType(format, FourccSubtype(WAVE_FORMAT_SPEEX_VOICE), list, result);
}

// The first frame header's rate, channels and bit rate; without one, the tag's rate and
// channels alone.
WAVEFORMATEX Mp3WaveFormat(const FlvStreamInfo &info) {
    WAVEFORMATEX wfx = WaveFormatFromInfo(info, WAVE_FORMAT_MPEGLAYER3);
    // A nonzero frame length marks a parsed frame header. Without one the average byte rate stays
    // 0, even when the metadata has a bit rate.
    if (info.audioFrame.length != 0) {
        wfx.nChannels = WORD(info.audioFrame.channels);
        wfx.nSamplesPerSec = info.audioFrame.sampleRate;
        wfx.nAvgBytesPerSec = info.audioFrame.bitrate / 8;
    }
    return wfx;
}

void AddMp3MediaType(const FlvStreamInfo &info, std::vector<CMediaType> &list, HRESULT *result) {
    const uint32_t bitrate = Mp3Bitrate(info);
    MPEGLAYER3WAVEFORMAT mp3;
    memset(&mp3, 0, sizeof(mp3));
    mp3.wfx = Mp3WaveFormat(info);
    // Replaces the value from Mp3WaveFormat, because Mp3Bitrate can also fall back on the
    // metadata.
    mp3.wfx.nAvgBytesPerSec = bitrate / 8;
    mp3.wfx.nBlockAlign = 1;
    mp3.wfx.wBitsPerSample = 0;
    // Counts only the bytes behind the WAVEFORMATEX, not the whole struct.
    mp3.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
    mp3.wID = MPEGLAYER3_ID_MPEG;
    // Says that frames are padded as needed to hold the average bit rate, which is why nBlockSize
    // leaves the padding byte out.
    mp3.fdwFlags = MPEGLAYER3_FLAG_PADDING_ISO;
    mp3.nBlockSize = Mp3FrameSize(info, bitrate);
    mp3.nFramesPerBlock = 1;
    mp3.nCodecDelay = kMp3CodecDelay;

    const size_t start = list.size();
    AddFormatType(reinterpret_cast<const BYTE *>(&mp3), sizeof(mp3), WAVE_FORMAT_MPEGLAYER3, list,
                  result);
    if (*result == S_OK) {
        // Built afresh instead of reusing mp3.wfx, whose cbSize announces extra bytes that this
        // shorter block lacks.
        AddWaveFormatType(Mp3WaveFormat(info), list, result);
    }
    if (*result != S_OK) {
        list.erase(list.begin() + start, list.end());
    }
}

void AddPcmMediaType(const FlvStreamInfo &info, std::vector<CMediaType> &list, HRESULT *result) {
    WAVEFORMATEX wfx = WaveFormatFromInfo(info, WAVE_FORMAT_PCM);
    // Must precede the byte rate, which uses it: 16-bit stereo gives 16 * 2 / 8 = 4, and at 44,100
    // Hz 176,400 bytes per second.
    wfx.nBlockAlign = WORD(uint32_t(wfx.wBitsPerSample) * wfx.nChannels / 8);
    wfx.nAvgBytesPerSec = DWORD(wfx.nSamplesPerSec * uint32_t(wfx.nBlockAlign));
    AddWaveFormatType(wfx, list, result);
}

void AddAacMediaTypes(const FlvStreamInfo &info, std::vector<CMediaType> &list, HRESULT *result) {
    const uint32_t configSize = info.audioConfig != nullptr ? info.audioConfigSize : 0;
    // Keeps the sum below from wrapping to a block smaller than the data copied into it.
    if (configSize > std::numeric_limits<ULONG>::max() - sizeof(WAVEFORMATEX)) {
        *result = E_FAIL;
        return;
    }
    const ULONG blockSize = ULONG(sizeof(WAVEFORMATEX) + configSize);

    CMediaType mt;
    BYTE *block = mt.AllocFormatBuffer(blockSize);
    if (block == nullptr) {
        *result = E_FAIL;
        return;
    }
    memset(block, 0, blockSize);
    WAVEFORMATEX *wfx = reinterpret_cast<WAVEFORMATEX *>(block);
    *wfx = WaveFormatFromInfo(info, WAVE_FORMAT_UNKNOWN);
    wfx->nBlockAlign = 1;
    wfx->cbSize = WORD(configSize);
    if (configSize != 0) {
        memcpy(block + sizeof(WAVEFORMATEX), info.audioConfig, configSize);
    }
    SetAudioFields(mt, FourccSubtype(FOURCC_MP4A));

    const size_t start = list.size();
    bool appended = AppendMediaType(list, mt);
    if (appended) {
        const GUID rawAac = FourccSubtype(WAVE_FORMAT_RAW_AAC1);
        // wfx points into mt's own block, so this retags mt for the second type. The entry already
        // in the list is a separate copy and keeps format tag 0.
        wfx->wFormatTag = WAVE_FORMAT_RAW_AAC1;
        mt.SetSubtype(&rawAac);
        appended = AppendMediaType(list, mt);
    }
    if (!appended) {
        list.erase(list.begin() + start, list.end());
        *result = E_FAIL;
        return;
    }
    *result = S_OK;
}

HRESULT AudioDecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request,
                              const CMediaType &connected) {
    if (allocator == nullptr || request == nullptr) {
        return E_POINTER;
    }
    // The cast below and the subtraction for the extra size both rely on at least a full
    // WAVEFORMATEX being there.
    if (connected.Format() == nullptr || connected.FormatLength() < sizeof(WAVEFORMATEX)) {
        return E_FAIL;
    }
    const WAVEFORMATEX *wfx = reinterpret_cast<const WAVEFORMATEX *>(connected.Format());
    // 16-bit samples whatever wBitsPerSample says: two bytes per channel and sample.
    uint64_t need = uint64_t(wfx->nChannels) * wfx->nSamplesPerSec * 2;
    if (wfx->wFormatTag == WAVE_FORMAT_FLAC) {
        const uint32_t extraSize = connected.FormatLength() - ULONG(sizeof(WAVEFORMATEX));
        // The smaller of the bytes present and cbSize limits what is read. Mono 24-bit at 8,000 Hz
        // with no STREAMINFO needs 16,000 bytes for a second, but 204,817 for a frame.
        const uint64_t frame = FlacFrameBound(*wfx, connected.Format() + sizeof(WAVEFORMATEX),
                                              extraSize < wfx->cbSize ? extraSize : wfx->cbSize);
        need = frame > need ? frame : need;
    }
    return RequestBuffers(allocator, request, need);
}
