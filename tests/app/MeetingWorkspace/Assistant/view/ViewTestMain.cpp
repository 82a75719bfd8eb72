#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <iostream>
#include <memory>

#include "tests/support/TempHome.hpp"
#include "tests/support/XvfbServer.hpp"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    vd::test::ProcessTempRoot temporaryRoot;
    std::unique_ptr<vd::test::XvfbServer> display;
    try {
        display = std::make_unique<vd::test::XvfbServer>(1280, 800);
    } catch (const std::exception& e) {
        std::cerr << "meetingworkspace_assistant_view_tests: " << e.what() << std::endl;
        return 1;
    }
    auto home = std::make_unique<vd::test::TempHome>();
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");
    int rc = 0;
    {
        QApplication app(argc, argv);
        rc = RUN_ALL_TESTS();
    }
    home.reset();
    display.reset();
    return rc;
}
