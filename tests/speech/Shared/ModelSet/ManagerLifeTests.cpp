// A manager's life: prepared once, calls served with or without the set, a
// failed prepare leaving nothing behind, unloaded on request (with what goes
// with the set under the same lock), and a re-entrant lock for managers whose
// callbacks call them back.

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "speech/Shared/ModelSet/ManagerLife.hpp"

namespace vd::speech {
namespace {

struct Set {
    int generation = 0;
};

TEST(ManagerLifeTest, PreparesOnceAndServesTheSetItHolds) {
    ManagerLife<Set> life;
    int prepares = 0;
    const auto prepare = [&] { return Set{++prepares}; };

    EXPECT_FALSE(life.isReady());
    EXPECT_EQ(life.serveAny([](const Set* set) { return set == nullptr; }), true);
    EXPECT_THROW(life.serveReady([](Set& set) { return set.generation; }, [] { return std::logic_error("not ready"); }),
                 std::logic_error);

    life.prepare(prepare);
    life.prepare(prepare);
    EXPECT_EQ(life.serve(prepare, [](Set& set) { return set.generation; }), 1);
    EXPECT_EQ(life.serveAny([](const Set* set) { return set ? set->generation : 0; }), 1);
    EXPECT_EQ(prepares, 1);

    life.unload();
    EXPECT_FALSE(life.isReady());
    EXPECT_EQ(life.serve(prepare, [](Set& set) { return set.generation; }), 2);
}

TEST(ManagerLifeTest, APrepareThatThrowsLeavesItUnpreparedForTheNextCall) {
    ManagerLife<Set> life;
    EXPECT_THROW(life.prepare([]() -> Set { throw std::runtime_error("download refused"); }), std::runtime_error);
    EXPECT_FALSE(life.isReady());
    EXPECT_EQ(life.serve([] { return Set{7}; }, [](Set& set) { return set.generation; }), 7);
}

TEST(ManagerLifeTest, ReplaceInstallsANewSetAndAFailedOneKeepsTheSetBefore) {
    ManagerLife<Set> life;
    life.replace([] { return Set{1}; });
    EXPECT_TRUE(life.isReady());
    life.replace([] { return Set{2}; });
    const auto generation = [](Set& set) { return set.generation; };
    const auto notReady = [] { return std::logic_error("not ready"); };
    EXPECT_EQ(life.serveReady(generation, notReady), 2);

    EXPECT_THROW(life.replace([]() -> Set { throw std::runtime_error("pack missing"); }), std::runtime_error);
    EXPECT_TRUE(life.isReady());
    EXPECT_EQ(life.serveReady(generation, notReady), 2);
}

// A mutex that counts how many of its kind the calling thread holds.
class ProbeMutex {
public:
    void lock() {
        mutex_.lock();
        ++heldHere;
    }
    void unlock() {
        --heldHere;
        mutex_.unlock();
    }
    static thread_local int heldHere;

private:
    std::mutex mutex_;
};
thread_local int ProbeMutex::heldHere = 0;

TEST(ManagerLifeTest, UnloadRunsWhatGoesWithTheSetUnderTheSameLock) {
    ManagerLife<Set, ProbeMutex> life;
    life.prepare([] { return Set{1}; });
    std::vector<float> stream{1, 2, 3};
    int locksHeldDuringThen = 0;
    life.unload([&] {
        locksHeldDuringThen = ProbeMutex::heldHere;
        stream.clear();
    });
    EXPECT_EQ(locksHeldDuringThen, 1);
    EXPECT_EQ(ProbeMutex::heldHere, 0);
    EXPECT_TRUE(stream.empty());
    EXPECT_FALSE(life.isReady());
}

// Its callbacks run inside a call and ask the manager again: a recursive
// life lets them in instead of deadlocking.
TEST(ManagerLifeTest, ARecursiveLifeServesACallFromInsideACall) {
    ManagerLife<Set, std::recursive_mutex> life;
    life.replace([] { return Set{3}; });
    const auto notReady = [] { return std::logic_error("not ready"); };
    const int inner = life.serveReady(
        [&](Set& set) {
            const int again = life.serveAny([](const Set* held) { return held ? held->generation : 0; });
            return life.isReady() ? set.generation * 10 + again : -1;
        },
        notReady);
    EXPECT_EQ(inner, 33);
    life.serveAny([&](Set*) { life.unload([] {}); });
    EXPECT_FALSE(life.isReady());
}

TEST(ManagerLifeTest, HoldKeepsTheLockForItsScope) {
    ManagerLife<Set, ProbeMutex> life;
    {
        const auto hold = life.hold();
        EXPECT_EQ(ProbeMutex::heldHere, 1);
    }
    EXPECT_EQ(ProbeMutex::heldHere, 0);
    // Another thread is let in once the guard is gone.
    std::thread([&] { EXPECT_FALSE(life.isReady()); }).join();
}

}  // namespace
}  // namespace vd::speech
