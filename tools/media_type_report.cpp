/*
 * Turns a DirectShow media type into plain facts and reports them as text or JSON. DecodeMediaType
 * copies the format block, and the format type then selects the decoder that fills the matching
 * structure, the configuration bytes behind it and, for MPEG2VIDEOINFO, the parameter sets.
 * PrintMediaType and WriteMediaType work from the resulting MediaTypeFacts alone. Lengths stated
 * inside a block are compared with its real size, and the outcome is kept as flags that the
 * reports show, so a damaged block still yields a report.
 */
#include "tools/media_type_report.h"

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstring>

#include "mediatype/fourcc_subtype.h"
#include "register/setup_data.h"

namespace flvsplit {

namespace {

// The bytes of an MPEG2VIDEOINFO before its sequence header.
const size_t kMpeg2VideoInfoHeaderSize = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);

// The Data4 part that SubtypeFourcc requires before it reads Data1 as a FOURCC.
const BYTE kFourccGuidTail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Pairs a GUID constant with the text GuidName returns for it. The pointer must not be null, since
// the lookup dereferences it.
struct NamedGuid {
    const GUID *guid;
    const char *name;
};

const NamedGuid kNamedGuids[] = {
    {&MEDIATYPE_Video, "MEDIATYPE_Video"},
    {&MEDIATYPE_Audio, "MEDIATYPE_Audio"},
    {&MEDIATYPE_Stream, "MEDIATYPE_Stream"},
    {&MEDIASUBTYPE_PCM, "MEDIASUBTYPE_PCM"},
    {&MEDIASUBTYPE_DOLBY_AC3, "MEDIASUBTYPE_DOLBY_AC3"},
    {&MEDIASUBTYPE_DOLBY_DDPLUS_AUDIO, "MEDIASUBTYPE_DOLBY_DDPLUS"},
    {&MEDIASUBTYPE_FlvStream, "MEDIASUBTYPE_FlvStream"},
    {&FORMAT_None, "FORMAT_None"},
    {&FORMAT_VideoInfo, "FORMAT_VideoInfo"},
    {&FORMAT_VideoInfo2, "FORMAT_VideoInfo2"},
    {&FORMAT_WaveFormatEx, "FORMAT_WaveFormatEx"},
    {&FORMAT_MPEG2Video, "FORMAT_MPEG2Video"},
    {&GUID_NULL, "GUID_NULL"},
};

// Reads the lowest byte first: 0x31435641 holds 0x41, 0x56, 0x43, 0x31 and gives "AVC1". One
// unprintable byte switches the whole value to hexadecimal, so 0 becomes "0x00000000".
std::string FourccText(DWORD fourcc) {
    char text[12];
    for (int i = 0; i < 4; i++) {
        const char c = char((fourcc >> (8 * i)) & 0xFF);
        // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it
        // is unsigned, they fail the second.
        if (c < 0x20 || c > 0x7E) {
            std::snprintf(text, sizeof text, "0x%08X", unsigned(fourcc));
            return text;
        }
        text[i] = c;
    }
    // No terminator has been written after the four characters, so the length must be given.
    return std::string(text, 4);
}

// Copies the structure at the start of the block when the block holds it.
template <class Structure>
bool ReadStructure(const std::vector<uint8_t> &block, size_t size, Structure *out) {
    // On failure *out is left as it was. The size is a separate argument so that a caller can ask
    // for only the leading part of a structure, as DecodeMpeg2VideoInfo does.
    if (block.size() < size) {
        return false;
    }
    std::memcpy(out, block.data(), size);
    return true;
}

// Up to `length` bytes from `offset`, as far as the block reaches.
std::vector<uint8_t> Tail(const std::vector<uint8_t> &block, size_t offset, size_t length,
                          bool *truncated) {
    // Both clamps keep the range inside the block, and the first keeps the subtraction in the
    // second from wrapping. With a block of 20 bytes, offset 18 and length 5, start is 18, count
    // is 2 and truncated is set. An offset past the end gives an empty result.
    const size_t start = std::min(offset, block.size());
    const size_t count = std::min(length, block.size() - start);
    *truncated = count < length;
    const auto begin = block.begin() + std::ptrdiff_t(start);
    return std::vector<uint8_t>(begin, begin + std::ptrdiff_t(count));
}

// The sequence header of an H.264 MPEG2VIDEOINFO: each parameter set as a 16-bit big-endian
// length followed by the NAL unit.
void SplitParameterSets(MediaTypeFacts *facts) {
    // Needs configuration and hevc to be set beforehand. Empty bytes give no sets and do not count
    // as malformed; after an error, the sets found so far are kept.
    const std::vector<uint8_t> &bytes = facts->configuration;
    size_t offset = 0;
    while (offset < bytes.size()) {
        // A length field needs two bytes, so a single byte left over ends the walk.
        if (bytes.size() - offset < 2) {
            facts->parameterSetsMalformed = true;
            return;
        }
        // For the bytes 00 04 68 EE 3C 80 the length is 4, the unit starts at offset 2, its type
        // is 0x68 & 0x1F = 8, and the walk ends at offset 6.
        const size_t length = size_t(bytes[offset]) << 8 | bytes[offset + 1];
        offset += 2;
        // The offset has already moved past the length field, so the subtraction gives the bytes
        // left for the unit. A zero length is refused because the type is read from the unit's
        // first byte, which would not exist.
        if (length == 0 || length > bytes.size() - offset) {
            facts->parameterSetsMalformed = true;
            return;
        }
        const auto begin = bytes.begin() + std::ptrdiff_t(offset);
        // HEVC keeps the type in the six bits above the lowest one, H.264 in the low five: 0x40
        // gives 32 for HEVC, and 0x67 gives 7 for H.264.
        const uint32_t nalType =
            facts->hevc ? uint32_t(bytes[offset] >> 1) & 0x3F : uint32_t(bytes[offset] & 0x1F);
        facts->parameterSets.push_back({nalType, std::vector<uint8_t>(begin, begin + length)});
        offset += length;
    }
}

// cbSize states how many extra bytes follow the structure. If it says 22 and only 10 are there,
// those 10 become the configuration and configurationTruncated is set.
void DecodeWaveFormat(MediaTypeFacts *facts) {
    if (!ReadStructure(facts->format, sizeof(WAVEFORMATEX), &facts->wave)) {
        facts->formatTooShort = true;
        return;
    }
    facts->configuration = Tail(facts->format, sizeof(WAVEFORMATEX), facts->wave.cbSize,
                                &facts->configurationTruncated);
}

// Reads only up to dwSequenceHeader, because the sequence header has a variable length and may be
// shorter than the member declared for it. The structure starts zeroed since that last part is
// never filled.
void DecodeMpeg2VideoInfo(MediaTypeFacts *facts) {
    MPEG2VIDEOINFO info = {};
    if (!ReadStructure(facts->format, kMpeg2VideoInfoHeaderSize, &info)) {
        facts->formatTooShort = true;
        return;
    }
    // Shares the field used for plain VIDEOINFOHEADER2 types, which lets the same print and write
    // helpers serve both kinds.
    facts->videoInfo2 = info.hdr;
    facts->startTimeCode = info.dwStartTimeCode;
    facts->profile = info.dwProfile;
    facts->level = info.dwLevel;
    facts->mpeg2Flags = info.dwFlags;
    facts->sequenceHeaderSize = info.cbSequenceHeader;
    const DWORD compression = info.hdr.bmiHeader.biCompression;
    // Has to be settled before SplitParameterSets runs, because it decides how each NAL type is
    // extracted.
    facts->hevc = compression == FOURCC_HVC1 || compression == FOURCC_HEVC;
    facts->configuration = Tail(facts->format, kMpeg2VideoInfoHeaderSize, info.cbSequenceHeader,
                                &facts->configurationTruncated);
    // Works on the bytes actually present, so a sequence header cut short can be reported as
    // truncated and as malformed at once.
    SplitParameterSets(facts);
}

// This structure has no field for the size of what follows, so everything behind it becomes the
// configuration. The subtraction cannot wrap, as ReadStructure has just confirmed the size, and
// the request matches what is there, so truncated stays false and is dropped.
void DecodeVideoInfo2(MediaTypeFacts *facts) {
    if (!ReadStructure(facts->format, sizeof(VIDEOINFOHEADER2), &facts->videoInfo2)) {
        facts->formatTooShort = true;
        return;
    }
    bool truncated = false;
    facts->configuration = Tail(facts->format, sizeof(VIDEOINFOHEADER2),
                                facts->format.size() - sizeof(VIDEOINFOHEADER2), &truncated);
}

// The numbers depend on the codec, so hevc picks the table: 33 is an SPS in HEVC and 7 is one in
// H.264. Other types are shown as "NAL".
const char *ParameterSetName(const MediaTypeFacts &facts, uint32_t nalType) {
    if (facts.hevc) {
        return nalType == 32 ? "VPS" : nalType == 33 ? "SPS" : nalType == 34 ? "PPS" : "NAL";
    }
    return nalType == 7 ? "SPS" : nalType == 8 ? "PPS" : "NAL";
}

// The extended format of dwControlFlags, when AMCONTROL_COLORINFO_PRESENT says it is there.
struct ColorFields {
    // The remaining fields mean something only when this is true; otherwise DecodeControlFlags
    // leaves them zero.
    bool present;
    unsigned nominalRange;
    unsigned transferMatrix;
    unsigned primaries;
    unsigned transferFunction;
};

ColorFields DecodeControlFlags(DWORD flags) {
    ColorFields color = {};
    color.present = (flags & AMCONTROL_COLORINFO_PRESENT) != 0;
    if (color.present) {
        // Each field is shifted down and masked to its width: bits 12 to 14, 15 to 17, 22 to 26
        // and 27 to 31. Flags with 0x2000 set and bits 12 and 14 clear give a nominal range of 2.
        // Bits 18 to 21 are not reported.
        color.nominalRange = (flags >> 12) & 0x7;
        color.transferMatrix = (flags >> 15) & 0x7;
        color.primaries = (flags >> 22) & 0x1F;
        color.transferFunction = (flags >> 27) & 0x1F;
    }
    return color;
}

// Without the colour marker only the raw value is printed, since the upper bits then carry no
// colour description.
void PrintControlFlags(FILE *out, DWORD flags) {
    const ColorFields color = DecodeControlFlags(flags);
    if (!color.present) {
        std::fprintf(out, "    control      0x%08X\n", unsigned(flags));
        return;
    }
    std::fprintf(out,
                 "    control      0x%08X: colour range %u, matrix %u, primaries %u, "
                 "transfer %u\n",
                 unsigned(flags), color.nominalRange, color.transferMatrix, color.primaries,
                 color.transferFunction);
}

// A GUID missing from kNamedGuids is shown by its digits alone.
std::string GuidLabel(const GUID &guid) {
    const std::string name = GuidName(guid);
    return name.empty() ? GuidText(guid) : name + " " + GuidText(guid);
}

void PrintBitmap(FILE *out, const BITMAPINFOHEADER &bitmap) {
    std::fprintf(out, "    picture      %dx%d, compression %s, planes %u, bit count %u\n",
                 int(bitmap.biWidth), int(bitmap.biHeight),
                 FourccText(bitmap.biCompression).c_str(), unsigned(bitmap.biPlanes),
                 unsigned(bitmap.biBitCount));
}

void PrintFrameTime(FILE *out, REFERENCE_TIME avgTimePerFrame) {
    if (avgTimePerFrame == 0) {
        std::fprintf(out, "    frame time   not given\n");
    } else {
        // Counts of 100 ns: 400000 prints as "400000 (40.000 ms)".
        std::fprintf(out, "    frame time   %" PRId64 " (%.3f ms)\n", int64_t(avgTimePerFrame),
                     double(avgTimePerFrame) / 10000.0);
    }
}

void PrintVideoCommon(FILE *out, const RECT &source, const RECT &target, DWORD bitRate) {
    const RECT empty = {};
    // RECT is four LONGs without padding, so comparing bytes compares the values. The line is left
    // out only when both rectangles are all zero.
    if (std::memcmp(&source, &empty, sizeof empty) != 0 ||
        std::memcmp(&target, &empty, sizeof empty) != 0) {
        std::fprintf(out, "    rectangles   source %d,%d,%d,%d target %d,%d,%d,%d\n",
                     int(source.left), int(source.top), int(source.right), int(source.bottom),
                     int(target.left), int(target.top), int(target.right), int(target.bottom));
    }
    if (bitRate != 0) {
        std::fprintf(out, "    bit rate     %u b/s\n", unsigned(bitRate));
    }
}

// The fields VIDEOINFOHEADER and VIDEOINFOHEADER2 share.
template <class Header>
void PrintVideoHeader(FILE *out, const Header &v) {
    // A template, not a cast, because bmiHeader sits at a different offset in the two structures
    // although the member names agree.
    PrintBitmap(out, v.bmiHeader);
    PrintFrameTime(out, v.AvgTimePerFrame);
    PrintVideoCommon(out, v.rcSource, v.rcTarget, v.dwBitRate);
}

// Expects a format block that was long enough: PrintMediaType returns before this call when
// formatTooShort is set, as the structures are not filled then.
void PrintFormat(FILE *out, const MediaTypeFacts &facts) {
    switch (facts.kind) {
        case MediaTypeFacts::kWaveFormatEx: {
            const WAVEFORMATEX &w = facts.wave;
            std::fprintf(out, "    wave format  tag 0x%04X, %u channels, %u Hz, %u bits\n",
                         unsigned(w.wFormatTag), unsigned(w.nChannels), unsigned(w.nSamplesPerSec),
                         unsigned(w.wBitsPerSample));
            std::fprintf(out,
                         "                 %u bytes per second, block align %u, %u extra bytes\n",
                         unsigned(w.nAvgBytesPerSec), unsigned(w.nBlockAlign), unsigned(w.cbSize));
            break;
        }
        case MediaTypeFacts::kVideoInfo:
            PrintVideoHeader(out, facts.videoInfo);
            break;
        case MediaTypeFacts::kVideoInfo2: {
            const VIDEOINFOHEADER2 &v = facts.videoInfo2;
            PrintVideoHeader(out, v);
            std::fprintf(out, "    aspect       %u:%u\n", unsigned(v.dwPictAspectRatioX),
                         unsigned(v.dwPictAspectRatioY));
            PrintControlFlags(out, v.dwControlFlags);
            break;
        }
        case MediaTypeFacts::kMpeg2Video: {
            const VIDEOINFOHEADER2 &v = facts.videoInfo2;
            PrintVideoHeader(out, v);
            std::fprintf(out, "    aspect       %u:%u\n", unsigned(v.dwPictAspectRatioX),
                         unsigned(v.dwPictAspectRatioY));
            PrintControlFlags(out, v.dwControlFlags);
            std::fprintf(out, "    profile      %u, level %u\n", unsigned(facts.profile),
                         unsigned(facts.level));
            // For H.264 types with length-prefixed NAL units, dwFlags holds the size of that
            // prefix.
            std::fprintf(out, "    NAL length   %u bytes\n", unsigned(facts.mpeg2Flags));
            for (const ParameterSet &set : facts.parameterSets) {
                std::fprintf(out, "    %-12s %s\n", ParameterSetName(facts, set.nalType),
                             HexBytes(set.bytes, " ").c_str());
            }
            // Printed after the sets, which may be the valid ones that came before the error.
            if (facts.parameterSetsMalformed) {
                std::fprintf(out, "    parameter sets malformed\n");
            }
            break;
        }
        // These kinds have no structure to show. Naming them instead of using a default lets a
        // compiler warn when a new kind is not handled.
        case MediaTypeFacts::kNoFormat:
        case MediaTypeFacts::kOtherFormat:
            break;
    }
}

// Writes the edges as a bare array in the order left, top, right, bottom, so readers depend on the
// position.
void WriteRect(JsonWriter &json, const char *name, const RECT &rect) {
    json.Key(name);
    json.BeginArray();
    json.Int(rect.left);
    json.Int(rect.top);
    json.Int(rect.right);
    json.Int(rect.bottom);
    json.EndArray();
}

void WriteBitmap(JsonWriter &json, const BITMAPINFOHEADER &bitmap) {
    json.Key("bitmap");
    json.BeginObject();
    json.Member("size", bitmap.biSize);
    json.Member("width", bitmap.biWidth);
    json.Member("height", bitmap.biHeight);
    json.Member("planes", bitmap.biPlanes);
    json.Member("bitCount", bitmap.biBitCount);
    // Always text, either four characters or the hexadecimal form from FourccText.
    json.Member("compression", FourccText(bitmap.biCompression));
    json.Member("sizeImage", bitmap.biSizeImage);
    json.EndObject();
}

// The leading fields VIDEOINFOHEADER and VIDEOINFOHEADER2 share.
template <class Header>
void WriteVideoHeaderStart(JsonWriter &json, const Header &v) {
    WriteRect(json, "source", v.rcSource);
    WriteRect(json, "target", v.rcTarget);
    json.Member("bitRate", v.dwBitRate);
    json.Member("bitErrorRate", v.dwBitErrorRate);
    json.Member("avgTimePerFrame", int64_t(v.AvgTimePerFrame));
}

void WriteVideoInfo(JsonWriter &json, const VIDEOINFOHEADER &v) {
    json.Key("videoInfo");
    json.BeginObject();
    WriteVideoHeaderStart(json, v);
    WriteBitmap(json, v.bmiHeader);
    json.EndObject();
}

// The extended format of dwControlFlags as an object, or null when the flags carry none.
void WriteExtendedFormat(JsonWriter &json, DWORD flags) {
    // Null tells a reader that no colour description is present, as opposed to one whose fields
    // are all zero. The raw controlFlags member is written by the caller either way.
    const ColorFields color = DecodeControlFlags(flags);
    json.Key("extendedFormat");
    if (!color.present) {
        json.Null();
        return;
    }
    json.BeginObject();
    json.Member("nominalRange", uint32_t(color.nominalRange));
    json.Member("transferMatrix", uint32_t(color.transferMatrix));
    json.Member("primaries", uint32_t(color.primaries));
    json.Member("transferFunction", uint32_t(color.transferFunction));
    json.EndObject();
}

// The fields of a VIDEOINFOHEADER2, inside an object the caller opened.
void WriteVideoInfo2Fields(JsonWriter &json, const VIDEOINFOHEADER2 &v) {
    // Opens no object of its own, so WriteMpeg2VideoInfo can put its extra members at the same
    // level as these.
    WriteVideoHeaderStart(json, v);
    json.Member("interlaceFlags", v.dwInterlaceFlags);
    json.Member("copyProtectFlags", v.dwCopyProtectFlags);
    WriteRatio(json, "pictureAspectRatio", v.dwPictAspectRatioX, v.dwPictAspectRatioY);
    json.Member("controlFlags", v.dwControlFlags);
    WriteExtendedFormat(json, v.dwControlFlags);
    WriteBitmap(json, v.bmiHeader);
}

void WriteVideoInfo2(JsonWriter &json, const VIDEOINFOHEADER2 &v) {
    json.Key("videoInfo2");
    json.BeginObject();
    WriteVideoInfo2Fields(json, v);
    json.EndObject();
}

// The VIDEOINFOHEADER2 fields, the MPEG-2 fields and the parameter sets all go into one flat
// object.
void WriteMpeg2VideoInfo(JsonWriter &json, const MediaTypeFacts &facts) {
    json.Key("mpeg2VideoInfo");
    json.BeginObject();
    WriteVideoInfo2Fields(json, facts.videoInfo2);
    json.Member("startTimeCode", facts.startTimeCode);
    json.Member("profile", facts.profile);
    json.Member("level", facts.level);
    json.Member("flags", facts.mpeg2Flags);
    // The same dwFlags value again, under its meaning for length-prefixed NAL units.
    json.Member("nalLengthSize", facts.mpeg2Flags);
    json.Member("sequenceHeaderSize", facts.sequenceHeaderSize);
    json.Key("parameterSets");
    json.BeginArray();
    for (const ParameterSet &set : facts.parameterSets) {
        json.BeginObject();
        json.Member("type", std::string(ParameterSetName(facts, set.nalType)));
        json.Member("nalType", set.nalType);
        json.Member("bytes", HexBytes(set.bytes, ""));
        json.EndObject();
    }
    json.EndArray();
    json.Member("parameterSetsMalformed", facts.parameterSetsMalformed);
    json.EndObject();
}

void WriteWaveFormat(JsonWriter &json, const WAVEFORMATEX &w) {
    // The structure is packed: its fields are copied out, never referred to.
    json.Key("waveFormat");
    json.BeginObject();
    // Member takes its value by reference, and the casts give it a temporary to bind to instead of
    // a field that may be misaligned.
    json.Member("formatTag", uint32_t(w.wFormatTag));
    json.Member("channels", uint32_t(w.nChannels));
    json.Member("samplesPerSec", uint32_t(w.nSamplesPerSec));
    json.Member("avgBytesPerSec", uint32_t(w.nAvgBytesPerSec));
    json.Member("blockAlign", uint32_t(w.nBlockAlign));
    json.Member("bitsPerSample", uint32_t(w.wBitsPerSample));
    json.Member("extraSize", uint32_t(w.cbSize));
    json.EndObject();
}

// An empty text is written as null.
void WriteTextOrNull(JsonWriter &json, const char *key, const std::string &text) {
    json.Key(key);
    if (text.empty()) {
        json.Null();
    } else {
        json.String(text);
    }
}

// The digits are always written; the name is null when kNamedGuids does not list the GUID.
void WriteGuid(JsonWriter &json, const char *key, const char *nameKey, const GUID &guid) {
    json.Member(key, GuidText(guid));
    WriteTextOrNull(json, nameKey, GuidName(guid));
}

}  // namespace

