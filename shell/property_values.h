// What the shell's properties of an FLV file are: the one place that reads the stream
// description for the property handler, from the description, the duration and onMetaData's
// texts to the values the property system declares.
#ifndef OSTREL_SHELL_PROPERTY_VALUES_H
#define OSTREL_SHELL_PROPERTY_VALUES_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/flv.h"
#include "platform/property_system.h"

struct PropertyValue {
    PROPERTYKEY key;
    VARTYPE type;       // VT_UI4, VT_UI8, VT_LPWSTR, or VT_VECTOR | VT_LPWSTR of one string
    uint64_t number;    // VT_UI4 and VT_UI8
    std::wstring text;  // the string types
};

// onMetaData's texts as FlvGetMetadataText gives them (UTF-8), by FLV_META_TEXT_*; empty for a
// text the file does not give.
struct MetadataTexts {
    std::string text[FLV_META_TEXT_COUNT];
};

// The properties of the file, each only when the file gives it, in this order:
// System.Media.Duration (the duration, when not 0); for a video stream System.Video.FrameWidth,
// FrameHeight (when positive), FrameRate (frames per 1,000 s from the frame duration, the
// metadata's or the estimate), Compression (the first subtype the Video pin offers, when it has
// one) and EncodingBitrate (the metadata's); for an audio stream System.Audio.SampleRate,
// ChannelCount (when positive), EncodingBitrate and Format (as Compression); then System.Title,
// System.Author (a vector of the one text), System.Copyright and System.Comment.
std::vector<PropertyValue> DescribeProperties(const FlvStreamInfo &info, uint64_t duration,
                                              const MetadataTexts &texts);

// UTF-8 as the platform's wide strings: UTF-16 on Windows, UTF-32 natively. A byte that starts
// no well-formed sequence becomes U+FFFD.
std::wstring WideFromUtf8(const std::string &text);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case, as the shell writes an identifier.
std::wstring IdentifierText(REFGUID guid);

#endif
