// Diagnostics: the one place the engine formats text, and only for a caller that gave a sink.
#include <cstdarg>
#include <cstdio>

#include "engine/flv.h"
#include "engine/flv_internal.h"

void FlvLog(const FlvParser *parser, const char *format, ...) {
    if (!FlvLogging(parser))
        return;
    char line[FLV_LOG_LINE_LIMIT];
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (written < 0)
        return;
    parser->source.log(line, parser->source.logUser);
}
