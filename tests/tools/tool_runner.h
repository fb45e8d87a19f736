// Runs the flvsplit program built with the tests (FLVSPLIT_PATH) as a user would, and keeps its
// exit status, its output and its error output; and a scratch directory for the files it reads.
#ifndef OSTREL_TESTS_TOOLS_TOOL_RUNNER_H
#define OSTREL_TESTS_TOOLS_TOOL_RUNNER_H

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

inline std::string ShellQuote(const std::string &text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

inline std::string ReadWholeFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline void WriteWholeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// A fresh directory below the system's temporary directory, removed with the object.
class ScratchDirectory {
public:
    ScratchDirectory() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "ostrel-flvsplit-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~ScratchDirectory() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    ScratchDirectory(const ScratchDirectory &) = delete;
    ScratchDirectory &operator=(const ScratchDirectory &) = delete;

    bool ok() const { return !path_.empty(); }
    std::string File(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// `environment` holds NAME=VALUE assignments added for this run.
inline ToolResult RunFlvsplit(const std::vector<std::string> &arguments,
                              const std::vector<std::string> &environment = {}) {
    static ScratchDirectory outputs;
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
    result.out = ReadWholeFile(prefix + ".out");
    result.err = ReadWholeFile(prefix + ".err");
    return result;
}

}  // namespace tooltest

#endif
