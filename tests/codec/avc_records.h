// AVC decoder configuration records and sequence parameter sets for the codec parser's tests
// and the engine's sequence-header handler tests: records around given parameter sets, SPS
// payloads built field by field, and the SPS cases both read.
#ifndef OSTREL_TESTS_CODEC_AVC_RECORDS_H
#define OSTREL_TESTS_CODEC_AVC_RECORDS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/codec/codec_test_support.h"
#include "tests/support/flv_writer.h"

namespace codec_test {

// A whole PPS NAL unit, header included: 0x68 is reference level 3 with type 8.
inline const Bytes kPps = {0x68, 0xEB, 0xEC, 0xB2};

// One parameter set as a configuration record stores it: a 16-bit big-endian length, then the
// unit. kPps becomes 00 04 68 EB EC B2. The length holds only the low 16 bits of the size, so a
// unit may have at most 65535 bytes.
inline Bytes Entry(const Bytes &nal) {
    return fixture::Concat({{uint8_t(nal.size() >> 8), uint8_t(nal.size())}, nal});
}

// A decoder configuration record around the given SPS and PPS NAL units.
inline Bytes Record(const std::vector<Bytes> &sps, const std::vector<Bytes> &pps) {
    // Version 1, profile 100, no compatibility flags, level 40, then 0xFF for six reserved ones
    // and a length size of 3 + 1 = 4 bytes. These bytes are fixed and do not follow the given SPS.
    // The SPS count shares its byte with three reserved ones, so two sets give 0xE2 and more than
    // 31 would spill into the reserved bits.
    Bytes record = {0x01, 0x64, 0x00, 0x28, 0xFF, uint8_t(0xE0 | sps.size())};
    for (const Bytes &nal : sps) {
        Bytes entry = Entry(nal);
        record.insert(record.end(), entry.begin(), entry.end());
    }
    // The PPS count has a whole byte to itself. Nothing is written after the PPS entries, so the
    // record has no chroma format or bit depth bytes although its head says profile 100.
    record.push_back(uint8_t(pps.size()));
    for (const Bytes &nal : pps) {
        Bytes entry = Entry(nal);
        record.insert(record.end(), entry.begin(), entry.end());
    }
    return record;
}

// Puts the NAL header (0x67: reference level 3, type 7) before a payload that starts at the
// profile byte, which is what BuildSps returns. The payload is appended unchanged.
inline Bytes SpsNal(const Bytes &payload) {
    Bytes nal = {0x67};
    nal.insert(nal.end(), payload.begin(), payload.end());
    return nal;
}

// The VUI's video_signal_type: video_format 5 (unspecified), the range, and the colour
// description when given.
struct VideoSignal {
    bool fullRange = false;
    // BuildSps writes each entry as 8 bits and does not check how many there are, so a description
    // needs exactly three.
    std::optional<std::vector<uint32_t>> colour;  // primaries, transfer, matrix
};

// SPS syntax fields; 64-bit so that values beyond what a field can hold can be written.
struct SpsFields {
    // The default is not a high profile, so the chroma format, bit depths and scaling lists below
    // are left out of the payload until a case also sets a profile that IsHigh accepts.
    uint32_t profileIdc = 66;
    uint64_t spsIdLeadingZeros = 0;  // non-zero: sps id written with this many leading zeros
    uint64_t chromaFormatIdc = 1;
    uint64_t bitDepthLumaMinus8 = 0;
    uint64_t bitDepthChromaMinus8 = 0;
    bool scalingLists = false;
    uint64_t picOrderCntType = 2;
    // Written only for picture order type 1, as signed codes.
    std::vector<int64_t> refFrameOffsets;
    // Lets the payload announce more offsets than it holds.
    std::optional<uint64_t> refFrameCycleLength;  // overrides refFrameOffsets.size()
    // Sizes count 16-sample macroblocks less one: (19 + 1) * 16 = 320 wide and (14 + 1) * 16 = 240
    // high, the picture most cases start from.
    uint64_t widthMbsMinus1 = 19;
    uint64_t heightMapUnitsMinus1 = 14;
    // When false, a map unit covers a pair of macroblock rows, so the same height field stands for
    // 480 lines instead of 240.
    bool frameMbsOnly = true;
    // Offsets are in crop units, not samples; the unit depends on chroma format and frameMbsOnly.
    // Give four values or none, since they are written as they stand.
    std::vector<uint64_t> crop;  // left, right, top, bottom; empty: no cropping
    // Only the value 255 makes BuildSps write sarWidth and sarHeight.
    std::optional<uint32_t> aspectRatioIdc;
    uint32_t sarWidth = 0;
    uint32_t sarHeight = 0;
    bool overscanInfo = false;
    std::optional<VideoSignal> signal;
};

// The profiles whose SPS carries chroma format, bit depths and the scaling list flag. The answer
// decides the layout of the payload: if it differed from the parser's own choice, every later
// field would be read from the wrong bit.
inline bool IsHigh(uint32_t profile) {
    for (uint32_t high : {100, 110, 122, 144, 244, 44, 83, 86, 118, 128, 134, 135, 138, 139}) {
        if (profile == high) {
            return true;
        }
    }
    return false;
}

// Writes the fields in bitstream order and returns the payload without its NAL header, which
// SpsNal adds. No value is checked, so a case can ask for an SPS that has to be refused.
inline Bytes BuildSps(const SpsFields &f) {
    BitWriter w;
    // Profile, constraint flags 0 and level 30. The in-band record tests expect these same three
    // bytes in the head of the record.
    w.Bits(8, f.profileIdc).Bits(8, 0).Bits(8, 30);
    // An Exp-Golomb code written by hand: the zeros, a one, then always 32 suffix bits. With 32
    // zeros it is a complete code for 2^32 - 1, which no longer leaves room for a valid id.
    if (f.spsIdLeadingZeros) {
        w.Bits(uint32_t(f.spsIdLeadingZeros), 0).Bits(1, 1).Bits(32, 0);
    } else {
        w.Ue(0);
    }
    if (IsHigh(f.profileIdc)) {
        w.Ue(f.chromaFormatIdc);
        // The separate colour plane flag exists only in 4:4:4; written for another format it would
        // shift all that follows by a bit.
        if (f.chromaFormatIdc == 3) {
            w.Bits(1, 0);
        }
        w.Ue(f.bitDepthLumaMinus8).Ue(f.bitDepthChromaMinus8).Bits(1, 0).Bits(1, f.scalingLists);
        if (f.scalingLists) {
            // Lists 0 and 6 present: one stops early on a zero scale, one runs all 64 entries.
            w.Bits(1, 1).Se(-8);
            // Lists 1 to 5 are absent and take one flag each.
            w.Bits(1, 0).Bits(1, 0).Bits(1, 0).Bits(1, 0).Bits(1, 0);
            w.Bits(1, 1);
            for (int i = 0; i < 64; i++) {
                // The deltas move the scale 8, 6, 9, 7, 10 and so on, up by one each pair, to 40
                // after 64 entries. It never reaches 0, so a reader has to take all 64 deltas.
                w.Se(i % 2 ? 3 : -2);
            }
            w.Bits(1, 0);
            // 4:4:4 carries four more lists.
            for (int i = 8; f.chromaFormatIdc == 3 && i < 12; i++) {
                // Absent as well, one flag each for lists 8 to 11, which makes twelve flags in
                // 4:4:4 against eight otherwise.
                w.Bits(1, 0);
            }
        }
    }
    w.Ue(0).Ue(f.picOrderCntType);
    if (f.picOrderCntType == 0) {
        w.Ue(2);
    } else if (f.picOrderCntType == 1) {
        w.Bits(1, 0).Se(-1).Se(2);
        // With refFrameCycleLength set, the count stands alone while the loop still writes only
        // the offsets that are there.
        w.Ue(f.refFrameCycleLength.value_or(f.refFrameOffsets.size()));
        for (int64_t offset : f.refFrameOffsets) {
            w.Se(offset);
        }
    }
    w.Ue(1).Bits(1, 0).Ue(f.widthMbsMinus1).Ue(f.heightMapUnitsMinus1).Bits(1, f.frameMbsOnly);
    // The macroblock-adaptive flag is present only when fields are allowed.
    if (!f.frameMbsOnly) {
        w.Bits(1, 0);
    }
    w.Bits(1, 1).Bits(1, !f.crop.empty());
    for (uint64_t offset : f.crop) {
        w.Ue(offset);
    }
    // The VUI as far as what is given; the trailing bits end it.
    const bool signalPart = f.overscanInfo || f.signal.has_value();
    // The VUI is opened when either part is wanted. With only an aspect ratio it ends right after
    // the ratio.
    w.Bits(1, f.aspectRatioIdc.has_value() || signalPart);
    if (f.aspectRatioIdc) {
        w.Bits(1, 1).Bits(8, *f.aspectRatioIdc);
        if (*f.aspectRatioIdc == 255) {
            w.Bits(16, f.sarWidth).Bits(16, f.sarHeight);
        }
    } else if (signalPart) {
        // The aspect ratio flag comes first in the VUI, so it has to be written as 0 before the
        // overscan flag can follow.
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
    // Later VUI fields are never written, so these payloads suit a reader that needs nothing
    // beyond the colour description.
    return w.Nal();
}

// Starts from the default fields and applies one change. It takes a plain function pointer, so the
// lambdas passed in cannot capture anything.
inline SpsFields With(void (*change)(SpsFields &)) {
    SpsFields fields;
    change(fields);
    return fields;
}

struct SpsCase {
    std::string name;
    Bytes payload;
    // Expected parser result, 1 or 0. It is separate from the picture: a case may parse and still
    // leave the preset picture, when the fields are readable but the scaled size does not fit.
    int32_t parses;
    // Expected picture after the handler; nullopt: the preset picture stays.
    std::optional<std::vector<int64_t>> picture;
};

inline std::vector<SpsCase> SpsCases() {
    // Offset 9 skips the six-byte head, the two length bytes and the NAL header, so the first case
    // gets a bare payload like the others.
    const Bytes record = fixture::AvcRecord1080p();
    // The largest signed 32-bit value. It has to stay a compile-time constant, because the lambdas
    // below use it without a capture.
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
             // One above the largest chroma format; profile 100 is needed for the field to be
             // written at all.
             f.chromaFormatIdc = 4;
         })),
         0, std::nullopt},
        {"monochrome fields", BuildSps(With([](SpsFields &f) {
             f.profileIdc = 100;
             f.chromaFormatIdc = 0;
             f.frameMbsOnly = false;
             // Monochrome crops in single samples across, 1 + 2 = 3. Field coding doubles the
             // vertical unit, so (3 + 4) * 2 = 14 lines go from 480.
             f.crop = {1, 2, 3, 4};
         })),
         1, std::vector<int64_t>{320 - 3, 480 - 14, 1, 1}},
        {"4:2:2 crop units", BuildSps(With([](SpsFields &f) {
             f.profileIdc = 122;
             f.chromaFormatIdc = 2;
             // 4:2:2 counts pairs of samples across but single lines down: 320 - 2 = 318 and 240 -
             // 3 = 237.
             f.crop = {1, 0, 0, 3};
         })),
         1, std::vector<int64_t>{318, 237, 1, 1}},
        {"4:4:4 with colour plane flag", BuildSps(With([](SpsFields &f) {
             f.profileIdc = 144;
             f.chromaFormatIdc = 3;
             // In 4:4:4 the unit is one sample each way, so both sizes lose 1 + 1 = 2.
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
             // Ratio 14 is 4:3 and sits behind all twelve lists, so a reader that miscounts them
             // does not find it.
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
             // No offsets follow this count, so a parser that trusts it would run far past the
             // payload.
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
             // 2^26 map units of 16 lines are 2^30 lines; fields double that to 2^31, one more
             // than the signed range holds. The next case keeps frames and fits.
             f.heightMapUnitsMinus1 = (1 << 26) - 1;
             f.frameMbsOnly = false;
         })),
         1, std::nullopt},
        {"frame height fits",
         BuildSps(With([](SpsFields &f) { f.heightMapUnitsMinus1 = (1 << 26) - 1; })), 1,
         std::vector<int64_t>{320, int64_t(1) << 30, 1, 1}},
        {"crop sum overflows", BuildSps(With([](SpsFields &f) {
             // Each offset fits in 31 bits, so the SPS parses, but their sum does not and the
             // picture stays.
             f.crop = {big, big, 0, 0};
         })),
         1, std::nullopt},
        {"scaled crop overflows", BuildSps(With([](SpsFields &f) {
             // 4:2:0 with fields crops in units of 2 * 2 = 4 lines, so 2^29 units scale to 2^31.
             f.crop = {0, 0, 0, (int64_t(1) << 29)};
             f.frameMbsOnly = false;
         })),
         1, std::nullopt},
        {"crop beyond signed range", BuildSps(With([](SpsFields &f) {
             // One more than the largest signed value, so the parse itself fails, unlike the two
             // crop cases above.
             f.crop = {0, 0, 0, 0x80000000};
         })),
         0, std::nullopt},
        {"three bytes", {0x42, 0xC0, 0x1E}, 0, std::nullopt},
    };
}

// What the SPS says of the coding beyond the picture: bit depth, chroma format and the VUI's
// colour description, which reach the stream description.
struct SpsCodingCase {
    std::string name;
    SpsFields fields;
    // The full depth, eight more than the field in the SPS.
    uint32_t bitDepth;
    uint32_t chromaFormat;
    bool colour;
    uint32_t fullRange;
    // Without a colour description all three are expected as 2, the code for unspecified.
    std::vector<uint32_t> codePoints;  // primaries, transfer, matrix
};

inline std::vector<SpsCodingCase> SpsCodingCases() {
    return {
        {"baseline", SpsFields(), 8, 1, false, 0, {2, 2, 2}},
        {"high 10 4:2:2 PQ",
         With([](SpsFields &f) {
             f.profileIdc = 122;
             f.chromaFormatIdc = 2;
             // 2 + 8 gives the 10 bits expected below. Profile 122 is what gets the depth and
             // chroma format into the payload.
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
             // Overscan and the extended ratio both lie before the signal part, so the colour is
             // found only if their bits are read past correctly.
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

}  // namespace codec_test

#endif