// Copies what it needs, so the result no longer depends on the format block of mt.
MediaTypeFacts DecodeMediaType(const AM_MEDIA_TYPE &mt) {
    MediaTypeFacts facts;
    facts.majortype = mt.majortype;
    facts.subtype = mt.subtype;
    facts.formattype = mt.formattype;
    facts.fixedSizeSamples = mt.bFixedSizeSamples != FALSE;
    facts.temporalCompression = mt.bTemporalCompression != FALSE;
    facts.sampleSize = mt.lSampleSize;
    // With a null pbFormat the copy stays empty even if cbFormat is not zero. Later checks use the
    // size of the copy, so a known structured format type is then marked as too short.
    if (mt.pbFormat != nullptr) {
        facts.format.assign(mt.pbFormat, mt.pbFormat + mt.cbFormat);
    }
    if (mt.formattype == FORMAT_WaveFormatEx) {
        facts.kind = MediaTypeFacts::kWaveFormatEx;
        DecodeWaveFormat(&facts);
    } else if (mt.formattype == FORMAT_VideoInfo) {
        facts.kind = MediaTypeFacts::kVideoInfo;
        // This kind takes no configuration: bytes behind the structure appear only in the raw
        // format block.
        facts.formatTooShort =
            !ReadStructure(facts.format, sizeof(VIDEOINFOHEADER), &facts.videoInfo);
    } else if (mt.formattype == FORMAT_VideoInfo2) {
        facts.kind = MediaTypeFacts::kVideoInfo2;
        DecodeVideoInfo2(&facts);
    } else if (mt.formattype == FORMAT_MPEG2Video) {
        facts.kind = MediaTypeFacts::kMpeg2Video;
        DecodeMpeg2VideoInfo(&facts);
    } else if (!facts.format.empty()) {
        facts.kind = MediaTypeFacts::kOtherFormat;
    }
    return facts;
}

