#pragma once

// A UI timer's pulse, for tests that work must never stand the window still.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <utility>

#include "tests/support/UiStall.hpp"

namespace vd::app::shots::test {

// Counts the UI thread's turns while it lives: the longest stretch without
// one is how long the window would have stood still. A stretch leaves out
// the time the thread stood ready while other processes had the
// processors: a loaded machine stands every program still, where work on
// the UI thread, or a wait on something, stands this one still on its own.
class UiPulse {
public:
    UiPulse() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        clock_.start();
        timer_.start();
    }
    void tick() {
        const qint64 gap = std::max<qint64>(0, sinceLast_.elapsedMs() - std::exchange(excused_, 0));
        sinceLast_.restart();
        if (gap > longest_) {
            second_ = longest_;
            longest_ = gap;
        } else {
            second_ = std::max(second_, gap);
        }
    }
    qint64 longestStill() {
        tick();
        return longest_;
    }
    // The longest stretch but one: a busy machine may still stand any
    // process still once (its host taking the processor, its pages read
    // back), where work done on the UI thread stands it still each time
    // that work runs.
    qint64 stillButOnce() {
        tick();
        return second_;
    }
    qint64 elapsed() const { return clock_.elapsed(); }
    // Leaves MS out of the stretch under way: work a fake stands for that
    // the desktop's own service does as long, whoever's program asks it.
    void excuse(qint64 ms) { excused_ += ms; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    vd::test::HeldClock sinceLast_;
    qint64 longest_ = 0;
    qint64 second_ = 0;
    qint64 excused_ = 0;
};

}  // namespace vd::app::shots::test
