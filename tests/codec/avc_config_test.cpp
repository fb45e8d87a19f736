#include "codec/avc_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/flv.h"
#include "engine/sequence_headers.h"
#include "tests/codec/codec_test_support.h"
#include "tests/support/flv_writer.h"

namespace {

using codec_test::BitWriter;
using codec_test::Bytes;
using codec_test::ExactBytes;

const Bytes kPps = {0x68, 0xEB, 0xEC, 0xB2};

Bytes Entry(const Bytes &nal) {
    Bytes entry = {uint8_t(nal.size() >> 8), uint8_t(nal.size())};
    entry.insert(entry.end(), nal.begin(), nal.end());
    return entry;
}

// A decoder configuration record around the given SPS and PPS NAL units.
Bytes Record(const std::vector<Bytes> &sps, const std::vector<Bytes> &pps) {
    Bytes record = {0x01, 0x64, 0x00, 0x28, 0xFF, uint8_t(0xE0 | sps.size())};
    for (const Bytes &nal : sps) {
        Bytes entry = Entry(nal);
        record.insert(record.end(), entry.begin(), entry.end());
    }
    record.push_back(uint8_t(pps.size()));
    for (const Bytes &nal : pps) {
        Bytes entry = Entry(nal);
        record.insert(record.end(), entry.begin(), entry.end());
    }
    return record;
}

Bytes SpsNal(const Bytes &payload) {
    Bytes nal = {0x67};
    nal.insert(nal.end(), payload.begin(), payload.end());
    return nal;
}

// The VUI's video_signal_type: video_format 5 (unspecified), the range, and the colour
// description when given.
struct VideoSignal {
    bool fullRange = false;
    std::optional<std::vector<uint32_t>> colour;  // primaries, transfer, matrix
};

// SPS syntax fields; 64-bit so that values beyond what a field can hold can be written.
struct SpsFields {
    uint32_t profileIdc = 66;
    uint64_t spsIdLeadingZeros = 0;  // non-zero: sps id written with this many leading zeros
    uint64_t chromaFormatIdc = 1;
    uint64_t bitDepthLumaMinus8 = 0;
    uint64_t bitDepthChromaMinus8 = 0;
    bool scalingLists = false;
    uint64_t picOrderCntType = 2;
    std::vector<int64_t> refFrameOffsets;
    std::optional<uint64_t> refFrameCycleLength;  // overrides refFrameOffsets.size()
    uint64_t widthMbsMinus1 = 19;
    uint64_t heightMapUnitsMinus1 = 14;
    bool frameMbsOnly = true;
    std::vector<uint64_t> crop;  // left, right, top, bottom; empty: no cropping
    std::optional<uint32_t> aspectRatioIdc;
    uint32_t sarWidth = 0;
    uint32_t sarHeight = 0;
    bool overscanInfo = false;
    std::optional<VideoSignal> signal;
};

bool IsHigh(uint32_t profile) {
    for (uint32_t high : {100, 110, 122, 144, 244, 44, 83, 86, 118, 128, 134, 135, 138, 139}) {
        if (profile == high) {
            return true;
        }
    }
    return false;
}

Bytes BuildSps(const SpsFields &f) {
    BitWriter w;
    w.Bits(8, f.profileIdc).Bits(8, 0).Bits(8, 30);
    if (f.spsIdLeadingZeros) {
        w.Bits(uint32_t(f.spsIdLeadingZeros), 0).Bits(1, 1).Bits(32, 0);
    } else {
        w.Ue(0);
    }
    if (IsHigh(f.profileIdc)) {
        w.Ue(f.chromaFormatIdc);
        if (f.chromaFormatIdc == 3) {
            w.Bits(1, 0);
        }
        w.Ue(f.bitDepthLumaMinus8).Ue(f.bitDepthChromaMinus8).Bits(1, 0).Bits(1, f.scalingLists);
        if (f.scalingLists) {
            // Lists 0 and 6 present: one stops early on a zero scale, one runs all 64 entries.
            w.Bits(1, 1).Se(-8);
            w.Bits(1, 0).Bits(1, 0).Bits(1, 0).Bits(1, 0).Bits(1, 0);
            w.Bits(1, 1);
            for (int i = 0; i < 64; i++) {
                w.Se(i % 2 ? 3 : -2);
            }
            w.Bits(1, 0);
            // 4:4:4 carries four more lists.
            for (int i = 8; f.chromaFormatIdc == 3 && i < 12; i++) {
                w.Bits(1, 0);
            }
        }
    }
    w.Ue(0).Ue(f.picOrderCntType);
    if (f.picOrderCntType == 0) {
        w.Ue(2);
    } else if (f.picOrderCntType == 1) {
        w.Bits(1, 0).Se(-1).Se(2);
        w.Ue(f.refFrameCycleLength.value_or(f.refFrameOffsets.size()));
        for (int64_t offset : f.refFrameOffsets) {
            w.Se(offset);
        }
    }
    w.Ue(1).Bits(1, 0).Ue(f.widthMbsMinus1).Ue(f.heightMapUnitsMinus1).Bits(1, f.frameMbsOnly);
    if (!f.frameMbsOnly) {
        w.Bits(1, 0);
    }
    w.Bits(1, 1).Bits(1, !f.crop.empty());
    for (uint64_t offset : f.crop) {
        w.Ue(offset);
    }
    // The VUI as far as what is given; the trailing bits end it.
    const bool signalPart = f.overscanInfo || f.signal.has_value();
    w.Bits(1, f.aspectRatioIdc.has_value() || signalPart);
    if (f.aspectRatioIdc) {
        w.Bits(1, 1).Bits(8, *f.aspectRatioIdc);
        if (*f.aspectRatioIdc == 255) {
            w.Bits(16, f.sarWidth).Bits(16, f.sarHeight);
        }
    } else if (signalPart) {
        w.Bits(1, 0);
    }
    if (signalPart) {
        w.Bits(1, f.overscanInfo);
        if (f.overscanInfo) {
            w.Bits(1, 1);
        }
        w.Bits(1, f.signal.has_value());
        if (f.signal) {
            w.Bits(3, 5).Bits(1, f.signal->fullRange).Bits(1, f.signal->colour.has_value());
            if (f.signal->colour) {
                for (uint32_t codePoint : *f.signal->colour) {
                    w.Bits(8, codePoint);
                }
            }
        }
    }
    return w.Nal();
}

SpsFields With(void (*change)(SpsFields &)) {
    SpsFields fields;
    change(fields);
    return fields;
}

class AvcHandler : public testing::Test {
protected:
    void SetUp() override { parser_ = FlvParser{}; }
    void TearDown() override { FlvClose(&parser_); }

