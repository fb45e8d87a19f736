// Script data: walks the AMF0 value of a script tag, building the dotted path of the enclosing
// property names, and applies the onMetaData keys that describe the streams, the keyframe index
// and the texts (title, author, copyright, comment). Every value is measured against the bytes
// that remain before anything in it is read.
#include <cstring>

#include "codec/memory.h"
#include "engine/flv.h"
#include "engine/flv_internal.h"

// AMF0 type markers.
static constexpr uint8_t AMF_NUMBER = 0;
static constexpr uint8_t AMF_BOOLEAN = 1;
static constexpr uint8_t AMF_STRING = 2;
static constexpr uint8_t AMF_OBJECT = 3;
static constexpr uint8_t AMF_MOVIE_CLIP = 4;
static constexpr uint8_t AMF_NULL = 5;
static constexpr uint8_t AMF_UNDEFINED = 6;
static constexpr uint8_t AMF_REFERENCE = 7;
static constexpr uint8_t AMF_ECMA_ARRAY = 8;
static constexpr uint8_t AMF_STRICT_ARRAY = 10;
static constexpr uint8_t AMF_DATE = 11;
static constexpr uint8_t AMF_LONG_STRING = 12;

// A string marker, the length and name of "onMetaData" and an ECMA array header: anything
// shorter cannot carry metadata.
static constexpr uint32_t SCRIPT_MIN_SIZE = 18;

// Marker and 32-bit count of a strict or ECMA array.
static constexpr uint32_t AMF_ARRAY_HEADER = 5;
// Marker and double of a number.
static constexpr uint32_t AMF_NUMBER_SIZE = 9;

static constexpr char META_PATH[] = "onMetaData";
static constexpr char KEYFRAMES_PATH[] = "onMetaData->keyframes";

// Exclusive upper bounds of the integer ranges the conversions below produce.
static constexpr double TWO_POW_32 = 4294967296.0;
static constexpr double TWO_POW_63 = 9223372036854775808.0;
static constexpr double TWO_POW_64 = 18446744073709551616.0;

static uint32_t ReadU16(const uint8_t *bytes) {
    return uint32_t(bytes[0]) << 8 | bytes[1];
}

