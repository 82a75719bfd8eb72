// The main of the widget tests that need a real X server: a private Xvfb
// started before the application connects to it, and a private home.
#include <gtest/gtest.h>

#include "tests/support/QtMacroGuard.hpp"
#include "tests/support/XvfbMain.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return vd::test::runOnPrivateDisplay(argc, argv, argv[0], [] {
        const auto& qtMacros = vd::test::QtMacroGuard::install();
        const int rc = RUN_ALL_TESTS();
        return qtMacros.failed() ? 1 : rc;
    });
}
