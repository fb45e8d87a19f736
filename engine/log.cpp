// Diagnostics: the one place the engine formats text, and only for a caller that gave a sink.
#include <cstdarg>
#include <cstdio>

#include "engine/flv.h"
#include "engine/flv_internal.h"

static void FormatLine(FlvLogFunc log, void *logUser, const char *format, va_list arguments) {
    char line[FLV_LOG_LINE_LIMIT];
    if (std::vsnprintf(line, sizeof line, format, arguments) >= 0)
        log(line, logUser);
}

void FlvLog(const FlvParser *parser, const char *format, ...) {
    if (!FlvLogging(parser))
        return;
    va_list arguments;
    va_start(arguments, format);
    FormatLine(parser->file->source.log, parser->file->source.logUser, format, arguments);
    va_end(arguments);
}

void FlvLogLine(FlvLogFunc log, void *logUser, const char *format, ...) {
    if (!log)
        return;
    va_list arguments;
    va_start(arguments, format);
    FormatLine(log, logUser, format, arguments);
    va_end(arguments);
}
