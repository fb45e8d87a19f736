// In-memory FLV writer for tests: header, tags with any field values, AMF0 script data, codec
// headers and the picture headers the engine peeks at.
#ifndef OSTREL_TESTS_SUPPORT_FLV_WRITER_H
#define OSTREL_TESTS_SUPPORT_FLV_WRITER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fixture {

using Bytes = std::vector<uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts);
Bytes Repeat(uint8_t value, size_t count);
// `size` bytes that follow a simple pattern, a different one for each `seed`.
Bytes Pattern(size_t size, uint32_t seed);
void PutU16(Bytes &out, uint32_t value);
void PutU24(Bytes &out, uint32_t value);
void PutU32(Bytes &out, uint32_t value);
void PutDouble(Bytes &out, double value);

// AMF0 values as a small tree; Encode writes marker and body.
struct Amf {
    enum class Type {
        Number,
        Boolean,
        String,
        Object,
        Null,
        Undefined,
        EcmaArray,
        StrictArray,
        Raw
    };
    Type type = Type::Null;
    double number = 0;
    std::string text;
    std::vector<std::pair<std::string, Amf>> properties;
    std::vector<Amf> elements;
    Bytes raw;  // Type::Raw: written as it is, marker included

    static Amf Num(double value);
    static Amf Bool(bool value);
    static Amf Str(const std::string &value);
    static Amf Null();
    static Amf Undefined();
    static Amf Object(std::vector<std::pair<std::string, Amf>> properties);
    static Amf Ecma(std::vector<std::pair<std::string, Amf>> properties);
    static Amf Strict(std::vector<Amf> elements);
    static Amf Numbers(const std::vector<double> &values);  // strict array of numbers
    static Amf RawBytes(Bytes bytes);

    Bytes Encode() const;
};

// Script tag data: the AMF0 string `name` followed by `value`.
Bytes ScriptData(const std::string &name, const Amf &value);
// onMetaData with the given properties as an ECMA array.
Bytes OnMetaData(std::vector<std::pair<std::string, Amf>> properties);
// The keyframes object for onMetaData: filepositions and times (seconds).
Amf KeyframesIndex(const std::vector<double> &filePositions, const std::vector<double> &times);

// Sorenson H.263 picture header. pictureSize 0 and 1 carry the custom width and height.
Bytes H263PictureHeader(uint32_t pictureSize, uint32_t width = 0, uint32_t height = 0);
// VP6 frame header: key frame with `rows` x `cols` macroblocks; `withCoeffOffset` adds the two
// bytes a key frame with separated coefficients carries.
Bytes Vp6KeyFrameHeader(uint32_t rows, uint32_t cols, bool withCoeffOffset = false);

// The 28-byte AVCDecoderConfigurationRecord of a 1920x1080 High profile stream.
Bytes AvcRecord1080p();

// The enhanced layouts, built as tag data piece by piece: the first byte, ModEx prefixes, the
// FourCC, multitrack bodies. Packet types are the stored ones (0 SequenceStart, 1 CodedFrames,
// 3 CodedFramesX, 4 Metadata or MultichannelConfig, 6 or 5 Multitrack, 7 ModEx).
Bytes ExVideoByte(uint32_t frameType, uint32_t packetType);
Bytes ExAudioByte(uint32_t packetType);
Bytes FourCc(const char *code);
// A TimestampOffsetNano ModEx: its size, the 24-bit offset and the byte with the next type.
Bytes ModExNanoOffset(uint32_t nanoseconds, uint32_t nextPacketType);
struct TrackData {
    uint32_t trackId;
    Bytes body;
    const char *fourCc = nullptr;  // ManyTracksManyCodecs only
};
// The byte with the multitrack and packet types, the FourCC (unless ManyTracksManyCodecs) and
// each track's entry (its id, its size unless OneTrack, its body).
Bytes Multitrack(uint32_t multitrackType, uint32_t packetType, const char *fourCc,
                 const std::vector<TrackData> &tracks);

struct TagOptions {
    int64_t previousTagSize = -1;  // value of the PreviousTagSize after the tag; -1: 11 + DataSize
    int64_t dataSize = -1;         // DataSize field; -1: the data's length
    uint32_t streamId = 0;
};

class FlvWriter {
public:
    // Writes the file header (signature, version, flags, DataOffset) and PreviousTagSize0.
    explicit FlvWriter(uint32_t dataOffset = 9, uint8_t version = 1, uint8_t typeFlags = 5);

    // A tag of any type followed by its PreviousTagSize. Returns the position of the
    // PreviousTagSize field before the tag (the engine's position convention).
    uint64_t Tag(uint32_t tagType, uint32_t timestampMs, const Bytes &data,
                 const TagOptions &options = {});
    uint64_t Script(const Bytes &data, const TagOptions &options = {});
    uint64_t Audio(uint8_t soundByte, uint32_t timestampMs, const Bytes &payload,
                   const TagOptions &options = {});
    uint64_t AacSequenceHeader(uint32_t timestampMs, const Bytes &config, uint8_t soundByte = 0xAF);
    uint64_t AacRaw(uint32_t timestampMs, const Bytes &payload, uint8_t soundByte = 0xAF);
    // Video tag whose data is the frame/codec byte followed by `body`.
    uint64_t Video(uint32_t frameType, uint32_t codecId, uint32_t timestampMs, const Bytes &body,
                   const TagOptions &options = {});
    uint64_t AvcSequenceHeader(uint32_t timestampMs, const Bytes &record);
    uint64_t AvcNalu(uint32_t frameType, uint32_t timestampMs, int32_t compositionMs,
                     const Bytes &payload);
    uint64_t Vp6(uint32_t frameType, uint32_t timestampMs, uint8_t adjustment,
                 const Bytes &payload);
    uint64_t Vp6Alpha(uint32_t frameType, uint32_t timestampMs, uint8_t adjustment,
                      uint32_t offsetToAlpha, const Bytes &rest);
    void Raw(const Bytes &bytes);

    uint64_t Size() const { return bytes_.size(); }
    const Bytes &bytes() const { return bytes_; }
    // PreviousTagSize positions before each tag written, in order.
    const std::vector<uint64_t> &tagPositions() const { return tagPositions_; }

private:
    Bytes bytes_;
    std::vector<uint64_t> tagPositions_;
};

}  // namespace fixture

#endif
