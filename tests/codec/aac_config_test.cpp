/*
 * Feeds the AudioSpecificConfig parser and the program config parser with bit streams built by
 * hand and compares the fields they fill. ConfigCases is the shared table: one test checks the
 * result and fields of each row, another cuts the same inputs at each length. The program config
 * helpers write fixed field values that the expectations further down repeat, so a change in a
 * writer has to be matched there.
 */
#include "codec/aac_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/codec/codec_test_support.h"

namespace {

using codec_test::BitWriter;
using codec_test::Bytes;
using codec_test::ExactBytes;

// Used bare and padded to 17 and 18 bytes. Only the 18-byte form loses the extension and reads as
// object type 2, so the two padded rows pin the length limit from both sides.
const Bytes kSyncExtension = {0x13, 0x10, 0x56, 0xE5, 0x98};

Bytes Padded(Bytes bytes, size_t size) {
    bytes.resize(size, 0);
    return bytes;
}

// program_config_element() up to its comment: one element per entry of `front`, `side` and
// `back` (true: channel pair), `lfe` LFE elements, one associated data and one coupling element.
void WriteProgramConfig(BitWriter &w, const std::vector<bool> &front, const std::vector<bool> &side,
                        const std::vector<bool> &back, uint32_t lfe) {
    w.Bits(4, 5).Bits(2, 1).Bits(4, 3);
    // The counts are 4 bits wide, so a group holds at most 15 entries; the 2-bit LFE count allows
    // 3.
    w.Bits(4, front.size()).Bits(4, side.size()).Bits(4, back.size());
    // The last two counts announce the one associated data and one coupling element, which must
    // then be written after the LFE tags.
    w.Bits(2, lfe).Bits(3, 1).Bits(4, 1);
    // A mono mixdown with element 9, no stereo mixdown, then a matrix mixdown with index 2 and
    // pseudo surround on. The stereo flag is 0, so no element number follows it.
    w.Bits(1, 1).Bits(4, 9).Bits(1, 0).Bits(1, 1).Bits(2, 2).Bits(1, 1);
    // Tags run on across the groups and wrap at 16: after two front elements and one side element,
    // the first back element gets tag 3.
    uint32_t tag = 0;
    for (const std::vector<bool> *group : {&front, &side, &back}) {
        for (bool pair : *group) {
            w.Bits(1, pair).Bits(4, tag++ & 15);
        }
    }
    for (uint32_t i = 0; i < lfe; i++) {
        w.Bits(4, i);
    }
    w.Bits(4, 7);
    w.Bits(1, 1).Bits(4, 6);
}

void WriteComment(BitWriter &w, const std::string &comment) {
    // The length field is 8 bits wide, so a comment has at most 255 bytes. Callers align the
    // writer first, because the comment starts on a byte boundary.
    w.Bits(8, comment.size());
    for (char c : comment) {
        w.Bits(8, uint8_t(c));
    }
}

// AAC LC at 48000 Hz with channel configuration 0 and the given program config element.
Bytes WithProgramConfig(const std::vector<bool> &front, const std::vector<bool> &side,
                        const std::vector<bool> &back, uint32_t lfe, const std::string &comment) {
    BitWriter w;
    // These fields add up to 16 bits, so the element starts on a byte boundary and its alignment
    // is the same counted from the config or from the element.
    w.Bits(5, 2).Bits(4, 3).Bits(4, 0).Bits(3, 0);
    WriteProgramConfig(w, front, side, back, lfe);
    WriteComment(w.Align(), comment);
    return w.Data();
}

Bytes Bits(void (*write)(BitWriter &)) {
    BitWriter w;
    write(w);
    return w.Data();
}

// One input and the expected outcome. The fields after result are compared for failing inputs too,
// so they also fix what the parser has stored by the time it gives up.
struct ConfigCase {
    std::string name;
    Bytes bytes;
    int8_t result;
    uint8_t objectType;
    uint32_t samplingFrequency;
    uint8_t channels;
    int8_t sbrPresentFlag;
    uint8_t forceUpSampling;
    uint8_t downSampledSbr;
};

// Among the AAC_OK rows sbrPresentFlag is 1 where SBR is signalled, 0 where the extension denies
// it and -1 where no signal is taken. The 64-channel row has 15 + 15 + 2 pairs, the most that is
// accepted; one LFE more makes 65 and fails. Empty input reads as object type 0 and frequency
// index 0, hence 96000 beside the error.
std::vector<ConfigCase> ConfigCases() {
    return {
        {"LC 44100 stereo", {0x12, 0x10}, AAC_OK, 2, 44100, 2, -1, 0, 1},
        {"mono as stereo", {0x12, 0x08}, AAC_OK, 2, 44100, 2, -1, 0, 1},
        {"implicit SBR", {0x13, 0x90}, AAC_OK, 2, 44100, 2, -1, 1, 0},
        {"sync extension", kSyncExtension, AAC_OK, 5, 48000, 2, 1, 0, 0},
        {"sync extension padded to 17", Padded(kSyncExtension, 17), AAC_OK, 5, 48000, 2, 1, 0, 0},
        {"sync extension padded to 18", Padded(kSyncExtension, 18), AAC_OK, 2, 48000, 2, -1, 1, 0},
        {"explicit SBR", {0x2B, 0x11, 0x88, 0x00}, AAC_OK, 2, 48000, 2, 1, 0, 0},
        {"explicit SBR at core rate", Bits([](BitWriter &w) {
             // Both frequency indexes are 3, so the SBR rate equals the core rate of 48000, and
             // downSampledSbr is 1.
             w.Bits(5, 5).Bits(4, 3).Bits(4, 2).Bits(4, 3).Bits(5, 2).Bits(3, 0);
         }),
         AAC_OK, 2, 48000, 2, 1, 0, 1},
        {"explicit SBR with explicit frequency", Bits([](BitWriter &w) {
             // Index 15 announces a 24-bit frequency, here 32123, which is reported in place of
             // the core rate. Channel configuration 1 is expected back as 2.
             w.Bits(5, 5).Bits(4, 8).Bits(4, 1).Bits(4, 15).Bits(24, 32123).Bits(5, 2);
             w.Bits(3, 0);
         }),
         AAC_OK, 2, 32123, 2, 1, 0, 0},
        {"sync extension says no SBR", Bits([](BitWriter &w) {
             // The sync word is followed by a 0 flag: SBR is denied, so the core rate of 24000
             // stays and is not doubled.
             w.Bits(5, 2).Bits(4, 6).Bits(4, 2).Bits(3, 0).Bits(11, 0x2B7).Bits(5, 5).Bits(1, 0);
         }),
         AAC_OK, 2, 24000, 2, 0, 0, 0},
        {"sync extension with explicit frequency", Bits([](BitWriter &w) {
             // With the flag at 1 a frequency follows; index 15 brings an explicit 50000, and the
             // object type becomes 5.
             w.Bits(5, 2).Bits(4, 6).Bits(4, 2).Bits(3, 0).Bits(11, 0x2B7).Bits(5, 5).Bits(1, 1);
             w.Bits(4, 15).Bits(24, 50000);
         }),
         AAC_OK, 5, 50000, 2, 1, 0, 0},
        {"other sync extension", Bits([](BitWriter &w) {
             // One off from the sync word 0x2B7, so the extension is ignored. Index 8 is 16000 Hz,
             // and implicit SBR doubles it to 32000 with forceUpSampling set.
             w.Bits(5, 2).Bits(4, 8).Bits(4, 2).Bits(3, 0).Bits(11, 0x2B6).Bits(5, 5).Bits(1, 1);
         }),
         AAC_OK, 2, 32000, 2, -1, 1, 0},
        {"index 15", {0x17, 0x90}, AAC_E_SAMPLE_RATE, 2, 0, 2, 0, 0, 0},
        {"SSR", {0x1A, 0x10}, AAC_E_OBJECT_TYPE, 3, 44100, 2, 0, 0, 0},
        {"channel configuration 8", {0x12, 0x40}, AAC_E_CHANNELS, 2, 44100, 8, 0, 0, 0},
        {"SBR then SBR",
         Bits([](BitWriter &w) { w.Bits(5, 5).Bits(4, 6).Bits(4, 2).Bits(4, 3).Bits(5, 5); }),
         AAC_E_NOT_GA, 5, 48000, 2, 1, 0, 0},
        {"SBR then CELP",
         Bits([](BitWriter &w) { w.Bits(5, 5).Bits(4, 6).Bits(4, 2).Bits(4, 3).Bits(5, 8); }),
         AAC_E_NOT_GA, 8, 48000, 2, 1, 0, 0},
        {"ER LC epConfig 1",
         Bits([](BitWriter &w) { w.Bits(5, 17).Bits(4, 4).Bits(4, 2).Bits(3, 0).Bits(2, 1); }),
         AAC_E_EP_CONFIG, 17, 44100, 2, -1, 0, 1},
        {"ER LTP epConfig 0",
         Bits([](BitWriter &w) { w.Bits(5, 19).Bits(4, 3).Bits(4, 1).Bits(3, 1).Bits(5, 0); }),
         AAC_OK, 19, 48000, 2, -1, 0, 1},
        {"PCE", WithProgramConfig({false, true}, {}, {true}, 1, "hi"), AAC_OK, 2, 48000, 0, -1, 0,
         1},
        {"PCE of 64 channels",
         WithProgramConfig(std::vector<bool>(15, true), std::vector<bool>(15, true), {true, true},
                           0, ""),
         AAC_OK, 2, 48000, 0, -1, 0, 1},
        {"PCE of 65 channels",
         WithProgramConfig(std::vector<bool>(15, true), std::vector<bool>(15, true), {true, true},
                           1, ""),
         AAC_E_CHANNELS, 2, 48000, 0, -1, 0, 1},
        {"empty reads as zeros", {}, AAC_E_OBJECT_TYPE, 0, 96000, 0, 0, 0, 0},
    };
}

TEST(AacConfig, ParsesAudioSpecificConfig) {
    for (const ConfigCase &c : ConfigCases()) {
        SCOPED_TRACE(c.name);
        ExactBytes data(c.bytes);
        AacAudioConfig config;
        // A field the parser fails to write keeps 0xEE and so cannot pass for an expected 0, in
        // failing rows as well.
        std::memset(&config, 0xEE, sizeof config);
        EXPECT_EQ(AacParseAudioSpecificConfig(data.data(), data.size(), &config), c.result);
        EXPECT_EQ(config.objectType, c.objectType);
        EXPECT_EQ(config.samplingFrequency, c.samplingFrequency);
        EXPECT_EQ(config.channelsConfiguration, c.channels);
        EXPECT_EQ(config.sbrPresentFlag, c.sbrPresentFlag);
        EXPECT_EQ(config.forceUpSampling, c.forceUpSampling);
        EXPECT_EQ(config.downSampledSbr, c.downSampledSbr);
    }
}

TEST(AacConfig, ReadsGaFields) {
    struct Case {
        Bytes bytes;
        uint8_t frameLength, dependsOnCore;
        uint16_t delay;
        uint8_t extension, section, scalefactor, spectral;
    };
    const std::vector<Case> cases = {
        {Bits([](BitWriter &w) {
             // The 14-bit delay is present because the bit before it, dependsOnCoreCoder, is 1.
             // Object type 2 has no resilience flags, so the three 1 bits at the end must leave
             // them all 0.
             w.Bits(5, 2).Bits(4, 4).Bits(4, 2).Bits(1, 1).Bits(1, 1).Bits(14, 0x2ABC).Bits(1, 1);
             w.Bits(3, 7);
         }),
         1, 1, 0x2ABC, 1, 0, 0, 0},
        {Bits([](BitWriter &w) {
             // Object type 17 does read resilience flags after an extension flag of 1: the value 5
             // is binary 101, so section and spectral are set and scalefactor is not. The closing
             // 2 bits are an epConfig of 0; the table above has 1 refused.
             w.Bits(5, 17).Bits(4, 4).Bits(4, 2).Bits(3, 1).Bits(3, 5).Bits(2, 0);
         }),
         0, 0, 0, 1, 1, 0, 1},
    };
    for (const Case &c : cases) {
        ExactBytes data(c.bytes);
        AacAudioConfig config = {};
        ASSERT_EQ(AacParseAudioSpecificConfig(data.data(), data.size(), &config), AAC_OK);
        EXPECT_EQ(config.frameLengthFlag, c.frameLength);
        EXPECT_EQ(config.dependsOnCoreCoder, c.dependsOnCore);
        EXPECT_EQ(config.coreCoderDelay, c.delay);
        EXPECT_EQ(config.extensionFlag, c.extension);
        EXPECT_EQ(config.aacSectionDataResilienceFlag, c.section);
        EXPECT_EQ(config.aacScalefactorDataResilienceFlag, c.scalefactor);
        EXPECT_EQ(config.aacSpectralDataResilienceFlag, c.spectral);
    }
}

TEST(AacConfig, ProgramConfigCountsChannelsAndKeepsComment) {
    BitWriter w;
    WriteProgramConfig(w, {false, true}, {true}, {true}, 1);
    WriteComment(w.Align(), "stage left");
    ExactBytes data(w.Data());
    BitReader reader;
    // The element is parsed on its own here, without an AudioSpecificConfig in front of it.
    BitReaderInit(&reader, data.data(), data.size());
    AacProgramConfig pce;
    ASSERT_EQ(AacParseProgramConfig(&reader, &pce), AAC_OK);
    // A single element counts one channel, a pair two and an LFE one, which makes 8.
    EXPECT_EQ(pce.channels, 1 + 2 + 2 + 2 + 1u);
    EXPECT_EQ(pce.elementInstanceTag, 5);
    EXPECT_EQ(pce.samplingFrequencyIndex, 3);
    EXPECT_EQ(pce.monoMixdownElementNumber, 9);
    EXPECT_EQ(pce.stereoMixdownPresent, 0);
    EXPECT_EQ(pce.matrixMixdownIdx, 2);
    EXPECT_EQ(pce.pseudoSurroundEnable, 1);
    EXPECT_EQ(pce.frontElementIsCpe[1], 1);
    EXPECT_EQ(pce.backElementTagSelect[0], 3);
    EXPECT_EQ(pce.assocDataElementTagSelect[0], 7);
    EXPECT_EQ(pce.validCcElementTagSelect[0], 6);
    EXPECT_EQ(pce.commentFieldBytes, 10);
    // The string comparison also needs the parser to put a terminator after the 10 bytes.
    EXPECT_STREQ(reinterpret_cast<const char *>(pce.commentFieldData), "stage left");
}

TEST(AacConfig, MissingArguments) {
    AacAudioConfig config = {};
    const uint8_t bytes[] = {0x12, 0x10};
    // A null pointer is refused although the length says 2, and a null config has a code of its
    // own.
    EXPECT_EQ(AacParseAudioSpecificConfig(nullptr, 2, &config), AAC_E_NO_DATA);
    EXPECT_EQ(AacParseAudioSpecificConfig(bytes, 2, nullptr), AAC_E_NO_CONFIG);
}

// Every cut of every example gives some result code and reads nothing past the cut.
TEST(AacConfig, TruncationsStayInsideTheData) {
    std::vector<Bytes> inputs;
    for (const ConfigCase &c : ConfigCases()) {
        inputs.push_back(c.bytes);
    }
    inputs.push_back(Bits([](BitWriter &w) {
        w.Bits(5, 2).Bits(4, 3).Bits(4, 0).Bits(3, 0);
        WriteProgramConfig(w, {true}, {}, {}, 0);
        // The ones fall where the comment length is read, so even the uncut input promises a long
        // comment with none of its bytes present.
        w.Bits(8, 255);
    }));
    for (const Bytes &bytes : inputs) {
        // The bound is inclusive, so the uncut input is covered as well.
        for (size_t length = 0; length <= bytes.size(); length++) {
            ExactBytes data(bytes, length);
            AacAudioConfig config = {};
            int8_t result = AacParseAudioSpecificConfig(data.data(), data.size(), &config);
            // Failures are negative with AAC_E_EP_CONFIG the lowest allowed; a positive code or
            // one below that fails the test.
            EXPECT_TRUE(result == AAC_OK || (result >= AAC_E_EP_CONFIG && result < 0))
                << int(result);
        }
    }
}

}  // namespace