static uint32_t ReadU32(const uint8_t *bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

double FlvAmfReadDouble(const uint8_t *bytes) {
    uint64_t bits = 0;
    for (uint32_t i = 0; i < 8; ++i)
        bits = bits << 8 | bytes[i];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Truncates toward zero; false when the result is not a uint64_t (NaN included).
static bool TruncateToU64(double value, uint64_t *out) {
    if (!(value > -1.0 && value < TWO_POW_64))
        return false;
    *out = value > 0.0 ? uint64_t(value) : 0;
    return true;
}

// Adds one half and truncates a positive value; false when the result is not a uint32_t.
static bool RoundHalfUpToU32(double value, uint32_t *out) {
    double rounded = value + 0.5;
    if (!(rounded < TWO_POW_32))
        return false;
    *out = uint32_t(rounded);
    return true;
}

// Bytes a scalar takes, marker included; 0 for the markers that have no known length (the
// containers, the end-of-object marker 9, anything above 12) and for a string whose length
// field lies past `length`.
static uint64_t AmfScalarLength(const uint8_t *data, uint32_t length) {
    switch (data[0]) {
        case AMF_NUMBER:
            return AMF_NUMBER_SIZE;
        case AMF_BOOLEAN:
            return 2;
        case AMF_STRING:
        case AMF_MOVIE_CLIP:
            return length < 3 ? 0 : 3 + uint64_t(ReadU16(data + 1));
        case AMF_NULL:
        case AMF_UNDEFINED:
            return 1;
        case AMF_REFERENCE:
            return 3;
        case AMF_DATE:
            return 11;
        case AMF_LONG_STRING:
            return length < 5 ? 0 : 5 + uint64_t(ReadU32(data + 1));
        default:
            return 0;
    }
}

// `path` + "->" + `name`, or `name` alone without a path, into `out` of FLV_AMF_PATH_LIMIT
// bytes; false when it does not fit with its terminator.
static bool JoinPath(const char *path, const char *name, char *out) {
    size_t nameLength = std::strlen(name);
    size_t pathLength = path ? std::strlen(path) : 0;
    size_t separatorLength = path ? 2 : 0;
    if (pathLength + separatorLength + nameLength >= FLV_AMF_PATH_LIMIT)
        return false;
    if (path) {
        std::memcpy(out, path, pathLength);
        std::memcpy(out + pathLength, "->", separatorLength);
    }
    std::memcpy(out + pathLength + separatorLength, name, nameLength + 1);
    return true;
}

// The properties of an object or ECMA array, which start `offset` bytes into the value, up to
// and including the end marker.
static bool AmfReadProperties(FlvParser *parser, const char *path, const char *name,
                              const uint8_t *data, uint32_t length, uint32_t offset,
                              uint32_t *consumed, uint32_t depth) {
    char childPath[FLV_AMF_PATH_LIMIT];
    if (!JoinPath(path, name, childPath))
        return false;
    if (length < offset)
        return false;
    bool end = false;
    while (!end) {
        uint32_t used = 0;
        if (!FlvAmfReadProperty(parser, childPath, data + offset, length - offset, &used, &end,
                                depth + 1)) {
            *consumed = offset;
            return false;
        }
        offset += used;
    }
    *consumed = offset;
    return true;
}

// Elements of a strict array carry the array's own path and name.
static bool AmfReadStrictArray(FlvParser *parser, const char *path, const char *name,
                               const uint8_t *data, uint32_t length, uint32_t *consumed,
                               uint32_t depth) {
    if (length < AMF_ARRAY_HEADER)
        return false;
    uint32_t count = ReadU32(data + 1);
    uint32_t offset = AMF_ARRAY_HEADER;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t used = 0;
        if (!FlvAmfReadValue(parser, path, name, data + offset, length - offset, &used, depth + 1))
            return false;
        offset += used;
    }
    *consumed = offset;
    return true;
}

bool FlvAmfReadValue(FlvParser *parser, const char *path, const char *name, const uint8_t *data,
                     uint32_t length, uint32_t *consumed, uint32_t depth) {
    *consumed = 0;
    if (!data || !name || length == 0 || depth > FLV_AMF_DEPTH_LIMIT)
        return false;
    switch (data[0]) {
        case AMF_OBJECT:
            return AmfReadProperties(parser, path, name, data, length, 1, consumed, depth);
        case AMF_ECMA_ARRAY:
            return AmfReadProperties(parser, path, name, data, length, AMF_ARRAY_HEADER, consumed,
                                     depth);
        case AMF_STRICT_ARRAY:
            return AmfReadStrictArray(parser, path, name, data, length, consumed, depth);
        default: {
            uint64_t size = AmfScalarLength(data, length);
            if (size == 0 || size > length)
                return false;
            *consumed = uint32_t(size);
            return true;
        }
    }
}

bool FlvAmfReadProperty(FlvParser *parser, const char *path, const uint8_t *data, uint32_t length,
                        uint32_t *consumed, bool *end, uint32_t depth) {
    *consumed = 0;
    *end = false;
    if (!data || length < 3)
        return false;
    if (data[0] == 0x00 && data[1] == 0x00 && data[2] == 0x09) {
        *consumed = 3;
        *end = true;
        return true;
    }
    uint32_t nameLength = ReadU16(data);
    if (nameLength > FLV_AMF_NAME_LIMIT || length < nameLength + 3)
        return false;
    // Used as a C string, the name ends at its first zero byte.
    char name[FLV_AMF_NAME_LIMIT + 1];
    std::memcpy(name, data + 2, nameLength);
    name[nameLength] = '\0';

    const uint8_t *value = data + 2 + nameLength;
    uint32_t valueLength = 0;
    bool measured =
        FlvAmfReadValue(parser, path, name, value, length - 2 - nameLength, &valueLength, depth);
    *consumed = 2 + nameLength + valueLength;
    if (!measured)
        return false;
    return FlvApplyMetadataKey(parser, path, name, value, valueLength);
}

// Replaces one index array with the strict array at `value`, each element × `scale` and
// truncated. The announced count is kept even when the array is rejected: its elements are
// not all 9 bytes long, a converted element is not a uint64_t, or it cannot be allocated.
static void ApplyIndexArray(const uint8_t *value, uint32_t valueLength, double scale,
                            uint64_t **entries, uint32_t *entryCount) {
    FlvMemFree(*entries);
    *entries = nullptr;
    *entryCount = 0;
    if (valueLength < AMF_ARRAY_HEADER)
        return;
    uint32_t count = ReadU32(value + 1);
    *entryCount = count;
    if (uint64_t(valueLength) != AMF_ARRAY_HEADER + uint64_t(AMF_NUMBER_SIZE) * count || count == 0)
        return;
    uint64_t *array = static_cast<uint64_t *>(FlvMemAlloc(size_t(count) * sizeof *array));
    if (!array)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        // The 8 bytes after element i's marker; the length check keeps them inside the value.
        double element =
            FlvAmfReadDouble(value + AMF_ARRAY_HEADER + 1 + size_t(i) * AMF_NUMBER_SIZE);
        if (!TruncateToU64(element * scale, &array[i])) {
            FlvMemFree(array);
            return;
        }
    }
    *entries = array;
}

