// The media source's media types: for each codec of the stream description, the attribute values
// of its Media Foundation type, compared field by field with what the decoders expect.
#include "mfsource/stream_media_type.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mediatype/fourcc_subtype.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A record with one SPS and one PPS and 4-byte lengths: profile 100, level 3.1.
const Bytes kAvcRecord = {0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0x00, 0x04, 0x67,
                          0x64, 0x00, 0x1F, 0x01, 0x00, 0x02, 0x68, 0xEE};
// Built from kAvcRecord: each length prefix is replaced by the start code 0, 0, 0, 1, so the
// 4-byte SPS and the 2-byte PPS give 4 + 4 + 4 + 2 = 14 bytes.
const Bytes kAvcSequenceHeader = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1F, 0, 0, 0, 1, 0x68, 0xEE};
// An hvcC record with 2-byte lengths, its arrays out of order and an SEI array besides.
const Bytes kHevcRecord = {0x01, 0x01, 0x60, 0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00, 0x00,
                           0x00, 0x5D, 0xF0, 0x00, 0xFC, 0xFD, 0xF8, 0xF8, 0x00, 0x00, 0x0D,
                           0x04, 0xA1, 0x00, 0x01, 0x00, 0x03, 0x42, 0x01, 0x01,  // SPS
                           0xA0, 0x00, 0x01, 0x00, 0x02, 0x40, 0x01,              // VPS
                           0xA2, 0x00, 0x01, 0x00, 0x02, 0x44, 0x01,              // PPS
                           0x27, 0x00, 0x01, 0x00, 0x02, 0x4E, 0x01};             // SEI
// The parameter sets of kHevcRecord, moved from SPS, VPS, PPS to VPS, SPS, PPS. The SEI array is
// left out, so a mapping that copies the arrays as they come fails here.
const Bytes kHevcSequenceHeader = {0,    0,    0,    1, 0x40, 0x01, 0, 0,    0,   1,
                                   0x42, 0x01, 0x01, 0, 0,    0,    1, 0x44, 0x01};
// Expected back byte for byte as user data, as is the VP9 record below.
const Bytes kAv1Record = {0x81, 0x04, 0x0C, 0x00, 0x0A, 0x0B, 0x00, 0x00};
const Bytes kVp9Record = {0x01, 0x00, 0x00, 0x00, 0x00, 0x1F, 0x80, 0x02, 0x02, 0x02, 0x00, 0x00};
// Goes behind the 12 fixed bytes of AacUserData, which makes 14 bytes of user data.
const Bytes kAacConfig = {0x12, 0x10};
const Bytes kAac51Config = {0x11, 0xB0};
// Passed through whole: the 19 bytes, signature included, are the expected user data.
const Bytes kOpusHead = {'O',  'p',  'u',  's',  'H', 'e', 'a', 'd', 1, 2,
                         0x38, 0x01, 0x80, 0xBB, 0,   0,   0,   0,   0};

// A 34-byte STREAMINFO. Bytes 10 to 13 pack 20 bits of sample rate (0x0AC44 = 44100), 3 bits of
// channels less one (1, stereo) and 5 bits of sample size less one (15, so 16 bits), in agreement
// with the FLAC case.
Bytes FlacStreamInfo() {
    // The parentheses matter: they make 34 zero bytes, while braces would make a vector of the two
    // values 34 and 0.
    Bytes bytes(34, 0);
    bytes[0] = 0x10;
    bytes[2] = 0x10;
    bytes[10] = 0x0A;
    bytes[11] = 0xC4;
    bytes[12] = 0x42;
    bytes[13] = 0xF0;
    return bytes;
}

