// Configuration changes inside a stream, as recordings joined after a reconnection bring them:
// the pin's type follows when downstream takes the new one, the parameter sets of H.264 and
// HEVC also go in-band for decoders that do not look at types, and a codec the pin's type is
// not for never reaches the pin.
#include <cinttypes>

#include "codec/parameter_set_units.h"
#include "filter/filter.h"

namespace {

const char *KindName(PinKind kind) {
    return kind == PIN_VIDEO ? "video" : "audio";
}

// The new record's parameter sets as NAL units of its own length size; none for other codecs
// or a record that does not hold together.
std::vector<uint8_t> ParameterSetsOf(const FlvStreamInfo &info) {
    if (info.videoConfig == nullptr ||
        (info.videoCodec != FLV_CODEC_AVC && info.videoCodec != FLV_CODEC_HEVC)) {
        return {};
    }
    const ParameterSetRecord kind =
        info.videoCodec == FLV_CODEC_AVC ? PARAMETER_SETS_AVC : PARAMETER_SETS_HEVC;
    const uint32_t lengthSize = RecordNalLengthSize(kind, info.videoConfig, info.videoConfigSize);
    std::vector<uint8_t> units(
        ParameterSetUnits(kind, info.videoConfig, info.videoConfigSize, lengthSize, nullptr, 0));
    if (!units.empty()) {
        ParameterSetUnits(kind, info.videoConfig, info.videoConfigSize, lengthSize, units.data(),
                          uint32_t(units.size()));
    }
    return units;
}

}  // namespace

void CFilter::ResetPinConfigurations() {
    for (PinConfiguration &config : m_PinConfigurations) {
        config = {false, 0, {}};
    }
}

void CFilter::OnNewConfiguration(PinKind kind, const FlvPacketHeader &packet) {
    PinConfiguration &config = m_PinConfigurations[kind];
    FlvStreamInfo info = {};
    uint32_t described = FLV_OK;
    {
        CAutoLock stream(&m_csStream);
        described = FlvGetConfigurationInfo(m_pParser, packet.kind, &info);
    }
    COutputPin *pin = m_pOutputs[kind];
    const HRESULT proposed = described == FLV_OK ? pin->ProposeStreamInfo(info) : E_FAIL;
    const bool usable = packet.codec == pin->TypeCodec();
    // What decoders that ignore the type need; a refused type of the same codec is no reason to
    // leave them out.
    config.parameterSets =
        usable && kind == PIN_VIDEO ? ParameterSetsOf(info) : std::vector<uint8_t>();
    FlvFreeStreamInfo(&info);
    if (!usable && !config.passingOver) {
        FlvLogLine(m_pfnLog, nullptr,
                   "%s packets of %s passed over: downstream takes no type of it (0x%08X), the pin "
                   "stays %s",
                   KindName(kind), FlvCodecEntryFor(packet.codec).name, unsigned(proposed),
                   FlvCodecEntryFor(pin->TypeCodec()).name);
        config.passingOver = true;
        config.passedOver = 0;
    } else if (usable && config.passingOver) {
        FlvLogLine(m_pfnLog, nullptr,
                   "%s packets of %s delivered again after %" PRIu64 " passed over", KindName(kind),
                   FlvCodecEntryFor(packet.codec).name, config.passedOver);
        config.passingOver = false;
    }
}

bool CFilter::PassesOver(PinKind kind, const FlvPacketHeader &packet) {
    if (packet.codec == m_pOutputs[kind]->TypeCodec()) {
        return false;
    }
    m_PinConfigurations[kind].passedOver++;
    return true;
}
