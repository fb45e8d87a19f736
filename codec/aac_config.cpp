/*
 * Decodes an AAC AudioSpecificConfig bit by bit into an AacAudioConfig, including an embedded
 * program config element and both explicit and backward-compatible SBR signalling. The entry point
 * reads the core fields, rejects unsupported ones, then runs the object-specific parser and the
 * sync extension check on the same BitReader. Each field is taken from wherever the previous read
 * stopped, so the reads cannot be reordered. The SBR steps overwrite the core sampling rate and
 * index, so the resulting configuration describes the output rate.
 */
#include "codec/aac_config.h"

#include <cstdint>
#include <cstring>

#include "codec/bit_reader.h"

// Indexed by the 4-bit sampling frequency index; TableRate gives 0 for 12 to 15, which the entry
// point rejects as a core rate.
const uint32_t AacSampleRateTable[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                         24000, 22050, 16000, 12000, 11025, 8000};

// AAC main, LC, LTP, SBR, ER AAC LC and ER AAC LTP.
const uint8_t AacObjectTypeSupported[32] = {0, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                            0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

constexpr uint8_t AAC_OBJECT_SBR = 5;
constexpr uint8_t AAC_OBJECT_ER_FIRST = 17;
constexpr uint8_t AAC_EXPLICIT_FREQUENCY = 15;
constexpr uint32_t AAC_SYNC_EXTENSION = 0x2B7;
constexpr uint32_t AAC_MAX_PCE_CHANNELS = 64;
constexpr uint32_t AAC_IMPLICIT_SBR_MAX_RATE = 24000;

static uint32_t TableRate(uint32_t index) {
    return index < 12 ? AacSampleRateTable[index] : 0;
}

// Switches the configuration to the SBR extension's sampling frequency.
static void ReadSbrFrequency(BitReader *reader, AacAudioConfig *config) {
    // The core index must still be in the configuration here, because an equal extension index
    // means that SBR does not raise the rate. Core index 7 (22050) with extension index 4 replaces
    // the rate by 44100; 4 with 4 keeps 44100 and sets downSampledSbr.
    uint8_t index = uint8_t(BitReaderGet(reader, 4));
    if (index == config->samplingFrequencyIndex) {
        config->downSampledSbr = 1;
    }
    config->samplingFrequencyIndex = index;
    config->samplingFrequency =
        index == AAC_EXPLICIT_FREQUENCY ? BitReaderGet(reader, 24) : TableRate(index);
}

// The front, side or back element list; a channel pair element counts two channels.
static void ReadChannelElements(BitReader *reader, uint32_t count, uint8_t *isCpe,
                                uint8_t *tagSelect, uint32_t *channels) {
    // The total is added to, not set, so it runs on over the front, side and back lists. The
    // counts come from 4-bit fields, so both arrays need room for 15 elements. A pair followed by
    // a single element adds 3.
    for (uint32_t i = 0; i < count; i++) {
        isCpe[i] = uint8_t(BitReaderGet1(reader));
        tagSelect[i] = uint8_t(BitReaderGet(reader, 4));
        *channels += isCpe[i] ? 2 : 1;
    }
}

int8_t AacParseProgramConfig(BitReader *reader, AacProgramConfig *pce) {
    // Zeroing also starts the channel total at 0 and leaves the mixdown fields at 0 when their
    // presence bits are clear.
    std::memset(pce, 0, sizeof *pce);
    pce->elementInstanceTag = uint8_t(BitReaderGet(reader, 4));
    pce->objectType = uint8_t(BitReaderGet(reader, 2));
    pce->samplingFrequencyIndex = uint8_t(BitReaderGet(reader, 4));
    pce->numFrontChannelElements = uint8_t(BitReaderGet(reader, 4));
    pce->numSideChannelElements = uint8_t(BitReaderGet(reader, 4));
    pce->numBackChannelElements = uint8_t(BitReaderGet(reader, 4));
    pce->numLfeChannelElements = uint8_t(BitReaderGet(reader, 2));
    pce->numAssocDataElements = uint8_t(BitReaderGet(reader, 3));
    pce->numValidCcElements = uint8_t(BitReaderGet(reader, 4));
    pce->monoMixdownPresent = uint8_t(BitReaderGet1(reader));
    if (pce->monoMixdownPresent) {
        pce->monoMixdownElementNumber = uint8_t(BitReaderGet(reader, 4));
    }
    pce->stereoMixdownPresent = uint8_t(BitReaderGet1(reader));
    if (pce->stereoMixdownPresent) {
        pce->stereoMixdownElementNumber = uint8_t(BitReaderGet(reader, 4));
    }
    pce->matrixMixdownIdxPresent = uint8_t(BitReaderGet1(reader));
    if (pce->matrixMixdownIdxPresent) {
        pce->matrixMixdownIdx = uint8_t(BitReaderGet(reader, 2));
        pce->pseudoSurroundEnable = uint8_t(BitReaderGet1(reader));
    }

    // All the counts precede the lists in the stream, so the lists can be read only now, in the
    // order front, side, back, LFE, data, coupling.
    ReadChannelElements(reader, pce->numFrontChannelElements, pce->frontElementIsCpe,
                        pce->frontElementTagSelect, &pce->channels);
    ReadChannelElements(reader, pce->numSideChannelElements, pce->sideElementIsCpe,
                        pce->sideElementTagSelect, &pce->channels);
    ReadChannelElements(reader, pce->numBackChannelElements, pce->backElementIsCpe,
                        pce->backElementTagSelect, &pce->channels);
    for (uint32_t i = 0; i < pce->numLfeChannelElements; i++) {
        pce->lfeElementTagSelect[i] = uint8_t(BitReaderGet(reader, 4));
        pce->channels++;
    }
    // Data and coupling elements carry no output channel of their own, so they leave the channel
    // total alone.
    for (uint32_t i = 0; i < pce->numAssocDataElements; i++) {
        pce->assocDataElementTagSelect[i] = uint8_t(BitReaderGet(reader, 4));
    }
    for (uint32_t i = 0; i < pce->numValidCcElements; i++) {
        pce->ccElementIsIndSw[i] = uint8_t(BitReaderGet1(reader));
        pce->validCcElementTagSelect[i] = uint8_t(BitReaderGet(reader, 4));
    }

    // The comment length starts on a byte boundary, so the bits left over from the lists are
    // skipped first.
    BitReaderAlign(reader);
    pce->commentFieldBytes = uint8_t(BitReaderGet(reader, 8));
    for (uint32_t i = 0; i < pce->commentFieldBytes; i++) {
        pce->commentFieldData[i] = uint8_t(BitReaderGet(reader, 8));
    }
    // The length can reach 255, so the terminator may land at index 255 and the array needs 256
    // bytes.
    pce->commentFieldData[pce->commentFieldBytes] = 0;
    // The counts alone allow more than the limit: 45 pairs and 3 LFE elements make 93 channels.
    return pce->channels > AAC_MAX_PCE_CHANNELS ? AAC_E_TOO_MANY_CHANNELS : AAC_OK;
}

// Needs objectType and channelsConfiguration to be set already: they decide whether a program
// config element and the resilience flags follow.
int8_t AacParseGaSpecificConfig(BitReader *reader, AacAudioConfig *config) {
    config->frameLengthFlag = uint8_t(BitReaderGet1(reader));
    config->dependsOnCoreCoder = uint8_t(BitReaderGet1(reader));
    if (config->dependsOnCoreCoder) {
        config->coreCoderDelay = uint16_t(BitReaderGet(reader, 14));
    }
    config->extensionFlag = uint8_t(BitReaderGet1(reader));
    if (config->channelsConfiguration == 0) {
        // Read only to get past it: its channel count does not reach the configuration.
        AacProgramConfig pce;
        if (AacParseProgramConfig(reader, &pce) != AAC_OK) {
            return AAC_E_CHANNELS;
        }
    }
    if (config->extensionFlag && config->objectType >= AAC_OBJECT_ER_FIRST) {
        config->aacSectionDataResilienceFlag = uint8_t(BitReaderGet1(reader));
        config->aacScalefactorDataResilienceFlag = uint8_t(BitReaderGet1(reader));
        config->aacSpectralDataResilienceFlag = uint8_t(BitReaderGet1(reader));
    }
    return AAC_OK;
}

static int8_t ParseObjectSpecificConfig(BitReader *reader, AacAudioConfig *config) {
    switch (config->objectType) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 6:
        case 7:
            return AacParseGaSpecificConfig(reader, config);
        default:
            break;
    }
    // Types from 17 up carry the same GA fields followed by a 2-bit epConfig; the remaining lower
    // types have no GA layout.
    if (config->objectType < AAC_OBJECT_ER_FIRST) {
        return AAC_E_NOT_GA;
    }
    int8_t result = AacParseGaSpecificConfig(reader, config);
    config->epConfig = uint8_t(BitReaderGet(reader, 2));
    // A nonzero epConfig takes precedence over an error from the GA part.
    return config->epConfig != 0 ? AAC_E_EP_CONFIG : result;
}