    int32_t Deliver(const Bytes &payload, uint32_t frameType = 1, uint32_t isSequenceHeader = 1) {
        ExactBytes data(payload);
        return FlvOnAvcSequenceHeader(data.data(), data.size(), frameType, isSequenceHeader, 0,
                                      &parser_);
    }
    Bytes Stored() const {
        const FlvStreamInfo &info = parser_.info;
        return info.videoConfig ? Bytes(info.videoConfig, info.videoConfig + info.videoConfigSize)
                                : Bytes();
    }
    void PresetPicture() {
        parser_.info.width = 176;
        parser_.info.height = 144;
        parser_.info.sarX = 7;
        parser_.info.sarY = 5;
    }
    void ExpectPicture(int32_t width, int32_t height, uint32_t sarX, uint32_t sarY) const {
        EXPECT_EQ(parser_.info.width, width);
        EXPECT_EQ(parser_.info.height, height);
        EXPECT_EQ(parser_.info.sarX, sarX);
        EXPECT_EQ(parser_.info.sarY, sarY);
    }

    FlvParser parser_;
};

TEST(AvcDecoderConfig, SplitsTheExampleRecord) {
    const Bytes record = fixture::AvcRecord1080p();
    ExactBytes data(record);
    AvcDecoderConfig *config = AvcParseDecoderConfig(data.data(), data.size());
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->configurationVersion, 1u);
    EXPECT_EQ(config->profileIndication, 100u);
    EXPECT_EQ(config->profileCompatibility, 0u);
    EXPECT_EQ(config->levelIndication, 40u);
    EXPECT_EQ(config->lengthSizeMinusOne, 3);
    EXPECT_EQ(config->numSps, 1u);
    EXPECT_EQ(config->spsBytes, 15u);
    EXPECT_EQ(config->numPps, 1u);
    EXPECT_EQ(config->ppsBytes, 6);
    Bytes expected(record.begin() + 6, record.begin() + 21);
    expected.insert(expected.end(), record.begin() + 22, record.end());
    EXPECT_EQ(Bytes(config->parameterSets, config->parameterSets + 21), expected);
    EXPECT_EQ(config->ppsStart, config->parameterSets + 15);
    AvcFreeDecoderConfig(config);
}

