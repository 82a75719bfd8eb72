#pragma once

// A window manager started for a Qt test: one that answers may still be
// taking over the screen, and a window shown then can stay unmapped, so a
// small window is shown until the manager has mapped it.

#include <QTest>
#include <QWidget>

#include <sys/types.h>

#include "tests/support/XvfbServer.hpp"

namespace vd::test {

inline pid_t startWindowManagerForQt() {
    const pid_t manager = startWindowManager();
    QWidget probe;
    probe.resize(40, 40);
    for (int attempt = 0; attempt < 5 && !probe.isVisible(); ++attempt) {
        probe.show();
        if (QTest::qWaitForWindowExposed(&probe, 1000)) break;
        probe.hide();
    }
    return manager;
}

}  // namespace vd::test
