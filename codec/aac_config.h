// AAC AudioSpecificConfig of an AAC sequence header: object type, sampling frequency and
// channel configuration, with the SBR signalling that changes the output rate.
#ifndef OSTREL_CODEC_AAC_CONFIG_H
#define OSTREL_CODEC_AAC_CONFIG_H

#include <cstdint>

#include "codec/bit_reader.h"

constexpr int8_t AAC_OK = 0;
constexpr int8_t AAC_E_OBJECT_TYPE = -1;
constexpr int8_t AAC_E_SAMPLE_RATE = -2;
constexpr int8_t AAC_E_CHANNELS = -3;
constexpr int8_t AAC_E_NOT_GA = -4;
constexpr int8_t AAC_E_EP_CONFIG = -5;
constexpr int8_t AAC_E_NO_DATA = -7;
constexpr int8_t AAC_E_NO_CONFIG = -8;
// From AacParseProgramConfig only.
constexpr int8_t AAC_E_TOO_MANY_CHANNELS = 22;

struct AacAudioConfig {
    uint8_t objectType;
    uint8_t samplingFrequencyIndex;
    uint32_t samplingFrequency;
    uint8_t channelsConfiguration;  // 1 (mono) is reported as 2
    uint8_t frameLengthFlag;
    uint8_t dependsOnCoreCoder;
    uint16_t coreCoderDelay;
    uint8_t extensionFlag;
    uint8_t aacSectionDataResilienceFlag;
    uint8_t aacScalefactorDataResilienceFlag;
    uint8_t aacSpectralDataResilienceFlag;
    uint8_t epConfig;
    int8_t sbrPresentFlag;  // -1 not signalled, 0 signalled absent, 1 present
    uint8_t forceUpSampling;
    uint8_t downSampledSbr;
};

// program_config_element(), read only to get past it and count its channels.
struct AacProgramConfig {
    uint8_t elementInstanceTag;
    uint8_t objectType;
    uint8_t samplingFrequencyIndex;
    uint8_t numFrontChannelElements;
    uint8_t numSideChannelElements;
    uint8_t numBackChannelElements;
    uint8_t numLfeChannelElements;
    uint8_t numAssocDataElements;
    uint8_t numValidCcElements;
    uint8_t monoMixdownPresent;
    uint8_t monoMixdownElementNumber;
    uint8_t stereoMixdownPresent;
    uint8_t stereoMixdownElementNumber;
    uint8_t matrixMixdownIdxPresent;
    uint8_t pseudoSurroundEnable;
    uint8_t matrixMixdownIdx;
    uint8_t frontElementIsCpe[16];
    uint8_t frontElementTagSelect[16];
    uint8_t sideElementIsCpe[16];
    uint8_t sideElementTagSelect[16];
    uint8_t backElementIsCpe[16];
    uint8_t backElementTagSelect[16];
    uint8_t lfeElementTagSelect[4];
    uint8_t assocDataElementTagSelect[8];
    uint8_t ccElementIsIndSw[16];
    uint8_t validCcElementTagSelect[16];
    uint32_t channels;
    uint8_t commentFieldBytes;
    uint8_t commentFieldData[257];  // the comment and a terminating zero
};

// Sampling frequency by index 0 to 11.
extern const uint32_t AacSampleRateTable[12];
// 1 for the accepted audio object types, by 5-bit object type.
extern const uint8_t AacObjectTypeSupported[32];

// AAC_OK or a negative AAC_E_* code; `config` is filled as far as the parse got.
int8_t AacParseAudioSpecificConfig(const uint8_t *data, uint32_t size, AacAudioConfig *config);
// AAC_OK or AAC_E_CHANNELS.
int8_t AacParseGaSpecificConfig(BitReader *reader, AacAudioConfig *config);
// AAC_OK or AAC_E_TOO_MANY_CHANNELS.
int8_t AacParseProgramConfig(BitReader *reader, AacProgramConfig *pce);

#endif
