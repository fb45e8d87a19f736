/*
 * Builds FLV test files in memory, with multi-byte numbers written high byte first. Free functions
 * make the pieces of a tag's data: AMF0 values, enhanced headers and picture headers. The
 * FlvWriter methods put codec bytes in front and pass the result to Tag, which frames it and
 * appends it to one buffer. That buffer ends with a PreviousTagSize after the constructor and
 * after each tag, and Tag relies on this to report positions.
 */
#include "tests/support/flv_writer.h"

#include <algorithm>
#include <cstring>

#include "tests/support/bit_writer.h"

namespace fixture {

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Bit 7 marks the enhanced layout, the next three bits hold the frame type and the low four the
// packet type: 1 and 1 give 0x91.
Bytes ExVideoByte(uint32_t frameType, uint32_t packetType) {
    return {uint8_t(0x80 | (frameType & 7) << 4 | (packetType & 0x0F))};
}

Bytes ExAudioByte(uint32_t packetType) {
    // The high four bits are 9, the sound format that marks an enhanced audio tag.
    return {uint8_t(0x90 | (packetType & 0x0F))};
}

Bytes FourCc(const char *code) {
    // Copies exactly four characters without looking for a terminator, so `code` must point to at
    // least four.
    return Bytes(code, code + 4);
}

Bytes ModExNanoOffset(uint32_t nanoseconds, uint32_t nextPacketType) {
    Bytes out = {2};  // three bytes of data
    PutU24(out, nanoseconds);
    // The high four bits stay 0, the ModEx type of a nanosecond offset; the low four name the
    // packet type that follows.
    out.push_back(uint8_t(nextPacketType & 0x0F));
    return out;
}

Bytes Multitrack(uint32_t multitrackType, uint32_t packetType, const char *fourCc,
                 const std::vector<TrackData> &tracks) {
    Bytes out = {uint8_t(multitrackType << 4 | (packetType & 0x0F))};
    // Types 0 and 1 share one codec, written here. Type 2 ignores `fourCc` and writes a code
    // before each track's id, so there every track must set its own.
    if (multitrackType != 2)
        out = Concat({out, FourCc(fourCc)});
    for (const TrackData &track : tracks) {
        if (multitrackType == 2)
            out = Concat({out, FourCc(track.fourCc)});
        out.push_back(uint8_t(track.trackId));
        // A single track's body runs to the end of the tag data and needs no size; with several,
        // the size is what separates them.
        if (multitrackType != 0)
            PutU24(out, uint32_t(track.body.size()));
        out = Concat({out, track.body});
    }
    return out;
}

Bytes Repeat(uint8_t value, size_t count) {
    return Bytes(count, value);
}

Bytes Pattern(size_t size, uint32_t seed) {
    Bytes out(size);
    // 37 is odd, so the low byte takes all 256 values before the pattern repeats.
    for (size_t i = 0; i < size; ++i)
        out[i] = uint8_t(i * 37 + seed);
    return out;
}

void PutU16(Bytes &out, uint32_t value) {
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}

// Each width writes its top byte and leaves the rest to the next narrower one: 0x123456 goes out
// as 12 34 56, and higher bits are dropped.
void PutU24(Bytes &out, uint32_t value) {
    out.push_back(uint8_t(value >> 16));
    PutU16(out, value);
}

void PutU32(Bytes &out, uint32_t value) {
    out.push_back(uint8_t(value >> 24));
    PutU24(out, value);
}

void PutDouble(Bytes &out, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    PutU32(out, uint32_t(bits >> 32));
    PutU32(out, uint32_t(bits));
}

Amf Amf::Num(double value) {
    Amf v;
    v.type = Type::Number;
    v.number = value;
    return v;
}

Amf Amf::Bool(bool value) {
    Amf v;
    v.type = Type::Boolean;
    // Booleans share `number` with the numeric type; Encode tests it against 0.
    v.number = value ? 1 : 0;
    return v;
}

Amf Amf::Str(const std::string &value) {
    Amf v;
    v.type = Type::String;
    v.text = value;
    return v;
}

Amf Amf::Null() {
    return Amf();
}

Amf Amf::Undefined() {
    Amf v;
    v.type = Type::Undefined;
    return v;
}

Amf Amf::Object(std::vector<std::pair<std::string, Amf>> properties) {
    Amf v;
    v.type = Type::Object;
    v.properties = std::move(properties);
    return v;
}

Amf Amf::Ecma(std::vector<std::pair<std::string, Amf>> properties) {
    Amf v = Object(std::move(properties));
    v.type = Type::EcmaArray;
    return v;
}

Amf Amf::Strict(std::vector<Amf> elements) {
    Amf v;
    v.type = Type::StrictArray;
    v.elements = std::move(elements);
    return v;
}

Amf Amf::Numbers(const std::vector<double> &values) {
    std::vector<Amf> elements;
    for (double value : values)
        elements.push_back(Num(value));
    return Strict(std::move(elements));
}

Amf Amf::RawBytes(Bytes bytes) {
    Amf v;
    v.type = Type::Raw;
    v.raw = std::move(bytes);
    return v;
}

// The length field has 16 bits, which limits property names and string values to 65535 bytes.
static void PutName(Bytes &out, const std::string &name) {
    PutU16(out, uint32_t(name.size()));
    out.insert(out.end(), name.begin(), name.end());
}

static void PutProperties(Bytes &out, const std::vector<std::pair<std::string, Amf>> &props) {
    for (const auto &property : props) {
        PutName(out, property.first);
        Bytes value = property.second.Encode();
        out.insert(out.end(), value.begin(), value.end());
    }
    // An empty name and the end marker 9 close the list, for objects and ECMA arrays alike.
    out.insert(out.end(), {0x00, 0x00, 0x09});
}

Bytes Amf::Encode() const {
    Bytes out;
    switch (type) {
        case Type::Number:
            out.push_back(0);
            PutDouble(out, number);
            break;
        case Type::Boolean:
            out.push_back(1);
            out.push_back(number != 0 ? 1 : 0);
            break;
        case Type::String:
            out.push_back(2);
            PutName(out, text);
            break;
        case Type::Object:
            out.push_back(3);
            PutProperties(out, properties);
            break;
        case Type::Null:
            out.push_back(5);
            break;
        case Type::Undefined:
            out.push_back(6);
            break;
        case Type::EcmaArray:
            out.push_back(8);
            PutU32(out, uint32_t(properties.size()));
            PutProperties(out, properties);
            break;
        case Type::StrictArray:
            out.push_back(10);
            // Elements have no names and no end marker follows them, so this count alone tells a
            // reader where the array stops.
            PutU32(out, uint32_t(elements.size()));
            for (const Amf &element : elements) {
                Bytes value = element.Encode();
                out.insert(out.end(), value.begin(), value.end());
            }
            break;
        case Type::Raw:
            out = raw;
            break;
    }
    return out;
}

Bytes ScriptData(const std::string &name, const Amf &value) {
    Bytes out;
    out.push_back(2);
    PutName(out, name);
    Bytes encoded = value.Encode();
    out.insert(out.end(), encoded.begin(), encoded.end());
    return out;
}

Bytes OnMetaData(std::vector<std::pair<std::string, Amf>> properties) {
    return ScriptData("onMetaData", Amf::Ecma(std::move(properties)));
}

// Entry i of both arrays describes the same key frame. Each number takes 9 bytes whatever its
// value, so an index written with placeholder positions has the same size as the final one.
Amf KeyframesIndex(const std::vector<double> &filePositions, const std::vector<double> &times) {
    return Amf::Object(
        {{"filepositions", Amf::Numbers(filePositions)}, {"times", Amf::Numbers(times)}});
}

Bytes H263PictureHeader(uint32_t pictureSize, uint32_t width, uint32_t height) {
    BitWriter bits;
    bits.Bits(17, 1);  // picture start code
    bits.Bits(5, 0);   // version
    bits.Bits(8, 0);   // temporal reference
    bits.Bits(3, pictureSize);
    if (pictureSize == 0) {
        bits.Bits(8, width);
        bits.Bits(8, height);
    } else if (pictureSize == 1) {
        bits.Bits(16, width);
        bits.Bits(16, height);
    }
    bits.Bits(2, 0);  // picture type: intra
    Bytes header = bits.Data();
    // Size 5 gives 35 bits, or 5 bytes, and the longest form, size 1, gives 67 bits, or 9 bytes.
    // The zero padding therefore makes every header 16 bytes.
    header.resize(std::max<size_t>(header.size(), 16), 0);
    return header;
}

Bytes Vp6KeyFrameHeader(uint32_t rows, uint32_t cols, bool withCoeffOffset) {
    // b0: key frame (bit 7 clear), quantiser, bit 0 = separated coefficients.
    // b1: version/profile; (b1 & 6) == 0 also implies the coefficient offset.
    Bytes out = {uint8_t(withCoeffOffset ? 0x01 : 0x00), 0x46};
    // 0x46 & 6 is not 0, so the second byte doesn't imply an offset and bit 0 of the first decides
    // alone.
    if (withCoeffOffset)
        out.insert(out.end(), {0x00, 0x00});
    // The coded size comes first, then the same values as the display size, rows before columns:
    // 30 and 40 mean 640x480 pixels.
    out.push_back(uint8_t(rows));
    out.push_back(uint8_t(cols));
    out.push_back(uint8_t(rows));
    out.push_back(uint8_t(cols));
    out.resize(out.size() + 8, 0);
    return out;
}

Bytes AvcRecord1080p() {
    return {0x01, 0x64, 0x00, 0x28, 0xFF, 0xE1, 0x00, 0x0D, 0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9,
            0x40, 0x78, 0x02, 0x27, 0xE5, 0xC0, 0x60, 0x01, 0x00, 0x04, 0x68, 0xEB, 0xEC, 0xB2};
}

FlvWriter::FlvWriter(uint32_t dataOffset, uint8_t version, uint8_t typeFlags) {
    bytes_ = {'F', 'L', 'V', version, typeFlags};
    PutU32(bytes_, dataOffset);
    // An offset above 9 gets zero filler up to it; a smaller one changes only the field, and the
    // header keeps its 9 bytes.
    if (dataOffset > bytes_.size())
        bytes_.resize(dataOffset, 0);
    PutU32(bytes_, 0);
}

uint64_t FlvWriter::Tag(uint32_t tagType, uint32_t timestampMs, const Bytes &data,
                        const TagOptions &options) {
    // The last four bytes are the PreviousTagSize before this tag: position 9 for the first tag
    // after a default header. The tag itself starts four bytes later.
    uint64_t before = bytes_.size() - 4;
    tagPositions_.push_back(before);
    // An override changes only the field; all of `data` is still written.
    uint32_t dataSize = options.dataSize >= 0 ? uint32_t(options.dataSize) : uint32_t(data.size());
    bytes_.push_back(uint8_t(tagType));
    PutU24(bytes_, dataSize);
    // The low 24 bits come first and the top 8 follow in their own byte: 0x01020304 is stored as
    // 02 03 04 01.
    PutU24(bytes_, timestampMs & 0xFFFFFF);
    bytes_.push_back(uint8_t(timestampMs >> 24));
    PutU24(bytes_, options.streamId);
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    // The default counts the 11-byte tag header and the data really written, even when DataSize is
    // overridden.
    uint32_t previous = options.previousTagSize >= 0 ? uint32_t(options.previousTagSize)
                                                     : uint32_t(11 + data.size());
    PutU32(bytes_, previous);
    return before;
}

uint64_t FlvWriter::Script(const Bytes &data, const TagOptions &options) {
    return Tag(18, 0, data, options);
}

uint64_t FlvWriter::Audio(uint8_t soundByte, uint32_t timestampMs, const Bytes &payload,
                          const TagOptions &options) {
    return Tag(8, timestampMs, Concat({{soundByte}, payload}), options);
}

uint64_t FlvWriter::AacSequenceHeader(uint32_t timestampMs, const Bytes &config,
                                      uint8_t soundByte) {
    // The byte after the sound byte is 0 for a configuration and 1 for a raw frame, as in AacRaw.
    return Tag(8, timestampMs, Concat({{soundByte, 0x00}, config}));
}

uint64_t FlvWriter::AacRaw(uint32_t timestampMs, const Bytes &payload, uint8_t soundByte) {
    return Tag(8, timestampMs, Concat({{soundByte, 0x01}, payload}));
}

uint64_t FlvWriter::Video(uint32_t frameType, uint32_t codecId, uint32_t timestampMs,
                          const Bytes &body, const TagOptions &options) {
    // Frame type 1 with codec 7 gives 0x17; a codec id above 15 would spill into the frame type.
    return Tag(9, timestampMs, Concat({{uint8_t((frameType << 4) | codecId)}, body}), options);
}

uint64_t FlvWriter::AvcSequenceHeader(uint32_t timestampMs, const Bytes &record) {
    // Packet type 0 marks the configuration record; the other three zeros are its composition
    // time.
    return Video(1, 7, timestampMs, Concat({{0x00, 0x00, 0x00, 0x00}, record}));
}

uint64_t FlvWriter::AvcNalu(uint32_t frameType, uint32_t timestampMs, int32_t compositionMs,
                            const Bytes &payload) {
    Bytes header = {0x01};
    // The mask keeps a negative offset as 24-bit two's complement: -40 becomes 0xFFFFD8.
    PutU24(header, uint32_t(compositionMs) & 0xFFFFFF);
    return Video(frameType, 7, timestampMs, Concat({header, payload}));
}

uint64_t FlvWriter::Vp6(uint32_t frameType, uint32_t timestampMs, uint8_t adjustment,
                        const Bytes &payload) {
    return Video(frameType, 4, timestampMs, Concat({{adjustment}, payload}));
}

uint64_t FlvWriter::Vp6Alpha(uint32_t frameType, uint32_t timestampMs, uint8_t adjustment,
                             uint32_t offsetToAlpha, const Bytes &rest) {
    Bytes header = {adjustment};
    // The offset is written as given, not worked out from `rest`, so the caller must keep the two
    // in step.
    PutU24(header, offsetToAlpha);
    return Video(frameType, 5, timestampMs, Concat({header, rest}));
}

// Adds no PreviousTagSize and no entry in tagPositions_. A later Tag still counts four bytes back
// from the end, so its reported position then depends on these bytes.
void FlvWriter::Raw(const Bytes &bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

}  // namespace fixture
