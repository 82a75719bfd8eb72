#pragma once

// How long the UI thread is held while some work runs: a 1 ms timer beats
// through the wait, and the longest gap between its beats is the longest
// the user would have waited for a click to be answered. The wait is the
// event loop as the program runs it, asleep until something comes, so work
// handed to the UI thread piece by piece is taken piece by piece, as it is
// in the program, rather than gathered while a poll sleeps.

#include <time.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace vd::test {

struct UiStall {
    double longestMs = 0;  // the longest gap between beats, less the beat itself
    // The most of its own time the UI thread spent between two beats: the
    // longest it was held by work, which other processes' load does not
    // lengthen as it lengthens the gaps.
    double longestBusyMs = 0;
    double doneMs = 0;     // from START until DONE held
    double cpuMs = 0;      // the UI thread's own time from START until DONE held
    bool done = false;
};

inline double uiThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Runs START on the UI thread, then the event loop until DONE holds (at
// most TIMEOUT_MS), and SETTLE_MS more so that what the delivery itself
// held is counted. START's own time counts whole.
inline UiStall watchUiThread(const std::function<void()>& start, const std::function<bool()>& done,
                             int timeoutMs = 120000, int settleMs = 50) {
    QElapsedTimer clock;
    clock.start();
    const double cpuStart = uiThreadCpuMs();
    qint64 last = clock.nsecsElapsed();
    double lastCpu = cpuStart;
    UiStall stall;
    const auto beat = [&] {
        const double cpu = uiThreadCpuMs();
        stall.longestBusyMs = std::max(stall.longestBusyMs, cpu - lastCpu);
        lastCpu = cpu;
    };
    QEventLoop loop;
    bool settling = false;
    QTimer pulse;
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        stall.longestMs = std::max(stall.longestMs, (now - last) / 1e6 - 1);
        last = now;
        beat();
        if (!settling && done()) {
            stall.done = true;
            stall.doneMs = now / 1e6;
            stall.cpuMs = uiThreadCpuMs() - cpuStart;
            loop.quit();
        }
    });
    pulse.start(1);
    start();
    stall.longestMs = std::max(stall.longestMs, (clock.nsecsElapsed() - last) / 1e6);
    last = clock.nsecsElapsed();
    beat();
    if (done()) {
        stall.done = true;
        stall.doneMs = clock.nsecsElapsed() / 1e6;
        stall.cpuMs = uiThreadCpuMs() - cpuStart;
    } else {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!stall.done) stall.doneMs = clock.nsecsElapsed() / 1e6;
    settling = true;
    QEventLoop settle;
    QTimer::singleShot(settleMs, &settle, &QEventLoop::quit);
    settle.exec();
    return stall;
}

}  // namespace vd::test
