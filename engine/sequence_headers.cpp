// The glue between the tag reader and the codec parsers: a sequence header's bytes are kept as
// the stream's configuration, and what the parser reads in them goes into the stream
// description.
#include "engine/sequence_headers.h"

#include <cinttypes>
#include <cstring>

#include "codec/aac_config.h"
#include "codec/audio_configs.h"
#include "codec/av1_config.h"
#include "codec/avc_config.h"
#include "codec/hevc_config.h"
#include "codec/memory.h"
#include "codec/mpeg_audio_header.h"
#include "codec/vp9_config.h"
#include "engine/codec_table.h"
#include "engine/flv.h"
#include "engine/flv_internal.h"

namespace {

// The stream's configuration record: a copy of the payload the stream description owns. False
// when the copy cannot be allocated.
bool Keep(const uint8_t *payload, uint32_t payloadSize, uint8_t **config, uint32_t *size) {
    // The size is at least 1 here, since OnVideo and OnAudio turn an empty payload away before
    // they call this.
    uint8_t *copy = static_cast<uint8_t *>(FlvMemAlloc(payloadSize));
    if (!copy)
        return false;
    // The outputs are written only once the copy exists. After a failed allocation the pointer in
    // the description is still null, so a later sequence start is tried again.
    std::memcpy(copy, payload, payloadSize);
    *config = copy;
    *size = payloadSize;
    return true;
}

// Sets the four values and the flag together, so that a raised FLV_INFO_COLOR means they come from
// the same header. Callers whose header may lack a colour description test for it first; otherwise
// the flag would vouch for values nobody read.
void SetColour(FlvStreamInfo *info, uint32_t primaries, uint32_t transfer, uint32_t matrix,
               uint32_t fullRange) {
    info->colorPrimaries = primaries;
    info->transferCharacteristics = transfer;
    info->matrixCoefficients = matrix;
    info->fullRange = fullRange;
    info->flags |= FLV_INFO_COLOR;
}

// Fills the description in two steps: profile and level from the record itself, then size, aspect
// ratio, depth, chroma format and colour from its first SPS. `log` may be null and serves for
// messages only.
void OnAvcConfiguration(const FlvParser *log, FlvStreamInfo *info, const uint8_t *record,
                        uint32_t size) {
    AvcDecoderConfig *config = AvcParseDecoderConfig(record, size);
    if (!config) {
        if (log)
            FlvLog(log,
                   "AVC sequence header of %" PRIu32
                   " bytes is no decoder configuration: kept, "
                   "but no picture size from it",
                   size);
        // Nothing was allocated on this path, and the description keeps what it held before.
        return;
    }
    // These stand in the record outside the SPS, so they are taken even when the SPS turns out to
    // be unreadable.
    info->videoProfile = config->profileIndication;
    info->videoLevel = config->levelIndication;
    AvcPicture picture;
    if (AvcParseFirstSpsPicture(config, &picture) == 1) {
        info->width = picture.width;
        info->height = picture.height;
        info->sarX = picture.sarWidth;
        info->sarY = picture.sarHeight;
        info->bitDepth = picture.bitDepth;
        info->chromaFormat = picture.chromaFormat;
        // Without a colour description in the SPS, the colour fields and their flag stay as they
        // were.
        if (picture.colourDescriptionPresent)
            SetColour(info, picture.colourPrimaries, picture.transferCharacteristics,
                      picture.matrixCoefficients, picture.videoFullRange);
    } else if (log) {
        FlvLog(log, "AVC sequence header: its first SPS cannot be read, no picture size from it");
    }
    // The parsed record belongs to this function. It is released after both branches, once the
    // picture values have been copied into the description.
    AvcFreeDecoderConfig(config);
}

// Works from coarse to fine: the record's own fields come first, then the SPS replaces depth and
// chroma format and adds the size. A record that does not parse changes nothing.
void OnHevcConfiguration(FlvStreamInfo *info, const uint8_t *record, uint32_t size) {
    HevcDecoderConfig config;
    if (HevcParseDecoderConfig(record, size, &config) != 1)
        return;
    info->videoProfile = config.profileIdc;
    info->videoLevel = config.levelIdc;
    // These hold only until the SPS is read below, and remain the answer when the record has no
    // SPS or it cannot be parsed.
    info->bitDepth = config.bitDepthLuma;
    info->chromaFormat = config.chromaFormat;
    HevcSpsInfo sps;
    // Leaving here keeps profile, level, depth and chroma format from the record; width, height
    // and aspect ratio are not touched.
    if (!config.sps || HevcParseSps(config.sps, config.spsSize, &sps) != 1)
        return;
    info->width = int32_t(sps.width);
    info->height = int32_t(sps.height);
    info->sarX = sps.sarWidth;
    info->sarY = sps.sarHeight;
    info->bitDepth = sps.bitDepthLuma;
    info->chromaFormat = sps.chromaFormatIdc;
    if (sps.colourDescriptionPresent)
        SetColour(info, sps.colourPrimaries, sps.transferCharacteristics, sps.matrixCoefficients,
                  sps.videoFullRange);
}

// Turns subsampling flags into the chroma format numbering that H.264 and HEVC use, so the field
// reads alike for all codecs. Monochrome gives 0, flags 1 and 1 give 1 (4:2:0), 1 and 0 give 2
// (4:2:2), 0 and 0 give 3 (4:4:4).
uint32_t ChromaFormatOf(uint32_t monochrome, uint32_t subsamplingX, uint32_t subsamplingY) {
    if (monochrome)
        return 0;
    if (subsamplingX && subsamplingY)
        return 1;
    return subsamplingX ? 2 : 3;
}

void OnAv1SequenceHeader(FlvStreamInfo *info, const Av1SequenceHeader &header) {
    // This is the largest frame size the sequence allows; a single frame may be smaller.
    info->width = int32_t(header.maxFrameWidth);
    info->height = int32_t(header.maxFrameHeight);
    // An AV1 sequence header carries no sample aspect ratio, so square samples are set.
    info->sarX = 1;
    info->sarY = 1;
    info->bitDepth = header.bitDepth;
    info->chromaFormat =
        ChromaFormatOf(header.monochrome, header.subsamplingX, header.subsamplingY);
    if (header.colorDescriptionPresent)
        SetColour(info, header.colorPrimaries, header.transferCharacteristics,
                  header.matrixCoefficients, header.colorRange);
}

// The record's fixed fields give profile, level, depth and chroma format. The picture size comes
// only from a sequence header among the OBUs stored behind them, so without one the size stays as
// it was.
void OnAv1Configuration(FlvStreamInfo *info, const uint8_t *record, uint32_t size) {
    Av1CodecConfig config;
    if (Av1ParseCodecConfig(record, size, &config) != 1)
        return;
    info->videoProfile = config.seqProfile;
    info->videoLevel = config.seqLevelIdx0;
    info->bitDepth = config.bitDepth;
    info->chromaFormat =
        ChromaFormatOf(config.monochrome, config.chromaSubsamplingX, config.chromaSubsamplingY);
    Av1SequenceHeader header;
    if (Av1FindSequenceHeader(config.configObus, config.configObusSize, &header) == 1)
        OnAv1SequenceHeader(info, header);
}

void OnVp9Configuration(FlvStreamInfo *info, const uint8_t *record, uint32_t size) {
    Vp9CodecConfig config;
    if (Vp9ParseCodecConfig(record, size, &config) != 1)
        return;
    // No picture size is set here. A width of 0 stays 0, which is what lets OnVp9Frame take the
    // size from a key frame later.
    info->videoProfile = config.profile;
    info->videoLevel = config.level;
    info->bitDepth = config.bitDepth;
    // The record's values 0 and 1 are both 4:2:0 and differ only in where the chroma samples lie,
    // so both become 1; 2 (4:2:2) and 3 (4:4:4) already match the numbering of ChromaFormatOf.
    info->chromaFormat = config.chromaSubsampling < 2 ? 1 : config.chromaSubsampling;
    SetColour(info, config.colourPrimaries, config.transferCharacteristics,
              config.matrixCoefficients, config.videoFullRange);
}

// VP9 keeps the picture size in the key frames only.
void OnVp9Frame(FlvStreamInfo *info, const uint8_t *payload, uint32_t payloadSize) {
    Vp9FrameHeader header;
    // A known width ends the reading, and being tested first it spares later frames the parse.
    // Until then, a frame that does not parse as a key frame changes nothing and the next one is
    // tried.
    if (info->width != 0 || Vp9ParseKeyFrameHeader(payload, payloadSize, &header) != 1)
        return;
    info->width = int32_t(header.width);
    info->height = int32_t(header.height);
    info->sarX = 1;
    info->sarY = 1;
    // A depth already set, as by OnVp9Configuration, takes precedence over the frame's. Depth and
    // chroma format are filled in together.
    if (info->bitDepth == 0) {
        info->bitDepth = header.bitDepth;
        info->chromaFormat = ChromaFormatOf(0, header.subsamplingX, header.subsamplingY);
    }
}

// What the stream description takes from a video configuration record; the records of VP8,
// VVC and codecs the engine does not know are only kept.
void OnVideoConfiguration(const FlvParser *log, FlvStreamInfo *info, FlvCodec codec,
                          const uint8_t *record, uint32_t size) {
    switch (codec) {
        case FLV_CODEC_AVC:
            OnAvcConfiguration(log, info, record, size);
            return;
        case FLV_CODEC_HEVC:
            OnHevcConfiguration(info, record, size);
            return;
        case FLV_CODEC_AV1:
            OnAv1Configuration(info, record, size);
            return;
        case FLV_CODEC_VP9:
            OnVp9Configuration(info, record, size);
            return;
        default:
            return;
    }
}

// The first sequence start of the stream is kept and read, and VP9 frames for what only a
// frame carries. Command frames carry no sequence start.
uint32_t OnVideo(const FlvParser *log, FlvStreamInfo *info, FlvCodec codec, const uint8_t *payload,
                 uint32_t payloadSize, uint32_t frameType, bool isSequenceStart) {
    if (!isSequenceStart) {
        if (codec == FLV_CODEC_VP9)
            OnVp9Frame(info, payload, payloadSize);
        return FLV_OK;
    }
    // These cases are passed over with success, not reported as errors. Since a kept configuration
    // blocks later ones, a sequence start that changes the configuration in mid-stream does not
    // alter the description.
    if (payloadSize == 0 || info->videoConfig || FlvIsCommandFrame(frameType))
        return FLV_OK;
    if (!Keep(payload, payloadSize, &info->videoConfig, &info->videoConfigSize))
        return FLV_E_NOMEM;
    // The parser gets the kept copy, not the caller's buffer. A record it cannot read still counts
    // as the stream's configuration, and the result is FLV_OK.
    OnVideoConfiguration(log, info, codec, info->videoConfig, payloadSize);
    return FLV_OK;
}

void OnAacConfiguration(const FlvParser *log, FlvStreamInfo *info, const uint8_t *record,
                        uint32_t size) {
    AacAudioConfig config = {};
    const int8_t parsed = AacParseAudioSpecificConfig(record, size, &config);
    if (parsed != AAC_OK) {
        if (log)
            FlvLog(log,
                   "AAC sequence header of %" PRIu32
                   " bytes cannot be read (code %d): kept, but no "
                   "sound parameters from it",
                   size, int(parsed));
        return;
    }
    // Rate and channels replace values set earlier, unlike in OnAc3Frame and OnMp3Frame, which
    // respect a rate already there.
    info->sampleRate = config.samplingFrequency;
    info->channels = config.channelsConfiguration;
    // An AudioSpecificConfig names no sample size, so a fixed 16 is reported.
    info->bitsPerSample = 16;
}

void OnOpusHead(FlvStreamInfo *info, const uint8_t *head, uint32_t size) {
    OpusHeadInfo opus;
    if (OpusParseHead(head, size, &opus) != 1)
        return;
    // The rate field in an Opus head describes only the original input, so the decoder's output
    // rate is reported instead.
    info->sampleRate = OPUS_OUTPUT_RATE;
    info->channels = opus.channels;
    info->bitsPerSample = 16;
    info->audioPreSkip = opus.preSkip;
}

void OnFlacStreamInfo(FlvStreamInfo *info, const uint8_t *block, uint32_t size) {
    FlacStreamInfo flac;
    if (FlacParseStreamInfo(block, size, &flac) != 1)
        return;
    info->sampleRate = flac.sampleRate;
    info->channels = flac.channels;
    // The sample size is FLAC's own, read from the block, where the other audio codecs here get a
    // fixed 16.
    info->bitsPerSample = flac.bitsPerSample;
}

// AC-3 and E-AC-3 have no configuration record: the first sync frame tells rate and channels.
void OnAc3Frame(FlvStreamInfo *info, const uint8_t *payload, uint32_t payloadSize) {
    Ac3FrameInfo frame;
    // Any rate already known, whatever its source, ends the reading. A frame that fails to parse
    // leaves the rate at 0, so the next frame is tried.
    if (info->sampleRate != 0 || Ac3ParseFrameHeader(payload, payloadSize, &frame) != 1)
        return;
    info->sampleRate = frame.sampleRate;
    info->channels = frame.channels;
    info->bitsPerSample = 16;
}

// MP3 has no configuration record either: the first frame header that parses is kept. The
// enhanced layout has no sound bits, so its rate and channels are the stream's too.
void OnMp3Frame(FlvStreamInfo *info, const uint8_t *payload, uint32_t payloadSize) {
    MpegAudioFrameHeader header;
    // The stored frame length marks that a header has been kept. It is separate from the rate test
    // below, so the header is recorded even when the stream's rate is already known.
    if (info->audioFrame.length != 0 ||
        MpegAudioParseFrameHeader(payload, payloadSize, &header) != 1)
        return;
    info->audioFrame = {header.bitrate, header.sampleRate, header.channels, header.frameLength};
    // A known rate wins over the header's: with 44100 set and a header of 48000, `audioFrame`
    // holds 48000 while the stream's rate stays 44100.
    if (info->sampleRate == 0) {
        info->sampleRate = header.sampleRate;
        info->channels = header.channels;
        info->bitsPerSample = 16;
    }
}

// What the stream description takes from an audio configuration record; the records of other
// codecs are only kept.
void OnAudioConfiguration(const FlvParser *log, FlvStreamInfo *info, FlvCodec codec,
                          const uint8_t *record, uint32_t size) {
    switch (codec) {
        case FLV_CODEC_AAC:
            OnAacConfiguration(log, info, record, size);
            return;
        case FLV_CODEC_OPUS:
            OnOpusHead(info, record, size);
            return;
        case FLV_CODEC_FLAC:
            OnFlacStreamInfo(info, record, size);
            return;
        default:
            return;
    }
}

// The first sequence start of the stream is kept and read, and AC-3, E-AC-3 and MP3 frames for
// the parameters only they carry.
uint32_t OnAudio(const FlvParser *log, FlvStreamInfo *info, FlvCodec codec, const uint8_t *payload,
                 uint32_t payloadSize, bool isSequenceStart) {
    if (!isSequenceStart) {
        if (codec == FLV_CODEC_AC3 || codec == FLV_CODEC_EAC3)
            OnAc3Frame(info, payload, payloadSize);
        else if (codec == FLV_CODEC_MP3 || codec == FLV_CODEC_MP3_8K)
            OnMp3Frame(info, payload, payloadSize);
        return FLV_OK;
    }
    if (payloadSize == 0 || info->audioConfig)
        return FLV_OK;
    // Running out of memory is the one failure reported from here; an unreadable record is not.
    if (!Keep(payload, payloadSize, &info->audioConfig, &info->audioConfigSize))
        return FLV_E_NOMEM;
    OnAudioConfiguration(log, info, codec, info->audioConfig, payloadSize);
    return FLV_OK;
}

}  // namespace

