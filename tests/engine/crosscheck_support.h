// What the cross-checks share: files that external tools encode once per suite, and packets as
// an oracle lists them and as the engine hands them on while playing a file.
#ifndef OSTREL_TESTS_ENGINE_CROSSCHECK_SUPPORT_H
#define OSTREL_TESTS_ENGINE_CROSSCHECK_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "engine/flv.h"
#include "tests/support/files.h"
#include "tests/support/play_packets.h"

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

// What playback handed on while walking the file.
struct Walk {
    std::vector<Packet> delivered;
};

inline uint32_t BigEndian(const std::vector<uint8_t> &bytes, uint64_t at, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[at + i];
    return value;
}

// Where the tag starts that ends at the PreviousTagSize field at `end`, which holds its size.
inline uint64_t TagStartBefore(const std::vector<uint8_t> &bytes, uint64_t end) {
    return end - BigEndian(bytes, end, 4);
}

// Plays every packet from the parser's position on over the file's `bytes`, keeping those the
// filter takes as samples (sequence headers and empty video payloads, the end of a sequence,
// are none). The packet's tag ends where the parser then stands, on a PreviousTagSize field
// that holds the tag's size; its header gives the tag's decoding time. The result that ended
// the walk.
inline uint32_t WalkToTheEnd(FlvParser *parser, const std::vector<uint8_t> &bytes, Walk *walk) {
    return fixture::PlayPackets(parser, [&](const FlvPacketHeader &header,
                                            const std::vector<uint8_t> &payload) {
        const bool video = header.kind == FLV_KIND_VIDEO;
        if (header.isSequenceStart ||
            (video && (payload.empty() || header.frameType == FLV_FRAME_COMMAND)))
            return true;
        const uint64_t tagStart = TagStartBefore(bytes, FlvGetPosition(parser));
        const int64_t dtsMs =
            int64_t(BigEndian(bytes, tagStart + 4, 3) | BigEndian(bytes, tagStart + 7, 1) << 24);
        const bool key = !video || header.frameType == FLV_FRAME_KEY;
        walk->delivered.push_back({header.kind, dtsMs, int64_t(header.time / 10000),
                                   int64_t(tagStart), int64_t(payload.size()), key});
        return true;
    });
}

// The open kept the keyframe index: among the lines the log sink kept, none tells of one left
// unused.
inline bool KeptIndex(const std::vector<std::string> &logLines) {
    for (const std::string &line : logLines)
        if (line.rfind("keyframe index not used:", 0) == 0)
            return false;
    return true;
}

}  // namespace crosscheck

#endif
