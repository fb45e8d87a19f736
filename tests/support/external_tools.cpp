/*
 * Builds shell commands around quoted paths, runs them through a pipe, and turns what they print
 * into records or a status. A recipe goes from its line in the recipe list through an ffmpeg
 * command to a scratch file, whose bytes then stay in memory for later callers.
 */
#include "tests/support/external_tools.h"

#include <stdio.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

#include "tests/support/files.h"

namespace fixture {

namespace {

// ffprobe's compact output: a record a line, "key=value" fields separated by '|'.
ProbeFields ParseRecord(const std::string &line) {
    ProbeFields fields;
    std::istringstream parts(line);
    for (std::string part; std::getline(parts, part, '|');) {
        // Splitting at the first '=' leaves later ones in the value: "k=a=b" gives "k" the value
        // "a=b". A part without '=' is dropped.
        const size_t equals = part.find('=');
        if (equals != std::string::npos) {
            fields[part.substr(0, equals)] = part.substr(equals + 1);
        }
    }
    return fields;
}

}  // namespace

bool OnPath(const std::string &tool) {
    return std::system(("command -v " + ShellQuote(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

std::string ShellQuote(const std::string &text) {
    std::string quoted = "'";
    for (char c : text) {
        // Single quotes allow no escapes inside them, so a quote closes the word, adds an escaped
        // quote and opens it again: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

bool RunCommand(const std::string &command, std::string *output) {
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return false;
    }
    char buffer[4096];
    size_t got;
    // Output is drained to its end before pclose, so the command cannot stall on a full pipe. What
    // was read stays in the output even when the result is false.
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output->append(buffer, got);
    }
    return pclose(pipe) == 0;
}

std::string FfmpegCommand(const std::string &arguments, const std::string &path) {
    return "ffmpeg -y -v error -nostdin " + arguments + " " + ShellQuote(path);
}

std::string FfmpegRecipe(const std::string &name, int seconds) {
    std::ifstream recipes(OSTREL_FFMPEG_RECIPES);
    for (std::string line; std::getline(recipes, line);) {
        // The space is part of the match, so recipe "a" does not pick up a line that starts with
        // "ab ".
        if (line.compare(0, name.size() + 1, name + " ") != 0) {
            continue;
        }
        std::string arguments = line.substr(name.size() + 1);
        const std::string length = std::to_string(seconds);
        for (size_t at; (at = arguments.find("SECONDS")) != std::string::npos;) {
            arguments.replace(at, 7, length);
        }
        return arguments;
    }
    return std::string();
}

bool Probe(const std::string &path, const std::string &entries, std::vector<ProbeFields> *records) {
    std::string output;
    if (!RunCommand(
            "ffprobe -v error -show_entries " + entries + " -of compact=p=0 " + ShellQuote(path),
            &output)) {
        return false;
    }
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        ProbeFields fields = ParseRecord(line);
        if (!fields.empty()) {
            records->push_back(std::move(fields));
        }
    }
    return true;
}

int64_t ProbeNumber(const ProbeFields &fields, const char *key) {
    // A missing key gives -1, but a value that does not start with a number reads as 0, and "12.5"
    // as 12.
    const auto found = fields.find(key);
    return found == fields.end() ? -1 : std::strtoll(found->second.c_str(), nullptr, 10);
}

std::string Ffmpeg8Command(const std::string &arguments) {
    return "node " + ShellQuote(OSTREL_FFMPEG8_SCRIPT) + " " + arguments;
}

bool Ffmpeg8Available() {
    std::string output;
    return OnPath("node") && RunCommand(Ffmpeg8Command("version") + " 2>/dev/null", &output) &&
           output.rfind("8.", 0) == 0;
}

std::vector<uint8_t> RecipeFile(const std::string &name, int seconds) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, int>, std::vector<uint8_t>> made;
    // Held while ffmpeg runs, so a second thread asking for the same recipe waits and then finds
    // it made.
    std::lock_guard<std::mutex> lock(mutex);
    const auto key = std::make_pair(name, seconds);
    const auto found = made.find(key);
    if (found != made.end()) {
        return found->second;
    }
    std::vector<uint8_t> bytes;
    const std::string arguments = FfmpegRecipe(name, seconds);
    ScratchDirectory directory("ostrel-recipe");
    if (!arguments.empty() && directory.ok() && OnPath("ffmpeg")) {
        const std::string path = directory.File(name + ".flv");
        std::string output;
        if (RunCommand(FfmpegCommand(arguments, path) + " 2>&1", &output)) {
            const std::string written = ReadWholeFile(path);
            bytes.assign(written.begin(), written.end());
        }
    }
    // A failure is stored too, as an empty vector, so later calls with the same key do not try
    // again.
    made[key] = bytes;
    return bytes;
}

}  // namespace fixture
