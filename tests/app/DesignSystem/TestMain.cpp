// The design-system tests need a widget application; it runs offscreen with
// its own temporary home, so settings land in a private folder.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <memory>

#include "tests/support/TempHome.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    vd::test::ProcessTempRoot temporaryRoot;
    auto home = std::make_unique<vd::test::TempHome>();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // No desktop portal: "system" then follows the palette, the same everywhere.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    int rc = 0;
    {
        QApplication app(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("vellumox-dadez"));
        QCoreApplication::setApplicationName(QStringLiteral("vellumox-dadez-tests"));
        rc = RUN_ALL_TESTS();
    }
    home.reset();
    return rc;
}
