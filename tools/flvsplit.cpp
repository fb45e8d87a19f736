// flvsplit: runs the Ostrel FLV Splitter filter on a file, through the module's class factory,
// in a graph of its own, and reports what the filter offers and delivers; also calls the
// module's registration exports.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "register/splitter_contract.h"
#include "tools/commands.h"
#include "tools/session.h"

namespace flvsplit {

namespace {

// Goes to stdout when help is asked for and to stderr after a usage error. The command list is
// plain text, so a new row in kCommands needs its line here too.
const char kUsage[] =
    "usage: flvsplit COMMAND [OPTIONS] [FILE]\n"
    "\n"
    "Runs the Ostrel FLV Splitter filter (ostrelflv, beside this program) on an FLV file and\n"
    "reports what it offers and delivers.\n"
    "\n"
    "commands:\n"
    "  info [--json] FILE    the stream, the duration and every media type of each output pin\n"
    "  packets [...] FILE    plays the file once and lists every sample each pin delivers\n"
    "  properties [--json] FILE\n"
    "                        the shell's properties of the file (Explorer's Length, Frame "
    "width...)\n"
    "  register              DllRegisterServer: the COM server, the filter, the property handler\n"
    "  unregister            DllUnregisterServer\n"
    "  install               DllInstall(TRUE): the \".flv\" extension and the FLV check bytes\n"
    "  uninstall             DllInstall(FALSE)\n"
    "  registry              prints the entries of the registry store\n"
    "\n"
    "\"flvsplit COMMAND --help\" describes a command. Every command takes --verbose (before or\n"
    "after its name): the filter's diagnostics on stderr, such as damage it resynchronised\n"
    "past, a keyframe index it did not use or what a probe without a stream saw.\n"
    "Exit status: 0 success, 1 bad usage, 2 the file cannot be played (missing, unreadable,\n"
    "not FLV, no stream the filter can offer), 3 any other failure.\n";

const char kInfoUsage[] =
    "usage: flvsplit info [--json] FILE\n"
    "\n"
    "Prints the stream description the filter builds its pins from (codecs, picture size,\n"
    "sample aspect ratio, frame duration and its origin, bit rates, sound parameters, codec\n"
    "configuration), the duration the filter reports, and every media type each output pin\n"
    "offers with its format fields.\n"
    "\n"
    "  --json    one JSON object: \"file\", \"duration\" (100-ns units), \"stream\" and \"pins\",\n"
    "            a list of {\"name\": \"Video\" or \"Audio\", \"mediaTypes\": [...]}\n";

const char kPacketsUsage[] =
    "usage: flvsplit packets [--json] [--start SECONDS] [--stop SECONDS] [--key-frame]\n"
    "                        [--video-track N] [--audio-track N] [--dump DIR] FILE\n"
    "\n"
    "Plays the file once and prints, pin by pin in delivery order, every sample each output\n"
    "pin delivers and then its end of stream; a sample that carries a new media type is\n"
    "preceded by a line naming it. Times are the samples' time stamps: relative to the segment\n"
    "start, negative (and preroll) before it. While stderr is a terminal, a run longer than a\n"
    "second shows its progress there.\n"
    "\n"
    "  --start SECONDS   start position, set through the pin's IMediaSeeking before playing\n"
    "  --stop SECONDS    stop position\n"
    "  --key-frame       start at the key frame the filter seeks to (AM_SEEKING_SeekToKeyFrame)\n"
    "  --video-track N   play video track N (its id, as info lists it) through IAMStreamSelect\n"
    "  --audio-track N   play audio track N\n"
    "  --dump DIR        also writes what each pin delivers into DIR (created when missing),\n"
    "                    PIN being video or audio:\n"
    "      PIN.bin            the payloads back to back\n"
    "      PIN.samples        one line per sample: number, start, stop (100-ns units, - when\n"
    "                         not set), sync, preroll, discontinuity (1 or 0), size, offset in\n"
    "                         PIN.bin, and the type file of a new type the sample carries or -\n"
    "      PIN-type-N.json    a media type as info --json writes it: 0 the connection's, then\n"
    "                         those samples carry\n"
    "      PIN-type-N.format  that type's format block\n"
    "  --json            JSON Lines, time in 100-ns units:\n"
    "      {\"pin\":\"video\",\"time\":T,\"size\":N,\"sync\":true,\"preroll\":false,"
    "\"discontinuity\":true}\n"
    "      {\"pin\":\"video\",\"event\":\"media-type\",\"mediaType\":{...}}\n"
    "      {\"pin\":\"video\",\"event\":\"end-of-stream\"}\n"
    "    first, for a file with more than one track of a pin's kind or a track chosen:\n"
    "      {\"pin\":\"audio\",\"event\":\"track\",\"track\":N}\n";

const char kPropertiesUsage[] =
    "usage: flvsplit properties [--json] FILE\n"
    "\n"
    "Prints the properties the module's shell property handler gives Explorer for the file, in\n"
    "its order, by their canonical names: System.Media.Duration (100-ns units), the video's\n"
    "frame width, height and rate (frames per 1,000 s), compression (the subtype the Video pin\n"
    "offers first) and bit rate, the audio's sample rate, channel count, bit rate and format,\n"
    "and onMetaData's title, author, copyright and comment. The handler is created through the\n"
    "module's class factory and initialised with a read-only stream over the file.\n"
    "\n"
    "  --json    one JSON object: \"file\" and \"properties\", a list of\n"
    "            {\"name\": ..., \"type\": \"VT_UI4\", \"VT_UI8\", \"VT_LPWSTR\" or\n"
    "            \"VT_VECTOR|VT_LPWSTR\", \"value\": a number, a string or a list of strings}\n";

const char kRegisterUsage[] =
    "usage: flvsplit register\n"
    "\n"
    "Calls the module's DllRegisterServer, as regsvr32 does: registers the COM server, the\n"
    "filter with the filter mapper and the shell's property handler for \".flv\".\n";

const char kUnregisterUsage[] =
    "usage: flvsplit unregister\n"
    "\n"
    "Calls the module's DllUnregisterServer, as regsvr32 /u does.\n";

const char kInstallUsage[] =
    "usage: flvsplit install\n"
    "\n"
    "Calls the module's DllInstall(TRUE, NULL), as regsvr32 /i /n does: writes the \".flv\"\n"
    "extension entry and the FLV check-bytes entry that lead the framework to the filter.\n";

const char kUninstallUsage[] =
    "usage: flvsplit uninstall\n"
    "\n"
    "Calls the module's DllInstall(FALSE, NULL), as regsvr32 /u /i /n does.\n";

const char kRegistryUsage[] =
    "usage: flvsplit registry\n"
    "\n"
    "Prints every entry of the native registry store: $OSTREL_REGISTRY, else\n"
    "$XDG_DATA_HOME/ostrel/registry, else ~/.local/share/ostrel/registry.\n";

// What ParseArguments gathers, with option values still as raw text; RunPacketsCommand converts
// the numbers. The pointers refer to the program's own argument strings, and null means the option
// was not given.
struct Arguments {
    std::vector<std::string> files;
    bool help = false;
    bool verbose = false;
    bool json = false;
    bool keyFrame = false;
    const char *start = nullptr;
    const char *stop = nullptr;
    const char *dump = nullptr;
    const char *videoTrack = nullptr;
    const char *audioTrack = nullptr;
};

// Which options a command takes.
enum OptionSet { kNoOptions = 0, kJsonOption = 1, kPacketsOptions = 2 };

// One row of the command table. ParseArguments uses options to decide which options are accepted
// and takesFile to require exactly one FILE or none, so run can rely on both.
struct Command {
    const char *name;
    const char *usage;
    int options;  // OptionSet bits
    bool takesFile;
    int (*run)(const Arguments &arguments);
};

// Writes to stderr, the problem first and the usage after a blank line, so stdout carries no error
// text. Returning the status lets a caller report and leave in one statement.
int UsageError(const char *usage, const std::string &problem) {
    std::fprintf(stderr, "flvsplit: %s\n\n%s", problem.c_str(), usage);
    return kExitUsage;
}

// Seconds as 100-ns units: a finite number, not negative, at most a billion seconds.
// A track id: 0 to 255.
bool ParseTrackId(const char *text, int *trackId) {
    char *end = nullptr;
    // strtol alone is too lenient, so the test below also refuses empty text (end stays at text),
    // trailing characters ("12x" stops at the x) and a leading sign or space. "-0" would otherwise
    // pass as 0. A number too large for long comes back as LONG_MAX and fails the 255 limit.
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 255 || text[0] == '-' ||
        text[0] == '+' || text[0] == ' ') {
        return false;
    }
    *trackId = int(value);
    return true;
}

// Converts by rounding to the nearest unit, so a fraction that binary cannot hold exactly is not
// cut one unit short: "1.5" gives 15000000. On failure *time is left alone.
bool ParseSeconds(const char *text, REFERENCE_TIME *time) {
    char *end = nullptr;
    const double seconds = std::strtod(text, &end);
    // strtod also accepts "inf" and "nan", which isfinite refuses. The upper limit keeps the
    // product within 64 bits: 1e9 seconds times 1e7 is 1e16, well under the 9.2e18 a
    // REFERENCE_TIME can hold.
    if (end == text || *end != '\0' || !std::isfinite(seconds) || seconds < 0 || seconds > 1e9) {
        return false;
    }
    *time = REFERENCE_TIME(std::llround(seconds * 1e7));
    return true;
}

// "--name" or "--name=VALUE".
bool IsValueOption(const char *argument, const char *name) {
    // Looks at the character after the name as well, so "--start" and "--start=5" match while
    // "--starting" does not. That character can be read because a match of length characters means
    // the argument is at least that long.
    const size_t length = std::strlen(name);
    return std::strncmp(argument, name, length) == 0 &&
           (argument[length] == '\0' || argument[length] == '=');
}

// The value of an option given as "--name VALUE" or "--name=VALUE"; null when it has none.
const char *OptionValue(const char *argument, size_t nameLength, int argc, char **argv, int *i) {
    // The text after the sign may be empty: "--start=" yields an empty string, not null, and it is
    // left to the later checks to refuse it.
    if (argument[nameLength] == '=') {
        return argument + nameLength + 1;
    }
    // Advances the caller's index, so the loop in ParseArguments does not meet the value again as
    // an argument. The next word is taken whatever it looks like: in "--start -5" the value is
    // "-5", which ParseSeconds then refuses as negative.
    return *i + 1 < argc ? argv[++*i] : nullptr;
}

// Fills *arguments from argv[2...]; a usage error's exit status, or -1 to go on.
int ParseArguments(const Command &command, int argc, char **argv, Arguments *arguments) {
    // Set by "--"; from then on every argument is a file name, which is how a name that begins
    // with a dash can be given.
    bool optionsEnded = false;
    for (int i = 2; i < argc; i++) {
        const char *argument = argv[i];
        // A lone "-" counts as a file name, not as an option. Files are only collected here; their
        // number is checked after the loop, because options may come before or after them.
        if (optionsEnded || argument[0] != '-' || std::strcmp(argument, "-") == 0) {
            arguments->files.push_back(argument);
            continue;
        }
        if (std::strcmp(argument, "--") == 0) {
            optionsEnded = true;
        } else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
            arguments->help = true;
        } else if (std::strcmp(argument, "--verbose") == 0) {
            arguments->verbose = true;
        } else if ((command.options & (kJsonOption | kPacketsOptions)) &&
                   std::strcmp(argument, "--json") == 0) {
            // Reached for info, properties and packets. For the other commands the same word falls
            // through to the unknown option error.
            arguments->json = true;
        } else if ((command.options & kPacketsOptions) &&
                   std::strcmp(argument, "--key-frame") == 0) {
            arguments->keyFrame = true;
        } else if ((command.options & kPacketsOptions) &&
                   (IsValueOption(argument, "--start") || IsValueOption(argument, "--stop"))) {
            // The branch is entered only when one of the two names matched, so not being "--start"
            // means "--stop". When an option is repeated, the last value wins.
            const bool start = IsValueOption(argument, "--start");
            const char *name = start ? "--start" : "--stop";
            const char *value = OptionValue(argument, std::strlen(name), argc, argv, &i);
            if (value == nullptr) {
                return UsageError(command.usage, std::string(name) + " needs a number of seconds");
            }
            (start ? arguments->start : arguments->stop) = value;
        } else if ((command.options & kPacketsOptions) && IsValueOption(argument, "--dump")) {
            const char *value = OptionValue(argument, std::strlen("--dump"), argc, argv, &i);
            // An empty directory is refused here, because RunPacketsCommand passes an empty
            // dumpDirectory to mean that no dump was asked for, and the option would otherwise be
            // dropped without a word.
            if (value == nullptr || *value == '\0') {
                return UsageError(command.usage, "--dump needs a directory");
            }
            arguments->dump = value;
        } else if ((command.options & kPacketsOptions) &&
                   (IsValueOption(argument, "--video-track") ||
                    IsValueOption(argument, "--audio-track"))) {
            const bool video = IsValueOption(argument, "--video-track");
            const char *name = video ? "--video-track" : "--audio-track";
            const char *value = OptionValue(argument, std::strlen(name), argc, argv, &i);
            if (value == nullptr) {
                return UsageError(command.usage, std::string(name) + " needs a track id");
            }
            (video ? arguments->videoTrack : arguments->audioTrack) = value;
        } else {
            // Also catches options that belong to another command, such as "info --start 5", since
            // the branches above test the command's option bits first.
            return UsageError(command.usage, std::string("unknown option ") + argument);
        }
    }
    // Help is acted on after the loop and before the files are counted, so "info --help" needs no
    // FILE. An unknown option beside it still ends in a usage error, because the loop has returned
    // by then.
    if (arguments->help) {
        return -1;
    }
    if (command.takesFile && arguments->files.size() != 1) {
        return UsageError(command.usage,
                          arguments->files.empty() ? "no FILE given" : "more than one FILE given");
    }
    if (!command.takesFile && !arguments->files.empty()) {
        return UsageError(command.usage, std::string(command.name) + " takes no FILE");
    }
    return -1;
}