TEST(AvcDecoderConfig, KeepsEveryParameterSetInRecordOrder) {
    const Bytes sps1 = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x01, 0x40, 0x16, 0xE4};
    const Bytes sps2 = {0x67, 0x4D};
    const Bytes pps2 = {0x68, 0x01, 0x02};
    ExactBytes data(Record({sps1, sps2}, {kPps, pps2}));
    AvcDecoderConfig *config = AvcParseDecoderConfig(data.data(), data.size());
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->numSps, 2u);
    EXPECT_EQ(config->numPps, 2u);
    EXPECT_EQ(config->spsBytes, 2 + 9 + 2 + 2u);
    EXPECT_EQ(config->ppsBytes, 2 + 4 + 2 + 3);
    const Bytes expected = fixture::Concat({Entry(sps1), Entry(sps2), Entry(kPps), Entry(pps2)});
    EXPECT_EQ(Bytes(config->parameterSets, config->parameterSets + expected.size()), expected);
    EXPECT_EQ(config->ppsStart, config->parameterSets + config->spsBytes);
    AvcFreeDecoderConfig(config);
}

TEST(AvcDecoderConfig, AcceptsRecordWithoutPps) {
    Bytes record = fixture::AvcRecord1080p();
    record.resize(22);
    record[21] = 0;
    ExactBytes data(record);
    AvcDecoderConfig *config = AvcParseDecoderConfig(data.data(), data.size());
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->numPps, 0u);
    EXPECT_EQ(config->ppsBytes, 0);
    EXPECT_EQ(config->ppsStart, nullptr);
    EXPECT_EQ(config->spsBytes, 15u);
    AvcFreeDecoderConfig(config);
    AvcFreeDecoderConfig(nullptr);
}

TEST(AvcDecoderConfig, RejectsDamagedRecords) {
    const Bytes good = fixture::AvcRecord1080p();
    Bytes spsTooLong = good;
    spsTooLong[7] = 0x20;
    Bytes ppsTooLong = good;
    ppsTooLong[23] = 0x05;
    Bytes lengthFieldCut = Record({{0x67, 0x42, 0x00, 0x1E, 0xAB, 0xCD}}, {});
    lengthFieldCut[5] = 0xE2;  // a second SPS whose length field would start at the last byte
    std::vector<Bytes> damaged = {spsTooLong, ppsTooLong, lengthFieldCut};
    // Every truncation: too short, cut inside an entry, or ending after the SPS entries.
    for (size_t length = 0; length < good.size(); length++) {
        damaged.emplace_back(good.begin(), good.begin() + length);
    }
    for (const Bytes &record : damaged) {
        SCOPED_TRACE(testing::Message() << record.size() << " bytes");
        ExactBytes data(record);
        EXPECT_EQ(AvcParseDecoderConfig(data.data(), data.size()), nullptr);
    }
    EXPECT_EQ(AvcParseDecoderConfig(nullptr, 28), nullptr);
}

