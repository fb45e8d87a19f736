// flvsplit info: the stream description the filter built its pins from, the duration its
// seeking reports, and every media type each output pin offers.
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "tools/commands.h"
#include "tools/json_writer.h"
#include "tools/media_type_report.h"
#include "tools/session.h"

namespace flvsplit {

namespace {

std::vector<uint8_t> Bytes(const uint8_t *data, uint32_t size) {
    return data != nullptr ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>();
}

const char *FrameDurationSource(const FlvStreamInfo &info) {
    return info.flags & FLV_INFO_FRAME_RATE ? "metadata" : "estimate";
}

bool HasPin(SplitterGraph &graph, const char *name) {
    for (const SplitterOutput &output : graph.Outputs()) {
        if (output.name == name) {
            return true;
        }
    }
    return false;
}

bool Duration(SplitterGraph &graph, LONGLONG *duration) {
    ComPtr<IMediaSeeking> seeking = graph.Seeking();
    return seeking && SUCCEEDED(seeking->GetDuration(duration));
}

void PrintBitrate(bool known, uint32_t bitrate) {
    if (known) {
        std::printf("  bit rate         %u b/s\n", unsigned(bitrate));
    } else {
        std::printf("  bit rate         not given\n");
    }
}

void PrintConfiguration(const std::vector<uint8_t> &configuration) {
    if (!configuration.empty()) {
        std::printf("  configuration    %s\n", HexBytes(configuration, " ").c_str());
    }
}

void PrintVideo(const FlvStreamInfo &info, bool hasPin) {
    std::printf("Video       %s (codec %u)%s\n", VideoCodecName(info.videoCodec),
                unsigned(info.videoCodec), hasPin ? "" : ", no media type: no Video pin");
    std::printf("  picture          %dx%d\n", int(info.width), int(info.height));
    if (info.sarX != 0 && info.sarY != 0) {
        std::printf("  sample aspect    %u:%u\n", unsigned(info.sarX), unsigned(info.sarY));
    } else {
        std::printf("  sample aspect    not given\n");
    }
    if (info.frameDuration > 0) {
        std::printf("  frame duration   %.3f ms (%" PRId64 "), %s\n",
                    double(info.frameDuration) / 10000.0, int64_t(info.frameDuration),
                    info.flags & FLV_INFO_FRAME_RATE ? "from the metadata frame rate"
                                                     : "estimated from the time stamps");
    } else {
        std::printf("  frame duration   unknown\n");
    }
    PrintBitrate(info.flags & FLV_INFO_VIDEO_BITRATE, info.videoBitrate);
    PrintConfiguration(Bytes(info.avcConfig, info.avcConfigSize));
}

void PrintAudio(const FlvStreamInfo &info, bool hasPin) {
    std::printf("Audio       %s (codec %u)%s\n", AudioCodecName(info.audioCodec),
                unsigned(info.audioCodec), hasPin ? "" : ", no media type: no Audio pin");
    std::printf("  sample rate      %u Hz\n", unsigned(info.sampleRate));
    std::printf("  bits             %u\n", unsigned(info.bitsPerSample));
    std::printf("  channels         %u\n", unsigned(info.channels));
    PrintBitrate(info.flags & FLV_INFO_AUDIO_BITRATE, info.audioBitrate);
    PrintConfiguration(Bytes(info.aacConfig, info.aacConfigSize));
}

void PrintInfo(Session &session) {
    const FlvStreamInfo &info = session.Info();
    SplitterGraph &graph = session.Graph();
    std::printf("File        %s\n", session.Path().c_str());
    LONGLONG duration = 0;
    if (Duration(graph, &duration)) {
        std::printf("Duration    %s s (%" PRId64 ")\n", FormatSeconds(duration).c_str(),
                    int64_t(duration));
    } else {
        std::printf("Duration    unknown\n");
    }
    if (info.flags & FLV_INFO_VIDEO) {
        PrintVideo(info, HasPin(graph, "Video"));
    }
    if (info.flags & FLV_INFO_AUDIO) {
        PrintAudio(info, HasPin(graph, "Audio"));
    }
    for (const SplitterOutput &output : graph.Outputs()) {
        std::printf("\nPin \"%s\"\n", output.name.c_str());
        for (size_t i = 0; i < output.mediaTypes.size(); i++) {
            std::printf("  media type %zu\n", i);
            PrintMediaType(stdout, DecodeMediaType(output.mediaTypes[i]));
        }
    }
}

void WriteBitrate(JsonWriter &json, bool known, uint32_t bitrate) {
    json.Key("bitrate");
    if (known) {
        json.Uint(bitrate);
    } else {
        json.Null();
    }
}

void WriteVideo(JsonWriter &json, const FlvStreamInfo &info) {
    json.BeginObject();
    json.Member("codec", std::string(VideoCodecName(info.videoCodec)));
    json.Member("codecId", info.videoCodec);
    json.Member("width", info.width);
    json.Member("height", info.height);
    WriteRatio(json, "sampleAspectRatio", info.sarX, info.sarY);
    json.Member("frameDuration", info.frameDuration);
    json.Member("frameDurationSource", std::string(FrameDurationSource(info)));
    WriteBitrate(json, info.flags & FLV_INFO_VIDEO_BITRATE, info.videoBitrate);
    json.Member("configuration", HexBytes(Bytes(info.avcConfig, info.avcConfigSize), ""));
    json.EndObject();
}

void WriteAudio(JsonWriter &json, const FlvStreamInfo &info) {
    json.BeginObject();
    json.Member("codec", std::string(AudioCodecName(info.audioCodec)));
    json.Member("codecId", info.audioCodec);
    json.Member("sampleRate", info.sampleRate);
    json.Member("bitsPerSample", info.bitsPerSample);
    json.Member("channels", info.channels);
    WriteBitrate(json, info.flags & FLV_INFO_AUDIO_BITRATE, info.audioBitrate);
    json.Member("configuration", HexBytes(Bytes(info.aacConfig, info.aacConfigSize), ""));
    json.EndObject();
}

void WriteInfo(Session &session) {
    const FlvStreamInfo &info = session.Info();
    SplitterGraph &graph = session.Graph();
    JsonWriter json;
    json.BeginObject();
    json.Member("file", session.Path());
    LONGLONG duration = 0;
    json.Key("duration");
    if (Duration(graph, &duration)) {
        json.Int(duration);
    } else {
        json.Null();
    }
    json.Key("stream");
    json.BeginObject();
    json.Member("flags", info.flags);
    json.Key("video");
    if (info.flags & FLV_INFO_VIDEO) {
        WriteVideo(json, info);
    } else {
        json.Null();
    }
    json.Key("audio");
    if (info.flags & FLV_INFO_AUDIO) {
        WriteAudio(json, info);
    } else {
        json.Null();
    }
    json.EndObject();
    json.Key("pins");
    json.BeginArray();
    for (const SplitterOutput &output : graph.Outputs()) {
        json.BeginObject();
        json.Member("name", output.name);
        json.Key("mediaTypes");
        json.BeginArray();
        for (const CMediaType &type : output.mediaTypes) {
            WriteMediaType(json, DecodeMediaType(type));
        }
        json.EndArray();
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    std::printf("%s\n", json.Text().c_str());
}

}  // namespace

int RunInfo(const InfoOptions &options) {
    Session session;
    const ExitStatus status = session.Open(options.path, options.verbose);
    if (status != kExitSuccess) {
        return status;
    }
    if (options.json) {
        WriteInfo(session);
    } else {
        PrintInfo(session);
    }
    return kExitSuccess;
}

}  // namespace flvsplit
