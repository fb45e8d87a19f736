/*
 * Takes an FLV file apart into tags, edits the list and writes it out again. Each tag keeps its
 * header bytes with its data, so retiming patches those bytes, while writing computes every
 * PreviousTagSize afresh. The codec change file is instead built from nothing through the writer.
 */
#include "tests/support/flv_join.h"

#include <algorithm>

#include "tests/support/hevc_record.h"

namespace fixture {

namespace {

uint32_t BigEndian(const Bytes &bytes, size_t at, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[at + size_t(i)];
    return value;
}

// A sequence start: an AVC or HEVC configuration record (classic layout) or an AAC
// AudioSpecificConfig.
bool IsSequenceStart(const FileTag &tag) {
    if (tag.bytes.size() < 13)
        return false;
    // Video has its codec in the low four bits, audio its format in the high four: 0x17 gives
    // codec 7, 0xAF format 10. In both, a zero second byte marks the sequence start.
    const uint8_t first = tag.bytes[11];
    if (tag.type == 9) {
        const uint32_t codec = first & 0x0F;
        return (codec == 7 || codec == 12) && tag.bytes[12] == 0;
    }
    return tag.type == 8 && first >> 4 == 10 && tag.bytes[12] == 0;
}

// A sequence start can carry frame type 1 too, so it has to be ruled out.
bool IsVideoKeyFrame(const FileTag &tag) {
    return tag.type == 9 && tag.bytes.size() > 12 && tag.bytes[11] >> 4 == 1 &&
           !IsSequenceStart(tag);
}

}  // namespace

void SetTime(FileTag *tag, uint32_t timeMs) {
    tag->timeMs = timeMs;
    // The low 24 bits come first and the top eight after them: 0x01020304 is stored as 02 03 04
    // 01.
    tag->bytes[4] = uint8_t(timeMs >> 16);
    tag->bytes[5] = uint8_t(timeMs >> 8);
    tag->bytes[6] = uint8_t(timeMs);
    tag->bytes[7] = uint8_t(timeMs >> 24);
}

Bytes FileHeaderOf(const Bytes &file) {
    if (file.size() < 9)
        return {};
    const size_t end = std::min<size_t>(file.size(), BigEndian(file, 5, 4) + 4);
    return Bytes(file.begin(), file.begin() + long(end));
}

std::vector<FileTag> TagsOfFile(const Bytes &file) {
    std::vector<FileTag> tags;
    size_t at = FileHeaderOf(file).size();
    while (at + 11 <= file.size()) {
        const uint32_t dataSize = BigEndian(file, at + 1, 3);
        if (at + 11 + dataSize > file.size())
            break;
        FileTag tag;
        tag.type = file[at] & 0x1F;
        tag.timeMs = BigEndian(file, at + 4, 3) | uint32_t(file[at + 7]) << 24;
        tag.bytes.assign(file.begin() + long(at), file.begin() + long(at + 11 + dataSize));
        tags.push_back(tag);
        // The 4 skips the PreviousTagSize, which is not read, so a last tag that lacks it is still
        // kept.
        at += 11 + dataSize + 4;
    }
    return tags;
}

Bytes FileOf(const Bytes &header, const std::vector<FileTag> &tags) {
    Bytes out = header;
    for (const FileTag &tag : tags) {
        out.insert(out.end(), tag.bytes.begin(), tag.bytes.end());
        PutU32(out, uint32_t(tag.bytes.size()));
    }
    return out;
}

Bytes JoinRecordings(const Bytes &first, const Bytes &second, uint32_t gapMs) {
    std::vector<FileTag> tags = TagsOfFile(first);
    uint32_t last = 0;
    for (const FileTag &tag : tags)
        last = std::max(last, tag.timeMs);
    const std::vector<FileTag> appended = TagsOfFile(second);
    uint32_t base = UINT32_MAX;
    for (const FileTag &tag : appended) {
        if (tag.type == 8 || tag.type == 9)
            base = std::min(base, tag.timeMs);
    }
    for (FileTag tag : appended) {
        if (tag.type != 8 && tag.type != 9)
            continue;
        // With the last time 960, a gap of 40 and a base of 5000, tags at 5000 and 5040 move to
        // 1000 and 1040.
        SetTime(&tag, last + gapMs + (tag.timeMs - base));
        tags.push_back(tag);
    }
    return FileOf(FileHeaderOf(first), tags);
}

Bytes RepeatSequenceStarts(const Bytes &file) {
    std::vector<FileTag> out;
    const FileTag *video = nullptr;
    const FileTag *audio = nullptr;
    const std::vector<FileTag> tags = TagsOfFile(file);
    for (const FileTag &tag : tags) {
        // Checks the last tag written, so a key frame directly after a sequence start gets no
        // second copy.
        if (IsVideoKeyFrame(tag) && !out.empty() && !IsSequenceStart(out.back())) {
            for (const FileTag *start : {video, audio}) {
                if (start != nullptr) {
                    FileTag copy = *start;
                    SetTime(&copy, tag.timeMs);
                    out.push_back(copy);
                }
            }
        }
        // The pointers refer to tags, which stays unchanged, and not to out, whose elements move
        // as it grows.
        if (IsSequenceStart(tag))
            (tag.type == 9 ? video : audio) = &tag;
        out.push_back(tag);
    }
    return FileOf(FileHeaderOf(file), out);
}

Bytes CodecChangeFile(uint32_t partMs) {
    FlvWriter writer(9, 1, 1);
    uint32_t time = 0;
    uint32_t frame = 0;
    for (const uint32_t codec : {7u, 12u, 7u}) {
        const Bytes &record = codec == 7 ? AvcRecord1080p() : kHevcMain10Record;
        writer.Video(1, codec, time, Concat({{0, 0, 0, 0}, record}));
        // inPart restarts so that each part opens with a key frame, while time runs on: parts of
        // 1000 ms hold 25 frames and begin at 0, 1000 and 2000.
        for (uint32_t inPart = 0; inPart * 40 < partMs; time += 40, ++frame, ++inPart) {
            const bool key = inPart % 10 == 0;
            // A slice NAL unit of the codec: IDR or not.
            const uint8_t header = codec == 7 ? (key ? 0x65 : 0x41) : (key ? 0x26 : 0x02);
            Bytes unit = Concat({{header, 0x01}, Pattern(300 + frame % 50, frame)});
            // Packet type 1 and a zero 24-bit composition time; the unit's length follows.
            Bytes body = {1, 0, 0, 0};
            PutU32(body, uint32_t(unit.size()));
            writer.Video(key ? 1 : 2, codec, time, Concat({body, unit}));
        }
    }
    return writer.bytes();
}

}  // namespace fixture