struct SpsCase {
    std::string name;
    Bytes payload;
    int32_t parses;
    // Expected picture after the handler; nullopt: the preset picture stays.
    std::optional<std::vector<int64_t>> picture;
};

std::vector<SpsCase> SpsCases() {
    const Bytes record = fixture::AvcRecord1080p();
    const int64_t big = 0x7FFFFFFF;
    return {
        {"record 1080p", Bytes(record.begin() + 9, record.begin() + 21), 1,
         std::vector<int64_t>{1920, 1080, 1, 1}},
        {"baseline 720p",
         {0x42, 0xC0, 0x1E, 0xDA, 0x01, 0x40, 0x16, 0xE4},
         1,
         std::vector<int64_t>{1280, 720, 1, 1}},
        {"main 576i",
         {0x4D, 0x40, 0x1E, 0xEC, 0xA0, 0x5A, 0x12, 0x6C, 0x0A},
         1,
         std::vector<int64_t>{720, 576, 12, 11}},
        {"extended sar", BuildSps(With([](SpsFields &f) {
             f.aspectRatioIdc = 255;
             f.sarWidth = 4;
             f.sarHeight = 3;
         })),
         1, std::vector<int64_t>{320, 240, 4, 3}},
        {"sar index 17", BuildSps(With([](SpsFields &f) { f.aspectRatioIdc = 17; })), 1,
         std::vector<int64_t>{320, 240, 1, 1}},
        {"sar index 16", BuildSps(With([](SpsFields &f) { f.aspectRatioIdc = 16; })), 1,
         std::vector<int64_t>{320, 240, 2, 1}},
        {"sar index 0", BuildSps(With([](SpsFields &f) { f.aspectRatioIdc = 0; })), 1,
         std::vector<int64_t>{320, 240, 1, 1}},
        {"chroma 4", BuildSps(With([](SpsFields &f) {
             f.profileIdc = 100;
             f.chromaFormatIdc = 4;
         })),
         0, std::nullopt},
        {"monochrome fields", BuildSps(With([](SpsFields &f) {
             f.profileIdc = 100;
             f.chromaFormatIdc = 0;
             f.frameMbsOnly = false;
             f.crop = {1, 2, 3, 4};
         })),
         1, std::vector<int64_t>{320 - 3, 480 - 14, 1, 1}},
        {"4:2:2 crop units", BuildSps(With([](SpsFields &f) {
             f.profileIdc = 122;
             f.chromaFormatIdc = 2;
             f.crop = {1, 0, 0, 3};
         })),
         1, std::vector<int64_t>{318, 237, 1, 1}},
        {"4:4:4 with colour plane flag", BuildSps(With([](SpsFields &f) {
             f.profileIdc = 144;
             f.chromaFormatIdc = 3;
             f.crop = {1, 1, 1, 1};
         })),
         1, std::vector<int64_t>{318, 238, 1, 1}},
        {"High 4:4:4 Predictive", BuildSps(With([](SpsFields &f) {
             f.profileIdc = 244;
             f.chromaFormatIdc = 3;
             f.crop = {1, 1, 1, 1};
         })),
         1, std::vector<int64_t>{318, 238, 1, 1}},
        {"4:4:4 scaling lists", BuildSps(With([](SpsFields &f) {
             f.profileIdc = 244;
             f.chromaFormatIdc = 3;
             f.scalingLists = true;
             f.aspectRatioIdc = 14;
         })),
         1, std::vector<int64_t>{320, 240, 4, 3}},
        {"multiview high", BuildSps(With([](SpsFields &f) {
             f.profileIdc = 118;
             f.scalingLists = true;
         })),
         1, std::vector<int64_t>{320, 240, 1, 1}},
        {"scaling lists", BuildSps(With([](SpsFields &f) {
             f.profileIdc = 100;
             f.scalingLists = true;
             f.aspectRatioIdc = 14;
         })),
         1, std::vector<int64_t>{320, 240, 4, 3}},
        {"pic order type 0", BuildSps(With([](SpsFields &f) { f.picOrderCntType = 0; })), 1,
         std::vector<int64_t>{320, 240, 1, 1}},
        {"pic order type 1", BuildSps(With([](SpsFields &f) {
             f.picOrderCntType = 1;
             f.refFrameOffsets = {-3, 0, 7};
         })),
         1, std::vector<int64_t>{320, 240, 1, 1}},
        {"huge pic order cycle", BuildSps(With([](SpsFields &f) {
             f.picOrderCntType = 1;
             f.refFrameCycleLength = 0xFFFFFFFE;
         })),
         0, std::nullopt},
        {"sps id with 32 leading zeros",
         BuildSps(With([](SpsFields &f) { f.spsIdLeadingZeros = 32; })), 0, std::nullopt},
        {"width beyond signed range",
         BuildSps(With([](SpsFields &f) { f.widthMbsMinus1 = 0xFFFFFFFE; })), 0, std::nullopt},
        {"width overflows when scaled",
         BuildSps(With([](SpsFields &f) { f.widthMbsMinus1 = big; })), 1, std::nullopt},
        {"largest width", BuildSps(With([](SpsFields &f) { f.widthMbsMinus1 = (1 << 27) - 2; })), 1,
         std::vector<int64_t>{big - 15, 240, 1, 1}},
        {"field height overflows", BuildSps(With([](SpsFields &f) {
             f.heightMapUnitsMinus1 = (1 << 26) - 1;
             f.frameMbsOnly = false;
         })),
         1, std::nullopt},
        {"frame height fits",
         BuildSps(With([](SpsFields &f) { f.heightMapUnitsMinus1 = (1 << 26) - 1; })), 1,
         std::vector<int64_t>{320, int64_t(1) << 30, 1, 1}},
        {"crop sum overflows", BuildSps(With([](SpsFields &f) {
             f.crop = {big, big, 0, 0};
         })),
         1, std::nullopt},
        {"scaled crop overflows", BuildSps(With([](SpsFields &f) {
             f.crop = {0, 0, 0, (int64_t(1) << 29)};
             f.frameMbsOnly = false;
         })),
         1, std::nullopt},
        {"crop beyond signed range", BuildSps(With([](SpsFields &f) {
             f.crop = {0, 0, 0, 0x80000000};
         })),
         0, std::nullopt},
        {"three bytes", {0x42, 0xC0, 0x1E}, 0, std::nullopt},
    };
}