// A positive onMetaData number. A value whose converted result does not fit its field is
// ignored like a value that is not positive.
static void ApplyMetadataNumber(FlvParser *parser, const char *name, double number) {
    FlvStreamInfo *info = &parser->file->info;
    uint32_t rounded = 0;
    if (std::strcmp(name, "framerate") == 0) {
        double frameDuration = 10000000.0 / number;
        if (frameDuration < TWO_POW_63) {
            info->frameDuration = int64_t(frameDuration);
            info->flags |= FLV_INFO_FRAME_RATE;
        }
    } else if (std::strcmp(name, "videodatarate") == 0) {
        if (RoundHalfUpToU32(number * 1000.0, &rounded)) {
            info->videoBitrate = rounded;
            info->flags |= FLV_INFO_VIDEO_BITRATE;
        }
    } else if (std::strcmp(name, "audiodatarate") == 0) {
        if (RoundHalfUpToU32(number * 1000.0, &rounded)) {
            info->audioBitrate = rounded;
            info->flags |= FLV_INFO_AUDIO_BITRATE;
        }
    } else if (std::strcmp(name, "audiosamplerate") == 0) {
        if (RoundHalfUpToU32(number, &rounded)) {
            parser->file->metaSampleRate = rounded;
            parser->file->metaFlags |= FLV_META_SAMPLE_RATE;
        }
    } else if (std::strcmp(name, "audiosamplesize") == 0) {
        if (RoundHalfUpToU32(number * 1024.0, &rounded)) {
            parser->file->metaSampleSize = rounded;
            parser->file->metaFlags |= FLV_META_SAMPLE_SIZE;
        }
    }
}

// Whether onMetaData names a video or an audio stream at all, whatever the values: discovery
// stops looking for a kind that neither it nor the file header names.
static void NoteStreamKey(FlvParser *parser, const char *name) {
    static const char *const kVideoKeys[] = {"videocodecid", "width", "height", "framerate",
                                             "videodatarate"};
    static const char *const kAudioKeys[] = {"audiocodecid", "audiosamplerate", "audiosamplesize",
                                             "stereo", "audiodatarate"};
    for (const char *key : kVideoKeys)
        if (std::strcmp(name, key) == 0)
            parser->file->metaStreams |= FLV_META_NAMES_VIDEO;
    for (const char *key : kAudioKeys)
        if (std::strcmp(name, key) == 0)
            parser->file->metaStreams |= FLV_META_NAMES_AUDIO;
}

