// The bounded reader codec headers are decoded with.
#include "engine/tag_cursor.h"

#include <algorithm>
#include <cstring>

void FlvTagCursorBegin(FlvTagCursor *cursor, FlvParser *parser, uint64_t start, uint64_t end) {
    cursor->parser = parser;
    cursor->position = start;
    cursor->end = end;
    cursor->status = FLV_OK;
    cursor->malformed = false;
    cursor->headStart = start;
    cursor->headLength = 0;
    const uint32_t wanted =
        uint32_t(std::min<uint64_t>(FLV_TAG_CURSOR_HEAD, end > start ? end - start : 0));
    const uint64_t saved = parser->position;
    parser->position = start;
    if (FlvReadBytes(parser, cursor->head, wanted) == FLV_OK)
        cursor->headLength = wanted;
    parser->position = saved;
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
    if (count > FlvTagCursorRemaining(*cursor)) {
        cursor->malformed = true;
        return false;
    }
    cursor->position += count;
    return true;
}

// The `count` bytes at the cursor, from the head when they lie in it.
static bool FetchBytes(FlvTagCursor *cursor, uint8_t *bytes, uint32_t count) {
    const uint64_t offset = cursor->position - cursor->headStart;
    if (cursor->position >= cursor->headStart && offset + count <= cursor->headLength) {
        std::memcpy(bytes, cursor->head + offset, count);
        return true;
    }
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
    uint8_t bytes[4];
    if (!FetchBytes(cursor, bytes, count)) {
        cursor->status = FLV_E_IO;
        return 0;
    }
    cursor->position += count;
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}