TEST_F(AvcHandler, SpsGivesPictureSizeAndAspectRatio) {
    for (const SpsCase &c : SpsCases()) {
        SCOPED_TRACE(c.name);
        ExactBytes data(c.payload);
        AvcSpsInfo sps = {};
        EXPECT_EQ(AvcParseSps(data.data(), data.size(), &sps), c.parses);

        FlvClose(&parser_);
        parser_ = FlvParser{};
        PresetPicture();
        const Bytes record = Record({SpsNal(c.payload)}, {kPps});
        ASSERT_EQ(Deliver(record), 1);
        EXPECT_EQ(Stored(), record);
        if (c.picture) {
            const std::vector<int64_t> &p = *c.picture;
            ExpectPicture(int32_t(p[0]), int32_t(p[1]), uint32_t(p[2]), uint32_t(p[3]));
        } else {
            ExpectPicture(176, 144, 7, 5);
        }
    }
}

TEST(AvcSps, FillsTheFieldsItReads) {
    const Bytes record = fixture::AvcRecord1080p();
    ExactBytes data(Bytes(record.begin() + 9, record.begin() + 21));
    AvcSpsInfo sps = {};
    ASSERT_EQ(AvcParseSps(data.data(), data.size(), &sps), 1);
    EXPECT_EQ(sps.profileIdc, 100);
    EXPECT_EQ(sps.constraintFlags, 0);
    EXPECT_EQ(sps.levelIdc, 40);
    EXPECT_EQ(sps.chromaFormatIdc, 1);
    EXPECT_EQ(sps.picWidthInMbsMinus1, 119);
    EXPECT_EQ(sps.picHeightInMapUnitsMinus1, 67);
    EXPECT_EQ(sps.frameMbsOnlyFlag, 1);
    EXPECT_EQ(sps.frameCropBottomOffset, 4);
    EXPECT_EQ(sps.frameCropLeftOffset + sps.frameCropRightOffset + sps.frameCropTopOffset, 0);
    EXPECT_EQ(AvcParseSps(nullptr, 12, &sps), 0);
    EXPECT_EQ(AvcParseSps(data.data(), data.size(), nullptr), 0);
}

