// The bounded reader codec headers are decoded with.
#include "engine/tag_cursor.h"

// Decodes big-endian fields from one byte range without passing its end. Skips and reads check
// first that nothing failed earlier, then that the count fits, and only then advance. Failures
// stick, so a caller can chain reads and test FlvTagCursorUsable once. Each fetch borrows the
// parser's position and puts it back.
void FlvTagCursorBegin(FlvTagCursor *cursor, FlvParser *parser, uint64_t start, uint64_t end) {
    *cursor = {parser, start, end, FLV_OK, false};
}

bool FlvTagCursorUsable(const FlvTagCursor &cursor) {
    return cursor.status == FLV_OK && !cursor.malformed;
}

uint64_t FlvTagCursorRemaining(const FlvTagCursor &cursor) {
    return cursor.position < cursor.end ? cursor.end - cursor.position : 0;
}

bool FlvTagCursorSkip(FlvTagCursor *cursor, uint64_t count) {
    if (!FlvTagCursorUsable(*cursor))
        return false;
    // Comparing with the remainder avoids a sum that could overflow.
    if (count > FlvTagCursorRemaining(*cursor)) {
        cursor->malformed = true;
        return false;
    }
    cursor->position += count;
    return true;
}

// The `count` bytes at the cursor, read from the source; the parser's position stays.
static bool FetchBytes(FlvTagCursor *cursor, uint8_t *bytes, uint32_t count) {
    FlvParser *parser = cursor->parser;
    const uint64_t saved = parser->position;
    parser->position = cursor->position;
    const bool read = FlvReadBytes(parser, bytes, count) == FLV_OK;
    parser->position = saved;
    return read;
}

uint32_t FlvTagCursorRead(FlvTagCursor *cursor, uint32_t count) {
    if (!FlvTagCursorUsable(*cursor))
        return 0;
    if (count > FlvTagCursorRemaining(*cursor)) {
        cursor->malformed = true;
        return 0;
    }
    // Holds the largest field; `count` must not exceed 4.
    uint8_t bytes[4];
    if (!FetchBytes(cursor, bytes, count)) {
        cursor->status = FLV_E_IO;
        return 0;
    }
    cursor->position += count;
    uint32_t value = 0;
    // Bytes 00 01 F4 give 500.
    for (uint32_t i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}
