#pragma once

#include <QApplication>
#include <cstdlib>

namespace vd::test {

// The one QApplication of the test program, made on first use on the
// offscreen platform.
inline QApplication& qtApp() {
    static QApplication* app = [] {
        if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "shell_tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

}  // namespace vd::test
