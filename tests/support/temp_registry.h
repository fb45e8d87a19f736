// A private native registry store for one test: while the object lives, OSTREL_REGISTRY names a
// store in a fresh temporary directory, and the registry's fault hooks are reset at both ends.
// Native build only; header-only, so any test linked with the native platform can use it.
#ifndef OSTREL_TESTS_SUPPORT_TEMP_REGISTRY_H
#define OSTREL_TESTS_SUPPORT_TEMP_REGISTRY_H

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/native/registry.h"

namespace fixture {

class TempRegistry {
public:
    TempRegistry() {
        char pattern[] = "/tmp/ostrel-registry-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            directory_ = pattern;
            path_ = directory_ + "/registry";
        } else {
            path_ = "/dev/null/registry";  // fails every call rather than reach the user's store
        }
        setenv("OSTREL_REGISTRY", path_.c_str(), 1);
        OstrelRegistryResetFaults();
    }

    ~TempRegistry() {
        OstrelRegistryResetFaults();
        unsetenv("OSTREL_REGISTRY");
        if (!directory_.empty()) {
            std::string command = "rm -rf '" + directory_ + "'";
            (void)system(command.c_str());
        }
    }

    TempRegistry(const TempRegistry &) = delete;
    TempRegistry &operator=(const TempRegistry &) = delete;

    // False when no temporary directory could be made; every registry call then fails.
    bool ok() const { return !directory_.empty(); }
    const std::string &directory() const { return directory_; }
    const std::string &path() const { return path_; }

    // The store file as text; empty before the first change.
    std::string Contents() const { return ReadFile(path_); }

    static std::string ReadFile(const std::string &path) {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

private:
    std::string directory_;
    std::string path_;
};

}  // namespace fixture

#endif  // OSTREL_TESTS_SUPPORT_TEMP_REGISTRY_H
