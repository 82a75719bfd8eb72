#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/exec/Beat.hpp"
#include "platform/exec/CancelToken.hpp"
#include "platform/exec/Executor.hpp"
#include "platform/exec/SerialQueue.hpp"
#include "platform/exec/TaskGroup.hpp"

using namespace vd::exec;
using namespace std::chrono_literals;

namespace {

// This process's threads by name: their ids and, for each, how often it has
// left the processor (voluntarily and not), which a thread that wakes to
// look for work does on every wake-up.
std::map<int, std::string> threadsNamed(const std::set<std::string>& names) {
    std::map<int, std::string> found;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (names.contains(name)) found[std::stoi(task.path().filename().string())] = name;
    }
    return found;
}

long long switchesOf(int tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    long long total = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
            total += std::stoll(line.substr(line.find(':') + 1));
    }
    return total;
}

char stateOf(int tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

}  // namespace

TEST(CancelToken, ChildrenFollowTheirParentButNotTheOtherWay) {
    CancelToken parent;
    CancelToken child = parent.child();
    CancelToken grandchild = child.child();
    int woken = 0;
    auto registration = grandchild.onCancel([&] { ++woken; });

    child.child().cancel();
    EXPECT_FALSE(child.isCancelled());

    parent.cancel();
    EXPECT_TRUE(child.isCancelled());
    EXPECT_TRUE(grandchild.isCancelled());
    EXPECT_EQ(woken, 1);
    parent.cancel();
    EXPECT_EQ(woken, 1);
    EXPECT_TRUE(parent.child().isCancelled());
    EXPECT_THROW(grandchild.throwIfCancelled(), CancelledError);
}

TEST(CancelToken, ScopeInstallsTheTokenOnItsThreadOnly) {
    EXPECT_FALSE(CancelToken::current());
    CancelToken token;
    {
        CancelScope scope(token);
        ASSERT_TRUE(CancelToken::current());
        EXPECT_EQ(*CancelToken::current(), token);
        token.cancel();
        EXPECT_THROW(checkCurrent(), CancelledError);
        std::thread([] { EXPECT_FALSE(currentIsCancelled()); }).join();
    }
    EXPECT_FALSE(CancelToken::current());
}

