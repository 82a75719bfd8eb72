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
#include <cstdio>
#include <functional>
#include <optional>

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

// How long the calling thread has waited, ready to run, for a processor:
// the time other processes' load took from it. Empty where the kernel
// does not say.
inline std::optional<double> readRunQueueWaitMs() {
    std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
    if (!f) return std::nullopt;
    unsigned long long ran = 0, waited = 0;
    const int read = std::fscanf(f, "%llu %llu", &ran, &waited);
    std::fclose(f);
    if (read != 2) return std::nullopt;
    return static_cast<double>(waited) / 1e6;
}

inline double runQueueWaitMs() { return readRunQueueWaitMs().value_or(0); }

// Whether the waits above are known: where they are not, a clock of held
// time counts the machine's load too.
inline bool runQueueWaitKnown() {
    static const bool known = readRunQueueWaitMs().has_value();
    return known;
}

// A clock of the time the calling thread was held, working or waiting on
// something, between its reads: wall time less what it waited, ready, for
// a processor. Read on the thread that started it.
class HeldClock {
public:
    HeldClock() { restart(); }
    void restart() {
        wall_.start();
        waited_ = runQueueWaitMs();
    }
    qint64 elapsedMs() const {
        return std::max<qint64>(0, wall_.elapsed() - static_cast<qint64>(runQueueWaitMs() - waited_));
    }

private:
    QElapsedTimer wall_;
    double waited_ = 0;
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