uint32_t FlvDescribeVideoPayload(FlvParser *parser, FlvCodec codec, const uint8_t *payload,
                                 uint32_t payloadSize, uint32_t frameType, bool isSequenceStart) {
    if (!parser)
        return FLV_E_INVALID_ARG;
    // The parser serves twice, as the log and as the owner of the description that is filled.
    return FlvDescribeVideoInto(parser, &parser->file->info, codec, payload, payloadSize, frameType,
                                isSequenceStart);
}

uint32_t FlvDescribeAudioPayload(FlvParser *parser, FlvCodec codec, const uint8_t *payload,
                                 uint32_t payloadSize, bool isSequenceStart) {
    if (!parser)
        return FLV_E_INVALID_ARG;
    return FlvDescribeAudioInto(parser, &parser->file->info, codec, payload, payloadSize,
                                isSequenceStart);
}

// Fills a description that need not belong to a parser. `log` may be null, which only silences
// messages, while `info` and `payload` are required even when the payload size is 0.
uint32_t FlvDescribeVideoInto(const FlvParser *log, FlvStreamInfo *info, FlvCodec codec,
                              const uint8_t *payload, uint32_t payloadSize, uint32_t frameType,
                              bool isSequenceStart) {
    if (!info || !payload)
        return FLV_E_INVALID_ARG;
    return OnVideo(log, info, codec, payload, payloadSize, frameType, isSequenceStart);
}