int RunInfoCommand(const Arguments &arguments) {
    InfoOptions options;
    // front() needs a non-empty list; ParseArguments has made sure of exactly one file, since the
    // info row in kCommands sets takesFile. The same holds for packets and properties.
    options.path = arguments.files.front();
    options.json = arguments.json;
    options.verbose = arguments.verbose;
    return RunInfo(options);
}

int RunPacketsCommand(const Arguments &arguments) {
    PacketsOptions options;
    options.path = arguments.files.front();
    options.json = arguments.json;
    options.keyFrame = arguments.keyFrame;
    options.verbose = arguments.verbose;
    // Whether a position was given is kept apart from its value, because 0 is a valid position:
    // "--start 0" sets hasStart with a start of 0, which differs from giving no start.
    options.hasStart = arguments.start != nullptr;
    options.hasStop = arguments.stop != nullptr;
    options.dumpDirectory = arguments.dump != nullptr ? arguments.dump : "";
    // Each value is parsed only when its option was given, so an absent option leaves the field at
    // the default that PacketsOptions has. Errors are reported before RunPackets is called, so a
    // bad number never starts playback.
    if ((options.hasStart && !ParseSeconds(arguments.start, &options.start)) ||
        (options.hasStop && !ParseSeconds(arguments.stop, &options.stop))) {
        return UsageError(kPacketsUsage, "--start and --stop take a number of seconds, 0 or more");
    }
    // Follows the same pattern as the times: a track not chosen on the command line keeps its
    // default, and one that does not parse ends the command here.
    if ((arguments.videoTrack != nullptr &&
         !ParseTrackId(arguments.videoTrack, &options.videoTrack)) ||
        (arguments.audioTrack != nullptr &&
         !ParseTrackId(arguments.audioTrack, &options.audioTrack))) {
        return UsageError(kPacketsUsage,
                          "--video-track and --audio-track take a track id, 0 to 255");
    }
    return RunPackets(options);
}

