// What the cross-checks share: files that external tools encode once per suite, and packets as
// an oracle lists them and as the engine delivers them while walking a file tag by tag.
#ifndef OSTREL_TESTS_ENGINE_CROSSCHECK_SUPPORT_H
#define OSTREL_TESTS_ENGINE_CROSSCHECK_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "engine/flv.h"
#include "engine/flv_internal.h"
#include "tests/support/files.h"

namespace crosscheck {

// A test of one encoding of Encoding: the suite's files live in a scratch directory made once,
// when the suite's tools are here; each test reads its file whole.
template <typename Encoding>
class EncodedFileTest : public testing::TestWithParam<Encoding> {
protected:
    // For the suite's SetUpTestSuite.
    static void OpenScratchDirectory(bool toolsAvailable, const char *name) {
        available_ = toolsAvailable;
        if (available_)
            directory_ = new fixture::ScratchDirectory(name);
    }

    static void TearDownTestSuite() {
        delete directory_;
        directory_ = nullptr;
    }

    // The file at path_ into bytes_; it must hold more than headers.
    void ReadEncodedFile() {
        const std::string file = fixture::ReadWholeFile(path_);
        bytes_.assign(file.begin(), file.end());
        ASSERT_GT(bytes_.size(), 1000u);
    }

    static inline bool available_ = false;
    static inline fixture::ScratchDirectory *directory_ = nullptr;
    std::string path_;
    std::vector<uint8_t> bytes_;
};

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
