// The dictation tests need a widget application (offscreen), a private home
// and, for the microphone code, the private sound server of Support.cpp.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "tests/app/dictation/Support.hpp"
#include "tests/support/TempHome.hpp"

// Marks this program as a test runner, so the application log keeps no file.
extern "C" {
extern const int vellumox_dadez_test_runner;
const int vellumox_dadez_test_runner = 1;
}

namespace vd::test {
int runTextFieldClient(int argc, char** argv);
int runAccessibilityProbe(const std::string& inserted);
}

int main(int argc, char** argv) {
    // The whole-path and accessibility tests start this program again as
    // the other application (holding a focused text field) and as the
    // accessibility probe.
    if (argc >= 3 && std::string(argv[1]) == "--vd-text-field") return vd::test::runTextFieldClient(argc, argv);
    if (argc >= 3 && std::string(argv[1]) == "--vd-a11y-probe") return vd::test::runAccessibilityProbe(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    auto home = std::make_unique<vd::test::TempHome>();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Dates and times the cards show are checked in one zone and locale.
    setenv("TZ", "UTC", 1);
    tzset();
    // The session bus stays out of the way; the accessibility test finds it here.
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) setenv("VD_TEST_SESSION_BUS", bus, 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Nothing reaches a sound server or display of the developer's session.
    setenv("PULSE_SERVER", vd::test::kNoSoundServer, 1);
    unsetenv("DISPLAY");
    int rc = 0;
    {
        QApplication app(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("vellumox-dadez"));
        QCoreApplication::setApplicationName(QStringLiteral("vellumox-dadez-tests"));
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        rc = RUN_ALL_TESTS();
        vd::test::stopPulse();
    }
    home.reset();
    return rc;
}
