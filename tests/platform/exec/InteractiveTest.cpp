// Background loops make way for work a user is waiting on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/exec/CancelToken.hpp"
#include "platform/exec/Executor.hpp"
#include "platform/exec/Interactive.hpp"
#include "platform/exec/TaskGroup.hpp"

using namespace vd::exec;
using namespace std::chrono_literals;

namespace {

// Spins until READY holds (a bound only for a broken build, which would
// otherwise hang the run).
template <typename Ready>
bool reachedInTime(Ready ready) {
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::yield();
    }
    return true;
}

// An interactive scope held on a thread of its own until end() (or the
// object goes): a dictation running elsewhere.
class DictationElsewhere {
public:
    DictationElsewhere()
        : thread_([this] {
              const InteractiveScope dictation;
              made_ = true;
              while (!end_) std::this_thread::yield();
          }) {
        EXPECT_TRUE(reachedInTime([this] { return made_.load(); }));
    }
    ~DictationElsewhere() { end(); }
    void end() {
        end_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> made_{false}, end_{false};
    std::thread thread_;
};

// Keeps EXECUTOR's one worker busy while it lives.
class BusyWorker {
public:
    explicit BusyWorker(Executor& executor) {
        executor.post([this] {
            busy_ = true;
            while (hold_) std::this_thread::yield();
            done_ = true;
        });
        EXPECT_TRUE(reachedInTime([this] { return busy_.load(); }));
    }
    ~BusyWorker() {
        hold_ = false;
        while (!done_) std::this_thread::yield();
    }

private:
    std::atomic<bool> hold_{true}, busy_{false}, done_{false};
};

}  // namespace

TEST(Interactive, ABackgroundLoopStopsBetweenStepsWhileInteractiveWorkRunsAndGoesOnAfter) {
    std::atomic<int> steps{0}, stepsStartedDuringIt{0};
    std::atomic<bool> firstUnderWay{false}, finishFirst{false}, stop{false};
    std::thread loop([&] {
        for (;;) {
            yieldToInteractive();
            if (stop) break;
            if (interactiveWorkRunning()) ++stepsStartedDuringIt;
            if (++steps == 1) {
                firstUnderWay = true;
                while (!finishFirst) std::this_thread::yield();
            }
        }
    });
    ASSERT_TRUE(reachedInTime([&] { return firstUnderWay.load(); }));
    {
        const InteractiveScope dictation;
        // The step under way finishes; the next waits for the dictation.
        finishFirst = true;
        EXPECT_TRUE(reachedInTime([&] { return pausedForInteractive() == 1 || steps > 1; }));
        EXPECT_EQ(pausedForInteractive(), 1);
        EXPECT_EQ(steps.load(), 1) << "a step started while the interactive work ran";
    }
    EXPECT_TRUE(reachedInTime([&] { return steps > 1; })) << "the loop did not go on after the interactive work";
    stop = true;
    loop.join();
    EXPECT_EQ(stepsStartedDuringIt.load(), 0);
    EXPECT_EQ(pausedForInteractive(), 0);
    EXPECT_FALSE(interactiveWorkRunning());
}

TEST(Interactive, TheLoopGoesOnOnlyWhenTheLastOfSeveralScopesEnds) {
    std::atomic<bool> passed{false};
    std::optional<InteractiveScope> first;
    first.emplace();
    DictationElsewhere second;
    std::thread loop([&] {
        EXPECT_TRUE(yieldToInteractive());
        passed = true;
    });
    ASSERT_TRUE(reachedInTime([&] { return pausedForInteractive() == 1 || passed; }));
    first.reset();
    // One scope still lives on the other thread: the loop stays.
    EXPECT_EQ(pausedForInteractive(), 1);
    EXPECT_FALSE(passed.load());
    second.end();
    loop.join();
    EXPECT_TRUE(passed.load());
}

TEST(Interactive, CancellingAStoppedLoopEndsItsWaitAtOnce) {
    CancelToken token;
    std::atomic<bool> cancelled{false};
    const InteractiveScope dictation;
    std::thread loop([&] {
        const CancelScope scope(token);
        try {
            yieldToInteractive();
        } catch (const CancelledError&) {
            cancelled = true;
        }
    });
    ASSERT_TRUE(reachedInTime([&] { return pausedForInteractive() == 1; }));
    token.cancel();
    // Still inside the dictation's scope.
    EXPECT_TRUE(reachedInTime([&] { return cancelled.load(); })) << "the cancel did not end the wait";
    loop.join();
    EXPECT_EQ(pausedForInteractive(), 0);
}

// The recogniser's thread holds the model while it waits for its own decode
// on the executor, and runs queued tasks meanwhile: a background step it
// takes on there must not wait for a dictation that needs that model, nor
// may the dictation's own thread wait for itself.
TEST(Interactive, NeitherTheInteractiveThreadNorATaskRunInsideAWaitStops) {
    {
        std::atomic<bool> done{false}, waited{true};
        std::thread dictating([&] {
            const InteractiveScope dictation;
            waited = yieldToInteractive();
            done = true;
        });
        EXPECT_TRUE(reachedInTime([&] { return done || pausedForInteractive() > 0; }));
        EXPECT_TRUE(done.load()) << "the interactive thread waited for itself";
        dictating.join();
        EXPECT_FALSE(waited.load());
    }

    DictationElsewhere dictating;
    Executor executor({.maxWorkers = 1, .idleTimeout = 50ms, .name = "test"});
    const BusyWorker busy(executor);
    std::atomic<bool> stepDone{false};
    executor.post([&] {
        yieldToInteractive();
        stepDone = true;
    });
    std::thread waiter([&] { EXPECT_TRUE(executor.runPending()); });
    EXPECT_TRUE(reachedInTime([&] { return stepDone || pausedForInteractive() > 0; }));
    EXPECT_TRUE(stepDone.load()) << "a task run inside another's wait stopped for the dictation";
    dictating.end();
    waiter.join();
}

// A group's wait runs its own queued tasks as a worker would: a background
// loop among them still makes way.
TEST(Interactive, AGroupsOwnTaskRunInsideItsWaitStillStops) {
    Executor executor({.maxWorkers = 1, .idleTimeout = 50ms, .name = "test"});
    const BusyWorker busy(executor);
    DictationElsewhere dictating;
    std::atomic<int> got{-1};
    {
        TaskGroup<int> group({.executor = &executor});
        group.spawn([] { return yieldToInteractive() ? 1 : 0; });
        // The only worker is busy: the waiter runs the group's task itself.
        std::thread waiter([&] { got = group.next(); });
        EXPECT_TRUE(reachedInTime([&] { return pausedForInteractive() == 1 || got >= 0; }));
        EXPECT_EQ(pausedForInteractive(), 1) << "the group's task did not stop for the dictation";
        dictating.end();
        waiter.join();
    }
    EXPECT_EQ(got.load(), 1);
}
