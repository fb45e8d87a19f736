// Media types as flvsplit reports them: an AM_MEDIA_TYPE decoded once, with its format block
// read field by field (WAVEFORMATEX, VIDEOINFOHEADER, MPEG2VIDEOINFO) within the block's length,
// then written as text or as JSON.
#ifndef OSTREL_TOOLS_MEDIA_TYPE_REPORT_H
#define OSTREL_TOOLS_MEDIA_TYPE_REPORT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/json_writer.h"

namespace flvsplit {

struct ParameterSet {
    uint32_t nalType;  // H.264: 7 sequence, 8 picture; HEVC: 32 video, 33 sequence, 34 picture
    std::vector<uint8_t> bytes;
};

struct MediaTypeFacts {
    enum FormatKind {
        kNoFormat,
        kWaveFormatEx,
        kVideoInfo,
        kVideoInfo2,
        kMpeg2Video,
        kOtherFormat
    };

    GUID majortype = {};
    GUID subtype = {};
    GUID formattype = {};
    bool fixedSizeSamples = false;
    bool temporalCompression = false;
    ULONG sampleSize = 0;
    std::vector<uint8_t> format;  // the whole format block

    FormatKind kind = kNoFormat;
    // The block is shorter than the structure its format type names; the fields stay zero.
    bool formatTooShort = false;
    WAVEFORMATEX wave = {};
    VIDEOINFOHEADER videoInfo = {};
    VIDEOINFOHEADER2 videoInfo2 = {};  // kVideoInfo2, or kMpeg2Video: the MPEG2VIDEOINFO's hdr
    bool hevc = false;                 // kMpeg2Video: the parameter sets are HEVC NAL units
    DWORD startTimeCode = 0;
    DWORD profile = 0;
    DWORD level = 0;
    DWORD mpeg2Flags = 0;  // for H.264 the byte size of the NAL unit lengths
    DWORD sequenceHeaderSize = 0;
    // The codec configuration carried in the block: the bytes after the WAVEFORMATEX or the
    // VIDEOINFOHEADER2, or the parameter sets of an MPEG2VIDEOINFO.
    std::vector<uint8_t> configuration;
    bool configurationTruncated = false;  // the block ends before the size it announces
    std::vector<ParameterSet> parameterSets;
    bool parameterSetsMalformed = false;  // a length runs past the sequence header
};

MediaTypeFacts DecodeMediaType(const AM_MEDIA_TYPE &mt);

void PrintMediaType(FILE *out, const MediaTypeFacts &facts);
void WriteMediaType(JsonWriter &json, const MediaTypeFacts &facts);
// The member `name` as an object {"x": x, "y": y}: an aspect ratio.
void WriteRatio(JsonWriter &json, const char *name, uint32_t x, uint32_t y);

// "{73646976-0000-0010-8000-00AA00389B71}".
std::string GuidText(const GUID &guid);
// "MEDIATYPE_Video" and the like for the identifiers this system uses; empty for others.
std::string GuidName(const GUID &guid);
// The FOURCC of a subtype that follows the FOURCC rule, as its characters when they are
// printable and otherwise as a hexadecimal number; empty for any other subtype.
std::string SubtypeFourcc(const GUID &subtype);
// "01 64 00 1f" with separator " ", "0164001f" with "".
std::string HexBytes(const std::vector<uint8_t> &bytes, const char *separator);

}  // namespace flvsplit

#endif
