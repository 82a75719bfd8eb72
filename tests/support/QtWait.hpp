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
