// The keys of the properties the handler gives, with the values of the Windows SDK's propkey.h.
// mingw-w64's propkey.h and uuid library spell System.Audio.SampleRate, ChannelCount and Format
// with 8B80 where the SDK (and so the shell) has 8B70, so none is taken from there.
#ifndef OSTREL_SHELL_PROPERTY_KEYS_H
#define OSTREL_SHELL_PROPERTY_KEYS_H

#include "platform/property_system.h"

// {64440490-4C8B-11D1-8B70-080036B11A03}: the audio and media summaries.
constexpr GUID FMTID_OSTREL_AUDIO_SUMMARY = {
    0x64440490, 0x4C8B, 0x11D1, {0x8B, 0x70, 0x08, 0x00, 0x36, 0xB1, 0x1A, 0x03}};
// {64440491-4C8B-11D1-8B70-080036B11A03}
constexpr GUID FMTID_OSTREL_VIDEO_SUMMARY = {
    0x64440491, 0x4C8B, 0x11D1, {0x8B, 0x70, 0x08, 0x00, 0x36, 0xB1, 0x1A, 0x03}};
// {64440492-4C8B-11D1-8B70-080036B11A03}
constexpr GUID FMTID_OSTREL_MEDIA_FILE_SUMMARY = {
    0x64440492, 0x4C8B, 0x11D1, {0x8B, 0x70, 0x08, 0x00, 0x36, 0xB1, 0x1A, 0x03}};
// {F29F85E0-4FF9-1068-AB91-08002B27B3D9}: the summary information.
constexpr GUID FMTID_OSTREL_SUMMARY_INFORMATION = {
    0xF29F85E0, 0x4FF9, 0x1068, {0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9}};

// System.Media.Duration, VT_UI8, 100-ns units.
constexpr PROPERTYKEY PROPERTY_MEDIA_DURATION = {FMTID_OSTREL_AUDIO_SUMMARY, 3};
// System.Video.FrameWidth and FrameHeight, VT_UI4.
constexpr PROPERTYKEY PROPERTY_VIDEO_FRAME_WIDTH = {FMTID_OSTREL_VIDEO_SUMMARY, 3};
constexpr PROPERTYKEY PROPERTY_VIDEO_FRAME_HEIGHT = {FMTID_OSTREL_VIDEO_SUMMARY, 4};
// System.Video.FrameRate, VT_UI4, frames per 1,000 s.
constexpr PROPERTYKEY PROPERTY_VIDEO_FRAME_RATE = {FMTID_OSTREL_VIDEO_SUMMARY, 6};
// System.Video.Compression, VT_LPWSTR: the subtype, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
constexpr PROPERTYKEY PROPERTY_VIDEO_COMPRESSION = {FMTID_OSTREL_VIDEO_SUMMARY, 10};
// System.Video.EncodingBitrate, VT_UI4, bits per second.
constexpr PROPERTYKEY PROPERTY_VIDEO_ENCODING_BITRATE = {FMTID_OSTREL_VIDEO_SUMMARY, 8};
// System.Audio.SampleRate and ChannelCount, VT_UI4.
constexpr PROPERTYKEY PROPERTY_AUDIO_SAMPLE_RATE = {FMTID_OSTREL_AUDIO_SUMMARY, 5};
constexpr PROPERTYKEY PROPERTY_AUDIO_CHANNEL_COUNT = {FMTID_OSTREL_AUDIO_SUMMARY, 7};
// System.Audio.EncodingBitrate, VT_UI4, bits per second.
constexpr PROPERTYKEY PROPERTY_AUDIO_ENCODING_BITRATE = {FMTID_OSTREL_AUDIO_SUMMARY, 4};
// System.Audio.Format, VT_LPWSTR: the subtype, as System.Video.Compression.
constexpr PROPERTYKEY PROPERTY_AUDIO_FORMAT = {FMTID_OSTREL_AUDIO_SUMMARY, 2};
// System.Title, VT_LPWSTR.
constexpr PROPERTYKEY PROPERTY_TITLE = {FMTID_OSTREL_SUMMARY_INFORMATION, 2};
// System.Author, VT_VECTOR | VT_LPWSTR.
constexpr PROPERTYKEY PROPERTY_AUTHOR = {FMTID_OSTREL_SUMMARY_INFORMATION, 4};
// System.Copyright, VT_LPWSTR.
constexpr PROPERTYKEY PROPERTY_COPYRIGHT = {FMTID_OSTREL_MEDIA_FILE_SUMMARY, 11};
// System.Comment, VT_LPWSTR.
constexpr PROPERTYKEY PROPERTY_COMMENT = {FMTID_OSTREL_SUMMARY_INFORMATION, 6};

#endif
