// The decode check: what the pins deliver must decode to exactly the pictures and sounds ffmpeg
// decodes from the file. flvsplit packets --dump writes each pin's media types and samples; the
// elementary stream of each pin is rebuilt from them alone (format block and payloads), decoded
// with Debian's ffmpeg, and every decoded frame's hash must equal, in order, that of ffmpeg's
// decode of the same stream of the original.
//
// Debian's ffmpeg reads no enhanced FLV, so for the files FFmpeg 8.1 remuxes the original that
// is decoded is the MP4 the remux copied every packet from. Audio is decoded with
// -flags2 +skip_manual on both sides, so that neither drops the priming a container announces
// (an MP4 edit list, an Ogg pre-skip) and the frames compare whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/external_tools.h"
#include "tests/support/files.h"
#include "tests/support/flv_join.h"
#include "tests/support/sequence_starts.h"
#include "tests/tools/json_reader.h"
#include "tests/tools/tool_runner.h"

namespace {

using fixture::RunCommand;
using fixture::ShellQuote;
using tooltest::Json;
using tooltest::JsonParser;
using tooltest::RunFlvsplit;
using tooltest::ToolResult;

// Which program writes the FLV file, and what the reference decode reads.
enum class Maker {
    kFfmpeg,   // Debian's ffmpeg writes the FLV and decodes it
    kFfmpeg8,  // Debian's ffmpeg writes an MP4 and decodes it, FFmpeg 8.1 copies it into FLV
};

using Bytes = std::vector<uint8_t>;

// A fixture's change to the FLV file a recipe made.
struct Rewrite {
    const char *name;
    Bytes (*apply)(const Bytes &flv);
    // Whether the reference decode reads the changed file (ffmpeg follows a new configuration
    // in mid-stream), else the file as written (a change that leaves it unreadable to ffmpeg).
    bool referenceIsRewritten;
};

struct CheckedFile {
    const char *recipe;  // in tests/support/ffmpeg_recipes.txt
    int seconds;
    Maker maker = Maker::kFfmpeg;
    const Rewrite *rewrite = nullptr;  // applied before the check; none when null

