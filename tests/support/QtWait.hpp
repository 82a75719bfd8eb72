#pragma once

// Runs the UI thread's events until a condition holds, for tests whose
// work comes back through the event queue.

#include <QCoreApplication>
#include <QElapsedTimer>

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
