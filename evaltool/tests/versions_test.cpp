/*
 * Checks that queryLibraryIdentity reads a library's version and build id through that library's
 * own entry points, and gives "(null)" for both when either is missing.
 */
#include <gtest/gtest.h>

#include "versions.h"

namespace {

using evaltool::queryLibraryIdentity;

TEST(Versions, ALibraryAnswersThroughItsOwnEntryPoints) {
    for (const char* name : {"oslib", "loglib", "cmdlib", "approxlib", "neurolib", "modelapi", "celladdin"}) {
        auto identity = queryLibraryIdentity(name, {KV_LIB_DIR});
        EXPECT_EQ(identity.version, "3.04.0") << name;
        EXPECT_EQ(identity.buildId, "963ad035") << name;
    }
}

TEST(Versions, MissingLibraryOrEntryPointsGiveNull) {
    auto missing = queryLibraryIdentity("nosuchlibrary", {KV_LIB_DIR});
    EXPECT_EQ(missing.version, "(null)");
    EXPECT_EQ(missing.buildId, "(null)");

    // Its dependency oslib has the entry points; the library itself does not.
    auto anonymous = queryLibraryIdentity("anonymous_testlib", {"/no/such/dir", TEST_LIB_DIR});
    EXPECT_EQ(anonymous.version, "(null)");
    EXPECT_EQ(anonymous.buildId, "(null)");
}

}  // namespace
