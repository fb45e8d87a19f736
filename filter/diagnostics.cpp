/*
 * Picks the function that receives log lines and supplies the two it can pick from. Both sinks
 * build the whole line in a stack buffer and pass it on in one call, so they share no state. The
 * environment is consulted first, and the registry is opened only when the environment has not
 * already turned logging on.
 */
#include "filter/diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr char kLinePrefix[] = "Ostrel FLV Splitter: ";

// The prefix, the engine's line (cut to its limit) and a line end.
void FormatLine(const char *line, char (&out)[sizeof kLinePrefix + FLV_LOG_LINE_LIMIT + 1]) {
    // The precision cuts the text to one character below the limit, so prefix, text, newline and
    // terminator fit the buffer.
    std::snprintf(out, sizeof out, "%s%.*s\n", kLinePrefix, int(FLV_LOG_LINE_LIMIT - 1), line);
}

void LogToDebugger(const char *line, void *) {
    char text[sizeof kLinePrefix + FLV_LOG_LINE_LIMIT + 1];
    FormatLine(line, text);
    OutputDebugStringA(text);
}

void LogToStderr(const char *line, void *) {
    char text[sizeof kLinePrefix + FLV_LOG_LINE_LIMIT + 1];
    FormatLine(line, text);
    std::fputs(text, stderr);
}

bool RegistryTurnsLogOn() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, LOG_REGISTRY_KEY, 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    const LONG result = RegQueryValueExW(key, LOG_REGISTRY_VALUE, nullptr, &type,
                                         reinterpret_cast<BYTE *>(&value), &size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value && value != 0;
}

}  // namespace

FlvLogFunc ChooseLogSink() {
    const char *setting = std::getenv(LOG_ENVIRONMENT_VARIABLE);
    if (setting != nullptr && std::strcmp(setting, "stderr") == 0) {
        return LogToStderr;
    }
    const bool environmentOn =
        setting != nullptr && setting[0] != '\0' && std::strcmp(setting, "0") != 0;
    // A setting of "0" does not veto the registry: a nonzero value there still turns logging on.
    return environmentOn || RegistryTurnsLogOn() ? LogToDebugger : nullptr;
}