// A truncated SPS either fails or, when only trailing bits were cut, still reads the same.
TEST(AvcSps, TruncationsStayInsideTheData) {
    for (const SpsCase &c : SpsCases()) {
        if (c.parses != 1) {
            continue;
        }
        SCOPED_TRACE(c.name);
        ExactBytes full(c.payload);
        AvcSpsInfo expected = {};
        ASSERT_EQ(AvcParseSps(full.data(), full.size(), &expected), 1);
        for (size_t length = 0; length < c.payload.size(); length++) {
            ExactBytes data(c.payload, length);
            AvcSpsInfo sps = {};
            if (AvcParseSps(data.data(), data.size(), &sps) == 1) {
                EXPECT_GE(length, c.payload.size() - 1);
                EXPECT_EQ(sps.picWidthInMbsMinus1, expected.picWidthInMbsMinus1);
                EXPECT_EQ(sps.sarWidth, expected.sarWidth);
            }
        }
    }
}

// What the SPS says of the coding beyond the picture: bit depth, chroma format and the VUI's
// colour description, which reach the stream description.
struct SpsCodingCase {
    std::string name;
    SpsFields fields;
    uint32_t bitDepth;
    uint32_t chromaFormat;
    bool colour;
    uint32_t fullRange;
    std::vector<uint32_t> codePoints;  // primaries, transfer, matrix
};

std::vector<SpsCodingCase> SpsCodingCases() {
    return {
        {"baseline", SpsFields(), 8, 1, false, 0, {2, 2, 2}},
        {"high 10 4:2:2 PQ",
         With([](SpsFields &f) {
             f.profileIdc = 122;
             f.chromaFormatIdc = 2;
             f.bitDepthLumaMinus8 = 2;
             f.bitDepthChromaMinus8 = 2;
             f.signal = VideoSignal{false, std::vector<uint32_t>{9, 16, 9}};
         }),
         10,
         2,
         true,
         0,
         {9, 16, 9}},
        {"BT.709 full range after overscan and aspect",
         With([](SpsFields &f) {
             f.profileIdc = 100;
             f.aspectRatioIdc = 255;
             f.sarWidth = 4;
             f.sarHeight = 3;
             f.overscanInfo = true;
             f.signal = VideoSignal{true, std::vector<uint32_t>{1, 1, 1}};
         }),
         8,
         1,
         true,
         1,
         {1, 1, 1}},
        // A full range without a colour description describes no colour.
        {"range without colour description",
         With([](SpsFields &f) {
             f.signal = VideoSignal{true, std::nullopt};
         }),
         8,
         1,
         false,
         1,
         {2, 2, 2}},
        {"monochrome 14 bits",
         With([](SpsFields &f) {
             f.profileIdc = 110;
             f.chromaFormatIdc = 0;
             f.bitDepthLumaMinus8 = 6;
             f.bitDepthChromaMinus8 = 6;
         }),
         14,
         0,
         false,
         0,
         {2, 2, 2}},
        {"4:4:4 12 bits",
         With([](SpsFields &f) {
             f.profileIdc = 244;
             f.chromaFormatIdc = 3;
             f.bitDepthLumaMinus8 = 4;
             f.bitDepthChromaMinus8 = 4;
             f.signal = VideoSignal{false, std::vector<uint32_t>{9, 18, 10}};
         }),
         12,
         3,
         true,
         0,
         {9, 18, 10}},
    };
}