// Unrecognised keys and rejected values are ignored; none of them fails the walk.
// The colour description of a video metadata tag ("colorInfo"). A value that is not a
// non-negative number is ignored; code points and light levels are whole numbers.
static void ApplyColorInfoNumber(FlvStreamInfo *info, const char *path, const char *name,
                                 double number) {
    struct Key {
        const char *path;
        const char *name;
    };
    static const Key kCodePoints[3] = {{"colorInfo->colorConfig", "colorPrimaries"},
                                       {"colorInfo->colorConfig", "transferCharacteristics"},
                                       {"colorInfo->colorConfig", "matrixCoefficients"}};
    uint32_t *const codePoints[3] = {&info->colorPrimaries, &info->transferCharacteristics,
                                     &info->matrixCoefficients};
    static const char *const kMastering[10] = {
        "redX",  "redY",        "greenX",      "greenY",       "blueX",
        "blueY", "whitePointX", "whitePointY", "maxLuminance", "minLuminance"};
    if (!(number >= 0.0) || number > 4294967295.0)
        return;
    for (uint32_t i = 0; i < 3; ++i) {
        if (std::strcmp(path, kCodePoints[i].path) == 0 &&
            std::strcmp(name, kCodePoints[i].name) == 0 && number <= 255.0) {
            *codePoints[i] = uint32_t(number);
            info->flags |= FLV_INFO_COLOR;
        }
    }
    if (std::strcmp(path, "colorInfo->hdrCll") == 0) {
        if (std::strcmp(name, "maxCLL") == 0)
            info->maxContentLight = uint32_t(number);
        else if (std::strcmp(name, "maxFall") == 0)
            info->maxFrameAverageLight = uint32_t(number);
        else
            return;
        info->flags |= FLV_INFO_CONTENT_LIGHT;
        return;
    }
    if (std::strcmp(path, "colorInfo->hdrMdcv") != 0)
        return;
    for (uint32_t i = 0; i < 10; ++i) {
        if (std::strcmp(name, kMastering[i]) != 0)
            continue;
        if (i < 6)
            info->masteringPrimaries[i] = number;
        else if (i < 8)
            info->masteringWhitePoint[i - 6] = number;
        else if (i == 8)
            info->masteringMaxLuminance = number;
        else
            info->masteringMinLuminance = number;
        info->flags |= FLV_INFO_MASTERING_DISPLAY;
    }
}

// A string or long string among onMetaData's entries; its length is measured already, so that
// its bytes are the rest of the value after the marker and the length field.
static void ApplyMetadataText(FlvFile *file, const char *name, const uint8_t *value,
                              uint32_t valueLength) {
    struct TextKey {
        const char *name;
        uint32_t which;
    };
    static const TextKey kTextKeys[] = {
        {"title", FLV_META_TEXT_TITLE},         {"author", FLV_META_TEXT_AUTHOR},
        {"artist", FLV_META_TEXT_AUTHOR},       {"creator", FLV_META_TEXT_AUTHOR},
        {"copyright", FLV_META_TEXT_COPYRIGHT}, {"description", FLV_META_TEXT_COMMENT},
        {"comment", FLV_META_TEXT_COMMENT}};
    const uint32_t header = value[0] == AMF_STRING ? 3 : 5;
    if (valueLength < header)
        return;
    for (const TextKey &key : kTextKeys) {
        if (std::strcmp(name, key.name) == 0)
            FlvKeepMetadataText(file, key.which, value + header, valueLength - header);
    }
}

// The track a path below a track info map names ("onMetaData->audioTrackIdInfoMap->2"): its
// kind and id; false for any other path or an id that is not a decimal track id.
static bool TrackOfInfoMapPath(const char *path, uint32_t *kind, uint32_t *trackId) {
    struct InfoMap {
        const char *prefix;
        uint32_t kind;
    };
    static const InfoMap kMaps[] = {{"onMetaData->videoTrackIdInfoMap->", FLV_KIND_VIDEO},
                                    {"onMetaData->audioTrackIdInfoMap->", FLV_KIND_AUDIO}};
    for (const InfoMap &map : kMaps) {
        const size_t prefixLength = std::strlen(map.prefix);
        if (std::strncmp(path, map.prefix, prefixLength) != 0)
            continue;
        const char *digits = path + prefixLength;
        uint32_t id = 0;
        uint32_t count = 0;
        for (; digits[count] >= '0' && digits[count] <= '9'; ++count) {
            id = id * 10 + uint32_t(digits[count] - '0');
            if (id > 255)
                return false;
        }
        if (count == 0 || digits[count] != '\0')
            return false;
        *kind = map.kind;
        *trackId = id;
        return true;
    }
    return false;
}

