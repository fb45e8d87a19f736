// What the cross-checks compare: packets as an oracle lists them and as the engine delivers them
// while walking a file tag by tag.
#ifndef OSTREL_TESTS_ENGINE_CROSSCHECK_WALK_H
#define OSTREL_TESTS_ENGINE_CROSSCHECK_WALK_H

#include <cstdint>
#include <ostream>
#include <vector>

#include "engine/flv.h"
#include "engine/flv_internal.h"

namespace crosscheck {

// A packet as the oracle lists it, or as the engine delivers it.
struct Packet {
    uint32_t kind;
    int64_t dtsMs;
    int64_t ptsMs;
    int64_t tagStart;
    int64_t size;
    bool key;

    bool operator==(const Packet &o) const {
        return kind == o.kind && dtsMs == o.dtsMs && ptsMs == o.ptsMs && tagStart == o.tagStart &&
               size == o.size && key == o.key;
    }
};

inline std::ostream &operator<<(std::ostream &out, const Packet &p) {
    return out << (p.kind == FLV_KIND_VIDEO ? "video" : "audio") << " dts " << p.dtsMs << " pts "
               << p.ptsMs << " at " << p.tagStart << " size " << p.size << (p.key ? " key" : "");
}

// What the payload callbacks saw while walking the file.
struct Walk {
    int64_t tagStart;
    std::vector<Packet> delivered;
};

inline void Record(Walk *walk, uint32_t kind, uint32_t size, bool key, uint64_t time) {
    const int64_t ms = int64_t(time / 10000);
    walk->delivered.push_back({kind, -1, ms, walk->tagStart, size, key});
}

// As the filter does: sequence headers and empty payloads (end of sequence) are not samples.
inline int32_t OnVideo(const uint8_t *, uint32_t size, uint32_t frameType,
                       uint32_t isSequenceHeader, uint64_t time, void *user) {
    if (!isSequenceHeader && size > 0 && frameType != FLV_FRAME_COMMAND)
        Record(static_cast<Walk *>(user), FLV_KIND_VIDEO, size, frameType == FLV_FRAME_KEY, time);
    return 1;
}

inline int32_t OnAudio(const uint8_t *, uint32_t size, uint32_t isSequenceHeader, uint64_t time,
                       void *user) {
    if (!isSequenceHeader)
        Record(static_cast<Walk *>(user), FLV_KIND_AUDIO, size, true, time);
    return 1;
}

// Reads every tag from the parser's position on, with `walk` the parser's callback context
// (opened with OnVideo and OnAudio), giving each delivered packet its tag's decoding time; the
// result that ended the walk.
inline uint32_t WalkToTheEnd(FlvParser *parser, Walk *walk) {
    for (;;) {
        walk->tagStart = int64_t(parser->position) + 4;
        const size_t before = walk->delivered.size();
        FlvPacket packet;
        const uint32_t result = FlvReadPacket(parser, 0, &packet, 1);
        if (result != FLV_OK)
            return result;
        if (walk->delivered.size() > before)
            walk->delivered.back().dtsMs = int64_t(packet.time / 10000);
    }
}

}  // namespace crosscheck

#endif
