#pragma once

#include <QCoreApplication>

namespace vd::test {

// The one application object of a test program without widgets, made on
// first use.
inline QCoreApplication& coreApp() {
    static QCoreApplication* app = [] {
        static int argc = 1;
        static char name[] = "core_tests";
        static char* argv[] = {name, nullptr};
        return new QCoreApplication(argc, argv);
    }();
    return *app;
}

}  // namespace vd::test
