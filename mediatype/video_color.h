// The colour description of a stream as renderers read it: the extended format bits of
// VIDEOINFOHEADER2.dwControlFlags.
#ifndef OSTREL_MEDIATYPE_VIDEO_COLOR_H
#define OSTREL_MEDIATYPE_VIDEO_COLOR_H

#include <cstdint>

#include "platform/platform.h"

// Code points of ISO/IEC 23091-2 (H.273), as the bitstreams and the FLV colorInfo carry them.
struct VideoColor {
    bool present;
    uint32_t primaries;
    uint32_t transfer;
    uint32_t matrix;
    bool fullRange;
};

// Extended format values (the Media Foundation enumerations, which extend the DXVA ones with
// BT.2020, PQ and HLG in the same bit fields); 0 is "unknown" in each.
struct ExtendedFormat {
    uint32_t nominalRange;
    uint32_t transferMatrix;
    uint32_t primaries;
    uint32_t transferFunction;
};

ExtendedFormat ExtendedFormatFromColor(const VideoColor &color, uint32_t bitDepth);

// AMCONTROL_USED | AMCONTROL_COLORINFO_PRESENT with the extended format in the upper 24 bits;
// 0 when the stream says nothing about its colour.
DWORD ColorControlFlags(const VideoColor &color, uint32_t bitDepth);

#endif
