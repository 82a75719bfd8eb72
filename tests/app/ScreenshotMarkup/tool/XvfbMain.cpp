// The main of the screenshot tool's tests: a private home and, where Xvfb
// is installed, a private X server the application runs on (xcb), so the
// overlay, the card and the clipboard meet a real display; offscreen
// otherwise (the X11 cases then skip).
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <memory>

#include "tests/support/PulseTestServer.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/XvfbServer.hpp"

extern "C" __attribute__((weak)) const int vellumox_dadez_test_runner = 1;

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    vd::test::ProcessTempRoot temporaryRoot;
    auto home = std::make_unique<vd::test::TempHome>();
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("PULSE_SERVER", vd::test::kNoSoundServer, 1);
    unsetenv("DISPLAY");
    std::unique_ptr<vd::test::XvfbServer> display;
    if (vd::test::XvfbServer::installed()) display = std::make_unique<vd::test::XvfbServer>(1280, 800);
    setenv("QT_QPA_PLATFORM", display ? "xcb" : "offscreen", 1);
    int rc = 0;
    {
        QApplication app(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("vellumox-dadez"));
        QCoreApplication::setApplicationName(QStringLiteral("vellumox-dadez-tests"));
        rc = RUN_ALL_TESTS();
        vd::test::stopSharedPulse();
    }
    display.reset();
    home.reset();
    return rc;
}