// The entry of a track in the file's track texts, added when missing; null when they are full.
static FlvTrackTexts *TrackTextsFor(FlvFile *file, uint32_t kind, uint32_t trackId) {
    for (uint32_t i = 0; i < file->trackTextCount; ++i) {
        FlvTrackTexts &texts = file->trackTexts[i];
        if (texts.kind == kind && texts.trackId == trackId)
            return &texts;
    }
    if (file->trackTextCount >= FLV_TRACK_LIMIT)
        return nullptr;
    FlvTrackTexts *texts = &file->trackTexts[file->trackTextCount++];
    texts->kind = kind;
    texts->trackId = trackId;
    texts->name[0] = '\0';
    texts->language[0] = '\0';
    return texts;
}

// A string of a track's entry in a track info map: its name or its language.
static void ApplyTrackText(FlvFile *file, const char *path, const char *name, const uint8_t *value,
                           uint32_t valueLength) {
    const bool isName = std::strcmp(name, "name") == 0;
    const bool isLanguage = std::strcmp(name, "language") == 0;
    uint32_t kind = 0;
    uint32_t trackId = 0;
    if ((!isName && !isLanguage) || (value[0] != AMF_STRING && value[0] != AMF_LONG_STRING) ||
        !TrackOfInfoMapPath(path, &kind, &trackId))
        return;
    const uint32_t header = value[0] == AMF_STRING ? 3 : 5;
    FlvTrackTexts *texts = valueLength >= header ? TrackTextsFor(file, kind, trackId) : nullptr;
    if (!texts)
        return;
    if (isName)
        FlvKeepText(texts->name, FLV_META_TEXT_LIMIT, value + header, valueLength - header);
    else
        FlvKeepText(texts->language, FLV_TRACK_LANGUAGE_LIMIT, value + header,
                    valueLength - header);
}

bool FlvApplyMetadataKey(FlvParser *parser, const char *path, const char *name,
                         const uint8_t *value, uint32_t valueLength) {
    if (!parser || !path || !name || !value || valueLength == 0)
        return true;
    if (std::strncmp(path, "onMetaData->", 12) == 0 && std::strstr(path, "TrackIdInfoMap->")) {
        ApplyTrackText(parser->file, path, name, value, valueLength);
        return true;
    }
    if (std::strncmp(path, "colorInfo->", 11) == 0) {
        if (value[0] == AMF_NUMBER && valueLength >= AMF_NUMBER_SIZE)
            ApplyColorInfoNumber(&parser->file->info, path, name, FlvAmfReadDouble(value + 1));
        return true;
    }
    if (std::strcmp(path, KEYFRAMES_PATH) == 0) {
        if (value[0] != AMF_STRICT_ARRAY)
            return true;
        if (std::strcmp(name, "filepositions") == 0)
            ApplyIndexArray(value, valueLength, 1.0, &parser->file->filePositions,
                            &parser->file->filePositionCount);
        else if (std::strcmp(name, "times") == 0)
            ApplyIndexArray(value, valueLength, 10000000.0, &parser->file->keyframeTimes,
                            &parser->file->keyframeTimeCount);
        return true;
    }
    if (std::strcmp(path, META_PATH) != 0)
        return true;
    NoteStreamKey(parser, name);
    if (value[0] == AMF_STRING || value[0] == AMF_LONG_STRING) {
        ApplyMetadataText(parser->file, name, value, valueLength);
        return true;
    }
    if (value[0] != AMF_NUMBER || valueLength < AMF_NUMBER_SIZE)
        return true;
    double number = FlvAmfReadDouble(value + 1);
    if (number > 0.0)
        ApplyMetadataNumber(parser, name, number);
    return true;
}

int32_t FlvOnScriptData(const uint8_t *payload, uint32_t payloadSize, FlvParser *parser) {
    if (!payload || !parser || payloadSize < SCRIPT_MIN_SIZE || payload[0] != AMF_STRING)
        return 1;
    uint32_t consumed = 0;
    bool end = false;
    // Only the tag's name and its value; a malformed value ends the walk, not the tag read.
    FlvAmfReadProperty(parser, nullptr, payload + 1, payloadSize - 1, &consumed, &end, 0);
    return 1;
}