// "fLaC" and the metadata block header in front, as some muxers keep them.
Bytes FlacRecord() {
    // The last four bytes are the block header: 0x80 marks the last metadata block, of type 0, and
    // 0x22 is its length, 34. With the STREAMINFO behind it the record has 42 bytes.
    Bytes bytes = {'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22};
    const Bytes streamInfo = FlacStreamInfo();
    bytes.insert(bytes.end(), streamInfo.begin(), streamInfo.end());
    return bytes;
}

// The HEAACWAVEINFO fields after WAVEFORMATEX (payload type 0, profile 0xFE), then the
// AudioSpecificConfig.
Bytes AacUserData(const Bytes &config) {
    // Two bytes of payload type, two of profile (0xFE, low byte first) and eight that stay zero:
    // 12 bytes, the part of HEAACWAVEINFO that follows its WAVEFORMATEX.
    Bytes bytes = {0x00, 0x00, 0xFE, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    bytes.insert(bytes.end(), config.begin(), config.end());
    return bytes;
}

// Takes either a FOURCC or a wave format tag. Expected subtypes come from FourccSubtype as well,
// so the cases check which code is chosen and leave the making of the GUID to that function.
GUID Subtype(DWORD fourccOrTag) {
    return FourccSubtype(fourccOrTag);
}

// The Dolby subtypes are GUIDs of their own and not made from a format tag, so they cannot go
// through Subtype().
const GUID kDolbyAc3 = MEDIASUBTYPE_DOLBY_AC3;
const GUID kDolbyDdPlus = MEDIASUBTYPE_DOLBY_DDPLUS_AUDIO;

// The stream description a case starts from: owns the configuration bytes it points to.
struct Stream {
    // Zeroed, so a field or flag that a case does not set is absent from the description. The
    // configuration pointers stay null here and are filled in by Info() in its copy.
    FlvStreamInfo info = {};
    Bytes videoConfig;
    Bytes audioConfig;

    // The result points into this object's vectors, so the Stream must outlive it and its vectors
    // must not change meanwhile. Setting the pointers this late lets the case functions return a
    // Stream by value without leaving pointers to the old object.
    FlvStreamInfo Info() {
        FlvStreamInfo out = info;
        // An empty vector gives a null pointer and size 0. data() alone would not do, as it may
        // return a non-null pointer for an empty vector.
        const auto point = [](Bytes &bytes, uint8_t **data, uint32_t *size) {
            *data = bytes.empty() ? nullptr : bytes.data();
            *size = uint32_t(bytes.size());
        };
        point(videoConfig, &out.videoConfig, &out.videoConfigSize);
        point(audioConfig, &out.audioConfig, &out.audioConfigSize);
        return out;
    }
};

// Starts a video description without configuration bytes or optional fields; the case adds them to
// the returned object.
Stream Video(uint32_t codec, int32_t width, int32_t height) {
    Stream stream;
    // This assigns the flags, so a case adds its own with |= afterwards. A plain assignment there
    // would drop the video flag and with it the stream.
    stream.info.flags = FLV_INFO_VIDEO;
    // The same parameter takes a classic codec number or a FourCC; FlvIsFourCc tells
    // FlvCodecFromTag which of the two it gets.
    stream.info.videoCodec = FlvCodecFromTag(FLV_KIND_VIDEO, codec, FlvIsFourCc(codec));
    stream.info.videoCodecId = codec;
    stream.info.width = width;
    stream.info.height = height;
    return stream;
}

// The bits given here belong to the description and need not come back: the MP3, Opus and Dolby
// cases pass 16 and expect 0, the G.711 cases expect 8.
Stream Audio(uint32_t codec, uint32_t rate, uint32_t bits, uint32_t channels) {
    Stream stream;
    stream.info.flags = FLV_INFO_AUDIO;
    stream.info.audioCodec = FlvCodecFromTag(FLV_KIND_AUDIO, codec, FlvIsFourCc(codec));
    stream.info.audioCodecId = codec;
    stream.info.sampleRate = rate;
    stream.info.bitsPerSample = bits;
    stream.info.channels = channels;
    return stream;
}

// What a plain video type holds. Frame rate, colour, profile, sequence header and user data stay
// zero or empty, so a mapping that invents one of them fails; cases that expect them set them on
// the result.
MfMediaTypeValues VideoValues(const GUID &subtype, uint32_t width, uint32_t height) {
    MfMediaTypeValues values = {};
    values.majorType = MEDIATYPE_Video;
    values.subtype = subtype;
    values.width = width;
    values.height = height;
    // Square pixels are expected even where the description leaves its sample aspect at 0:0, as
    // most video cases do.
    values.pixelAspectX = 1;
    values.pixelAspectY = 1;
    values.interlaceMode = MF_VALUE_PROGRESSIVE;
    return values;
}

// The audio counterpart: channel mask, AAC fields and user data stay zero or empty unless the case
// sets them, and so do the video fields.
MfMediaTypeValues AudioValues(const GUID &subtype, uint32_t channels, uint32_t rate, uint32_t bits,
                              uint32_t blockAlignment, uint32_t avgBytes) {
    MfMediaTypeValues values = {};
    values.majorType = MEDIATYPE_Audio;
    values.subtype = subtype;
    values.channels = channels;
    values.samplesPerSecond = rate;
    values.bitsPerSample = bits;
    values.blockAlignment = blockAlignment;
    values.avgBytesPerSecond = avgBytes;
    return values;
}

// One row of the table: a description to map, the kind asked for, and the result.
struct Case {
    const char *name;
    // The kind to map, which need not be the one the stream has: the two cases without a matching
    // stream ask for the other kind and expect no type.
    uint32_t kind;
    // A function and not a value, so the stream is built when the test reaches the row and no row
    // shares its bytes with another.
    std::function<Stream()> stream;
    // The expected return value. Where it is false, expected gives default values, so a refused
    // stream must leave the output cleared too.
    bool mapped;
    std::function<MfMediaTypeValues()> expected;
};

const Case kCases[] = {
    {"H.264: parameter sets with start codes, frame rate from the frame duration", FLV_KIND_VIDEO,
     [] {
         Stream s = Video(FLV_VIDEO_AVC, 320, 240);
         s.info.flags |= FLV_INFO_FRAME_RATE;
         // In units of 100 ns: 400000 is 40 ms, and 10000000 / 400000 reduces to the 25/1 expected
         // below.
         s.info.frameDuration = 400000;
         s.info.sarX = 1;
         s.info.sarY = 1;
         s.videoConfig = kAvcRecord;
         return s;
     },
     true,
     [] {
         MfMediaTypeValues v = VideoValues(Subtype(MakeFourcc('H', '2', '6', '4')), 320, 240);
         v.frameRateNumerator = 25;
         v.frameRateDenominator = 1;
         // The description leaves its own profile and level at zero, so 100 and 31 (0x64 and 0x1F)
         // have to come from the configuration bytes.
         v.profile = 100;
         v.level = 31;
         v.sequenceHeader = kAvcSequenceHeader;
         // The length size of the record, kept beside the header. The start codes stand in the
         // sequence header only and do not change it.
         v.nalLengthSize = 4;
         return v;
     }},
    {"Enhanced H.264 with a sample aspect in lowest terms", FLV_KIND_VIDEO,
     [] {
         Stream s = Video(FLV_FOURCC_AVC, 720, 576);
         // 32:22 has the common divisor 2, so 16:11 is expected.
         s.info.sarX = 32;
         s.info.sarY = 22;
         s.info.flags |= FLV_INFO_FRAME_RATE;
         // About 29.97 frames per second. 333667 is divisible by neither 2 nor 5, so it shares no
         // factor with 10000000 and the fraction stays as it is.
         s.info.frameDuration = 333667;
         s.videoConfig = kAvcRecord;
         return s;
     },
     true,
     [] {
         MfMediaTypeValues v = VideoValues(Subtype(MakeFourcc('H', '2', '6', '4')), 720, 576);
         v.pixelAspectX = 16;
         v.pixelAspectY = 11;
         v.frameRateNumerator = 10000000;
         v.frameRateDenominator = 333667;
         v.profile = 100;
         v.level = 31;
         v.sequenceHeader = kAvcSequenceHeader;
         v.nalLengthSize = 4;
         return v;
     }},
    {"H.264 without a readable record", FLV_KIND_VIDEO,
     [] {
         Stream s = Video(FLV_VIDEO_AVC, 320, 240);
         // The cut falls inside the SPS: its length says 4 bytes and only 2 are left. The codec is
         // known, yet without parameter sets the stream must be refused.
         s.videoConfig = Bytes(kAvcRecord.begin(), kAvcRecord.begin() + 10);
         return s;
     },
     false, [] { return MfMediaTypeValues(); }},
    {"HEVC: VPS, SPS and PPS in that order, HDR10 colour", FLV_KIND_VIDEO,
     [] {
         Stream s = Video(FLV_FOURCC_HEVC, 1920, 1080);
         s.info.flags |= FLV_INFO_COLOR;
         // These three are the code points of the stream. Media Foundation numbers the same
         // properties differently, so 9, 16, 9 becomes 9, 15, 4; only the primaries keep their
         // number.
         s.info.colorPrimaries = 9;
         s.info.transferCharacteristics = 16;
         s.info.matrixCoefficients = 9;
         s.info.bitDepth = 10;
         s.info.chromaFormat = 1;
         s.info.videoProfile = 2;
         s.info.videoLevel = 123;
         s.videoConfig = kHevcRecord;
         return s;
     },
     true,
     [] {
         MfMediaTypeValues v = VideoValues(Subtype(FOURCC_HEVC), 1920, 1080);
         v.primaries = 9;          // BT.2020
         v.transferFunction = 15;  // SMPTE ST 2084
         v.yuvMatrix = 4;          // BT.2020, 10 bits
         v.nominalRange = 2;       // 16 to 235
         // Profile and level come from the description for HEVC. The next HEVC case uses the same
         // record, leaves both unset and expects zero.
         v.profile = 2;
         v.level = 123;
         v.sequenceHeader = kHevcSequenceHeader;
         v.nalLengthSize = 2;
         return v;
     }},
    {"HEVC in the classic layout, full-range BT.709", FLV_KIND_VIDEO,
     [] {
         // The classic codec number must lead to the same subtype and sequence header as the
         // FourCC does with this record.
         Stream s = Video(FLV_VIDEO_HEVC, 640, 360);
         s.info.flags |= FLV_INFO_COLOR;
         s.info.colorPrimaries = 1;
         s.info.transferCharacteristics = 1;
         s.info.matrixCoefficients = 1;
         // Full range turns the expected nominal range from 2 into 1; the HDR10 case leaves this
         // at zero.
         s.info.fullRange = 1;
         s.videoConfig = kHevcRecord;
         return s;
     },
     true,
     [] {
         MfMediaTypeValues v = VideoValues(Subtype(FOURCC_HEVC), 640, 360);
         v.primaries = 2;
         v.transferFunction = 5;
         v.yuvMatrix = 1;
         v.nominalRange = 1;
         v.sequenceHeader = kHevcSequenceHeader;
         v.nalLengthSize = 2;
         return v;
     }},
    {"HEVC without a readable record", FLV_KIND_VIDEO,
     [] {
         Stream s = Video(FLV_FOURCC_HEVC, 640, 360);
         // One byte short of the first array's end: the SPS declares 3 bytes and 2 remain, and the
         // VPS and PPS are gone.
         s.videoConfig = Bytes(kHevcRecord.begin(), kHevcRecord.begin() + 30);
         return s;
     },
     false, [] { return MfMediaTypeValues(); }},
    {"AV1 with its record as user data", FLV_KIND_VIDEO,
     [] {
         Stream s = Video(FLV_FOURCC_AV1, 256, 144);
         s.videoConfig = kAv1Record;
         return s;
     },
     true,
     [] {
         MfMediaTypeValues v = VideoValues(Subtype(FOURCC_AV01), 256, 144);
         // The record goes into the user data, while the sequence header and the NAL length size
         // stay empty.
         v.userData = kAv1Record;
         return v;
     }},
    {"VP9 with its record as user data", FLV_KIND_VIDEO,
     [] {
         Stream s = Video(FLV_FOURCC_VP9, 320, 180);
         s.videoConfig = kVp9Record;
         return s;
     },
     true,
     [] {
         MfMediaTypeValues v = VideoValues(Subtype(FOURCC_VP90), 320, 180);
         v.userData = kVp9Record;
         return v;
     }},
    {"VP8", FLV_KIND_VIDEO, [] { return Video(FLV_FOURCC_VP8, 176, 144); }, true,
     [] { return VideoValues(Subtype(FOURCC_VP80), 176, 144); }},
    {"Sorenson H.263", FLV_KIND_VIDEO, [] { return Video(FLV_VIDEO_H263, 200, 120); }, true,
     [] { return VideoValues(Subtype(FOURCC_FLV1), 200, 120); }},
    {"VP6 with alpha", FLV_KIND_VIDEO, [] { return Video(FLV_VIDEO_VP6_ALPHA, 160, 120); }, true,
     [] { return VideoValues(Subtype(FOURCC_FLV4), 160, 120); }},
    {"Screen video has no type", FLV_KIND_VIDEO, [] { return Video(3, 160, 120); }, false,
     [] { return MfMediaTypeValues(); }},
    {"No video stream", FLV_KIND_VIDEO, [] { return Audio(FLV_AUDIO_MP3, 44100, 16, 2); }, false,
     [] { return MfMediaTypeValues(); }},
    {"AAC: raw payloads, HEAACWAVEINFO fields and the AudioSpecificConfig", FLV_KIND_AUDIO,
     [] {
         Stream s = Audio(FLV_AUDIO_AAC, 44100, 16, 2);
         s.audioConfig = kAacConfig;
         return s;
     },
     true,
     [] {
         MfMediaTypeValues v = AudioValues(Subtype(0x1610), 2, 44100, 16, 1, 0);
         // Payload type 0 and profile 0xFE are expected twice, as attributes and inside the user
         // data, and the two must agree.
         v.aacPayload = true;
         v.aacPayloadType = 0;
         v.aacProfileLevel = 0xFE;
         v.userData = AacUserData(kAacConfig);
         return v;
     }},
    {"Enhanced AAC 5.1 with its speaker positions", FLV_KIND_AUDIO,
     [] {
         Stream s = Audio(FLV_FOURCC_AAC, 48000, 16, 6);
         // The mask counts only with its flag. 0x3F has six bits set, one for each of the six
         // channels; the stereo case sets no flag and expects a mask of zero.
         s.info.flags |= FLV_INFO_CHANNEL_MASK;
         s.info.channelMask = 0x3F;
         s.audioConfig = kAac51Config;
         return s;
     },
     true,
     [] {
         MfMediaTypeValues v = AudioValues(Subtype(0x1610), 6, 48000, 16, 1, 0);
         v.channelMask = 0x3F;
         v.aacPayload = true;
         v.aacPayloadType = 0;
         v.aacProfileLevel = 0xFE;
         v.userData = AacUserData(kAac51Config);
         return v;
     }},
    {"MP3: the MPEGLAYER3WAVEFORMAT fields as user data", FLV_KIND_AUDIO,
     [] {
         Stream s = Audio(FLV_AUDIO_MP3, 44100, 16, 2);
         s.info.flags |= FLV_INFO_AUDIO_BITRATE;
         // In bits per second: 128000 / 8 gives the 16000 bytes per second expected. The block
         // size follows as 144 * 128000 / 44100 = 417.9, cut to 417, which is 0x01A1 and stored
         // low byte first.
         s.info.audioBitrate = 128000;
         return s;
     },
     true,
     [] {
         MfMediaTypeValues v = AudioValues(Subtype(0x0055), 2, 44100, 0, 1, 16000);
         // wID 1, fdwFlags 0, nBlockSize 417, nFramesPerBlock 1, nCodecDelay 1393.
         v.userData = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA1, 0x01, 0x01, 0x00, 0x71, 0x05};
         return v;
     }},
    {"PCM", FLV_KIND_AUDIO, [] { return Audio(FLV_AUDIO_PCM_LE, 44100, 16, 2); }, true,
     [] { return AudioValues(Subtype(1), 2, 44100, 16, 4, 176400); }},
    {"Opus at 48 kHz with its OpusHead", FLV_KIND_AUDIO,
     [] {
         Stream s = Audio(FLV_FOURCC_OPUS, 48000, 16, 2);
         s.audioConfig = kOpusHead;
         return s;
     },
     true,
     [] {
         MfMediaTypeValues v = AudioValues(Subtype(0x704F), 2, 48000, 0, 1, 0);
         v.userData = kOpusHead;
         return v;
     }},
    {"FLAC with the bare STREAMINFO", FLV_KIND_AUDIO,
     [] {
         Stream s = Audio(FLV_FOURCC_FLAC, 44100, 16, 2);
         // Goes in with its 8 bytes of signature and block header and must come out as the bare
         // 34-byte STREAMINFO.
         s.audioConfig = FlacRecord();
         return s;
     },
     true,
     [] {
         MfMediaTypeValues v = AudioValues(Subtype(0xF1AC), 2, 44100, 16, 1, 0);
         v.userData = FlacStreamInfo();
         return v;
     }},
    {"AC-3", FLV_KIND_AUDIO, [] { return Audio(FLV_FOURCC_AC3, 48000, 16, 2); }, true,
     [] { return AudioValues(kDolbyAc3, 2, 48000, 0, 1, 0); }},
    {"E-AC-3", FLV_KIND_AUDIO, [] { return Audio(FLV_FOURCC_EAC3, 48000, 16, 6); }, true,
     [] { return AudioValues(kDolbyDdPlus, 6, 48000, 0, 1, 0); }},
    {"G.711 A-law", FLV_KIND_AUDIO, [] { return Audio(FLV_AUDIO_G711_ALAW, 8000, 16, 1); }, true,
     [] { return AudioValues(Subtype(0x0006), 1, 8000, 8, 1, 8000); }},
    {"G.711 mu-law stereo", FLV_KIND_AUDIO, [] { return Audio(FLV_AUDIO_G711_MULAW, 8000, 16, 2); },
     true, [] { return AudioValues(Subtype(0x0007), 2, 8000, 8, 2, 16000); }},
    {"Speex at 16 kHz", FLV_KIND_AUDIO, [] { return Audio(FLV_AUDIO_SPEEX, 16000, 16, 1); }, true,
     [] { return AudioValues(Subtype(0xA109), 1, 16000, 16, 1, 0); }},
    {"Nellymoser has no type", FLV_KIND_AUDIO,
     [] { return Audio(FLV_AUDIO_NELLYMOSER, 22050, 16, 1); }, false,
     [] { return MfMediaTypeValues(); }},
    {"No audio stream", FLV_KIND_AUDIO, [] { return Video(FLV_VIDEO_H263, 200, 120); }, false,
     [] { return MfMediaTypeValues(); }},
};

// Gives failures a readable GUID. It prints the first ten of the sixteen bytes, so equal text does
// not prove equal GUIDs.
std::string GuidText(const GUID &g) {
    char text[40];
    // The cast makes Data1 match %X, which takes an unsigned int; Data1 may be declared as
    // unsigned long. The text needs 23 characters and the terminator, within the 40 of the buffer.
    snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X", unsigned(g.Data1), g.Data2, g.Data3,
             g.Data4[0], g.Data4[1]);
    return text;
}

