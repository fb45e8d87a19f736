// Writes the benchmark's input files from one short H.264 + AAC clip in FLV (made by
// scripts/bench with ffmpeg):
//   h264-aac-index.flv  the clip's tags repeated with rewritten timestamps up to the given size,
//                       onMetaData with a keyframes index (filepositions at the tag starts)
//   h264-aac.flv        the same tags, onMetaData without the index
//   small-tags.flv      the clip's sequence headers, then 2,000,000 tags with 100-byte
//                       payloads, video and audio in time order
// The output depends only on the clip and the arguments.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kTagAudio = 8;
constexpr uint32_t kTagVideo = 9;
constexpr uint32_t kTagScript = 18;
constexpr uint32_t kSmallTagCount = 2000000;
constexpr uint32_t kSmallPayload = 100;

struct Tag {
    uint32_t type;
    uint32_t timestamp;  // milliseconds
    Bytes data;
    bool keyFrame;
};

// What the clip contributes: its sequence headers and its media tags in file order.
struct Clip {
    Bytes avcSequenceHeader;
    Bytes aacSequenceHeader;
    std::vector<Tag> tags;
    uint32_t frameStep;  // milliseconds from one video frame to the next
    uint32_t period;     // milliseconds after which the repeated clip starts again
};

uint32_t BigEndian(const uint8_t *bytes, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; i++) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

void PutBigEndian(Bytes &out, uint64_t value, int count) {
    for (int i = count - 1; i >= 0; i--) {
        out.push_back(uint8_t(value >> (8 * i)));
    }
}

void PutDouble(Bytes &out, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    PutBigEndian(out, bits, 8);
}

void PutName(Bytes &out, const char *name) {
    const size_t length = std::strlen(name);
    PutBigEndian(out, length, 2);
    out.insert(out.end(), name, name + length);
}

void PutNumber(Bytes &out, const char *name, double value) {
    PutName(out, name);
    out.push_back(0);
    PutDouble(out, value);
}

void PutNumbers(Bytes &out, const char *name, const std::vector<double> &values) {
    PutName(out, name);
    out.push_back(10);  // strict array
    PutBigEndian(out, values.size(), 4);
    for (double value : values) {
        out.push_back(0);
        PutDouble(out, value);
    }
}

void PutObjectEnd(Bytes &out) {
    PutBigEndian(out, 9, 3);
}

bool ReadFile(const char *path, Bytes *bytes) {
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) {
        return false;
    }
    uint8_t chunk[65536];
    size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes->insert(bytes->end(), chunk, chunk + count);
    }
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

// The clip's tags as ffmpeg's FLV muxer writes them: script data, the two sequence headers,
// the media, and an AVC end of sequence, which is left out.
bool ParseClip(const Bytes &file, Clip *clip) {
    if (file.size() < 13 || std::memcmp(file.data(), "FLV\x01", 4) != 0) {
        return false;
    }
    size_t position = BigEndian(&file[5], 4) + 4;
    uint32_t lastVideo = 0;
    uint32_t videoCount = 0;
    uint32_t last = 0;
    while (position + 11 <= file.size()) {
        const uint8_t *header = &file[position];
        const uint32_t size = BigEndian(header + 1, 3);
        if (position + 11 + size + 4 > file.size()) {
            return false;
        }
        Tag tag{header[0], BigEndian(header + 4, 3) | (uint32_t(header[7]) << 24),
                Bytes(header + 11, header + 11 + size), false};
        position += 11 + size + 4;
        if (tag.type == kTagVideo && size >= 5 && (tag.data[0] & 0x0F) == 7) {
            if (tag.data[1] == 0) {
                clip->avcSequenceHeader = tag.data;
                continue;
            }
            if (tag.data[1] != 1) {
                continue;
            }
            tag.keyFrame = (tag.data[0] >> 4) == 1;
            lastVideo = tag.timestamp;
            videoCount++;
        } else if (tag.type == kTagAudio && size >= 2 && (tag.data[0] >> 4) == 10) {
            if (tag.data[1] == 0) {
                clip->aacSequenceHeader = tag.data;
                continue;
            }
        } else {
            continue;
        }
        last = std::max(last, tag.timestamp);
        clip->tags.push_back(std::move(tag));
    }
    if (clip->avcSequenceHeader.empty() || clip->aacSequenceHeader.empty() || videoCount < 2) {
        return false;
    }
    // The next frame after the last tag of either stream: the repeats keep both in order.
    clip->frameStep = lastVideo / (videoCount - 1);
    if (clip->frameStep == 0) {
        return false;
    }
    clip->period = (last / clip->frameStep + 1) * clip->frameStep;
    return true;
}

