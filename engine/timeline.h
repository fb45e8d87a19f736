// The time line: one run of times from 0 over the whole file. Tag times count from the first
// media tag, and every jump in them (a live recording that reconnected, files joined byte-wise)
// starts a stretch that continues where the stretch before it ended.
//
// Stretches are known by the position of their first tag. Opening finds the start from the
// first media tags, and the duration scan finds the stretches in its window at the end of the
// data: a tag there that lies before the start of its stretch in tag time is a jump back, and
// when the window's first tag is one, a bisection over the file finds where it lies. Every
// other jump (forward, or back within the stretch) is found when playback reads past it, which
// marks the duration for the scan to read again. Until then, a tag maps through the last known
// stretch before it.
#ifndef OSTREL_ENGINE_TIMELINE_H
#define OSTREL_ENGINE_TIMELINE_H

#include <cstdint>

#include "engine/flv_internal.h"

// A tag whose time places it on the time line: an audio or video frame of the track and codec
// the probe chose. Sequence starts and ends, metadata, channel configurations, command frames
// and empty tags carry times muxers do not keep in step; other tracks are not delivered.
bool FlvIsTimedTag(const FlvParser *parser, const FlvPacket *packet);

// After the probe: the start from the first media tags, the first stretch at firstMediaPos,
// and how the keyframe index counts. Restores `position`.
void FlvTimelineStart(FlvParser *parser);

// The time line time of a tag stored at `fieldPosition` (its PreviousTagSize field) with time
// `rawTime`; the raw time itself while the parser is not open yet.
uint64_t FlvTimelineTime(const FlvParser *parser, uint64_t fieldPosition, uint64_t rawTime);

// A tag read in file order by `walk`: a jump starts a new stretch there, unless stretches are
// known beyond it. The playback walk finds every jump; any other walk only tags that lie before
// the start of their stretch.
void FlvTimelineObserve(FlvParser *parser, FlvTimelineWalk *walk, uint64_t fieldPosition,
                        const FlvPacket *packet);

// The delivery time of a tag read with delivery (the demux loop's reads), observed by the
// playback walk first. `offset` is added to the tag's time line time modulo 2^64 (the AVC
// composition offset).
uint64_t FlvTimelineDeliveryTime(FlvParser *parser, uint64_t fieldPosition, const FlvPacket *packet,
                                 int64_t offset);

// A new run starts at the parser's position: the playback walk and the pending breaks begin
// anew.
void FlvTimelineRestartPlayback(FlvParser *parser);

// The duration scan's window, from the tag at `fieldPosition` with `packet`: when it lies
// before the start of its stretch in tag time, finds the jump between. Restores `position`.
void FlvTimelineCheckWindow(FlvParser *parser, uint64_t fieldPosition, const FlvPacket *packet);

// Whether the next packet of the stream (FLV_KIND_VIDEO or FLV_KIND_AUDIO) handed on by playback
// is the first after a jump in the tag times; the answer is given once, unless given back.
bool FlvTakeStretchBreak(FlvParser *parser, uint32_t kind);
void FlvRestoreStretchBreak(FlvParser *parser, uint32_t kind);

// The time line time of keyframe index entry `entry`.
uint64_t FlvTimelineIndexTime(const FlvParser *parser, uint32_t entry);

#endif