void PrintMediaType(FILE *out, const MediaTypeFacts &facts) {
    std::fprintf(out, "    major type   %s\n", GuidLabel(facts.majortype).c_str());
    const std::string fourcc = SubtypeFourcc(facts.subtype);
    // When the subtype carries no FOURCC, both the text and the space after it are empty, so the
    // label starts in the same column.
    std::fprintf(out, "    subtype      %s%s%s\n", fourcc.c_str(), fourcc.empty() ? "" : " ",
                 GuidLabel(facts.subtype).c_str());
    std::fprintf(out, "    format type  %s, %zu bytes\n", GuidLabel(facts.formattype).c_str(),
                 facts.format.size());
    std::fprintf(out, "    samples      %s, %s, sample size %u\n",
                 facts.fixedSizeSamples ? "fixed size" : "variable size",
                 facts.temporalCompression ? "temporal compression" : "no temporal compression",
                 unsigned(facts.sampleSize));
    // The decoders give up before setting a configuration in this case, so returning here leaves
    // out nothing but unfilled fields.
    if (facts.formatTooShort) {
        std::fprintf(out, "    format block too short for its format type\n");
        return;
    }
    PrintFormat(out, facts);
    // The line also appears for an empty configuration that was cut off, such as a cbSize of 2
    // with no byte behind the structure.
    if (!facts.configuration.empty() || facts.configurationTruncated) {
        std::fprintf(out, "    configuration %s%s\n", HexBytes(facts.configuration, " ").c_str(),
                     facts.configurationTruncated ? " (truncated)" : "");
    }
}

