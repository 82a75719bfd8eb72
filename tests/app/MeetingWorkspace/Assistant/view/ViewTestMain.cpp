/*
 * Parses GoogleTest's flags first, then hands the whole run to runOnPrivateDisplay as a callback.
 */
#include <gtest/gtest.h>

#include "tests/support/XvfbMain.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return vd::test::runOnPrivateDisplay(argc, argv, "meetingworkspace_assistant_view_tests",
                                         [] { return RUN_ALL_TESTS(); });
}
