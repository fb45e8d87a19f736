#include "mediatype/audio_media_types.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "mediatype/fourcc_subtype.h"
#include "mediatype/media_type_list.h"

namespace {

static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is packed");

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

// One type whose format block is exactly `wfx`.
void AddWaveFormatType(const WAVEFORMATEX &wfx, std::vector<CMediaType> &list, HRESULT *result) {
    CMediaType mt;
    if (!mt.SetFormat(reinterpret_cast<const BYTE *>(&wfx), sizeof(wfx))) {
        *result = E_FAIL;
        return;
    }
    SetAudioFields(mt, FourccSubtype(wfx.wFormatTag));
    *result = AppendMediaType(list, mt) ? S_OK : E_FAIL;
}

}  // namespace

void AddMp3MediaType(const FlvStreamInfo &info, std::vector<CMediaType> &list, HRESULT *result) {
    AddWaveFormatType(WaveFormatFromInfo(info, WAVE_FORMAT_MPEGLAYER3), list, result);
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