int RunPropertiesCommand(const Arguments &arguments) {
    PropertiesOptions options;
    options.path = arguments.files.front();
    options.json = arguments.json;
    return RunProperties(options);
}

// The parameter is unnamed because registration needs nothing from the command line; it is there
// to fit the signature of Command::run. The three functions after this one differ only in the
// action they pass.
int RunRegister(const Arguments &) {
    return RunRegistration(RegistrationAction::kRegister);
}

int RunUnregister(const Arguments &) {
    return RunRegistration(RegistrationAction::kUnregister);
}

int RunInstall(const Arguments &) {
    return RunRegistration(RegistrationAction::kInstall);
}

int RunUninstall(const Arguments &) {
    return RunRegistration(RegistrationAction::kUninstall);
}

int RunRegistryCommand(const Arguments &) {
    return RunRegistry();
}

// RunCommandLine searches this table from top to bottom by exact name. A row ties a name to its
// usage text, accepted options, file rule and function, so adding a command takes a row here and
// its line in kUsage.
const Command kCommands[] = {
    {"info", kInfoUsage, kJsonOption, true, RunInfoCommand},
    {"packets", kPacketsUsage, kPacketsOptions, true, RunPacketsCommand},
    {"properties", kPropertiesUsage, kJsonOption, true, RunPropertiesCommand},
    {"register", kRegisterUsage, kNoOptions, false, RunRegister},
    {"unregister", kUnregisterUsage, kNoOptions, false, RunUnregister},
    {"install", kInstallUsage, kNoOptions, false, RunInstall},
    {"uninstall", kUninstallUsage, kNoOptions, false, RunUninstall},
    {"registry", kRegistryUsage, kNoOptions, false, RunRegistryCommand},
};

