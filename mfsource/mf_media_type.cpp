#include "mfsource/mf_media_type.h"

namespace {

class CAttributeWriter {
public:
    explicit CAttributeWriter(IMFMediaType *type) : m_pType(type) {}

    void Guid(REFGUID key, REFGUID value) { Keep(m_pType->SetGUID(key, value)); }
    void Number(REFGUID key, uint32_t value) {
        if (value != 0) {
            Keep(m_pType->SetUINT32(key, value));
        }
    }
    void Ratio(REFGUID key, uint32_t high, uint32_t low) {
        if (high != 0 && low != 0) {
            Keep(m_pType->SetUINT64(key, uint64_t(high) << 32 | low));
        }
    }
    void Blob(REFGUID key, const std::vector<uint8_t> &bytes) {
        if (!bytes.empty()) {
            Keep(m_pType->SetBlob(key, bytes.data(), UINT32(bytes.size())));
        }
    }
    void Always(REFGUID key, uint32_t value) { Keep(m_pType->SetUINT32(key, value)); }
    void Flag(REFGUID key, bool value) { Always(key, value ? TRUE : FALSE); }

    HRESULT Result() const { return m_hr; }

private:
    void Keep(HRESULT hr) {
        if (SUCCEEDED(m_hr) && FAILED(hr)) {
            m_hr = hr;
        }
    }

    IMFMediaType *const m_pType;
    HRESULT m_hr = S_OK;
};

}  // namespace

HRESULT CreateMfMediaType(const MfFunctions &mf, const MfMediaTypeValues &values,
                          IMFMediaType **type) {
    *type = nullptr;
    IMFMediaType *created = nullptr;
    HRESULT hr = mf.CreateMediaType(&created);
    if (FAILED(hr)) {
        return hr;
    }
    CAttributeWriter write(created);
    write.Guid(MF_MT_MAJOR_TYPE, values.majorType);
    write.Guid(MF_MT_SUBTYPE, values.subtype);
    if (values.majorType == MFMediaType_Video) {
        write.Ratio(MF_MT_FRAME_SIZE, values.width, values.height);
        write.Ratio(MF_MT_FRAME_RATE, values.frameRateNumerator, values.frameRateDenominator);
        write.Ratio(MF_MT_PIXEL_ASPECT_RATIO, values.pixelAspectX, values.pixelAspectY);
        write.Number(MF_MT_INTERLACE_MODE, values.interlaceMode);
        write.Number(MF_MT_VIDEO_PRIMARIES, values.primaries);
        write.Number(MF_MT_TRANSFER_FUNCTION, values.transferFunction);
        write.Number(MF_MT_YUV_MATRIX, values.yuvMatrix);
        write.Number(MF_MT_VIDEO_NOMINAL_RANGE, values.nominalRange);
        write.Number(MF_MT_MPEG2_PROFILE, values.profile);
        write.Number(MF_MT_MPEG2_LEVEL, values.level);
        write.Blob(MF_MT_MPEG_SEQUENCE_HEADER, values.sequenceHeader);
        write.Flag(MF_MT_ALL_SAMPLES_INDEPENDENT, false);
        write.Flag(MF_MT_COMPRESSED, true);
    } else {
        write.Number(MF_MT_AUDIO_NUM_CHANNELS, values.channels);
        write.Number(MF_MT_AUDIO_SAMPLES_PER_SECOND, values.samplesPerSecond);
        write.Number(MF_MT_AUDIO_BITS_PER_SAMPLE, values.bitsPerSample);
        write.Number(MF_MT_AUDIO_BLOCK_ALIGNMENT, values.blockAlignment);
        write.Number(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, values.avgBytesPerSecond);
        write.Number(MF_MT_AUDIO_CHANNEL_MASK, values.channelMask);
        if (values.aacPayload) {
            write.Always(MF_MT_AAC_PAYLOAD_TYPE, values.aacPayloadType);
            write.Number(MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION, values.aacProfileLevel);
        }
        write.Flag(MF_MT_ALL_SAMPLES_INDEPENDENT, true);
        write.Flag(MF_MT_COMPRESSED, values.subtype != MFAudioFormat_PCM);
    }
    write.Blob(MF_MT_USER_DATA, values.userData);
    hr = write.Result();
    if (FAILED(hr)) {
        created->Release();
        return hr;
    }
    *type = created;
    return S_OK;
}