class Writer {
public:
    explicit Writer(const std::string &path) : m_file(std::fopen(path.c_str(), "wb")) {
        static const uint8_t kHeader[13] = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
        Put(kHeader, sizeof kHeader);
    }
    ~Writer() {
        if (m_file != nullptr) {
            std::fclose(m_file);
        }
    }

    void Tag(uint32_t type, uint32_t timestamp, const Bytes &data) {
        Bytes header;
        header.push_back(uint8_t(type));
        PutBigEndian(header, data.size(), 3);
        PutBigEndian(header, timestamp & 0xFFFFFF, 3);
        header.push_back(uint8_t(timestamp >> 24));
        PutBigEndian(header, 0, 3);
        Put(header.data(), header.size());
        Put(data.data(), data.size());
        Bytes size;
        PutBigEndian(size, 11 + data.size(), 4);
        Put(size.data(), size.size());
    }

    uint64_t Position() const { return m_position; }
    bool Close() {
        const bool ok = m_file != nullptr && !m_failed && std::fclose(m_file) == 0;
        m_file = nullptr;
        return ok;
    }

private:
    void Put(const uint8_t *bytes, size_t count) {
        if (m_file == nullptr || std::fwrite(bytes, 1, count, m_file) != count) {
            m_failed = true;
        }
        m_position += count;
    }

    FILE *m_file;
    bool m_failed = false;
    uint64_t m_position = 0;
};

struct Layout {
    uint32_t repeats;  // whole clips, then `tail` tags of the next one
    size_t tail;
    uint64_t mediaBytes;
    uint32_t lastTimestamp;
    std::vector<std::pair<uint64_t, double>> keyFrames;  // offset in the media, seconds
};

uint64_t TagBytes(const Tag &tag) {
    return 11 + tag.data.size() + 4;
}

// The media tags that fill `size` bytes (the last tag reaches past it).
Layout PlanRepeats(const Clip &clip, uint64_t size) {
    Layout layout = {0, 0, 0, 0, {}};
    for (;;) {
        for (size_t i = 0; i < clip.tags.size(); i++) {
            const Tag &tag = clip.tags[i];
            const uint32_t timestamp = tag.timestamp + layout.repeats * clip.period;
            if (tag.keyFrame) {
                layout.keyFrames.push_back({layout.mediaBytes, timestamp / 1000.0});
            }
            layout.mediaBytes += TagBytes(tag);
            layout.lastTimestamp = timestamp;
            if (layout.mediaBytes >= size) {
                layout.tail = i + 1;
                return layout;
            }
        }
        layout.repeats++;
    }
}

// onMetaData as ffmpeg writes it for such a file; `keyFrames` adds the index, at `mediaStart`.
Bytes OnMetaData(const Clip &clip, uint32_t lastTimestamp, uint64_t fileSize,
                 const std::vector<std::pair<uint64_t, double>> *keyFrames, uint64_t mediaStart) {
    const double duration = (lastTimestamp + clip.frameStep) / 1000.0;
    Bytes data;
    data.push_back(2);
    PutName(data, "onMetaData");
    data.push_back(8);  // ECMA array
    PutBigEndian(data, keyFrames != nullptr ? 11 : 10, 4);
    PutNumber(data, "duration", duration);
    PutNumber(data, "videodatarate", double(fileSize) * 8 / duration / 1000);
    PutNumber(data, "framerate", 1000.0 / clip.frameStep);
    PutNumber(data, "videocodecid", 7);
    PutNumber(data, "audiodatarate", 128);
    PutNumber(data, "audiosamplerate", 44100);
    PutNumber(data, "audiosamplesize", 16);
    PutName(data, "stereo");
    data.push_back(1);
    data.push_back(1);
    PutNumber(data, "audiocodecid", 10);
    PutNumber(data, "filesize", double(fileSize));
    if (keyFrames != nullptr) {
        std::vector<double> positions;
        std::vector<double> times;
        for (const auto &keyFrame : *keyFrames) {
            positions.push_back(double(mediaStart + keyFrame.first));
            times.push_back(keyFrame.second);
        }
        PutName(data, "keyframes");
        data.push_back(3);  // object
        PutNumbers(data, "filepositions", positions);
        PutNumbers(data, "times", times);
        PutObjectEnd(data);
    }
    PutObjectEnd(data);
    return data;
}

