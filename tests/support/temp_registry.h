// A private native registry store for one test: while the object lives, OSTREL_REGISTRY names a
// store in a fresh temporary directory, and the registry's fault hooks are reset at both ends.
// Native build only; header-only, so any test linked with the native platform can use it.
#ifndef OSTREL_TESTS_SUPPORT_TEMP_REGISTRY_H
#define OSTREL_TESTS_SUPPORT_TEMP_REGISTRY_H

#include <stdlib.h>

#include <string>

#include "platform/native/registry.h"
#include "tests/support/files.h"

namespace fixture {

class TempRegistry {
public:
    TempRegistry() {
        // Without a directory every call fails rather than reach the user's store.
        path_ = directory_.ok() ? directory_.File("registry") : "/dev/null/registry";
        setenv("OSTREL_REGISTRY", path_.c_str(), 1);
        OstrelRegistryResetFaults();
    }

    ~TempRegistry() {
        OstrelRegistryResetFaults();
        unsetenv("OSTREL_REGISTRY");
    }

    TempRegistry(const TempRegistry &) = delete;
    TempRegistry &operator=(const TempRegistry &) = delete;

    // False when no temporary directory could be made; every registry call then fails.
    bool ok() const { return directory_.ok(); }
    const std::string &directory() const { return directory_.path(); }
    const std::string &path() const { return path_; }

    // The store file as text; empty before the first change.
    std::string Contents() const { return ReadWholeFile(path_); }

private:
    ScratchDirectory directory_{"ostrel-registry"};
    std::string path_;
};

}  // namespace fixture

#endif  // OSTREL_TESTS_SUPPORT_TEMP_REGISTRY_H
