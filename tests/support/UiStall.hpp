#pragma once

// How long the UI thread is held while some work runs: a 1 ms timer beats
// through the wait, and the longest gap between its beats is the longest
// the user would have waited for a click to be answered.

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace vd::test {

struct UiStall {
    double longestMs = 0;  // the longest gap between beats, less the beat itself
    double doneMs = 0;     // from START until DONE held
    bool done = false;
};

// Runs START on the UI thread, then the event loop until DONE holds (at
// most TIMEOUT_MS), and SETTLE_MS more so that what the delivery itself
// held is counted. START's own time counts whole.
inline UiStall watchUiThread(const std::function<void()>& start, const std::function<bool()>& done,
                             int timeoutMs = 120000, int settleMs = 50) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    UiStall stall;
    QTimer pulse;
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        stall.longestMs = std::max(stall.longestMs, (now - last) / 1e6 - 1);
        last = now;
    });
    pulse.start(1);
    start();
    stall.longestMs = std::max(stall.longestMs, (clock.nsecsElapsed() - last) / 1e6);
    last = clock.nsecsElapsed();
    stall.done = QTest::qWaitFor(done, timeoutMs);
    stall.doneMs = clock.nsecsElapsed() / 1e6;
    QTest::qWait(settleMs);
    return stall;
}

}  // namespace vd::test
