// These tests need a real X server: a private Xvfb with a 1024 × 600 screen,
// started before the application connects to it, and a private home.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <iostream>
#include <memory>

#include "app/DesignSystem/ApplicationStyle.hpp"
#include "app/shell/AppDelegate.hpp"
#include "tests/app/firstrun/ScreenCheck.hpp"
#include "tests/support/TempHome.hpp"
#include "tests/support/XvfbServer.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    vd::test::ProcessTempRoot temporaryRoot;
    std::unique_ptr<vd::test::XvfbServer> display;
    try {
        display = std::make_unique<vd::test::XvfbServer>(vd::test::kScreenWidth, vd::test::kScreenHeight);
    } catch (const std::exception& e) {
        std::cerr << "firstrun_tests: " << e.what() << std::endl;
        return 1;
    }
    auto home = std::make_unique<vd::test::TempHome>();
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // No desktop portal or session services: "system" follows the palette.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("WAYLAND_DISPLAY");
    int rc = 0;
    {
        QApplication app(argc, argv);
        vd::app::setApplicationIdentity();
        QApplication::setStyle(new vd::app::ApplicationStyle);
        rc = RUN_ALL_TESTS();
    }
    home.reset();
    display.reset();
    return rc;
}