// Compares with EXPECT and not ASSERT, so one run shows each field that differs. A field added to
// MfMediaTypeValues goes unchecked until it has a line here.
void ExpectSameValues(const MfMediaTypeValues &actual, const MfMediaTypeValues &expected) {
    EXPECT_EQ(GuidText(actual.majorType), GuidText(expected.majorType));
    EXPECT_EQ(GuidText(actual.subtype), GuidText(expected.subtype));
    // Compares the whole subtype, including the last six bytes that the text above leaves out.
    EXPECT_TRUE(actual.subtype == expected.subtype);
    EXPECT_EQ(actual.width, expected.width);
    EXPECT_EQ(actual.height, expected.height);
    EXPECT_EQ(actual.frameRateNumerator, expected.frameRateNumerator);
    EXPECT_EQ(actual.frameRateDenominator, expected.frameRateDenominator);
    EXPECT_EQ(actual.pixelAspectX, expected.pixelAspectX);
    EXPECT_EQ(actual.pixelAspectY, expected.pixelAspectY);
    EXPECT_EQ(actual.interlaceMode, expected.interlaceMode);
    EXPECT_EQ(actual.primaries, expected.primaries);
    EXPECT_EQ(actual.transferFunction, expected.transferFunction);
    EXPECT_EQ(actual.yuvMatrix, expected.yuvMatrix);
    EXPECT_EQ(actual.nominalRange, expected.nominalRange);
    EXPECT_EQ(actual.profile, expected.profile);
    EXPECT_EQ(actual.level, expected.level);
    EXPECT_EQ(actual.sequenceHeader, expected.sequenceHeader);
    EXPECT_EQ(actual.nalLengthSize, expected.nalLengthSize);
    EXPECT_EQ(actual.channels, expected.channels);
    EXPECT_EQ(actual.samplesPerSecond, expected.samplesPerSecond);
    EXPECT_EQ(actual.bitsPerSample, expected.bitsPerSample);
    EXPECT_EQ(actual.blockAlignment, expected.blockAlignment);
    EXPECT_EQ(actual.avgBytesPerSecond, expected.avgBytesPerSecond);
    EXPECT_EQ(actual.channelMask, expected.channelMask);
    EXPECT_EQ(actual.aacPayload, expected.aacPayload);
    EXPECT_EQ(actual.aacPayloadType, expected.aacPayloadType);
    EXPECT_EQ(actual.aacProfileLevel, expected.aacProfileLevel);
    EXPECT_EQ(actual.userData, expected.userData);
}

TEST(StreamMediaType, EachCodecMapsToItsAttributeValues) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // Must stay a named variable: info points into its vectors, and a temporary would be gone
        // before the mapping reads them.
        Stream stream = c.stream();
        const FlvStreamInfo info = stream.Info();
        MfMediaTypeValues values;
        // A stale value that no case expects. It shows that the mapping resets its output, also
        // for audio streams and when it returns false.
        values.width = 12345;
        EXPECT_EQ(MapStreamToMediaType(info, c.kind, &values), c.mapped);
        ExpectSameValues(values, c.expected());
    }
}

}  // namespace
