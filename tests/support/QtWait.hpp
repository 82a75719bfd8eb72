#pragma once

// Runs the UI thread's events until a condition holds, for tests whose
// work comes back through the event queue.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <functional>

namespace vd::test {

// Whether DONE came to hold within TIMEOUT_MS.
inline bool processEventsUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

}  // namespace vd::test

// Waits up to TIMEOUT_MS for CONDITION, running the UI thread's events and
// deferred deletions, and fails the test (and ends it) when it never holds.
// Qt's own QTRY_ macros fail only under QTest::qExec: under gtest a failed
// one ended the test quietly, and it passed.
#define VD_WAIT_TRUE(condition, timeoutMs) \
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(condition); }, (timeoutMs))) << #condition

// Waits as VD_WAIT_TRUE until ACTUAL equals EXPECTED, and fails the test
// with both values when it never does.
#define VD_WAIT_EQ(actual, expected, timeoutMs)                                                  \
    do {                                                                                         \
        (void)QTest::qWaitFor([&] { return (actual) == (expected); }, (timeoutMs));              \
        ASSERT_EQ(actual, expected);                                                             \
    } while (0)

// Waits as VD_WAIT_EQ until ACTUAL has equalled EXPECTED for HOLD_MS in a
// row: for a count that work still under way may change again (an earlier
// request finishing after a later one), where one look that matches can
// come before the last change.
#define VD_WAIT_STEADY_EQ(actual, expected, holdMs, timeoutMs)                                   \
    do {                                                                                         \
        QElapsedTimer vdSteadyTotal;                                                             \
        vdSteadyTotal.start();                                                                   \
        QElapsedTimer vdSteadyHeld;                                                              \
        bool vdSteadyMatching = false;                                                           \
        while (vdSteadyTotal.elapsed() < (timeoutMs)) {                                          \
            if ((actual) == (expected)) {                                                        \
                if (!vdSteadyMatching) vdSteadyHeld.start();                                     \
                vdSteadyMatching = true;                                                         \
                if (vdSteadyHeld.elapsed() >= (holdMs)) break;                                   \
            } else {                                                                             \
                vdSteadyMatching = false;                                                        \
            }                                                                                    \
            QTest::qWait(10);                                                                    \
        }                                                                                        \
        ASSERT_TRUE(vdSteadyMatching && vdSteadyHeld.elapsed() >= (holdMs))                      \
            << #actual " never held " << (expected) << " for " << (holdMs) << " ms; last "       \
            << (actual);                                                                         \
    } while (0)