TEST_F(AvcHandler, SpsGivesBitDepthChromaFormatAndColour) {
    for (const SpsCodingCase &c : SpsCodingCases()) {
        SCOPED_TRACE(c.name);
        const Bytes payload = BuildSps(c.fields);
        ExactBytes data(payload);
        AvcSpsInfo sps = {};
        ASSERT_EQ(AvcParseSps(data.data(), data.size(), &sps), 1);
        EXPECT_EQ(sps.bitDepthLuma, c.bitDepth);
        EXPECT_EQ(sps.bitDepthChroma, c.bitDepth);
        EXPECT_EQ(sps.colourDescriptionPresent, c.colour ? 1u : 0u);
        EXPECT_EQ(sps.videoFullRange, c.fullRange);
        EXPECT_EQ((std::vector<uint32_t>{sps.colourPrimaries, sps.transferCharacteristics,
                                         sps.matrixCoefficients}),
                  c.codePoints);

        FlvClose(&parser_);
        parser_ = FlvParser{};
        ASSERT_EQ(Deliver(Record({SpsNal(payload)}, {kPps})), 1);
        const FlvStreamInfo &info = parser_.info;
        EXPECT_EQ(info.bitDepth, c.bitDepth);
        EXPECT_EQ(info.chromaFormat, c.chromaFormat);
        EXPECT_EQ((info.flags & FLV_INFO_COLOR) != 0, c.colour);
        if (c.colour) {
            EXPECT_EQ((std::vector<uint32_t>{info.colorPrimaries, info.transferCharacteristics,
                                             info.matrixCoefficients}),
                      c.codePoints);
            EXPECT_EQ(info.fullRange, c.fullRange);
        }
    }
}

// A VUI cut inside its video signal type still gives the picture, without the colour.
TEST(AvcSps, ACutColourDescriptionLeavesTheColourUnset) {
    const SpsCodingCase c = SpsCodingCases()[1];
    const Bytes payload = BuildSps(c.fields);
    ExactBytes full(payload);
    AvcSpsInfo expected = {};
    ASSERT_EQ(AvcParseSps(full.data(), full.size(), &expected), 1);
    for (size_t length = payload.size() - 3; length < payload.size() - 1; length++) {
        SCOPED_TRACE(length);
        ExactBytes data(payload, length);
        AvcSpsInfo sps = {};
        ASSERT_EQ(AvcParseSps(data.data(), data.size(), &sps), 1);
        EXPECT_EQ(sps.picWidthInMbsMinus1, expected.picWidthInMbsMinus1);
        EXPECT_EQ(sps.bitDepthLuma, 10u);
        EXPECT_EQ(sps.colourDescriptionPresent, 0u);
        EXPECT_EQ(sps.colourPrimaries, 2u);
    }
}

TEST(AvcSps, BitDepthsBeyondFourteenBitsAreRefused) {
    for (uint64_t luma : {0, 7}) {
        SpsFields fields;
        fields.profileIdc = 100;
        fields.bitDepthLumaMinus8 = luma;
        fields.bitDepthChromaMinus8 = 7 - luma;
        ExactBytes data(BuildSps(fields));
        AvcSpsInfo sps = {};
        EXPECT_EQ(AvcParseSps(data.data(), data.size(), &sps), 0) << luma;
    }
}

TEST(AvcSps, ScalingListStopsAtZeroScale) {
    struct Case {
        std::vector<int64_t> deltas;
        uint32_t count;
        size_t deltasRead;
    };
    for (const Case &c : {Case{{-8, 5}, 16, 1}, Case{{1, 1, 1}, 3, 3}, Case{{4, -12, 9}, 16, 2},
                          Case{{2147483647, 0}, 2, 2}, Case{{-2147483647, 0}, 2, 2}}) {
        BitWriter writer;
        for (int64_t delta : c.deltas) {
            writer.Se(delta);
        }
        writer.Bits(8, 0xA5);
        ExactBytes data(writer.Nal());
        AvcBitReader reader = {data.data(), data.data() + data.size(), 0, 0, 1, 0};
        ASSERT_EQ(AvcSkipScalingList(&reader, c.count), 0u);
        for (size_t i = c.deltasRead; i < c.deltas.size(); i++) {
            int32_t delta = 0;
            ASSERT_EQ(AvcReadSe(&reader, &delta), 0u);
            EXPECT_EQ(delta, c.deltas[i]);
        }
        uint32_t marker = 0;
        ASSERT_EQ(AvcReadBits(&reader, 8, &marker), 0u);
        EXPECT_EQ(marker, 0xA5u);
    }
    ExactBytes oneDelta({0xA0});
    AvcBitReader reader = {oneDelta.data(), oneDelta.data() + 1, 0, 0, 1, 0};
    EXPECT_EQ(AvcSkipScalingList(&reader, 16), 1u);
}

