#include "mediatype/audio_media_types.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "mediatype/fourcc_subtype.h"
#include "mediatype/media_type_list.h"

namespace {

static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is packed");
static_assert(sizeof(MPEGLAYER3WAVEFORMAT) == sizeof(WAVEFORMATEX) + MPEGLAYER3_WFX_EXTRA_BYTES,
              "MPEGLAYER3WAVEFORMAT is packed");

// The decoder delay in samples that MP3 encoders announce in their format blocks.
constexpr WORD kMp3CodecDelay = 1393;
// The bit rates an MP3 stream can have; anything else (such as a rate the metadata derived from
// a PCM-like sample size) is no MP3 bit rate.
constexpr uint32_t kMp3MinBitrate = 8000;
constexpr uint32_t kMp3MaxBitrate = 320000;

uint32_t Mp3Bitrate(const FlvStreamInfo &info) {
    if (!(info.flags & FLV_INFO_AUDIO_BITRATE) || info.audioBitrate < kMp3MinBitrate ||
        info.audioBitrate > kMp3MaxBitrate) {
        return 0;
    }
    return info.audioBitrate;
}

// The length of a frame without its padding byte: MPEG-1 frames (32 kHz and up) hold 1152
// samples, the lower rates of MPEG-2 and 2.5 hold 576. 0 when the bit rate is unknown.
WORD Mp3FrameSize(uint32_t sampleRate, uint32_t bitrate) {
    if (sampleRate == 0 || bitrate == 0) {
        return 0;
    }
    const uint64_t samplesPerFrame = sampleRate >= 32000 ? 1152 : 576;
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
    if (!mt.SetFormat(format, size)) {
        *result = E_FAIL;
        return;
    }
    SetAudioFields(mt, FourccSubtype(formatTag));
    *result = AppendMediaType(list, mt) ? S_OK : E_FAIL;
}

void AddWaveFormatType(const WAVEFORMATEX &wfx, std::vector<CMediaType> &list, HRESULT *result) {
    AddFormatType(reinterpret_cast<const BYTE *>(&wfx), sizeof(wfx), wfx.wFormatTag, list, result);
}

}  // namespace

void AddMp3MediaType(const FlvStreamInfo &info, std::vector<CMediaType> &list, HRESULT *result) {
    const uint32_t bitrate = Mp3Bitrate(info);
    MPEGLAYER3WAVEFORMAT mp3;
    memset(&mp3, 0, sizeof(mp3));
    mp3.wfx = WaveFormatFromInfo(info, WAVE_FORMAT_MPEGLAYER3);
    mp3.wfx.nAvgBytesPerSec = bitrate / 8;
    mp3.wfx.nBlockAlign = 1;
    mp3.wfx.wBitsPerSample = 0;
    mp3.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
    mp3.wID = MPEGLAYER3_ID_MPEG;
    mp3.fdwFlags = MPEGLAYER3_FLAG_PADDING_ISO;
    mp3.nBlockSize = Mp3FrameSize(info.sampleRate, bitrate);
    mp3.nFramesPerBlock = 1;
    mp3.nCodecDelay = kMp3CodecDelay;

    const size_t start = list.size();
    AddFormatType(reinterpret_cast<const BYTE *>(&mp3), sizeof(mp3), WAVE_FORMAT_MPEGLAYER3, list,
                  result);
    if (*result == S_OK) {
        AddWaveFormatType(WaveFormatFromInfo(info, WAVE_FORMAT_MPEGLAYER3), list, result);
    }
    if (*result != S_OK) {
        list.erase(list.begin() + start, list.end());
    }
}

void AddPcmMediaType(const FlvStreamInfo &info, std::vector<CMediaType> &list, HRESULT *result) {
    WAVEFORMATEX wfx = WaveFormatFromInfo(info, WAVE_FORMAT_PCM);
    wfx.nBlockAlign = WORD(uint32_t(wfx.wBitsPerSample) * wfx.nChannels / 8);
    wfx.nAvgBytesPerSec = DWORD(wfx.nSamplesPerSec * uint32_t(wfx.nBlockAlign));
    AddWaveFormatType(wfx, list, result);
}

void AddAacMediaTypes(const FlvStreamInfo &info, std::vector<CMediaType> &list, HRESULT *result) {
    const uint32_t configSize = info.aacConfig != nullptr ? info.aacConfigSize : 0;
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
        memcpy(block + sizeof(WAVEFORMATEX), info.aacConfig, configSize);
    }
    SetAudioFields(mt, FourccSubtype(FOURCC_MP4A));

    const size_t start = list.size();
    bool appended = AppendMediaType(list, mt);
    if (appended) {
        const GUID rawAac = FourccSubtype(WAVE_FORMAT_RAW_AAC1);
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
    if (connected.Format() == nullptr || connected.FormatLength() < sizeof(WAVEFORMATEX)) {
        return E_FAIL;
    }
    const WAVEFORMATEX *wfx = reinterpret_cast<const WAVEFORMATEX *>(connected.Format());
    // 16-bit samples whatever wBitsPerSample says: two bytes per channel and sample.
    const uint64_t need = uint64_t(wfx->nChannels) * wfx->nSamplesPerSec * 2;
    return RequestBuffers(allocator, request, need);
}