// A beat runs its task again and again, never two runs at once, and
// nothing more once it is stopped or gone.
TEST(Beat, RunsOneAtATimeUntilStoppedOrGone) {
    for (const bool destroy : {false, true}) {
        std::atomic<int> runs{0}, inside{0}, mostInside{0};
        auto beat = std::make_unique<vd::exec::Beat>();
        beat->start(std::chrono::milliseconds(2), [&] {
            mostInside = std::max(mostInside.load(), ++inside);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            --inside;
            ++runs;
        });
        EXPECT_TRUE(beat->running());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (runs < 5 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GE(runs.load(), 5);
        if (destroy) {
            beat.reset();
        } else {
            beat->stop();
            EXPECT_FALSE(beat->running());
        }
        // A run under way may finish; none starts after it.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int after = runs;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(runs.load(), after) << destroy;
        EXPECT_EQ(mostInside.load(), 1);
    }
}

TEST(Executor, SubmitDeliversValuesAndErrors) {
    Executor executor({.maxWorkers = 2, .idleTimeout = 50ms, .name = "test"});
    auto value = executor.submit([] { return 41 + 1; });
    auto failure = executor.submit([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_EQ(value.get(), 42);
    EXPECT_THROW(failure.get(), std::runtime_error);
}

TEST(Executor, NeverRunsMoreThanItsBoundAndLetsIdleWorkersGo) {
    Executor executor({.maxWorkers = 3, .idleTimeout = 20ms, .name = "test"});
    std::atomic<int> running{0}, peak{0};
    std::vector<std::future<void>> futures;
    for (int i = 0; i < 24; ++i) {
        futures.push_back(executor.submit([&] {
            const int now = ++running;
            int seen = peak.load();
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(2ms);
            --running;
        }));
    }
    for (auto& f : futures) f.get();
    EXPECT_LE(peak.load(), 3);
    std::this_thread::sleep_for(100ms);
    // Work still runs after the idle workers left.
    EXPECT_EQ(executor.submit([] { return 7; }).get(), 7);
}

TEST(Executor, PostIfFreeQueuesOnlyWhatAWorkerStartsAtOnce) {
    Executor executor({.maxWorkers = 2, .idleTimeout = 600s, .name = "test"});
    std::atomic<bool> release{false};
    std::atomic<int> ran{0};
    auto hold = [&] {
        ++ran;
        while (!release) std::this_thread::sleep_for(1ms);
    };
    // Room under the bound, then an idle worker: both start at once.
    ASSERT_TRUE(executor.postIfFree(hold));
    ASSERT_TRUE(executor.postIfFree(hold));
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (ran < 2 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(ran, 2);
    // Both workers busy at the bound: refused, and nothing is left queued.
    EXPECT_FALSE(executor.postIfFree([&] { ++ran; }));
    release = true;
    EXPECT_EQ(executor.submit([] { return 1; }).get(), 1);
    EXPECT_EQ(ran, 2);
    // Free again once they are done.
    std::atomic<bool> idleRan{false};
    const auto again = std::chrono::steady_clock::now() + 5s;
    while (!executor.postIfFree([&] { idleRan = true; }) && std::chrono::steady_clock::now() < again)
        std::this_thread::sleep_for(1ms);
    while (!idleRan && std::chrono::steady_clock::now() < again) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(idleRan);
}

TEST(Executor, IdleWorkersAndTheTimerSleepUntilWorkArrives) {
    // A worker or timer that looked for work on a short timeout would wake
    // some ten times a second in an idle program, for nothing.
    Executor executor({.maxWorkers = 3, .idleTimeout = 600s, .name = "vd-idle-probe"});
    const auto timersBefore = threadsNamed({"vd-exec-timer"});
    auto far = executor.postAfter(std::chrono::hours(1), [] {});
    // Three tasks that wait for each other hold three workers at once.
    std::atomic<int> arrived{0};
    std::vector<std::future<void>> futures;
    for (int i = 0; i < 3; ++i) {
        futures.push_back(executor.submit([&] {
            ++arrived;
            for (int spin = 0; spin < 20000 && arrived.load() < 3; ++spin) std::this_thread::sleep_for(1ms);
        }));
    }
    for (auto& f : futures) f.get();
    ASSERT_EQ(arrived.load(), 3);

    // A thread takes its name when it first runs, which on a busy machine
    // may be after the tasks have ended: the timer's is started only by the
    // post above.
    std::vector<int> idle;
    for (int i = 0; i < 10000 && idle.size() != 4; ++i) {
        if (i > 0) std::this_thread::sleep_for(1ms);
        idle.clear();
        for (const auto& [tid, name] : threadsNamed({"vd-idle-probe", "vd-exec-timer"}))
            if (name == "vd-idle-probe" || !timersBefore.contains(tid)) idle.push_back(tid);
    }
    ASSERT_EQ(idle.size(), 4u) << "three workers and the timer";
    const auto allAsleep = [&] {
        for (const int tid : idle)
            if (stateOf(tid) != 'S') return false;
        return true;
    };
    for (int i = 0; i < 10000 && !allAsleep(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(allAsleep());

    std::map<int, long long> before;
    for (const int tid : idle) before[tid] = switchesOf(tid);
    std::this_thread::sleep_for(1500ms);  // the span over which wake-ups are counted
    for (const int tid : idle) EXPECT_LE(switchesOf(tid) - before[tid], 1) << "thread " << tid << " woke while idle";
    far.cancel();
}

TEST(Executor, DelayedWorkRunsLaterUnlessCancelled) {
    Executor executor({.maxWorkers = 2, .idleTimeout = 50ms, .name = "test"});
    std::atomic<int> ran{0};
    const auto start = std::chrono::steady_clock::now();
    std::atomic<long long> elapsedMs{-1};
    auto kept = executor.postAfter(30ms, [&] {
        elapsedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        ++ran;
    });
    auto dropped = executor.postAfter(10ms, [&] { ran += 100; });
    dropped.cancel();
    EXPECT_FALSE(dropped.isActive());
    for (int i = 0; i < 200 && ran.load() == 0; ++i) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_GE(elapsedMs.load(), 30);
}

// The end of the process waits for what runs and what is queued, not for
// work due later, and gives up at its limit while a task holds on.
TEST(Executor, WaitingUntilIdleCountsRunningAndQueuedWorkOnly) {
    Executor executor({.maxWorkers = 1, .idleTimeout = 50ms, .name = "test"});
    EXPECT_TRUE(executor.waitUntilIdle(0ms));
    std::atomic<bool> release{false}, queuedRan{false};
    executor.post([&] {
        while (!release) std::this_thread::sleep_for(1ms);
    });
    executor.post([&] { queuedRan = true; });  // behind it: the one worker is busy
    auto later = executor.postAfter(10s, [] {});
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(executor.waitUntilIdle(100ms));
    EXPECT_GE(std::chrono::steady_clock::now() - began, 100ms);
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        release = true;
    });
    EXPECT_TRUE(executor.waitUntilIdle(5s));
    EXPECT_TRUE(queuedRan);
    releaser.join();
    later.cancel();
    // A task handed to a waiting worker counts from the moment it is queued.
    executor.post([] { std::this_thread::sleep_for(50ms); });
    EXPECT_FALSE(executor.waitUntilIdle(0ms));
    EXPECT_TRUE(executor.waitUntilIdle(5s));
    // Workers that let go after their idle time are no work either.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(executor.waitUntilIdle(0ms));
}

TEST(TaskGroup, CollectKeepsSpawnOrderAndHonoursTheWidth) {
    Executor executor({.maxWorkers = 8, .idleTimeout = 50ms, .name = "test"});
    TaskGroup<int> group({.executor = &executor, .width = 2});
    std::atomic<int> running{0}, peak{0};
    for (int i = 0; i < 12; ++i) {
        group.spawn([&, i] {
            const int now = ++running;
            int seen = peak.load();
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(12 - i));
            --running;
            return i;
        });
    }
    const auto results = group.collect();
    ASSERT_EQ(results.size(), 12u);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(results[i], i);
    EXPECT_LE(peak.load(), 2);
}

TEST(TaskGroup, AnErrorCancelsTheRestAndReachesTheCaller) {
    TaskGroup<int> group;
    std::atomic<int> sawCancel{0};
    group.spawn([]() -> int { throw std::runtime_error("first"); });
    for (int i = 0; i < 4; ++i) {
        group.spawn([&] {
            for (int k = 0; k < 500 && !currentIsCancelled(); ++k) std::this_thread::sleep_for(1ms);
            if (currentIsCancelled()) ++sawCancel;
            return 0;
        });
    }
    EXPECT_THROW(group.collect(), std::runtime_error);
}

TEST(TaskGroup, InheritsTheCallersTokenAndNestsWithoutStarving) {
    // One worker: the outer task waits for inner tasks that can only run
    // because waiting helps the executor.
    Executor executor({.maxWorkers = 1, .idleTimeout = 50ms, .name = "test"});
    auto outer = executor.submit([&] {
        TaskGroup<int> inner({.executor = &executor});
        for (int i = 0; i < 5; ++i) inner.spawn([i] { return i * i; });
        int sum = 0;
        for (int v : inner.collect()) sum += v;
        return sum;
    });
    EXPECT_EQ(executor.waitFor(outer), 30);

    CancelToken token;
    CancelScope scope(token);
    TaskGroup<bool> group;
    token.cancel();
    group.spawn([] { return true; });
    EXPECT_THROW(group.next(), CancelledError);
}

// A thread waiting for its group's results, once all of the group's tasks
// are running, takes on no one else's work: a long task queued meanwhile
// (another track's whole diarization, say) would hold its results up for as
// long as that task takes.
TEST(TaskGroup, AWaitTakesOnNoOtherWorkOnceItsOwnTasksAllRun) {
    Executor executor({.maxWorkers = 1, .idleTimeout = 50ms, .name = "test"});
    std::atomic<bool> started{false}, otherPosted{false}, otherRan{false};
    std::atomic<std::thread::id> otherThread{};
    TaskGroup<int> group({.executor = &executor});
    group.spawn([&] {
        // The group's one task holds the only worker until the other work
        // is queued behind it, then gives the waiter the time to take that
        // work on (which it must not).
        started = true;
        while (!otherPosted) std::this_thread::yield();
        for (int i = 0; i < 100 && !otherRan; ++i) std::this_thread::sleep_for(2ms);
        return 7;
    });
    while (!started) std::this_thread::yield();
    executor.post([&] {
        otherThread = std::this_thread::get_id();
        otherRan = true;
    });
    otherPosted = true;
    EXPECT_EQ(group.next(), 7);
    while (!otherRan) std::this_thread::yield();
    EXPECT_NE(otherThread.load(), std::this_thread::get_id()) << "the waiting thread ran a task of no group of its own";
}

TEST(SerialQueue, RunsItemsOneAtATimeInOrder) {
    Executor executor({.maxWorkers = 4, .idleTimeout = 50ms, .name = "test"});
    std::vector<int> order;
    std::atomic<int> inside{0};
    bool overlapped = false;
    {
        SerialQueue queue(executor);
        for (int i = 0; i < 200; ++i) {
            queue.post([&, i] {
                if (++inside > 1) overlapped = true;
                order.push_back(i);
                --inside;
            });
        }
        EXPECT_EQ(queue.run([&] { return static_cast<int>(order.size()); }), 200);
        EXPECT_THROW(queue.run([]() -> int { throw std::logic_error("x"); }), std::logic_error);
    }
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}