TEST_F(AvcHandler, HighPredictiveRecordFromAnEncoder) {
    // x264 picks High 4:4:4 Predictive (profile 244) for RGB input: 96 x 64, 4:4:4.
    const Bytes record = {0x01, 0xF4, 0x00, 0x0A, 0xFF, 0xE1, 0x00, 0x17, 0x67, 0xF4, 0x00,
                          0x0A, 0x91, 0x9B, 0x28, 0xC4, 0xD8, 0x08, 0x80, 0x00, 0x00, 0x03,
                          0x00, 0x80, 0x00, 0x00, 0x0F, 0x07, 0x89, 0x12, 0xCB, 0x01, 0x00,
                          0x06, 0x68, 0xEA, 0xE3, 0xC4, 0x48, 0x44, 0xFF, 0xF8, 0xF8, 0x00};
    ASSERT_EQ(Deliver(record), 1);
    ExpectPicture(96, 64, 1, 1);
}

TEST_F(AvcHandler, OnlyTheFirstSequenceHeaderCounts) {
    const Bytes first = fixture::AvcRecord1080p();
    const Bytes second = Record({SpsNal({0x42, 0xC0, 0x1E, 0xDA, 0x01, 0x40, 0x16, 0xE4})}, {kPps});
    ASSERT_EQ(Deliver(second, 5), 1);
    ASSERT_EQ(Deliver(second, 1, 0), 1);
    EXPECT_EQ(parser_.info.videoConfig, nullptr);
    ASSERT_EQ(Deliver(first), 1);
    ASSERT_EQ(Deliver(second), 1);
    EXPECT_EQ(Stored(), first);
    EXPECT_EQ(parser_.info.videoConfigSize, 28u);
    ExpectPicture(1920, 1080, 1, 1);
}

TEST_F(AvcHandler, EmptyOrAbsentPayload) {
    EXPECT_EQ(FlvOnAvcSequenceHeader(nullptr, 28, 1, 1, 0, &parser_), 0);
    EXPECT_EQ(Deliver({}), 1);
    EXPECT_EQ(parser_.info.videoConfig, nullptr);
    EXPECT_EQ(parser_.info.videoConfigSize, 0u);
}

TEST_F(AvcHandler, UnusableRecordKeepsBytesAndPicture) {
    Bytes emptySps = fixture::AvcRecord1080p();
    emptySps.erase(emptySps.begin() + 8, emptySps.begin() + 21);
    emptySps[7] = 0;
    Bytes headerOnlySps = Record({{0x67}}, {kPps});
    std::vector<Bytes> payloads = {emptySps, headerOnlySps, Record({}, {kPps})};
    const Bytes good = fixture::AvcRecord1080p();
    for (size_t length = 1; length < good.size(); length++) {
        payloads.emplace_back(good.begin(), good.begin() + length);
    }
    for (const Bytes &payload : payloads) {
        SCOPED_TRACE(testing::Message() << payload.size() << " bytes");
        FlvClose(&parser_);
        parser_ = FlvParser{};
        PresetPicture();
        ASSERT_EQ(Deliver(payload), 1);
        EXPECT_EQ(Stored(), payload);
        ExpectPicture(176, 144, 7, 5);
    }
}

}  // namespace