int RunCommandLine(int argc, char **argv) {
    // "flvsplit --verbose COMMAND ..." as "flvsplit COMMAND --verbose ...".
    std::vector<char *> words(argv, argv + argc);
    if (words.size() > 1 && std::strcmp(words[1], "--verbose") == 0) {
        std::rotate(words.begin() + 1, words.begin() + 2, words.end());
        // From here argv points into words, which lives until this function returns, so the
        // parsing below may go on using it. argc is unchanged, because the words were only
        // reordered.
        argv = words.data();
    }
    // Catches a missing command. "flvsplit --verbose" on its own still has the option in argv[1]
    // after the step above, and so does a command line that begins with the option twice; both get
    // the general usage on stderr.
    if (argc < 2 || std::strcmp(argv[1], "--verbose") == 0) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const char *name = argv[1];
    // Tested before the table is searched, so these words work without a row of their own. Help
    // that was asked for is a success and goes to stdout, unlike the usage printed for an error.
    if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0 ||
        std::strcmp(name, "help") == 0) {
        std::fputs(kUsage, stdout);
        return kExitSuccess;
    }
    for (const Command &command : kCommands) {
        if (std::strcmp(name, command.name) != 0) {
            continue;
        }
        Arguments arguments;
        const int status = ParseArguments(command, argc, argv, &arguments);
        // ParseArguments answers -1 to go on, so any status from 0 up is an exit status whose
        // message has already been printed.
        if (status >= 0) {
            return status;
        }
        // Answers help before the environment is touched or the command is run, so it works
        // without the filter module.
        if (arguments.help) {
            std::fputs(command.usage, stdout);
            return kExitSuccess;
        }
        // The filter module reads the setting whenever its input connects.
        if (arguments.verbose && !SetProcessEnvironment(LOG_ENVIRONMENT_VARIABLE, "stderr")) {
            // Ends the run instead of going on without the diagnostics the user asked for.
            ReportError("--verbose", "cannot set " + std::string(LOG_ENVIRONMENT_VARIABLE));
            return kExitFailure;
        }
        // Must come after the environment is set, since the command is what brings the filter to
        // life and connects its input.
        return command.run(arguments);
    }
    // Reached when no row matched, as each match returns from inside the loop.
    return UsageError(kUsage, std::string("unknown command \"") + name + "\"");
}

}  // namespace

}  // namespace flvsplit

// Brackets the whole run with COM initialisation. CoUninitialize comes last, after RunCommandLine
// has returned and destroyed its locals, so interface pointers held by a command's own objects are
// released while COM is still up.
int main(int argc, char **argv) {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // S_FALSE, which means COM was already initialised on this thread, counts as success and is
    // balanced by CoUninitialize like S_OK. After a real failure there is nothing to balance, so
    // this path returns without that call.
    if (FAILED(hr)) {
        flvsplit::ReportError("COM", flvsplit::Failure("CoInitializeEx", hr));
        return flvsplit::kExitFailure;
    }
    const int status = flvsplit::RunCommandLine(argc, argv);
    std::fflush(stdout);
    CoUninitialize();
    return status;
}
