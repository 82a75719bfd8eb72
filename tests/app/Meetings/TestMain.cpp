// The meetings tests need a widget application (offscreen), a private home,
// and, for the capture code, the private sound server of MeetingsSupport.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <memory>

#include "tests/app/Meetings/MeetingsSupport.hpp"
#include "tests/support/TempHome.hpp"

// The test-runner mark that keeps the application log from writing a file
// comes with the shell's test support, linked into this program too.

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    auto home = std::make_unique<vd::test::TempHome>();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Nothing reaches a sound server or display of the developer's session.
    setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1);
    unsetenv("DISPLAY");
    int rc = 0;
    {
        QApplication app(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("vellumox-dadez"));
        QCoreApplication::setApplicationName(QStringLiteral("vellumox-dadez-tests"));
        rc = RUN_ALL_TESTS();
        vd::test::stopMeetingServers();
    }
    home.reset();
    return rc;
}