// The general members are always present, while the structure object depends on the format type.
// The caller provides the place for the object, here an element of the mediaTypes array.
void WriteMediaType(JsonWriter &json, const MediaTypeFacts &facts) {
    json.BeginObject();
    WriteGuid(json, "majorType", "majorTypeName", facts.majortype);
    WriteGuid(json, "subtype", "subtypeName", facts.subtype);
    WriteTextOrNull(json, "fourcc", SubtypeFourcc(facts.subtype));
    WriteGuid(json, "formatType", "formatTypeName", facts.formattype);
    json.Member("fixedSizeSamples", facts.fixedSizeSamples);
    json.Member("temporalCompression", facts.temporalCompression);
    json.Member("sampleSize", facts.sampleSize);
    json.Member("formatSize", uint64_t(facts.format.size()));
    json.Member("formatTooShort", facts.formatTooShort);
    // A block that is too short gets no structure object, so unfilled fields are not mistaken for
    // real zeros. The raw bytes still appear in formatBlock.
    if (!facts.formatTooShort) {
        switch (facts.kind) {
            case MediaTypeFacts::kWaveFormatEx:
                WriteWaveFormat(json, facts.wave);
                break;
            case MediaTypeFacts::kVideoInfo:
                WriteVideoInfo(json, facts.videoInfo);
                break;
            case MediaTypeFacts::kVideoInfo2:
                WriteVideoInfo2(json, facts.videoInfo2);
                break;
            case MediaTypeFacts::kMpeg2Video:
                WriteMpeg2VideoInfo(json, facts);
                break;
            case MediaTypeFacts::kNoFormat:
            case MediaTypeFacts::kOtherFormat:
                break;
        }
    }
    json.Member("configuration", HexBytes(facts.configuration, ""));
    json.Member("configurationTruncated", facts.configurationTruncated);
    // The whole block, so the bytes of the structure and the configuration are repeated here
    // undecoded.
    json.Member("formatBlock", HexBytes(facts.format, ""));
    json.EndObject();
}

