// The shared main of the test executables: every run gets its own temporary
// home so no test reads or writes the real user's settings, models or logs.
#include <gtest/gtest.h>

#include <memory>

#include "tests/support/PulseTestServer.hpp"
#include "tests/support/TempHome.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    vd::test::ProcessTempRoot temporaryRoot;
    auto home = std::make_unique<vd::test::TempHome>();
    const int rc = RUN_ALL_TESTS();
    // Its files are in the temporary root that goes next.
    vd::test::stopSharedPulse();
    home.reset();
    return rc;
}
