// The programs of the host that tests run: shell commands, and ffmpeg and ffprobe as makers of
// test files and as the reference for what a file holds. Native build only.
#ifndef OSTREL_TESTS_SUPPORT_EXTERNAL_TOOLS_H
#define OSTREL_TESTS_SUPPORT_EXTERNAL_TOOLS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fixture {

// Whether the shell finds `tool` as a command.
bool OnPath(const std::string &tool);

// `text` as one word of a shell command.
std::string ShellQuote(const std::string &text);

// Runs `command` through the shell and appends what it writes to standard output to `output`;
// true when it exits with status 0.
bool RunCommand(const std::string &command, std::string *output);

// The ffmpeg command that writes the file at `path` from `arguments` (inputs and codec
// options), replacing what was there.
std::string FfmpegCommand(const std::string &arguments, const std::string &path);

// The inputs and codec options of the recipe `name` in tests/support/ffmpeg_recipes.txt, for a
// file `seconds` long; empty when there is no such recipe.
std::string FfmpegRecipe(const std::string &name, int seconds);

// The file Debian's ffmpeg writes for the recipe `name`, `seconds` long, made once per process;
// empty when ffmpeg is missing or fails.
std::vector<uint8_t> RecipeFile(const std::string &name, int seconds);

// FFmpeg 8.1 through tests/support/ffmpeg8.mjs: the command running it with `arguments`
// ("remux IN OUT", "packets FILE", "streams FILE"), and whether it runs here.
std::string Ffmpeg8Command(const std::string &arguments);
bool Ffmpeg8Available();

// A record of ffprobe's output: its fields by name.
using ProbeFields = std::map<std::string, std::string>;

// The records ffprobe lists for `-show_entries entries` of the file at `path`, in its order;
// false when ffprobe fails.
bool Probe(const std::string &path, const std::string &entries, std::vector<ProbeFields> *records);

// The field `key` as a number; -1 when the record has none.
int64_t ProbeNumber(const ProbeFields &fields, const char *key);

}  // namespace fixture

#endif
