// flvsplit info: the stream description the filter built its pins from, the duration its
// seeking reports, the texts its IAMMediaContent gives, and every media type each output pin
// offers.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/json_writer.h"
#include "tools/media_type_report.h"
#include "tools/session.h"
#include "tools/track_select.h"

namespace flvsplit {

namespace {

// Copies the range into a vector for HexBytes. A null pointer gives an empty vector whatever the
// size says, so a missing configuration never leads to pointer arithmetic on null.
std::vector<uint8_t> Bytes(const uint8_t *data, uint32_t size) {
    return data != nullptr ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>();
}

// Depends on the flag alone and does not look at the duration itself. PrintVideo tests the same
// flag for its longer wording, so the two outputs agree on the origin.
const char *FrameDurationSource(const FlvStreamInfo &info) {
    return info.flags & FLV_INFO_FRAME_RATE ? "metadata" : "estimate";
}

// Compares names exactly, case included. A stream can be present in the description and still have
// no pin, and the callers use this to say so.
bool HasPin(SplitterGraph &graph, const char *name) {
    for (const SplitterOutput &output : graph.Outputs()) {
        if (output.name == name) {
            return true;
        }
    }
    return false;
}

// False when the graph gives no seeking interface or the call fails; the callers then print
// "unknown" or write null and do not use *duration.
bool Duration(SplitterGraph &graph, LONGLONG *duration) {
    ComPtr<IMediaSeeking> seeking = graph.Seeking();
    return seeking && SUCCEEDED(seeking->GetDuration(duration));
}

// The caller passes the stream's flag as known, so a rate of 0 whose flag is set prints as 0 and
// is not mistaken for a missing one.
void PrintBitrate(bool known, uint32_t bitrate) {
    if (known) {
        std::printf("  bit rate         %u b/s\n", unsigned(bitrate));
    } else {
        std::printf("  bit rate         not given\n");
    }
}

void PrintConfiguration(const std::vector<uint8_t> &configuration) {
    // Leaves the line out when there are no bytes; the JSON output writes an empty string in that
    // case.
    if (!configuration.empty()) {
        std::printf("  configuration    %s\n", HexBytes(configuration, " ").c_str());
    }
}

// "codec 7" or "codec 'hvc1'".
std::string CodecLabel(uint32_t codecId) {
    // CodecFourCc gives an empty string for an identifier that is not a four-character code, and
    // the number is shown instead.
    const std::string fourcc = CodecFourCc(codecId);
    return fourcc.empty() ? "codec " + std::to_string(codecId) : "codec '" + fourcc + "'";
}

void PrintVideoCoding(const FlvStreamInfo &info) {
    // Track 0 is not printed here, while the JSON output carries the number in every case.
    if (info.videoTrackId != 0) {
        std::printf("  track            %u\n", unsigned(info.videoTrackId));
    }
    // The line is dropped only when both values are 0, so a profile of 0 with a level of 30 still
    // prints.
    if (info.videoProfile != 0 || info.videoLevel != 0) {
        std::printf("  profile          %u, level %u\n", unsigned(info.videoProfile),
                    unsigned(info.videoLevel));
    }
    // A bit depth of 0 hides the chroma format too, since a chroma value of 0 would otherwise
    // print as "4:0:0" for a stream that gives neither.
    if (info.bitDepth != 0) {
        static const char *const kChroma[] = {"4:0:0", "4:2:0", "4:2:2", "4:4:4"};
        // chromaFormat is the index into the table, so 1 prints "4:2:0". The test keeps values of
        // 4 and above from reading past its end.
        std::printf("  bit depth        %u, chroma %s\n", unsigned(info.bitDepth),
                    info.chromaFormat < 4 ? kChroma[info.chromaFormat] : "unknown");
    }
    if (info.flags & FLV_INFO_COLOR) {
        std::printf("  colour           primaries %u, transfer %u, matrix %u, %s range\n",
                    unsigned(info.colorPrimaries), unsigned(info.transferCharacteristics),
                    unsigned(info.matrixCoefficients), info.fullRange ? "full" : "limited");
    }
}

void PrintVideo(const FlvStreamInfo &info, bool hasPin) {
    std::printf("Video       %s (%s)%s\n", CodecName(info.videoCodec, info.videoCodecId).c_str(),
                CodecLabel(info.videoCodecId).c_str(),
                hasPin ? "" : ", no media type: no Video pin");
    PrintVideoCoding(info);
    std::printf("  picture          %dx%d\n", int(info.width), int(info.height));
    // Both halves must be non-zero; a ratio with a 0 on either side is reported as not given.
    if (info.sarX != 0 && info.sarY != 0) {
        std::printf("  sample aspect    %u:%u\n", unsigned(info.sarX), unsigned(info.sarY));
    } else {
        std::printf("  sample aspect    not given\n");
    }
    if (info.frameDuration > 0) {
        // Durations are in 100-ns units, 10,000 to the millisecond: 400000 prints as 40.000 ms,
        // followed by the raw number.
        std::printf("  frame duration   %.3f ms (%" PRId64 "), %s\n",
                    double(info.frameDuration) / 10000.0, int64_t(info.frameDuration),
                    info.flags & FLV_INFO_FRAME_RATE ? "from the metadata frame rate"
                                                     : "estimated from the time stamps");
    } else {
        std::printf("  frame duration   unknown\n");
    }
    PrintBitrate(info.flags & FLV_INFO_VIDEO_BITRATE, info.videoBitrate);
    PrintConfiguration(Bytes(info.videoConfig, info.videoConfigSize));
}

void PrintAudio(const FlvStreamInfo &info, bool hasPin) {
    std::printf("Audio       %s (%s)%s\n", CodecName(info.audioCodec, info.audioCodecId).c_str(),
                CodecLabel(info.audioCodecId).c_str(),
                hasPin ? "" : ", no media type: no Audio pin");
    if (info.audioTrackId != 0) {
        std::printf("  track            %u\n", unsigned(info.audioTrackId));
    }
    std::printf("  sample rate      %u Hz\n", unsigned(info.sampleRate));
    std::printf("  bits             %u\n", unsigned(info.bitsPerSample));
    std::printf("  channels         %u\n", unsigned(info.channels));
    // The mask has a flag of its own, so a mask of 0 can be told from one that is not given.
    if (info.flags & FLV_INFO_CHANNEL_MASK) {
        std::printf("  channel mask     0x%X\n", unsigned(info.channelMask));
    }
    if (info.audioPreSkip != 0) {
        std::printf("  pre-skip         %u samples\n", unsigned(info.audioPreSkip));
    }
    PrintBitrate(info.flags & FLV_INFO_AUDIO_BITRATE, info.audioBitrate);
    PrintConfiguration(Bytes(info.audioConfig, info.audioConfigSize));
}

// "320x240" or "48000 Hz, 2 channels".
std::string TrackFormat(const TrackDescription &track) {
    if (track.video) {
        return std::to_string(track.width) + "x" + std::to_string(track.height);
    }
    return std::to_string(track.sampleRate) + " Hz, " + std::to_string(track.channels) +
           (track.channels == 1 ? " channel" : " channels");
}

// Relies on names having an entry for each track at the same index. Callers get the list from
// TrackNames, passing it the number of tracks.
void PrintTracks(const std::vector<TrackDescription> &tracks,
                 const std::vector<std::string> &names) {
    if (tracks.empty()) {
        return;
    }
    std::printf("Tracks\n");
    for (size_t i = 0; i < tracks.size(); i++) {
        const TrackDescription &track = tracks[i];
        // An empty name adds nothing to the line, not even the comma.
        const std::string name = names[i].empty() ? "" : ", \"" + names[i] + "\"";
        std::printf("  %s %-3u %s (%s), %s%s%s\n", track.video ? "video" : "audio",
                    unsigned(track.trackId), CodecName(track.codec, track.codecId).c_str(),
                    CodecLabel(track.codecId).c_str(), TrackFormat(track).c_str(),
                    track.playing ? ", playing" : "", name.c_str());
    }
}

// The texts of IAMMediaContent, by their names in the output.
struct ContentText {
    const char *name;
    // A pointer to the interface method that fetches this text, so one loop can serve all the
    // texts in both outputs.
    HRESULT (STDMETHODCALLTYPE IAMMediaContent::*get)(BSTR *);
};

// The order here is the order in the output, and the names serve as line labels in the text form
// and as keys in the JSON. A row added here shows up in both.
const ContentText kContentTexts[] = {
    {"title", &IAMMediaContent::get_Title},
    {"author", &IAMMediaContent::get_AuthorName},
    {"copyright", &IAMMediaContent::get_Copyright},
    {"description", &IAMMediaContent::get_Description},
};

// One text in UTF-8; false when the filter gives none.
bool ContentTextOf(IAMMediaContent *content, const ContentText &text, std::string *utf8) {
    BSTR value = nullptr;
    // Only S_OK counts as having a text, so S_FALSE, though a success code, means none. A null
    // content pointer is tested first, which lets callers pass on whatever the graph gave them.
    if (content == nullptr || (content->*text.get)(&value) != S_OK || value == nullptr) {
        return false;
    }
    *utf8 = Utf8FromWide(value);
    // The caller owns a BSTR returned by a COM getter, so it is freed here once the UTF-8 copy has
    // been made.
    SysFreeString(value);
    return true;
}

// The text with its control characters as \xNN (C0 and DEL) or \u00NN (C1): the file's bytes
// must not drive the terminal.
std::string Printable(const std::string &utf8) {
    std::string printable;
    // Large enough for the longest escape: a backslash, the u, four digits and the terminating
    // null make 7 characters.
    char escape[8];
    for (size_t i = 0; i < utf8.size(); i++) {
        const uint8_t c = uint8_t(utf8[i]);
        // Looks one byte ahead for the two-byte form of a C1 control. At the end of the text it is
        // 0, which matches no continuation byte, so a trailing 0xC2 is copied as it stands.
        const uint8_t next = i + 1 < utf8.size() ? uint8_t(utf8[i + 1]) : 0;
        // Line breaks and tabs are escaped as well, which keeps each text on one line: a newline
        // becomes \x0A.
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02X", unsigned(c));
            printable += escape;
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            std::snprintf(escape, sizeof escape, "\\u%04X", unsigned(next));
            printable += escape;
            // Skips the second byte, already covered by the escape; it would otherwise be copied
            // as a stray continuation byte.
            i++;
        } else {
            printable += char(c);
        }
    }
    return printable;
}

void PrintContent(SplitterGraph &graph) {
    ComPtr<IAMMediaContent> content = graph.MediaContent();
    bool any = false;
    for (const ContentText &text : kContentTexts) {
        std::string utf8;
        if (ContentTextOf(content.Get(), text, &utf8)) {
            // The heading waits for the first text found, so a file without any prints no empty
            // section.
            if (!any) {
                std::printf("Metadata\n");
                any = true;
            }
            std::printf("  %-16s %s\n", text.name, Printable(utf8).c_str());
        }
    }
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
    // The flags say which streams the file has; whether a pin exists for one is asked separately,
    // so a stream that cannot be offered is still described.
    if (info.flags & FLV_INFO_VIDEO) {
        PrintVideo(info, HasPin(graph, "Video"));
    }
    if (info.flags & FLV_INFO_AUDIO) {
        PrintAudio(info, HasPin(graph, "Audio"));
    }
    // The names are asked of the filter while the tracks come from the session, and passing the
    // track count keeps the two lists the same length for PrintTracks.
    PrintTracks(session.Tracks(), TrackNames(graph.Filter(), session.Tracks().size()));
    PrintContent(graph);
    for (const SplitterOutput &output : graph.Outputs()) {
        std::printf("\nPin \"%s\"\n", output.name.c_str());
        // Numbers the types from 0 in the order the pin's list holds them.
        for (size_t i = 0; i < output.mediaTypes.size(); i++) {
            std::printf("  media type %zu\n", i);
            PrintMediaType(stdout, DecodeMediaType(output.mediaTypes[i]));
        }
    }
}

// Writes null for an unknown rate, so the key is present in every stream object and 0 remains a
// real value.
void WriteBitrate(JsonWriter &json, bool known, uint32_t bitrate) {
    json.Key("bitrate");
    if (known) {
        json.Uint(bitrate);
    } else {
        json.Null();
    }
}

// "fourcc": "hvc1", or null for a classic identifier.
void WriteFourCc(JsonWriter &json, uint32_t codecId) {
    const std::string fourcc = CodecFourCc(codecId);
    json.Key("fourcc");
    if (fourcc.empty()) {
        json.Null();
    } else {
        json.String(fourcc);
    }
}

// Writes the same set of keys for every video stream. Values the text output leaves out, such as a
// profile of 0, appear as they are, and only the four-character code, bit rate and colour turn to
// null.
void WriteVideo(JsonWriter &json, const FlvStreamInfo &info) {
    json.BeginObject();
    json.Member("codec", CodecName(info.videoCodec, info.videoCodecId));
    json.Member("codecId", info.videoCodecId);
    WriteFourCc(json, info.videoCodecId);
    json.Member("track", info.videoTrackId);
    json.Member("width", info.width);
    json.Member("height", info.height);
    WriteRatio(json, "sampleAspectRatio", info.sarX, info.sarY);
    json.Member("frameDuration", info.frameDuration);
    // The explicit std::string matters with overloaded functions: in C++ a character pointer
    // converts to bool in preference to std::string.
    json.Member("frameDurationSource", std::string(FrameDurationSource(info)));
    WriteBitrate(json, info.flags & FLV_INFO_VIDEO_BITRATE, info.videoBitrate);
    json.Member("profile", info.videoProfile);
    json.Member("level", info.videoLevel);
    json.Member("bitDepth", info.bitDepth);
    json.Member("chromaFormat", info.chromaFormat);
    json.Key("colour");
    if (info.flags & FLV_INFO_COLOR) {
        json.BeginObject();
        json.Member("primaries", info.colorPrimaries);
        json.Member("transfer", info.transferCharacteristics);
        json.Member("matrix", info.matrixCoefficients);
        json.Member("fullRange", info.fullRange != 0);
        json.EndObject();
    } else {
        json.Null();
    }
    // Hex digits with no separator, where the text output puts a space between bytes.
    json.Member("configuration", HexBytes(Bytes(info.videoConfig, info.videoConfigSize), ""));
    json.EndObject();
}

void WriteAudio(JsonWriter &json, const FlvStreamInfo &info) {
    json.BeginObject();
    json.Member("codec", CodecName(info.audioCodec, info.audioCodecId));
    json.Member("codecId", info.audioCodecId);
    WriteFourCc(json, info.audioCodecId);
    json.Member("track", info.audioTrackId);
    json.Member("sampleRate", info.sampleRate);
    json.Member("bitsPerSample", info.bitsPerSample);
    json.Member("channels", info.channels);
    WriteBitrate(json, info.flags & FLV_INFO_AUDIO_BITRATE, info.audioBitrate);
    // The key is written first and the value in one of the two branches, so that it is followed by
    // exactly one value; the other optional members are built the same way.
    json.Key("channelMask");
    if (info.flags & FLV_INFO_CHANNEL_MASK) {
        json.Uint(info.channelMask);
    } else {
        json.Null();
    }
    json.Member("preSkip", info.audioPreSkip);
    json.Member("configuration", HexBytes(Bytes(info.audioConfig, info.audioConfigSize), ""));
    json.EndObject();
}

// Needs names to match tracks index by index, as PrintTracks does. With no tracks it writes an
// empty array, so the key is still there.
void WriteTracks(JsonWriter &json, const std::vector<TrackDescription> &tracks,
                 const std::vector<std::string> &names) {
    json.Key("tracks");
    json.BeginArray();
    for (size_t i = 0; i < tracks.size(); i++) {
        const TrackDescription &track = tracks[i];
        json.BeginObject();
        json.Member("kind", std::string(track.video ? "video" : "audio"));
        json.Member("track", track.trackId);
        json.Member("codec", CodecName(track.codec, track.codecId));
        json.Member("codecId", track.codecId);
        WriteFourCc(json, track.codecId);
        // The kind decides which keys follow: width and height for video, sampleRate and channels
        // for audio.
        if (track.video) {
            json.Member("width", track.width);
            json.Member("height", track.height);
        } else {
            json.Member("sampleRate", track.sampleRate);
            json.Member("channels", track.channels);
        }
        json.Member("playing", track.playing);
        // Written even when empty, unlike in the text output.
        json.Member("name", names[i]);
        json.EndObject();
    }
    json.EndArray();
}

// "metadata": each text, or null when the filter gives none.
void WriteContent(JsonWriter &json, SplitterGraph &graph) {
    ComPtr<IAMMediaContent> content = graph.MediaContent();
    json.Key("metadata");
    json.BeginObject();
    for (const ContentText &text : kContentTexts) {
        std::string utf8;
        // The key goes out before the text is asked for, so each name in kContentTexts appears in
        // the object and a missing text becomes null.
        json.Key(text.name);
        if (ContentTextOf(content.Get(), text, &utf8)) {
            json.String(utf8);
        } else {
            json.Null();
        }
    }
    json.EndObject();
}

// Builds one JSON object from the same sources as PrintInfo and prints it at the end in a single
// call. The Begin and End calls must pair up, and the nesting follows their order.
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
    // A stream that is absent is written as null, so a reader can test the key without looking at
    // the flags.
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
    // Closes "stream"; the tracks, metadata and pins that follow are members of the outer object.
    json.EndObject();
    WriteTracks(json, session.Tracks(), TrackNames(graph.Filter(), session.Tracks().size()));
    WriteContent(json, graph);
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

// Opens the file and then describes it in one of the two forms. The session must stay alive until
// printing is done, because the graph both forms query belongs to it.
int RunInfo(const InfoOptions &options) {
    Session session;
    const ExitStatus status = session.Open(options.path, options.verbose);
    // A failed open returns its own status, so the process exit code tells an unplayable file from
    // other failures, and nothing is written to stdout here.
    if (status != kExitSuccess) {
        return status;
    }
    if (options.json) {
        WriteInfo(session);
    } else {
        PrintInfo(session);
    }
    // Once the file is open the command succeeds, even when the duration or other values are
    // unknown; those are reported in the output itself.
    return kExitSuccess;
}

}  // namespace flvsplit
