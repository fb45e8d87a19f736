// A bounded reader over one tag's data: every codec header field, classic or enhanced, is read
// through it, and none past the end of the tag's data.
#ifndef OSTREL_ENGINE_TAG_CURSOR_H
#define OSTREL_ENGINE_TAG_CURSOR_H

#include <cstdint>

#include "engine/flv_internal.h"

// Reads within [position, end). `malformed` records a field running past the data, `status` a
// failed read of the byte source; either ends the decoding, and later reads give 0.
struct FlvTagCursor {
    FlvParser *parser;
    uint64_t position;
    uint64_t end;
    uint32_t status;
    bool malformed;
};

// A cursor over the data [start, end).
void FlvTagCursorBegin(FlvTagCursor *cursor, FlvParser *parser, uint64_t start, uint64_t end);
bool FlvTagCursorUsable(const FlvTagCursor &cursor);
uint64_t FlvTagCursorRemaining(const FlvTagCursor &cursor);
bool FlvTagCursorSkip(FlvTagCursor *cursor, uint64_t count);
// A big-endian field of 1 to 4 bytes.
uint32_t FlvTagCursorRead(FlvTagCursor *cursor, uint32_t count);

#endif
