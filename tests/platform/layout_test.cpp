// The layouts and values are checked when this compiles; the identifiers here.
#include <gtest/gtest.h>

#include "tests/platform/layout_checks.h"

namespace {

TEST(Layout, IdentifiersHaveTheSdkValues) {
    for (const OstrelGuidCheck &check : kOstrelGuidChecks) {
        EXPECT_TRUE(IsEqualGUID(*check.actual, check.expected)) << check.name;
    }
}

}  // namespace
