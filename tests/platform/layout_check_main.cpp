// Built by the Windows cross build: compiling it proves the layouts and values in
// layout_checks.h against the SDK headers, linking it proves every identifier exists in the
// import libraries, and running it (under Wine) compares their values.
#include <cstdio>

#include "tests/platform/layout_checks.h"

int main() {
    int wrong = 0;
    for (const OstrelGuidCheck &check : kOstrelGuidChecks) {
        if (!IsEqualGUID(*check.actual, check.expected)) {
            std::printf("wrong value: %s\n", check.name);
            ++wrong;
        }
    }
    return wrong == 0 ? 0 : 1;
}