// The terms are written as given, neither reduced nor checked, so 0 and 0 stay visible to the
// reader. The stream description's sample aspect ratio is written through here too.
void WriteRatio(JsonWriter &json, const char *name, uint32_t x, uint32_t y) {
    json.Key(name);
    json.BeginObject();
    json.Member("x", x);
    json.Member("y", y);
    json.EndObject();
}

std::string GuidText(const GUID &guid) {
    // The braces, digits and hyphens make 38 characters, which with the terminator fit into 40.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  unsigned(guid.Data1), unsigned(guid.Data2), unsigned(guid.Data3), guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return text;
}

std::string GuidName(const GUID &guid) {
    // A linear search that ends at the first match; an empty string means the GUID is not in the
    // table.
    for (const NamedGuid &named : kNamedGuids) {
        if (*named.guid == guid) {
            return named.name;
        }
    }
    return std::string();
}

std::string SubtypeFourcc(const GUID &subtype) {
    // Only GUIDs that share these fixed parts carry a code in Data1. MEDIASUBTYPE_PCM has them as
    // well, with Data1 equal to 1, so it yields "0x00000001" instead of four letters.
    if (subtype.Data2 != 0x0000 || subtype.Data3 != 0x0010 ||
        std::memcmp(subtype.Data4, kFourccGuidTail, sizeof kFourccGuidTail) != 0) {
        return std::string();
    }
    return FourccText(subtype.Data1);
}

// Writes two lower-case digits per byte with the separator only between bytes: 0x01 and 0x64 give
// "01 64" with a space and "0164" with an empty separator. No bytes give an empty string.
std::string HexBytes(const std::vector<uint8_t> &bytes, const char *separator) {
    std::string text;
    char digits[3];
    for (size_t i = 0; i < bytes.size(); i++) {
        if (i > 0) {
            text += separator;
        }
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

}  // namespace flvsplit
