#pragma once

// The main of a widget test or benchmark that needs a real X server: a
// private Xvfb, a private home, Qt on xcb, and BODY run inside the
// application. A display that cannot start fails the run with its reason.

#include <QApplication>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>

#include "tests/support/TempHome.hpp"
#include "tests/support/XvfbServer.hpp"

namespace vd::test {

inline int runOnPrivateDisplay(int argc, char** argv, const char* name, const std::function<int()>& body) {
    ProcessTempRoot temporaryRoot;
    std::unique_ptr<XvfbServer> display;
    try {
        display = std::make_unique<XvfbServer>(1280, 800);
    } catch (const std::exception& e) {
        std::cerr << name << ": " << e.what() << std::endl;
        return 1;
    }
    auto home = std::make_unique<TempHome>();
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");
    int rc = 0;
    {
        QApplication app(argc, argv);
        rc = body();
    }
    home.reset();
    display.reset();
    return rc;
}

}  // namespace vd::test