    std::string Name() const {
        return rewrite == nullptr ? recipe : std::string(recipe) + "_" + rewrite->name;
    }
};

// The audio and video tags' stamps moved on by 1000 s, as a recording of a live stream that
// started before the recorder carries them.
Bytes StartAt1000Seconds(const Bytes &flv) {
    std::vector<fixture::FileTag> tags = fixture::TagsOfFile(flv);
    for (fixture::FileTag &tag : tags) {
        if (tag.type == 8 || tag.type == 9) {
            fixture::SetTime(&tag, tag.timeMs + 1000000);
        }
    }
    return fixture::FileOf(fixture::FileHeaderOf(flv), tags);
}

const Rewrite kFrom1000Seconds = {"from_1000s", StartAt1000Seconds, true};

// A recorder that started without the video sequence header: the key frames' in-band
// parameter sets must stand in for it.
Bytes WithoutVideoSequenceStart(const Bytes &flv) {
    return fixture::WithoutVideoSequenceStarts(flv).bytes;
}

const Rewrite kWithoutVideoSequenceStart = {"without_sequence_start", WithoutVideoSequenceStart,
                                            false};

// Recordings that reconnected with another picture size or sound format.
Bytes JoinedWith640x360(const Bytes &flv) {
    return fixture::JoinRecordings(flv, fixture::RecipeFile("h264_aac_640x360", 2));
}

Bytes JoinedWith22kMono(const Bytes &flv) {
    return fixture::JoinRecordings(flv, fixture::RecipeFile("aac_22k_mono", 2));
}

const Rewrite kJoinedWith640x360 = {"joined_640x360", JoinedWith640x360, true};
const Rewrite kJoinedWith22kMono = {"joined_22k_mono", JoinedWith22kMono, true};

// The first AAC frame at or after 1 s cut to its sound format byte: a tag that does not add up,
// which playback passes over as ffmpeg does.
Bytes AacFrameCutShort(const Bytes &flv) {
    std::vector<fixture::FileTag> tags = fixture::TagsOfFile(flv);
    for (fixture::FileTag &tag : tags) {
        Bytes &bytes = tag.bytes;
        if (tag.type == 8 && tag.timeMs >= 1000 && bytes.size() > 12 && bytes[12] == 1) {
            bytes.resize(12);
            bytes[1] = 0;
            bytes[2] = 0;
            bytes[3] = 1;
            break;
        }
    }
    return fixture::FileOf(fixture::FileHeaderOf(flv), tags);
}

// The 'av01' video tags in the AVC layout of a classic CodecID (the AV1 packet type and a zero
// composition time take the FourCC's five bytes), as CDNs that number AV1 13 or 14 send them;
// the sequence end, which that layout has not, left out.
Bytes ClassicAv1(const Bytes &flv, uint8_t codecId) {
    std::vector<fixture::FileTag> tags;
    for (fixture::FileTag tag : fixture::TagsOfFile(flv)) {
        Bytes &bytes = tag.bytes;
        if (tag.type == 9 && bytes.size() > 16 && (bytes[11] & 0x80) != 0 &&
            Bytes(bytes.begin() + 12, bytes.begin() + 16) == Bytes{'a', 'v', '0', '1'}) {
            const uint8_t packetType = bytes[11] & 0x0F;
            if (packetType > 1) {
                continue;
            }
            bytes[11] = uint8_t((bytes[11] >> 4 & 7) << 4 | codecId);
            bytes[12] = packetType;
            bytes[13] = 0;
            bytes[14] = 0;
            bytes[15] = 0;
        }
        tags.push_back(tag);
    }
    return fixture::FileOf(fixture::FileHeaderOf(flv), tags);
}

Bytes ClassicAv1Under13(const Bytes &flv) {
    return ClassicAv1(flv, 13);
}

Bytes ClassicAv1Under14(const Bytes &flv) {
    return ClassicAv1(flv, 14);
}

const Rewrite kAacFrameCutShort = {"aac_frame_cut_short", AacFrameCutShort, true};
const Rewrite kClassicAv1Under13 = {"codec_id_13", ClassicAv1Under13, false};
const Rewrite kClassicAv1Under14 = {"codec_id_14", ClassicAv1Under14, false};

// The files of the cross-checks and of the recorders' layouts; one line each.
const CheckedFile kFiles[] = {
    {"h263_mp3", 2},
    {"h263_pcm_index", 2},
    {"h264_aac", 2},
    {"h264_aac_index", 2},
    {"h264_only", 2},
    {"mp3_only", 2},
    {"alaw_only", 2},
    {"mulaw", 2},
    {"h263_mulaw_stereo", 2},
    {"pcm_s16le", 2},
    {"speex_only", 2},
    {"h264_aac_audio_lead", 3},
    {"hevc_aac", 2, Maker::kFfmpeg8},
    {"hevc_bframes_opus", 2, Maker::kFfmpeg8},
    {"av1_opus", 2, Maker::kFfmpeg8},
    {"vp9_flac", 2, Maker::kFfmpeg8},
    {"h264_ac3", 2, Maker::kFfmpeg8},
    {"h264_eac3_51", 2, Maker::kFfmpeg8},
    {"h264_aac_51", 2, Maker::kFfmpeg8},
    {"multitrack", 2, Maker::kFfmpeg8},
    {"h264_aac", 2, Maker::kFfmpeg, &kFrom1000Seconds},
    {"mp3_44100", 2},
    {"mp3_22050", 2},
    {"h264_aac_repeat_headers", 2},
    {"h264_aac_repeat_headers", 2, Maker::kFfmpeg, &kWithoutVideoSequenceStart},
    {"hevc_aac_repeat_headers", 2, Maker::kFfmpeg8, &kWithoutVideoSequenceStart},
    {"h264_aac", 2, Maker::kFfmpeg, &kJoinedWith640x360},
    {"aac_44k_stereo", 2, Maker::kFfmpeg, &kJoinedWith22kMono},
    {"h264_aac", 2, Maker::kFfmpeg, &kAacFrameCutShort},
    {"av1_opus", 2, Maker::kFfmpeg8, &kClassicAv1Under13},
    {"av1_opus", 2, Maker::kFfmpeg8, &kClassicAv1Under14},
};

void PrintTo(const CheckedFile &file, std::ostream *out) {
    *out << file.Name();
}

std::vector<uint8_t> FromHex(const std::string &hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

void Append(std::vector<uint8_t> *out, const uint8_t *bytes, size_t size) {
    out->insert(out->end(), bytes, bytes + size);
}

void AppendLe(std::vector<uint8_t> *out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++) {
        out->push_back(uint8_t(value >> (8 * i)));
    }
}

// One line of PIN.samples.
struct DumpedSample {
    int64_t start = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
    int type = -1;  // the index of the type the sample carries; -1 for none
};

// What --dump wrote for one pin.
struct PinDump {
    std::vector<Json> types;  // PIN-type-N.json by N
    std::vector<DumpedSample> samples;
    std::string payloads;  // PIN.bin
    bool ended = false;    // the index's last line says the stream ended