bool WriteRepeated(const Clip &clip, const std::string &path, uint64_t size, bool withIndex) {
    const Layout layout = PlanRepeats(clip, size);
    // The script tag's size does not depend on the values in it, so a first encoding places
    // the media.
    const uint64_t headers =
        13 + 15 + clip.avcSequenceHeader.size() + 15 + clip.aacSequenceHeader.size();
    const auto *index = withIndex ? &layout.keyFrames : nullptr;
    const uint64_t scriptBytes = 15 + OnMetaData(clip, layout.lastTimestamp, 0, index, 0).size();
    const uint64_t mediaStart = headers + scriptBytes;
    const uint64_t fileSize = mediaStart + layout.mediaBytes;

    Writer writer(path);
    writer.Tag(kTagScript, 0, OnMetaData(clip, layout.lastTimestamp, fileSize, index, mediaStart));
    writer.Tag(kTagVideo, 0, clip.avcSequenceHeader);
    writer.Tag(kTagAudio, 0, clip.aacSequenceHeader);
    for (uint32_t repeat = 0; repeat <= layout.repeats; repeat++) {
        const size_t count = repeat < layout.repeats ? clip.tags.size() : layout.tail;
        for (size_t i = 0; i < count; i++) {
            const Tag &tag = clip.tags[i];
            writer.Tag(tag.type, tag.timestamp + repeat * clip.period, tag.data);
        }
    }
    return writer.Position() == fileSize && writer.Close();
}

// Video every 40 ms, a key frame every 50; audio every 23 ms; each payload 100 bytes: a filler
// NAL unit or noise.
bool WriteSmallTags(const Clip &clip, const std::string &path) {
    Writer writer(path);
    writer.Tag(kTagScript, 0, OnMetaData(clip, kSmallTagCount / 2 * 40, 0, nullptr, 0));
    writer.Tag(kTagVideo, 0, clip.avcSequenceHeader);
    writer.Tag(kTagAudio, 0, clip.aacSequenceHeader);
    uint32_t state = 2463534242u;
    uint64_t video = 0;
    uint64_t audio = 0;
    for (uint32_t i = 0; i < kSmallTagCount; i++) {
        const bool isVideo = video * 40 <= audio * 23;
        Bytes data;
        if (isVideo) {
            // One filler NAL unit, with its 4-byte length.
            data = {uint8_t(video % 50 == 0 ? 0x17 : 0x27),
                    1,
                    0,
                    0,
                    0,
                    0,
                    0,
                    0,
                    kSmallPayload - 4,
                    0x0C};
            data.resize(5 + kSmallPayload - 1, 0xFF);
            data.push_back(0x80);
        } else {
            data = {0xAF, 1};
            for (uint32_t b = 0; b < kSmallPayload; b++) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                data.push_back(uint8_t(state));
            }
        }
        writer.Tag(isVideo ? kTagVideo : kTagAudio, uint32_t(isVideo ? video++ * 40 : audio++ * 23),
                   data);
    }
    return writer.Close();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CLIP.flv OUTDIR [SIZE_MIB]\n", argv[0]);
        return 1;
    }
    const uint64_t mib = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1024;
    Bytes file;
    Clip clip;
    if (!ReadFile(argv[1], &file) || !ParseClip(file, &clip)) {
        std::fprintf(stderr, "%s: not an H.264 + AAC clip written by ffmpeg\n", argv[1]);
        return 1;
    }
    const std::string dir = argv[2];
    const struct {
        const char *name;
        bool ok;
    } outputs[] = {
        {"h264-aac-index.flv", WriteRepeated(clip, dir + "/h264-aac-index.flv", mib << 20, true)},
        {"h264-aac.flv", WriteRepeated(clip, dir + "/h264-aac.flv", mib << 20, false)},
        {"small-tags.flv", WriteSmallTags(clip, dir + "/small-tags.flv")},
    };
    int status = 0;
    for (const auto &output : outputs) {
        if (!output.ok) {
            std::fprintf(stderr, "%s/%s: cannot be written\n", argv[2], output.name);
            status = 1;
        }
    }
    return status;
}