uint32_t FlvDescribeAudioInto(const FlvParser *log, FlvStreamInfo *info, FlvCodec codec,
                              const uint8_t *payload, uint32_t payloadSize, bool isSequenceStart) {
    // An empty AAC payload is no configuration: the probe passes such a tag over as malformed.
    if (!info || !payload || (codec == FLV_CODEC_AAC && payloadSize == 0))
        return FLV_E_INVALID_ARG;
    return OnAudio(log, info, codec, payload, payloadSize, isSequenceStart);
}

void FlvOnChannelConfiguration(FlvParser *parser, const uint8_t *payload, uint32_t payloadSize) {
    // The parser is dereferenced at once, so it must not be null, unlike in
    // FlvDescribeVideoPayload and FlvDescribeAudioPayload.
    FlvDescribeChannelsInto(&parser->file->info, payload, payloadSize);
}

void FlvDescribeChannelsInto(FlvStreamInfo *info, const uint8_t *payload, uint32_t payloadSize) {
    // Channel order (0 unspecified, 1 native with a 32-bit mask, 2 custom with a map), count.
    if (payloadSize < 2 || payload[1] == 0)
        return;
    // A channel count found earlier is kept. The mask below has no such test, so a later payload
    // replaces it.
    if (info->channels == 0)
        info->channels = payload[1];
    // Six bytes are the order, the count and the four mask bytes. A shorter payload still gives
    // its count.
    if (payload[0] == 1 && payloadSize >= 6) {
        // The mask is stored high byte first: 00 00 00 3F gives 0x3F, six speakers. The casts come
        // before the shifts because a byte of 0x80 or more, promoted to int, would not fit after a
        // shift by 24.
        info->channelMask = uint32_t(payload[2]) << 24 | uint32_t(payload[3]) << 16 |
                            uint32_t(payload[4]) << 8 | payload[5];
        info->flags |= FLV_INFO_CHANNEL_MASK;
    }
}
