// A manager's life: prepared once, calls served with or without the set, a
// failed prepare leaving nothing behind, unloaded on request.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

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

}  // namespace
}  // namespace vd::speech
