// Runs the flvsplit program built with the tests (FLVSPLIT_PATH) as a user would, and keeps its
// exit status, its output and its error output.
#ifndef OSTREL_TESTS_TOOLS_TOOL_RUNNER_H
#define OSTREL_TESTS_TOOLS_TOOL_RUNNER_H

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/external_tools.h"
#include "tests/support/files.h"

namespace tooltest {

struct ToolResult {
    int status = -1;  // the exit status; -1 when the program did not exit by itself
    std::string out;
    std::string err;

    std::vector<std::string> OutLines() const {
        std::vector<std::string> lines;
        std::istringstream stream(out);
        for (std::string line; std::getline(stream, line);) {
            lines.push_back(line);
        }
        return lines;
    }
};

// `environment` holds NAME=VALUE assignments added for this run.
inline ToolResult RunFlvsplit(const std::vector<std::string> &arguments,
                              const std::vector<std::string> &environment = {}) {
    using fixture::ShellQuote;
    static fixture::ScratchDirectory outputs("ostrel-flvsplit");
    static int runs = 0;
    const std::string prefix = outputs.File("run" + std::to_string(++runs));
    // The program loads the filter module, whose thread-local variables live in dynamic TLS
    // blocks. The sanitizer runtime of GCC 12 and earlier misreads some of those blocks in its
    // __tls_get_addr interceptor, and its leak check at exit then crashes now and then; the
    // interceptor is not needed for what the sanitizers check here.
    const char *sanitizerOptions = getenv("ASAN_OPTIONS");
    std::string command =
        "env " + ShellQuote(std::string("ASAN_OPTIONS=") +
                            (sanitizerOptions != nullptr ? sanitizerOptions : "") +
                            ":intercept_tls_get_addr=0");
    for (const std::string &assignment : environment) {
        command += " " + ShellQuote(assignment);
    }
    command += " " + ShellQuote(FLVSPLIT_PATH);
    for (const std::string &argument : arguments) {
        command += " " + ShellQuote(argument);
    }
    command += " </dev/null >" + ShellQuote(prefix + ".out") + " 2>" + ShellQuote(prefix + ".err");
    ToolResult result;
    const int status = std::system(command.c_str());
    if (status != -1 && WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    result.out = fixture::ReadWholeFile(prefix + ".out");
    result.err = fixture::ReadWholeFile(prefix + ".err");
    return result;
}

}  // namespace tooltest

#endif
