// The commands of flvsplit, each returning the program's exit status (see ExitStatus).
#ifndef OSTREL_TOOLS_COMMANDS_H
#define OSTREL_TOOLS_COMMANDS_H

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace flvsplit {

struct InfoOptions {
    std::string path;
    bool json = false;
    bool verbose = false;
};

struct PropertiesOptions {
    std::string path;
    bool json = false;
};

struct PacketsOptions {
    std::string path;
    bool json = false;
    bool hasStart = false;
    REFERENCE_TIME start = 0;
    bool hasStop = false;
    REFERENCE_TIME stop = 0;
    bool keyFrame = false;
    bool verbose = false;
    std::string dumpDirectory;  // empty: no dump
    // The track id each pin is to play; -1 for the file's default track.
    int videoTrack = -1;
    int audioTrack = -1;
};

enum class RegistrationAction { kRegister, kUnregister, kInstall, kUninstall };

// The stream description, the duration and every media type of every output pin.
int RunInfo(const InfoOptions &options);
// The shell's properties of the file, as the module's property handler gives them.
int RunProperties(const PropertiesOptions &options);
// Plays the file once and prints every sample and end of stream of each output pin.
int RunPackets(const PacketsOptions &options);
// Calls the module's registration exports as regsvr32 does.
int RunRegistration(RegistrationAction action);
// Prints the entries of the registry store.
int RunRegistry();

// 100-ns units as seconds with all seven decimals: "-1.0400000".
std::string FormatSeconds(REFERENCE_TIME time);

}  // namespace flvsplit

#endif
