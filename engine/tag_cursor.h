// A bounded reader over one tag's data: every codec header field, classic or enhanced, is read
// through it, and none past the end of the tag's data.
#ifndef OSTREL_ENGINE_TAG_CURSOR_H
#define OSTREL_ENGINE_TAG_CURSOR_H

#include <cstdint>

#include "engine/flv_internal.h"

// Bytes read at once from the start of the data: every classic codec header and most enhanced
// ones lie within them, so a tag's header usually costs one read of the source.
constexpr uint32_t FLV_TAG_CURSOR_HEAD = 16;

// Reads within [position, end). `malformed` records a field running past the data, `status` a
// failed read of the byte source; either ends the decoding, and later reads give 0.
struct FlvTagCursor {
    FlvParser *parser;
    uint64_t position;
    uint64_t end;
    uint32_t status;
    bool malformed;
    uint8_t head[FLV_TAG_CURSOR_HEAD];
    uint64_t headStart;
    uint32_t headLength;
};

// A cursor over the data [start, end) whose first bytes are read at once; when that read fails
// the fields are read one by one, so that a failure names the field it reached.
void FlvTagCursorBegin(FlvTagCursor *cursor, FlvParser *parser, uint64_t start, uint64_t end);
bool FlvTagCursorUsable(const FlvTagCursor &cursor);
uint64_t FlvTagCursorRemaining(const FlvTagCursor &cursor);
bool FlvTagCursorSkip(FlvTagCursor *cursor, uint64_t count);
// A big-endian field of 1 to 4 bytes.
uint32_t FlvTagCursorRead(FlvTagCursor *cursor, uint32_t count);

#endif