// Backward-compatible SBR signalling after the core configuration. The signed 8-bit remaining
// count decides whether it is looked for, so long padded configurations skip it.
static void ReadSyncExtension(BitReader *reader, AacAudioConfig *config) {
    // 16 bits are the 11-bit sync word plus the 5-bit object type.
    if (config->objectType == AAC_OBJECT_SBR || BitReaderRemaining(reader) < 16) {
        return;
    }
    if (BitReaderGet(reader, 11) != AAC_SYNC_EXTENSION) {
        return;
    }
    if (BitReaderGet(reader, 5) != AAC_OBJECT_SBR) {
        return;
    }
    // A 0 here is an explicit "no SBR": it replaces the -1 and so keeps the caller from doubling a
    // low rate.
    config->sbrPresentFlag = int8_t(BitReaderGet1(reader));
    if (config->sbrPresentFlag == 1) {
        // Here the core type gives way to 5, whereas explicit signalling leaves the core type in
        // objectType.
        config->objectType = AAC_OBJECT_SBR;
        ReadSbrFrequency(reader, config);
    }
}

int8_t AacParseAudioSpecificConfig(const uint8_t *data, uint32_t size, AacAudioConfig *config) {
    if (!data) {
        return AAC_E_NO_DATA;
    }
    if (!config) {
        return AAC_E_NO_CONFIG;
    }
    std::memset(config, 0, sizeof *config);
    BitReader reader;
    BitReaderInit(&reader, data, size);
    BitReaderAlign(&reader);

    config->objectType = uint8_t(BitReaderGet(&reader, 5));
    config->samplingFrequencyIndex = uint8_t(BitReaderGet(&reader, 4));
    config->channelsConfiguration = uint8_t(BitReaderGet(&reader, 4));
    config->samplingFrequency = TableRate(config->samplingFrequencyIndex);
    // Five bits give 0 to 31, so the lookup stays inside the 32 entries.
    if (AacObjectTypeSupported[config->objectType] != 1) {
        return AAC_E_OBJECT_TYPE;
    }
    if (config->samplingFrequency == 0) {
        return AAC_E_SAMPLE_RATE;
    }
    if (config->channelsConfiguration > 7) {
        return AAC_E_CHANNELS;
    }
    // Mono is offered as stereo.
    if (config->channelsConfiguration == 1) {
        config->channelsConfiguration = 2;
    }

    // -1 means nothing signalled yet; only this value lets the implicit rule at the end apply.
    config->sbrPresentFlag = -1;
    if (config->objectType == AAC_OBJECT_SBR) {
        config->sbrPresentFlag = 1;
        ReadSbrFrequency(&reader, config);
        // The type that follows the extension frequency is the core's, and it selects the
        // object-specific parser.
        config->objectType = uint8_t(BitReaderGet(&reader, 5));
    }
    // An error is kept while the SBR steps still run, so the rate fields are completed even when a
    // failure is returned.
    int8_t result = ParseObjectSpecificConfig(&reader, config);
    ReadSyncExtension(&reader, config);

    // Without any SBR signalling a low rate is taken for implicit SBR at twice the rate.
    if (config->sbrPresentFlag == -1) {
        // Bytes 13 90 give type 2, index 7 and two channels: 22050 becomes 44100 while the index
        // stays 7. Bytes 12 10 give 44100, which is above the limit and stays.
        if (config->samplingFrequency <= AAC_IMPLICIT_SBR_MAX_RATE) {
            config->samplingFrequency *= 2;
            config->forceUpSampling = 1;
        } else {
            config->downSampledSbr = 1;
        }
    }
    return result;
}