    const uint8_t *Payload(const DumpedSample &s) const {
        return reinterpret_cast<const uint8_t *>(payloads.data()) + s.offset;
    }
};

bool ReadPinDump(const std::string &directory, const std::string &pin, PinDump *dump) {
    std::ifstream index(directory + "/" + pin + ".samples");
    if (!index) {
        return false;
    }
    dump->payloads = fixture::ReadWholeFile(directory + "/" + pin + ".bin");
    dump->types.push_back(
        JsonParser::Parse(fixture::ReadWholeFile(directory + "/" + pin + "-type-0.json")));
    for (std::string line; std::getline(index, line);) {
        if (line.rfind("#", 0) == 0) {
            dump->ended = line == "# end of stream";
            continue;
        }
        std::istringstream fields(line);
        std::string number, start, stop, sync, preroll, discontinuity, type;
        DumpedSample sample;
        fields >> number >> start >> stop >> sync >> preroll >> discontinuity >> sample.size >>
            sample.offset >> type;
        EXPECT_TRUE(fields) << line;
        EXPECT_LE(sample.offset + sample.size, dump->payloads.size()) << line;
        sample.start = start == "-" ? 0 : std::stoll(start);
        if (type != "-") {
            sample.type = int(dump->types.size());
            EXPECT_EQ(type, pin + "-type-" + std::to_string(sample.type) + ".json");
            dump->types.push_back(
                JsonParser::Parse(fixture::ReadWholeFile(directory + "/" + type)));
        }
        dump->samples.push_back(sample);
    }
    for (const Json &type : dump->types) {
        EXPECT_TRUE(type.valid()) << pin;
    }
    return true;
}

// The subtype's first field: the FOURCC or format tag of the subtypes that follow the rule.
uint32_t SubtypeData1(const Json &type) {
    return uint32_t(std::stoul(type["subtype"].text.substr(1, 8), nullptr, 16));
}

constexpr uint32_t Fourcc(const char (&c)[5]) {
    return uint32_t(uint8_t(c[0])) | uint32_t(uint8_t(c[1])) << 8 | uint32_t(uint8_t(c[2])) << 16 |
           uint32_t(uint8_t(c[3])) << 24;
}

// An elementary stream and how ffmpeg is told to read it.
struct Rebuilt {
    std::vector<uint8_t> bytes;
    std::string inputOptions;  // "-f h264"
    // Raw samples, which ffmpeg cuts into packets of its own: the decoded stream is compared
    // as a whole.
    bool wholeStream = false;
};

// H.264 and HEVC: Annex B, the parameter sets of the connection's type first and those of any
// type a sample carries before that sample.
void RebuildAnnexB(const PinDump &dump, Rebuilt *out) {
    static const uint8_t kStartCode[] = {0, 0, 0, 1};
    size_t lengthSize = 4;
    for (size_t i = 0; i < dump.samples.size(); i++) {
        const DumpedSample &s = dump.samples[i];
        const int typeIndex = i == 0 && s.type < 0 ? 0 : s.type;
        if (typeIndex >= 0) {
            const Json &info = dump.types[size_t(typeIndex)]["mpeg2VideoInfo"];
            lengthSize = size_t(info["nalLengthSize"].Int());
            for (const Json &set : info["parameterSets"].elements) {
                const std::vector<uint8_t> bytes = FromHex(set["bytes"].text);
                Append(&out->bytes, kStartCode, sizeof kStartCode);
                Append(&out->bytes, bytes.data(), bytes.size());
            }
        }
        const uint8_t *p = dump.Payload(s);
        for (uint64_t at = 0; at + lengthSize <= s.size;) {
            uint64_t length = 0;
            for (size_t b = 0; b < lengthSize; b++) {
                length = length << 8 | p[at + b];
            }
            at += lengthSize;
            ASSERT_LE(at + length, s.size) << "NAL unit past the sample " << i;
            Append(&out->bytes, kStartCode, sizeof kStartCode);
            Append(&out->bytes, p + at, length);
            at += length;
        }
    }
}

// AV1, VP9 and VP8: IVF, for AV1 with the configuration OBUs of the av1C record before the
// first frame.
void RebuildIvf(const PinDump &dump, uint32_t fourcc, Rebuilt *out) {
    const Json &bitmap = dump.types[0]["videoInfo2"]["bitmap"];
    std::vector<uint8_t> &b = out->bytes;
    Append(&b, reinterpret_cast<const uint8_t *>("DKIF"), 4);
    AppendLe(&b, 0, 2);
    AppendLe(&b, 32, 2);
    AppendLe(&b, fourcc, 4);
    AppendLe(&b, uint64_t(bitmap["width"].Int()), 2);
    AppendLe(&b, uint64_t(bitmap["height"].Int()), 2);
    AppendLe(&b, 10000000, 4);  // time base: 100-ns units, the samples' own
    AppendLe(&b, 1, 4);
    AppendLe(&b, dump.samples.size(), 4);
    AppendLe(&b, 0, 4);
    for (size_t i = 0; i < dump.samples.size(); i++) {
        const DumpedSample &s = dump.samples[i];
        std::vector<uint8_t> frame;
        const int typeIndex = i == 0 && s.type < 0 ? 0 : s.type;
        if (fourcc == Fourcc("AV01") && typeIndex >= 0) {
            const std::vector<uint8_t> record =
                FromHex(dump.types[size_t(typeIndex)]["configuration"].text);
            if (record.size() > 4) {
                Append(&frame, record.data() + 4, record.size() - 4);
            }
        }
        Append(&frame, dump.Payload(s), s.size);
        AppendLe(&b, frame.size(), 4);
        AppendLe(&b, uint64_t(s.start), 8);
        Append(&b, frame.data(), frame.size());
    }
}

// AAC: an ADTS header before every frame, from the AudioSpecificConfig of the type in force.
void RebuildAdts(const PinDump &dump, Rebuilt *out) {
    std::vector<uint8_t> config;
    for (size_t i = 0; i < dump.samples.size(); i++) {
        const DumpedSample &s = dump.samples[i];
        const int typeIndex = i == 0 && s.type < 0 ? 0 : s.type;
        if (typeIndex >= 0) {
            config = FromHex(dump.types[size_t(typeIndex)]["configuration"].text);
        }
        ASSERT_GE(config.size(), 2u);
        const unsigned objectType = config[0] >> 3;
        const unsigned rateIndex = (config[0] & 7) << 1 | config[1] >> 7;
        const unsigned channels = (config[1] >> 3) & 15;
        ASSERT_TRUE(objectType >= 1 && objectType <= 4 && rateIndex < 13) << "ADTS carries it";
        const uint64_t length = s.size + 7;
        const uint8_t header[7] = {
            0xFF,
            0xF1,
            uint8_t((objectType - 1) << 6 | rateIndex << 2 | channels >> 2),
            uint8_t((channels & 3) << 6 | length >> 11),
            uint8_t(length >> 3),
            uint8_t((length & 7) << 5 | 0x1F),
            0xFC,
        };
        Append(&out->bytes, header, sizeof header);
        Append(&out->bytes, dump.Payload(s), s.size);
    }
}

// FLAC: the stream marker and STREAMINFO, then the frames.
void RebuildFlac(const PinDump &dump, Rebuilt *out) {
    const std::vector<uint8_t> info = FromHex(dump.types[0]["configuration"].text);
    ASSERT_EQ(info.size(), 34u);
    const uint8_t header[] = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
    Append(&out->bytes, header, sizeof header);
    Append(&out->bytes, info.data(), info.size());
    for (const DumpedSample &s : dump.samples) {
        Append(&out->bytes, dump.Payload(s), s.size);
    }
}

uint32_t OggCrc(const std::vector<uint8_t> &page) {
    uint32_t crc = 0;
    for (uint8_t byte : page) {
        crc ^= uint32_t(byte) << 24;
        for (int bit = 0; bit < 8; bit++) {
            crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
        }
    }
    return crc;
}

// One Ogg page holding one packet.
void AppendOggPage(std::vector<uint8_t> *out, const std::vector<uint8_t> &packet, uint8_t flags,
                   uint64_t granule, uint32_t sequence) {
    std::vector<uint8_t> page = {'O', 'g', 'g', 'S', 0, flags};
    AppendLe(&page, granule, 8);
    AppendLe(&page, 1, 4);  // serial number
    AppendLe(&page, sequence, 4);
    AppendLe(&page, 0, 4);  // CRC, filled in below
    std::vector<uint8_t> lacing(packet.size() / 255, 255);
    lacing.push_back(uint8_t(packet.size() % 255));
    page.push_back(uint8_t(lacing.size()));
    Append(&page, lacing.data(), lacing.size());
    Append(&page, packet.data(), packet.size());
    const uint32_t crc = OggCrc(page);
    for (int i = 0; i < 4; i++) {
        page[22 + i] = uint8_t(crc >> (8 * i));
    }
    Append(out, page.data(), page.size());
}

// 48 kHz samples of one Opus packet, from its TOC byte and frame count.
uint64_t OpusPacketSamples(const uint8_t *p, uint64_t size) {
    if (size == 0) {
        return 0;
    }
    static const unsigned kSilkHybrid[] = {480, 960, 1920, 2880};
    static const unsigned kCelt[] = {120, 240, 480, 960};
    const unsigned config = p[0] >> 3;
    const unsigned frame = config < 12   ? kSilkHybrid[config & 3]
                           : config < 16 ? (config & 1 ? 960 : 480)
                                         : kCelt[config & 3];
    const unsigned code = p[0] & 3;
    const unsigned frames = code == 0 ? 1 : code < 3 ? 2 : size > 1 ? p[1] & 0x3F : 0;
    return uint64_t(frame) * frames;
}

// Opus: a minimal Ogg stream, OpusHead from the format block, a page per packet with the
// samples so far as its granule position.
void RebuildOgg(const PinDump &dump, Rebuilt *out) {
    const std::vector<uint8_t> head = FromHex(dump.types[0]["configuration"].text);
    ASSERT_GE(head.size(), 19u);
    AppendOggPage(&out->bytes, head, 2, 0, 0);
    std::vector<uint8_t> tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
    AppendLe(&tags, 0, 4);  // vendor string length
    AppendLe(&tags, 0, 4);  // comments
    AppendOggPage(&out->bytes, tags, 0, 0, 1);
    uint64_t granule = 0;
    for (size_t i = 0; i < dump.samples.size(); i++) {
        const DumpedSample &s = dump.samples[i];
        granule += OpusPacketSamples(dump.Payload(s), s.size);
        const std::vector<uint8_t> packet(dump.Payload(s), dump.Payload(s) + s.size);
        AppendOggPage(&out->bytes, packet, i + 1 == dump.samples.size() ? 4 : 0, granule,
                      uint32_t(i + 2));
    }
}

void RebuildConcatenated(const PinDump &dump, Rebuilt *out) {
    for (const DumpedSample &s : dump.samples) {
        Append(&out->bytes, dump.Payload(s), s.size);
    }
}

// The raw sample formats: ffmpeg's input options from the WAVEFORMATEX.
std::string RawAudioOptions(const Json &type, const char *format) {
    const Json &wave = type["waveFormat"];
    return std::string("-f ") + format + " -ar " + wave["samplesPerSec"].text + " -ac " +
           wave["channels"].text;
}

// The codecs the check leaves out, with the reason.
const char *SkipReason(uint32_t subtype) {
    switch (subtype) {
        case Fourcc("FLV1"):
            return "Sorenson H.263: ffmpeg reads it in FLV only, not as an elementary stream";
        case Fourcc("FLV4"):
            return "VP6: ffmpeg reads it in FLV or AVI only, not as an elementary stream";
        case 0xA109:
            return "Speex: ffmpeg reads it in FLV or Ogg only; no Speex header travels in the type";
        default:
            return nullptr;
    }
}

// The stream rebuilt from the pin's dump; false with *skipped set for a codec left out.
bool Rebuild(const PinDump &dump, Rebuilt *out, std::string *skipped) {
    const uint32_t subtype = SubtypeData1(dump.types[0]);
    if (const char *reason = SkipReason(subtype)) {
        *skipped = reason;
        return false;
    }
    switch (subtype) {
        case Fourcc("AVC1"):
            out->inputOptions = "-f h264";
            RebuildAnnexB(dump, out);
            break;
        case Fourcc("HVC1"):
        case Fourcc("HEVC"):
            out->inputOptions = "-f hevc";
            RebuildAnnexB(dump, out);
            break;
        case Fourcc("AV01"):
        case Fourcc("VP90"):
        case Fourcc("VP80"):
            out->inputOptions = "-f ivf";
            RebuildIvf(dump, subtype, out);
            break;
        case Fourcc("MP4A"):
        case 0x00FF:
            out->inputOptions = "-f aac";
            RebuildAdts(dump, out);
            break;
        case 0x0055:
            out->inputOptions = "-f mp3";
            RebuildConcatenated(dump, out);
            break;
        case 0xE06D802C:  // MEDIASUBTYPE_DOLBY_AC3
        case 0x2000:
            out->inputOptions = "-f ac3";
            RebuildConcatenated(dump, out);
            break;
        case 0xA7FB87AF:  // Dolby Digital Plus
            out->inputOptions = "-f eac3";
            RebuildConcatenated(dump, out);
            break;
        case 0xF1AC:
            out->inputOptions = "-f flac";
            RebuildFlac(dump, out);
            break;
        case 0x704F:
            out->inputOptions = "-f ogg";
            RebuildOgg(dump, out);
            break;
        case 0x0001:
            out->wholeStream = true;
            out->inputOptions = RawAudioOptions(
                dump.types[0],
                dump.types[0]["waveFormat"]["bitsPerSample"].Int() == 8 ? "u8" : "s16le");
            RebuildConcatenated(dump, out);
            break;
        case 0x0006:
            out->wholeStream = true;
            out->inputOptions = RawAudioOptions(dump.types[0], "alaw");
            RebuildConcatenated(dump, out);
            break;
        case 0x0007:
            out->wholeStream = true;
            out->inputOptions = RawAudioOptions(dump.types[0], "mulaw");
            RebuildConcatenated(dump, out);
            break;
        default:
            ADD_FAILURE() << "no rebuild for the subtype " << dump.types[0]["subtype"].text;
            return false;
    }
    return true;
}

// A decoded frame as framemd5 lists it.
struct Frame {
    std::string size;
    std::string hash;
    bool operator==(const Frame &o) const { return size == o.size && hash == o.hash; }
};

std::ostream &operator<<(std::ostream &out, const Frame &f) {
    return out << f.size << " bytes " << f.hash;
}

// Whether ffprobe finds a stream of `kind` ("v", "a") in the file.
bool HasStream(const std::string &path, const std::string &kind) {
    std::string output;
    EXPECT_TRUE(RunCommand("ffprobe -v error -select_streams " + kind +
                               " -show_entries stream=index -of csv=p=0 " + ShellQuote(path),
                           &output))
        << path;
    return !output.empty();
}

// The decoded frames of the first stream of `kind` ("v", "a") that ffmpeg reads with `input`;
// with `wholeStream` one for all of them.
std::vector<Frame> DecodedFrames(const std::string &input, const std::string &kind,
                                 bool wholeStream) {
    const std::string command = "ffmpeg -v error -nostdin " +
                                std::string(kind == "a" ? "-flags2 +skip_manual " : "") + input +
                                " -map 0:" + kind + ":0 -fps_mode passthrough -f " +
                                (wholeStream ? "md5" : "framemd5") + " - 2>&1";
    std::string output;
    EXPECT_TRUE(RunCommand(command, &output)) << command << "\n" << output;
    std::vector<Frame> frames;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (wholeStream && line.rfind("MD5=", 0) == 0) {
            frames.push_back({"the whole stream's", line.substr(4)});
            continue;
        }
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, ',');) {
            fields.push_back(field.substr(field.find_first_not_of(' ')));
        }
        if (fields.size() == 6) {
            frames.push_back({fields[4], fields[5]});
        } else {
            ADD_FAILURE() << command << ": " << line;
        }
    }
    return frames;
}

