// flvsplit register, unregister, install, uninstall and registry: the module's registration
// exports called as regsvr32 calls them, and the registry entries they leave.
#include <cstdio>

#include "tools/commands.h"
#include "tools/filter_module.h"
#include "tools/session.h"
#include "tools/system.h"

namespace flvsplit {

// Loads the module before anything else, so a module that cannot be loaded ends the command with
// the registry untouched. After that the HRESULT of the chosen export decides the exit status.
int RunRegistration(RegistrationAction action) {
    FilterModule module;
    std::string error;
    if (!module.Load(&error)) {
        ReportError(module.Path(), "cannot load the filter module: " + error);
        return kExitFailure;
    }
    // The two DllInstall actions get their parent keys first, because the export writes file-type
    // entries below them; plain registration goes straight to its export.
    if (action == RegistrationAction::kInstall || action == RegistrationAction::kUninstall) {
        if (!ProvideDirectShowKeys(&error)) {
            ReportError("registry", error);
            return kExitFailure;
        }
    }
    const char *name = nullptr;
    HRESULT hr = E_UNEXPECTED;
    switch (action) {
        case RegistrationAction::kRegister:
            name = "DllRegisterServer";
            hr = module.RegisterServer();
            break;
        case RegistrationAction::kUnregister:
            name = "DllUnregisterServer";
            hr = module.UnregisterServer();
            break;
        case RegistrationAction::kInstall:
            name = "DllInstall(TRUE)";
            hr = module.Install(TRUE);
            break;
        case RegistrationAction::kUninstall:
            name = "DllInstall(FALSE)";
            hr = module.Install(FALSE);
            break;
    }
    // FAILED looks at the sign of the HRESULT, so a success code other than S_OK, such as S_FALSE,
    // still counts as success.
    if (FAILED(hr)) {
        ReportError(module.Path(), Failure(name, hr));
        return kExitFailure;
    }
    std::printf("%s in %s succeeded\n", name, module.Path().c_str());
    return kExitSuccess;
}

int RunRegistry() {
    std::string text;
    std::string location;
    std::string error;
    if (!ReadRegistryStore(&text, &location, &error)) {
        // An empty location would leave the error line without a subject, so the word registry
        // stands in for it.
        ReportError(location.empty() ? "registry" : location, error);
        return kExitFailure;
    }
    // fputs prints the text as it is: a percent sign in an entry is not taken for a format, and no
    // newline is added.
    std::fputs(text.c_str(), stdout);
    return kExitSuccess;
}

}  // namespace flvsplit
