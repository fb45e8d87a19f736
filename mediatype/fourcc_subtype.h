// Media subtypes named by a FOURCC or an audio format tag: that value as the first field of the
// GUID, the remaining fields 0000-0010-8000-00AA00389B71.
#ifndef OSTREL_MEDIATYPE_FOURCC_SUBTYPE_H
#define OSTREL_MEDIATYPE_FOURCC_SUBTYPE_H

#include "platform/platform.h"

// The first character in the lowest byte, as the framework stores FOURCCs.
constexpr DWORD MakeFourcc(char c0, char c1, char c2, char c3) {
    return DWORD(BYTE(c0)) | DWORD(BYTE(c1)) << 8 | DWORD(BYTE(c2)) << 16 | DWORD(BYTE(c3)) << 24;
}

constexpr DWORD FOURCC_FLV1 = MakeFourcc('F', 'L', 'V', '1');
constexpr DWORD FOURCC_FLV4 = MakeFourcc('F', 'L', 'V', '4');
constexpr DWORD FOURCC_AVC1 = MakeFourcc('A', 'V', 'C', '1');
constexpr DWORD FOURCC_MP4A = MakeFourcc('M', 'P', '4', 'A');
constexpr DWORD FOURCC_HVC1 = MakeFourcc('H', 'V', 'C', '1');
constexpr DWORD FOURCC_HEVC = MakeFourcc('H', 'E', 'V', 'C');
constexpr DWORD FOURCC_AV01 = MakeFourcc('A', 'V', '0', '1');
constexpr DWORD FOURCC_VP80 = MakeFourcc('V', 'P', '8', '0');
constexpr DWORD FOURCC_VP90 = MakeFourcc('V', 'P', '9', '0');

inline GUID FourccSubtype(DWORD fourcc) {
    return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// Dolby Digital Plus, the subtype Media Foundation names MFAudioFormat_Dolby_DDPlus; it follows
// no FOURCC rule and the DirectShow headers carry no name for it.
constexpr GUID MEDIASUBTYPE_DOLBY_DDPLUS_AUDIO = {
    0xA7FB87AF, 0x2D02, 0x42FB, {0xA4, 0xD4, 0x05, 0xCD, 0x93, 0x84, 0x3B, 0xDD}};

#endif
