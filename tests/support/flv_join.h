// Edits of whole FLV files for tests of what live capture and recorders write: recordings
// joined after a reconnection, and sequence starts repeated before every key frame.
#ifndef OSTREL_TESTS_SUPPORT_FLV_JOIN_H
#define OSTREL_TESTS_SUPPORT_FLV_JOIN_H

#include <cstdint>
#include <vector>

#include "tests/support/flv_writer.h"

namespace fixture {

// One tag of a file: its type, its time in milliseconds and its bytes (header and data, without
// the PreviousTagSize after it).
struct FileTag {
    uint8_t type;
    uint32_t timeMs;
    Bytes bytes;
};

// The file header (with PreviousTagSize0) and the tags that follow it, in order; a tag cut
// short at the end is left out.
Bytes FileHeaderOf(const Bytes &file);
std::vector<FileTag> TagsOfFile(const Bytes &file);
// Sets the tag's time, in the record and in its header bytes.
void SetTime(FileTag *tag, uint32_t timeMs);

// A file of `header` and `tags`, each tag with its time written and its PreviousTagSize after it.
Bytes FileOf(const Bytes &header, const std::vector<FileTag> &tags);

// A recording that reconnected: every tag of `first`, then the audio and video tags of `second`
// (its script data left out, its sequence starts kept), their times moved to go on `gapMs`
// after the last tag of `first`.
Bytes JoinRecordings(const Bytes &first, const Bytes &second, uint32_t gapMs = 40);

// As a recorder that sends the sequence starts before every key frame: a copy of the last video
// and audio sequence start, at the key frame's time, before each video key frame that does not
// follow them already.
Bytes RepeatSequenceStarts(const Bytes &file);

// A codec change after a reconnection, in the classic layout: H.264 (AvcRecord1080p), then
// HEVC (CodecID 12, kHevcMain10Record), then H.264 again, each part `partMs` long with its own
// sequence start, 25 frames a second and a key frame every 10 from its start. Each frame is one NAL
// unit with a 4-byte length.
Bytes CodecChangeFile(uint32_t partMs = 1000);

}  // namespace fixture

#endif
