// The main of the test executables that need a widget application
// (offscreen): a private home, no sound server or display of the
// developer's session, and the shared private sound server (started by the
// tests that need it) stopped at the end.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <memory>

#include "tests/support/PulseTestServer.hpp"
#include "tests/support/QtMacroGuard.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/XvfbServer.hpp"

// Marks this program as a test runner, so the application log keeps no file
// (weak: a test support source linked beside it may mark it too).
extern "C" __attribute__((weak)) const int vellumox_dadez_test_runner = 1;

// An executable whose tests start it again as a helper program (another
// application, a probe) defines this: it runs the helper the arguments ask
// for and returns its exit status, or -1 when they ask for none.
extern "C" __attribute__((weak)) int vd_test_helper_program(int argc, char** argv);

// An executable whose tests need a real display (focus, grabs, the
// clipboard as other programs see it) defines this: its application then
// runs on a private Xvfb server (xcb) where one is installed.
extern "C" {
__attribute__((weak)) extern const int vd_test_wants_x_display;
}

int main(int argc, char** argv) {
    if (vd_test_helper_program) {
        const int status = vd_test_helper_program(argc, argv);
        if (status >= 0) return status;
    }
    ::testing::InitGoogleTest(&argc, argv);
    vd::test::ProcessTempRoot temporaryRoot;
    auto home = std::make_unique<vd::test::TempHome>();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The session bus stays out of the tests' way; the few that need one
    // start a bus of their own (ownSessionBus).
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Nothing reaches a sound server or display of the developer's session.
    setenv("PULSE_SERVER", vd::test::kNoSoundServer, 1);
    unsetenv("DISPLAY");
    std::unique_ptr<vd::test::XvfbServer> display;
    if (&vd_test_wants_x_display && vd::test::XvfbServer::installed()) {
        display = std::make_unique<vd::test::XvfbServer>(1280, 800);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    int rc = 0;
    {
        QApplication app(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("vellumox-dadez"));
        QCoreApplication::setApplicationName(QStringLiteral("vellumox-dadez-tests"));
        const auto& qtMacros = vd::test::QtMacroGuard::install();
        rc = RUN_ALL_TESTS();
        if (qtMacros.failed()) rc = 1;
        vd::test::stopSharedPulse();
    }
    display.reset();
    home.reset();
    return rc;
}