class DecodeCheck : public testing::TestWithParam<CheckedFile> {};

TEST_P(DecodeCheck, EveryPinDecodesToTheFramesOfTheFile) {
    if (!fixture::OnPath("ffmpeg")) {
        GTEST_SKIP() << "ffmpeg is not on PATH";
    }
    const bool enhanced = GetParam().maker == Maker::kFfmpeg8;
    if (enhanced && !fixture::Ffmpeg8Available()) {
        GTEST_SKIP() << "FFmpeg 8.1 (node and build/oracle) is not available";
    }
    fixture::ScratchDirectory directory("ostrel-decode-check");
    ASSERT_TRUE(directory.ok());
    const std::string flv = directory.File("file.flv");
    const std::string written = enhanced ? directory.File("file.mp4") : flv;
    std::string output;
    std::string command =
        fixture::FfmpegCommand(fixture::FfmpegRecipe(GetParam().recipe, GetParam().seconds),
                               written) +
        " 2>&1";
    ASSERT_TRUE(RunCommand(command, &output)) << command << "\n" << output;
    if (enhanced) {
        command = fixture::Ffmpeg8Command("remux " + ShellQuote(written) + " " + ShellQuote(flv)) +
                  " 2>&1";
        ASSERT_TRUE(RunCommand(command, &output)) << command << "\n" << output;
    }
    // The hashes hold no times, so a rewrite that only moves them may be checked either way.
    std::string played = flv;
    std::string reference = written;
    if (GetParam().rewrite != nullptr) {
        const std::string bytes = fixture::ReadWholeFile(flv);
        played = directory.File("rewritten.flv");
        fixture::WriteWholeFile(played,
                                GetParam().rewrite->apply(Bytes(bytes.begin(), bytes.end())));
        if (GetParam().rewrite->referenceIsRewritten) {
            reference = played;
        }
    }
    const std::string dumpDirectory = directory.File("dump");
    const ToolResult run = RunFlvsplit({"packets", "--dump", dumpDirectory, played});
    ASSERT_EQ(run.status, 0) << run.err;

    for (const std::string pin : {"video", "audio"}) {
        const std::string kind = pin.substr(0, 1);
        PinDump dump;
        const bool delivered = ReadPinDump(dumpDirectory, pin, &dump);
        if (!delivered) {
            EXPECT_FALSE(HasStream(reference, kind))
                << "the file has " << pin << " but no pin delivers it";
            continue;
        }
        EXPECT_TRUE(dump.ended) << pin;
        Rebuilt rebuilt;
        std::string skipped;
        const bool rebuiltStream = Rebuild(dump, &rebuilt, &skipped);
        const std::vector<Frame> expected =
            DecodedFrames("-i " + ShellQuote(reference), kind, rebuilt.wholeStream);
        if (!rebuiltStream) {
            std::printf("%s %s: %zu samples, skipped: %s\n", GetParam().Name().c_str(), pin.c_str(),
                        dump.samples.size(), skipped.c_str());
            continue;
        }
        const std::string stream = directory.File(pin + ".es");
        fixture::WriteWholeFile(stream, rebuilt.bytes);
        const std::vector<Frame> decoded = DecodedFrames(
            rebuilt.inputOptions + " -i " + ShellQuote(stream), kind, rebuilt.wholeStream);
        ASSERT_FALSE(expected.empty()) << pin;
        EXPECT_EQ(decoded.size(), expected.size()) << pin;
        size_t matched = 0;
        for (size_t i = 0; i < decoded.size() && i < expected.size(); i++) {
            EXPECT_EQ(decoded[i], expected[i]) << pin << " frame " << i;
            matched += decoded[i] == expected[i] ? 1 : 0;
        }
        if (rebuilt.wholeStream) {
            std::printf("%s %s (%s): %zu samples, the whole decoded stream's hash %s\n",
                        GetParam().Name().c_str(), pin.c_str(), rebuilt.inputOptions.c_str(),
                        dump.samples.size(), matched == 1 ? "matches" : "differs");
        } else {
            std::printf("%s %s (%s): %zu samples, %zu frames decoded, %zu of %zu hashes match\n",
                        GetParam().Name().c_str(), pin.c_str(), rebuilt.inputOptions.c_str(),
                        dump.samples.size(), decoded.size(), matched, expected.size());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DecodeCheck, testing::ValuesIn(kFiles),
                         [](const testing::TestParamInfo<CheckedFile> &info) {
                             return info.param.Name();
                         });

}  // namespace
