// FLV files as recorders write them when they start without a video sequence header: an
// ffmpeg file with its video sequence-start tags taken out, in memory. Header-only, so that
// tests not linked with the fixtures can use it.
#ifndef OSTREL_TESTS_SUPPORT_SEQUENCE_STARTS_H
#define OSTREL_TESTS_SUPPORT_SEQUENCE_STARTS_H

#include <cstdint>
#include <vector>

namespace fixture {

// The file without some of its tags, and where those were.
struct EditedFile {
    std::vector<uint8_t> bytes;
    // Each tag taken out: where its header started in the file as written, and the bytes it
    // took with its PreviousTagSize.
    std::vector<std::pair<uint64_t, uint64_t>> removed;

    // Where a byte of the file as written, after no removed tag's start, lies in this one.
    int64_t Moved(int64_t position) const {
        int64_t moved = position;
        for (const auto &[start, length] : removed)
            if (int64_t(start) < position)
                moved -= int64_t(length);
        return moved;
    }
};

// Whether the data of a video tag starts a sequence: AVCPacketType 0 of classic AVC and HEVC
// (CodecID 7, 12), or an enhanced header's SequenceStart, also inside a multitrack body.
inline bool IsVideoSequenceStart(const uint8_t *data, uint64_t size) {
    if (size < 2)
        return false;
    if (data[0] & 0x80) {
        const uint32_t packetType = data[0] & 0x0F;
        return packetType == 0 || (packetType == 6 && (data[1] & 0x0F) == 0);
    }
    const uint32_t codecId = data[0] & 0x0F;
    return (codecId == 7 || codecId == 12) && data[1] == 0;
}

// The file with every video sequence-start tag taken out; the tags after a tag that runs past
// the end are kept as they are.
inline EditedFile WithoutVideoSequenceStarts(const std::vector<uint8_t> &flv) {
    constexpr uint64_t kFileHeader = 13;  // the header and PreviousTagSize0
    EditedFile edited;
    edited.bytes.assign(flv.begin(),
                        flv.begin() + int64_t(kFileHeader < flv.size() ? kFileHeader : flv.size()));
    uint64_t at = kFileHeader;
    while (at + 11 <= flv.size()) {
        const uint64_t dataSize =
            uint64_t(flv[at + 1]) << 16 | uint64_t(flv[at + 2]) << 8 | flv[at + 3];
        const uint64_t length = 11 + dataSize + 4;
        if (length > flv.size() - at)
            break;
        if (flv[at] == 9 && IsVideoSequenceStart(flv.data() + at + 11, dataSize))
            edited.removed.emplace_back(at, length);
        else
            edited.bytes.insert(edited.bytes.end(), flv.begin() + int64_t(at),
                                flv.begin() + int64_t(at + length));
        at += length;
    }
    edited.bytes.insert(edited.bytes.end(), flv.begin() + int64_t(at), flv.end());
    return edited;
}

}  // namespace fixture

#endif
